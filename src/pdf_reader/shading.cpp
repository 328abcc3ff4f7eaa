/*
 * Turns a shading dictionary into display-list records. handle_shading reads the type, finds the
 * colour space, pushes the optional background and then hands over to one of three builders: a
 * sampled image for type 1, colour stops along an axial or radial ramp for types 2 and 3, decoded
 * triangles or patches for types 4 to 7. All three get their device colours through to_color, so
 * they share the caller's ICC cache and the rendering intent of the graphics state. For a shading
 * given by reference, the resolved space and the ramp stops can be kept in the caller's cache. A
 * budget, where given, bounds how much of a mesh is decoded and learns whether the elements or
 * bytes left cut it short.
 */
#include "pdf_reader/shading.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "common/numeric.h"
#include "common/to_byte.h"
#include "geometry/geometry.h"
#include "graphics/list_holding.h"
#include "graphics/mesh_shading.h"
#include "graphics/paint_records.h"
#include "pdf_reader/color_space.h"
#include "pdf_reader/content/graphics_state.h"
#include "pdf_reader/element_push.h"
#include "pdf_reader/filters.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader::shading {

using vorn_common::round10;
using vorn_common::sat_cast;
using vorn_graphics::ColorStop;
using vorn_graphics::DeviceColor;
using vorn_graphics::Matrix6;
using vorn_graphics::Rect4;
using vorn_graphics::ShadingColorSpace;
using RCS = ResolvedColorSpace;

namespace {

// The numbers of an entry that is a direct array; nothing for any other value.
std::optional<std::vector<double>> direct_numbers(const PdfDict& dict, std::string_view key) {
  const PdfObj* v = dict.get(key);
  if (!v || !v->as_array()) return std::nullopt;
  return objects::array_numbers(*v->as_array());
}

// The corners stay in the order written, so a reversed box stays reversed here; transform_bbox
// puts them in order for meshes. An array of any length but four counts as no box.
std::optional<Rect4> read_bbox(const PdfDict& dict) {
  const auto n = direct_numbers(dict, "BBox");
  if (!n || n->size() != 4) return std::nullopt;
  return Rect4{(*n)[0], (*n)[1], (*n)[2], (*n)[3]};
}

std::array<bool, 2> read_extend(const PdfDict& dict) {
  const PdfObj* v = dict.get("Extend");
  // Both flags fall back to false unless the array has exactly two members; a member that is not a
  // boolean turns off its own end alone.
  if (!v || !v->as_array() || v->as_array()->size() != 2) return {false, false};
  const PdfArray& a = *v->as_array();
  return {a[0].as_bool().value_or(false), a[1].as_bool().value_or(false)};
}

// An integer entry, clamped into the decoders' unsigned range.
unsigned read_bits(const PdfDict& dict, std::string_view key) {
  const PdfObj* v = dict.get(key);
  const auto i = v ? v->as_int() : std::nullopt;
  // A missing or non-integer entry reads as 8 bits. The clamp comes before the cast, so -1 becomes
  // 0 rather than a huge unsigned number, and 100 becomes 64.
  if (!i) return 8;
  return static_cast<unsigned>(std::clamp<std::int64_t>(*i, 0, 64));
}

// Follows the bases of nested Indexed spaces down to the first space of another kind. The result
// refers into `space` and lives no longer than it does.
const RCS& without_indexed(const RCS& space) {
  const RCS* s = &space;
  while (const auto* ix = std::get_if<RCS::Indexed>(&s->v)) s = &*ix->base;
  return *s;
}

// Gives the alternate of a Separation or DeviceN space when it is DeviceCMYK itself, else null; an
// ICC-based alternate with four components does not count. The pointer leads into `space`.
const RCS* cmyk_alternate_of(const RCS& space) {
  const RCS* alt = nullptr;
  if (const auto* sep = std::get_if<RCS::Separation>(&space.v)) alt = &*sep->alternate;
  else if (const auto* dn = std::get_if<RCS::DeviceN>(&space.v)) alt = &*dn->alternate;
  return alt && std::holds_alternative<RCS::DeviceCMYK>(alt->v) ? alt : nullptr;
}

// There are two levels of absence: a null pointer means the space is neither Separation nor
// DeviceN, and an empty optional behind the pointer means it has no usable tint transform. Callers
// must test both before evaluating.
const std::optional<PdfFunction>* tint_of(const RCS& space) {
  if (const auto* sep = std::get_if<RCS::Separation>(&space.v)) return &sep->tint_transform;
  if (const auto* dn = std::get_if<RCS::DeviceN>(&space.v)) return &dn->tint_transform;
  return nullptr;
}

// Chooses the space in which the record's components are read. Indexed is stripped first, so the
// base decides. An ICC space keeps its profile only if it also has a hash and its component count
// is neither 1 nor 4: n = 3 with both stays ICC-based, while n = 4 becomes DeviceCMYK even with a
// profile. A spot space with a CMYK alternate becomes DeviceCMYK, which matches the four tint
// outputs that sample_function_to_stops_icc stores as stop components.
ShadingColorSpace shading_color_space(const RCS& resolved) {
  const RCS& s = without_indexed(resolved);
  switch (s.family()) {
    case 0: return ShadingColorSpace::DeviceGray{};
    case 1: return ShadingColorSpace::DeviceRGB{};
    case 2: return ShadingColorSpace::DeviceCMYK{};
    case 3: {
      const auto& icc = std::get<RCS::IccBased>(s.v);
      if (icc.profile && icc.profile_hash && icc.n != 1 && icc.n != 4)
        return ShadingColorSpace::IccBased{icc.profile, *icc.profile_hash, icc.n};
      if (icc.n == 1) return ShadingColorSpace::DeviceGray{};
      if (icc.n == 4) return ShadingColorSpace::DeviceCMYK{};
      return ShadingColorSpace::DeviceRGB{};
    }
    case 5:
    case 6: return cmyk_alternate_of(s) ? ShadingColorSpace(ShadingColorSpace::DeviceCMYK{})
                                        : ShadingColorSpace(ShadingColorSpace::DeviceRGB{});
    default: return ShadingColorSpace::DeviceRGB{};
  }
}

// A spot colorant painted through a CMYK alternate.
bool spot_cmyk_alternate(const RCS& space) {
  if (!cmyk_alternate_of(space)) return false;
  if (const auto* sep = std::get_if<RCS::Separation>(&space.v))
    return vorn_graphics::cmyk_channel_for_name(sep->name) == 0;
  // The std::get cannot throw: cmyk_alternate_of gave a result, so the space is a Separation or a
  // DeviceN, and the Separation case has returned above. For DeviceN a single name without a CMYK
  // channel is enough.
  const auto& names = std::get<RCS::DeviceN>(space.v).names;
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& n) { return vorn_graphics::cmyk_channel_for_name(n) == 0; });
}

