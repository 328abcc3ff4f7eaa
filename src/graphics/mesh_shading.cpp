/*
 * Turns mesh data into triangles and patches by two routes: a BitReader pulls raw integers from
 * packed bytes and a Steps table scales them to real values, while the array builders take their
 * numbers as they come. Both routes meet in shared code: form_type4 joins flagged vertices,
 * lattice joins rows of vertices, and take_edge carries a side from one patch to the next. Colours
 * go through components_to_color on either route. State lives only within one call, in the
 * reader's position and in the last triangle or patch made, so records must be handled in data
 * order.
 */
#include "graphics/mesh_shading.h"

#include <algorithm>
#include <array>

#include "common/numeric.h"

namespace vorn_graphics {

// Fields may start at any bit and cross byte borders. The bits are gathered one at a time, the
// earliest ending up as the most significant of the result.
std::optional<std::uint32_t> BitReader::read(unsigned w) {
  if (w == 0) return 0u;
  if (w > 32) return std::nullopt;
  // Tested before any bit is taken, so a failed read leaves pos where it was.
  if (pos + w > static_cast<std::uint64_t>(len) * 8) return std::nullopt;
  std::uint64_t v = 0;
  for (unsigned i = 0; i < w; ++i) {
    const std::uint64_t p = pos + i;
    // Bit 0 of the data is the top bit of byte 0. For p = 10 this takes byte 1 shifted right by 5,
    // its third bit from the top.
    const unsigned bit = (data[p / 8] >> (7 - (p % 8))) & 1u;
    v = (v << 1) | bit;
  }
  pos += w;
  return static_cast<std::uint32_t>(v);
}

namespace mesh_shading {

namespace {

using vorn_common::clamp01;

// Pair (min, max) of a field and its step for a bit width.
struct Decoder {
  // The value that raw 0 stands for; step is what each further unit of raw adds.
  double min = 0;
  double step = 0;
  double decode(std::uint32_t raw) const { return static_cast<double>(raw) * step + min; }
};

// Spreads the raw range evenly so that 0 gives min and the largest raw value gives max. With 8
// bits and a range of 0 to 1 the step is 1/255, and raw 255 decodes to 1.
Decoder make_decoder(double min, double max, unsigned bits) {
  Decoder d;
  d.min = min;
  // A width of 0 has no levels to divide by: its reads give raw 0, which decodes to min. Widths
  // over 32 never get as far as decode, since BitReader refuses them.
  if (bits == 0 || bits > 32) {
    d.step = 0;
  } else {
    // Shifted in 64 bits because a width of 32 would overflow a 32-bit shift.
    const std::uint64_t levels = (std::uint64_t{1} << bits) - 1;
    d.step = (max - min) / static_cast<double>(levels);
  }
  return d;
}

// The decoders of one mesh: one for each axis and one for each of the n colour values, in stream
// order. The size of c is what tells read_values how many values to read.
struct Steps {
  Decoder x, y;
  std::vector<Decoder> c;
};

// Nothing when the coordinate ranges are missing.
std::optional<Steps> make_steps(std::span<const double> decode, unsigned bpc_coord,
                                unsigned bpc_comp, std::size_t n) {
  if (decode.size() < 4) return std::nullopt;
  Steps s;
  s.x = make_decoder(decode[0], decode[1], bpc_coord);
  s.y = make_decoder(decode[2], decode[3], bpc_coord);
  s.c.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    // The colour ranges follow the four coordinate numbers as pairs: value 0 has entries 4 and 5,
    // value 1 has 6 and 7. An entry that is absent falls back to 0 for the minimum or 1 for the
    // maximum.
    const std::size_t lo = 4 + 2 * k, hi = 5 + 2 * k;
    const double mn = lo < decode.size() ? decode[lo] : 0.0;
    const double mx = hi < decode.size() ? decode[hi] : 1.0;
    s.c.push_back(make_decoder(mn, mx, bpc_comp));
  }
  return s;
}

ShadingVertex make_vertex(double x, double y, std::span<const double> values) {
  ShadingVertex v;
  auto [color, comps] = components_to_color(values);
  v.color = color;
  v.components = std::move(comps);
  v.point = {x, y};
  return v;
}

// Reads n decoded colour values; nothing when the data runs out.
bool read_values(BitReader& r, const Steps& s, unsigned bpc_comp, std::vector<double>& out) {
  // The caller passes the same vector for vertex after vertex, so its storage is reused. After a
  // failure it holds only the values read so far and must not be used.
  out.clear();
  for (const Decoder& d : s.c) {
    auto raw = r.read(bpc_comp);
    if (!raw) return false;
    out.push_back(d.decode(*raw));
  }
  return true;
}

// The most vertices of `vertex_bits` that `bytes` of data hold (and so the
// most triangles of a free-form mesh, which takes a vertex for each).
std::size_t most_vertices(std::size_t bytes, std::uint64_t vertex_bits) {
  if (vertex_bits == 0) return 0;
  // One is added so that the rounded-down division cannot fall short. The result is an upper bound
  // for reserving, not a count to rely on.
  return static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{bytes} * 8 / vertex_bits + 1, SIZE_MAX));
}

