/*
 * Carries out shfill: the shading dictionary on the operand stack becomes at most one element of
 * the page's display list. shfill checks the dictionary, resolves its colour space and hands both
 * to the builder for its ShadingType in a ShadingInput. Type 1 is rendered into an RGB image,
 * types 2 and 3 are sampled into colour stops, and types 4 to 7 are decoded into triangles or
 * patches. Colour procedures and tint transforms run on the same operand stack, so their arguments
 * and results are pushed and popped around each call. The dictionary stays below them until the
 * builder has succeeded.
 */
#include "ops/shading/shading_ops.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "common/numeric.h"
#include "common/to_byte.h"
#include "core/context_page.h"
#include "core/graphics_state.h"
#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "graphics/list_holding.h"
#include "graphics/mesh_shading.h"
#include "ops/color/cie_tables.h"
#include "ops/color/color_spaces.h"
#include "ops/graphics/graphics_state_ops.h"
#include "ops/graphics/paint_ops.h"
#include "ops/op_helpers.h"
#include "ops/shading/ps_function.h"

namespace vorn_ops::shading_ops {

// The builders: each appends at most one element.
struct ShadingInput {
  // Held as an id, so the builders can still read the dictionary after a procedure has disturbed
  // the operand stack.
  EntityId dict;
  // Refers to the caller's space, which has to outlive the builder call.
  const ColorSpace& space;
  std::uint32_t components = 0;
  // A copy taken before any colour procedure runs, whereas opacity and blend mode are read from
  // the graphics state when the element is put together.
  Matrix6 ctm{};
  std::optional<Rect4> bbox;
  // The space written into the element, which can differ from the one above: a Separation space is
  // recorded as its alternate.
  ShadingColorSpace recorded;
};
Status build_type1_shading(Context& ctx, const ShadingInput& in);
Status build_type2_shading(Context& ctx, const ShadingInput& in);
Status build_type3_shading(Context& ctx, const ShadingInput& in);
Status build_type4_shading(Context& ctx, const ShadingInput& in);
Status build_type5_shading(Context& ctx, const ShadingInput& in);
Status build_type6_shading(Context& ctx, const ShadingInput& in);
Status build_type7_shading(Context& ctx, const ShadingInput& in);

using vorn_common::clamp01;
using vorn_common::round10;
using vorn_graphics::DisplayElement;

namespace {
namespace shading_building {

inline constexpr Status kUndefined = fail(PsError::Undefined);

// A mesh's DataSource file gives at most as many bytes as a sampled
// function's may; the rest is not read, with a warning.
constexpr std::uint64_t kMaxMeshFileBytes = kMaxFunctionFileBytes;

std::unexpected<PsError> failure(PsError e) { return std::unexpected(e); }

// Decides how strict sample_function_stops is about the values a procedure leaves: too few are an
// error in these spaces and count as 0 in others.
bool is_tint_space(const ColorSpace& s) {
  return std::holds_alternative<ColorSpace::Separation>(s.v) || std::holds_alternative<ColorSpace::DeviceN>(s.v);
}

// The tint transform and the alternate of a Separation or DeviceN space.
struct Tint {
  PsObject transform;
  // Points into the space that tint_of was given, so a Tint must not outlive that space.
  const ColorSpace* alternate = nullptr;
  std::uint32_t alt_components = 0;
};
// Empty for spaces without a tint transform; callers use that to tell whether components need
// converting at all.
std::optional<Tint> tint_of(const ColorSpace& s) {
  if (const auto* sep = std::get_if<ColorSpace::Separation>(&s.v))
    return Tint{sep->tint_transform, &*sep->alternate, sep->alt_components};
  if (const auto* dn = std::get_if<ColorSpace::DeviceN>(&s.v))
    return Tint{dn->tint_transform, &*dn->alternate, dn->alt_components};
  return std::nullopt;
}

// Runs the tint transform on the components and pops the alternate's
// values into out (deepest first). No allocation: a function-based
// shading calls this for every pixel.
std::expected<void, PsError> tint_into(Context& ctx, std::span<const double> in, const Tint& tint,
                                       std::span<double> out) {
  // Pushed in order, so the last component ends up on top, where the transform expects it.
  for (double v : in)
    if (!ctx.op_stack.push(PsObject::real(v))) return failure(PsError::StackOverflow);
  if (const Status s = ctx.exec_sync(tint.transform); s != kStatusOk) return failure(status_error(s));
  // Tested before the first pop, so a stack that is too short is left as it stands.
  if (ctx.op_stack.size() < out.size()) return failure(PsError::StackUnderflow);
  // Runs from the last slot down because the last value lies on top. With a CMYK alternate the
  // first pop fills out[3].
  for (std::size_t i = out.size(); i-- > 0;) {
    const PsObject o = ctx.op_stack.pop();
    out[i] = o.is_number() ? o.number() : 0.0;
  }
  return {};
}

// Pops the values a colour procedure left: deepest first; missing ones are
// 0, or stackunderflow when `strict`.
std::expected<void, PsError> pop_values(Context& ctx, std::span<double> out, bool strict) {
  for (std::size_t i = out.size(); i-- > 0;) {
    if (ctx.op_stack.empty()) {
      if (strict) return failure(PsError::StackUnderflow);
      // When the stack runs out, the slots not yet filled are the first ones. Two values a and b
      // for three slots give 0, a, b.
      for (std::size_t j = 0; j <= i; ++j) out[j] = 0.0;
      return {};
    }
    const PsObject o = ctx.op_stack.pop();
    out[i] = o.is_number() ? o.number() : 0.0;
  }
  return {};
}

// Whether the sampled table follows a power law; its exponent.
std::optional<double> power_law(const std::vector<double>& t) {
  const std::size_t m = t.size();
  // A power law passes through 0 at the start and 1 at the end, whatever its exponent, so other
  // tables are ruled out at once. The length test also keeps m - 1 above 0 as a divisor.
  if (m < 2 || std::fabs(t[0]) > 0.01 || std::fabs(t[m - 1] - 1) > 0.01) return std::nullopt;
  const std::size_t mid = m / 2;
  const double p = static_cast<double>(mid) / static_cast<double>(m - 1);
  if (!(p > 0.001) || !(t[mid] > 0.001)) return std::nullopt;
  // One entry near the middle is enough to estimate the exponent. In a five-entry table of squares
  // mid is 2, p is 0.5 and the entry 0.25, so g = log 0.25 / log 0.5 = 2.
  const double g = std::log(t[mid]) / std::log(p);
  // With two entries p is 1 and its logarithm 0, so g is infinite or NaN. Written as a negated
  // range, the test turns away both.
  if (!(g >= 0.1 && g <= 10)) return std::nullopt;
  // The estimate fits the middle by construction, so the whole table is compared with it. One
  // entry off by more than 0.005 rejects the law, and so does a NaN.
  for (std::size_t i = 0; i < m; ++i)
    if (!(std::fabs(t[i] - std::pow(static_cast<double>(i) / static_cast<double>(m - 1), g)) <= 0.005))
      return std::nullopt;
  return g;
}

constexpr std::array<double, 9> kIdentity3x3{1, 0, 0, 0, 1, 0, 0, 0, 1};

// Describes the space by white point, matrix and one exponent for each component where its decode
// tables allow that. A table that follows no power law cannot be put that way, and the space is
// then recorded as DeviceRGB.
ShadingColorSpace capture_abc(const vorn_graphics::CieAbcParams& p) {
  std::array<double, 3> gamma{1, 1, 1};
  if (p.decode_abc)
    for (std::size_t i = 0; i < 3; ++i) {
      const auto g = power_law((*p.decode_abc)[i]);
      if (!g) return ShadingColorSpace::DeviceRGB{};
      gamma[i] = *g;
    }
  if (p.decode_lmn)
    for (const auto& t : *p.decode_lmn)
      if (!power_law(t)) return ShadingColorSpace::DeviceRGB{};
  ShadingColorSpace::CalRGB cal;
  if (p.matrix_abc != kIdentity3x3) cal.matrix = p.matrix_abc;
  else if (p.matrix_lmn != kIdentity3x3) cal.matrix = p.matrix_lmn;
  // Left unset when all three exponents are exactly 1, as they are when the space has no ABC
  // decode tables.
  if (gamma[0] != 1 || gamma[1] != 1 || gamma[2] != 1) cal.gamma = gamma;
  cal.white_point = p.white_point;
  return cal;
}

// The gray counterpart of capture_abc. It is stricter about the LMN stage: the mere presence of
// such tables makes the space DeviceGray.
ShadingColorSpace capture_a(const vorn_graphics::CieAParams& p) {
  if (p.decode_lmn) return ShadingColorSpace::DeviceGray{};
  double gamma = 1;
  if (p.decode_a) {
    const auto g = power_law(*p.decode_a);
    if (!g) return ShadingColorSpace::DeviceGray{};
    gamma = *g;
  }
  ShadingColorSpace::CalGray cal;
  // An exponent worked out from logarithms rarely comes to exactly 1, so one within 0.001 of it
  // counts as linear and is not recorded.
  if (std::fabs(gamma - 1) >= 0.001) cal.gamma = gamma;
  cal.white_point = p.white_point;
  return cal;
}

// Counts other than 1 and 4 are recorded as RGB, even those with no device space of their own,
// such as 2.
ShadingColorSpace space_of_component_count(std::uint32_t n) {
  if (n == 1) return ShadingColorSpace::DeviceGray{};
  if (n == 4) return ShadingColorSpace::DeviceCMYK{};
  return ShadingColorSpace::DeviceRGB{};
}

// Goes by the number of values alone. Those past the fourth are ignored, two values use the first
// as gray, and none at all gives black.
DeviceColor color_of_components(std::span<const double> c, vorn_graphics::IccCache& icc) {
  if (c.size() > 3) return DeviceColor::from_cmyk_icc(icc, clamp01(c[0]), clamp01(c[1]), clamp01(c[2]), clamp01(c[3]));
  if (c.size() == 3) return DeviceColor::from_rgb(clamp01(c[0]), clamp01(c[1]), clamp01(c[2]));
  if (!c.empty()) return DeviceColor::from_gray(clamp01(c[0]));
  return DeviceColor::from_rgb(0, 0, 0);
}

// The colour of components of the space (tints through its transform to
// the alternate's), with the components it was made from.
std::expected<ColorStop, PsError> stop_of(Context& ctx, std::span<const double> values, const ColorSpace& space) {
  ColorStop stop;
  // The components kept are the alternate's, to agree with the recorded space, which
  // capture_shading_color_space takes from the alternate as well.
  if (const auto tint = tint_of(space)) {
    auto alt = convert_tint_color(ctx, values, space);
    if (!alt) return std::unexpected(alt.error());
    // The colour has to be worked out before the next line moves the components away.
    stop.color = components_to_device_color(*alt, *tint->alternate, ctx.icc);
    stop.components = std::move(*alt);
  } else {
    stop.color = components_to_device_color(values, space, ctx.icc);
    stop.components.assign(values.begin(), values.end());
  }
  return stop;
}

// Required Integer entries of a mesh's string data, in order.
std::optional<std::int32_t> integer_entry(const Context& ctx, EntityId dict, std::string_view key) {
  const auto v = ctx.dicts.get(dict, ctx.names, key);
  // A Real counts as missing even when it is whole: a width of 8.0 makes the callers answer
  // undefined.
  if (!v || !v->is(ObjType::Integer)) return std::nullopt;
  return v->as_int();
}

unsigned as_unsigned(std::int32_t v) { return static_cast<unsigned>(v); }

// Tint conversion of patch arrays: flag, coordinates, then colours.
std::expected<std::pair<std::vector<double>, std::uint32_t>, PsError> convert_patch_colors(
    Context& ctx, std::span<const double> numbers, std::uint32_t n, const ColorSpace& space, bool tensor) {
  const auto tint = tint_of(space);
  // The second value returned is the number of components for each colour in the output, which the
  // caller must use from then on. Here it is unchanged.
  if (!tint) return std::pair{std::vector<double>(numbers.begin(), numbers.end()), n};
  std::vector<double> out;
  std::array<double, 4> alt{};
  std::size_t at = 0;
  bool first = true;
  while (at < numbers.size()) {
    const double raw = numbers[at];
    const double clamped = raw < 0 ? 0.0 : raw > 4294967295.0 ? 4294967295.0 : raw;
    const auto flag = vorn_common::sat_cast<std::uint32_t>(clamped);
    // The first patch has no neighbour to take an edge from, so it is read as a full one whatever
    // its flag says.
    const bool full = first || flag == 0;
    // A full patch has 12 points, or 16 for a tensor patch, and four colours. A continuing one
    // leaves out the four points and two colours of the shared edge, which makes 8 numbers fewer.
    const std::size_t coords = full ? (tensor ? 32 : 24) : (tensor ? 24 : 16);
    const std::size_t colors = full ? 4 : 2;
    // For a type 6 patch with three components a full record takes 1 + 24 + 12 = 37 numbers, and a
    // continuing one 1 + 16 + 6 = 23.
    const std::size_t need = 1 + coords + colors * n;
    // An incomplete record at the end is dropped, and the patches before it are kept.
    if (numbers.size() - at < need) break;
    out.insert(out.end(), numbers.begin() + static_cast<std::ptrdiff_t>(at),
               numbers.begin() + static_cast<std::ptrdiff_t>(at + 1 + coords));
    for (std::size_t c = 0; c < colors; ++c) {
      const auto in = numbers.subspan(at + 1 + coords + c * n, n);
      // alt holds four values, so this relies on an alternate of at most four components.
      const auto dst = std::span(alt).first(tint->alt_components);
      if (auto r = tint_into(ctx, in, *tint, dst); !r) return std::unexpected(r.error());
      out.insert(out.end(), dst.begin(), dst.end());
    }
    at += need;
    first = false;
  }
  return std::pair{std::move(out), tint->alt_components};
}

// The numbers of an array DataSource.
std::vector<double> array_numbers(const Context& ctx, const PsObject& a) {
  return extract_float_array(ctx, a.entity(), a.view_offset(), a.view_length());
}

// A spot colorant painted through a CMYK alternate: the devices keep it
// out of the process inks, which it leaves as they were under overprint.
bool spot_through_cmyk(const ColorSpace& space) {
  const auto tint = tint_of(space);
  // Kind 2 is DeviceCMYK. Other alternates do not count as spot ink here.
  if (!tint || tint->alternate->kind() != 2) return false;
  const auto process = [](const vorn_graphics::Bytes& name) {
    return vorn_graphics::cmyk_channel_for_name(
               std::string_view(reinterpret_cast<const char*>(name.data()), name.size())) != 0;
  };
  if (const auto* sep = std::get_if<ColorSpace::Separation>(&space.v)) return !process(sep->name);
  const auto& names = std::get<ColorSpace::DeviceN>(space.v).names;
  // One name outside the process inks makes the whole DeviceN space a spot. Names that all stand
  // for process channels leave it an ordinary CMYK colour.
  return !std::all_of(names.begin(), names.end(), process);
}

// Paints the shading's element. One in a space of the colorant None alone
// makes no marks, as a fill in it makes none: it is built, its dictionary
// checked as any other's, and left out (the radial and mesh renderers
// take no opacity that could hide it).
template <class Kind>
void paint_shading(Context& ctx, const ShadingInput& in, Kind&& kind) {
  if (color_spaces::makes_no_marks(in.space)) return;
  paint_ops::append_kind(ctx, std::forward<Kind>(kind));
}

// The overprint flag and rendering intent a shading is painted under, as
// a fill takes them, and the process channels its colour space paints, so
// that under overprint a Separation or DeviceN shading leaves the inks it
// does not name as they were. A space of no inks (gray, RGB, CIE-based)
// has its colours converted whole and paints every channel, as a fill of
// such a colour does (a record that names none would paint none on a page
// that simulates overprint).
template <class Params>
void paint_state_of(const Context& ctx, const ColorSpace& space, Params& p) {
  p.overprint = ctx.gstate.overprint;
  p.rendering_intent = ctx.gstate.rendering_intent;
  const bool spot = spot_through_cmyk(space);
  const std::uint8_t channels = color_spaces::painted_channels(space);
  // A count of 0 channels is kept for a spot colorant, which really paints no process ink, and is
  // widened to all channels for the spaces without inks.
  p.painted_channels = channels != 0 || spot ? channels : vorn_graphics::kChanAll;
  // Compiled only for parameter types that have this field, so that one template can serve images,
  // ramps and meshes.
  if constexpr (requires { p.cmyk_source; }) p.cmyk_source = spot;
}

// Triangles and patches differ in the member that holds them, given by field, and in the element
// kind chosen at the end. The table is null for a mesh without a Function, whose vertices carry
// their colours themselves.
template <class Params, class Items>
void append_mesh(Context& ctx, const ShadingInput& in, Items&& items, Items Params::*field,
                 vorn_graphics::SharedColorTable table) {
  Params p;
  p.bbox = in.bbox;
  p.color_space = in.recorded;
  p.*field = std::forward<Items>(items);
  p.ctm = in.ctm;
  p.color_table = std::move(table);
  p.alpha = ctx.gstate.fill_opacity;
  p.alpha_is_shape = ctx.gstate.alpha_is_shape;
  p.blend_mode = ctx.gstate.blend_mode;
  paint_state_of(ctx, in.space, p);
  if constexpr (std::is_same_v<Params, vorn_graphics::MeshShadingParams>)
    paint_shading(ctx, in, DisplayElement::MeshShading{std::move(p)});
  else paint_shading(ctx, in, DisplayElement::PatchShading{std::move(p)});
}

// The packed data of a string DataSource, or of a file read from where it
// stands to its end (at most the budget, past which the rest is not read,
// with a warning).
std::expected<std::vector<std::uint8_t>, PsError> packed_data(Context& ctx, const PsObject& source) {
  if (source.is(ObjType::String)) {
    const auto bytes = ctx.strings.view(source);
    // Copied so that string and file sources hand the decoders the same kind of owned buffer.
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }
  // A procedure behind the file may run and change anything: only the
  // slot is held across the reads.
  auto bytes = ctx.files.read_up_to(source.index(), static_cast<std::size_t>(kMaxMeshFileBytes) + 1);
  if (!bytes) return failure(vorn_core::read_error(bytes.error()));
  // One byte more than the budget was asked for, which tells data that just fills it from data
  // that goes beyond.
  if (bytes->size() > kMaxMeshFileBytes) {
    bytes->resize(static_cast<std::size_t>(kMaxMeshFileBytes));
    write_stderr(ctx, "warning: mesh shading data exceeds its limit (" + std::to_string(kMaxMeshFileBytes) +
                          " bytes of DataSource file); the rest is not read\n");
  }
  return std::move(*bytes);
}

// Triangles or patches that the page's display list still has room for,
// and one more, so that a mesh too large for it meets the page's budget
// (which says so) instead of being decoded whole first.
std::size_t mesh_parts_left(const Context& ctx, int type, std::size_t k) {
  const auto& b = ctx.page_list_budget;
  // A list already past its budget leaves 0 room; the plain unsigned difference would wrap to a
  // huge number.
  const std::uint64_t room = b.budget > b.bytes ? b.budget - b.bytes : 0;
  // With 1000 bytes of room and 300 for a part this gives 3 + 1 = 4, the last being the one that
  // goes over.
  const std::uint64_t parts = room / vorn_graphics::mesh_part_bytes(type, k) + 1;
  // Compared while still 64 bits wide, so a count too large for size_t is replaced before the cast
  // could cut it short.
  return parts >= vorn_graphics::mesh_shading::kNoCountLimit ? vorn_graphics::mesh_shading::kNoCountLimit
                                                              : static_cast<std::size_t>(parts);
}

// A mesh with a Function carries one value t a vertex, which the function
// maps to a colour: the vertices keep t as a fraction u of the range they
// span, and the element the function's colours over that range, which the
// devices look up by u between the vertices.
class MeshFunction {
 public:
  static constexpr int kTableSize = 256;

