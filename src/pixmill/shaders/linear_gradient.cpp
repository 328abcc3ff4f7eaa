#include "pixmill/shaders.h"
#include "pixmill_path/scalar.h"

namespace vorn_pixmill {
namespace {

using vorn_pixmill_path::Point;
using vorn_pixmill_path::Transform;

// A line this short has no direction to speak of.
constexpr float kDegenerateLength = 1.0f / 32768.0f;

// The colour a repeated or reflected gradient averages to over one period,
// from the stops as given. Stops out of order can push it outside 0..1; it
// is clamped (non-finite channels become 0) so the result is always valid.
Color average_color(const std::vector<GradientStop>& stops) noexcept {
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
  for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
    const Color& c0 = stops[i].color;
    const Color& c1 = stops[i + 1].color;
    const float w = stops[i + 1].position - stops[i].position;
    r += (c0.r + c1.r) * w * 0.5f;
    g += (c0.g + c1.g) * w * 0.5f;
    b += (c0.b + c1.b) * w * 0.5f;
    a += (c0.a + c1.a) * w * 0.5f;
  }
  const GradientStop& first = stops.front();
  if (first.position > 0.0f) {
    r += first.color.r * first.position;
    g += first.color.g * first.position;
    b += first.color.b * first.position;
    a += first.color.a * first.position;
  }
  const GradientStop& last = stops.back();
  if (last.position < 1.0f) {
    const float w = 1.0f - last.position;
    r += last.color.r * w;
    g += last.color.g * w;
    b += last.color.b * w;
    a += last.color.a * w;
  }
  return Color{color::normalize(r), color::normalize(g), color::normalize(b), color::normalize(a)};
}

}  // namespace

std::optional<Shader> Shader::LinearGradient::make(Point start, Point end, std::vector<GradientStop> stops,
                                                   SpreadMode spread_mode, Transform transform) {
  if (stops.empty()) return std::nullopt;
  if (stops.size() == 1) return Shader(SolidColor{stops[0].color});

  const float length = (end - start).length();
  if (!vorn_pixmill_path::scalar::is_finite(length)) return std::nullopt;

  if (length <= kDegenerateLength) {
    if (spread_mode == SpreadMode::Pad) return Shader(SolidColor{stops.back().color});
    return Shader(SolidColor{average_color(stops)});
  }

  if (!transform.invert()) return std::nullopt;

  // Rotate about start so that the line lies along x, then move start to
  // the origin and scale the line to unit length.
  const Point u = length == 0.0f ? Point{0.0f, 0.0f} : Point{(end.x - start.x) / length, (end.y - start.y) / length};
  const Transform rotation{u.x,
                           u.y,
                           -u.y,
                           u.x,
                           start.x * (1.0f - u.x) - start.y * u.y,
                           start.y * (1.0f - u.x) + start.x * u.y};
  const Transform unit =
      rotation.post_translate(-start.x, -start.y).post_scale(1.0f / length, 1.0f / length);

  LinearGradient lg;
  lg.gradient = Gradient::make(std::move(stops), spread_mode, transform, unit);
  return Shader(std::move(lg));
}

}  // namespace vorn_pixmill
