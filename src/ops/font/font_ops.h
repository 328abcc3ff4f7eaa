#pragma once
// The font dictionary operators: findfont, definefont, undefinefont,
// makefont, scalefont, selectfont, setfont, currentfont, rootfont,
// composefont, .loadfont and .cff_startdata. The start-up program puts procedures over the Font resource
// category in the place of findfont, definefont, undefinefont and
// selectfont; the native bodies stay in the operator table.
//
// definefont, composefont, .cff_startdata and the font loader write
// FontDirectory (and the resource instances) straight into the key tables,
// with no copy for restore, so a font they define outlives the job; what
// local VM holds by then stays too, so that restore cannot give the
// font's storage to the next dictionaries made.

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "core/object.h"
#include "ops/op_def.h"

namespace vorn_ops::font_ops {

// The font with FontMatrix replaced by FontMatrix x matrix (each element
// rounded to ten decimals) and no FID: a new local dictionary that shares
// every other value with the font. The glyph cache of the copy is its
// origin's (see text/show_ops.h).
std::expected<vorn_core::PsObject, vorn_core::PsError> copy_font_with_matrix(
    Context& ctx, vorn_core::EntityId font, const std::array<double, 6>& matrix);

// Six numbers from the first six elements: a non-number is a typecheck,
// fewer than six a rangecheck.
std::expected<std::array<double, 6>, vorn_core::PsError> read_matrix_from_array(
    std::span<const vorn_core::PsObject> elements);

// An instance already defined in LocalResources, else GlobalResources; no
// category procedure runs.
std::optional<vorn_core::PsObject> find_resource_direct(Context& ctx, std::string_view category,
                                                        std::string_view key);

Status op_definefont(Context& ctx);
// count -> -: the next count bytes of the file being run, a CFF font set;
// every font of the set defined as a FontType 2 font.
Status op_cff_startdata(Context& ctx);
// (Binary) n .cid_startdata, or (Hex) n: reads the data of the CIDFont
// dictionary on top of the dictionary stack (CIDFontType 0) from the file
// being run and gives it its CharStrings, the FDArray entry of each CID and
// the Subrs of each entry. Defining the resource is the caller's step.
Status op_cid_startdata(Context& ctx);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::font_ops
