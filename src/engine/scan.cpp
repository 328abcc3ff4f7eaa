// Program text into the loop: the text entry points, the token readers that
// turn text held in memory or read from a file slot into objects, and the
// execution of executable strings and files, one token at a time.

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "core/binary_token.h"
#include "core/context_files.h"
#include "core/tokenizer.h"
#include "engine/eval.h"
#include "engine/internal.h"

namespace vorn_engine {

using namespace vorn_core;
using detail::kStackOverflow;
using detail::push_exec;
using detail::push_operand;

namespace {

// Where the scanner reads from. Text held outside the VM never moves while
// it is scanned; the bytes of a string object live in the string store,
// which scanning itself may grow (strings, procedures), so they are asked
// for again before every token.
struct FixedBytes {
  static constexpr bool kInVm = false;
  std::span<const std::uint8_t> bytes;
  std::span<const std::uint8_t> get() const { return bytes; }
};
struct StringBytes {
  static constexpr bool kInVm = true;
  Context* ctx;
  PsObject string;
  std::span<const std::uint8_t> get() const { return ctx->strings.view(string); }
};


// A binary token whose lead byte the scanner has just passed at `pos`.
template <class Src>
BinaryResult parse_binary(Context& ctx, const Src& src, std::uint8_t lead, std::size_t pos) {
  const std::span<const std::uint8_t> after = src.get().subspan(pos);
  if constexpr (Src::kInVm) {
    // A sequence builds strings and arrays while it reads its body: read it
    // from a copy, not from the store it allocates in.
    if (lead >= 128 && lead <= 131) {
      const std::vector<std::uint8_t> copy(after.begin(), after.begin() + vorn_core::binary_token::sequence_extent(lead, after));
      return binary_token::parse_from_slice(ctx, lead, copy);
    }
  }
  return binary_token::parse_from_slice(ctx, lead, after);
}

// Procedures being read. The elements of every open level lie in one
// vector and `starts` marks where each level begins: no recursion, so
// nesting costs no thread stack. Both readers (bytes in memory, a file)
// feed it their tokens; binary tokens they parse themselves and `add`.
struct ProcAssembly {
  std::vector<PsObject> elements;
  std::vector<std::size_t> starts{0};

  void add(PsObject o) { elements.push_back(o); }

