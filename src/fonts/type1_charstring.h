#pragma once
// Runs the charstring of one Type 1 glyph into its outline in character
// space, its advance and its side bearing.
//
// Differences from the published format that callers rely on: operators pop
// only their own operands (values below them stay), hints are dropped, a
// truncated charstring ends quietly, and the Flex and multiple-master blend
// OtherSubrs are built in. Each glyph gets the operator budget and stack cap
// of charstring_limits.h, and accent components count toward the
// subroutine depth, so hostile fonts end with the glyph's error.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/charstring_limits.h"
#include "geometry/geometry.h"

namespace vorn_fonts {

struct CharstringPoint {
  double x = 0, y = 0;
  bool operator==(const CharstringPoint&) const = default;
};

// Accent request reported by a Type 2 endchar with four extra operands.
struct CharstringSeac {
  double adx = 0, ady = 0;
  std::uint8_t bchar = 0, achar = 0;
  bool operator==(const CharstringSeac&) const = default;
};

// What both charstring interpreters give for a glyph.
struct CharstringResult {
  // Never set by the Type 1 interpreter, which draws accents itself.
  std::optional<CharstringSeac> seac;
  // Absolute character-space coordinates, segments in the order drawn.
  vorn_geometry::PsPath path;
  // Set by hsbw or sbw; (0, 0) when the charstring sets none.
  CharstringPoint width;
  CharstringPoint side_bearing;
};

// Gives the stored (still encrypted) charstring of a glyph of the same font
// by name, for the components of an accented glyph.
using SeacLookup = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view)>;

// Subrs read on demand from a font's data, for programs whose Subr count
// comes from the file and may far exceed what it holds: the count, and the
// bytes of one Subr (valid while the run lasts).
struct SubrSource {
  std::size_t count = 0;
  std::function<std::span<const std::uint8_t>(std::size_t)> get;
};

namespace charstring {

// Charstring decryption; the first len_iv plain bytes are dropped. A negative
// len_iv means the bytes are not encrypted and come back unchanged.
std::vector<std::uint8_t> decrypt_charstring(std::span<const std::uint8_t> bytes, int len_iv);

// Subrs are the font's as stored; len_iv applies to the charstring and to
// every Subr. With metrics_only no segment is recorded. With a font budget
// the glyph may spend no more than it has left, and what the glyph spends,
// whether it ends well or not, is taken from it.
[[nodiscard]] std::expected<CharstringResult, std::string> execute_charstring(
    std::span<const std::uint8_t> charstring, std::span<const std::vector<std::uint8_t>> subrs, int len_iv,
    bool metrics_only, CharstringBudget* font_budget = nullptr);

// The same with the Subrs taken from the source.
[[nodiscard]] std::expected<CharstringResult, std::string> execute_charstring_from(
    std::span<const std::uint8_t> charstring, const SubrSource& subrs, int len_iv, bool metrics_only,
    CharstringBudget* font_budget = nullptr);

// The same, drawing seac components through the lookup (an empty function
// draws none).
[[nodiscard]] std::expected<CharstringResult, std::string> execute_charstring_ex(
    std::span<const std::uint8_t> charstring, std::span<const std::vector<std::uint8_t>> subrs, int len_iv,
    bool metrics_only, const SeacLookup& seac_lookup);

// The same with a multiple-master weight vector for the blend OtherSubrs;
// without one the blends give the first master's values.
[[nodiscard]] std::expected<CharstringResult, std::string> execute_charstring_mm(
    std::span<const std::uint8_t> charstring, std::span<const std::vector<std::uint8_t>> subrs, int len_iv,
    bool metrics_only, const SeacLookup* seac_lookup, const std::optional<std::vector<double>>& weight_vector);

}  // namespace charstring

}  // namespace vorn_fonts
