#include "render/glyph_masks.h"

#include <array>
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/numeric.h"
#include "graphics/display_list.h"
#include "pixmill/coverage_blit.h"
#include "pixmill/painter.h"
#include "pixmill/pixmap.h"
#include "pixmill_path/path.h"
#include "pixmill_path/transform.h"
#include "render/device_paths.h"

namespace vorn_render {

namespace {

using vorn_geometry::PathSegment;

namespace glyph_mask_cache {

// Phases per pixel on each axis a glyph keeps them on: there it lands at
// most 1/8 pixel from where its fill would have put it.
constexpr double kPhases = 4.0;
// How far (device units) the fill's points may lie from the named outline
// placed at the origin its first point gives.
constexpr double kPlacementTolerance = 1e-3;
// Beyond this (target pixels) a glyph's origin is not placed from a cache.
constexpr double kMaxOrigin = 1e7;
constexpr std::size_t kEntryOverhead = 96;

struct Key {
  const void* outline = nullptr;
  std::array<std::uint32_t, 4> matrix{};  // the float bits of the target-space linear map
  std::uint8_t phase_x = 0, phase_y = 0;
  bool anti_alias = true;
  // Of the fields above, worked out once by seal() and used by every table
  // the key is looked up in.
  std::size_t hash = 0;
  bool operator==(const Key&) const = default;

  void seal() noexcept {
    std::uint64_t h = std::bit_cast<std::uintptr_t>(outline);
    const auto mix = [](std::uint64_t x) {
      x ^= x >> 33;
      x *= 0xff51afd7ed558ccdULL;
      x ^= x >> 33;
      return x;
    };
    for (const std::uint32_t v : matrix) h = mix(h ^ v) + 0x9e3779b97f4a7c15ULL;
    h = mix(h ^ (std::uint64_t{phase_x} << 8 | std::uint64_t{phase_y} << 1 | (anti_alias ? 1u : 0u)));
    hash = static_cast<std::size_t>(h);
  }
};

struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept { return k.hash; }
};

struct Entry {
  Key key;
  // Holds the outline, so no other glyph can take its address while the
  // entry is kept.
  std::shared_ptr<const std::vector<PathSegment>> outline;
  std::optional<vorn_pixmill::Mask> coverage;  // none: the glyph covers nothing
  std::int32_t left = 0, top = 0;              // of the coverage, from the phased origin
  bool ordinary = false;                       // filled as a path every time
};

// What an entry holds: its coverage, and its outline as if no other entry
// held it.
std::size_t weight_of(const Entry& entry) {
  return kEntryOverhead + (entry.coverage ? entry.coverage->data().size() : 0) +
         entry.outline->size() * sizeof(PathSegment);
}

class Cache {
 public:
  std::shared_ptr<const Entry> find(const Key& key) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    count_hit();
    return it->second;
  }

  void count_hit() noexcept { hits_.fetch_add(1, std::memory_order_relaxed); }
  // Changes when the cache is emptied on request: the threads' front tables
  // then drop what they hold.
  std::uint64_t generation() const noexcept { return generation_.load(std::memory_order_relaxed); }

  void keep(const Key& key, std::shared_ptr<const Entry> entry) {
    scans_.fetch_add(1, std::memory_order_relaxed);
    const std::size_t weight = weight_of(*entry);
    std::lock_guard lock(mutex_);
    if (bytes_ + weight > kGlyphMaskBudget) {
      entries_.clear();
      bytes_ = 0;
    }
    if (entries_.emplace(key, std::move(entry)).second) bytes_ += weight;
  }

