#include "pixmill/blend_mode.h"

namespace vorn_pixmill::blend_mode {
namespace {

constexpr std::uint8_t kNoStage = 255;

// Indexed by blend-mode code; stage code or kNoStage.
constexpr std::uint8_t kStageOf[kBlendModeCount] = {26, 255, 1,  25, 21, 23, 19, 24, 20, 22,
                                                    18, 31,  29, 27, 30, 39, 34, 38, 33, 32,
                                                    37, 40,  35, 36, 28, 41, 42, 43, 44};

// Bit n set for code n: Destination, SourceOver, DestinationOver,
// DestinationOut, SourceAtop, Xor, Plus.
constexpr std::uint32_t kCoverageScalesSource = 0x1B1C;

}  // namespace

std::optional<BlendMode> from_code(std::uint8_t code) noexcept {
  if (code >= kBlendModeCount) return std::nullopt;
  return static_cast<BlendMode>(code);
}

std::optional<Stage> to_stage(BlendMode mode) noexcept {
  const auto code = static_cast<std::uint8_t>(mode);
  if (code >= kBlendModeCount || kStageOf[code] == kNoStage) return std::nullopt;
  return static_cast<Stage>(kStageOf[code]);
}

bool coverage_scales_source(BlendMode mode) noexcept {
  const auto code = static_cast<std::uint8_t>(mode);
  return code <= 12 && ((kCoverageScalesSource >> code) & 1u) != 0;
}

}  // namespace vorn_pixmill::blend_mode
