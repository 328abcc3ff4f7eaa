/*
 * Sets the transparency parameters of the graphics state and nests painted content in groups, soft
 * masks and optional content. A begin operator checks its operands, pops them and puts a frame on
 * group_frames; the frame gathers display elements until it is closed. Closing moves those
 * elements into a single display element, takes the frame off, and only then pushes the element to
 * the display list that is current afterwards. The end operators accept only the innermost frame,
 * of the right kind and at the gsave depth it was opened at. Some soft masks end with the graphics
 * state instead, and the end of a page closes whatever is still open above the capture floor.
 */
#include "ops/graphics/transparency_ops.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "common/numeric.h"
#include "core/context_graphics.h"
#include "core/graphics_state.h"
#include "graphics/display_list.h"
#include "ops/graphics/graphics_state_ops.h"
#include "ops/graphics/path_query_ops.h"
#include "ops/graphics/paint_ops.h"
#include "ops/op_helpers.h"

namespace vorn_ops::transparency_ops {

using vorn_core::GroupFrame;
using vorn_core::GroupKind;
using vorn_graphics::ColorFamily;
using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;
using vorn_graphics::Rect4;

namespace {
namespace transparency_groups {

struct BlendName {
  std::string_view name;
  std::uint8_t value;
};
// Normal and Compatible share the value 0, so a lookup by value is ambiguous there and
// op_currentblendmode treats 0 separately.
constexpr BlendName kBlendNames[] = {
    {"Normal", 0},     {"Compatible", 0}, {"Multiply", 1},    {"Screen", 2},      {"Overlay", 3},
    {"Darken", 4},     {"Lighten", 5},    {"ColorDodge", 6},  {"ColorBurn", 7},   {"HardLight", 8},
    {"SoftLight", 9},  {"Difference", 10}, {"Exclusion", 11}, {"Hue", 12},        {"Saturation", 13},
    {"Color", 14},     {"Luminosity", 15},
};

// A name without text reads as empty, which lets callers compare directly without a separate test
// for absence.
std::string_view name_text(const Context& ctx, const PsObject& o) {
  return ctx.names.bytes(o.as_name()).value_or(std::string_view{});
}

// Serves both fill and stroke opacity through the member pointer. The operand is popped only after
// every check, so an error leaves it on the stack.
Status set_opacity(Context& ctx, double vorn_core::GraphicsState::*field) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject v = ctx.op_stack.peek();
  if (!v.is_number()) return kTypeCheck;
  const double x = v.number();
  // Written as a negated range test so that NaN, for which both comparisons are false, is rejected
  // too.
  if (!(x >= 0.0 && x <= 1.0)) return kRangeCheck;
  ctx.op_stack.pop_n(1);
  ctx.gstate.*field = x;
  return kStatusOk;
}

// The boolean counterpart of set_opacity: numbers are not accepted as flags, and a wrong type
// leaves both stack and state unchanged.
Status set_flag(Context& ctx, bool vorn_core::GraphicsState::*field) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject v = ctx.op_stack.peek();
  if (!v.is(ObjType::Boolean)) return kTypeCheck;
  ctx.op_stack.pop_n(1);
  ctx.gstate.*field = v.as_bool();
  return kStatusOk;
}

Status push(Context& ctx, const PsObject& o) { return ctx.op_stack.push(o) ? kStatusOk : kStackOverflow; }

// The dictionary operand of a begin operator, checked; nothing popped.
Status dict_operand(Context& ctx, vorn_core::EntityId& dict) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject d = ctx.op_stack.peek();
  if (!d.is(ObjType::Dict)) return kTypeCheck;
  dict = d.entity();
  return kStatusOk;
}