  // Goes over the vertices twice, first for the range of t and then to replace each t by u, so
  // each must visit the same vertices on both calls. For t from 2 to 6 a vertex at 3 gets u = 0.25
  // and, as 0.25 × 255 = 63.75, entry 64 of the table. When sampling the function fails, the
  // vertices are still as they were.
  template <class Visit>
  std::expected<void, PsError> color(Context& ctx, const ShadingInput& in, const PsObject& function, Visit&& each) {
    double lo = INFINITY, hi = -INFINITY;
    each([&](DeviceColor&, std::vector<double>& c) {
      const double t = c.empty() ? 0.0 : c.front();
      // One infinite or NaN value would spoil the range for all the other vertices.
      if (!std::isfinite(t)) return;
      lo = std::min(lo, t);
      hi = std::max(hi, t);
    });
    // lo is still above hi only when no vertex had a finite t; the function is then sampled at 0
    // alone.
    if (lo > hi) lo = hi = 0.0;
    auto stops = sample_function_stops(ctx, function, in.components, in.space, lo, hi, kTableSize);
    if (!stops) return std::unexpected(stops.error());
    auto table = std::make_shared<std::vector<DeviceColor>>();
    table->reserve(stops->size());
    for (const ColorStop& stop : *stops) table->push_back(stop.color);
    const double span = hi - lo;
    each([&](DeviceColor& color, std::vector<double>& c) {
      const double t = c.empty() ? 0.0 : c.front();
      // A range of zero width would divide by 0, so its vertices all take the first entry, as does
      // a NaN. An infinite t ends up at one end of the table.
      const double u = span > 0 && !std::isnan(t) ? clamp01((t - lo) / span) : 0.0;
      // u replaces all the components, leaving one number for each vertex as the key into the
      // table.
      c.assign(1, u);
      color = (*table)[static_cast<std::size_t>(std::lround(u * (kTableSize - 1)))];
    });
    table_ = std::move(table);
    return {};
  }
  vorn_graphics::SharedColorTable table() const { return table_; }

