/*
 * Sets painting aside in display lists and replays it later, under the matrix and state then in
 * force. run picks the handler by kind: begin opens a capture, end closes it and hands the painted
 * list to keep, which files it under its name, where show and put look it up again. The shared
 * store, ctx.marked_pictures, holds the open captures, the named pictures and a byte total that
 * has to change together with the map. Refusals go back to the caller as text, except in
 * end_open_pictures, which returns nothing and warns itself.
 */
#include "ops/pdf/pdfmark_pictures.h"

#include <string>
#include <utility>

#include "core/context_page.h"
#include "core/dict.h"
#include "core/graphics_state.h"
#include "graphics/display_list.h"
#include "graphics/list_holding.h"
#include "ops/color/capture_scope.h"
#include "ops/color/halftone_ops.h"
#include "ops/graphics/clip_ops.h"
#include "ops/graphics/graphics_state_ops.h"
#include "ops/graphics/paint_ops.h"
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
    // A page reference such as {ThisPage} is a valid reference but carries no object name, so it
    // is refused here too.
    if (!ref || !ref->object) return unusable("/_objdef must name an object in braces");
    capture.name = *ref->object;
  }
  const auto box = values::extract_rect_array(ctx, args, "BBox");
  if (!box) return unusable("no /BBox of four numbers");
  // Tested before begin_picture, so that a refused /BP leaves nothing set aside: with 256 open,
  // the next one fails.
  if (ctx.marked_pictures.open.size() >= kMaxOpenPictures)
    return unusable("more than " + std::to_string(kMaxOpenPictures) + " pictures open");
  // Kept because the captured elements already have this matrix applied: paint needs its inverse
  // to place them anew.
  capture.ctm = ctx.gstate.ctm;
  capture.bbox = *box;
  begin_picture(ctx, std::move(capture));
  return {};
}

// The elements from `first` on, painted just now, as one transparency
// group in the opacity and blend mode in force.
void make_group(Context& ctx, vorn_graphics::DisplayList& list, std::size_t first, const MarkedPicture& picture) {
  vorn_graphics::DisplayElement::Group g;
  // Moves the elements out of the list rather than copying them, so that they are not painted once
  // alone and once in the group. With first = 40 and 43 elements in the list, the last three go
  // into the group.
  g.content = list.split_off(first);
  g.params.bbox = halftone_ops::map_box(picture.bbox, ctx.gstate.ctm);
  g.params.alpha = ctx.gstate.fill_opacity;
  g.params.blend_mode = ctx.gstate.blend_mode;
  g.params.isolated = picture.isolated;
  g.params.knockout = picture.knockout;
  paint_ops::append_kind(ctx, std::move(g));
}

// Paints a picture as if the CTM of its /BP were the current one, clipped
// to its box.
Result paint(Context& ctx, const MarkedPicture& picture) {
  // Inverted before the gsave, so that a refusal here has no graphics state to restore.
  const auto inverse = picture.ctm.invert();
  if (!inverse) return unusable("the picture's matrix cannot be inverted");
  if (graphics_state_ops::op_gsave(ctx) != kStatusOk) return unusable("the graphics state stack is full");
  const auto& box = picture.bbox;
  bool clipped = ctx.op_stack.has_room(4);
  if (clipped) {
    // rectclip takes x, y, width and height, while the box holds two corners: a box of 10 20 110
    // 70 is pushed as 10 20 100 50.
    for (double v : {box[0], box[1], box[2] - box[0], box[3] - box[1]}) (void)ctx.op_stack.push(PsObject::real(v));
    clipped = clip_ops::op_rectclip(ctx) == kStatusOk;
  }
  if (clipped) {
    vorn_graphics::DisplayList& list = graphics_state_ops::current_display_list(ctx);
    const std::size_t first = list.size();
    // The inverse takes the elements back to the user space of the /BP, and the current CTM takes
    // them on from there. Captured under a shift of 100 and painted under one of 300, a point at
    // 110 goes back to 10 and ends at 310.
    halftone_ops::paint_form(ctx, picture.elements.elements, ctx.gstate.ctm.multiply(*inverse));
    // Done ahead of the grestore, while the clip to the picture's box is still in force.
    if (picture.group && !paint_ops::painting_discarded(ctx)) make_group(ctx, list, first, picture);
  }
  (void)graphics_state_ops::op_grestore(ctx);
  // Reported only after the grestore, so that a failed clip still gives back the state the gsave
  // pushed.
  if (!clipped) return unusable("the picture's box cannot be clipped to");
  return {};
}