// Stamps the frame with the gsave depth that closable and frames_past_gstate_masks later compare,
// so it must run at the level where the group begins. Callers finish their checks and pop their
// operands first, because nothing here can be refused.
void open_frame(Context& ctx, GroupFrame frame) {
  frame.gsave_depth = ctx.gstate_stack.size();
  frame.clip_generation = ctx.gstate.clip_generation;
  ctx.group_frames.push_back(std::move(frame));
}

// The innermost frame when it is of the kind and was opened at the current
// gsave depth, inside the innermost form or pattern capture; `mask_captured`
// tells the two stages of a soft mask apart.
GroupFrame* closable(Context& ctx, GroupKind kind, std::optional<bool> mask_captured = std::nullopt) {
  // Frames below the floor belong to whatever surrounds the capture. With three frames and a floor
  // of 3 nothing can be closed; a fourth frame opened inside the capture can.
  if (ctx.group_frames.size() <= ctx.capture_frame_floor) return nullptr;
  GroupFrame& f = ctx.group_frames.back();
  if (f.kind != kind || f.gsave_depth != ctx.gstate_stack.size()) return nullptr;
  // Without an argument the stage is not tested. False asks for a mask still being painted, true
  // for one whose mask is stored and whose content is being collected.
  if (mask_captured && f.mask.has_value() != *mask_captured) return nullptr;
  return &f;
}

// A missing entry and one of another type both read as false; neither is an error.
bool bool_entry(const Context& ctx, vorn_core::EntityId dict, std::string_view key) {
  const auto v = ctx.dicts.get(dict, ctx.names, key);
  return v && v->is(ObjType::Boolean) && v->as_bool();
}

// The colour family of a group's "CS" entry; nothing for an unusable one.
std::optional<ColorFamily> group_color_family(const Context& ctx, vorn_core::EntityId dict) {
  const auto cs = ctx.dicts.get(dict, ctx.names, "CS");
  // An absent entry is acceptable and leaves the family unspecified, whereas the empty optional
  // means an unusable entry, which the caller turns into a rangecheck.
  if (!cs) return ColorFamily::Unspecified;
  PsObject name = *cs;
  if (cs->is_array_like()) {
    const auto el = ctx.arrays.view(*cs);
    if (el.empty()) return std::nullopt;
    // A colour space given as an array is judged by its first element alone; the parameters after
    // it are not examined.
    name = el[0];
  }
  if (!name.is(ObjType::Name)) return std::nullopt;
  const std::string_view t = name_text(ctx, name);
  if (t == "DeviceGray" || t == "CalGray") return ColorFamily::Gray;
  if (t == "DeviceRGB" || t == "CalRGB") return ColorFamily::Rgb;
  if (t == "DeviceCMYK") return ColorFamily::Cmyk;
  if (t == "ICCBased") return ColorFamily::Unspecified;
  return std::nullopt;
}

// Maps all four corners and takes their extremes, so rotation and swapped corners still give an
// ordered box. With a = 0, b = 1, c = -1, d = 0, tx = 100, ty = 0, the box 0 0 20 10 becomes 90 0
// 100 20.
Rect4 map_box(const vorn_geometry::Matrix& m, double llx, double lly, double urx, double ury) {
  const double pts[4][2] = {{llx, lly}, {urx, lly}, {urx, ury}, {llx, ury}};
  Rect4 r{0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    const double x = vorn_common::round10(m.a * pts[i][0] + m.c * pts[i][1] + m.tx);
    const double y = vorn_common::round10(m.b * pts[i][0] + m.d * pts[i][1] + m.ty);
    // The first corner seeds the box; starting from the zeros would wrongly stretch it to the
    // origin.
    if (i == 0) {
      r = {x, y, x, y};
    } else {
      r[0] = std::min(r[0], x);
      r[1] = std::min(r[1], y);
      r[2] = std::max(r[2], x);
      r[3] = std::max(r[3], y);
    }
  }
  return r;
}