 private:
  // Null until color has succeeded, which is how a mesh without a Function ends up with no table.
  vorn_graphics::SharedColorTable table_;
};

// The two overloads show a visitor the colour and components of each vertex, so MeshFunction need
// not know which kind of part it colours.
template <class Visit>
void each_vertex(std::vector<vorn_graphics::ShadingTriangle>& triangles, Visit&& visit) {
  for (auto& t : triangles)
    for (auto& v : t.vertices) visit(v.color, v.components);
}
// A patch has colours only at its four corners; its control points carry none and are not visited.
template <class Visit>
void each_vertex(std::vector<vorn_graphics::ShadingPatch>& patches, Visit&& visit) {
  for (auto& p : patches)
    for (std::size_t c = 0; c < 4; ++c) visit(p.colors[c], p.components[c]);
}

// Colours the parts through the Function, when there is one, and appends
// them as one element; no parts append nothing.
template <class Params, class Items>
Status finish_mesh(Context& ctx, const ShadingInput& in, const std::optional<PsObject>& function, Items&& parts,
                   Items Params::*field) {
  if (parts.empty()) return kStatusOk;
  MeshFunction colors;
  if (function) {
    const auto r = colors.color(ctx, in, *function, [&](auto&& visit) { each_vertex(parts, visit); });
    if (!r) return fail(r.error());
  }
  append_mesh<Params>(ctx, in, std::forward<Items>(parts), field, colors.table());
  return kStatusOk;
}

// Types 4 to 7 share their steps; they differ in keys and decoders.
Status build_mesh(Context& ctx, const ShadingInput& in, int type) {
  std::size_t vertices_per_row = 0;
  if (type == 5) {
    const auto vpr = integer_entry(ctx, in.dict, "VerticesPerRow");
    if (!vpr) return kUndefined;
    // A negative entry is raised to 0 first, as the cast would turn it into an enormous row
    // length.
    vertices_per_row = static_cast<std::size_t>(std::max(*vpr, 0));
  }
  const auto source_entry = ctx.dicts.get(in.dict, ctx.names, "DataSource");
  if (!source_entry) return kUndefined;
  const PsObject source = *source_entry;
  // With a Function (a dictionary or a procedure) each vertex carries one
  // value, t, not the colour; another value there is no function.
  auto function = ctx.dicts.get(in.dict, ctx.names, "Function");
  if (function && !function->is(ObjType::Dict) && !(function->is_array_like() && function->executable()))
    function.reset();
  // Sets the record length for all the decoders below: in a three-component space a vertex has
  // three colour values, or just t when there is a Function.
  const std::uint32_t n = function ? 1 : in.components;
  namespace ms = vorn_graphics::mesh_shading;
  using vorn_graphics::MeshShadingParams;
  using vorn_graphics::PatchShadingParams;
  if (source.is(ObjType::String) || source.is(ObjType::File)) {
    const auto coord = integer_entry(ctx, in.dict, "BitsPerCoordinate");
    if (!coord) return kUndefined;
    const auto comp = integer_entry(ctx, in.dict, "BitsPerComponent");
    if (!comp) return kUndefined;
    // Type 5 data is a lattice without edge flags. The 0 keeps the dereference below valid for it.
    std::optional<std::int32_t> flag = 0;
    if (type != 5) {
      flag = integer_entry(ctx, in.dict, "BitsPerFlag");
      if (!flag) return kUndefined;
    }
    const auto decode = get_dict_float_vec(ctx, in.dict, "Decode");
    if (!decode) return kUndefined;
    // Every check is made before a file is read.
    const auto data = packed_data(ctx, source);
    if (!data) return fail(data.error());
    // Worked out after the read, since a procedure behind the file may itself have added to the
    // page's list.
    const std::size_t most = mesh_parts_left(ctx, type, n);
    const unsigned bits_coord = as_unsigned(*coord), bits_comp = as_unsigned(*comp), bits_flag = as_unsigned(*flag);
    if (type == 4 || type == 5) {
      auto tris = type == 4 ? ms::parse_type4_mesh(*data, bits_coord, bits_comp, bits_flag, *decode, n, most)
                            : ms::parse_type5_mesh(*data, bits_coord, bits_comp, *decode, n, vertices_per_row, most);
      return finish_mesh<MeshShadingParams>(ctx, in, function, std::move(tris), &MeshShadingParams::triangles);
    }
    auto patches = type == 6 ? ms::parse_type6_patches(*data, bits_coord, bits_comp, bits_flag, *decode, n, most)
                             : ms::parse_type7_patches(*data, bits_coord, bits_comp, bits_flag, *decode, n, most);
    return finish_mesh<PatchShadingParams>(ctx, in, function, std::move(patches), &PatchShadingParams::patches);
  }
  if (!source.is(ObjType::Array)) return kTypeCheck;
  // Array data holds plain numbers, so no bit widths or Decode are needed, and tints can be
  // converted before the parts are built.
  const std::vector<double> numbers = array_numbers(ctx, source);
  // The tints of the data are converted; a function's values are not tints.
  const ColorSpace untinted{};
  const ColorSpace& data_space = function ? untinted : in.space;
  if (type == 4 || type == 5) {
    // A type 4 vertex starts with a flag, x and y, and a type 5 vertex with x and y only.
    auto converted = convert_vertex_array_colors(ctx, numbers, n, data_space, type == 4 ? 3 : 2);
    if (!converted) return fail(converted.error());
    auto tris = type == 4 ? ms::build_type4_from_array(converted->first, converted->second)
                          : ms::build_type5_from_array(converted->first, converted->second, vertices_per_row);
    return finish_mesh<MeshShadingParams>(ctx, in, function, std::move(tris), &MeshShadingParams::triangles);
  }
  // Patch records vary in length with their flag, so they cannot go through the fixed-length
  // conversion used for vertices.
  auto converted = convert_patch_colors(ctx, numbers, n, data_space, type == 7);
  if (!converted) return fail(converted.error());
  auto patches = type == 6 ? ms::build_type6_from_array(converted->first, converted->second)
                           : ms::build_type7_from_array(converted->first, converted->second);
  return finish_mesh<PatchShadingParams>(ctx, in, function, std::move(patches), &PatchShadingParams::patches);
}

// Axial and radial shadings share everything but their geometry and element kind. The function is
// sampled into stops once, here, so the element needs no PostScript later.
Status build_ramp(Context& ctx, const ShadingInput& in, bool radial) {
  const auto coords = get_dict_float_vec(ctx, in.dict, "Coords");
  if (!coords) return kUndefined;
  // Axial coordinates are two points, 4 numbers; radial ones are two circles, 6 numbers. Extra
  // entries are ignored.
  if (coords->size() < (radial ? 6u : 4u)) return kRangeCheck;
  const auto domain = get_dict_float_vec(ctx, in.dict, "Domain");
  // A Domain of fewer than two numbers is treated as absent as a whole, not filled up from the
  // defaults.
  const double t0 = domain && domain->size() >= 2 ? (*domain)[0] : 0.0;
  const double t1 = domain && domain->size() >= 2 ? (*domain)[1] : 1.0;
  const auto extend = get_dict_extend(ctx, in.dict);
  const auto function = ctx.dicts.get(in.dict, ctx.names, "Function");
  if (!function) return kUndefined;
  auto stops = sample_function_stops(ctx, *function, in.components, in.space, t0, t1, kRampStops);
  if (!stops) return fail(stops.error());
  // Generic so that it can fill either parameter type. It moves the stops out, so it may be called
  // only once.
  auto fill = [&](auto& p) {
    p.bbox = in.bbox;
    p.color_space = in.recorded;
    p.stops = std::move(*stops);
    // Loops over the element's own coordinates, relying on the size check above to cover four for
    // axial and six for radial.
    for (std::size_t i = 0; i < p.coords.size(); ++i) p.coords[i] = (*coords)[i];
    p.ctm = in.ctm;
    p.alpha = ctx.gstate.fill_opacity;
    p.extend_start = extend[0];
    p.extend_end = extend[1];
    p.alpha_is_shape = ctx.gstate.alpha_is_shape;
    p.blend_mode = ctx.gstate.blend_mode;
    paint_state_of(ctx, in.space, p);
  };
  if (radial) {
    vorn_graphics::RadialShadingParams p;
    fill(p);
    paint_shading(ctx, in, DisplayElement::RadialShading{std::move(p)});
  } else {
    vorn_graphics::AxialShadingParams p;
    fill(p);
    paint_shading(ctx, in, DisplayElement::AxialShading{std::move(p)});
  }
  return kStatusOk;
}

// On an error the dictionary is not popped; it leaves the stack only after the builder has
// returned success.
Status shfill(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.empty()) return kStackUnderflow;
  if (!st.peek().is(ObjType::Dict)) return kTypeCheck;
  const EntityId dict = st.peek().entity();
  const auto type = ctx.dicts.get(dict, ctx.names, "ShadingType");
  if (!type || !type->is(ObjType::Integer) || type->as_int() < 1 || type->as_int() > 7) return kRangeCheck;
  const auto cs = ctx.dicts.get(dict, ctx.names, "ColorSpace");
  if (!cs) return kUndefined;
  auto resolved = color_spaces::resolve_color_space_from_obj(ctx, *cs);
  if (!resolved) return fail(resolved.error());
  // Has to come before the space is captured, because capture_shading_color_space examines the
  // decode tables in its parameters.
  auto space = cie_tables::precompute_cie_decode_tables(ctx, resolved->space);
  if (!space) return fail(space.error());
  const auto& m = ctx.gstate.ctm;
  // The space is held by reference and stays alive in the local above until this function returns.
  const ShadingInput in{dict,
                        *space,
                        resolved->components,
                        {m.a, m.b, m.c, m.d, m.tx, m.ty},
                        get_dict_bbox(ctx, dict),
                        capture_shading_color_space(ctx, *space)};
  Status s = kStatusOk;
  switch (type->as_int()) {
    case 1: s = build_type1_shading(ctx, in); break;
    case 2: s = build_type2_shading(ctx, in); break;
    case 3: s = build_type3_shading(ctx, in); break;
    case 4: s = build_type4_shading(ctx, in); break;
    case 5: s = build_type5_shading(ctx, in); break;
    case 6: s = build_type6_shading(ctx, in); break;
    default: s = build_type7_shading(ctx, in); break;
  }
  if (s != kStatusOk) return s;
  if (st.empty()) return kStackUnderflow;  // a procedure took the dictionary
  st.pop_n(1);
  return kStatusOk;
}

}  // namespace shading_building
}  // namespace

