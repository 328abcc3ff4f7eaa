#pragma once
// Pictures of pdfmark, on every device: '[ /_objdef {name} /BBox [llx lly
// urx ury] /BP pdfmark' begins one, and what is painted until
// '[ /EP pdfmark' goes into it instead of the page; '[ {name} /SP pdfmark'
// paints it, its box clipping, with the CTM then standing for the one of
// its /BP. Drivers define a picture once (a fading's, a group's) and paint
// it where it is used, also as a soft mask's content and on later pages.
// A picture without /_objdef is painted where it ends. '[ {name} << /Group
// << /S /Transparency >> >> /PUT pdfmark' makes a picture a transparency
// group, painted in the opacity and blend mode of its /SP.

#include <optional>
#include <span>
#include <string_view>

#include "core/object.h"
#include "ops/op_def.h"
#include "ops/pdf/pdfmark_values.h"

namespace vorn_ops::pdfmark_pictures {

// Runs /BP, /EP, /SP or a /PUT on a picture; nothing when `kind` is none
// of them.
std::optional<pdfmark_values::MarkResult<void>> run(Context& ctx, std::string_view kind,
                                                    std::span<const vorn_core::PsObject> args,
                                                    pdfmark_values::MarkScope& scope);

// Ends the pictures still open, each as its /EP would: a page is not
// shown, nor a job ended, with its painting set aside.
void end_open_pictures(Context& ctx);

// Forgets the job's pictures.
void forget_pictures(Context& ctx);

}  // namespace vorn_ops::pdfmark_pictures
