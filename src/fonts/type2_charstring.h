#pragma once
// The Type 2 charstring interpreter: runs one glyph of a CFF font into its
// outline in character space and its advance width. Hints are only counted,
// return has no effect of its own (a subroutine ends at its last byte),
// endchar does not stop the run and random always gives 1. Every glyph has
// the operator budget and stack cap of charstring_limits.h.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fonts/charstring_limits.h"
#include "fonts/type1_charstring.h"
#include "geometry/geometry.h"

namespace vorn_fonts {

// The accent request of an endchar with four extra operands: the base
// character, the accent character and the accent's offset.
// The Type 2 interpreter answers with the record both charstring
// interpreters share.
using SeacRequest = CharstringSeac;

struct T2Point {
  double x = 0;
  double y = 0;
};

// The state of one glyph's run.
struct T2State {
  std::optional<SeacRequest> seac;
  std::vector<double> stack;
  vorn_geometry::PsPath path;
  T2Point current_point;
  double width = 0;
  double default_width_x = 0;
  double nominal_width_x = 0;
  std::uint64_t hstem_count = 0;
  std::uint64_t vstem_count = 0;
  std::array<double, 32> transient{};
  bool width_parsed = false;
  bool metrics_only = false;
  bool path_open = false;
  CharstringBudget budget;
};

namespace type2_charstring {

inline constexpr const char* kErrT2CallDepth = "Type 2 subroutine call stack overflow";
inline constexpr const char* kErrT2Budget = "Type 2 charstring operator budget exceeded";
inline constexpr const char* kErrT2StackCap = "Type 2 charstring argument stack limit exceeded";

using Subrs = std::span<const std::vector<std::uint8_t>>;

// metrics_only: the width and the current point are computed, no segment
// is recorded.
[[nodiscard]] std::expected<CharstringResult, std::string> execute_type2_charstring(
    std::span<const std::uint8_t> charstring, Subrs local_subrs, Subrs global_subrs,
    double default_width_x, double nominal_width_x, bool metrics_only);

// One charstring or subroutine on the state; the charstring runs at depth 0.
[[nodiscard]] std::expected<void, std::string> execute_bytes(T2State& state, std::span<const std::uint8_t> bytes,
                                                             Subrs local_subrs, Subrs global_subrs, int depth);

// The curves of vhcurveto (start_horizontal false) and hvcurveto.
void alternating_curves(T2State& state, std::span<const double> operands, bool start_horizontal);

}  // namespace type2_charstring
}  // namespace vorn_fonts
