#pragma once
// Limits every charstring interpreter applies to one glyph. No real font
// comes near them; a hostile one (subroutine fan-out, recursive accents,
// endless pushes) ends with the glyph's error instead of a hang.

#include <cstddef>
#include <cstdint>

namespace vorn_fonts {

// Operators (and operands) one glyph may execute, subroutines and accent
// components included.
inline constexpr std::uint64_t kCharstringOpBudget = 1'000'000;
// Operators all the glyphs of one font may execute when a reader runs every
// glyph while building the font (up to 65,536 of them). A large CJK font
// spends a few million; a hostile one would otherwise take 1M per glyph.
inline constexpr std::uint64_t kCharstringFontOpBudget = 64'000'000;
// Operands the charstring stack may hold.
inline constexpr std::size_t kCharstringStackCap = 65'536;

// Counts the work of one glyph; every interpreter loop step calls spend().
struct CharstringBudget {
  std::uint64_t left = kCharstringOpBudget;
  // False once the budget is spent.
  bool spend() noexcept {
    if (left == 0) return false;
    --left;
    return true;
  }
};

}  // namespace vorn_fonts
