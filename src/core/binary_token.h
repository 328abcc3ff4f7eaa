#pragma once
// The binary encoding: a byte from 128 to 159 in program text starts a
// binary token (one number, boolean, string, system name or homogeneous
// number array) or a whole binary object sequence. The scanner reports the
// lead byte as Token::Binary; the caller hands it and the bytes after it to
// one of the two front ends here, which follow identical rules.
//
// Bad input answers SyntaxError (or Undefined for unknown system names and
// immediately evaluated names nothing defines), never a crash or a hang: a
// sequence may build each of its records at most once, so records that
// refer to themselves or share records fail fast, and a sequence is read
// only as far as its source holds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/object.h"

namespace vorn_core {

class Context;

// What a binary token gave: one object (kind 0) or the executable top-level
// array of a sequence (kind 1), with the bytes consumed after the lead byte
// (the slice front end's count; the stream front end has consumed them).
struct BinaryToken {
  enum Kind : std::uint8_t { kSingle = 0, kSequence = 1 };
  PsObject object;
  Kind kind = kSingle;
  std::size_t consumed = 0;
};
using BinaryResult = std::expected<BinaryToken, PsError>;

namespace binary_token {

// Nesting of arrays below a sequence's top level.
inline constexpr std::uint32_t kMaxDepth = 100;

inline constexpr std::size_t kSystemNameCount = 481;
// By system-name index; empty for 226 to 255. Lead bytes 145 and 146 reach
// 0 to 225, sequence records also 256 to 480.
extern const std::array<std::string_view, kSystemNameCount> kSystemNameTable;
std::optional<std::string_view> system_name(std::uint32_t index) noexcept;

BinaryResult parse_from_slice(Context& ctx, std::uint8_t lead, std::span<const std::uint8_t> after);
// The bytes behind a binary object sequence's lead byte (128 to 131) that
// its header says the sequence takes, at most all of `after` (the parser
// checks the rest).
std::size_t sequence_extent(std::uint8_t lead, std::span<const std::uint8_t> after) noexcept;
BinaryResult parse_from_stream(Context& ctx, std::uint8_t lead, std::uint32_t slot);

// The body of a sequence (everything after the header) to its executable
// top-level array of `count` objects.
std::expected<PsObject, PsError> parse_bos_body(Context& ctx, std::span<const std::uint8_t> body,
                                                std::uint32_t count, bool low_first);

// The numbers of an encoded number string: the bytes of a homogeneous
// number array token (149, representation, count, then the numbers) held
// in a string, as the user-path operators take their operands. Bytes after
// the counted numbers are ignored; SyntaxError when the string does not
// begin so or holds fewer numbers than it counts.
std::expected<std::vector<PsObject>, PsError> decode_number_string(std::span<const std::uint8_t> bytes);

// r of lead bytes 137 and 149: (bytes the value takes, value, scale), or
// SyntaxError. `reals` admits the IEEE representations 48, 49, 176, 177
// (149 only), for which the value is the raw bits and the scale is 255.
struct FixedRepr {
  std::uint32_t size = 0;
  std::int32_t value = 0;
  std::uint32_t scale = 0;
};
inline constexpr std::uint32_t kRealScale = 255;
std::expected<FixedRepr, PsError> decode_fixed_repr(std::uint8_t r, std::span<const std::uint8_t> bytes,
                                                    bool reals = false);

}  // namespace binary_token
}  // namespace vorn_core
