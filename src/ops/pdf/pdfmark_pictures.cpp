#include "ops/pdf/pdfmark_pictures.h"

#include <string>
#include <utility>

#include "core/context_page.h"
#include "core/graphics_state.h"
#include "graphics/display_list.h"
#include "graphics/list_holding.h"
#include "ops/color/capture_scope.h"
#include "ops/color/halftone_ops.h"
#include "ops/graphics/clip_ops.h"
#include "ops/graphics/graphics_state_ops.h"
#include "ops/op_helpers.h"

namespace vorn_ops::pdfmark_pictures {

using pdfmark_values::MarkResult;
using pdfmark_values::MarkScope;
using vorn_core::MarkedPicture;
using vorn_core::PictureCapture;
namespace values = vorn_ops::pdfmark_values;

namespace {
namespace marked_pictures {

using Args = std::span<const PsObject>;
using Result = MarkResult<void>;
using values::unusable;

// Pictures open inside one another at most this deep.
constexpr std::size_t kMaxOpenPictures = 256;

std::string shown(const std::string& name) { return "{" + name + "}"; }

Result begin(Context& ctx, Args args, MarkScope&) {
  PictureCapture capture;
  if (const auto def = values::first_value(ctx, args, "_objdef")) {
    const auto ref = values::reference(ctx, *def);
    if (!ref || !ref->object) return unusable("/_objdef must name an object in braces");
    capture.name = *ref->object;
  }
  const auto box = values::extract_rect_array(ctx, args, "BBox");
  if (!box) return unusable("no /BBox of four numbers");
  if (ctx.marked_pictures.open.size() >= kMaxOpenPictures)
    return unusable("more than " + std::to_string(kMaxOpenPictures) + " pictures open");
  capture.ctm = ctx.gstate.ctm;
  capture.bbox = *box;
  begin_picture(ctx, std::move(capture));
  return {};
}

// Paints `elements`, painted under the CTM `ctm`, as if that CTM were the
// current one, clipped to `bbox` of the user space it made.
Result paint(Context& ctx, std::span<const vorn_graphics::DisplayElement> elements, const vorn_geometry::Matrix& ctm,
             const std::array<double, 4>& bbox) {
  const auto inverse = ctm.invert();
  if (!inverse) return unusable("the picture's matrix cannot be inverted");
  if (graphics_state_ops::op_gsave(ctx) != kStatusOk) return unusable("the graphics state stack is full");
  bool clipped = ctx.op_stack.has_room(4);
  if (clipped) {
    for (double v : {bbox[0], bbox[1], bbox[2] - bbox[0], bbox[3] - bbox[1]}) (void)ctx.op_stack.push(PsObject::real(v));
    clipped = clip_ops::op_rectclip(ctx) == kStatusOk;
  }
  if (clipped) halftone_ops::paint_form(ctx, elements, ctx.gstate.ctm.multiply(*inverse));
  (void)graphics_state_ops::op_grestore(ctx);
  if (!clipped) return unusable("the picture's box cannot be clipped to");
  return {};
}

// Keeps what a picture's capture painted under its name; a picture
// without one is painted where it ends.
Result keep(Context& ctx, PictureCapture capture, vorn_graphics::DisplayList painted) {
  if (!capture.name) {
    halftone_ops::paint_form(ctx, painted.elements, vorn_geometry::Matrix::identity());
    return {};
  }
  vorn_core::MarkedPictures& pictures = ctx.marked_pictures;
  if (const auto it = pictures.named.find(*capture.name); it != pictures.named.end()) {
    pictures.bytes -= it->second.bytes;
    pictures.named.erase(it);
  }
  const std::uint64_t bytes = vorn_graphics::held_by(painted).bytes;
  if (bytes > vorn_graphics::kPageListByteBudget - pictures.bytes)
    return unusable(shown(*capture.name) + " is left out: the job's pictures exceed their memory limit (" +
                    std::to_string(vorn_graphics::kPageListByteBudget) + " bytes of display list)");
  pictures.bytes += bytes;
  pictures.named[*capture.name] = MarkedPicture{std::move(painted), capture.ctm, capture.bbox, bytes};
  return {};
}

Result end(Context& ctx, Args, MarkScope&) {
  auto ended = end_picture(ctx);
  if (!ended) return unusable("no picture of /BP is open");
  return keep(ctx, std::move(ended->first), std::move(ended->second));
}

Result show(Context& ctx, Args args, MarkScope&) {
  const auto ref = args.empty() ? std::nullopt : values::reference(ctx, args[0]);
  if (!ref || !ref->object) return unusable("the operand must name a picture in braces");
  const auto it = ctx.marked_pictures.named.find(*ref->object);
  if (it == ctx.marked_pictures.named.end()) return unusable(shown(*ref->object) + " names no picture");
  const MarkedPicture& picture = it->second;
  return paint(ctx, picture.elements.elements, picture.ctm, picture.bbox);
}

struct PictureKind {
  std::string_view name;
  Result (*run)(Context&, Args, MarkScope&);
};

constexpr PictureKind kPictureKinds[] = {{"BP", begin}, {"EP", end}, {"SP", show}};

}  // namespace marked_pictures
}  // namespace

std::optional<MarkResult<void>> run(Context& ctx, std::string_view kind, std::span<const PsObject> args,
                                    MarkScope& scope) {
  for (const auto& k : marked_pictures::kPictureKinds)
    if (k.name == kind) return k.run(ctx, args, scope);
  return std::nullopt;
}

void end_open_pictures(Context& ctx) {
  while (auto ended = end_picture(ctx)) {
    if (auto kept = marked_pictures::keep(ctx, std::move(ended->first), std::move(ended->second)); !kept)
      values::warn(ctx, "/EP", kept.error());
  }
}

void forget_pictures(Context& ctx) {
  end_open_pictures(ctx);
  ctx.marked_pictures.named.clear();
  ctx.marked_pictures.bytes = 0;
}

}  // namespace vorn_ops::pdfmark_pictures