  GlyphMaskStats stats() {
    std::lock_guard lock(mutex_);
    return {entries_.size(), bytes_, hits_.load(), scans_.load()};
  }

  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    bytes_ = 0;
    hits_ = 0;
    scans_ = 0;
    generation_.fetch_add(1, std::memory_order_relaxed);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<Key, std::shared_ptr<const Entry>, KeyHash> entries_;
  std::size_t bytes_ = 0;
  std::atomic<std::uint64_t> hits_{0}, scans_{0};
  std::atomic<std::uint64_t> generation_{0};
};

Cache& cache() {
  static Cache c;
  return c;
}

// Pairs of slots of a thread's front table, and the bytes of the entries
// it may hold beyond those the cache keeps (entries the cache dropped
// since), counted as the cache counts them.
constexpr std::size_t kFrontSets = 2048;
constexpr std::size_t kFrontBudget = std::size_t{8} << 20;

// Each thread's glyphs last drawn, found without the cache's lock or a
// change of an entry's count of owners: the glyphs of a page are the few of
// its fonts at their few phases, drawn again and again. Two slots a hash,
// the one used less lately given up for a new glyph.
class Front {
 public:
  const Entry* find(const Key& key) {
    sync();
    Set& set = sets_[key.hash % kFrontSets];
    for (std::uint8_t k = 0; k < 2; ++k) {
      const Entry* e = set.entries[k];
      if (e && set.hashes[k] == key.hash && e->key == key) {
        set.last = k;
        return e;
      }
    }
    return nullptr;
  }

  void keep(std::shared_ptr<const Entry> entry) {
    sync();
    const std::size_t weight = weight_of(*entry);
    if (weight > kFrontBudget) return;
    if (bytes_ + weight > kFrontBudget) drop_all();
    const std::size_t at = entry->key.hash % kFrontSets;
    Set& set = sets_[at];
    const std::uint8_t k = set.last ^ 1;
    std::shared_ptr<const Entry>& owner = owners_[2 * at + k];
    if (owner) bytes_ -= weight_of(*owner);
    set.hashes[k] = entry->key.hash;
    set.entries[k] = entry.get();
    set.last = k;
    owner = std::move(entry);
    bytes_ += weight;
  }

 private:
  // What a lookup reads, apart: the entry itself holds its whole key.
  struct Set {
    std::array<std::size_t, 2> hashes{};
    std::array<const Entry*, 2> entries{};
    std::uint8_t last = 0;  // the slot found or filled last
  };

  void sync() {
    const std::uint64_t g = cache().generation();
    if (g == generation_) return;
    drop_all();
    generation_ = g;
  }
  void drop_all() {
    for (Set& set : sets_) set = Set{};
    for (std::shared_ptr<const Entry>& owner : owners_) owner.reset();
    bytes_ = 0;
  }