// The page in points: the page device's PageSize, 612 x 792 without one.
std::array<double, 2> page_size_points(const Context& ctx) {
  std::array<double, 2> size{612.0, 792.0};
  if (!ctx.gstate.page_device) return size;
  const auto ps = ctx.dicts.get(*ctx.gstate.page_device, ctx.names, "PageSize");
  // An unusable PageSize falls back to the default size rather than raising an error. The length
  // test must come before the two elements are read.
  if (!ps || !ps->is_array_like() || ps->view_length() < 2) return size;
  const auto el = ctx.arrays.view(*ps);
  if (el[0].is_number() && el[1].is_number()) size = {el[0].number(), el[1].number()};
  return size;
}

// The backdrop of a soft mask's "BC" entry, as RGB.
std::optional<std::array<double, 3>> backdrop(const Context& ctx, vorn_core::EntityId dict) {
  const auto bc = ctx.dicts.get(dict, ctx.names, "BC");
  if (!bc || !bc->is_array_like()) return std::nullopt;
  const auto el = ctx.arrays.view(*bc);
  double v[4] = {0, 0, 0, 0};
  // One component is grey, three are RGB and four are CMYK; any other count means no backdrop, not
  // an error.
  if (el.size() != 1 && el.size() != 3 && el.size() != 4) return std::nullopt;
  for (std::size_t i = 0; i < el.size(); ++i) {
    if (!el[i].is_number()) return std::nullopt;
    v[i] = el[i].number();
  }
  if (el.size() == 1) return std::array<double, 3>{v[0], v[0], v[0]};
  if (el.size() == 3) return std::array<double, 3>{v[0], v[1], v[2]};
  // Each ink is combined with black by multiplication: 0.2 0 0 0.5 gives 0.8 · 0.5 = 0.4 for red
  // and 1 · 0.5 = 0.5 for green and blue.
  return std::array<double, 3>{(1 - v[0]) * (1 - v[3]), (1 - v[1]) * (1 - v[3]), (1 - v[2]) * (1 - v[3])};
}

// Asked before operands are popped, so a limitcheck leaves the stack as it was.
Status nesting_room(const Context& ctx) {
  return ctx.group_frames.size() >= kMaxGroupNesting ? fail(PsError::LimitCheck) : kStatusOk;
}

}  // namespace transparency_groups
}  // namespace

// Three outcomes have to be told apart: an error for a malformed box, an empty optional when there
// is no BBox, and otherwise the mapped box. What an absent box means is left to the caller: a
// transparency group picks a substitute, a soft mask fails. Elements after the fourth are ignored.
std::expected<std::optional<Rect4>, vorn_core::PsError> user_bbox_to_device(Context& ctx, vorn_core::EntityId dict) {
  const auto bb = ctx.dicts.get(dict, ctx.names, "BBox");
  if (!bb) return std::optional<Rect4>{};
  if (!bb->is(ObjType::Array)) return std::unexpected(PsError::TypeCheck);
  const auto el = ctx.arrays.view(*bb);
  if (el.size() < 4) return std::unexpected(PsError::RangeCheck);
  for (std::size_t i = 0; i < 4; ++i)
    if (!el[i].is_number()) return std::unexpected(PsError::TypeCheck);
  // The CTM is applied here, once, so later changes to it do not move the box.
  return std::optional<Rect4>{
      transparency_groups::map_box(ctx.gstate.ctm, el[0].number(), el[1].number(), el[2].number(), el[3].number())};
}

std::optional<Rect4> path_device_bbox(const vorn_geometry::PsPath& path) { return path_query_ops::path_device_bbox(path); }