// Chooses the space to record with the element. Indexed and tint spaces are followed down to their
// base or alternate, as the colours are stored converted to it. Spaces that cannot be described
// more closely fall back to a device space.
ShadingColorSpace capture_shading_color_space(const Context& ctx, const ColorSpace& space) {
  switch (space.kind()) {
    case 0: return ShadingColorSpace::DeviceGray{};
    case 1: return ShadingColorSpace::DeviceRGB{};
    case 2: return ShadingColorSpace::DeviceCMYK{};
    default: break;
  }
  if (const auto* idx = std::get_if<ColorSpace::Indexed>(&space.v)) return capture_shading_color_space(ctx, *idx->base);
  if (const auto tint = shading_building::tint_of(space)) return capture_shading_color_space(ctx, *tint->alternate);
  // Their colours go through lookup tables, which a white point, matrix and exponents cannot
  // express.
  if (std::holds_alternative<ColorSpace::CIEBasedDEF>(space.v) || std::holds_alternative<ColorSpace::CIEBasedDEFG>(space.v))
    return ShadingColorSpace::DeviceRGB{};
  // The profile is recorded only when its bytes can be had. Otherwise the component count picks a
  // device space.
  if (const auto* icc = std::get_if<ColorSpace::ICCBased>(&space.v)) {
    if (icc->profile)
      if (auto bytes = ctx.icc.get_profile_bytes(*icc->profile))
        return ShadingColorSpace::IccBased{std::move(bytes), *icc->profile, icc->n};
    return shading_building::space_of_component_count(icc->n);
  }
  if (const auto* abc = std::get_if<ColorSpace::CIEBasedABC>(&space.v))
    return abc->params ? shading_building::capture_abc(*abc->params)
                       : ShadingColorSpace{ShadingColorSpace::DeviceRGB{}};
  if (const auto* a = std::get_if<ColorSpace::CIEBasedA>(&space.v))
    return a->params ? shading_building::capture_a(*a->params) : ShadingColorSpace{ShadingColorSpace::DeviceGray{}};
  return ShadingColorSpace::DeviceRGB{};
}