// `intent` in PDF numbering: the intent in force where the shading is
// painted, as for a fill's colour.
DeviceColor to_color(const RCS& space, std::span<const double> comps, vorn_graphics::IccCache& icc,
                     std::uint8_t intent) {
  return color_space::components_to_device_color_icc_with_intent(space, comps, &icc, intent);
}

// The first two values of the Domain, following the first members of
// function arrays.
std::array<double, 2> parameter_range(const PdfFunction& f) {
  const PdfFunction* p = &f;
  while (const auto* a = std::get_if<PdfFunction::Array>(&p->v)) {
    if (a->functions.empty()) return {0, 1};
    p = &a->functions.front();
  }
  // Function kinds without a `domain` member take the second branch and end up with the range 0 to
  // 1, like those whose domain is empty.
  const auto& domain = std::visit(
      [](const auto& alt) -> const std::vector<vorn_pdf_reader::FnPair>& {
        if constexpr (requires { alt.domain; }) return alt.domain;
        else {
          // Static because the lambda returns a reference; a local vector would be gone before the
          // caller reads it.
          static const std::vector<vorn_pdf_reader::FnPair> kNone;
          return kNone;
        }
      },
      p->v);
  if (domain.empty()) return {0, 1};
  return domain.front();
}

// The ramp's parameter range: the shading's Domain where it has one (a
// repeated gradient spans several periods of its stitching function so),
// else the function's.
std::array<double, 2> ramp_domain(const PdfDict& dict, const PdfFunction& function) {
  const auto domain = direct_numbers(dict, "Domain");
  if (!domain || domain->size() < 2) return parameter_range(function);
  return {(*domain)[0], (*domain)[1]};
}

void push_background(const PdfDict& dict, const RCS& space, const PdfGraphicsState& gs,
                     vorn_graphics::DisplayList& out, vorn_graphics::IccCache& icc) {
  // Without a direct Background array nothing is pushed. Otherwise the background is an ordinary
  // fill with the state's parameters, its colour replaced by the Background components converted
  // in the shading's space.
  const auto bg = direct_numbers(dict, "Background");
  if (!bg) return;
  vorn_graphics::FillParams params = gs.fill_params(vorn_graphics::kNonZero);
  params.color = to_color(space, *bg, icc, gs.rendering_intent);
  // A square from -1e6 to 1e6 on both axes stands for an unbounded area.
  constexpr double kFar = 1e6;
  PsPath path{vorn_geometry::MoveTo{-kFar, -kFar}, vorn_geometry::LineTo{kFar, -kFar},
              vorn_geometry::LineTo{kFar, kFar}, vorn_geometry::LineTo{-kFar, kFar}, vorn_geometry::ClosePath{}};
  element_push::push_records(out, std::move(params), std::move(path));
}