// Recognises the procedure {1 exch sub} by its shape, without running it. It maps a value v to 1 -
// v, for example 0.3 to 0.7. Any other procedure answers false, even one that computes the same
// thing in another way.
bool is_invert_transfer(const Context& ctx, const PsObject& obj) {
  if (!obj.is_array_like() || !obj.executable() || obj.view_length() != 3) return false;
  const auto el = ctx.arrays.view(obj);
  // The one may be an integer or a real; the tolerance absorbs rounding in the latter.
  const bool one = (el[0].is(ObjType::Integer) && el[0].as_int() == 1) ||
                   (el[0].is(ObjType::Real) && std::fabs(el[0].as_real() - 1.0) <= 1e-12);
  auto is_exec_name = [&](const PsObject& o, std::string_view n) {
    return o.is(ObjType::Name) && o.executable() && transparency_groups::name_text(ctx, o) == n;
  };
  return one && is_exec_name(el[1], "exch") && is_exec_name(el[2], "sub");
}

Status op_setfillopacity(Context& ctx) {
  return transparency_groups::set_opacity(ctx, &vorn_core::GraphicsState::fill_opacity);
}
Status op_setstrokeopacity(Context& ctx) {
  return transparency_groups::set_opacity(ctx, &vorn_core::GraphicsState::stroke_opacity);
}
Status op_currentfillopacity(Context& ctx) {
  return transparency_groups::push(ctx, PsObject::real(ctx.gstate.fill_opacity));
}
Status op_currentstrokeopacity(Context& ctx) {
  return transparency_groups::push(ctx, PsObject::real(ctx.gstate.stroke_opacity));
}

// Looks the name up by its text and stores the number. An unknown name is a rangecheck and stays
// on the stack.
Status op_setblendmode(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject v = ctx.op_stack.peek();
  if (!v.is(ObjType::Name)) return kTypeCheck;
  const std::string_view t = transparency_groups::name_text(ctx, v);
  for (const transparency_groups::BlendName& b : transparency_groups::kBlendNames) {
    if (b.name == t) {
      ctx.op_stack.pop_n(1);
      ctx.gstate.blend_mode = b.value;
      return kStatusOk;
    }
  }
  return kRangeCheck;
}

Status op_currentblendmode(Context& ctx) {
  // Tested before the name is interned, so an overflow adds nothing to the name table.
  if (!ctx.op_stack.has_room()) return kStackOverflow;
  std::string_view name = "Normal";
  // Entries with value 0 are skipped, so the preset Normal stands: after setting Compatible, the
  // mode reads back as Normal.
  for (const transparency_groups::BlendName& b : transparency_groups::kBlendNames)
    if (b.value == ctx.gstate.blend_mode && b.value != 0) name = b.name;
  return transparency_groups::push(ctx, PsObject::name(ctx.names.intern(name)));
}

Status op_setalphaisshape(Context& ctx) {
  return transparency_groups::set_flag(ctx, &vorn_core::GraphicsState::alpha_is_shape);
}
Status op_currentalphaisshape(Context& ctx) {
  return transparency_groups::push(ctx, PsObject::boolean(ctx.gstate.alpha_is_shape));
}
Status op_settextknockout(Context& ctx) {
  return transparency_groups::set_flag(ctx, &vorn_core::GraphicsState::text_knockout);
}
Status op_currenttextknockout(Context& ctx) {
  return transparency_groups::push(ctx, PsObject::boolean(ctx.gstate.text_knockout));
}

