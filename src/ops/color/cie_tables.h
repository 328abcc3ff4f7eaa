#pragma once
// The decode procedures of the CIE-based spaces, run once at 256 points
// when the space is made, and the Table strings of CIEBasedDEF and
// CIEBasedDEFG as floating-point planes: converting a colour afterwards is
// table lookup and interpolation, never PostScript.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "ops/op_def.h"

namespace vorn_core {
struct ColorSpace;
}

namespace vorn_ops::cie_tables {

using vorn_core::ColorSpace;
using vorn_core::EntityId;
using vorn_core::PsError;
using vorn_core::PsObject;

// Grid points of a DEF or DEFG table at most (per plane); a larger grid is
// limitcheck before anything is allocated or run.
inline constexpr std::uint64_t kMaxCieGridEntries = std::uint64_t{1} << 24;

// The space with its decode tables and planes filled, in a new parameter
// record; spaces other than the four CIE-based ones come back unchanged.
// The procedures run on the caller's operand stack.
std::expected<ColorSpace, PsError> precompute_cie_decode_tables(Context& ctx, const ColorSpace& space);

// The three procedures of DecodeABC or DecodeLMN: an array whose first
// three elements are executable arrays; anything else is ignored.
std::optional<std::array<PsObject, 3>> get_cie_decode_procs(const Context& ctx, EntityId dict, std::string_view key);

// The procedure's results at lo + (i/255)(hi - lo), i = 0 .. 255; a result
// that is not a number (or none) leaves the input as the entry.
std::expected<std::vector<double>, PsError> eval_decode_table_range(Context& ctx, const PsObject& proc, double lo,
                                                                    double hi);

}  // namespace vorn_ops::cie_tables