// Tries the conversion that belongs to the space, and only when its parameters exist and there are
// enough components. What matches no branch is converted by the number of components, which is
// also the way DeviceCMYK goes.
DeviceColor components_to_device_color(std::span<const double> c, const ColorSpace& space,
                                       vorn_graphics::IccCache& icc) {
  auto at = [&](std::size_t i) { return i < c.size() ? c[i] : 0.0; };
  switch (space.kind()) {
    case 0: return DeviceColor::from_gray(clamp01(at(0)));
    case 1:
      // With fewer than three values the general fallback at the end takes over, so a single value
      // is painted as gray.
      if (c.size() >= 3) return DeviceColor::from_rgb(clamp01(c[0]), clamp01(c[1]), clamp01(c[2]));
      break;
    default: break;
  }
  // CIE components are passed on unclamped, since the ranges of such a space need not be 0 to 1.
  if (const auto* abc = std::get_if<ColorSpace::CIEBasedABC>(&space.v); abc && abc->params && c.size() >= 3)
    return DeviceColor::from_cie_abc(*abc->params, c[0], c[1], c[2]);
  if (const auto* a = std::get_if<ColorSpace::CIEBasedA>(&space.v); a && a->params)
    return DeviceColor::from_cie_a(*a->params, at(0));
  if (const auto* def = std::get_if<ColorSpace::CIEBasedDEF>(&space.v); def && def->params && c.size() >= 3)
    return DeviceColor::from_cie_def(*def->params, c[0], c[1], c[2]);
  if (const auto* defg = std::get_if<ColorSpace::CIEBasedDEFG>(&space.v); defg && defg->params && c.size() >= 4)
    return DeviceColor::from_cie_defg(*defg->params, c[0], c[1], c[2], c[3]);
  if (const auto* iccs = std::get_if<ColorSpace::ICCBased>(&space.v)) {
    // A missing profile or a conversion that gives nothing leads on to the device space with the
    // same number of components.
    if (iccs->profile)
      if (auto rgb = icc.convert_color(*iccs->profile, c)) return DeviceColor::from_rgb((*rgb)[0], (*rgb)[1], (*rgb)[2]);
    if (iccs->n == 1) return DeviceColor::from_gray(clamp01(at(0)));
    if (iccs->n == 3 && c.size() >= 3) return DeviceColor::from_rgb(clamp01(c[0]), clamp01(c[1]), clamp01(c[2]));
    if (iccs->n == 4 && c.size() >= 4)
      return DeviceColor::from_cmyk_icc(icc, clamp01(c[0]), clamp01(c[1]), clamp01(c[2]), clamp01(c[3]));
    // Black stands in for component counts that have no device space and for too few values.
    return DeviceColor::from_rgb(0, 0, 0);
  }
  return shading_building::color_of_components(c, icc);
}