// Keeps what a picture's capture painted under its name; a picture
// without one is painted where it ends.
Result keep(Context& ctx, PictureCapture capture, vorn_graphics::DisplayList painted) {
  if (!capture.name) {
    // Identity, because the elements already carry the CTM they were painted under.
    halftone_ops::paint_form(ctx, painted.elements, vorn_geometry::Matrix::identity());
    return {};
  }
  vorn_core::MarkedPictures& pictures = ctx.marked_pictures;
  // A new picture replaces the one of the same name, whose bytes are given back first, so that a
  // redefinition is not charged twice. The old picture is gone even when the new one is then
  // refused for its size.
  if (const auto it = pictures.named.find(*capture.name); it != pictures.named.end()) {
    pictures.bytes -= it->second.bytes;
    pictures.named.erase(it);
  }
  const std::uint64_t bytes = vorn_graphics::held_by(painted).bytes;
  // Written as a subtraction so that the sum cannot overflow. It does not wrap either, as the
  // total is raised only by amounts that pass this test. With a limit of 100 and 70 held, 30 more
  // fit and 31 do not.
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
  // Only the first operand counts; any after it are ignored.
  const auto ref = args.empty() ? std::nullopt : values::reference(ctx, args[0]);
  if (!ref || !ref->object) return unusable("the operand must name a picture in braces");
  const auto it = ctx.marked_pictures.named.find(*ref->object);
  if (it == ctx.marked_pictures.named.end()) return unusable(shown(*ref->object) + " names no picture");
  return paint(ctx, it->second);
}

// A missing entry and one that is not a boolean both read as false.
bool bool_entry(const Context& ctx, vorn_core::EntityId dict, std::string_view key) {
  const auto v = ctx.dicts.get(dict, ctx.names, key);
  return v && v->is(ObjType::Boolean) && v->as_bool();
}

// '{name} << /Group << /S /Transparency /I .. /K .. >> >> /PUT' on a
// picture makes it a group; other entries draw nothing. Nothing when the
// name is no picture's: the named objects take it.
std::optional<Result> put(Context& ctx, Args args) {
  const auto ref = args.empty() ? std::nullopt : values::reference(ctx, args[0]);
  if (!ref || !ref->object) return std::nullopt;
  const auto it = ctx.marked_pictures.named.find(*ref->object);
  // Looked up before the operands are checked, so that a /PUT on some other object is passed on
  // instead of being refused by the rules for pictures.
  if (it == ctx.marked_pictures.named.end()) return std::nullopt;
  if (args.size() != 2 || !args[1].is(ObjType::Dict)) return unusable("a picture takes a dictionary");
  const auto group = ctx.dicts.get(args[1].entity(), ctx.names, "Group");
  if (!group) return Result{};
  if (!group->is(ObjType::Dict)) return unusable("/Group must be a dictionary");
  const auto subtype = ctx.dicts.get(group->entity(), ctx.names, "S");
  if (!subtype || !subtype->is(ObjType::Name) || values::name_bytes(ctx, *subtype) != "Transparency")
    return unusable("/Group must have /S /Transparency");
  // Reached only when every check has passed, so a refused /PUT changes nothing. Both flags are
  // set anew each time: a second /Group without /I turns an earlier isolation off.
  MarkedPicture& picture = it->second;
  picture.group = true;
  picture.isolated = bool_entry(ctx, group->entity(), "I");
  picture.knockout = bool_entry(ctx, group->entity(), "K");
  return Result{};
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
  // Kept out of the table because put may decline: an empty result then tells the caller to handle
  // the /PUT itself.
  if (kind == "PUT") return marked_pictures::put(ctx, args);
  return std::nullopt;
}

void end_open_pictures(Context& ctx) {
  while (auto ended = end_picture(ctx)) {
    // A picture that cannot be kept costs one warning, and the loop goes on with the others.
    if (auto kept = marked_pictures::keep(ctx, std::move(ended->first), std::move(ended->second)); !kept)
      values::warn(ctx, "/EP", kept.error());
  }
}

void forget_pictures(Context& ctx) {
  // Must come before the clearing: ending a named picture files it in the map, where it would
  // otherwise outlive the job.
  end_open_pictures(ctx);
  ctx.marked_pictures.named.clear();
  ctx.marked_pictures.bytes = 0;
}

}  // namespace vorn_ops::pdfmark_pictures
