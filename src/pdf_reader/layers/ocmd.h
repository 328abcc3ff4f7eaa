#pragma once
// Optional-content membership dictionaries (/Type /OCMD) as the visibility
// value an optional-content element carries: a /VE expression, or the
// /OCGs groups with the /P policy. Malformed expressions are dropped with a
// parse warning and the membership falls back to the groups.

#include <cstdint>
#include <optional>
#include <span>

namespace vorn_graphics {
struct OcgVisibility;
struct VisibilityExpr;
}  // namespace vorn_graphics

namespace vorn_pdf_reader {

class PdfDict;
class PdfObj;
class Resolver;
class WarningSink;

namespace layers::ocmd {

inline constexpr std::uint32_t kMaxExpressionDepth = 64;

vorn_graphics::OcgVisibility build_ocmd_visibility(const Resolver& resolver, const PdfDict& ocmd,
                                                   bool default_visible, const WarningSink& warnings);

// One /VE array (its elements) at a depth, the top-level array at 0.
std::optional<vorn_graphics::VisibilityExpr> parse_visibility_expression(const Resolver& resolver,
                                                                         std::span<const PdfObj> elements,
                                                                         std::uint32_t depth,
                                                                         const WarningSink& warnings);

}  // namespace layers::ocmd
}  // namespace vorn_pdf_reader