// Returns the alternate's components, or a plain copy for spaces without a tint transform. It
// allocates its result, so the loop over pixels of type 1 shadings uses tint_into directly.
std::expected<std::vector<double>, PsError> convert_tint_color(Context& ctx, std::span<const double> components,
                                                               const ColorSpace& space) {
  const auto tint = shading_building::tint_of(space);
  if (!tint) return std::vector<double>(components.begin(), components.end());
  std::vector<double> out(tint->alt_components, 0.0);
  if (auto r = shading_building::tint_into(ctx, components, *tint, out); !r) return std::unexpected(r.error());
  return out;
}

// Samples the function at count evenly spaced values from t0 to t1, both ends included, and
// converts each result to a colour. A stop's position is the fraction s, not t: with t0 = 2, t1 =
// 4 and 6 stops, the second lies at 0.2 and was sampled at 2.4. The first error ends the sampling
// and no stops are returned.
std::expected<std::vector<ColorStop>, PsError> sample_function_stops(Context& ctx, const PsObject& function,
                                                                     std::uint32_t components, const ColorSpace& space,
                                                                     double t0, double t1, int count) {
  const PsObject fn = function;  // the procedure may write where the caller's object lives
  // Read once ahead of the loop, because each read moves the file on and a second one would not
  // find the same samples.
  const auto files = read_function_data(ctx, fn);
  if (!files) return std::unexpected(files.error());
  const bool tint_space = shading_building::is_tint_space(space);
  std::vector<ColorStop> stops;
  stops.reserve(static_cast<std::size_t>(count));
  std::vector<double> values(components);
  for (int l = 0; l < count; ++l) {
    // A single stop would otherwise divide 0 by 0.
    const double s = count > 1 ? l / static_cast<double>(count - 1) : 0.0;
    const double t = t0 + (t1 - t0) * s;
    if (fn.is(ObjType::Dict)) {
      const double in[1] = {t};
      auto out = evaluate_ps_function(ctx, fn.entity(), in, *files);
      if (!out) return std::unexpected(out.error());
      // The function decides how many values there are, which may differ from components; the
      // conversion works with the length it gets.
      values = std::move(*out);
    } else {
      if (!ctx.op_stack.push(PsObject::real(t))) return shading_building::failure(PsError::StackOverflow);
      if (const Status st = ctx.exec_sync(fn); st != kStatusOk)
        return shading_building::failure(status_error(st));
      values.assign(components, 0.0);
      if (auto r = shading_building::pop_values(ctx, values, tint_space); !r) return std::unexpected(r.error());
    }
    auto stop = shading_building::stop_of(ctx, values, space);
    if (!stop) return std::unexpected(stop.error());
    stop->position = s;
    stops.push_back(std::move(*stop));
  }
  return stops;
}

