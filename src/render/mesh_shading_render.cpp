#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "common/numeric.h"
#include "common/to_byte.h"
#include "pixmill/pixmap.h"
#include "render/shading_common.h"
#include "render/shading_render.h"

namespace vorn_render {

using vorn_graphics::ShadingPatch;
using vorn_graphics::ShadingTriangle;
using vorn_graphics::ShadingVertex;
namespace sd = shading_detail;

namespace {

namespace mesh_pixels {

// A colour table of no entries counts as none.
const std::vector<vorn_graphics::DeviceColor>* table(const vorn_graphics::SharedColorTable& t) {
  return t && !t->empty() ? t.get() : nullptr;
}

// What every triangle of one mesh shares.
struct MeshPaint {
  const vorn_graphics::ShadingColorSpace* space;
  const std::vector<vorn_graphics::DeviceColor>* table;  // at least one entry, or null
  const vorn_graphics::Matrix6* ctm;
  bool overprint;
  bool spot_colorant;
  std::uint8_t painted;  // as channels_painted gives it

  template <class Params>
  static MeshPaint of(const Params& params) {
    return {&params.color_space, mesh_pixels::table(params.color_table), &params.ctm, params.overprint,
            params.cmyk_source, sd::channels_painted(params.painted_channels, params.cmyk_source)};
  }
};

// A vertex as the triangle filler reads it: its point in shading space, its
// colour and its colour components, held by a triangle or a patch grid.
struct DrawVertex {
  std::array<double, 2> point;
  const vorn_graphics::Rgb* rgb;
  const double* components;
  std::size_t component_count;

  static DrawVertex of(const ShadingVertex& v) {
    return {v.point, &v.color.rgb, v.components.data(), v.components.size()};
  }
  double component(std::size_t k) const { return k < component_count ? components[k] : 0.0; }
};

// Columns [first, last) of row y's pixel centres that may lie inside the
// triangle: the span where the row crosses its edges, widened by a pixel
// so that the exact test inside decides.
std::pair<double, double> triangle_row_span(const double (&x)[3], const double (&y)[3], double row_y) {
  double lo = INFINITY, hi = -INFINITY;
  for (int e = 0; e < 3; ++e) {
    const int f = (e + 1) % 3;
    const double ya = y[e], yb = y[f];
    if (row_y < std::fmin(ya, yb) || row_y > std::fmax(ya, yb)) continue;
    if (ya == yb) {
      lo = std::fmin(lo, std::fmin(x[e], x[f]));
      hi = std::fmax(hi, std::fmax(x[e], x[f]));
      continue;
    }
    const double at = x[e] + (row_y - ya) * (x[f] - x[e]) / (yb - ya);
    lo = std::fmin(lo, at);
    hi = std::fmax(hi, at);
  }
  return {std::floor(lo - 0.5) - 1.0, std::ceil(hi - 0.5) + 1.0};
}

// The target pixels a mesh has painted. A mesh is opaque and its later
// triangles win: drawn last to first, a pixel painted once is final, and
// the triangles beneath cost a test a pixel instead of its colour.
class PaintedPixels {
 public:
  PaintedPixels(std::uint32_t width, std::uint32_t height)
      : width_(width), bits_((std::uint64_t{width} * height + 63) / 64, 0) {}
  bool test(std::uint32_t x, std::uint32_t y) const {
    const std::uint64_t i = std::uint64_t{y} * width_ + x;
    return (bits_[i >> 6] >> (i & 63)) & 1u;
  }
  void set(std::uint32_t x, std::uint32_t y) {
    const std::uint64_t i = std::uint64_t{y} * width_ + x;
    bits_[i >> 6] |= std::uint64_t{1} << (i & 63);
  }

