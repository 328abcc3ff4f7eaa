#pragma once
// Stage codes of the raster pipeline. The codes are fixed: stage tables are
// indexed by them and the blend-mode table stores them.

#include <cstdint>

namespace vorn_pixmill {

enum class Stage : std::uint8_t {
  move_source_to_destination = 0,
  move_destination_to_source = 1,
  clamp_0 = 2,
  clamp_a = 3,
  premultiply = 4,
  uniform_color = 5,
  seed_shader = 6,
  load_dst = 7,
  store = 8,
  load_dst_u8 = 9,
  store_u8 = 10,
  gather = 11,
  load_mask_u8 = 12,
  mask_u8 = 13,
  scale_u8 = 14,
  lerp_u8 = 15,
  scale_1_float = 16,
  lerp_1_float = 17,
  destination_atop = 18,
  destination_in = 19,
  destination_out = 20,
  destination_over = 21,
  source_atop = 22,
  source_in = 23,
  source_out = 24,
  source_over = 25,
  clear = 26,
  modulate = 27,
  multiply = 28,
  plus = 29,
  screen = 30,
  xor_ = 31,  // `xor` is a C++ alternative token
  color_burn = 32,
  color_dodge = 33,
  darken = 34,
  difference = 35,
  exclusion = 36,
  hard_light = 37,
  lighten = 38,
  overlay = 39,
  soft_light = 40,
  hue = 41,
  saturation = 42,
  color = 43,
  luminosity = 44,
  source_over_rgba = 45,
  transform = 46,
  reflect = 47,
  repeat = 48,
  bilinear = 49,
  bicubic = 50,
  pad_x1 = 51,
  reflect_x1 = 52,
  repeat_x1 = 53,
  gradient = 54,
  evenly_spaced_2_stop_gradient = 55,
  xy_to_radius = 56,
  xy_to_2pt_conical_focal_on_circle = 57,
  xy_to_2pt_conical_well_behaved = 58,
  xy_to_2pt_conical_greater = 59,
  mask_2pt_conical_degenerates = 60,
  apply_vector_mask = 61,
};

inline constexpr std::uint8_t kStageCount = 62;

}  // namespace vorn_pixmill