  std::vector<Set> sets_ = std::vector<Set>(kFrontSets);
  std::vector<std::shared_ptr<const Entry>> owners_ = std::vector<std::shared_ptr<const Entry>>(2 * kFrontSets);
  std::size_t bytes_ = 0;
  std::uint64_t generation_ = 0;
};

Front& front() {
  thread_local Front f;
  return f;
}

// The glyph's coverage under the linear map `linear` with its origin at
// (phase_x, phase_y) / kPhases of a pixel.
Entry scan_glyph(const vorn_graphics::GlyphPlacement& glyph, const vorn_pixmill_path::Transform& linear,
                 std::uint8_t phase_x, std::uint8_t phase_y, bool anti_alias) {
  Entry e;
  e.outline = glyph.outline;
  e.ordinary = true;
  if (is_degenerate_fill(*glyph.outline)) return e;
  const std::optional<vorn_pixmill_path::Path> outline = build_pixmill_path(*glyph.outline);
  if (!outline) return e;
  vorn_pixmill_path::Transform placed = linear;
  placed.translate_x = static_cast<float>(phase_x / kPhases);
  placed.translate_y = static_cast<float>(phase_y / kPhases);
  const std::optional<vorn_pixmill_path::Path> mapped = outline->transform(placed);
  if (!mapped) return e;
  const auto& b = mapped->bounds();
  const double left = std::floor(b.left()) - 1, top = std::floor(b.top()) - 1;
  const double width = std::ceil(b.right()) + 1 - left, height = std::ceil(b.bottom()) + 1 - top;
  if (!(width >= 1 && height >= 1 && width <= kMaxCachedGlyphSide && height <= kMaxCachedGlyphSide)) return e;
  e.ordinary = false;
  e.left = vorn_common::sat_cast<std::int32_t>(left);
  e.top = vorn_common::sat_cast<std::int32_t>(top);
  e.coverage = vorn_pixmill::Mask::make(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  if (!e.coverage) {
    e.ordinary = true;
    return e;
  }
  e.coverage->fill_path(*mapped, vorn_pixmill::FillRule::Winding, anti_alias,
                        vorn_pixmill_path::Transform::from_translate(static_cast<float>(-left),
                                                                     static_cast<float>(-top)));
  return e;
}

// A glyph's origin on the grid its coverage is kept for: the whole target
// pixel (x, y) and the quarters of a pixel past it.
struct GridPlace {
  double x = 0, y = 0;
  std::uint8_t phase_x = 0, phase_y = 0;
};

// std::round of x in [0, kPhases], halves up, without the library call
// every shown glyph would make: the whole part and the fraction past it
// are exact there.
double round_phase(double x) {
  const double whole = static_cast<double>(static_cast<int>(x));
  return x - whole >= 0.5 ? whole + 1 : whole;
}

void to_quarter_pixel(double v, double& whole, std::uint8_t& phase) {
  whole = std::floor(v);
  double q = round_phase((v - whole) * kPhases);
  if (q >= kPhases) whole += 1, q = 0;
  phase = static_cast<std::uint8_t>(q);
}

// The whole pixel a baseline at v is drawn on: the nearest pixel edge, so
// that text lies within half a pixel of where the page puts it, on average
// where it puts it. A baseline half way between two edges goes to the later
// one (below it, along a row), and one this little short of half way
// (rounding in the maps that took it there) with it: baselines on half
// pixels, which a page of whole or half points at 72 dpi is full of, are
// placed alike in every band.
constexpr double kHalfSlack = 1.0 / 256;
double to_whole_pixel(double v) { return std::floor(v + (0.5 + kHalfSlack)); }

// Text smaller than this many target pixels to the em keeps its quarter
// pixels across the baseline too: a whole pixel is a large part of its
// height and of the distance between its lines.
constexpr double kSmallestWholePixelEm = 6.0;

// Which way the glyph's baseline (the image of its x axis) runs in target
// pixels: along a row or a column, within a tilt no line of text shows, or
// across them.
enum class Baseline : std::uint8_t { Row, Column, Slanted };

Baseline baseline_of(const vorn_pixmill_path::Transform& linear) {
  constexpr double kTilt = 1e-6;
  const double along_x = std::fabs(double{linear.scale_x}), along_y = std::fabs(double{linear.skew_y});
  if (along_y <= kTilt * along_x) return Baseline::Row;
  if (along_x <= kTilt * along_y) return Baseline::Column;
  return Baseline::Slanted;
}

// Where the cache puts a glyph whose origin lies at (ox, oy) in target
// pixels. A baseline that runs along a row (or a column) is put on a whole
// pixel, so that the glyphs of a line share one row of it and their stems
// and bars fall alike; along the baseline, for slanted text and for text
// too small for whole pixels the glyph goes to the nearest quarter pixel.
// A glyph's skew does not move its baseline: an oblique word stays on the
// line of its upright neighbours.
GridPlace grid_place(double ox, double oy, const vorn_pixmill_path::Transform& linear, double units_per_em) {
  GridPlace g;
  to_quarter_pixel(ox, g.x, g.phase_x);
  to_quarter_pixel(oy, g.y, g.phase_y);
  const double area = double{linear.scale_x} * linear.scale_y - double{linear.skew_x} * linear.skew_y;
  const double em = units_per_em * std::sqrt(std::fabs(area));
  if (units_per_em > 0 && !(em >= kSmallestWholePixelEm)) return g;
  switch (baseline_of(linear)) {
    case Baseline::Row:
      g.y = to_whole_pixel(oy), g.phase_y = 0;
      break;
    case Baseline::Column:
      g.x = to_whole_pixel(ox), g.phase_x = 0;
      break;
    case Baseline::Slanted:
      break;
  }
  return g;
}

std::optional<GlyphOnGrid> place_glyph(const vorn_geometry::PsPath& path, const vorn_graphics::GlyphPlacement& glyph,
                                       const vorn_pixmill_path::Transform& t,
                                       const std::optional<std::array<double, 2>>* known_origin) {
  if (!glyph.outline) return std::nullopt;
  const std::optional<std::array<double, 2>> origin = known_origin ? *known_origin : placed_glyph_origin(path, glyph);
  if (!origin) return std::nullopt;
  const std::array<float, 4> m = glyph.matrix();
  const vorn_pixmill_path::Transform linear{
      static_cast<float>(t.scale_x * m[0] + t.skew_x * m[1]), static_cast<float>(t.scale_x * m[2] + t.skew_x * m[3]),
      static_cast<float>(t.skew_y * m[0] + t.scale_y * m[1]), static_cast<float>(t.skew_y * m[2] + t.scale_y * m[3]),
      0.0f, 0.0f};
  if (!linear.is_finite()) return std::nullopt;
  GlyphOnGrid p;
  p.linear = {linear.scale_x, linear.skew_x, linear.skew_y, linear.scale_y};
  p.x = double{t.scale_x} * (*origin)[0] + double{t.skew_x} * (*origin)[1] + t.translate_x;
  p.y = double{t.skew_y} * (*origin)[0] + double{t.scale_y} * (*origin)[1] + t.translate_y;
  if (!(std::fabs(p.x) < kMaxOrigin && std::fabs(p.y) < kMaxOrigin)) return std::nullopt;
  const GridPlace g = grid_place(p.x, p.y, linear, glyph.units_per_em());
  p.grid_x = g.x, p.grid_y = g.y, p.phase_x = g.phase_x, p.phase_y = g.phase_y;
  return p;
}

vorn_pixmill_path::Transform linear_of(const GlyphOnGrid& placed) {
  const auto& l = placed.linear;
  return vorn_pixmill_path::Transform{l[0], l[1], l[2], l[3], 0.0f, 0.0f};
}

}  // namespace glyph_mask_cache
}  // namespace

