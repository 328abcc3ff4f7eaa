/*
 * Carries the PostScript colour operators: setting and reading the current colour and colour space
 * kept in ctx.gstate. op_setcolorspace builds a ColorSpace from its operand and stores it with a
 * starting colour; op_setcolor then switches on the stored kind, turns operands into a DeviceColor
 * and, outside the device spaces, keeps the components so that op_currentcolor can give them back.
 * The device operators such as op_setgray set colour and space in one step. Building a space or
 * running a tint transform executes PostScript, which may change the operand stack and the
 * graphics state, so the order of reads, copies and pops matters throughout.
 */
#include "ops/color/color_ops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "common/numeric.h"
#include "core/graphics_state.h"
#include "graphics/icc.h"
#include "ops/color/cie_tables.h"
#include "ops/color/color_spaces.h"
#include "ops/color/nesting_scope.h"
#include "ops/color/tint_sampling.h"
#include "ops/op_helpers.h"

namespace vorn_ops::color_ops {

using color_spaces::default_color_for_space;
using color_spaces::device_space;
using color_spaces::family_name;
using vorn_common::clamp01;
using vorn_core::ColorSpace;
using vorn_core::GraphicsState;
using vorn_graphics::DeviceColor;

// An ICC-based space without a profile sets the device colour of its
// component count, as these two do.
Status op_setgray(Context& ctx);
Status op_setrgbcolor(Context& ctx);
// A Pattern space's uncoloured patterns take the base space's setcolor.
Status op_setcolor(Context& ctx);

namespace {

// These numbers are compared with ColorSpace::kind() and handed to device_space and family_name,
// so they have to agree with the numbering used there. The order counts as well: the three device
// families come first, and tests such as kind() <= kCmyk rely on that.
constexpr std::size_t kGray = 0, kRgb = 1, kCmyk = 2, kIndexed = 3, kCieAbc = 4, kCieA = 5, kCieDef = 6,
                      kCieDefg = 7, kIccBased = 8, kSeparation = 9, kDeviceN = 10, kPattern = 11;

namespace color_setting {

// The top n operands are numbers (first deepest).
Status check_numbers(const Context& ctx, std::size_t n) {
  // The count is tested before the types, so a short stack is stackunderflow even when an operand
  // that is there has the wrong type. Nothing is popped here, which lets a failing operator leave
  // its operands in place.
  if (ctx.op_stack.size() < n) return kStackUnderflow;
  for (std::size_t i = 0; i < n; ++i)
    if (!ctx.op_stack.peek(i).is_number()) return kTypeCheck;
  return kStatusOk;
}

// Pops out.size() checked numbers into out, first deepest.
void pop_numbers(Context& ctx, std::span<double> out) {
  // peek(0) is the top, so the index runs backwards: with 0.1 0.2 0.3 on the stack, i = 0 reads
  // peek(2) = 0.1 and i = 2 reads peek(0) = 0.3. The caller must have run check_numbers for at
  // least this count.
  const std::size_t n = out.size();
  for (std::size_t i = 0; i < n; ++i) out[i] = ctx.op_stack.peek(n - 1 - i).number();
  ctx.op_stack.pop_n(n);
}

// The same for a fixed count (no allocation: these are the hot operators).
template <std::size_t N>
std::array<double, N> pop(Context& ctx) {
  std::array<double, N> v{};
  pop_numbers(ctx, v);
  return v;
}

// The UseCIEColor stand-in for a device family, when there is one.
ColorSpace substituted(Context& ctx, ColorSpace space) {
  // Finding no default space is not an error: the device space is kept. The lookup may run decode
  // procedures on the operand stack, so callers settle their own operands with that in mind.
  if (space.kind() > kCmyk || !is_use_cie_color(ctx)) return space;
  if (auto s = lookup_default_colorspace(ctx, family_name(space.kind()))) return std::move(*s);
  return space;
}

// A device colour set by one of the device operators: the space is the
// family's, then its UseCIEColor stand-in when there is one.
Status set_device(Context& ctx, const DeviceColor& color, std::size_t family) {
  // The state is complete with the plain device space before the lookup, which may run decode
  // procedures; if it finds nothing, that space simply stays. The colour remains the device colour
  // even when the space is replaced.
  ctx.gstate.color = color;
  ctx.gstate.color_space = device_space(family);
  ctx.gstate.pattern.reset();
  if (is_use_cie_color(ctx))
    if (auto s = lookup_default_colorspace(ctx, family_name(family))) ctx.gstate.color_space = std::move(*s);
  return kStatusOk;
}

// The colour only (the space stays).
Status set_color(Context& ctx, const DeviceColor& color) {
  ctx.gstate.color = color;
  ctx.gstate.pattern.reset();
  return kStatusOk;
}

// Native CMYK, clamped, with the plain conversion for display.
DeviceColor plain_cmyk(double c, double m, double y, double k) {
  // With c = 0.2, m = 0.5, y = 0, k = 0.3 the display colour is 0.5, 0.2, 0.7. The min keeps a
  // channel from going below 0: c = 0.8 with k = 0.5 gives red 0, not -0.3.
  c = clamp01(c), m = clamp01(m), y = clamp01(y), k = clamp01(k);
  DeviceColor out;
  out.cmyk = vorn_graphics::Cmyk{c, m, y, k};
  out.rgb = {1.0 - std::min(c + k, 1.0), 1.0 - std::min(m + k, 1.0), 1.0 - std::min(y + k, 1.0)};
  return out;
}

// The weights add up to 1, so a gray keeps its value, while pure green gives 0.59.
double gray_of(const DeviceColor& c) { return (c.rgb[0] * 0.3 + c.rgb[1] * 0.59) + c.rgb[2] * 0.11; }

// Pushes the values as reals one at a time; at the stack limit the values
// pushed so far stay.
Status push_reals(Context& ctx, std::span<const double> values) {
  for (double v : values)
    if (!ctx.op_stack.push(PsObject::real(v))) return kStackOverflow;
  return kStatusOk;
}

Status push_gray(Context& ctx) {
  const double g = gray_of(ctx.gstate.color);
  return push_reals(ctx, std::span(&g, 1));
}
Status push_rgb(Context& ctx) {
  const vorn_graphics::Rgb rgb = ctx.gstate.color.rgb;
  return push_reals(ctx, rgb);
}
Status push_cmyk(Context& ctx) {
  const vorn_graphics::Cmyk cmyk = ctx.gstate.color.to_cmyk();
  return push_reals(ctx, cmyk);
}

// The hue circle is cut into six sectors; in each one channel is at b, one at its lowest and one
// moves between them. For h = 0.25, s = 1, b = 0.8: h6 = 1.5, so i = 1 and f = 0.5, which gives p
// = 0 and q = 0.4 and the colour 0.4, 0.8, 0.
DeviceColor hsb_to_rgb(double h, double s, double b) {
  if (s == 0) return DeviceColor::from_rgb(b, b, b);
  if (b == 0) return DeviceColor::from_rgb(0, 0, 0);
  double h6 = clamp01(h) * 6.0;
  // Hue 1 is the same red as hue 0. Without the wrap i would be 6 and land in the default case
  // with f = 0, giving b, p, b, a magenta.
  if (h6 == 6.0) h6 = 0.0;
  const int i = static_cast<int>(h6);  // 0 .. 5: h6 lies in [0, 6)
  const double f = h6 - i;
  // p is the lowest channel, q falls from b to p across a sector and t rises from p to b, so
  // neighbouring sectors meet without a jump.
  const double p = (1 - s) * b, q = (1 - f * s) * b, t = (1 - (1 - f) * s) * b;
  switch (i) {
    case 0: return DeviceColor::from_rgb(b, t, p);
    case 1: return DeviceColor::from_rgb(q, b, p);
    case 2: return DeviceColor::from_rgb(p, b, t);
    case 3: return DeviceColor::from_rgb(p, q, b);
    case 4: return DeviceColor::from_rgb(t, p, b);
    default: return DeviceColor::from_rgb(b, p, q);
  }
}

// The comparison is between optionals, so a name without bytes compares unequal instead of needing
// a check of its own.
bool names_pattern(const Context& ctx, const PsObject& o) {
  return o.is(ObjType::Name) && ctx.names.bytes(o.as_name()) == std::optional<std::string_view>("Pattern");
}

// Any space but Pattern, as the resolution steps of setcolorspace make it.
std::expected<ColorSpace, PsError> build_plain_space(Context& ctx, const PsObject& operand) {
  // The order is fixed: the parsed space first, then its decode tables, then the lookup of an
  // Indexed space, and the first error ends the work. Decode procedures run on the caller's
  // operand stack, so a caller must not assume its operand is still on top afterwards.
  auto resolved = color_spaces::resolve_color_space_from_obj(ctx, operand);
  if (!resolved) return std::unexpected(resolved.error());
  auto decoded = cie_tables::precompute_cie_decode_tables(ctx, resolved->space);
  if (!decoded) return decoded;
  return color_spaces::resolve_indexed_proc_lookup(ctx, *decoded);
}

// [/Pattern] or [/Pattern base]: the base is any space but Pattern, given
// as setcolorspace takes it (its further elements are not read).
std::expected<ColorSpace, PsError> build_pattern_space(Context& ctx, const PsObject& operand) {
  ColorSpace::Pattern pattern;
  // A one-element array leaves the base empty. Such a space takes coloured patterns; an uncoloured
  // one is refused with rangecheck in setcolor_pattern.
  if (operand.view_length() >= 2) {
    // Elements are counted from the view's offset, because an array object may be an interval of a
    // longer array: with offset 4 the base is element 5 of the entity.
    const PsObject base = ctx.arrays.get_element(operand.entity(), operand.view_offset() + 1);
    if (!base.is(ObjType::Name) && !base.is(ObjType::Array)) return std::unexpected(PsError::TypeCheck);
    if (base.is(ObjType::Array) && !base.readable()) return std::unexpected(PsError::InvalidAccess);
    auto built = build_plain_space(ctx, base);
    if (!built) return built;
    pattern.base = std::move(*built);
  }
  return ColorSpace{std::move(pattern)};
}

// The space the resolution steps of setcolorspace make from an operand.
std::expected<ColorSpace, PsError> build_space(Context& ctx, const PsObject& operand) {
  // The length test comes first so that no element is fetched from an empty array; an empty array
  // goes on to build_plain_space.
  if (operand.is(ObjType::Array) && operand.view_length() > 0 &&
      names_pattern(ctx, ctx.arrays.get_element(operand.entity(), operand.view_offset())))
    return build_pattern_space(ctx, operand);
  return build_plain_space(ctx, operand);
}

Status setcolor_indexed(Context& ctx, const ColorSpace::Indexed& idx) {
  if (const Status s = check_numbers(ctx, 1); s != kStatusOk) return s;
  const PsObject o = ctx.op_stack.peek();
  // A real index is rounded, halves away from zero, so 2.5 selects entry 3. The saturating cast
  // keeps a huge real within the integer range before the clamp to 0 .. hival, so -1 selects entry
  // 0 and 300 with hival 255 selects entry 255.
  std::int64_t index =
      o.is(ObjType::Integer) ? o.as_int() : vorn_common::sat_cast<std::int32_t>(std::round(o.as_real()));
  index = std::clamp<std::int64_t>(index, 0, idx.hival);
  const std::size_t base = idx.base->kind();
  const std::size_t c = base == kRgb ? 3 : base == kCmyk ? 4 : 1;
  // Entries lie one after another, c bytes each: index 5 over an RGB base starts at byte 15 and
  // takes bytes 15 to 17.
  const std::size_t at = static_cast<std::size_t>(index) * c;
  // The string may be shorter than hival calls for, so the whole entry must fit. The test stands
  // before the pop, and a rangecheck leaves the operand on the stack.
  if (idx.lookup.size() < at + c) return kRangeCheck;
  ctx.op_stack.pop_n(1);
  // The clamped index is what gets kept, so currentcolor answers the entry in use and not the
  // number that was given.
  ctx.gstate.color_components = std::vector<double>{static_cast<double>(index)};
  // Bytes map onto 0 .. 1, so 51 becomes 0.2.
  auto v = [&](std::size_t i) { return idx.lookup[at + i] / 255.0; };
  if (c == 1) return set_color(ctx, DeviceColor::from_gray(v(0)));
  if (c == 3) return set_color(ctx, DeviceColor::from_rgb(v(0), v(1), v(2)));
  return set_color(ctx, DeviceColor::from_cmyk_icc(ctx.icc, v(0), v(1), v(2), v(3)));
}

Status setcolor_icc(Context& ctx, const ColorSpace::ICCBased& icc) {
  // These two end in set_device, which replaces the current space. icc refers into that space, so
  // it must not be read after either call.
  if (!icc.profile) {
    if (icc.n == 1) return op_setgray(ctx);
    if (icc.n == 3) return op_setrgbcolor(ctx);
  }
  if (const Status s = check_numbers(ctx, icc.n); s != kStatusOk) return s;
  // Four slots are the most this can hold, so icc.n must not exceed 4; with fewer components the
  // remaining slots stay 0 and are not passed on.
  std::array<double, 4> v{};
  pop_numbers(ctx, std::span(v.data(), icc.n));
  // The values are kept as given; clamping below affects only the device colour.
  ctx.gstate.color_components = std::vector<double>(v.begin(), v.begin() + icc.n);
  if (!icc.profile) return set_color(ctx, plain_cmyk(v[0], v[1], v[2], v[3]));
  // A conversion that yields nothing is not an error: the component count then picks the device
  // colour made from the clamped values.
  if (auto rgb = ctx.icc.convert_color(*icc.profile, std::span(v.data(), icc.n)))
    return set_color(ctx, DeviceColor::from_rgb((*rgb)[0], (*rgb)[1], (*rgb)[2]));
  if (icc.n == 1) return set_color(ctx, DeviceColor::from_gray(clamp01(v[0])));
  if (icc.n == 3) return set_color(ctx, DeviceColor::from_rgb(clamp01(v[0]), clamp01(v[1]), clamp01(v[2])));
  return set_color(ctx,
                   DeviceColor::from_cmyk_icc(ctx.icc, clamp01(v[0]), clamp01(v[1]), clamp01(v[2]), clamp01(v[3])));
}

// Separation and DeviceN: the tints, clamped, go to the tint transform,
// whose results are the colour in the alternate space; the process inks
// the colorants name come from the tints, read before the transform runs
// (it may set another space).
Status setcolor_tints(Context& ctx, const ColorSpace& space, std::uint32_t n, PsObject transform,
                      std::uint32_t alt_components) {
  // space may refer to the current colour space itself, so it is good only until the transform
  // runs. The transform and the two counts come by value for that reason.
  if (const Status s = check_numbers(ctx, n); s != kStatusOk) return s;
  std::vector<double> tints(n);
  pop_numbers(ctx, tints);
  for (double& t : tints) t = clamp01(t);
  const std::optional<vorn_graphics::Cmyk> inks = color_spaces::process_inks(space, tints);
  // A copy, since the tints are still needed for the pushes below. They are the clamped values, so
  // a tint given as 1.4 is read back as 1.
  ctx.gstate.color_components = tints;
  // Room for all n is checked at once, which is why the results of the pushes can be ignored.
  if (!ctx.op_stack.has_room(n)) return kStackOverflow;
  for (double t : tints) (void)ctx.op_stack.push(PsObject::real(t));
  if (const Status s = ctx.exec_sync(transform); s != kStatusOk) return s;
  const Status s = set_color_from_tint_result(ctx, alt_components);
  // Set only now because set_color replaces the whole DeviceColor, and inks stored any earlier
  // would be lost with the old one.
  if (s == kStatusOk) ctx.gstate.color.reserved_cmyk = inks;
  return s;
}

PsObject name(Context& ctx, std::string_view n) { return PsObject::name(ctx.names.intern(n)); }

PsObject name_of_bytes(Context& ctx, const vorn_graphics::Bytes& b) {
  return name(ctx, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// The components of the current colour in a space other than Pattern, as
// setcolor was given them where they were kept, else as the space starts
// (an index, tints) or as the device colour gives them.
std::vector<double> current_components(const Context& ctx, const ColorSpace& cs) {
  const GraphicsState& gs = ctx.gstate;
  const DeviceColor& c = gs.color;
  auto gray = [&] { return std::vector<double>{gray_of(c)}; };
  auto rgb = [&] { return std::vector<double>(c.rgb.begin(), c.rgb.end()); };
  auto cmyk = [&] {
    const vorn_graphics::Cmyk k = c.to_cmyk();
    return std::vector<double>(k.begin(), k.end());
  };
  const std::size_t kind = cs.kind();
  // The device operators do not touch color_components, so the vector may stem from an earlier
  // space. Device kinds therefore read the colour itself, and for the others the size has to
  // match: a lone tint left over is not taken for the three components of a CIEBasedABC space.
  if (kind > kCmyk && gs.color_components && gs.color_components->size() == color_spaces::component_count(cs))
    return *gs.color_components;
  switch (kind) {
    case kGray: return gray();
    case kCieA: return {c.rgb[0]};
    case kRgb:
    case kCieAbc:
    case kCieDef: return rgb();
    case kCmyk:
    case kCieDefg: return cmyk();
    case kIndexed: return {0.0};
    case kIccBased: {
      const std::uint32_t n = std::get<ColorSpace::ICCBased>(cs.v).n;
      return n == 1 ? gray() : n == 4 ? cmyk() : rgb();
    }
    case kSeparation:
    case kDeviceN: return std::vector<double>(color_spaces::component_count(cs), 1.0);
    default: return rgb();
  }
}

// An index is given back as an integer, every other component as a real;
// at the stack limit the values pushed so far stay.
Status push_components(Context& ctx, const ColorSpace& cs, std::span<const double> values) {
  if (cs.kind() != kIndexed) return push_reals(ctx, values);
  for (double v : values)
    if (!ctx.op_stack.push(PsObject::integer(vorn_common::sat_cast<std::int32_t>(v)))) return kStackOverflow;
  return kStatusOk;
}

// The array currentcolorspace answers, which setcolorspace takes back.
std::expected<PsObject, PsError> space_array(Context& ctx, const ColorSpace& cs) {
  const std::size_t kind = cs.kind();
  // The device spaces enter none of the branches below, so their answer is the family name alone,
  // as in [/DeviceRGB].
  std::vector<PsObject> elems{name(ctx, family_name(kind))};
  if (const auto* idx = std::get_if<ColorSpace::Indexed>(&cs.v)) {
    auto lookup = ctx.new_string(idx->lookup);
    if (!lookup) return std::unexpected(lookup.error());
    elems.push_back(name(ctx, family_name(idx->base->kind())));
    elems.push_back(PsObject::integer(static_cast<std::int32_t>(idx->hival)));
    elems.push_back(*lookup);
  } else if (const auto* a = std::get_if<ColorSpace::CIEBasedA>(&cs.v)) {
    // For the CIE-based spaces the dictionary is enough: the decode tables are not part of the
    // answer and are computed again when setcolorspace gets the array back.
    elems.push_back(PsObject::dict(a->dict));
  } else if (const auto* abc = std::get_if<ColorSpace::CIEBasedABC>(&cs.v)) {
    elems.push_back(PsObject::dict(abc->dict));
  } else if (const auto* def = std::get_if<ColorSpace::CIEBasedDEF>(&cs.v)) {
    elems.push_back(PsObject::dict(def->dict));
  } else if (const auto* defg = std::get_if<ColorSpace::CIEBasedDEFG>(&cs.v)) {
    elems.push_back(PsObject::dict(defg->dict));
  } else if (const auto* icc = std::get_if<ColorSpace::ICCBased>(&cs.v)) {
    elems.push_back(PsObject::dict(icc->dict));
  } else if (const auto* sep = std::get_if<ColorSpace::Separation>(&cs.v)) {
    elems.push_back(name_of_bytes(ctx, sep->name));
    elems.push_back(name(ctx, family_name(sep->alternate->kind())));
    elems.push_back(sep->tint_transform);
  } else if (const auto* dn = std::get_if<ColorSpace::DeviceN>(&cs.v)) {
    // The colorant names need an array of their own, made before the outer array that holds it; if
    // either allocation fails, its error is the result.
    std::vector<PsObject> names;
    names.reserve(dn->names.size());
    for (const auto& n : dn->names) names.push_back(name_of_bytes(ctx, n));
    auto names_array = ctx.new_array(names);
    if (!names_array) return std::unexpected(names_array.error());
    elems.push_back(*names_array);
    elems.push_back(name(ctx, family_name(dn->alternate->kind())));
    elems.push_back(dn->tint_transform);
  } else if (const auto* pat = std::get_if<ColorSpace::Pattern>(&cs.v); pat && pat->base) {
    // A device base by its name, as programs write it; the base is never
    // a Pattern space, so this goes one level deep.
    const ColorSpace& base = *pat->base;
    if (base.kind() <= kCmyk) {
      elems.push_back(name(ctx, family_name(base.kind())));
    } else {
      auto base_array = space_array(ctx, base);
      if (!base_array) return base_array;
      elems.push_back(*base_array);
    }
  }
  auto array = ctx.new_array(elems);
  if (!array) return std::unexpected(array.error());
  return *array;
}

// A pattern dictionary from makepattern on top; for an uncoloured pattern
// the components of the base space below it, which set the colour the
// pattern paints in. null is the pattern a Pattern space starts with,
// which leaves the colour as it was.
Status setcolor_pattern(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.empty()) return kStackUnderflow;
  const PsObject top = st.peek();
  if (top.is(ObjType::Null)) {
    st.pop_n(1);
    ctx.gstate.pattern.reset();
    ctx.gstate.pattern_color.reset();
    ctx.gstate.pattern_dict.reset();
    return kStatusOk;
  }
  if (!top.is(ObjType::Dict)) return kTypeCheck;
  // The integer under Implementation is what tells a usable pattern from an ordinary dictionary,
  // and it becomes gstate.pattern at the end.
  const auto impl = ctx.dicts.get(top.entity(), ctx.names.intern("Implementation"));
  if (!impl || !impl->is(ObjType::Integer)) return kTypeCheck;
  const auto paint_type = ctx.dicts.get(top.entity(), ctx.names.intern("PaintType"));
  // A PaintType that is absent or not an integer counts as coloured.
  const bool uncoloured = paint_type && paint_type->is(ObjType::Integer) && paint_type->as_int() == 2;
  if (uncoloured) {
    // Copies: the base's setcolor may run a tint transform.
    ColorSpace pattern_space = ctx.gstate.color_space;
    const auto& base = std::get<ColorSpace::Pattern>(pattern_space.v).base;
    // Without a base there is no space to read the components in. The dictionary is still on the
    // stack at this point.
    if (!base) return kRangeCheck;
    ColorSpace base_space = *base;
    st.pop_n(1);
    // The base becomes the current space for a moment so that op_setcolor can read the components
    // by its usual rules. The dictionary has to be off the stack first: for 0.2 0.4 0.6 dict over
    // DeviceRGB, popping it uncovers the three numbers.
    ctx.gstate.color_space = std::move(base_space);
    const Status s = op_setcolor(ctx);
    // Read before the Pattern space returns, and from the space op_setcolor left, which may differ
    // from the base: a device operator can put a default space in its place.
    std::vector<double> components = current_components(ctx, ctx.gstate.color_space);
    // Put back before the status is looked at, so that success and failure both end in the Pattern
    // space.
    ctx.gstate.color_space = std::move(pattern_space);
    if (s != kStatusOk) {
      (void)st.push(top);  // one operand was just taken
      return s;
    }
    // Kept apart from the current colour so that op_currentcolor can tell an uncoloured pattern,
    // whose components it must give back, from a coloured one.
    ctx.gstate.pattern_color = ctx.gstate.color;
    ctx.gstate.color_components = std::move(components);
  } else {
    st.pop_n(1);
    // A coloured pattern brings its own colours. With both fields empty, op_currentcolor pushes
    // the dictionary alone.
    ctx.gstate.pattern_color.reset();
    ctx.gstate.color_components.reset();
  }
  // Written after the branches because the op_setcolor call for the base clears gstate.pattern on
  // its way.
  ctx.gstate.pattern = static_cast<std::uint32_t>(impl->as_int());
  ctx.gstate.pattern_dict = top;
  return kStatusOk;
}

// Default-space lookups running on this thread. A decode procedure of a
// default space that sets a device colour would look the space up again in
// each of its runs, and since a failed lookup is quiet every level would
// finish all its runs: the cost would grow as 256 to the power of the
// nesting. A nested lookup finds nothing instead.
thread_local int g_default_lookup_depth = 0;

}  // namespace color_setting
}  // namespace

bool is_use_cie_color(const Context& ctx) {
  // Without a page device, or with an entry that is absent or not a boolean, the device spaces are
  // used as they are.
  if (!ctx.gstate.page_device) return false;
  const auto v = ctx.dicts.get(*ctx.gstate.page_device, ctx.names, "UseCIEColor");
  return v && v->is(ObjType::Boolean) && v->as_bool();
}

// Finds the space that stands in for a device family under UseCIEColor, in the ColorSpace resource
// category. Whatever goes wrong on the way gives nullopt and not a PostScript error, so callers
// just keep the device space.
std::optional<ColorSpace> lookup_default_colorspace(Context& ctx, std::string_view family) {
  std::string_view key;
  if (family == "DeviceGray") key = "DefaultGray";
  else if (family == "DeviceRGB") key = "DefaultRGB";
  else if (family == "DeviceCMYK") key = "DefaultCMYK";
  else return std::nullopt;
  // find only looks the names up; if either is unknown, no resource can be stored under it and the
  // search ends here.
  const auto category = ctx.names.find("ColorSpace");
  const auto name = ctx.names.find(key);
  if (!category || !name) return std::nullopt;
  // Two steps: the category's dictionary within the resources, then the instance within that
  // dictionary.
  auto find_in = [&](EntityId resources) -> std::optional<PsObject> {
    const auto d = ctx.dicts.get(resources, *category);
    if (!d || !d->is(ObjType::Dict)) return std::nullopt;
    return ctx.dicts.get(d->entity(), *name);
  };
  std::optional<PsObject> inst;
  // Local resources are searched first, but only while allocation is in local VM; under global VM
  // a locally defined default is not seen. Global resources serve as the fallback in local mode.
  if (!ctx.vm_global) inst = find_in(ctx.well_known_dicts.local_resources);
  if (!inst) inst = find_in(ctx.well_known_dicts.global_resources);
  if (!inst || !inst->is(ObjType::Array) || inst->view_length() == 0) return std::nullopt;
  const EntityId e = inst->entity();
  const std::uint32_t off = inst->view_offset(), len = inst->view_length();
  const PsObject first = ctx.arrays.get_element(e, off);
  if (!first.is(ObjType::Name)) return std::nullopt;
  const auto kind = color_spaces::family_kind(ctx.names.bytes(first.as_name()).value_or(""));
  if (!kind) return std::nullopt;
  // The error is only a starting value: each case below either returns or assigns space.
  std::expected<ColorSpace, PsError> space = std::unexpected(PsError::Undefined);
  switch (*kind) {
    // A default that is itself a device space has no procedures to run, so it is answered even
    // inside a nested lookup.
    case kGray:
    case kRgb:
    case kCmyk: return device_space(*kind);
    case kCieA: space = color_spaces::parse_cie_a_colorspace(ctx, e, off, len); break;
    case kCieAbc: space = color_spaces::parse_cie_abc_colorspace(ctx, e, off, len); break;
    case kCieDef: space = color_spaces::parse_cie_def_colorspace(ctx, e, off, len); break;
    case kCieDefg: space = color_spaces::parse_cie_defg_colorspace(ctx, e, off, len); break;
    // The other families cannot stand in for a device space here, even when the resource itself is
    // well formed.
    default: return std::nullopt;
  }
  if (!space || color_setting::g_default_lookup_depth > 0) return std::nullopt;
  // Holds the depth raised while the decode procedures run, so that a lookup they start stops at
  // the test above.
  const NestingScope scope(color_setting::g_default_lookup_depth);
  auto decoded = cie_tables::precompute_cie_decode_tables(ctx, *space);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// Samples the tint transform of the current space into gstate.tint_table. The space must already
// be stored in the graphics state, which is where the transform and its counts are read.
void cache_tint_table(Context& ctx) {
  vorn_graphics::SharedTint table;
  const ColorSpace& cs = ctx.gstate.color_space;
  if (const auto* sep = std::get_if<ColorSpace::Separation>(&cs.v)) {
    // Copied out before sampling: should the transform set another space, sep would no longer
    // point to a live object.
    const PsObject transform = sep->tint_transform;
    const std::uint32_t outputs = sep->alt_components;
    table = tint_sampling::sample_tint_transform(ctx, transform, 1, outputs);
  } else if (const auto* dn = std::get_if<ColorSpace::DeviceN>(&cs.v)) {
    const PsObject transform = dn->tint_transform;
    const std::uint32_t inputs = dn->components, outputs = dn->alt_components;
    table = tint_sampling::sample_tint_transform(ctx, transform, inputs, outputs);
  }
  // For a space without a tint transform the table is still empty here, so this also drops the one
  // left by the previous space.
  ctx.gstate.tint_table = std::move(table);
  // Components of the previous space mean nothing in the new one; without them current_components
  // answers the starting values, such as 1 for each tint.
  ctx.gstate.color_components.reset();
}

// Takes the k results of a tint transform off the stack as a colour in the alternate space, which
// is known here only by its component count. Counts other than 1, 3 and 4 give black.
Status set_color_from_tint_result(Context& ctx, std::uint32_t k) {
  std::vector<double> v(k, 0.0);
  // The last result is on top, so the slots fill from the end. If the transform left too few, the
  // first slots stay 0: with k = 3 and only 0.2 0.7 on the stack the result is 0, 0.2, 0.7. An
  // operand that is not a number counts as 0.
  for (std::uint32_t i = k; i-- > 0;) {
    if (ctx.op_stack.empty()) break;
    const PsObject o = ctx.op_stack.pop();
    v[i] = clamp01(o.is_number() ? o.number() : 0.0);
  }
  if (k == 1) return color_setting::set_color(ctx, DeviceColor::from_gray(v[0]));
  if (k == 3) return color_setting::set_color(ctx, DeviceColor::from_rgb(v[0], v[1], v[2]));
  if (k == 4) return color_setting::set_color(ctx, DeviceColor::from_cmyk_icc(ctx.icc, v[0], v[1], v[2], v[3]));
  return color_setting::set_color(ctx, DeviceColor::from_rgb(0, 0, 0));
}

Status op_setgray(Context& ctx) {
  if (const Status s = color_setting::check_numbers(ctx, 1); s != kStatusOk) return s;
  const auto v = color_setting::pop<1>(ctx);
  return color_setting::set_device(ctx, DeviceColor::from_gray(clamp01(v[0])), kGray);
}

Status op_setrgbcolor(Context& ctx) {
  if (const Status s = color_setting::check_numbers(ctx, 3); s != kStatusOk) return s;
  const auto v = color_setting::pop<3>(ctx);
  return color_setting::set_device(ctx, DeviceColor::from_rgb(clamp01(v[0]), clamp01(v[1]), clamp01(v[2])), kRgb);
}

Status op_setcmykcolor(Context& ctx) {
  if (const Status s = color_setting::check_numbers(ctx, 4); s != kStatusOk) return s;
  const auto v = color_setting::pop<4>(ctx);
  // The conversion is given ctx.icc, unlike plain_cmyk, which works by arithmetic alone.
  const DeviceColor c = DeviceColor::from_cmyk_icc(ctx.icc, clamp01(v[0]), clamp01(v[1]), clamp01(v[2]), clamp01(v[3]));
  return color_setting::set_device(ctx, c, kCmyk);
}

Status op_sethsbcolor(Context& ctx) {
  if (const Status s = color_setting::check_numbers(ctx, 3); s != kStatusOk) return s;
  const auto v = color_setting::pop<3>(ctx);
  // The hue goes in as given because hsb_to_rgb clamps it; saturation and brightness have to be
  // clamped here.
  ctx.gstate.color = color_setting::hsb_to_rgb(v[0], clamp01(v[1]), clamp01(v[2]));
  ctx.gstate.color_space = ColorSpace::DeviceRGB{};
  ctx.gstate.pattern.reset();
  return kStatusOk;
}

Status op_currentgray(Context& ctx) { return color_setting::push_gray(ctx); }
Status op_currentrgbcolor(Context& ctx) { return color_setting::push_rgb(ctx); }
Status op_currentcmykcolor(Context& ctx) { return color_setting::push_cmyk(ctx); }

// The reverse of hsb_to_rgb: the largest channel tells the pair of sectors, the difference of the
// other two the place within it. For 0.4, 0.8, 0 both mx and d are 0.8 and green is largest, so h
// = ((0 - 0.4) / 0.8 + 2) / 6 = 0.25, with s = 1 and b = 0.8.
Status op_currenthsbcolor(Context& ctx) {
  const auto [r, g, b] = ctx.gstate.color.rgb;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double d = mx - mn;
  double h = 0;
  // A gray has no hue; it stays 0, and the divisions by d are avoided.
  if (d != 0) {
    if (r == mx) {
      h = (g - b) / d;
      // Between magenta and red the difference is negative: 1, 0, 0.5 gives -0.5, which becomes
      // 5.5 and then a hue of about 0.917.
      if (h < 0) h += 6;
      h /= 6;
    } else if (g == mx) {
      h = ((b - r) / d + 2) / 6;
    } else {
      h = ((r - g) / d + 4) / 6;
    }
  }
  // Black has mx = 0, so its saturation is set to 0 without dividing.
  const double hsb[3] = {h, mx != 0 ? d / mx : 0.0, mx};
  return color_setting::push_reals(ctx, hsb);
}

Status op_setcolorspace(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.empty()) return kStackUnderflow;
  const PsObject operand = st.peek();
  if (operand.is(ObjType::Name)) {
    const auto kind = color_spaces::family_kind(ctx.names.bytes(operand.as_name()).value_or(""));
    // Only spaces that need no parameters can be given by name alone: the three device families
    // and Pattern. A bare /Indexed or /Separation is undefined.
    if (!kind || (*kind > kCmyk && *kind != kPattern)) return fail(PsError::Undefined);
    // Popped before substituted runs, since a default space's decode procedures use this same
    // stack.
    st.pop_n(1);
    ColorSpace space =
        *kind == kPattern ? ColorSpace{ColorSpace::Pattern{}} : color_setting::substituted(ctx, device_space(*kind));
    // The starting colour is computed while space still holds its value; the move on the next line
    // empties it.
    ctx.gstate.color = default_color_for_space(space, ctx);
    ctx.gstate.color_space = std::move(space);
    ctx.gstate.pattern.reset();
    ctx.gstate.pattern_dict.reset();
    return kStatusOk;
  }
  if (!operand.is(ObjType::Array)) return kTypeCheck;
  if (!operand.readable()) return kInvalidAccess;
  // The operand stays on the stack and this operator stores nothing in the graphics state until
  // the space is built, so a failed build leaves the old space current unless a procedure changed
  // it.
  auto built = color_setting::build_space(ctx, operand);
  if (!built) return fail(built.error());
  // An array such as [/DeviceRGB] is open to the default space just as the bare name is.
  ColorSpace space = color_setting::substituted(ctx, std::move(*built));
  // The procedures run above may have taken the operand.
  if (st.empty()) return kStackUnderflow;
  st.pop_n(1);
  ctx.gstate.color = default_color_for_space(space, ctx);
  ctx.gstate.color_space = std::move(space);
  ctx.gstate.pattern.reset();
  ctx.gstate.pattern_dict.reset();
  // Comes last because it reads the transform from the space just stored and clears the components
  // kept for the old one.
  cache_tint_table(ctx);
  return kStatusOk;
}

Status op_setcolor(Context& ctx) {
  // Cleared before any operand is checked, so components of an earlier colour are gone even when
  // this call fails. set_pattern saves them beforehand for that reason.
  ctx.gstate.color_components.reset();
  // Read in place: no branch below reads the space after it runs PostScript
  // or sets another space (the tint transform and its counts go by value).
  const ColorSpace& space = ctx.gstate.color_space;
  switch (space.kind()) {
    case kGray: return op_setgray(ctx);
    case kRgb: return op_setrgbcolor(ctx);
    case kCmyk: return op_setcmykcolor(ctx);
    case kIndexed: return color_setting::setcolor_indexed(ctx, std::get<ColorSpace::Indexed>(space.v));
    case kCieA: {
      if (const Status s = color_setting::check_numbers(ctx, 1); s != kStatusOk) return s;
      const auto v = color_setting::pop<1>(ctx);
      const auto& p = std::get<ColorSpace::CIEBasedA>(space.v).params;
      // The operand is kept exactly as given, while the conversion works on its own copy. The
      // other CIE-based cases do the same with three or four values.
      ctx.gstate.color_components = std::vector<double>(v.begin(), v.end());
      // A space without a parameter record gives a default-built DeviceColor instead of an error.
      return color_setting::set_color(ctx, p ? DeviceColor::from_cie_a(*p, v[0]) : DeviceColor{});
    }
    case kCieAbc: {
      if (const Status s = color_setting::check_numbers(ctx, 3); s != kStatusOk) return s;
      const auto v = color_setting::pop<3>(ctx);
      const auto& p = std::get<ColorSpace::CIEBasedABC>(space.v).params;
      ctx.gstate.color_components = std::vector<double>(v.begin(), v.end());
      return color_setting::set_color(ctx, p ? DeviceColor::from_cie_abc(*p, v[0], v[1], v[2]) : DeviceColor{});
    }
    case kCieDef: {
      if (const Status s = color_setting::check_numbers(ctx, 3); s != kStatusOk) return s;
      const auto v = color_setting::pop<3>(ctx);
      const auto& p = std::get<ColorSpace::CIEBasedDEF>(space.v).params;
      ctx.gstate.color_components = std::vector<double>(v.begin(), v.end());
      return color_setting::set_color(ctx, p ? DeviceColor::from_cie_def(*p, v[0], v[1], v[2]) : DeviceColor{});
    }
    case kCieDefg: {
      if (const Status s = color_setting::check_numbers(ctx, 4); s != kStatusOk) return s;
      const auto v = color_setting::pop<4>(ctx);
      const auto& p = std::get<ColorSpace::CIEBasedDEFG>(space.v).params;
      ctx.gstate.color_components = std::vector<double>(v.begin(), v.end());
      return color_setting::set_color(ctx, p ? DeviceColor::from_cie_defg(*p, v[0], v[1], v[2], v[3]) : DeviceColor{});
    }
    case kIccBased: return color_setting::setcolor_icc(ctx, std::get<ColorSpace::ICCBased>(space.v));
    case kSeparation: {
      const auto& sep = std::get<ColorSpace::Separation>(space.v);
      return color_setting::setcolor_tints(ctx, space, 1, sep.tint_transform, sep.alt_components);
    }
    case kDeviceN: {
      const auto& dn = std::get<ColorSpace::DeviceN>(space.v);
      // The number of tints comes from the space, not from the stack, so surplus operands below
      // them stay untouched.
      return color_setting::setcolor_tints(ctx, space, dn.components, dn.tint_transform, dn.alt_components);
    }
    case kPattern: return color_setting::setcolor_pattern(ctx);
    default: return kTypeCheck;
  }
}

Status set_pattern(Context& ctx) {
  GraphicsState& gs = ctx.gstate;
  // In a Pattern space the operands already have the form setcolor expects.
  if (gs.color_space.kind() == kPattern) return op_setcolor(ctx);
  // As [/Pattern currentcolorspace] setcolorspace setcolor: an uncoloured
  // pattern takes its colour in the space that was current. A failed
  // setcolor leaves the colour as it was.
  ColorSpace saved_space = gs.color_space;
  // op_setcolor can change these fields before it fails, as it clears the components first of all.
  // A field added here needs its line in put_back too.
  const DeviceColor saved_color = gs.color;
  std::optional<std::vector<double>> saved_components = gs.color_components;
  const std::optional<std::uint32_t> saved_pattern = gs.pattern;
  const std::optional<DeviceColor> saved_pattern_color = gs.pattern_color;
  const std::optional<PsObject> saved_pattern_dict = gs.pattern_dict;
  vorn_graphics::SharedTint saved_tint = gs.tint_table;
  // The base comes by value, so saved_space stays whole for put_back however the attempt ends.
  const auto set_over = [&](ColorSpace base) {
    ColorSpace::Pattern over;
    over.base = std::move(base);
    ctx.gstate.color_space = ColorSpace{std::move(over)};
    return op_setcolor(ctx);
  };
  // Restores the graphics state only. The dictionary itself is pushed back by setcolor_pattern
  // when the base colour fails.
  const auto put_back = [&] {
    GraphicsState& after = ctx.gstate;
    after.color_space = saved_space;
    after.color = saved_color;
    after.color_components = saved_components;
    after.pattern = saved_pattern;
    after.pattern_color = saved_pattern_color;
    after.pattern_dict = saved_pattern_dict;
    after.tint_table = saved_tint;
  };
  // On success the Pattern space stays current: 1 0 0 and an uncoloured pattern in DeviceRGB end
  // in a Pattern space over DeviceRGB with red as the pattern's colour.
  const Status s = set_over(saved_space);
  if (s == kStatusOk) return s;
  put_back();
  // One gray under the pattern, where the current space wants more: what
  // programs written for a page that starts in DeviceGray give (the
  // built-in page devices start in DeviceRGB).
  const bool short_of_components = s == kStackUnderflow || s == kTypeCheck;
  // For 0.5 and a pattern in DeviceRGB the first attempt finds one number where three are needed;
  // this second one reads 0.5 as a gray. peek(1) is the operand just below the dictionary.
  // DeviceGray is left out because the same attempt has already failed.
  if (short_of_components && saved_space.kind() != kGray && ctx.op_stack.size() >= 2 &&
      ctx.op_stack.peek(1).is_number()) {
    if (set_over(ColorSpace::DeviceGray{}) == kStatusOk) return kStatusOk;
    put_back();
  }
  // The error reported is that of the first attempt, in the program's own space, whatever the gray
  // one returned.
  return s;
}

Status op_currentcolor(Context& ctx) {
  const ColorSpace& cs = ctx.gstate.color_space;
  if (cs.kind() != kPattern) {
    const std::vector<double> v = color_setting::current_components(ctx, cs);
    return color_setting::push_components(ctx, cs, v);
  }
  // A copy: the pushes below may reach the limit.
  const std::optional<PsObject> dict = ctx.gstate.pattern_dict;
  // A Pattern space in which no pattern has been set answers null, which setcolor takes back.
  if (!dict) return ctx.op_stack.push(PsObject::null()) ? kStatusOk : kStackOverflow;
  const auto& base = std::get<ColorSpace::Pattern>(cs.v).base;
  // Only an uncoloured pattern has all three. Its components go below the dictionary, the order in
  // which setcolor expects them.
  if (ctx.gstate.pattern_color && ctx.gstate.color_components && base) {
    const std::vector<double> v = *ctx.gstate.color_components;
    const ColorSpace base_space = *base;
    // Pushed by the rules of the base space, so an Indexed base gives its index as an integer.
    if (const Status s = color_setting::push_components(ctx, base_space, v); s != kStatusOk) return s;
  }
  return ctx.op_stack.push(*dict) ? kStatusOk : kStackOverflow;
}

Status op_currentcolorspace(Context& ctx) {
  // Tested before anything is allocated; it is also why the result of the push at the end can be
  // ignored.
  if (!ctx.op_stack.has_room()) return kStackOverflow;
  // A copy: making the arrays allocates.
  const ColorSpace cs = ctx.gstate.color_space;
  auto array = color_setting::space_array(ctx, cs);
  if (!array) return fail(array.error());
  (void)ctx.op_stack.push(*array);
  return kStatusOk;
}

namespace {
constexpr OpDef kDefinitions[] = {
    {"setgray", op_setgray},
    {"currentgray", op_currentgray},
    {"setrgbcolor", op_setrgbcolor},
    {"currentrgbcolor", op_currentrgbcolor},
    {"setcmykcolor", op_setcmykcolor},
    {"currentcmykcolor", op_currentcmykcolor},
    {"sethsbcolor", op_sethsbcolor},
    {"currenthsbcolor", op_currenthsbcolor},
    {"setcolorspace", op_setcolorspace},
    {"currentcolorspace", op_currentcolorspace},
    {"setcolor", op_setcolor},
    {"currentcolor", op_currentcolor},
};
}  // namespace

// The span points at a constant array with static storage, so it stays valid for the whole run.
std::span<const OpDef> definitions() { return kDefinitions; }

}  // namespace vorn_ops::color_ops