// Fields every ramp and mesh copies from the state and the space.
template <class Params>
void fill_common(Params& p, const RCS& space, const PdfGraphicsState& gs) {
  // This must be the same space the components were made for, or the record's numbers would be
  // read in the wrong space. The state holds the intent in PDF numbering; paint_intent_of converts
  // it for the record, while to_color takes the PDF number as it is.
  p.color_space = shading_color_space(space);
  p.alpha = gs.fill_alpha;
  p.overprint = gs.fill_overprint;
  p.alpha_is_shape = gs.alpha_is_shape;
  p.cmyk_source = spot_cmyk_alternate(space);
  p.painted_channels = color_space::painted_channels_for_cs(space);
  p.blend_mode = gs.blend_mode;
  p.rendering_intent = graphics_state::paint_intent_of(gs.rendering_intent);
}

// The ramp's stops: those kept when the shading was sampled before under
// the same intent, else sampled (and kept when there is a place for them).
PdfResult<vorn_graphics::ColorStops> ramp_stops(const PdfDict& dict, const RCS& space, const Resolver& resolver,
                                                vorn_graphics::IccCache& icc, std::uint8_t intent,
                                                KeptShading* kept) {
  // Stops hold finished device colours, which depend on the intent, so each intent from 0 to 3 has
  // its own slot; a greater value uses slot 0. A hit skips both parsing and sampling the function.
  std::optional<vorn_graphics::ColorStops>* slot = kept ? &kept->stops[intent < 4 ? intent : 0] : nullptr;
  if (slot && *slot) return **slot;
  auto function = parse_shading_function(dict, resolver);
  if (!function) return std::unexpected(std::move(function.error()));
  // The function's own wish is raised to kMinStops first and then cut to kMaxStops, so the maximum
  // wins. It bounds the evenly spaced samples; the sampler adds further stops around
  // discontinuities.
  const unsigned n = std::min(std::max(function->min_samples(), kMinStops), kMaxStops);
  vorn_graphics::ColorStops stops = sample_function_to_stops_icc(*function, ramp_domain(dict, *function), n, space, icc, intent);
  // Reached only after the function parsed, so a failure leaves the slot empty and the next use
  // tries again.
  if (slot) *slot = stops;
  return stops;
}

PdfResult<void> ramp(const PdfDict& dict, bool radial, const RCS& space, const PdfGraphicsState& gs,
                     const Resolver& resolver, vorn_graphics::DisplayList& out, vorn_graphics::IccCache& icc,
                     KeptShading* kept) {
  // An axial ramp takes two points, x0 y0 x1 y1; a radial one takes two circles, x0 y0 r0 x1 y1
  // r1. Longer arrays are accepted and the surplus is ignored. The check comes before sampling, so
  // bad Coords cost no function evaluations.
  const std::size_t need = radial ? 6 : 4;
  const auto coords = direct_numbers(dict, "Coords");
  if (!coords) return fail(radial ? "radial shading missing Coords" : "axial shading missing Coords");
  if (coords->size() < need) return fail(radial ? "radial Coords needs 6 values" : "axial Coords needs 4 values");
  auto stops = ramp_stops(dict, space, resolver, icc, gs.rendering_intent, kept);
  if (!stops) return std::unexpected(std::move(stops.error()));
  const auto extend = read_extend(dict);
  // Generic because the two record types are unrelated here beyond their field names. Box and
  // coordinates stay in the shading's own space and the record carries the matrix; meshes do the
  // opposite and are stored in device space.
  auto fill = [&](auto& p) {
    p.bbox = read_bbox(dict);
    fill_common(p, space, gs);
    p.stops = *stops;
    std::copy_n(coords->begin(), need, p.coords.begin());
    p.ctm = gs.ctm;
    p.extend_start = extend[0];
    p.extend_end = extend[1];
  };
  if (radial) {
    vorn_graphics::RadialShadingParams p;
    fill(p);
    element_push::push_records(out, std::move(p));
  } else {
    vorn_graphics::AxialShadingParams p;
    fill(p);
    element_push::push_records(out, std::move(p));
  }
  return {};
}

// Sides of the sampled image: the device length, 2 to 2048 samples.
std::uint32_t image_side(double a, double b) {
  // (a, b) is where a unit side of the image lands in device space, so its length is the number of
  // device pixels along it: (30, 40) gives 50 samples. The saturating cast keeps a huge length
  // from overflowing before the clamp.
  const auto v = sat_cast<std::uint32_t>(std::ceil(std::sqrt(a * a + b * b)));
  return std::clamp(v, kMinImageSide, kMaxImageSide);
}