 private:
  std::uint64_t width_;
  std::vector<std::uint64_t> bits_;
};

// A shading-space point on the target, in its pixels.
struct TargetPoint {
  float x, y;
};

TargetPoint to_target(const MeshPaint& mp, const ShadingTarget& tg, const std::array<double, 2>& p) {
  const auto [dx, dy] = sd::map_rounded(*mp.ctm, p[0], p[1]);
  return {(static_cast<float>(dx) - tg.offset_x) * tg.scale_x, (static_cast<float>(dy) - tg.offset_y) * tg.scale_y};
}

// The triangle of three vertices whose points are already on the target.
// Pixels already painted are left alone and those painted are marked.
void fill_triangle(vorn_pixmill::Pixmap& raster, const MeshPaint& mp, const ShadingTarget& tg,
                   PaintedPixels& painted, const TargetPoint& a, const TargetPoint& b, const TargetPoint& c,
                   const DrawVertex* v0, const DrawVertex* v1, const DrawVertex* v2) {
  using vorn_common::sat_cast;
  const DrawVertex* vs[3] = {v0, v1, v2};
  const float X[3] = {a.x, b.x, c.x}, Y[3] = {a.y, b.y, c.y};
  const std::uint32_t W = raster.width();
  const std::uint32_t right = std::min(W, tg.reach_x1), bottom = std::min(raster.height(), tg.reach_y1);
  const std::uint32_t c0 =
      std::max(tg.reach_x0, sat_cast<std::uint32_t>(std::floor(std::fmin(X[0], std::fmin(X[1], X[2])))));
  const std::uint32_t c1 =
      std::min(right, sat_cast<std::uint32_t>(std::ceil(std::fmax(X[0], std::fmax(X[1], X[2])))));
  const std::uint32_t r0 =
      std::max(tg.reach_y0, sat_cast<std::uint32_t>(std::floor(std::fmin(Y[0], std::fmin(Y[1], Y[2])))));
  const std::uint32_t r1 =
      std::min(bottom, sat_cast<std::uint32_t>(std::ceil(std::fmax(Y[0], std::fmax(Y[1], Y[2])))));
  if (c0 >= c1 || r0 >= r1) return;
  double x0 = X[0], y0 = Y[0], x1 = X[1], y1 = Y[1], x2 = X[2], y2 = Y[2];
  double det = (x2 - x1) * (y0 - y2) + (x0 - x2) * (y1 - y2);
  if (!(std::fabs(det) >= 1e-10)) return;
  if (det < 0) {
    std::swap(x1, x2);
    std::swap(y1, y2);
    std::swap(vs[1], vs[2]);
    det = (x2 - x1) * (y0 - y2) + (x0 - x2) * (y1 - y2);
  }
  const double inv = 1.0 / std::fabs(det);
  const bool cmyk_vertices = sd::is_device_cmyk(*mp.space) && vs[0]->component_count >= 4 &&
                             vs[1]->component_count >= 4 && vs[2]->component_count >= 4;
  const double xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  auto bytes = raster.data_mut();
  for (std::uint32_t py = r0; py < r1; ++py) {
    const double y = py + 0.5;
    const auto [from, to] = triangle_row_span(xs, ys, y);
    const std::uint32_t first = std::max(c0, sat_cast<std::uint32_t>(from));
    const std::uint32_t last = std::min(c1, sat_cast<std::uint32_t>(to));
    // Row terms of the barycentric weights.
    const double row0 = (x2 - x1) * (y - y2), row1 = (x0 - x2) * (y - y2);
    for (std::uint32_t px = first; px < last; ++px) {
      if (painted.test(px, py)) continue;
      const double x = px + 0.5;
      const double l0 = ((y1 - y2) * (x - x2) + row0) * inv;
      const double l1 = ((y2 - y0) * (x - x2) + row1) * inv;
      const double l2 = 1.0 - l0 - l1;
      if (l0 < 0 || l1 < 0 || l2 < 0 || std::isnan(l0 + l1 + l2)) continue;
      if (tg.clip && tg.clip->value(px, py) == 0) continue;
      painted.set(px, py);
      const double sum = l0 + l1 + l2;
      const double w[3] = {l0 / sum, l1 / sum, l2 / sum};
      vorn_graphics::Rgb rgb{0, 0, 0};
      if (mp.table) {
        const auto& tab = *mp.table;
        if (tab.size() == 1) {
          rgb = tab[0].rgb;
        } else {
          double t = w[0] * vs[0]->component(0) + w[1] * vs[1]->component(0) + w[2] * vs[2]->component(0);
          t = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
          const double pos = t * static_cast<double>(tab.size() - 1);
          const std::size_t i = std::min(static_cast<std::size_t>(pos), tab.size() - 2);
          const double f = pos - static_cast<double>(i);
          for (int k = 0; k < 3; ++k) rgb[k] = tab[i].rgb[k] + f * (tab[i + 1].rgb[k] - tab[i].rgb[k]);
        }
      } else {
        for (int k = 0; k < 3; ++k)
          rgb[k] = w[0] * (*vs[0]->rgb)[k] + w[1] * (*vs[1]->rgb)[k] + w[2] * (*vs[2]->rgb)[k];
      }
      const std::size_t idx = (static_cast<std::size_t>(py) * W + px) * 4;
      if (!tg.cmyk.empty() && idx + 3 < tg.cmyk.size()) {
        vorn_graphics::Cmyk cmyk;
        if (cmyk_vertices) {
          for (int k = 0; k < 4; ++k)
            cmyk[k] = w[0] * vs[0]->components[k] + w[1] * vs[1]->components[k] + w[2] * vs[2]->components[k];
        } else {
          cmyk = sd::rgb_to_side_cmyk(tg.icc, rgb);
        }
        float* sb = &tg.cmyk[idx];
        if (sd::record_shading_inks(sb, cmyk, mp.painted, mp.overprint, mp.spot_colorant))
          rgb = sd::side_cmyk_to_rgb(tg.icc, sb[0], sb[1], sb[2], sb[3]);
      }
      std::uint8_t* d = &bytes[idx];
      d[0] = vorn_common::unit_byte_round(rgb[0]);
      d[1] = vorn_common::unit_byte_round(rgb[1]);
      d[2] = vorn_common::unit_byte_round(rgb[2]);
      d[3] = 255;
    }
  }
}

void draw_triangle(vorn_pixmill::Pixmap& raster, const MeshPaint& mp, const ShadingTarget& tg, PaintedPixels& painted,
                   const DrawVertex* v0, const DrawVertex* v1, const DrawVertex* v2) {
  fill_triangle(raster, mp, tg, painted, to_target(mp, tg, v0->point), to_target(mp, tg, v1->point),
                to_target(mp, tg, v2->point), v0, v1, v2);
}

double bernstein(int i, double s) {
  const double r = 1.0 - s;
  switch (i) {
    case 0: return r * r * r;
    case 1: return 3.0 * s * r * r;
    case 2: return 3.0 * s * s * r;
    default: return s * s * s;
  }
}

// Stream index of tensor control point p_ij.
constexpr int kTensorIndex[4][4] = {{0, 1, 2, 3}, {11, 12, 13, 4}, {10, 15, 14, 5}, {9, 8, 7, 6}};

std::array<double, 2> bezier(const std::array<double, 2>& a, const std::array<double, 2>& b,
                             const std::array<double, 2>& c, const std::array<double, 2>& d, double s) {
  const double w0 = bernstein(0, s), w1 = bernstein(1, s), w2 = bernstein(2, s), w3 = bernstein(3, s);
  return {w0 * a[0] + w1 * b[0] + w2 * c[0] + w3 * d[0], w0 * a[1] + w1 * b[1] + w2 * c[1] + w3 * d[1]};
}

std::array<double, 2> surface_point(const std::vector<std::array<double, 2>>& P, double u, double v) {
  if (P.size() >= 16) {
    std::array<double, 2> s{0, 0};
    for (int i = 0; i < 4; ++i) {
      const double bu = bernstein(i, u);
      for (int j = 0; j < 4; ++j) {
        const double w = bu * bernstein(j, v);
        const auto& q = P[kTensorIndex[i][j]];
        s[0] += w * q[0];
        s[1] += w * q[1];
      }
    }
    return s;
  }
  const auto C1 = bezier(P[0], P[11], P[10], P[9], u);
  const auto C2 = bezier(P[3], P[4], P[5], P[6], u);
  const auto D1 = bezier(P[0], P[1], P[2], P[3], v);
  const auto D2 = bezier(P[9], P[8], P[7], P[6], v);
  std::array<double, 2> s;
  for (int k = 0; k < 2; ++k) {
    s[k] = (1 - v) * C1[k] + v * C2[k] + (1 - u) * D1[k] + u * D2[k] -
           ((1 - u) * (1 - v) * P[0][k] + (1 - u) * v * P[3][k] + u * (1 - v) * P[9][k] + u * v * P[6][k]);
  }
  return s;
}

// The (steps + 1)² vertices of a patch's grid, row i (u = i / steps) after
// row i − 1, in buffers kept from one patch to the next.
struct PatchGrid {
  std::vector<std::array<double, 2>> points;
  std::vector<vorn_graphics::Rgb> colors;
  std::vector<double> components;  // component_count a vertex
  std::size_t component_count = 0;
  std::vector<DrawVertex> vertices;
  // The points on the target, each mapped once for the six triangles
  // that share it.
  std::vector<TargetPoint> targets;

