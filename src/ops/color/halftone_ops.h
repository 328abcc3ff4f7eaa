#pragma once
// The device-parameter operators of the graphics state, with the form and
// pattern operators that share their machinery.
//
// Halftone screens, transfer, black-generation and undercolour-removal
// procedures are run once, when they are set, into shared tables (or, for
// a spot function built only of calculator operators, its text) that
// painted elements carry; nothing here halftones or transfers a pixel. The
// procedures and dictionaries are kept beside the tables for the current...
// operators. Rendering intent, smoothness, colour rendering and trap
// parameters are kept (or accepted) and not applied.
//
// Forms (execform) and tiling patterns (when first painted) run their
// PaintProc once into a list of their own (see capture_scope.h). A form's list is
// kept in Context::form_cache and replayed through the CTM of every use; a
// pattern's is its cell in Context::patterns, which the painting operators
// tile. Neither has a depth limit of its own: a PaintProc that runs itself
// ends at the nesting limit of synchronous runs, with the display list and
// CTM of every level put back.

#include <array>
#include <expected>
#include <span>
#include <string>

#include "core/error.h"
#include "core/object.h"
#include "geometry/geometry.h"
#include "graphics/paint_state.h"
#include "ops/op_def.h"

namespace vorn_graphics {
struct DisplayElement;
struct DisplayList;
}  // namespace vorn_graphics

namespace vorn_ops::halftone_ops {

// ---- Halftones and transfer ----

// The procedure at i/255, i = 0 .. 255, each result clamped into [0, 1]
// (a result that is not a number, or none, gives the input). No table for
// an empty procedure or one that samples as the identity.
std::expected<vorn_graphics::SharedDoubles, vorn_core::PsError> sample_transfer(Context& ctx,
                                                                               const vorn_core::PsObject& proc);

// Writes an executable array of calculator operators, numbers and
// booleans (nested procedures included) as "{ e1 e2 ... }"; false, with
// the text unspecified, for anything else.
bool decompile_elements(const Context& ctx, const vorn_core::PsObject& proc, std::string& out);

// The screen of a spot function: its calculator text when it has one, else
// 64 x 64 samples over [-1, 1]^2 (rows of increasing y); neither for an
// empty procedure. The error of a sampling run is returned.
std::expected<vorn_graphics::SharedScreen, vorn_core::PsError> precompute_halftone_screen(
    Context& ctx, const vorn_core::PsObject& spot, double frequency, double angle);

// ---- Forms ----

// The box around the corners of `box` [x0 y0 x1 y1] mapped through `m`.
std::array<double, 4> map_box(const std::array<double, 4>& box, const vorn_geometry::Matrix& m);

// A bounding box operand [x0 y0 x1 y1], as given (not normalised).
std::expected<std::array<double, 4>, vorn_core::PsError> extract_bbox(const Context& ctx,
                                                                      const vorn_core::PsObject& obj);

// Appends to `target` a copy of each element mapped through the form
// matrix `form`; strokes and dashes are scaled by its x-axis length.
// Clip resets and page erases are not replayed, nested lists (groups,
// soft masks, optional content) are mapped whole, and without `painting`
// only the clips are (what reaches no page is not built).
void replay_form_elements(std::span<const vorn_graphics::DisplayElement> elements,
                          const vorn_geometry::Matrix& form, vorn_graphics::DisplayList& target,
                          bool painting = true);

// Paints a form's elements, captured in its own space, through `form` into
// the list painting goes to now: each clip reset inside goes back to the
// clip in force now.
void paint_form(Context& ctx, std::span<const vorn_graphics::DisplayElement> elements,
                const vorn_geometry::Matrix& form);

Status op_execform(Context& ctx);

// ---- Patterns ----

// Most patterns one interpreter makes (the table is never shortened);
// past it makepattern answers VMerror.
inline constexpr std::size_t kMaxPatterns = std::size_t{1} << 20;

Status op_makepattern(Context& ctx);
// Paints the cell of the tiling pattern `index` when it has not been
// painted yet: its PaintProc runs, in the graphics state makepattern saw
// and in pattern space, into the cell. The PaintProc's error is returned
// (and the next use tries again).
Status paint_pattern_cell(Context& ctx, std::size_t index);
Status op_setpattern(Context& ctx);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::halftone_ops