// Everything that can fail is done before the dictionary is popped. The dictionary is read only
// here: its box, colour family and flags are fixed in the frame when the group begins.
Status op_begintransparencygroup(Context& ctx) {
  vorn_core::EntityId dict;
  VORN_TRY(transparency_groups::dict_operand(ctx, dict));
  const bool isolated = transparency_groups::bool_entry(ctx, dict, "Isolated");
  const bool knockout = transparency_groups::bool_entry(ctx, dict, "Knockout");
  const std::optional<ColorFamily> family = transparency_groups::group_color_family(ctx, dict);
  if (!family) return kRangeCheck;
  const auto user_box = user_bbox_to_device(ctx, dict);
  if (!user_box) return fail(user_box.error());
  VORN_TRY(transparency_groups::nesting_room(ctx));
  Rect4 box;
  // The box comes from BBox if there is one, else from the bounds of the current clip path, else
  // from the whole page.
  if (*user_box) {
    box = **user_box;
  } else if (const auto clip = ctx.gstate.clip_path ? path_device_bbox(*ctx.gstate.clip_path) : std::nullopt) {
    box = *clip;
  } else {
    const auto page = transparency_groups::page_size_points(ctx);
    // The page goes through the default matrix, not the CTM, because the program may have changed
    // the CTM since the page began.
    box = transparency_groups::map_box(ctx.gstate.default_matrix, 0.0, 0.0, page[0], page[1]);
  }
  ctx.op_stack.pop_n(1);
  GroupFrame f;
  f.kind = GroupKind::TransparencyGroup;
  f.group.bbox = box;
  // Opacity and blend mode are only placeholders; close_group overwrites both.
  f.group.alpha = 1.0;
  f.group.blend_mode = 0;
  f.group.color_family = *family;
  f.group.isolated = isolated;
  f.group.knockout = knockout;
  transparency_groups::open_frame(ctx, std::move(f));
  return kStatusOk;
}

namespace {
namespace transparency_groups {

// The transparency group on top becomes its Group element.
void close_group(Context& ctx) {
  // f refers to the top of the frame stack, so its contents must be moved out before pop_back ends
  // its life. The push has to follow the pop, since the display list is looked up again at that
  // moment and the group must not land in its own frame.
  GroupFrame& f = ctx.group_frames.back();
  DisplayElement::Group g{std::move(f.elements), f.group};
  ctx.group_frames.pop_back();
  // Opacity and blend mode are those in force when the group closes.
  g.params.alpha = ctx.gstate.fill_opacity;
  g.params.blend_mode = ctx.gstate.blend_mode;
  graphics_state_ops::current_display_list(ctx).push(std::move(g));
}

// The optional content on top becomes its OptionalContent element.
void close_optional_content(Context& ctx) {
  GroupFrame& f = ctx.group_frames.back();
  // The visibility was settled when the content began and travels with the elements. As in
  // close_group, the frame goes before the push.
  DisplayElement::OptionalContent oc{std::move(f.elements), f.visibility};
  ctx.group_frames.pop_back();
  graphics_state_ops::current_display_list(ctx).push(std::move(oc));
}

}  // namespace transparency_groups
}  // namespace

Status op_endtransparencygroup(Context& ctx) {
  // Covers a missing frame, one of another kind, and one opened at a different gsave depth; all
  // three answer rangecheck and change nothing.
  if (transparency_groups::closable(ctx, GroupKind::TransparencyGroup) == nullptr) return kRangeCheck;
  transparency_groups::close_group(ctx);
  return kStatusOk;
}

