#pragma once
// The colour-management settings of the command line, handed to the making
// of an interpreter, to the PDF-to-PNG path and (as a copy) to the viewer's
// interpreter worker.

#include <optional>
#include <string>

#include "graphics/icc.h"

namespace vorn_cli {

struct IccCliConfig {
  std::optional<std::string> output_profile;  // --output-profile
  std::optional<std::string> cmyk_profile;    // --cmyk-profile
  bool no_icc = false;                        // --no-icc
  bool use_output_intent = true;              // --use-output-intent / --no-output-intent
  vorn_graphics::BpcMode bpc = vorn_graphics::BpcMode::Auto;  // --bpc
};

}  // namespace vorn_cli