// A vertex with its edge flag, which says how it joins the triangle before it. Lattice meshes have
// no flags and leave it at 0.
struct RawVertex {
  std::uint32_t flag = 0;
  ShadingVertex v;
};

// Reads flag, x, y and colours back to back, with no skipping to a byte border between vertices.
// If any field runs out the whole vertex is dropped, though the reader has by then moved past the
// fields that were read.
std::optional<RawVertex> read_mesh_vertex(BitReader& r, const Steps& s, unsigned bpc_coord,
                                          unsigned bpc_comp, unsigned bpf, bool with_flag,
                                          std::vector<double>& scratch) {
  std::uint32_t flag = 0;
  if (with_flag) {
    auto f = r.read(bpf);
    if (!f) return std::nullopt;
    flag = *f;
  }
  auto rx = r.read(bpc_coord);
  if (!rx) return std::nullopt;
  auto ry = r.read(bpc_coord);
  if (!ry) return std::nullopt;
  if (!read_values(r, s, bpc_comp, scratch)) return std::nullopt;
  return RawVertex{flag, make_vertex(s.x.decode(*rx), s.y.decode(*ry), scratch)};
}

// Type 4 triangle formation shared by the stream and array forms. `next`
// yields the next vertex with its flag, or nothing at the end of the data.
template <class Next>
std::vector<ShadingTriangle> form_type4(Next&& next, std::size_t max_count = kNoCountLimit, std::size_t most = 0) {
  std::vector<ShadingTriangle> out;
  // Reserved when the count is bounded, so that a large mesh is not
  // copied as it grows (both copies would be held at once).
  if (max_count != kNoCountLimit) out.reserve(std::min(max_count, most));
  // The corners of the last triangle made, empty until a vertex with flag 0 has started one. Flags
  // 1 and 2 build on them.
  std::optional<ShadingVertex> va, vb, vc;
  while (out.size() < max_count) {
    bool consumed = false;
    auto vd = next(consumed);
    if (!vd) break;
    if (vd->flag == 0) {
      // A new triangle takes three vertices, and the flags of the second and third are read but
      // not looked at. If either is missing the triangle is dropped and the mesh ends.
      bool c2 = false, c3 = false;
      auto ve = next(c2);
      if (!ve) break;
      auto vf = next(c3);
      if (!vf) break;
      out.push_back(ShadingTriangle{{vd->v, ve->v, vf->v}});
      va = std::move(vd->v);
      vb = std::move(ve->v);
      vc = std::move(vf->v);
      consumed = consumed || c2 || c3;
    } else if (vd->flag == 1) {
      // Shares side b-c: after A, B, C a vertex D gives B, C, D, which become the new corners. The
      // triangle is pushed as copies first, as the moves below empty the sources. With no triangle
      // yet, the vertex is passed over and reading goes on.
      if (vb && vc) {
        out.push_back(ShadingTriangle{{*vb, *vc, vd->v}});
        va = std::move(vb);
        vb = std::move(vc);
        vc = std::move(vd->v);
      }
    } else if (vd->flag == 2) {
      // Shares side a-c: after A, B, C a vertex D gives A, C, D. Corner a stays, so a run of flag
      // 2 makes a fan around it. Flags above 2 match no branch, and their vertex is skipped.
      if (va && vc) {
        out.push_back(ShadingTriangle{{*va, *vc, vd->v}});
        vb = std::move(vc);
        vc = std::move(vd->v);
      }
    }
    // A pass that moved nowhere through the data would repeat for ever.
    if (!consumed) break;
  }
  return out;
}