// Paints a function of two variables as an RGBA image: the Domain rectangle is sampled at about
// device resolution, one function call per pixel, and the image is placed by a matrix that takes
// the unit square onto that rectangle. A missing or short Domain means the unit square, a missing
// or short Matrix the identity.
PdfResult<void> function_image(const PdfDict& dict, const RCS& space, const PdfGraphicsState& gs,
                               const Resolver& resolver, vorn_graphics::DisplayList& out,
                               vorn_graphics::IccCache& icc) {
  auto function = parse_shading_function(dict, resolver);
  if (!function) return std::unexpected(std::move(function.error()));
  auto domain = direct_numbers(dict, "Domain");
  if (!domain || domain->size() < 4) domain = std::vector<double>{0, 1, 0, 1};
  auto matrix_n = direct_numbers(dict, "Matrix");
  if (!matrix_n || matrix_n->size() < 6) matrix_n = std::vector<double>{1, 0, 0, 1, 0, 0};
  const double x0 = (*domain)[0], x1 = (*domain)[1], y0 = (*domain)[2], y1 = (*domain)[3];
  const double w = x1 - x0, h = y1 - y0;
  const Matrix6 matrix{(*matrix_n)[0], (*matrix_n)[1], (*matrix_n)[2], (*matrix_n)[3], (*matrix_n)[4], (*matrix_n)[5]};
  const Matrix6 m = graphics_state::concat(matrix, gs.ctm);
  // Takes (u, v) of the unit square to (x0 + u*w, y0 + v*h) in the domain, then through Matrix and
  // the state's matrix. Its first two numbers are therefore the image's horizontal side on the
  // device and the next two its vertical side, which is what image_side measures.
  const Matrix6 grid = graphics_state::concat(Matrix6{w, 0, 0, h, x0, y0}, m);
  const std::uint32_t cols = image_side(grid[0], grid[1]);
  const std::uint32_t rows = image_side(grid[2], grid[3]);

  // Filled with 255 so that every fourth byte, the alpha, is already opaque; the loop writes the
  // three colour bytes and steps over it.
  auto samples = std::make_shared<vorn_graphics::Bytes>(std::size_t{cols} * rows * 4, 255);
  std::uint8_t* px = samples->data();
  std::vector<double> outputs;
  for (std::uint32_t j = 0; j < rows; ++j) {
    // Rows run from the top of the domain down, and samples sit at pixel centres: with 4 rows over
    // 0 to 1, row 0 is taken at 0.875 and row 3 at 0.125.
    const double y = y1 - ((j + 0.5) / rows) * h;
    for (std::uint32_t i = 0; i < cols; ++i, px += 4) {
      const double xy[2] = {x0 + ((i + 0.5) / cols) * w, y};
      function->evaluate_into(xy, outputs);
      const DeviceColor c = to_color(space, outputs, icc, gs.rendering_intent);
      px[0] = vorn_common::unit_byte_round_half_up(c.rgb[0]);
      px[1] = vorn_common::unit_byte_round_half_up(c.rgb[1]);
      px[2] = vorn_common::unit_byte_round_half_up(c.rgb[2]);
    }
  }
  vorn_graphics::ImageParams p;
  p.color_space = vorn_graphics::ImageColorSpace::Rgba{};
  p.ctm = grid;
  // Takes the unit square to pixels with y flipped: v = 1 lands on row 0, which holds the samples
  // nearest y1. Changing the row order of the loop means changing this matrix too.
  p.image_matrix = Matrix6{static_cast<double>(cols), 0, 0, -static_cast<double>(rows), 0, static_cast<double>(rows)};
  p.alpha = 1.0;
  p.width = cols;
  p.height = rows;
  p.interpolate = true;
  p.bits_per_component = 8;
  p.blend_mode = 0;
  element_push::push_records(out, std::move(p), std::move(samples));
  return {};
}

// How mesh vertices get their colour.
struct MeshColoring {
  // The references and the function pointer are borrowed, the latter from a local of mesh(), so
  // this object must not outlive that call. The table is shared instead, because the display
  // record goes on holding it.
  const RCS& space;
  vorn_graphics::IccCache& icc;
  std::uint8_t intent = 1;  // PDF numbering
  const PdfFunction* function = nullptr;
  // Function of one parameter: its range and the 256-entry table.
  bool parametric = false;
  double t0 = 0, t1 = 1;
  std::shared_ptr<std::vector<DeviceColor>> table;

  DeviceColor of_outputs(std::span<const double> values) const { return to_color(space, values, icc, intent); }

  // u in [0, 1] of a parameter t; NaN (from ranges beyond any double) is 0,
  // so that it indexes the table.
  double unit(double t) const {
    double d = t1 - t0;
    // Keeps a range of no width from dividing by zero: t0 itself then maps to 0 and a value
    // clearly above it to 1. A reversed range works without special care: from 1 to 0, t = 0.25
    // gives -0.75 / -1 = 0.75.
    if (std::fabs(d) < 1e-10) d = 1e-10;
    return vorn_common::clamp01((t - t0) / d);
  }

