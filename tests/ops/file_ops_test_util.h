#pragma once
// Helpers of the file-operator tests: PostScript string literals for any
// bytes, files bound to names, dictionaries written as PostScript.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/file_test_util.h"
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
