#pragma once
// Painting operators: fill, eofill, stroke, rectfill, rectstroke and
// erasepage record display elements, never pixels. Every element carries a
// complete copy of the paint state in force when it was made (large tables
// shared by reference), so the device that plays the list later needs
// nothing from the graphics state.
//
// Paths of the elements are in device space with the identity as their
// matrix, except a device-stroked path under an anisotropic CTM: the pen
// must then be shaped by the CTM, so the element carries the user-space
// path and the CTM.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "core/error.h"
#include "geometry/geometry.h"
#include "ops/op_def.h"

namespace vorn_core {
struct GraphicsState;
}
namespace vorn_graphics {
struct DisplayElement;
struct FillParams;
struct SpotColor;
struct StrokeParams;
}  // namespace vorn_graphics

namespace vorn_ops {

// A rectangle operand in user space.
struct UserRect {
  double x = 0, y = 0, width = 0, height = 0;
};

namespace paint_ops {

// The one door through which painting and clipping elements join the page:
// the list of the innermost open transparency, soft-mask or
// optional-content frame, else the page list. The element is made from one
// of its kinds (DisplayElement::Fill, ::Clip, ...), moved in. Painting (not
// clipping) elements are dropped where painting_discarded. Made in
// paint_ops.cpp for every kind, so that a source that only builds elements
// never instantiates the element variant; only the rvalue forms are made, so
// an lvalue is refused here rather than at the link. A kind goes onto a
// list of its own through DisplayList::push.
template <class Kind>
  requires(!std::is_lvalue_reference_v<Kind>)
void append_kind(Context& ctx, Kind&& kind);

// append_kind for a text record (DisplayElement::Text, the one kind made)
// whose maker has just found painting kept (painting_discarded false) and
// has run nothing since: a show makes a record a word, and asks once.
template <class Kind>
  requires(!std::is_lvalue_reference_v<Kind>)
void append_kept(Context& ctx, Kind&& kind);

// Counts the elements added to `list` from `first` on (copies of a form's
// or a glyph's elements) against the page's budget in bytes, which
// append_kind applies to every element it adds: past the budget those
// elements are taken off again, the page's one warning is printed and the
// rest of the page is left out.
void admit_appended(Context& ctx, vorn_graphics::DisplayList& list, std::size_t first);

// The page's budget starts again from nothing: showpage hands its list
// over, and the next page may begin inside a group, whose elements would
// otherwise count against the last page.
void start_page_list_budget(Context& ctx);

// Whether what is painted now reaches no page: the null device, or a page
// that the page selection leaves out when no later page is selected (a
// copypage could carry this page's painting on to one). What is captured
// for later (forms, patterns, groups) is always recorded, as it may be
// played where it shows. Callers that build costly elements ask first.
bool painting_discarded(Context& ctx);

// Whether a Type 3 glyph's cache entry can keep the element and play it
// again at another origin: not a clip, a shading, a pattern fill or a
// wrapped list (a group, a masked or optional run), whose effect depends on
// where it was made; a text record only as a Type 3 font's text, which the
// glyphs it stands beside paint themselves.
bool replays_in_glyph_entry(const vorn_graphics::DisplayElement& element);

// Elements left out where painting_discarded (a form's replayed, say),
// noted as append_kind notes the ones it leaves out: those that a glyph
// entry could not keep count in Context::unreplayable_discarded.
void note_discarded(Context& ctx, std::span<const vorn_graphics::DisplayElement> elements);

// Every subpath begun by a MoveTo ends with a ClosePath (appended when it
// has none); segments after a ClosePath without a new MoveTo are copied as
// they are.
vorn_geometry::PsPath close_subpaths(const vorn_geometry::PsPath& path);

// The Separation or DeviceN colour being painted, when the current colour
// has component values and a sampled tint transform.
std::optional<vorn_graphics::SpotColor> capture_spot_color(const Context& ctx);

// The paint state of a Fill element with the given rule, 0 nonzero or 1 even-odd
// (identity matrix),
// and the part of a Stroke element's that is the same however it is
// stroked (line width, dash and matrix are the caller's).
vorn_graphics::FillParams fill_params(const Context& ctx, std::uint8_t rule);
vorn_graphics::StrokeParams stroke_params(const Context& ctx);

// The process channels a fill or stroke of the current colour puts ink on
// under overprint: those its Separation or DeviceN space names, as a fill
// of the space read from a PDF paints; 0 for any other space, whose colour
// is taken whole.
std::uint8_t painted_channels(const vorn_core::GraphicsState& gs);

// The opacity fills (images and text among them) and strokes of the current
// colour paint with: none in a space that makes no marks, whatever the
// opacity set.
double fill_alpha(const vorn_core::GraphicsState& gs);
double stroke_alpha(const vorn_core::GraphicsState& gs);

// Whether the current colour is a pattern the Context knows.
bool paints_with_pattern(const Context& ctx);

// Appends a Fill element of the device path, or a PatternFill when the
// current colour is a pattern the Context knows (for a shading pattern, a
// group of the shading clipped to the path). Fails only with the error of
// a tiling pattern's PaintProc, run at the pattern's first use.
Status push_fill_element(Context& ctx, vorn_geometry::PsPath path, std::uint8_t rule);

// The rectangles of rectfill and rectstroke: four numbers (x deepest) or
// one array or packed array of a non-zero multiple of four numbers.
// Popped on success; on failure the error and nothing popped.
std::expected<std::vector<UserRect>, vorn_core::PsError> extract_rects(Context& ctx);

// Per rectangle MoveTo, three LineTo and ClosePath, each corner through the
// CTM and rounded to ten decimals.
vorn_geometry::PsPath build_rect_path_device(const vorn_geometry::Matrix& ctm, std::span<const UserRect> rects);

// Whether the CTM scales differently in different directions (singular
// values differ by more than 1 %), and whether it can be inverted for the
// stroke's user-space path.
bool ctm_is_anisotropic(const vorn_geometry::Matrix& ctm);
bool ctm_is_invertible_for_stroke(const vorn_geometry::Matrix& ctm);

// Whether the page device asks for strokes to be left to the device
// (its StrokeMethod is the name NativeStroke).
bool page_device_strokes_natively(const Context& ctx);

std::span<const OpDef> definitions();

}  // namespace paint_ops
}  // namespace vorn_ops