  // Needs function, t0 and t1 to be set. Dividing by 255 makes entry 0 fall on t0 and entry 255 on
  // t1, the same scale by which vertex() looks colours up.
  void build_table() {
    table = std::make_shared<std::vector<DeviceColor>>();
    table->reserve(256);
    for (int i = 0; i < 256; ++i) {
      const double x = t0 + (i / 255.0) * (t1 - t0);
      table->push_back(of_outputs(function->evaluate(std::span<const double>(&x, 1))));
    }
  }

  // Sets a vertex's colour and rewrites its components into what the record needs: unchanged
  // without a function, the table position u for a function of one parameter, the function's
  // outputs otherwise. It must run once per vertex, since a second run would take u for a raw
  // parameter.
  void vertex(DeviceColor& color, std::vector<double>& comps, bool corner) const {
    if (!function) {
      color = of_outputs(comps);
      return;
    }
    if (parametric) {
      const double u = unit(comps.empty() ? 0.0 : comps.front());
      comps.assign(1, u);
      if (corner) {
        // Patch corners take the nearest table entry: with a range of 0 to 2, t = 0.5 gives u =
        // 0.25, and 63.75 rounds to entry 64. Triangle vertices run the function at their exact
        // parameter instead.
        color = (*table)[static_cast<std::size_t>(std::lround(u * 255))];
      } else {
        const double x = t0 + u * (t1 - t0);
        color = of_outputs(function->evaluate(std::span<const double>(&x, 1)));
      }
      return;
    }
    comps = function->evaluate(comps);
    color = of_outputs(comps);
  }
};

std::array<double, 2> device_point(const Matrix6& ctm, const std::array<double, 2>& p) {
  std::array<double, 2> q{};
  graphics_state::transform_point(ctm, p[0], p[1], q[0], q[1]);
  return q;
}

// Bytes of packed data that hold `parts` triangles or patches at most: a
// triangle takes up to three vertex records, a lattice two rows more, a
// patch one full record; none when that passes the decoding limit.
std::size_t mesh_data_cap(int type, std::uint64_t parts, unsigned bits_coord, unsigned bits_comp,
                          unsigned bits_flag, std::size_t k, std::size_t vertices_per_row) {
  // Worked in double so that a very large part count cannot wrap. For type 4 with 8 flag bits,
  // 16-bit coordinates and three 8-bit components a vertex is 8 + 32 + 24 = 64 bits; ten triangles
  // come to 1920 bits, or 240 bytes, and 8 spare bytes make 248.
  const double vertex_bits = (type == 4 ? bits_flag : 0) + 2.0 * bits_coord + static_cast<double>(k) * bits_comp;
  double bits = 0;
  if (type == 4 || type == 5) {
    bits = static_cast<double>(parts) * 3 * vertex_bits;
    if (type == 5) bits += 2.0 * static_cast<double>(vertices_per_row) * vertex_bits;
  } else {
    const double points = type == 6 ? 12 : 16;
    // A full patch record has one flag, 12 or 16 points and four corner colours. Type 6 with the
    // same bit sizes takes 8 + 384 + 96 = 488 bits, or 61 bytes. Patches that share an edge with
    // the one before store less, so this is an upper bound.
    bits = static_cast<double>(parts) * (bits_flag + 2.0 * bits_coord * points + 4.0 * static_cast<double>(k) * bits_comp);
  }
  const double bytes = std::ceil(bits / 8) + 8;
  return bytes < static_cast<double>(kMaxDecodedBytes) ? static_cast<std::size_t>(bytes)
                                                                : kMaxDecodedBytes;
}

// What the mesh element and the background before it take besides their
// triangles or patches.
constexpr std::uint64_t kMeshElementBytes = 4096;

