/*
 * Writes gradients, triangle meshes and patch meshes as PDF shading objects, and defines the
 * special members of the variant that holds their parameters. Axial and radial shadings share one
 * path: the colour stops are sampled into a function, and a plain dictionary refers to it. Meshes
 * and patches instead become streams: a box is measured over the points, the dictionary declares
 * that box and the field widths, and the records are packed to match. Both paths take the
 * component count from the colour space, and dictionary, function and data must agree on it. The
 * builders return the number the writer gave the new object.
 */
#include "pdf_writer/shading_ops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "common/to_byte.h"

namespace vorn_pdf_writer {

// The moves are declared noexcept, as the variant's own moves are.
static_assert(std::is_nothrow_move_constructible_v<ShadingRef::Variant> &&
              std::is_nothrow_move_assignable_v<ShadingRef::Variant>);

// The alternative is picked by position (axial 0, radial 1, mesh 2, patch 3), so these indexes and
// the variant's order must change together.
ShadingRef::ShadingRef(const vorn_graphics::AxialShadingParams& params) : v(std::in_place_index<0>, params) {}
ShadingRef::ShadingRef(const vorn_graphics::RadialShadingParams& params) : v(std::in_place_index<1>, params) {}
ShadingRef::ShadingRef(const vorn_graphics::MeshShadingParams& params) : v(std::in_place_index<2>, params) {}
ShadingRef::ShadingRef(const vorn_graphics::PatchShadingParams& params) : v(std::in_place_index<3>, params) {}
ShadingRef::ShadingRef(const ShadingRef& other) = default;
ShadingRef::ShadingRef(ShadingRef&& other) noexcept = default;
ShadingRef& ShadingRef::operator=(const ShadingRef& other) = default;
ShadingRef& ShadingRef::operator=(ShadingRef&& other) noexcept = default;
ShadingRef::~ShadingRef() = default;

namespace shading_ops {

namespace {

using vorn_graphics::ShadingColorSpace;

namespace shading_dicts {

// Reads n doubles from v, so the caller must pass a count its array really holds.
PdfObj reals(const double* v, std::size_t n) {
  std::vector<PdfObj> a;
  a.reserve(n);
  for (std::size_t i = 0; i < n; ++i) a.push_back(PdfObj::real(v[i]));
  return PdfObj::array(std::move(a));
}

// Index 0 is x and 1 is y. The same box must serve both the Decode array and the packing of the
// points, or a reader would map the coordinates back to other places.
struct MeshBox {
  double lo[2]{0, 0}, hi[2]{0, 0}, span[2]{0, 0};
};

// Bounds of the points, widened on each side by a thousandth of the longer extent plus 1. For
// points (0,0) and (100,50) the pad is 1.1, giving x from -1.1 to 101.1 and y from -1.1 to 51.1.
shading_dicts::MeshBox mesh_box(const std::vector<std::array<double, 2>>& pts) {
  // An empty mesh has no box of its own; its Decode still names a real one.
  if (pts.empty()) return MeshBox{{0, 0}, {1, 1}, {1, 1}};
  double mn[2]{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  double mx[2]{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (const auto& p : pts)
    for (int k = 0; k < 2; ++k) {
      // A NaN coordinate fails both comparisons and so leaves the box as it was.
      if (p[k] < mn[k]) mn[k] = p[k];
      if (p[k] > mx[k]) mx[k] = p[k];
    }
  shading_dicts::MeshBox b;
  // The added 1 gives a single point or a flat row of points a span that can be divided by.
  const double pad = std::max(mx[0] - mn[0], mx[1] - mn[1]) * 0.001 + 1.0;
  for (int k = 0; k < 2; ++k) {
    b.lo[k] = mn[k] - pad;
    b.hi[k] = mx[k] + pad;
    b.span[k] = b.hi[k] - b.lo[k];
  }
  return b;
}

void coordinate(Bytes& out, double v, const MeshBox& b, int axis) {
  std::uint16_t q = 0;
  if (b.span[axis] >= 1e-10) {
    const double t = std::min(std::max((v - b.lo[axis]) / b.span[axis], 0.0), 1.0) * 65535.0;
    // A NaN passes through the clamp, fails this test and becomes 0, so it does not reach the
    // integer cast, which would be undefined for it.
    q = t > 0.0 ? static_cast<std::uint16_t>(std::min(t, 65535.0)) : 0;
  }
  out.push_back(static_cast<std::uint8_t>(q >> 8));
  out.push_back(static_cast<std::uint8_t>(q & 0xFF));
}

// The part of the dictionary that triangles and patches share. The widths given here are a
// contract with the packing code: one flag byte, two bytes per coordinate, one byte per colour
// component.
PdfDictEntries mesh_dict(PdfWriter& w, std::int64_t type, const ShadingColorSpace& cs, const MeshBox& b,
                         std::size_t n) {
  PdfDictEntries d;
  push_entry(d, "ShadingType", PdfObj::integer(type));
  push_entry(d, "ColorSpace", shading_color_space_to_pdf(w, cs));
  push_entry(d, "BitsPerCoordinate", PdfObj::integer(16));
  push_entry(d, "BitsPerComponent", PdfObj::integer(8));
  push_entry(d, "BitsPerFlag", PdfObj::integer(8));
  // Decode lists the x range, the y range, then 0 to 1 for each component; three components make
  // ten numbers.
  std::vector<PdfObj> decode{PdfObj::real(b.lo[0]), PdfObj::real(b.hi[0]), PdfObj::real(b.lo[1]),
                             PdfObj::real(b.hi[1])};
  for (std::size_t i = 0; i < n; ++i) {
    decode.push_back(PdfObj::integer(0));
    decode.push_back(PdfObj::integer(1));
  }
  push_entry(d, "Decode", PdfObj::array(std::move(decode)));
  return d;
}

// Serves any parameter type with stops, coords, extend flags and an optional bbox. The number of
// coordinates comes from the parameters' own array, so the caller's type number has to fit it.
template <class P>
std::uint32_t ramp(PdfWriter& w, const P& p, std::int64_t type) {
  const std::size_t n = shading_components(p.color_space);
  const std::uint32_t f = build_sampled_function(w, p.stops, n);
  PdfObj cs = shading_color_space_to_pdf(w, p.color_space);
  PdfDictEntries d;
  push_entry(d, "ShadingType", PdfObj::integer(type));
  push_entry(d, "ColorSpace", std::move(cs));
  push_entry(d, "Coords", reals(p.coords.data(), p.coords.size()));
  push_entry(d, "Function", PdfObj::ref(f));
  push_entry(d, "Extend", PdfObj::array({PdfObj::boolean(p.extend_start), PdfObj::boolean(p.extend_end)}));
  if (p.bbox) push_entry(d, "BBox", reals(p.bbox->data(), 4));
  return w.add_object(PdfObj::dict(std::move(d)));
}

}  // namespace shading_dicts
}  // namespace

// Must stay in step with shading_color_space_to_pdf: this count sizes the samples and vertex
// records that the space named there will interpret. An ICC space brings its own count.
std::size_t shading_components(const ShadingColorSpace& cs) {
  switch (cs.kind()) {
    case 0: return 1;
    case 1: return 3;
    case 2: return 4;
    case 3: return std::get<ShadingColorSpace::IccBased>(cs.v).n;
    case 4: return 3;
    default: return 1;
  }
}

// Device spaces are bare names, while the others are arrays with a stream or dictionary. The
// default branch expects CalGray, and std::get throws on any other alternative, so a new kind
// needs its own case here and in shading_components.
PdfObj shading_color_space_to_pdf(PdfWriter& w, const ShadingColorSpace& cs) {
  switch (cs.kind()) {
    case 0: return PdfObj::name("DeviceGray");
    case 1: return PdfObj::name("DeviceRGB");
    case 2: return PdfObj::name("DeviceCMYK");
    case 3: {
      const auto& icc = std::get<ShadingColorSpace::IccBased>(cs.v);
      PdfDictEntries d;
      push_entry(d, "N", PdfObj::integer(icc.n));
      const Bytes empty;
      const std::uint32_t id = w.add_stream(std::move(d), icc.profile ? *icc.profile : empty, true);
      return PdfObj::array({PdfObj::name("ICCBased"), PdfObj::ref(id)});
    }
    case 4: {
      const auto& c = std::get<ShadingColorSpace::CalRGB>(cs.v);
      PdfDictEntries d;
      push_entry(d, "WhitePoint", shading_dicts::reals(c.white_point.data(), 3));
      if (c.matrix) push_entry(d, "Matrix", shading_dicts::reals(c.matrix->data(), 9));
      if (c.gamma) push_entry(d, "Gamma", shading_dicts::reals(c.gamma->data(), 3));
      return PdfObj::array({PdfObj::name("CalRGB"), PdfObj::dict(std::move(d))});
    }
    default: {
      const auto& c = std::get<ShadingColorSpace::CalGray>(cs.v);
      PdfDictEntries d;
      push_entry(d, "WhitePoint", shading_dicts::reals(c.white_point.data(), 3));
      if (c.gamma) push_entry(d, "Gamma", PdfObj::real(*c.gamma));
      return PdfObj::array({PdfObj::name("CalGray"), PdfObj::dict(std::move(d))});
    }
  }
}

// Components carried by the stop win and are returned whatever their number, so the caller must
// fit the result to n. Otherwise the values come from the stop's device colour.
std::vector<double> get_stop_components(const vorn_graphics::ColorStop& stop, std::size_t n) {
  if (!stop.components.empty()) return stop.components;
  const auto& rgb = stop.color.rgb;
  if (n == 1) return {rgb[0]};
  if (n == 4) {
    if (stop.color.cmyk) return {(*stop.color.cmyk)[0], (*stop.color.cmyk)[1], (*stop.color.cmyk)[2],
                                 (*stop.color.cmyk)[3]};
    return {rgb[0], rgb[1], rgb[2], 0.0};
  }
  return {rgb[0], rgb[1], rgb[2]};
}

// Tabulates the stops at 256 even steps from 0 to 1, both ends included. The search relies on
// stops sorted by position. With one-component stops of 0.0 at 0 and 1.0 at 0.5, sample 51 has t =
// 0.2, so f = 0.4 and the value is 0.4; samples past 0.5 keep the last stop's value.
std::uint32_t build_sampled_function(PdfWriter& w, std::span<const vorn_graphics::ColorStop> stops,
                                     std::size_t n) {
  Bytes data;
  data.reserve(256 * n);
  for (int i = 0; i < 256; ++i) {
    const double t = i / 255.0;
    std::vector<double> c;
    if (stops.empty()) {
      c.assign(n, 0.0);
    } else if (stops.size() == 1 || t <= stops.front().position) {
      c = get_stop_components(stops.front(), n);
    } else if (t >= stops.back().position) {
      c = get_stop_components(stops.back(), n);
    } else {
      // The first segment holding t wins. Two stops at one position give a sharp edge: with stops
      // at 0, 0.5, 0.5 and 1, sample 127 falls in the first segment and sample 128 in the third.
      for (std::size_t k = 0; k + 1 < stops.size(); ++k) {
        const double p0 = stops[k].position, p1 = stops[k + 1].position;
        if (!(p0 <= t && t <= p1)) continue;
        // Stops this close would mean dividing by almost zero, so the later one is taken whole.
        if (p1 - p0 < 1e-10) {
          c = get_stop_components(stops[k + 1], n);
        } else {
          const double f = (t - p0) / (p1 - p0);
          const auto a = get_stop_components(stops[k], n);
          const auto b = get_stop_components(stops[k + 1], n);
          // Neighbouring stops may carry different numbers of components; only those both have can
          // be blended.
          c.resize(std::min(a.size(), b.size()));
          for (std::size_t j = 0; j < c.size(); ++j) c[j] = a[j] + (b[j] - a[j]) * f;
        }
        break;
      }
    }
    // A sample must hold n components whatever the stops carried, or the
    // function's data would not match its Range.
    c.resize(n, 0.0);
    for (double v : c) data.push_back(vorn_common::unit_byte_trunc(v));
  }
  // Size, BitsPerSample and the number of Range pairs describe the layout just written: 256
  // samples of n bytes, the components of a sample side by side.
  PdfDictEntries d;
  push_entry(d, "FunctionType", PdfObj::integer(0));
  push_entry(d, "Domain", PdfObj::array({PdfObj::integer(0), PdfObj::integer(1)}));
  std::vector<PdfObj> range;
  for (std::size_t i = 0; i < n; ++i) {
    range.push_back(PdfObj::integer(0));
    range.push_back(PdfObj::integer(1));
  }
  push_entry(d, "Range", PdfObj::array(std::move(range)));
  push_entry(d, "Size", PdfObj::array({PdfObj::integer(256)}));
  push_entry(d, "BitsPerSample", PdfObj::integer(8));
  return w.add_stream(std::move(d), data, true);
}

// Uses the raw values when there are at least n, ignoring extras, and the device colour otherwise.
// Passing an empty vector is therefore how callers force the device colour.
void encode_color_components(Bytes& out, const std::vector<double>& raw, const vorn_graphics::DeviceColor& color,
                             std::size_t n) {
  if (raw.size() >= n) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(vorn_common::unit_byte_trunc(raw[i]));
    return;
  }
  const auto& rgb = color.rgb;
  if (n == 1) {
    out.push_back(vorn_common::unit_byte_trunc(rgb[0]));
  } else if (n == 4) {
    if (color.cmyk) {
      for (std::size_t i = 0; i < 4; ++i) out.push_back(vorn_common::unit_byte_trunc((*color.cmyk)[i]));
    } else {
      for (std::size_t i = 0; i < 3; ++i) out.push_back(vorn_common::unit_byte_trunc(rgb[i]));
      out.push_back(0);
    }
  } else {
    for (std::size_t i = 0; i < 3; ++i) out.push_back(vorn_common::unit_byte_trunc(rgb[i]));
  }
}

// Axial is PDF shading type 2 and radial type 3; apart from that number both take the same path.
std::uint32_t build_axial_shading(PdfWriter& w, const vorn_graphics::AxialShadingParams& p) {
  return shading_dicts::ramp(w, p, 2);
}
std::uint32_t build_radial_shading(PdfWriter& w, const vorn_graphics::RadialShadingParams& p) {
  return shading_dicts::ramp(w, p, 3);
}

// Goes over the triangles twice, because the box must be known before any point can be packed
// against it.
std::uint32_t build_mesh_shading(PdfWriter& w, const vorn_graphics::MeshShadingParams& p) {
  const std::size_t n = shading_components(p.color_space);
  std::vector<std::array<double, 2>> pts;
  pts.reserve(p.triangles.size() * 3);
  for (const auto& t : p.triangles)
    for (const auto& v : t.vertices) pts.push_back(v.point);
  const shading_dicts::MeshBox b = shading_dicts::mesh_box(pts);
  // An empty mesh still goes out as a stream with its full dictionary: the
  // content paints it with "sh", which needs a mesh stream.
  PdfDictEntries d = shading_dicts::mesh_dict(w, 4, p.color_space, b, n);
  Bytes data;
  // A vertex takes one flag byte, four coordinate bytes and n colour bytes. Two triangles with
  // three components make 2 * 3 * 8 = 48 bytes.
  data.reserve(p.triangles.size() * 3 * (5 + n));
  // Under a colour table a vertex's one value is its place in the table,
  // not a colour: its colour is written.
  const std::vector<double> by_color;
  for (const auto& t : p.triangles)
    for (const auto& v : t.vertices) {
      // Flag 0 starts a new triangle, so no vertices are shared with the one before and each
      // triangle is written in full.
      data.push_back(0);
      shading_dicts::coordinate(data, v.point[0], b, 0);
      shading_dicts::coordinate(data, v.point[1], b, 1);
      encode_color_components(data, p.color_table ? by_color : v.components, v.color, n);
    }
  return w.add_stream(std::move(d), data, true);
}

std::uint32_t build_patch_shading(PdfWriter& w, const vorn_graphics::PatchShadingParams& p) {
  const std::size_t n = shading_components(p.color_space);
  // The first patch decides for the whole shading: 16 points or more make it a tensor mesh (type
  // 7), fewer or no patches a Coons mesh (type 6).
  const std::int64_t type = !p.patches.empty() && p.patches.front().points.size() >= 16 ? 7 : 6;
  const std::size_t per_patch = type == 7 ? 16 : 12;
  std::vector<std::array<double, 2>> pts;
  for (const auto& patch : p.patches) pts.insert(pts.end(), patch.points.begin(), patch.points.end());
  const shading_dicts::MeshBox b = shading_dicts::mesh_box(pts);
  PdfDictEntries d = shading_dicts::mesh_dict(w, type, p.color_space, b, n);
  Bytes data;
  const std::vector<double> by_color;  // as for triangles
  for (const auto& patch : p.patches) {
    // Flag 0 marks a patch that borrows no edge from the previous one, so all its points and four
    // colours follow. With three components a type 6 record is 1 + 48 + 12 = 61 bytes.
    data.push_back(0);
    // Every patch of one shading carries the point count its type needs:
    // a short patch is padded with its last point, a long one cut, so the
    // stream never goes out of step with what a reader expects.
    for (std::size_t i = 0; i < per_patch; ++i) {
      // In a type 6 mesh, a patch of 10 points repeats its tenth twice. A patch without points
      // uses (0,0), which may lie outside the box and is then clamped to its edge.
      const std::array<double, 2> pt =
          i < patch.points.size() ? patch.points[i] : (patch.points.empty() ? std::array<double, 2>{0, 0}
                                                                            : patch.points.back());
      shading_dicts::coordinate(data, pt[0], b, 0);
      shading_dicts::coordinate(data, pt[1], b, 1);
    }
    // The four corner colours come after all the points of the patch, and a colour table again
    // selects the device colours.
    for (std::size_t c = 0; c < 4; ++c)
      encode_color_components(data, p.color_table ? by_color : patch.components[c], patch.colors[c], n);
  }
  return w.add_stream(std::move(d), data, true);
}

}  // namespace shading_ops
}  // namespace vorn_pdf_writer