namespace {
namespace soft_masks {

// Opens a soft mask frame for the dictionary; the box, when given, stands
// for the dictionary's BBox. `operands` are popped once every check passed.
Status open(Context& ctx, vorn_core::EntityId dict, std::optional<Rect4> box, std::size_t operands,
            bool ends_with_gstate) {
  // Subtype is required and has to be one of two names; an absent entry is undefined, a different
  // type a typecheck and a different name a rangecheck.
  const auto subtype = ctx.dicts.get(dict, ctx.names, "Subtype");
  if (!subtype) return fail(PsError::Undefined);
  if (!subtype->is(ObjType::Name)) return kTypeCheck;
  const std::string_view st_name = transparency_groups::name_text(ctx, *subtype);
  if (st_name != "Alpha" && st_name != "Luminosity") return kRangeCheck;
  // A box passed by the caller is already in device space, and the dictionary's BBox is then not
  // even looked at. Without it the entry is mandatory.
  if (!box) {
    const auto from_dict = user_bbox_to_device(ctx, dict);
    if (!from_dict) return fail(from_dict.error());
    if (!*from_dict) return fail(PsError::Undefined);
    box = **from_dict;
  }
  VORN_TRY(transparency_groups::nesting_room(ctx));
  vorn_graphics::SoftMaskParams p;
  p.luminosity = st_name == "Luminosity";
  p.bbox = *box;
  p.backdrop = transparency_groups::backdrop(ctx, dict);
  // The transfer function is kept only as a flag saying whether it inverts; one of any other form
  // leaves the flag unset by this line.
  if (const auto tr = ctx.dicts.get(dict, ctx.names, "TR")) p.invert_transfer = is_invert_transfer(ctx, *tr);
  // Takes the clip in force as the mask begins; later clips do not alter these bounds.
  if (ctx.gstate.clip_path) p.clip_bounds = path_device_bbox(*ctx.gstate.clip_path);
  p.backdrop_fill = false;
  ctx.op_stack.pop_n(operands);
  GroupFrame f;
  f.kind = GroupKind::SoftMask;
  f.soft_mask = p;
  // Decides how the mask ends: with the flag set, end_masks_with_gstate may close it; without it,
  // that function stops at this frame.
  f.ends_with_gstate = ends_with_gstate;
  transparency_groups::open_frame(ctx, std::move(f));
  return kStatusOk;
}

// The soft mask frame on top becomes its SoftMasked element.
void close(Context& ctx) {
  GroupFrame& f = ctx.group_frames.back();
  DisplayElement::SoftMasked m;
  m.params = f.soft_mask;
  // Requires a stored mask, since the optional is dereferenced unchecked. op_clearsoftmask ensures
  // this through closable, and the other callers supply an empty list first.
  m.mask = std::move(*f.mask);
  m.content = std::move(f.elements);
  // Each element starts with a cache of its own; being held by a shared pointer, it is shared by
  // copies of that element.
  m.mask_cache = std::make_shared<vorn_graphics::MaskCache>();
  ctx.group_frames.pop_back();
  graphics_state_ops::current_display_list(ctx).push(std::move(m));
}

}  // namespace soft_masks
}  // namespace

Status op_beginsoftmask(Context& ctx) {
  vorn_core::EntityId dict;
  VORN_TRY(transparency_groups::dict_operand(ctx, dict));
  // One operand, no box of its own, and no tie to the graphics state: the program ends this mask
  // with endsoftmask and then clearsoftmask.
  return soft_masks::open(ctx, dict, std::nullopt, 1, false);
}

// The form drivers call: `[bool] dict [llx lly urx ury]`, the box in user
// space in place of the dictionary's BBox (the leading boolean is taken and
// not used). The mask stays in force like a graphics-state parameter: it
// ends with the grestore or restore past the level it began at.
Status op_begintransparencymaskgroup(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.empty()) return kStackUnderflow;
  std::size_t operands = 1;
  std::optional<Rect4> box;
  // A dictionary on top means that no box was given. Otherwise the top four are the box and the
  // dictionary lies fifth, so at least five operands are needed.
  if (!st.peek().is(ObjType::Dict)) {
    if (st.size() < 5) return kStackUnderflow;
    double v[4];
    for (std::size_t i = 0; i < 4; ++i) {
      // The deepest of the four is llx, so v fills in the order llx, lly, urx, ury.
      const PsObject& n = st.peek(3 - i);
      if (!n.is_number()) return kTypeCheck;
      v[i] = n.number();
    }
    box = transparency_groups::map_box(ctx.gstate.ctm, v[0], v[1], v[2], v[3]);
    operands = 5;
    // Counting from the top at 0, the boolean would be at 5, below the dictionary at 4. With true
    // dict 0 0 10 10 six operands are popped; without the boolean, five.
    if (st.size() > 5 && st.peek(5).is(ObjType::Boolean)) operands = 6;
  }
  const PsObject d = st.peek(box ? 4 : 0);
  if (!d.is(ObjType::Dict)) return kTypeCheck;
  return soft_masks::open(ctx, d.entity(), box, operands, true);
}