// Works in this order: find how many parts the budget allows, decode just enough data for them,
// parse, trim to the allowance, then colour the vertices and move the points to device space. The
// decoded data is read in full only when nothing limits the parts.
PdfResult<void> mesh(const PdfObj& object, const PdfDict& dict, int type, const RCS& space,
                     const PdfGraphicsState& gs, const Resolver& resolver, vorn_graphics::DisplayList& out,
                     vorn_graphics::IccCache& icc, ShadingBudget& budget) {
  const unsigned bits_coord = read_bits(dict, "BitsPerCoordinate");
  const unsigned bits_comp = read_bits(dict, "BitsPerComponent");
  const unsigned bits_flag = read_bits(dict, "BitsPerFlag");
  const std::vector<double> decode = direct_numbers(dict, "Decode").value_or(std::vector<double>{});
  const std::size_t vertices_per_row =
      static_cast<std::size_t>(std::max<std::int64_t>(dict.get_int("VerticesPerRow").value_or(2), 0));

  std::optional<PdfFunction> function;
  if (dict.get("Function"))
    if (auto f = parse_shading_function(dict, resolver)) function = std::move(*f);
  std::size_t k = space.num_components();
  // Decode holds four numbers for the coordinates and then a pair for each component, so with a
  // function 6 entries mean one parameter and 8 mean two. Shorter arrays count as one parameter. A
  // Function that does not parse leaves `function` empty, and k stays the component count of the
  // space.
  if (function) k = decode.size() >= 6 ? (decode.size() - 4) / 2 : 1;

  const std::uint64_t part_work = type <= 5 ? kTriangleWork : kPatchWork;
  // The division drops a fraction of a part, and the extra one makes sure the mesh read reaches
  // past the work that is left instead of stopping just below it.
  std::uint64_t parts = budget.work_left == kNoWorkLimit ? kNoWorkLimit : budget.work_left / part_work + 1;
  // The elements and bytes left cut first only where the work would not: a
  // mesh cut by the work spends it when it is counted. The background and
  // the mesh element itself take two elements and some bytes.
  using Cut = ShadingBudget::Cut;
  Cut cut = Cut::None;
  if (budget.elements_left != kNoWorkLimit) {
    // With 5 elements left, 3 parts fit beside the background and the mesh element. Two or fewer
    // leave none, and the test keeps the unsigned subtraction from wrapping.
    const std::uint64_t fitting = budget.elements_left > 2 ? budget.elements_left - 2 : 0;
    if (fitting < parts) {
      parts = fitting;
      cut = Cut::Elements;
    }
  }
  if (budget.bytes_left != kNoWorkLimit) {
    const std::uint64_t room = budget.bytes_left > kMeshElementBytes ? budget.bytes_left - kMeshElementBytes : 0;
    const std::uint64_t fitting = room / vorn_graphics::mesh_part_bytes(type, k);
    // Only a strictly tighter limit takes over, so `cut` names the limit that really decides; on a
    // tie the earlier one stands.
    if (fitting < parts) {
      parts = fitting;
      cut = Cut::Bytes;
    }
  }
  const bool held_cut_first = cut != Cut::None;
  const std::size_t max_parts =
      parts >= vorn_graphics::mesh_shading::kNoCountLimit ? vorn_graphics::mesh_shading::kNoCountLimit
                                                          : static_cast<std::size_t>(parts);
  // One part more is decoded than is kept, to tell whether the mesh was cut
  // short.
  auto data = parts == kNoWorkLimit
                  ? resolver.stream_data_from_obj(object)
                  : resolver.stream_prefix_from_obj(
                        object, mesh_data_cap(type, parts + 1, bits_coord, bits_comp, bits_flag, k, vertices_per_row));
  if (!data) return std::unexpected(std::move(data.error()));

  MeshColoring coloring{space, icc, gs.rendering_intent, nullptr, false, 0, 1, nullptr};
  if (function) {
    coloring.function = &*function;
    if (k == 1) {
      coloring.parametric = true;
      if (decode.size() >= 5) coloring.t0 = decode[4];
      if (decode.size() >= 6) coloring.t1 = decode[5];
      // Must follow the assignments of t0 and t1, because the table is sampled over that range.
      coloring.build_table();
    }
  }

  // Without the coordinate ranges nothing can be placed: the mesh draws
  // nothing, and no range is read past the array.
  const bool placeable = decode.size() >= 4;
  namespace ms = vorn_graphics::mesh_shading;
  // The surplus part is asked for only where elements or bytes set the limit, since fit() uses it
  // to tell a mesh that ends exactly at the limit from one that goes on.
  const std::size_t read_parts = held_cut_first ? max_parts + 1 : max_parts;
  // A mesh that had more parts than fit gives them up and says so.
  const auto fit = [&](auto& parts_read) {
    // With room for 3 parts, a mesh of exactly 3 comes back as 3 and is not marked; a longer one
    // comes back as 4, loses the last and sets the budget's cut.
    if (!held_cut_first || parts_read.size() <= max_parts) return;
    parts_read.resize(max_parts);
    budget.cut = cut;
  };
  const auto finish = [&](auto& p) {
    fill_common(p, space, gs);
    // The vertices are moved to device space before this runs, so the box must follow them there
    // and the record's matrix must be the identity; keeping gs.ctm would apply it twice.
    p.bbox = transform_bbox(read_bbox(dict), gs.ctm);
    p.ctm = vorn_graphics::kIdentity6;
    if (coloring.parametric) p.color_table = coloring.table;
  };
  if (type == 4 || type == 5) {
    std::vector<vorn_graphics::ShadingTriangle> triangles;
    if (placeable)
      triangles = type == 4 ? ms::parse_type4_mesh(*data, bits_coord, bits_comp, bits_flag, decode, k, read_parts)
                            : ms::parse_type5_mesh(*data, bits_coord, bits_comp, decode, k, vertices_per_row,
                                                   read_parts);
    // Trimming comes before colouring, so the surplus part costs no function evaluations.
    fit(triangles);
    for (auto& t : triangles)
      for (auto& v : t.vertices) {
        coloring.vertex(v.color, v.components, false);
        v.point = device_point(gs.ctm, v.point);
      }
    vorn_graphics::MeshShadingParams p;
    p.triangles = std::move(triangles);
    finish(p);
    element_push::push_records(out, std::move(p));
  } else {
    std::vector<vorn_graphics::ShadingPatch> patches;
    if (placeable)
      patches = type == 6 ? ms::parse_type6_patches(*data, bits_coord, bits_comp, bits_flag, decode, k, read_parts)
                          : ms::parse_type7_patches(*data, bits_coord, bits_comp, bits_flag, decode, k, read_parts);
    fit(patches);
    for (auto& patch : patches) {
      for (std::size_t c = 0; c < 4; ++c) coloring.vertex(patch.colors[c], patch.components[c], true);
      for (auto& pt : patch.points) pt = device_point(gs.ctm, pt);
    }
    vorn_graphics::PatchShadingParams p;
    p.patches = std::move(patches);
    finish(p);
    element_push::push_records(out, std::move(p));
  }
  return {};
}

}  // namespace