  void map(const MeshPaint& mp, const ShadingTarget& tg) {
    targets.resize(points.size());
    for (std::size_t n = 0; n < points.size(); ++n) targets[n] = to_target(mp, tg, points[n]);
  }

  // An ICC space's colours are converted from the blended components
  // under the patch's rendering intent (paint-record numbering).
  void build(const ShadingPatch& patch, std::uint32_t steps, const vorn_graphics::ShadingColorSpace& space,
             const vorn_graphics::IccCache* icc, std::uint8_t rendering_intent) {
    const vorn_graphics::IccIntent intent = vorn_graphics::icc_intent_from_paint(rendering_intent);
    const std::size_t count = static_cast<std::size_t>(steps + 1) * (steps + 1);
    const auto* icc_space = std::get_if<vorn_graphics::ShadingColorSpace::IccBased>(&space.v);
    const std::size_t nc = patch.components[0].size();
    component_count = nc;
    points.resize(count);
    colors.resize(count);
    components.resize(count * nc);
    std::size_t at = 0;
    for (std::uint32_t i = 0; i <= steps; ++i) {
      const double u = static_cast<double>(i) / steps;
      for (std::uint32_t j = 0; j <= steps; ++j, ++at) {
        const double v = static_cast<double>(j) / steps;
        const double k[4] = {(1 - u) * (1 - v), (1 - u) * v, u * v, u * (1 - v)};
        const std::span<double> comps(components.data() + at * nc, nc);
        for (std::size_t e = 0; e < nc; ++e) {
          double s = 0;
          for (int c = 0; c < 4; ++c)
            s += k[c] * (e < patch.components[c].size() ? patch.components[c][e] : 0.0);
          comps[e] = s;
        }
        std::optional<vorn_graphics::Rgb> rgb;
        if (icc_space && icc && nc > 0) rgb = icc->convert_color_readonly_with_intent(icc_space->key, comps, intent);
        if (!rgb) {
          vorn_graphics::Rgb r;
          for (int ch = 0; ch < 3; ++ch) {
            double s = 0;
            for (int c = 0; c < 4; ++c) s += k[c] * patch.colors[c].rgb[ch];
            r[ch] = vorn_common::clamp01(s);
          }
          rgb = r;
        }
        colors[at] = *rgb;
        points[at] = surface_point(patch.points, u, v);
      }
    }
    vertices.resize(count);
    for (std::size_t n = 0; n < count; ++n)
      vertices[n] = DrawVertex{points[n], &colors[n], components.data() + n * nc, nc};
  }
};

// The patch's tensor control points (for a Coons patch the four inner ones
// its boundary implies), in stream index order.
std::array<std::array<double, 2>, 16> tensor_points(const std::vector<std::array<double, 2>>& P) {
  std::array<std::array<double, 2>, 16> t{};
  for (std::size_t i = 0; i < 12; ++i) t[i] = P[i];
  if (P.size() >= 16) {
    for (std::size_t i = 12; i < 16; ++i) t[i] = P[i];
    return t;
  }
  // p00 … p33 by stream index: the inner point next to each corner.
  auto p = [&P](int i, int j) { return P[static_cast<std::size_t>(kTensorIndex[i][j])]; };
  for (int k = 0; k < 2; ++k) {
    const auto inner = [&](int i, int j, int di, int dj) {
      // The corner (i, j), its neighbours along both sides, the far ends of
      // those sides and the points one in from the opposite corner.
      const int I = 3 - i, J = 3 - j;
      return (-4 * p(i, j)[k] + 6 * (p(i, j + dj)[k] + p(i + di, j)[k]) - 2 * (p(i, J)[k] + p(I, j)[k]) +
              3 * (p(I, j + dj)[k] + p(i + di, J)[k]) - p(I, J)[k]) /
             9;
    };
    t[12][k] = inner(0, 0, 1, 1);    // p11
    t[13][k] = inner(0, 3, 1, -1);   // p12
    t[14][k] = inner(3, 3, -1, -1);  // p22
    t[15][k] = inner(3, 0, -1, 1);   // p21
  }
  return t;
}

// Whether the patch may reach the target's pixels within its reach: its
// surface lies within the hull of its tensor control points, so a patch
// whose points' box misses them (by more than a pixel) draws nothing there.
bool patch_may_reach(const ShadingPatch& patch, const vorn_graphics::Matrix6& ctm, const ShadingTarget& tg,
                     std::uint32_t width, std::uint32_t height) {
  float lx = INFINITY, ly = INFINITY, hx = -INFINITY, hy = -INFINITY;
  for (const auto& q : tensor_points(patch.points)) {
    const auto [dx, dy] = sd::map_rounded(ctm, q[0], q[1]);
    const float X = (static_cast<float>(dx) - tg.offset_x) * tg.scale_x;
    const float Y = (static_cast<float>(dy) - tg.offset_y) * tg.scale_y;
    lx = std::fmin(lx, X);
    hx = std::fmax(hx, X);
    ly = std::fmin(ly, Y);
    hy = std::fmax(hy, Y);
  }
  // A NaN point leaves the box as the others make it.
  return !(hx < static_cast<float>(tg.reach_x0) - 1.0f || hy < static_cast<float>(tg.reach_y0) - 1.0f ||
           lx > static_cast<float>(std::min(width, tg.reach_x1)) + 1.0f ||
           ly > static_cast<float>(std::min(height, tg.reach_y1)) + 1.0f);
}

// The grid's triangles last to first (their order is row by row, each
// cell's lower triangle first).
void draw_patch_grid(vorn_pixmill::Pixmap& raster, const MeshPaint& mp, const ShadingTarget& tg,
                     PaintedPixels& painted, const PatchGrid& grid, std::uint32_t steps) {
  const std::size_t row = steps + 1;
  const DrawVertex* g = grid.vertices.data();
  const TargetPoint* t = grid.targets.data();
  for (std::uint32_t i = steps; i-- > 0;) {
    for (std::uint32_t j = steps; j-- > 0;) {
      const std::size_t a = i * row + j;
      fill_triangle(raster, mp, tg, painted, t[a + 1], t[a + row + 1], t[a + row], &g[a + 1], &g[a + row + 1],
                    &g[a + row]);
      fill_triangle(raster, mp, tg, painted, t[a], t[a + 1], t[a + row], &g[a], &g[a + 1], &g[a + row]);
    }
  }
}

}  // namespace mesh_pixels
}  // namespace

void render_mesh_shading(vorn_pixmill::Pixmap& raster, const vorn_graphics::MeshShadingParams& params,
                         const ShadingTarget& target) {
  if (params.triangles.empty()) return;
  const auto mp = mesh_pixels::MeshPaint::of(params);
  mesh_pixels::PaintedPixels painted(raster.width(), raster.height());
  for (auto it = params.triangles.rbegin(); it != params.triangles.rend(); ++it) {
    const ShadingTriangle& t = *it;
    const mesh_pixels::DrawVertex v[3] = {mesh_pixels::DrawVertex::of(t.vertices[0]),
                                          mesh_pixels::DrawVertex::of(t.vertices[1]),
                                          mesh_pixels::DrawVertex::of(t.vertices[2])};
    mesh_pixels::draw_triangle(raster, mp, target, painted, &v[0], &v[1], &v[2]);
  }
}

std::uint32_t patch_grid_steps(const ShadingPatch& patch, const vorn_graphics::Matrix6& ctm, float scale_x,
                               float scale_y) {
  double lx = INFINITY, ly = INFINITY, hx = -INFINITY, hy = -INFINITY;
  for (const auto& p : patch.points) {
    const auto [X, Y] = sd::map_rounded(ctm, p[0], p[1]);
    lx = std::fmin(lx, X);
    hx = std::fmax(hx, X);
    ly = std::fmin(ly, Y);
    hy = std::fmax(hy, Y);
  }
  const double extent = std::fabs(std::fmax(hx - lx, hy - ly));
  const double n = std::ceil(extent * std::max(scale_x, scale_y) * 0.5);
  return std::clamp<std::uint32_t>(vorn_common::sat_cast<std::uint32_t>(n), kMinPatchSteps, kMaxPatchSteps);
}

std::uint32_t patch_steps(const ShadingPatch& patch, const vorn_graphics::Matrix6& ctm, float scale_x,
                          float scale_y) {
  const std::uint32_t most = patch_grid_steps(patch, ctm, scale_x, scale_y);
  if (patch.points.size() < 12) return most;
  // The tensor net on the target (offsets apart, which differences lose).
  const auto t = mesh_pixels::tensor_points(patch.points);
  std::array<std::array<std::array<double, 2>, 4>, 4> net;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const auto& q = t[static_cast<std::size_t>(mesh_pixels::kTensorIndex[i][j])];
      const auto [x, y] = sd::map_rounded(ctm, q[0], q[1]);
      net[i][j] = {x * scale_x, y * scale_y};
    }
  const auto length = [](double x, double y) { return std::sqrt(x * x + y * y); };
  double along = 0, across = 0;  // second differences along u and v
  double twist = 0;              // mixed differences
  for (int i = 0; i < 4; ++i)
    for (int k = 1; k < 3; ++k) {
      along = std::fmax(along, length(net[k - 1][i][0] - 2 * net[k][i][0] + net[k + 1][i][0],
                                      net[k - 1][i][1] - 2 * net[k][i][1] + net[k + 1][i][1]));
      across = std::fmax(across, length(net[i][k - 1][0] - 2 * net[i][k][0] + net[i][k + 1][0],
                                        net[i][k - 1][1] - 2 * net[i][k][1] + net[i][k + 1][1]));
    }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      twist = std::fmax(twist, length(net[i + 1][j + 1][0] - net[i + 1][j][0] - net[i][j + 1][0] + net[i][j][0],
                                      net[i + 1][j + 1][1] - net[i + 1][j][1] - net[i][j + 1][1] + net[i][j][1]));
  // The surface's second derivatives are at most 6 times the second
  // differences of its net (9 times the mixed ones); a grid of n steps
  // strays from it by at most an eighth of those over n squared.
  const double surface = (0.75 * (along + across) + 2.25 * twist) / kPatchPixelTolerance;
  // Corner colours are bilinear over (u, v): a grid of n steps strays by a
  // quarter of their twist over n squared.
  double colour = 0;
  for (int ch = 0; ch < 3; ++ch)
    colour = std::fmax(colour, std::fabs(patch.colors[0].rgb[ch] - patch.colors[1].rgb[ch] +
                                         patch.colors[2].rgb[ch] - patch.colors[3].rgb[ch]));
  const std::size_t nc = std::min({patch.components[0].size(), patch.components[1].size(),
                                   patch.components[2].size(), patch.components[3].size()});
  for (std::size_t e = 0; e < nc; ++e)
    colour = std::fmax(colour, std::fabs(patch.components[0][e] - patch.components[1][e] +
                                         patch.components[2][e] - patch.components[3][e]));
  const double needed = std::ceil(std::sqrt(std::fmax(surface, 0.25 * colour / kPatchColourTolerance)));
  // NaN from the file asks for the most.
  if (!(needed <= static_cast<double>(most))) return most;
  return std::max(kMinPatchSteps, static_cast<std::uint32_t>(needed));
}