// Joins a grid of m vertices a row, cutting each cell into two triangles along the diagonal from
// its upper right to its lower left index. Six vertices with m = 3 make 2 rows, 2 cells and 4
// triangles. Vertices left over after the last full row are ignored, and fewer than two rows or
// columns give nothing.
std::vector<ShadingTriangle> lattice(const std::vector<ShadingVertex>& v, std::size_t m,
                                     std::size_t max_count = kNoCountLimit) {
  std::vector<ShadingTriangle> out;
  if (m < 2) return out;
  const std::size_t rows = v.size() / m;
  if (rows < 2) return out;
  // Counted in cells, as each makes two triangles: the limit is halved before the comparison and
  // the smaller number doubled after it.
  out.reserve(std::min((rows - 1) * (m - 1), max_count / 2 + 1) * 2);
  for (std::size_t r = 0; r + 1 < rows && out.size() < max_count; ++r) {
    for (std::size_t c = 0; c + 1 < m && out.size() < max_count; ++c) {
      const std::size_t i = r * m + c;
      out.push_back(ShadingTriangle{{v[i], v[i + 1], v[i + m]}});
      out.push_back(ShadingTriangle{{v[i + 1], v[i + m + 1], v[i + m]}});
    }
  }
  return out;
}

// ---- patches ----

// Points 0-3 and colours c1, c2 taken from the previous patch by flag.
void take_edge(const ShadingPatch& prev, std::uint32_t flag, ShadingPatch& p) {
  // Indexed by flag - 1, so the flag must be 1 to 3. The first twelve points run round the patch's
  // boundary, four to a side with corners shared: flag 1 takes points 3 to 6 with colours 1 and 2,
  // and flag 3 wraps round to point 0 and colour 0.
  static constexpr std::array<std::array<int, 4>, 3> kPoints{{{3, 4, 5, 6}, {6, 7, 8, 9}, {9, 10, 11, 0}}};
  static constexpr std::array<std::array<int, 2>, 3> kColors{{{1, 2}, {2, 3}, {3, 0}}};
  const auto& pts = kPoints[flag - 1];
  for (int k = 0; k < 4; ++k) p.points.push_back(prev.points[static_cast<std::size_t>(pts[k])]);
  const auto& cs = kColors[flag - 1];
  for (int k = 0; k < 2; ++k) {
    p.colors[k] = prev.colors[static_cast<std::size_t>(cs[k])];
    p.components[k] = prev.components[static_cast<std::size_t>(cs[k])];
  }
}

std::vector<ShadingPatch> parse_patches(std::span<const std::uint8_t> data, unsigned bpc_coord,
                                        unsigned bpc_comp, unsigned bpf,
                                        std::span<const double> decode, std::size_t n,
                                        std::size_t full_points, std::size_t max_count) {
  std::vector<ShadingPatch> out;
  auto steps = make_steps(decode, bpc_coord, bpc_comp, n);
  if (!steps || data.empty()) return out;
  BitReader r(data);
  std::vector<double> scratch;
  if (max_count != kNoCountLimit) {
    // A patch after the first takes at least its flag, eight points and two
    // colours.
    const std::uint64_t least = bpf + 2ull * bpc_coord * (full_points - 4) + 2ull * n * bpc_comp;
    // With 8 flag bits, 16-bit coordinates, 8-bit components, n = 3 and 12 points, the least is 8
    // + 256 + 48 = 312 bits. Data of 3900 bytes then gives 31200 / 312 + 1 = 101. The first patch
    // is larger than that, so this errs on the high side.
    const std::uint64_t most = least ? std::uint64_t{r.len} * 8 / least + 1 : max_count;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(max_count, most)));
  }
  while (r.pos / 8 < r.len && out.size() < max_count) {
    const std::uint64_t start = r.pos;
    auto flag = r.read(bpf);
    if (!flag || *flag > 3) break;
    // A flag other than 0 borrows from the patch before, so the first patch must be complete in
    // itself; out.back() below depends on this.
    if (*flag != 0 && out.empty()) break;
    ShadingPatch p;
    p.points.reserve(full_points);
    std::size_t to_read = full_points;
    std::size_t first_color = 0;
    if (*flag != 0) {
      // Puts the shared side in as points 0 to 3 and colours 0 and 1, so the points read next land
      // from index 4 and the colours from index 2.
      take_edge(out.back(), *flag, p);
      to_read = full_points - 4;
      first_color = 2;
    }
    bool ok = true;
    for (std::size_t i = 0; i < to_read && ok; ++i) {
      auto rx = r.read(bpc_coord);
      auto ry = rx ? r.read(bpc_coord) : std::nullopt;
      if (!rx || !ry) {
        ok = false;
        break;
      }
      p.points.push_back({steps->x.decode(*rx), steps->y.decode(*ry)});
    }
    for (std::size_t c = first_color; c < 4 && ok; ++c) {
      if (!read_values(r, *steps, bpc_comp, scratch)) {
        ok = false;
        break;
      }
      auto [color, comps] = components_to_color(scratch);
      p.colors[c] = color;
      p.components[c] = std::move(comps);
    }
    // A patch cut short is dropped whole; this is also how padding bits after the last patch end
    // the loop.
    if (!ok) break;
    out.push_back(std::move(p));
    if (r.pos == start) break;  // nothing consumed: the loop would not end
  }
  return out;
}