  // The outermost procedure once its '}' is read; nothing while a level
  // stays open.
  std::expected<std::optional<PsObject>, PsError> take(Context& ctx, Token&& tok) {
    switch (tok.kind()) {
      case Token::kProcBegin:
        if (starts.size() >= eval::kMaxProcedureDepth) return std::unexpected(PsError::LimitCheck);
        starts.push_back(elements.size());
        return std::nullopt;
      case Token::kProcEnd: {
        const std::size_t start = starts.back();
        auto a = ctx.new_array(std::span<const PsObject>(elements).subspan(start));
        if (!a) return std::unexpected(a.error());
        elements.resize(start);
        starts.pop_back();
        if (starts.empty()) return a->cvx();
        elements.push_back(a->cvx());
        return std::nullopt;
      }
      default: {
        auto o = ctx.token_to_object(std::move(tok));
        if (!o) return std::unexpected(o.error());
        elements.push_back(*o);
        return std::nullopt;
      }
    }
  }
};

template <class Src>
std::expected<PsObject, PsError> parse_procedure_from(Context& ctx, const Src& src, std::size_t& pos) {
  ProcAssembly proc;
  for (;;) {
    const std::span<const std::uint8_t> bytes = src.get();
    Tokenizer tz(bytes, pos);
    ScanResult r = tz.next_token();
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::unexpected(PsError::SyntaxError);
    pos = tz.position();
    Token tok = std::move(**r);
    if (tok.kind() == Token::kBinary) {
      auto b = parse_binary(ctx, src, tok.get_if<Token::Binary>()->lead, pos);
      if (!b) return std::unexpected(b.error());
      pos += b->consumed;
      proc.add(b->object);
      continue;
    }
    auto done = proc.take(ctx, std::move(tok));
    if (!done) return std::unexpected(done.error());
    if (*done) return **done;
  }
}

template <class Src>
eval::ScanOutcome scan_first_token(Context& ctx, const Src& src) {
  const std::span<const std::uint8_t> bytes = src.get();
  Tokenizer tz(bytes);
  ScanResult r = tz.next_token();
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::optional<eval::ScannedToken>{};
  Token tok = std::move(**r);
  std::size_t pos = tz.position();
  eval::ScannedToken out;
  switch (tok.kind()) {
    case Token::kBinary: {
      auto b = parse_binary(ctx, src, tok.get_if<Token::Binary>()->lead, pos);
      if (!b) return std::unexpected(b.error());
      out.object = b->object;
      out.consumed = pos + b->consumed;
      out.execute = b->kind == BinaryToken::kSequence;
      break;
    }
    case Token::kProcBegin: {
      auto p = parse_procedure_from(ctx, src, pos);
      if (!p) return std::unexpected(p.error());
      out.object = *p;
      out.consumed = pos;
      break;
    }
    default: {
      const Token::Kind kind = tok.kind();
      // Decided before the object is made: making it may move the bytes.
      if ((kind == Token::kInteger || kind == Token::kReal || kind == Token::kName) && pos < bytes.size() &&
          tokenizer::ends_token_with_it(bytes[pos]))
        ++pos;
      out.immediate = kind == Token::kImmediateName;
      auto o = ctx.token_to_object(std::move(tok));
      if (!o) return std::unexpected(o.error());
      out.object = *o;
      out.consumed = pos;
      break;
    }
  }
  return out;
}

// The object of a token scan_text_token made out, of a kind other than
// End and Other: as token_to_object makes it of the scanner's token.
std::expected<PsObject, PsError> text_token_object(Context& ctx, const tokenizer::TextToken& t) {
  switch (t.kind) {
    case tokenizer::TextToken::Kind::Integer: return PsObject::integer(t.integer);
    case tokenizer::TextToken::Kind::Real: return PsObject::real(t.real);
    case tokenizer::TextToken::Kind::Name: return PsObject::name(ctx.names.intern(t.bytes), true);
    case tokenizer::TextToken::Kind::LiteralName: return PsObject::name(ctx.names.intern(t.bytes));
    case tokenizer::TextToken::Kind::String: return ctx.new_string(t.bytes);
    default: return std::unexpected(PsError::SyntaxError);
  }
}

// Where a token read during execution goes. An executable name runs at
// once: it would be the next entry the loop pops anyway.
Status place_token(Context& ctx, const PsObject& obj, bool execute, bool immediate) {
  if (execute) return push_exec(ctx, obj);
  if (obj.is(ObjType::Name) && obj.executable() && !immediate) return eval::eval_one(ctx, obj);
  return push_operand(ctx, obj);
}

void count_lines(Context& ctx, std::uint32_t slot, std::uint32_t n) {
  if (n == 0) return;
  ctx.line_count += n;
  ctx.files.entry(slot).pending_lines += n;
}

bool stream_finished(FileKind k) { return k == FileKind::Closed || k == FileKind::Stdout || k == FileKind::Stderr; }

Status run_text(Context& ctx, std::uint32_t slot) {
  if (!ctx.exec_stack.has_room()) return kStackOverflow;
  PsObject file = PsObject::file(slot);
  file.set_attrs(attr::kExecutable | attr::kUnlimited);
  (void)ctx.exec_stack.push(file);
  return eval::eval(ctx);
}

}  // namespace

namespace detail {

Status exec_string(Context& ctx, PsObject s) {
  auto st = scan_first_token(ctx, StringBytes{&ctx, s});
  if (!st) return to_status(st.error());
  if (!*st) return kStatusOk;
  const eval::ScannedToken t = **st;
  ctx.line_count += eval::count_newlines(ctx.strings.view(s).first(t.consumed));
  if (t.consumed < s.view_length()) {
    const auto used = static_cast<std::uint32_t>(t.consumed);
    if (!ctx.exec_stack.push(s.subview(used, s.view_length() - used))) return kStackOverflow;
  }
  return place_token(ctx, t.object, t.execute, t.immediate);
}

Status exec_file(Context& ctx, PsObject f) {
  const std::uint32_t slot = f.index();
  if (slot >= ctx.files.size()) return kStatusOk;
  // Text in memory is scanned in place, token after token: while a token
  // leaves the file alone on top of the execution stack, the loop would
  // only pop it and come back here, so the next token is scanned at once,
  // unless the loop has something to do first (a cancelled run, a
  // collection).
  for (;;) {
    {
      FileEntry& fe = ctx.files.entry(slot);
      fe.line += fe.pending_lines;
      fe.pending_lines = 0;
    }
    eval::ScannedToken t;
    std::uint32_t lines = 0;
    bool more = false;
    const std::span<const std::uint8_t> window = ctx.files.string_source_window(slot);
    const tokenizer::TextToken text = tokenizer::scan_text_token(window);
    if (!window.empty() && text.kind != tokenizer::TextToken::Kind::Other) {
      // The commonest tokens, made here from the text in place.
      if (text.kind == tokenizer::TextToken::Kind::End) return kStatusOk;
      auto o = text_token_object(ctx, text);
      if (!o) return to_status(o.error());
      t.object = *o;
      t.consumed = text.end;
      lines = eval::count_newlines(window.first(text.start)) +
              (text.kind == tokenizer::TextToken::Kind::String ? eval::count_newlines(text.bytes) : 0) +
              eval::count_newlines(window.subspan(text.body_end, text.end - text.body_end));
      more = t.consumed < window.size();
      ctx.files.consume_window(slot, t.consumed);
    } else {
      const auto rem = ctx.files.get_remaining_bytes(slot);
      if (!rem || rem->empty()) break;
      const std::span<const std::uint8_t> bytes = *rem;
      auto st = scan_first_token(ctx, FixedBytes{bytes});
      if (!st) return to_status(st.error());
      if (!*st) return kStatusOk;
      t = **st;
      lines = eval::count_newlines(bytes.first(t.consumed));
      more = t.consumed < bytes.size();
      ctx.files.advance_string_source(slot, t.consumed);
    }
    count_lines(ctx, slot, lines);
    if (more && !ctx.exec_stack.push(f)) return kStackOverflow;
    const Status s = place_token(ctx, t.object, t.execute, t.immediate);
    if (s != kStatusOk || !more || ctx.exec_stack.empty() || ctx.exec_stack.peek() != f || cancelled(ctx) ||
        ctx.gc_due() || slot >= ctx.files.size())
      return s;
    (void)ctx.exec_stack.pop();
  }

  if (stream_finished(ctx.files.entry(slot).kind())) return kStatusOk;
  tokenizer::StreamScan sc = tokenizer::stream_next_token(ctx.files, slot);
  count_lines(ctx, slot, sc.line_ends);
  if (!sc.result) return to_status(sc.result.error());
  if (!*sc.result) return kStatusOk;
  Token tok = std::move(**sc.result);
  PsObject obj;
  bool execute = false;
  bool immediate = false;
  switch (tok.kind()) {
    case Token::kProcBegin: {
      auto p = eval::stream_parse_procedure(ctx, slot);
      if (!p) return to_status(p.error());
      obj = *p;
      break;
    }
    case Token::kBinary: {
      auto b = binary_token::parse_from_stream(ctx, tok.get_if<Token::Binary>()->lead, slot);
      if (!b) return to_status(b.error());
      obj = b->object;
      execute = b->kind == BinaryToken::kSequence;
      break;
    }
    default: {
      immediate = tok.kind() == Token::kImmediateName;
      auto o = ctx.token_to_object(std::move(tok));
      if (!o) return to_status(o.error());
      obj = *o;
      break;
    }
  }
  if (!stream_finished(ctx.files.entry(slot).kind()) && !ctx.exec_stack.push(f)) return kStackOverflow;
  return place_token(ctx, obj, execute, immediate);
}

}  // namespace detail

namespace eval {

Status parse_and_exec(Context& ctx, std::span<const std::uint8_t> text) {
  const std::uint32_t slot = ctx.files.create_string_source(std::vector<std::uint8_t>(text.begin(), text.end()));
  return run_text(ctx, slot);
}

Status parse_and_exec(Context& ctx, std::string_view text) {
  return parse_and_exec(ctx, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Status parse_and_exec_file(Context& ctx, std::span<const std::uint8_t> bytes, std::string_view path) {
  return parse_and_exec_file(ctx, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), path);
}

Status parse_and_exec_file(Context& ctx, std::vector<std::uint8_t>&& bytes, std::string_view path) {
  const std::uint32_t slot = ctx.files.create_string_source(std::move(bytes));
  std::string name(path);
  if (name.find('\0') == std::string::npos) {
    if (char* real = ::realpath(name.c_str(), nullptr)) {
      name = real;
      std::free(real);
    }
  }
  ctx.files.set_name(slot, vorn_common::lossy_utf8(name));
  return run_text(ctx, slot);
}

ScanOutcome scan_token_from_bytes(Context& ctx, std::span<const std::uint8_t> bytes) {
  return scan_first_token(ctx, FixedBytes{bytes});
}

ScanOutcome scan_token_from_string(Context& ctx, PsObject string) {
  return scan_first_token(ctx, StringBytes{&ctx, string});
}

Status dispatch_scanned_token(Context& ctx, PsObject obj, bool immediate) {
  if (obj.is(ObjType::Name) && obj.executable() && !immediate) return push_exec(ctx, obj);
  return push_operand(ctx, obj);
}

std::expected<PsObject, PsError> parse_procedure(Context& ctx, Tokenizer& tokens) {
  std::size_t pos = tokens.position();
  auto p = parse_procedure_from(ctx, FixedBytes{tokens.bytes()}, pos);
  tokens.set_position(pos);
  return p;
}

std::expected<PsObject, PsError> stream_parse_procedure(Context& ctx, std::uint32_t slot) {
  ProcAssembly proc;
  for (;;) {
    tokenizer::StreamScan sc = tokenizer::stream_next_token(ctx.files, slot);
    count_lines(ctx, slot, sc.line_ends);
    if (!sc.result) return std::unexpected(sc.result.error());
    if (!*sc.result) return std::unexpected(PsError::SyntaxError);
    Token tok = std::move(**sc.result);
    if (tok.kind() == Token::kBinary) {
      auto b = binary_token::parse_from_stream(ctx, tok.get_if<Token::Binary>()->lead, slot);
      if (!b) return std::unexpected(b.error());
      proc.add(b->object);
      continue;
    }
    auto done = proc.take(ctx, std::move(tok));
    if (!done) return std::unexpected(done.error());
    if (*done) return **done;
  }
}

std::uint32_t count_newlines(std::span<const std::uint8_t> bytes) {
  std::uint32_t n = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t b = bytes[i];
    if (b == '\r') {
      ++n;
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else if (b == '\n' || b == '\f') {
      ++n;
    }
  }
  return n;
}

}  // namespace eval
}  // namespace vorn_engine