std::optional<Rect4> get_dict_bbox(const Context& ctx, EntityId dict) {
  const auto v = get_dict_float_vec(ctx, dict, "BBox");
  // An array that is too short counts as no box at all, since filling it with zeros would clip at
  // made-up edges.
  if (!v || v->size() < 4) return std::nullopt;
  return Rect4{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
}

std::array<bool, 2> get_dict_extend(const Context& ctx, EntityId dict) {
  const auto v = ctx.dicts.get(dict, ctx.names, "Extend");
  // Both entries are needed; a one-element array extends neither end.
  if (!v || !v->is(ObjType::Array) || v->view_length() <= 1) return {false, false};
  const auto e = ctx.arrays.view(*v);
  // Only a true Boolean extends an end, so [true 1] gives true and false.
  auto flag = [](const PsObject& o) { return o.is(ObjType::Boolean) && o.as_bool(); };
  return {flag(e[0]), flag(e[1])};
}

// Converts Background in the same way as the shading's own colours. Without a Background array or
// a ColorSpace there is no colour, which is not an error.
std::expected<std::optional<DeviceColor>, PsError> shading_background(Context& ctx, EntityId shading) {
  const auto background = ctx.dicts.get(shading, ctx.names, "Background");
  const auto cs = ctx.dicts.get(shading, ctx.names, "ColorSpace");
  if (!background || !background->is(ObjType::Array) || !cs) return std::nullopt;
  const std::vector<double> values = shading_building::array_numbers(ctx, *background);
  auto resolved = color_spaces::resolve_color_space_from_obj(ctx, *cs);
  if (!resolved) return std::unexpected(resolved.error());
  auto space = cie_tables::precompute_cie_decode_tables(ctx, resolved->space);
  if (!space) return std::unexpected(space.error());
  // Fits the values to the space: missing ones are 0 and extra ones are dropped.
  std::vector<double> components(resolved->components, 0.0);
  std::copy_n(values.begin(), std::min(values.size(), components.size()), components.begin());
  // Converted even for a space that turns out to paint nothing, so that an error in its tint
  // transform is still reported.
  auto stop = shading_building::stop_of(ctx, components, *space);
  if (!stop) return std::unexpected(stop.error());
  // Nor does the background of a shading that makes no marks.
  if (color_spaces::makes_no_marks(*space)) return std::nullopt;
  return stop->color;
}

// Replaces the tint values of each vertex by the alternate's and leaves the leading numbers, flag
// and coordinates, alone. With three leading numbers, two tints and a CMYK alternate, a record of
// 5 numbers becomes one of 7. Callers must read the result with the component count returned
// beside it.
std::expected<std::pair<std::vector<double>, std::uint32_t>, PsError> convert_vertex_array_colors(
    Context& ctx, std::span<const double> numbers, std::uint32_t components, const ColorSpace& space,
    std::size_t leading) {
  const auto tint = shading_building::tint_of(space);
  if (!tint) return std::pair{std::vector<double>(numbers.begin(), numbers.end()), components};
  const std::size_t record = leading + components;
  std::vector<double> out;
  std::array<double, 4> alt{};
  // at advances only by whole records that fit, so the unsigned difference cannot wrap. A record
  // length of 0 would loop forever, and an incomplete record at the end is dropped.
  for (std::size_t at = 0; record > 0 && numbers.size() - at >= record; at += record) {
    out.insert(out.end(), numbers.begin() + static_cast<std::ptrdiff_t>(at),
               numbers.begin() + static_cast<std::ptrdiff_t>(at + leading));
    const auto dst = std::span(alt).first(tint->alt_components);
    if (auto r = shading_building::tint_into(ctx, numbers.subspan(at + leading, components), *tint, dst); !r)
      return std::unexpected(r.error());
    out.insert(out.end(), dst.begin(), dst.end());
  }
  return std::pair{std::move(out), tint->alt_components};
}

// Evaluates the function at each pixel of a square RGB image laid over the Domain, then appends
// that image with a matrix that puts it in place. The colours are final here, so the element
// carries no function.
Status build_type1_shading(Context& ctx, const ShadingInput& in) {
  const auto domain = get_dict_float_vec(ctx, in.dict, "Domain");
  double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
  // The order of Domain is x0 x1 y0 y1, not two corner points.
  if (domain && domain->size() >= 4) x0 = (*domain)[0], x1 = (*domain)[1], y0 = (*domain)[2], y1 = (*domain)[3];
  Matrix6 mat = vorn_graphics::kIdentity6;
  // A Matrix with fewer than six entries is ignored as a whole, leaving the identity.
  if (const auto mv = ctx.dicts.get(in.dict, ctx.names, "Matrix"); mv && mv->is(ObjType::Array) &&
                                                                       mv->view_length() > 5) {
    const auto nums = extract_float_array(ctx, mv->entity(), mv->view_offset(), 6);
    std::copy(nums.begin(), nums.end(), mat.begin());
  }
  const auto function = ctx.dicts.get(in.dict, ctx.names, "Function");
  if (!function) return shading_building::kUndefined;
  const PsObject fn = *function;
  const auto files = read_function_data(ctx, fn);
  if (!files) return fail(files.error());
  const auto tint = shading_building::tint_of(in.space);
  const bool is_dict = fn.is(ObjType::Dict);

  constexpr int kSide = kType1Side;
  // Starts out white, so a pixel whose function or tint transform fails stays white and the rest
  // of the shading is still painted.
  auto samples = std::make_shared<vorn_graphics::Bytes>(std::size_t{kSide} * kSide * 3, 255);
  const double dx = (x1 - x0) / kSide, dy = (y1 - y0) / kSide;
  // Reused for every pixel: a procedure runs 65,536 times.
  std::vector<double> values(in.components, 0.0);
  std::array<double, 4> alt{};
  for (int r = 0; r < kSide; ++r)
    for (int c = 0; c < kSide; ++c) {
      // Samples at the centre of the pixel. With a Domain of 0..1 and 256 columns the first x is
      // 0.5 / 256, about 0.00195.
      const double x = x0 + (c + 0.5) * dx, y = y0 + (r + 0.5) * dy;
      std::span<const double> comps;
      // Declared outside the branch because comps is only a view of it and is still read after the
      // branch ends.
      std::vector<double> evaluated;
      if (is_dict) {
        const double xy[2] = {x, y};
        auto out = evaluate_ps_function(ctx, fn.entity(), xy, *files);
        if (!out) continue;
        evaluated = std::move(*out);
        comps = evaluated;
      } else {
        // Room for both coordinates is checked at once, so a full stack does not end up with only
        // x pushed.
        if (!ctx.op_stack.has_room(2)) return kStackOverflow;
        (void)ctx.op_stack.push(PsObject::real(x));
        (void)ctx.op_stack.push(PsObject::real(y));
        if (ctx.exec_sync(fn) != kStatusOk) continue;
        std::fill(values.begin(), values.end(), 0.0);
        // Unlike a failing procedure, one that leaves too few values in a tint space ends the
        // operator with an error.
        if (auto p = shading_building::pop_values(ctx, values, tint.has_value()); !p) return fail(p.error());
        comps = values;
      }
      DeviceColor color;
      if (tint) {
        const auto dst = std::span(alt).first(tint->alt_components);
        if (!shading_building::tint_into(ctx, comps, *tint, dst)) continue;
        color = components_to_device_color(dst, *tint->alternate, ctx.icc);
      } else {
        color = components_to_device_color(comps, in.space, ctx.icc);
      }
      // Rows follow y upwards from y0, so the first row in memory is the lowest one in the Domain.
      // The matrix below counts on this order.
      std::uint8_t* px = samples->data() + (std::size_t(r) * kSide + c) * 3;
      px[0] = vorn_common::unit_byte_round(color.rgb[0]), px[1] = vorn_common::unit_byte_round(color.rgb[1]),
      px[2] = vorn_common::unit_byte_round(color.rgb[2]);
    }

  // The matrix from pixel coordinates to user space: scale by the pixel size, move to the Domain's
  // corner, then apply Matrix. A Domain of 0..512 by 0..256 with 256 pixels a side and no Matrix
  // gives [2 0 0 1 0 0].
  const double t[6] = {round10(mat[0] * dx),
                       round10(mat[1] * dx),
                       round10(mat[2] * dy),
                       round10(mat[3] * dy),
                       round10(mat[0] * x0 + mat[2] * y0 + mat[4]),
                       round10(mat[1] * x0 + mat[3] * y0 + mat[5])};
  const double det = t[0] * t[3] - t[1] * t[2];
  // A Domain without area or a singular Matrix flattens the image to a line or point. There is no
  // inverse to divide out, so nothing is painted and the operator succeeds.
  if (std::fabs(det) < 1e-20) return kStatusOk;
  vorn_graphics::ImageParams p;
  p.color_space = vorn_graphics::ImageColorSpace::DeviceRGB{};
  p.ctm = in.ctm;
  // An image matrix leads from user space to pixels, so this is the inverse of t. For [2 0 0 1 0
  // 0] the determinant is 2 and the result [0.5 0 0 1 0 0].
  p.image_matrix = {round10(t[3] / det),  round10(-t[1] / det), round10(-t[2] / det), round10(t[0] / det),
                    round10((t[2] * t[5] - t[3] * t[4]) / det), round10((t[1] * t[4] - t[0] * t[5]) / det)};
  p.alpha = ctx.gstate.fill_opacity;
  p.width = kSide;
  p.height = kSide;
  p.alpha_is_shape = ctx.gstate.alpha_is_shape;
  p.bits_per_component = 8;
  p.blend_mode = ctx.gstate.blend_mode;
  shading_building::paint_state_of(ctx, in.space, p);
  shading_building::paint_shading(ctx, in, DisplayElement::Image{std::move(p), std::move(samples)});
  return kStatusOk;
}

Status build_type2_shading(Context& ctx, const ShadingInput& in) {
  return shading_building::build_ramp(ctx, in, false);
}
Status build_type3_shading(Context& ctx, const ShadingInput& in) { return shading_building::build_ramp(ctx, in, true); }
Status build_type4_shading(Context& ctx, const ShadingInput& in) { return shading_building::build_mesh(ctx, in, 4); }
Status build_type5_shading(Context& ctx, const ShadingInput& in) { return shading_building::build_mesh(ctx, in, 5); }
Status build_type6_shading(Context& ctx, const ShadingInput& in) { return shading_building::build_mesh(ctx, in, 6); }
Status build_type7_shading(Context& ctx, const ShadingInput& in) { return shading_building::build_mesh(ctx, in, 7); }

// The point where a failed allocation anywhere in the builders turns into a PostScript VMerror
// instead of leaving the operator as a C++ exception.
Status op_shfill(Context& ctx) {
  try {
    return shading_building::shfill(ctx);
  } catch (const std::bad_alloc&) {
    return fail(PsError::VMError);
  }
}

namespace {
constexpr OpDef kDefinitions[] = {
    {"shfill", op_shfill},
};
}  // namespace

std::span<const OpDef> definitions() { return kDefinitions; }

}  // namespace vorn_ops::shading_ops