// The array form of parse_patches: the numbers are used as they stand, with no ranges applied.
std::vector<ShadingPatch> build_patches(std::span<const double> a, std::size_t n,
                                        std::size_t full_points) {
  std::vector<ShadingPatch> out;
  std::size_t i = 0;
  while (i < a.size()) {
    const std::uint32_t flag = vorn_common::sat_cast<std::uint32_t>(a[i]);
    if (flag > 3) break;
    if (flag != 0 && out.empty()) break;
    const std::size_t pts = flag == 0 ? full_points : full_points - 4;
    const std::size_t colors = flag == 0 ? 4 : 2;
    // Numbers in one record: flag, points as pairs, then colours. With 12 points and n = 3 that is
    // 1 + 24 + 12 = 37 for flag 0, and 1 + 16 + 6 = 23 for a patch that shares a side.
    const std::size_t length = 1 + 2 * pts + colors * n;
    if (i + length > a.size()) break;
    ShadingPatch p;
    if (flag != 0) take_edge(out.back(), flag, p);
    std::size_t j = i + 1;
    for (std::size_t k = 0; k < pts; ++k, j += 2) p.points.push_back({a[j], a[j + 1]});
    // Starts at colour 0 for a whole patch and at colour 2 for one whose first two came from
    // take_edge.
    for (std::size_t c = 4 - colors; c < 4; ++c, j += n) {
      auto [color, comps] = components_to_color(a.subspan(j, n));
      p.colors[c] = color;
      p.components[c] = std::move(comps);
    }
    out.push_back(std::move(p));
    i += length;
  }
  return out;
}

}  // namespace

std::pair<DeviceColor, std::vector<double>> components_to_color(std::span<const double> values) {
  DeviceColor c;
  const std::size_t n = values.size();
  if (n == 1) {
    const double g = clamp01(values[0]);
    c.rgb = {g, g, g};
  } else if (n == 3 || n >= 5) {
    c.rgb = {clamp01(values[0]), clamp01(values[1]), clamp01(values[2])};
  } else if (n == 4) {
    const double cc = clamp01(values[0]), m = clamp01(values[1]), y = clamp01(values[2]),
                 k = clamp01(values[3]);
    c.cmyk = Cmyk{cc, m, y, k};
    // Black is added to each ink and the sum held at 1 before it is taken from white: cyan 0.2
    // with black 0.3 gives red 0.5. The CMYK values are kept beside this RGB form.
    c.rgb = {1.0 - std::min(cc + k, 1.0), 1.0 - std::min(m + k, 1.0), 1.0 - std::min(y + k, 1.0)};
  }
  // The copy holds the values as given, not clamped.
  return {c, std::vector<double>(values.begin(), values.end())};
}

std::vector<ShadingTriangle> parse_type4_mesh(std::span<const std::uint8_t> data,
                                              unsigned bits_per_coordinate,
                                              unsigned bits_per_component, unsigned bits_per_flag,
                                              std::span<const double> decode, std::size_t n,
                                              std::size_t max_count) {
  auto steps = make_steps(decode, bits_per_coordinate, bits_per_component, n);
  if (!steps || data.empty()) return {};
  BitReader r(data);
  std::vector<double> scratch;
  // Cleared by the vertex that uses up the data. That vertex is still returned, and the next call
  // ends the mesh.
  bool more = true;
  return form_type4([&](bool& consumed) -> std::optional<RawVertex> {
    if (!more) return std::nullopt;
    const std::uint64_t start = r.pos;
    auto v = read_mesh_vertex(r, *steps, bits_per_coordinate, bits_per_component, bits_per_flag,
                              true, scratch);
    // False only when the widths add up to nothing; form_type4 then stops instead of making the
    // same triangle for ever.
    consumed = r.pos != start;
    // Reading goes on while a byte of the data remains at least partly unread.
    if (v && r.pos / 8 >= r.len) more = false;
    return v;
  }, max_count, most_vertices(data.size(), bits_per_flag + 2ull * bits_per_coordinate + n * bits_per_component));
}