Status op_endsoftmask(Context& ctx) {
  GroupFrame* f = transparency_groups::closable(ctx, GroupKind::SoftMask, false);
  if (f == nullptr) return kRangeCheck;
  // What was painted so far becomes the mask, and the same frame goes on collecting with a new
  // empty list, now for the masked content. The frame stays open until clearsoftmask, the end of
  // its graphics state or the end of the page.
  f->mask = std::move(f->elements);
  f->elements = DisplayList{};
  return kStatusOk;
}

Status op_clearsoftmask(Context& ctx) {
  // Demands the second stage, so a mask cannot be cleared before endsoftmask has stored it.
  if (transparency_groups::closable(ctx, GroupKind::SoftMask, true) == nullptr) return kRangeCheck;
  soft_masks::close(ctx);
  return kStatusOk;
}

// `[int] .endtransparencymask`: the drivers' mask number is taken and not
// used.
Status op_endtransparencymask(Context& ctx) {
  // Noted first but popped only once the mask has ended, so a failure leaves the number on the
  // stack. op_endsoftmask takes no operand, which keeps the number on top in between.
  const bool numbered = !ctx.op_stack.empty() && ctx.op_stack.peek().is(ObjType::Integer);
  VORN_TRY(op_endsoftmask(ctx));
  if (numbered) ctx.op_stack.pop_n(1);
  return kStatusOk;
}

// Only counts; nothing is closed. It walks down from the top while frames end with the graphics
// state and were opened at gsave_depth or deeper, and stops at the first that does not fit. For a
// group at depth 2 and such masks at 3 and 4, a depth of 3 answers 1 and a depth of 4 answers 2,
// given a floor of 0.
std::size_t frames_past_gstate_masks(const Context& ctx, std::size_t gsave_depth, std::size_t frame_floor) {
  const std::size_t floor = std::max(frame_floor, ctx.capture_frame_floor);
  std::size_t n = ctx.group_frames.size();
  while (n > floor && ctx.group_frames[n - 1].ends_with_gstate && ctx.group_frames[n - 1].gsave_depth >= gsave_depth)
    --n;
  return n;
}

void end_masks_with_gstate(Context& ctx, std::size_t gsave_depth, std::size_t frame_floor) {
  // The target is fixed before anything closes. The innermost mask goes first, so that it is
  // pushed while the frames around it are still open.
  const std::size_t keep = frames_past_gstate_masks(ctx, gsave_depth, frame_floor);
  while (ctx.group_frames.size() > keep) {
    GroupFrame& f = ctx.group_frames.back();
    // A mask that never reached its end masks nothing that was painted.
    if (!f.mask) f.mask = DisplayList{};
    soft_masks::close(ctx);
  }
}

Status op_defineocg(Context& ctx) {
  vorn_core::EntityId dict;
  VORN_TRY(transparency_groups::dict_operand(ctx, dict));
  const auto name = ctx.dicts.get(dict, ctx.names, "Name");
  if (!name) return fail(PsError::Undefined);
  if (!name->is(ObjType::Name) && !name->is(ObjType::String)) return kTypeCheck;
  bool visible = true;
  if (const auto dv = ctx.dicts.get(dict, ctx.names, "DefaultVisible")) {
    if (!dv->is(ObjType::Boolean)) return kTypeCheck;
    visible = dv->as_bool();
  }
  // Refuses at the largest number, so the counter cannot wrap round and hand out numbers already
  // in use.
  if (ctx.ocg_counter == 0xFFFFFFFFu) return fail(PsError::LimitCheck);
  // A string is turned into a name, so either form leads to the same key for beginoptionalcontent
  // to find.
  const vorn_core::NameId id = name->is(ObjType::Name) ? name->as_name() : ctx.names.intern(ctx.strings.view(*name));
  // Defining a name again replaces its record and gives it a fresh number.
  ctx.ocgs[id] = vorn_core::OcgRecord{ctx.ocg_counter++, visible};
  // One operand goes and one result comes, so the push has room and its answer can be dropped.
  ctx.op_stack.pop_n(1);
  (void)ctx.op_stack.push(PsObject::name(id));
  return kStatusOk;
}

