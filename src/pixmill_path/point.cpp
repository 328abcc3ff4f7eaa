#include "pixmill_path/point.h"

#include <cmath>

namespace vorn_pixmill_path {

float Point::length() const noexcept {
  const float sum = x * x + y * y;
  if (scalar::is_finite(sum)) return std::sqrt(sum);
  const double dx = x;
  const double dy = y;
  return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

bool Point::set_length(float length) noexcept {
  // The current length and the factor are taken in f64: a tiny vector would
  // otherwise underflow its squared length to zero and could not be scaled.
  const double dx = x;
  const double dy = y;
  const double current = std::sqrt(dx * dx + dy * dy);
  const auto factor = static_cast<float>(static_cast<double>(length) / current);
  const float nx = x * factor;
  const float ny = y * factor;
  if (!scalar::is_finite(nx) || !scalar::is_finite(ny) || (nx == 0.0f && ny == 0.0f)) {
    x = 0.0f;
    y = 0.0f;
    return false;
  }
  x = nx;
  y = ny;
  return true;
}

bool Point::normalize() noexcept { return set_length(1.0f); }

}  // namespace vorn_pixmill_path