// Accepts a single function or an array of them, itself direct or behind a reference. An array of
// one is reduced to its member; a longer one becomes a PdfFunction::Array in the same order, and
// one member that fails to parse fails the whole. An empty array goes on to PdfFunction::parse
// like any other value.
PdfResult<PdfFunction> parse_shading_function(const PdfDict& dict, const Resolver& resolver) {
  const PdfObj* entry = dict.get("Function");
  if (!entry) return fail("shading missing Function");
  auto value = resolver.deref(*entry);
  if (!value) return std::unexpected(std::move(value.error()));
  if (value->is_null()) return fail("shading Function is null");
  if (const PdfArray* a = value->as_array(); a && !a->empty()) {
    if (a->size() == 1) return PdfFunction::parse(a->front(), resolver);
    PdfFunction::Array functions;
    functions.functions.reserve(a->size());
    for (const PdfObj& f : *a) {
      auto parsed = PdfFunction::parse(f, resolver);
      if (!parsed) return std::unexpected(std::move(parsed.error()));
      functions.functions.push_back(std::move(*parsed));
    }
    return PdfFunction{std::move(functions)};
  }
  return PdfFunction::parse(*value, resolver);
}

// Samples at n even positions from 0 to 1, plus two around each discontinuity so that a sharp edge
// is not smeared between samples. With n = 3, domain 0 to 2 and a jump at 0.5, the positions are
// 0, just under 0.25, 0.25, 0.5 and 1. Stops come out in rising position, and the parameter is d0
// + t * span, so a reversed domain works too.
std::vector<ColorStop> sample_function_to_stops_icc(const PdfFunction& function, std::array<double, 2> domain,
                                                    unsigned n, const RCS& space, vorn_graphics::IccCache& icc,
                                                    std::uint8_t intent) {
  const auto [d0, d1] = domain;
  const double span = d1 - d0;
  std::vector<double> steps;
  // A domain of no width would divide by zero below; its even samples all evaluate at d0.
  if (std::fabs(span) >= 1e-15) {
    std::vector<double> xs;
    function.collect_discontinuities(xs);
    std::vector<double> ts;
    for (const double x : xs) {
      const double t = (x - d0) / span;
      // Jumps at or beyond the ends of the domain are dropped, as they have no second side within
      // the ramp.
      if (t > 0 && t < 1) ts.push_back(t);
    }
    // Needed because a reversed domain turns the order round and the duplicate test below looks
    // only at the last value kept.
    std::sort(ts.begin(), ts.end());
    for (const double t : ts)
      if (steps.empty() || std::fabs(t - steps.back()) >= 1e-12) steps.push_back(t);
  }
  std::vector<double> positions;
  positions.reserve(n + 2 * steps.size());
  for (unsigned i = 0; i < n; ++i) positions.push_back(n > 1 ? static_cast<double>(i) / (n - 1) : 0.0);
  for (const double t : steps) {
    // The gap of 1e-10 is far wider than the 1e-14 used to drop duplicates below, so both sides of
    // a jump survive, while a jump that falls on an even sample merges with it.
    positions.push_back(std::max(t - 1e-10, 0.0));
    positions.push_back(t);
  }
  std::sort(positions.begin(), positions.end());
  std::vector<double> kept;
  kept.reserve(positions.size());
  for (const double t : positions)
    if (kept.empty() || std::fabs(t - kept.back()) >= 1e-14) kept.push_back(t);

  const RCS* cmyk_alt = cmyk_alternate_of(space);
  const auto* tint = tint_of(space);
  std::vector<ColorStop> stops;
  stops.reserve(kept.size());
  for (const double t : kept) {
    const double x = d0 + t * span;
    std::vector<double> outputs = function.evaluate(std::span<const double>(&x, 1));
    ColorStop stop;
    if (cmyk_alt && tint && *tint) {
      // The stop keeps the tint transform's outputs; its colour is made
      // from the same outputs instead of running the transform again (a
      // Separation runs it on its one component alone).
      auto cmyk = (*tint)->evaluate(outputs);
      const bool same_input = !std::holds_alternative<RCS::Separation>(space.v) || outputs.size() == 1;
      stop.color = same_input ? color_space::spot_components_to_device_color(space, outputs, cmyk, &icc, intent)
                              : to_color(space, outputs, icc, intent);
      // The colour is already made by now, so the outputs can be replaced by the CMYK values, cut
      // to four. A tint transform with fewer than four results leaves the function's own outputs
      // as the components.
      if (cmyk.size() >= 4) {
        cmyk.resize(4);
        outputs = std::move(cmyk);
      }
    } else {
      stop.color = to_color(space, outputs, icc, intent);
    }
    stop.components = std::move(outputs);
    stop.position = t;
    stops.push_back(std::move(stop));
  }
  return stops;
}