Status op_beginoptionalcontent(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject n = ctx.op_stack.peek();
  if (!n.is(ObjType::Name)) return kTypeCheck;
  const auto it = ctx.ocgs.find(n.as_name());
  if (it == ctx.ocgs.end()) return fail(PsError::Undefined);
  VORN_TRY(transparency_groups::nesting_room(ctx));
  ctx.op_stack.pop_n(1);
  GroupFrame f;
  f.kind = GroupKind::OptionalContent;
  // Number and visibility are taken from the record now, so defining the name again while this
  // content is open does not change the frame.
  f.visibility = vorn_graphics::OcgVisibility{vorn_graphics::OcgVisibility::Single{it->second.number,
                                                                                   it->second.default_visible}};
  transparency_groups::open_frame(ctx, std::move(f));
  return kStatusOk;
}

Status op_endoptionalcontent(Context& ctx) {
  if (transparency_groups::closable(ctx, GroupKind::OptionalContent) == nullptr) return kRangeCheck;
  transparency_groups::close_optional_content(ctx);
  return kStatusOk;
}

// Closes frames of any kind, innermost first, without regard to gsave depth, unlike the end
// operators. Every branch removes one frame, which is what ends the loop. Frames below the capture
// floor are left open, and the answer tells whether none remain at all.
bool end_frames_with_page(Context& ctx) {
  while (ctx.group_frames.size() > ctx.capture_frame_floor) {
    GroupFrame& f = ctx.group_frames.back();
    switch (f.kind) {
      case GroupKind::TransparencyGroup: transparency_groups::close_group(ctx); break;
      case GroupKind::OptionalContent: transparency_groups::close_optional_content(ctx); break;
      case GroupKind::SoftMask:
        // A mask still being painted masks out all it holds.
        if (!f.mask) f.mask = DisplayList{};
        soft_masks::close(ctx);
        break;
    }
  }
  // A save made inside a frame that ended here restores to none.
  for (auto& [save, frames] : ctx.save_group_depths) frames = std::min(frames, ctx.group_frames.size());
  return ctx.group_frames.empty();
}

namespace {
constexpr OpDef kTransparencyDefs[] = {
    {"setfillopacity", op_setfillopacity},
    {"currentfillopacity", op_currentfillopacity},
    {"setstrokeopacity", op_setstrokeopacity},
    {"currentstrokeopacity", op_currentstrokeopacity},
    {"setblendmode", op_setblendmode},
    {"currentblendmode", op_currentblendmode},
    {"setalphaisshape", op_setalphaisshape},
    {"currentalphaisshape", op_currentalphaisshape},
    {"settextknockout", op_settextknockout},
    {"currenttextknockout", op_currenttextknockout},
    {"begintransparencygroup", op_begintransparencygroup},
    {"endtransparencygroup", op_endtransparencygroup},
    {"beginsoftmask", op_beginsoftmask},
    {"endsoftmask", op_endsoftmask},
    {"clearsoftmask", op_clearsoftmask},
    {".begintransparencymaskgroup", op_begintransparencymaskgroup},
    {".endtransparencymask", op_endtransparencymask},
    {"defineocg", op_defineocg},
    {"beginoptionalcontent", op_beginoptionalcontent},
    {"endoptionalcontent", op_endoptionalcontent},
};
}  // namespace

// The table has static storage, so the span stays valid for the life of the program.
std::span<const OpDef> definitions() { return kTransparencyDefs; }

}  // namespace vorn_ops::transparency_ops