namespace {
namespace glyph_mask_cache {

// Where the fill's first point says the outline's origin lies, when every
// other point of the fill is the outline's point placed there by the
// single-precision matrix. `point_at(i)` gives the fill's segment i.
template <class PointAt>
std::optional<std::array<double, 2>> origin_of(const std::vector<PathSegment>& outline, std::size_t n,
                                               std::array<float, 4> matrix, PointAt&& point_at) {
  if (outline.size() != n || n == 0) return std::nullopt;
  const double m0 = matrix[0], m1 = matrix[1], m2 = matrix[2], m3 = matrix[3];
  // The origin from the first point, then every point checked against it.
  double ox = 0, oy = 0;
  bool placed = false;
  for (std::size_t i = 0; i < n && !placed; ++i) {
    const PathSegment& g = outline[i];
    const PathSegment d = point_at(i);
    if (g.index() != d.index()) return std::nullopt;
    double x = 0, y = 0, px = 0, py = 0;
    if (const auto* gm = std::get_if<vorn_geometry::MoveTo>(&g)) {
      const auto& dm = std::get<vorn_geometry::MoveTo>(d);
      x = gm->x, y = gm->y, px = dm.x, py = dm.y;
    } else if (const auto* gl = std::get_if<vorn_geometry::LineTo>(&g)) {
      const auto& dl = std::get<vorn_geometry::LineTo>(d);
      x = gl->x, y = gl->y, px = dl.x, py = dl.y;
    } else if (const auto* gc = std::get_if<vorn_geometry::CurveTo>(&g)) {
      const auto& dc = std::get<vorn_geometry::CurveTo>(d);
      x = gc->x1, y = gc->y1, px = dc.x1, py = dc.y1;
    } else {
      continue;
    }
    ox = px - (m0 * x + m2 * y);
    oy = py - (m1 * x + m3 * y);
    placed = true;
  }
  if (!placed) return std::nullopt;
  const auto agrees = [m0, m1, m2, m3, ox, oy](double x, double y, double px, double py) {
    return std::fabs(ox + (m0 * x + m2 * y) - px) <= kPlacementTolerance &&
           std::fabs(oy + (m1 * x + m3 * y) - py) <= kPlacementTolerance;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const PathSegment& g = outline[i];
    const PathSegment d = point_at(i);
    bool ok = g.index() == d.index();
    switch (ok ? g.index() : std::variant_npos) {
      case 0: {
        const auto& gm = *std::get_if<vorn_geometry::MoveTo>(&g);
        const auto& dm = *std::get_if<vorn_geometry::MoveTo>(&d);
        ok = agrees(gm.x, gm.y, dm.x, dm.y);
        break;
      }
      case 1: {
        const auto& gl = *std::get_if<vorn_geometry::LineTo>(&g);
        const auto& dl = *std::get_if<vorn_geometry::LineTo>(&d);
        ok = agrees(gl.x, gl.y, dl.x, dl.y);
        break;
      }
      case 2: {
        const auto& gc = *std::get_if<vorn_geometry::CurveTo>(&g);
        const auto& dc = *std::get_if<vorn_geometry::CurveTo>(&d);
        ok = agrees(gc.x1, gc.y1, dc.x1, dc.y1) && agrees(gc.x2, gc.y2, dc.x2, dc.y2) &&
             agrees(gc.x3, gc.y3, dc.x3, dc.y3);
        break;
      }
      default:
        break;
    }
    if (!ok) return std::nullopt;
  }
  return std::array<double, 2>{ox, oy};
}

}  // namespace glyph_mask_cache
}  // namespace