// The upright box around the four transformed corners. The box 0 0 2 1 turned by 90 degrees
// through the matrix 0 1 -1 0 0 0 becomes -1 0 0 2. Corners given in reverse order come out
// sorted.
std::optional<Rect4> transform_bbox(const std::optional<Rect4>& box, const Matrix6& m) {
  if (!box) return std::nullopt;
  const auto [x0, y0, x1, y1] = *box;
  const double corners[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
  constexpr double kInf = std::numeric_limits<double>::infinity();
  Rect4 r{kInf, kInf, -kInf, -kInf};
  for (const auto& c : corners) {
    double x = 0, y = 0;
    graphics_state::transform_point(m, c[0], c[1], x, y);
    // A NaN never replaces the running bound.
    if (x < r[0]) r[0] = x;
    if (y < r[1]) r[1] = y;
    if (x > r[2]) r[2] = x;
    if (y > r[3]) r[3] = y;
  }
  return r;
}

PdfResult<void> handle_shading(const PdfObj& object, const PdfDict& dict, const PdfGraphicsState& gs,
                               const Resolver& resolver, vorn_graphics::DisplayList& out,
                               vorn_graphics::IccCache& icc, ShadingBudget* budget, ShadingCache* cache) {
  ShadingBudget unlimited;
  // Without a budget a local one takes its place, so mesh() can read limits and write `cut`
  // without testing for null.
  ShadingBudget& limits = budget ? *budget : unlimited;
  const PdfObj* type_entry = dict.get("ShadingType");
  const auto type = type_entry ? type_entry->as_int() : std::nullopt;
  if (!type) return fail("shading missing ShadingType");
  KeptShading* kept = nullptr;
  // Only a shading given by reference has a number and generation to serve as a key; a direct one
  // is resolved and sampled anew at each call.
  if (const auto ref = object.as_ref(); ref && cache) kept = &(*cache)[{ref->num, ref->gen}];
  RCS resolved_here = RCS::DeviceRGB{};
  if (!kept || !kept->space) {
    if (const PdfObj* cs = dict.get("ColorSpace"))
      if (auto resolved = color_space::resolve_color_space_obj_depth(*cs, resolver, 0))
        resolved_here = std::move(*resolved);
    // A space that is missing or cannot be resolved is kept as DeviceRGB as well, so later uses of
    // the same shading do not try again. resolved_here is moved from here, which is why the next
    // line reads the kept space whenever there is one.
    if (kept) kept->space = std::make_shared<const RCS>(std::move(resolved_here));
  }
  const RCS& space = kept ? *kept->space : resolved_here;
  // A shading of the colorant None alone makes no marks, as a fill in it
  // makes none.
  if (color_space::makes_no_marks(space)) return {};
  // Pushed before the shading itself so that the shading paints over it.
  push_background(dict, space, gs, out, icc);
  switch (*type) {
    case 1: return function_image(dict, space, gs, resolver, out, icc);
    case 2: return ramp(dict, false, space, gs, resolver, out, icc, kept);
    case 3: return ramp(dict, true, space, gs, resolver, out, icc, kept);
    case 4:
    case 5:
    case 6:
    case 7: return mesh(object, dict, static_cast<int>(*type), space, gs, resolver, out, icc, limits);
    // An unknown type is no error: the background, if any, is all it paints.
    default: return {};
  }
}

}  // namespace vorn_pdf_reader::shading
