// The token operator: one token from a string or a file, as an object,
// without executing it. Bracketed procedures and arrays in a string are
// built whole.

#include <algorithm>
#include <string>
#include <vector>

#include "core/binary_token.h"
#include "core/file_store.h"
#include "core/tokenizer.h"
#include "engine/eval.h"
#include "ops/io/file_ops.h"
#include "ops/op_helpers.h"

namespace vorn_ops::file_ops {

using vorn_core::Token;
using vorn_core::Tokenizer;

namespace {
namespace token_reading {

bool trailing_white(std::uint8_t b) { return b == 0 || b == 9 || b == 10 || b == 12 || b == 13 || b == 32; }

// The bytes of the string operand, asked for again before every token:
// making strings and arrays may move the store they live in. Tokens own
// their bytes, so a token outlives the view it was scanned from.
struct TokenText {
  Context* ctx;
  PsObject s;
  std::span<const std::uint8_t> get() const { return ctx->strings.view(s); }
};


// A binary token whose lead byte lies just before `pos`. A sequence builds
// strings while it reads its body: it reads from a copy of just its bytes.
vorn_core::BinaryResult parse_binary(Context& ctx, const TokenText& text, std::uint8_t lead, std::size_t pos) {
  const std::span<const std::uint8_t> after = text.get().subspan(pos);
  if (lead >= 128 && lead <= 131) {
    const std::vector<std::uint8_t> copy(after.begin(), after.begin() + std::ptrdiff_t(vorn_core::binary_token::sequence_extent(lead, after)));
    return vorn_core::binary_token::parse_from_slice(ctx, lead, copy);
  }
  return vorn_core::binary_token::parse_from_slice(ctx, lead, after);
}

// Reads a procedure or array whose opening bracket lies just before `pos`,
// up to its closing bracket: in a procedure every token but braces becomes
// an object as it stands ("[" and "]" become executable names); an array
// also opens nested arrays. Open levels are kept in one vector, so nesting
// costs no thread stack; past the engine's procedure depth it is
// limitcheck.
std::expected<PsObject, PsError> parse_nested(Context& ctx, const TokenText& text, std::size_t& pos,
                                              bool outer_is_array) {
  std::vector<PsObject> elements;
  struct Level {
    std::size_t start;
    bool array;
  };
  std::vector<Level> levels{{0, outer_is_array}};
  for (;;) {
    Tokenizer tz(text.get(), pos);
    vorn_core::ScanResult r = tz.next_token();
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::unexpected(PsError::SyntaxError);
    pos = tz.position();
    Token tok = std::move(**r);
    const bool in_array = levels.back().array;
    const Token::Kind kind = tok.kind();
    if (kind == Token::kProcBegin || (in_array && kind == Token::kArrayBegin)) {
      if (levels.size() >= vorn_engine::eval::kMaxProcedureDepth) return std::unexpected(PsError::LimitCheck);
      levels.push_back({elements.size(), kind == Token::kArrayBegin});
      continue;
    }
    if ((kind == Token::kProcEnd && !in_array) || (kind == Token::kArrayEnd && in_array)) {
      const Level lv = levels.back();
      auto a = ctx.new_array(std::span<const PsObject>(elements).subspan(lv.start));
      if (!a) return std::unexpected(a.error());
      const PsObject made = lv.array ? *a : a->cvx();
      elements.resize(lv.start);
      levels.pop_back();
      if (levels.empty()) return made;
      elements.push_back(made);
      continue;
    }
    auto o = ctx.token_to_object(std::move(tok));
    if (!o) return std::unexpected(o.error());
    elements.push_back(*o);
  }
}

// The rest of the string operand behind the consumed bytes: same storage,
// literal, unlimited.
Status push_remainder_string(Context& ctx, const PsObject& s, std::size_t consumed) {
  const auto used = static_cast<std::uint32_t>(std::min<std::size_t>(consumed, s.view_length()));
  const PsObject rest = PsObject::string(s.entity(), s.view_offset() + used, s.view_length() - used);
  return ctx.op_stack.push(rest) ? kStatusOk : kStackOverflow;
}

Status from_string(Context& ctx, const PsObject& s) {
  ctx.op_stack.pop_n(1);
  const TokenText text{&ctx, s};
  const std::span<const std::uint8_t> bytes = text.get();
  Tokenizer tz(bytes);
  vorn_core::ScanResult r = tz.next_token();
  if (!r) return fail(r.error());
  if (!*r) return ctx.op_stack.push(PsObject::boolean(false)) ? kStatusOk : kStackOverflow;
  Token tok = std::move(**r);
  std::size_t consumed = tz.position();
  PsObject obj;
  switch (tok.kind()) {
    case Token::kInteger:
    case Token::kReal:
    case Token::kName: {
      // Decided before the object is made: making it may move the bytes.
      if (consumed < bytes.size() && trailing_white(bytes[consumed])) ++consumed;
      auto o = ctx.token_to_object(std::move(tok));
      if (!o) return fail(o.error());
      obj = *o;
      break;
    }
    case Token::kDictBegin: obj = PsObject::dict_mark(); break;
    case Token::kProcBegin:
    case Token::kArrayBegin: {
      auto o = parse_nested(ctx, text, consumed, tok.kind() == Token::kArrayBegin);
      if (!o) return fail(o.error());
      obj = *o;
      break;
    }
    case Token::kProcEnd: return fail(PsError::SyntaxError);
    case Token::kBinary: {
      auto b = parse_binary(ctx, text, tok.get_if<Token::Binary>()->lead, consumed);
      if (!b) return fail(b.error());
      obj = b->object;
      consumed += b->consumed;
      break;
    }
    default: {
      auto o = ctx.token_to_object(std::move(tok));
      if (!o) return fail(o.error());
      obj = *o;
      break;
    }
  }
  VORN_TRY(push_remainder_string(ctx, s, consumed));
  if (!ctx.op_stack.push(obj)) return kStackOverflow;
  return ctx.op_stack.push(PsObject::boolean(true)) ? kStatusOk : kStackOverflow;
}

Status from_file(Context& ctx, const PsObject& f) {
  ctx.op_stack.pop_n(1);
  if (f.index() >= ctx.files.size()) return ctx.op_stack.push(PsObject::boolean(false)) ? kStatusOk : kStackOverflow;
  const std::uint32_t slot = f.index();
  vorn_core::tokenizer::StreamScan sc = vorn_core::tokenizer::stream_next_token(ctx.files, slot);
  if (sc.line_ends > 0) {
    ctx.line_count += sc.line_ends;
    ctx.files.entry(slot).pending_lines += sc.line_ends;
  }
  if (!sc.result) return fail(sc.result.error());
  if (!*sc.result) return ctx.op_stack.push(PsObject::boolean(false)) ? kStatusOk : kStackOverflow;
  Token tok = std::move(**sc.result);
  PsObject obj;
  switch (tok.kind()) {
    case Token::kBinary: {
      auto b = vorn_core::binary_token::parse_from_stream(ctx, tok.get_if<Token::Binary>()->lead, slot);
      if (!b) return fail(b.error());
      obj = b->object;
      break;
    }
    case Token::kProcBegin: {
      auto p = vorn_engine::eval::stream_parse_procedure(ctx, slot);
      if (!p) return fail(p.error());
      obj = *p;
      break;
    }
    default: {
      auto o = ctx.token_to_object(std::move(tok));
      if (!o) return fail(o.error());
      obj = *o;
      break;
    }
  }
  if (!ctx.op_stack.push(obj)) return kStackOverflow;
  return ctx.op_stack.push(PsObject::boolean(true)) ? kStatusOk : kStackOverflow;
}

}  // namespace token_reading
}  // namespace

Status op_token(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject o = ctx.op_stack.peek();
  if (!o.is(ObjType::String) && !o.is(ObjType::File)) return kTypeCheck;
  if (!o.readable()) return kInvalidAccess;
  return o.is(ObjType::String) ? token_reading::from_string(ctx, o) : token_reading::from_file(ctx, o);
}

}  // namespace vorn_ops::file_ops