void patch_triangles(const ShadingPatch& patch, std::uint32_t steps, const vorn_graphics::ShadingColorSpace& space,
                     const vorn_graphics::IccCache* icc, std::uint8_t rendering_intent,
                     std::vector<ShadingTriangle>& out) {
  if (patch.points.size() < 12 || steps == 0) return;
  mesh_pixels::PatchGrid grid;
  grid.build(patch, steps, space, icc, rendering_intent);
  const auto vertex = [&grid](std::size_t n) {
    ShadingVertex v;
    v.point = grid.points[n];
    v.color.rgb = grid.colors[n];
    const double* c = grid.components.data() + n * grid.component_count;
    v.components.assign(c, c + grid.component_count);
    return v;
  };
  const std::size_t row = steps + 1;
  for (std::uint32_t i = 0; i < steps; ++i) {
    for (std::uint32_t j = 0; j < steps; ++j) {
      const std::size_t a = i * row + j;
      out.push_back(ShadingTriangle{{vertex(a), vertex(a + 1), vertex(a + row)}});
      out.push_back(ShadingTriangle{{vertex(a + 1), vertex(a + row + 1), vertex(a + row)}});
    }
  }
}

void render_patch_shading(vorn_pixmill::Pixmap& raster, const vorn_graphics::PatchShadingParams& params,
                          const ShadingTarget& target) {
  if (params.patches.empty()) return;
  const auto mp = mesh_pixels::MeshPaint::of(params);
  // Patch by patch, straight from each grid: the pixels are those of one
  // list of all triangles drawn in order (here last to first), without
  // holding that list. A patch that misses the target is not evaluated.
  mesh_pixels::PatchGrid grid;
  mesh_pixels::PaintedPixels painted(raster.width(), raster.height());
  for (auto it = params.patches.rbegin(); it != params.patches.rend(); ++it) {
    const ShadingPatch& patch = *it;
    if (patch.points.size() < 12) continue;
    if (!mesh_pixels::patch_may_reach(patch, params.ctm, target, raster.width(), raster.height())) continue;
    const std::uint32_t steps = patch_steps(patch, params.ctm, target.scale_x, target.scale_y);
    grid.build(patch, steps, params.color_space, target.icc, params.rendering_intent);
    grid.map(mp, target);
    mesh_pixels::draw_patch_grid(raster, mp, target, painted, grid, steps);
  }
}

}  // namespace vorn_render
