#pragma once
// Helpers of the file-operator tests: PostScript string literals for any
// bytes, files bound to names, dictionaries written as PostScript.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/file_test_util.h"
#include "ops/op_table.h"
#include "ops/ps_test_util.h"

namespace vorn_test {

// A PostScript string literal holding exactly the bytes (octal escapes for
// everything but plain printable characters).
inline std::string ps_literal(std::string_view bytes) {
  std::string out = "(";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '(' && c != ')' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + ")";
}

// Stand-ins for `string`, `length`, `cvx`, `xcheck` and `]`, which these tests
// use to build and look at operands; each is installed only while the
// operator table still answers `unregistered` for that name.
inline vorn_core::Status stand_in_string(vorn_core::Context& ctx) {
  using namespace vorn_core;
  if (ctx.op_stack.empty()) return to_status(PsError::StackUnderflow);
  const PsObject n = ctx.op_stack.peek();
  if (!n.is(ObjType::Integer)) return to_status(PsError::TypeCheck);
  if (n.as_int() < 0) return to_status(PsError::RangeCheck);
  auto s = ctx.new_string_zeroed(static_cast<std::uint32_t>(n.as_int()));
  if (!s) return to_status(s.error());
  ctx.op_stack.peek_mut() = *s;
  return kStatusOk;
}
inline vorn_core::Status stand_in_length(vorn_core::Context& ctx) {
  using namespace vorn_core;
  if (ctx.op_stack.empty()) return to_status(PsError::StackUnderflow);
  const PsObject o = ctx.op_stack.peek();
  if (!o.has_entity_view()) return to_status(PsError::TypeCheck);
  ctx.op_stack.peek_mut() = PsObject::integer(static_cast<std::int32_t>(o.view_length()));
  return kStatusOk;
}
inline vorn_core::Status stand_in_cvx(vorn_core::Context& ctx) {
  if (ctx.op_stack.empty()) return vorn_core::to_status(vorn_core::PsError::StackUnderflow);
  ctx.op_stack.peek_mut() = ctx.op_stack.peek().cvx();
  return vorn_core::kStatusOk;
}
inline vorn_core::Status stand_in_xcheck(vorn_core::Context& ctx) {
  if (ctx.op_stack.empty()) return vorn_core::to_status(vorn_core::PsError::StackUnderflow);
  ctx.op_stack.peek_mut() = vorn_core::PsObject::boolean(ctx.op_stack.peek().executable());
  return vorn_core::kStatusOk;
}

inline vorn_core::Status stand_in_array_end(vorn_core::Context& ctx) {
  using namespace vorn_core;
  const auto items = ctx.op_stack.items();
  std::size_t i = items.size();
  while (i > 0 && !items[i - 1].is(ObjType::Mark)) --i;
  if (i == 0) return to_status(PsError::UnmatchedMark);
  std::vector<PsObject> els(items.begin() + std::ptrdiff_t(i), items.end());
  auto a = ctx.new_array(els);
  if (!a) return to_status(a.error());
  ctx.op_stack.truncate(i - 1);
  (void)ctx.op_stack.push(*a);
  return kStatusOk;
}

inline void install_stand_in(Ps& ps, std::string_view name, vorn_core::OpHandler handler) {
  vorn_core::Context& c = ps.ctx();
  const vorn_core::NameId id = c.names.intern(name);
  const auto v = c.dicts.get(c.well_known_dicts.systemdict, id);
  if (v && v->is(vorn_core::ObjType::Operator) && c.operators[v->op_index()].handler != vorn_ops::op_unregistered) return;
  const auto index = static_cast<std::uint16_t>(c.operators.size());
  c.operators.push_back(vorn_core::OpEntry{handler, id});
  c.dicts.put(c.well_known_dicts.systemdict, id, vorn_core::PsObject::op(index));
  c.bump_generation();
}

// An interpreter for these tests.
class FilePs : public Ps {
 public:
  FilePs() {
    install_stand_in(*this, "string", stand_in_string);
    install_stand_in(*this, "length", stand_in_length);
    install_stand_in(*this, "cvx", stand_in_cvx);
    install_stand_in(*this, "xcheck", stand_in_xcheck);
    install_stand_in(*this, "]", stand_in_array_end);
  }
};

// Binds the name in userdict.
inline void ps_define(Ps& ps, std::string_view name, vorn_core::PsObject value) {
  vorn_core::Context& c = ps.ctx();
  c.dicts.put(c.well_known_dicts.userdict, c.names.intern(name), value);
  c.bump_generation();
}

// A new in-memory file slot over the bytes, bound to the name.
inline std::uint32_t ps_memory_file(Ps& ps, std::string_view name, std::string_view bytes) {
  const std::uint32_t slot = ps.ctx().files.create_string_source(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  ps_define(ps, name, vorn_core::PsObject::file(slot));
  return slot;
}

// Keys and values in PostScript, as a dictionary on the operand stack.
inline std::string ps_dict(std::string_view entries) {
  return "10 dict begin " + std::string(entries) + " currentdict end";
}

// The eexec encryption (key 55665) of four lead bytes and the text, as
// hexadecimal digits.
inline std::string eexec_hex(std::string_view plain) {
  std::uint16_t r = 55665;
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string data = std::string("\x01\x02\x03\x04", 4) + std::string(plain);
  for (unsigned char p : data) {
    const auto c = static_cast<std::uint8_t>(p ^ (r >> 8));
    r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

}  // namespace vorn_test