namespace {
namespace glyph_reach {

// What a glyph fill that places its outline needs of it, worked out once
// for each outline and map and kept by each thread for the glyphs that show
// again: the box of the outline's points under the map's linear part
// (before the origin, whose addition keeps their order, so that the box
// placed is the box of the placed points), and, for its origin, the first
// point under the linear part and under its single-precision copy, and how
// far the two maps take any point apart beyond the first's difference.
struct Reach {
  std::shared_ptr<const std::vector<PathSegment>> outline;
  std::shared_ptr<const vorn_graphics::GlyphMap> map;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool any = false;
  // Every point under both maps is a finite number.
  bool finite = true;
  bool has_first = false;
  double ax = 0, ay = 0, bx = 0, by = 0;
  double spread = 0;
  double magnitude = 0;
};

Reach reach_of(const vorn_graphics::GlyphPlacement& glyph) {
  Reach r;
  r.outline = glyph.outline;
  r.map = glyph.map;
  const auto& l = glyph.map->linear;
  const std::array<float, 4> f = glyph.map->matrix;
  const double m0 = f[0], m1 = f[1], m2 = f[2], m3 = f[3];
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
  const auto point = [&](double x, double y) {
    // As GlyphPlacement::place before its origin, and as the origin's
    // check takes the single-precision map.
    const double ax = l[0] * x + l[2] * y, ay = l[1] * x + l[3] * y;
    const double bx = m0 * x + m2 * y, by = m1 * x + m3 * y;
    r.any = true;
    if (!(std::isfinite(ax) && std::isfinite(ay) && std::isfinite(bx) && std::isfinite(by))) {
      r.finite = false;
      return;
    }
    x0 = std::min(x0, ax), x1 = std::max(x1, ax), y0 = std::min(y0, ay), y1 = std::max(y1, ay);
    r.magnitude = std::max({r.magnitude, std::fabs(ax), std::fabs(ay), std::fabs(bx), std::fabs(by)});
    if (!r.has_first) {
      r.has_first = true;
      r.ax = ax, r.ay = ay, r.bx = bx, r.by = by;
      return;
    }
    r.spread = std::max({r.spread, std::fabs((bx - ax) - (r.bx - r.ax)), std::fabs((by - ay) - (r.by - r.ay))});
  };
  for (const PathSegment& s : *glyph.outline) {
    if (const auto* m = std::get_if<vorn_geometry::MoveTo>(&s)) {
      point(m->x, m->y);
    } else if (const auto* ln = std::get_if<vorn_geometry::LineTo>(&s)) {
      point(ln->x, ln->y);
    } else if (const auto* c = std::get_if<vorn_geometry::CurveTo>(&s)) {
      point(c->x1, c->y1);
      point(c->x2, c->y2);
      point(c->x3, c->y3);
    }
  }
  r.x0 = x0, r.y0 = y0, r.x1 = x1, r.y1 = y1;
  return r;
}

// Sets of each thread's table, and the bytes of outlines it may hold.
constexpr std::size_t kReachSets = 1024;
constexpr std::size_t kReachBudget = std::size_t{8} << 20;

// The reach of the glyph, from this thread's table, made there when not
// found; null when the outline is too large to be kept.
const Reach* reach(const vorn_graphics::GlyphPlacement& glyph) {
  struct Table {
    std::vector<Reach> sets = std::vector<Reach>(kReachSets);
    std::size_t bytes = 0;
  };
  thread_local Table table;
  const std::uintptr_t a = std::bit_cast<std::uintptr_t>(glyph.outline.get());
  const std::uintptr_t b = std::bit_cast<std::uintptr_t>(glyph.map.get());
  std::uint64_t h = (std::uint64_t{a} * 0x9e3779b97f4a7c15ULL) ^ (std::uint64_t{b} * 0xff51afd7ed558ccdULL);
  h ^= h >> 29;
  Reach& slot = table.sets[h % kReachSets];
  if (slot.outline == glyph.outline && slot.map == glyph.map) return &slot;
  const std::size_t bytes = glyph.outline->size() * sizeof(PathSegment);
  if (bytes > kReachBudget) return nullptr;
  if (slot.outline) table.bytes -= slot.outline->size() * sizeof(PathSegment);
  if (table.bytes + bytes > kReachBudget) {
    for (Reach& r : table.sets) r = Reach{};
    table.bytes = 0;
  }
  slot = reach_of(glyph);
  table.bytes += bytes;
  return &slot;
}

// Rounding in the sums of the origin's check, a few units in the last
// place of the largest value they meet, far below the check's tolerance.
double rounding_of(double magnitude) { return 16.0 * std::numeric_limits<double>::epsilon() * (magnitude + 1.0); }

}  // namespace glyph_reach
}  // namespace

