#pragma once
// Edges: fixed-point records that step down the raster one edge row at a
// time and give the x where a segment crosses each row. An edge row is
// 1/2^shift of a pixel (shift 0 for aliased filling, 2 for anti-aliased
// filling); x and dx are 16.16 values in those units, x taken at the centre
// of the current row. Curve edges walk their curve as a sequence of
// straight pieces by forward differencing.

#include <cstdint>
#include <optional>
#include <span>

#include "pixmill_path/point.h"

namespace vorn_pixmill {

using vorn_pixmill_path::Point;

struct LineEdge {
  // Index links of the fillers' active list; kNone when absent.
  static constexpr std::uint32_t kNone = 0xffffffffu;
  std::uint32_t prev = kNone;
  std::uint32_t next = kNone;
  std::int32_t x = 0;   // 16.16 at the centre of the current row
  std::int32_t dx = 0;  // 16.16 change of x per row
  std::int32_t first_y = 0;
  std::int32_t last_y = 0;  // inclusive
  std::int8_t winding = 0;  // +1 toward larger y, -1 otherwise

  // None when both ends fall in the same row.
  static std::optional<LineEdge> make(Point p0, Point p1, int shift) noexcept;

  // Makes this the straight piece from (x0, y0) to (x1, y1), given in
  // 16.16; false (and unchanged) when both ends round to the same row.
  bool update(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) noexcept;
};

// Forward-difference state of a quadratic edge (16.16).
struct QuadState {
  std::int32_t qx = 0, qy = 0;
  std::int32_t qdx = 0, qdy = 0;
  std::int32_t qddx = 0, qddy = 0;
  std::int32_t qlast_x = 0, qlast_y = 0;
  std::int8_t curve_count = 0;  // pieces left, counting down to 0
  std::uint8_t curve_shift = 0;
};

// Forward-difference state of a cubic edge (16.16).
struct CubicState {
  std::int32_t cx = 0, cy = 0;
  std::int32_t cdx = 0, cdy = 0;
  std::int32_t cddx = 0, cddy = 0;
  std::int32_t cdddx = 0, cdddy = 0;
  std::int32_t clast_x = 0, clast_y = 0;
  std::int8_t curve_count = 0;  // negative, counting up to 0
  std::uint8_t curve_shift = 0;
  std::uint8_t dshift = 0;
};

struct QuadraticEdge {
  LineEdge line;
  QuadState curve;

  // The points must be monotonic in y. None when the curve covers no row
  // or no piece of it covers one.
  static std::optional<QuadraticEdge> make(std::span<const Point, 3> points, int shift) noexcept;
  // Advances to the next piece that covers a row; false when used up.
  bool update() noexcept;
};

struct CubicEdge {
  LineEdge line;
  CubicState curve;

  static std::optional<CubicEdge> make(std::span<const Point, 4> points, int shift) noexcept;
  bool update() noexcept;
};

namespace edge {
bool update_quadratic(LineEdge& line, QuadState& q) noexcept;
bool update_cubic(LineEdge& line, CubicState& c) noexcept;
}  // namespace edge

// One line, quadratic or cubic edge; the fillers reach the LineEdge part of
// each the same way.
struct Edge {
  enum class Kind : std::uint8_t { Line = 0, Quadratic = 1, Cubic = 2 };

  LineEdge line;
  Kind kind = Kind::Line;
  union {
    QuadState quad;
    CubicState cubic;
  };

  Edge() noexcept : cubic() {}
  explicit Edge(const LineEdge& l) noexcept : line(l), kind(Kind::Line), cubic() {}
  explicit Edge(const QuadraticEdge& q) noexcept : line(q.line), kind(Kind::Quadratic), quad(q.curve) {}
  explicit Edge(const CubicEdge& c) noexcept : line(c.line), kind(Kind::Cubic), cubic(c.curve) {}

  // For a curve edge whose current piece has ended: whether pieces remain,
  // and advancing to the next one.
  bool has_more_pieces() const noexcept {
    if (kind == Kind::Quadratic) return quad.curve_count > 0;
    if (kind == Kind::Cubic) return cubic.curve_count < 0;
    return false;
  }
  bool update() noexcept {
    if (kind == Kind::Quadratic) return edge::update_quadratic(line, quad);
    if (kind == Kind::Cubic) return edge::update_cubic(line, cubic);
    return false;
  }
};

}  // namespace vorn_pixmill