std::vector<ShadingTriangle> build_type4_from_array(std::span<const double> numbers,
                                                    std::size_t n) {
  // A record is flag, x, y and n colour values. An incomplete one at the end is ignored.
  const std::size_t stride = n + 3;
  std::size_t i = 0;
  return form_type4([&](bool& consumed) -> std::optional<RawVertex> {
    if (i + stride > numbers.size()) return std::nullopt;
    RawVertex v;
    v.flag = vorn_common::sat_cast<std::uint32_t>(numbers[i]);
    v.v = make_vertex(numbers[i + 1], numbers[i + 2], numbers.subspan(i + 3, n));
    i += stride;
    consumed = true;
    return v;
  });
}

std::vector<ShadingTriangle> parse_type5_mesh(std::span<const std::uint8_t> data,
                                              unsigned bits_per_coordinate,
                                              unsigned bits_per_component,
                                              std::span<const double> decode, std::size_t n,
                                              std::size_t vertices_per_row, std::size_t max_count) {
  auto steps = make_steps(decode, bits_per_coordinate, bits_per_component, n);
  if (!steps) return {};
  // Rows beyond those the triangles allowed need are not read.
  std::size_t max_vertices = SIZE_MAX;
  if (vertices_per_row >= 2 && max_count != kNoCountLimit) {
    // One row more than the rows of cells needed, and one for the rounding. For 10 triangles at 3
    // vertices a row: 10 / 4 + 2 = 4 rows, whose 3 rows of cells make 12. If the product below
    // would overflow, the reading stays unbounded.
    const std::size_t rows = max_count / (2 * (vertices_per_row - 1)) + 2;
    if (rows <= SIZE_MAX / vertices_per_row) max_vertices = rows * vertices_per_row;
  }
  std::vector<ShadingVertex> verts;
  if (!data.empty()) {
    if (max_vertices != SIZE_MAX)
      verts.reserve(std::min(max_vertices, most_vertices(data.size(), 2ull * bits_per_coordinate +
                                                                          n * bits_per_component)));
    BitReader r(data);
    std::vector<double> scratch;
    while (r.pos / 8 < r.len && verts.size() < max_vertices) {
      const std::uint64_t start = r.pos;
      auto v = read_mesh_vertex(r, *steps, bits_per_coordinate, bits_per_component, 0, false,
                                scratch);
      if (!v) break;
      verts.push_back(std::move(v->v));
      // With all widths 0 a vertex takes no bits, and the loop would never reach the end of the
      // data.
      if (r.pos == start) break;
    }
  }
  return lattice(verts, vertices_per_row, max_count);
}

std::vector<ShadingTriangle> build_type5_from_array(std::span<const double> numbers, std::size_t n,
                                                    std::size_t vertices_per_row) {
  // A record is x, y and n colour values, with no flag, since position in the grid decides the
  // neighbours.
  const std::size_t stride = n + 2;
  std::vector<ShadingVertex> verts;
  for (std::size_t i = 0; i + stride <= numbers.size(); i += stride)
    verts.push_back(make_vertex(numbers[i], numbers[i + 1], numbers.subspan(i + 2, n)));
  return lattice(verts, vertices_per_row);
}

std::vector<ShadingPatch> parse_type6_patches(std::span<const std::uint8_t> data,
                                              unsigned bits_per_coordinate,
                                              unsigned bits_per_component, unsigned bits_per_flag,
                                              std::span<const double> decode, std::size_t n,
                                              std::size_t max_count) {
  // 12 points: the boundary alone. A patch that shares a side reads the other 8.
  return parse_patches(data, bits_per_coordinate, bits_per_component, bits_per_flag, decode, n, 12, max_count);
}

std::vector<ShadingPatch> parse_type7_patches(std::span<const std::uint8_t> data,
                                              unsigned bits_per_coordinate,
                                              unsigned bits_per_component, unsigned bits_per_flag,
                                              std::span<const double> decode, std::size_t n,
                                              std::size_t max_count) {
  // 16 points: the 12 of the boundary and 4 more after them. take_edge uses indices 0 to 11 only,
  // so those last 4 are read for each patch.
  return parse_patches(data, bits_per_coordinate, bits_per_component, bits_per_flag, decode, n, 16, max_count);
}

std::vector<ShadingPatch> build_type6_from_array(std::span<const double> numbers, std::size_t n) {
  return build_patches(numbers, n, 12);
}

std::vector<ShadingPatch> build_type7_from_array(std::span<const double> numbers, std::size_t n) {
  return build_patches(numbers, n, 16);
}

}  // namespace mesh_shading
}  // namespace vorn_graphics