bool placed_glyph_box(const vorn_graphics::GlyphPlacement& glyph, PlacedGlyphBox& box) {
  if (!glyph.places_path() || !glyph.outline) return false;
  const double ox = glyph.origin[0], oy = glyph.origin[1];
  if (!std::isfinite(ox) || !std::isfinite(oy)) return false;
  const glyph_reach::Reach* r = glyph_reach::reach(glyph);
  if (!r || !r->finite) return false;
  box.any = r->any;
  if (!r->has_first) return true;
  box.x0 = r->x0 + ox, box.x1 = r->x1 + ox, box.y0 = r->y0 + oy, box.y1 = r->y1 + oy;
  return true;
}

std::optional<std::array<double, 2>> placed_glyph_origin(const vorn_geometry::PsPath& path,
                                                         const vorn_graphics::GlyphPlacement& glyph) {
  if (!glyph.outline) return std::nullopt;
  const std::vector<PathSegment>& outline = *glyph.outline;
  const std::array<float, 4> matrix = glyph.matrix();
  if (glyph.places_path()) {
    // The origin is the first point placed less its single-precision
    // image, as the walk below takes it; every other point agrees with it
    // when the two maps take no point further apart than the tolerance, and
    // none does when one is taken further by more than the rounding: only
    // between the two does the walk decide.
    const double ox = glyph.origin[0], oy = glyph.origin[1];
    const glyph_reach::Reach* r = std::isfinite(ox) && std::isfinite(oy) ? glyph_reach::reach(glyph) : nullptr;
    if (r && r->finite) {
      if (!r->has_first) return std::nullopt;
      const double rounding = glyph_reach::rounding_of(r->magnitude + std::max(std::fabs(ox), std::fabs(oy)));
      if (r->spread + rounding <= glyph_mask_cache::kPlacementTolerance) {
        return std::array<double, 2>{(r->ax + ox) - r->bx, (r->ay + oy) - r->by};
      }
      if (r->spread - rounding > glyph_mask_cache::kPlacementTolerance) return std::nullopt;
    }
    return glyph_mask_cache::origin_of(outline, outline.size(), matrix,
                                       [&glyph, &outline](std::size_t i) { return glyph.placed(outline[i]); });
  }
  return glyph_mask_cache::origin_of(outline, path.size(), matrix,
                                     [&path](std::size_t i) -> const PathSegment& { return path[i]; });
}

