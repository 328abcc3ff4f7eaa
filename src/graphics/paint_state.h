#pragma once
// The paint state that the elements of a display list and the interpreter's
// graphics state share: blend modes, intents, sampled tint transforms, spot
// colours, transfer, halftone, black-generation and undercolour-removal
// state, and the fill, stroke and clip parameters. graphics/paint_records.h
// adds the image and shading records and the page-sink interface.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/box.h"
#include "graphics/color.h"
#include "graphics/shared_types.h"

namespace vorn_graphics {

using SharedDoubles = std::shared_ptr<const std::vector<double>>;

inline constexpr Matrix6 kIdentity6{1, 0, 0, 1, 0, 0};

// Blend modes, one byte in PDF order; other values act as Normal.
enum BlendMode : std::uint8_t {
  kBlendNormal = 0, kBlendMultiply, kBlendScreen, kBlendOverlay, kBlendDarken,
  kBlendLighten, kBlendColorDodge, kBlendColorBurn, kBlendHardLight,
  kBlendSoftLight, kBlendDifference, kBlendExclusion, kBlendHue,
  kBlendSaturation, kBlendColor, kBlendLuminosity
};

// Rendering intent of the paint records (not the colour cache's order).
enum PaintIntent : std::uint8_t {
  kIntentRelativeColorimetric = 0, kIntentAbsoluteColorimetric = 1,
  kIntentPerceptual = 2, kIntentSaturation = 3
};

// CMYK channel mask bits; 0 is treated as all four by devices.
inline constexpr std::uint8_t kChanCyan = 1, kChanMagenta = 2, kChanYellow = 4,
                              kChanBlack = 8, kChanAll = 15;

// A sampled tint transform: grid_points^inputs grid points, `outputs` values
// each, first input axis slowest.
struct TintLookupTable {
  std::vector<float> samples;
  std::uint32_t inputs = 1;
  std::uint32_t outputs = 0;
  std::uint32_t grid_points = 2;

  // Linear interpolation on one axis; inputs outside [0,1] extrapolate.
  void lookup_1d(float t, float out[4]) const;
  // Multilinear interpolation over up to 8 axes; samples past the end
  // contribute 0.
  void lookup_nd(std::span<const float> in, std::span<float> out) const;
};
using SharedTint = std::shared_ptr<const TintLookupTable>;

// The device family of a colour space: a transparency group's /CS, the
// alternate of a spot colour space.
enum class ColorFamily : std::uint8_t { Unspecified, Gray, Rgb, Cmyk };

struct SpotColorSpace {
  // One name (Separation) or a vector of names (DeviceN).
  std::variant<std::string, std::vector<std::string>> names;
  ColorFamily alternate = ColorFamily::Cmyk;  // Gray, Rgb, or Cmyk for every other space
  SharedTint tint;
};

struct SpotColor {
  std::vector<double> tints;
  SpotColorSpace space;
};

// The rare parts of these states are held out of line, so that the paint
// records of every fill and stroke stay small.
struct TransferState {
  vorn_common::OptionalBox<std::array<SharedDoubles, 4>> per_component;
  SharedDoubles single;

  bool has_functions() const;
};

struct HalftoneScreen {
  double frequency = 60;
  double angle = 0;
  SharedBytes spot_function_source;      // "{ ... }" procedure text
  SharedDoubles spot_function_samples;   // 64 x 64 grid over [-1,1]^2
};
using SharedScreen = std::shared_ptr<const HalftoneScreen>;

struct HalftoneState {
  vorn_common::OptionalBox<std::array<SharedScreen, 4>> per_colorant;
  SharedScreen screen;
};

struct BgUcrState {
  SharedDoubles black_generation;
  SharedDoubles undercolor_removal;
};

// Exact, case-sensitive: Cyan 1, Magenta 2, Yellow 4, Black 8, All 15, else 0.
std::uint8_t cmyk_channel_for_name(std::string_view name);

// Whether a Separation or DeviceN space of these colorant names makes no
// marks: it names some, and each is None. The PostScript and PDF readers
// keep their names in their own types; `text` gives each as characters.
template <class Names, class Text>
bool colorants_make_no_marks(const Names& names, Text text) {
  bool any = false;
  for (const auto& name : names) {
    if (std::string_view(text(name)) != "None") return false;
    any = true;
  }
  return any;
}

// The process inks a Separation colour puts down, which overprinting leaves
// the other inks beside (a DeviceColor's reserved_cmyk): the tint, clamped,
// in the one channel its colorant's mask names, and none at all for a
// colorant outside the four. "All" has none: its colour is its alternate's
// in every channel.
std::optional<Cmyk> separation_process_inks(std::uint8_t mask, double tint);

// A DeviceN colour's, gathered colorant by colorant: each process colorant
// (all four channels for "All") lays its tint over what the others laid.
class DeviceNProcessInks {
 public:
  void add(std::uint8_t mask, double tint);
  Cmyk inks() const { return {1 - left_[0], 1 - left_[1], 1 - left_[2], 1 - left_[3]}; }

 private:
  std::array<double, 4> left_{1, 1, 1, 1};  // of each channel, what no colorant covered
};

struct FillParams {
  DeviceColor color;
  TransferState transfer;
  HalftoneState halftone;
  vorn_common::OptionalBox<SpotColor> spot;  // out of line: rare
  Matrix6 ctm = kIdentity6;
  BgUcrState bg_ucr;
  double alpha = 1.0;
  std::uint32_t overprint_mode = 0;
  FillRule fill_rule = kNonZero;
  bool glyph_outline = false;
  bool overprint = false;
  bool overprint_mode_explicit = false;
  bool cmyk_source = false;
  bool alpha_is_shape = false;
  std::uint8_t painted_channels = 0;
  std::uint8_t rendering_intent = 0;
  std::uint8_t blend_mode = 0;
};

struct StrokeParams {
  DeviceColor color;
  TransferState transfer;
  HalftoneState halftone;
  std::vector<double> dash;
  double dash_phase = 0;
  vorn_common::OptionalBox<SpotColor> spot;  // out of line: rare
  double line_width = 1.0;
  double miter_limit = 10.0;
  Matrix6 ctm = kIdentity6;
  BgUcrState bg_ucr;
  double alpha = 1.0;
  std::uint32_t overprint_mode = 0;
  bool stroke_adjust = false;
  bool glyph_outline = false;
  bool overprint = false;
  bool overprint_mode_explicit = false;
  bool cmyk_source = false;
  bool alpha_is_shape = false;
  std::uint8_t line_cap = 0;   // 0 butt, 1 round, 2 projecting square
  std::uint8_t line_join = 0;  // 0 miter, 1 round, 2 bevel
  std::uint8_t painted_channels = 0;
  std::uint8_t rendering_intent = 0;
  std::uint8_t blend_mode = 0;
};

struct ClipParams {
  // Clip to a stroke's outline. Out of line: rare, and as large as the rest
  // of a display-list element.
  vorn_common::OptionalBox<StrokeParams> stroke;
  Matrix6 ctm = kIdentity6;
  FillRule fill_rule = kNonZero;
};

}  // namespace vorn_graphics
