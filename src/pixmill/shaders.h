#pragma once
// What a paint draws: one solid colour, a linear gradient, a radial
// (two-point conical) gradient, or an image drawn through a transform (a
// pattern). Each shader pushes the pipeline stages that compute the
// premultiplied source colour; the blitter adds coverage, blending and
// storing.

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "pixmill/color.h"
#include "pixmill/pixmap.h"
#include "pixmill_path/point.h"
#include "pixmill_path/transform.h"

namespace vorn_pixmill {

class RasterPipelineBuilder;
struct Shader;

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

  // Adds end stops at 0 and 1 where the first and last positions are not
  // there (with the colours of their neighbours), makes positions
  // non-decreasing within 0..1 (NaN counts as 1) and records opacity and
  // even spacing. stops must not be empty (empty stops give a transparent
  // gradient).
  static Gradient make(std::vector<GradientStop> stops, SpreadMode spread_mode,
                       vorn_pixmill_path::Transform transform, vorn_pixmill_path::Transform unit_transform);

  using StagePusher = std::function<void(RasterPipelineBuilder&)>;
  // Pushes seed, transform, tiling and colour stages; before_tiling and
  // after_color (either may be empty) add the stages of a gradient kind.
  // False, with a warning, when the transform cannot be inverted.
  bool push_stages(RasterPipelineBuilder& builder, const StagePusher& before_tiling,
                   const StagePusher& after_color) const;
};

// Alternative index = shader kind (0 SolidColor .. 3 Pattern).
struct Shader {
  struct SolidColor {
    Color color;  // straight alpha
  };
  struct LinearGradient {
    Gradient gradient;

    // The gradient from start (t = 0) to end (t = 1) in gradient space.
    // None for no stops, a non-finite length or a transform that cannot be
    // inverted; one stop, or a line shorter than 2^-15, gives a solid
    // colour.
    static std::optional<Shader> make(vorn_pixmill_path::Point start, vorn_pixmill_path::Point end,
                                      std::vector<GradientStop> stops, SpreadMode spread_mode,
                                      vorn_pixmill_path::Transform transform);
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
    // The row of the transform's device space that is the target's row 0:
    // each pixel is sampled where its own row of that space maps, the
    // same whichever target shows it.
    std::uint32_t row_origin = 0;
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

  // Appends the stages (and their parameters) that produce the source
  // colour. False means nothing may be drawn with this shader.
  bool push_stages(RasterPipelineBuilder& builder) const;

  // Multiplies the shader's alpha by opacity, taken within 0..1 (NaN counts
  // as 1).
  void apply_opacity(float opacity) noexcept;

  // Post-concatenates ts to the transform of a gradient or pattern, so
  // that it draws as mapped by ts as well; a solid colour is unchanged.
  void transform(const vorn_pixmill_path::Transform& ts) noexcept;
  // Draws into a target whose row 0 is row origin of the shader's device
  // space: a pattern samples each pixel from its own row of that space
  // (row_origin), the others are moved up by origin.
  void place_rows(std::uint32_t origin) noexcept;
};

namespace shaders::radial_gradient {
// The conical stages around the gradient's colour stages.
bool push_stages(const Shader::RadialGradient& shader, RasterPipelineBuilder& builder);
}  // namespace shaders::radial_gradient

namespace shaders::pattern {
// Sampling stages for the pattern's image; nearest-neighbour whenever the
// inverse transform is a pure translation.
bool push_stages(const Shader::Pattern& shader, RasterPipelineBuilder& builder);
}  // namespace shaders::pattern

}  // namespace vorn_pixmill