GlyphFillMark GlyphFillMark::of(const vorn_geometry::PsPath& path, const vorn_graphics::GlyphPlacement& glyph) {
  if (!glyph.places_path()) return of(path);
  if (!glyph.outline || glyph.outline->empty()) return {};
  const std::vector<PathSegment>& outline = *glyph.outline;
  return {outline.size(), glyph.placed(outline.front()), glyph.placed(outline[outline.size() / 2])};
}

std::array<double, 2> GlyphOnGrid::shift() const {
  using glyph_mask_cache::kPhases;
  return {grid_x + phase_x / kPhases - x, grid_y + phase_y / kPhases - y};
}

std::optional<GlyphOnGrid> glyph_on_grid(const vorn_geometry::PsPath& path, const vorn_graphics::GlyphPlacement& glyph,
                                         const vorn_pixmill_path::Transform& transform,
                                         const std::optional<std::array<double, 2>>* origin) {
  return glyph_mask_cache::place_glyph(path, glyph, transform, origin);
}

bool draw_cached_glyph(vorn_pixmill::Pixmap& target, const GlyphOnGrid& placed,
                       const vorn_graphics::GlyphPlacement& glyph, const vorn_pixmill::Paint& paint,
                       std::optional<vorn_pixmill::MaskRef> clip, const vorn_pixmill::CoverageBlit* writer) {
  using namespace glyph_mask_cache;
  if (!glyph.outline || !paint.is_solid_color()) return false;
  const auto& l = placed.linear;
  Key key;
  key.outline = glyph.outline.get();
  key.matrix = {std::bit_cast<std::uint32_t>(l[0] + 0.0f), std::bit_cast<std::uint32_t>(l[1] + 0.0f),
                std::bit_cast<std::uint32_t>(l[2] + 0.0f), std::bit_cast<std::uint32_t>(l[3] + 0.0f)};
  key.phase_x = placed.phase_x;
  key.phase_y = placed.phase_y;
  key.anti_alias = paint.anti_alias;
  key.seal();
  Front& nearby = front();
  const Entry* entry = nearby.find(key);
  // Holds an entry not found in the front table until it is drawn.
  std::shared_ptr<const Entry> kept;
  if (entry) {
    cache().count_hit();
  } else {
    kept = cache().find(key);
    if (!kept) {
      Entry scanned = scan_glyph(glyph, linear_of(placed), key.phase_x, key.phase_y, key.anti_alias);
      scanned.key = key;
      kept = std::make_shared<const Entry>(std::move(scanned));
      cache().keep(key, kept);
    }
    entry = kept.get();
    nearby.keep(kept);
  }
  if (entry->ordinary) return false;
  if (!entry->coverage) return true;
  // Within ±kMaxOrigin + kMaxCachedGlyphSide: no overflow.
  const std::int32_t x = vorn_common::sat_cast<std::int32_t>(placed.grid_x) + entry->left;
  const std::int32_t y = vorn_common::sat_cast<std::int32_t>(placed.grid_y) + entry->top;
  if (writer) {
    writer->draw(x, y, entry->coverage->as_ref());
    return true;
  }
  target.as_mut().draw_coverage(x, y, entry->coverage->as_ref(), paint, clip);
  return true;
}

GlyphMaskStats glyph_mask_stats() { return glyph_mask_cache::cache().stats(); }

void clear_glyph_masks() { glyph_mask_cache::cache().clear(); }

}  // namespace vorn_render
