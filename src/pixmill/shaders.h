#pragma once
// What a paint draws: the shader records. Stage pushing, opacity and the
// gradient constructors belong to the shader modules that build on these
// records.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "pixmill/color.h"
#include "pixmill/pixmap.h"
#include "pixmill_path/transform.h"

namespace vorn_pixmill {

enum class SpreadMode : std::uint8_t { Pad = 0, Reflect = 1, Repeat = 2 };
enum class FilterQuality : std::uint8_t { Nearest = 0, Bilinear = 1, Bicubic = 2 };

struct GradientStop {
  float position = 0.0f;  // 0..1
  Color color;             // straight alpha
  bool operator==(const GradientStop&) const noexcept = default;
};

struct Gradient {
  // After construction at least two, the first at 0 and the last at 1,
  // positions non-decreasing.
  std::vector<GradientStop> stops;
  SpreadMode spread_mode = SpreadMode::Pad;
  vorn_pixmill_path::Transform transform;       // gradient space to device space
  vorn_pixmill_path::Transform unit_transform;  // user space to the unit space of t
  bool all_opaque = false;     // every stop alpha is exactly 1
  bool evenly_spaced = false;  // stop positions evenly spaced within 2^-12
};

// Alternative index = shader kind (0 SolidColor .. 3 Pattern).
struct Shader {
  struct SolidColor {
    Color color;  // straight alpha
  };
  struct LinearGradient {
    Gradient gradient;
  };
  struct RadialGradient {
    Gradient gradient;
    std::optional<float> focal_r1;
  };
  // An image drawn through a transform; borrows its pixels.
  struct Pattern {
    PixmapRef pixmap;
    vorn_pixmill_path::Transform transform;  // image space to device space
    float opacity = 1.0f;                    // 0..1
    FilterQuality quality = FilterQuality::Nearest;
    SpreadMode spread_mode = SpreadMode::Pad;
  };

  enum Kind : std::uint8_t { kSolidColor = 0, kLinearGradient, kRadialGradient, kPattern };

  using Variant = std::variant<SolidColor, LinearGradient, RadialGradient, Pattern>;
  Variant v;

  Shader() : v(SolidColor{Color::black()}) {}
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, Shader>)
  Shader(T&& alt) : v(std::forward<T>(alt)) {}  // NOLINT: implicit by design

  std::size_t kind() const noexcept { return v.index(); }
  template <class T> T* get_if() noexcept { return std::get_if<T>(&v); }
  template <class T> const T* get_if() const noexcept { return std::get_if<T>(&v); }

  // A solid colour of alpha exactly 1, or a linear gradient whose stops are
  // all opaque; radial gradients and patterns never count as opaque.
  bool is_opaque() const noexcept {
    if (const auto* s = get_if<SolidColor>()) return s->color.a == 1.0f;
    if (const auto* g = get_if<LinearGradient>()) return g->gradient.all_opaque;
    return false;
  }
};

}  // namespace vorn_pixmill
