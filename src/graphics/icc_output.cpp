/*
 * Builds and applies the transform that takes rendered sRGB pixels into the output profile.
 * make_output_profile does the part that can be refused: it parses the bytes, insists on RGB data
 * and asks the engine for an 8-bit transform. apply_output_profile then runs RGBA pixels through
 * that result, packing their colour samples into a three-channel buffer and writing them back.
 */
#include "graphics/icc_output.h"

#include <algorithm>
#include <array>
#include <vector>

#include "graphics/icc.h"
#include "graphics/icc_engine.h"

namespace vorn_graphics::icc {

namespace {
namespace output_profile {

// Pixels converted per engine call: a row of a wide page in a few calls,
// with a buffer that stays small.
constexpr std::size_t kChunkPixels = 4096;

}  // namespace output_profile
}  // namespace

std::expected<OutputProfile, std::string> make_output_profile(SharedBytes bytes) {
  if (!bytes) return std::unexpected(std::string("no profile"));
  auto parsed = engine::parse_profile(*bytes);
  if (!parsed) return std::unexpected(parsed.error());
  EngineProfile& destination = **parsed;
  if (destination.color_space() != cmsSigRgbData)
    return std::unexpected("data color space '" + engine::color_space_name(destination.color_space()) +
                           "'; expected RGB");
  const SharedProfile srgb = engine::create_srgb();
  static constexpr std::array<IccIntent, 2> kIntents = {IccIntent::RelativeColorimetric, IccIntent::Perceptual};
  // Texts left in this thread's buffer by earlier engine calls must not turn up as the reason for
  // a refusal below.
  engine::clear_errors();
  SharedExecutor8 transform = engine::make_transform_u8(*srgb, 3, destination, 3, kIntents);
  if (!transform) return std::unexpected(engine::error_text("no transform into the profile"));
  return OutputProfile{std::move(bytes), std::move(transform)};
}

bool apply_output_profile(const OutputProfile& profile, std::span<std::uint8_t> rgba) {
  // A profile without a transform leaves the pixels as they are and counts as success.
  if (!profile.from_srgb) return true;
  const std::size_t pixels = rgba.size() / 4;
  // Sized for the largest chunk and reused: 10000 pixels run as 4096, 4096 and 1808.
  std::vector<std::uint8_t> in(std::min(pixels, output_profile::kChunkPixels) * 3);
  std::vector<std::uint8_t> out(in.size());
  for (std::size_t first = 0; first < pixels; first += output_profile::kChunkPixels) {
    const std::size_t n = std::min(output_profile::kChunkPixels, pixels - first);
    std::uint8_t* px = rgba.data() + first * 4;
    for (std::size_t i = 0; i < n; ++i) {
      in[i * 3] = px[i * 4];
      in[i * 3 + 1] = px[i * 4 + 1];
      in[i * 3 + 2] = px[i * 4 + 2];
    }
    if (!profile.from_srgb->run_u8(std::span(in.data(), n * 3), std::span(out.data(), n * 3))) return false;
    for (std::size_t i = 0; i < n; ++i) {
      px[i * 4] = out[i * 3];
      px[i * 4 + 1] = out[i * 3 + 1];
      px[i * 4 + 2] = out[i * 3 + 2];
    }
  }
  return true;
}

}  // namespace vorn_graphics::icc
