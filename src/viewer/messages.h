#pragma once
// The messages of viewer mode. Pages leave the interpreter side as
// PageTuple values (graphics/page_tuple.h) on the page channel; the forwarder
// numbers them and turns boundaries into job messages for the window; the
// window answers with one ScreenInfo, acknowledgements, dropped paths and
// password answers.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "graphics/page_tuple.h"
#include "graphics/shared_types.h"

namespace vorn_viewer {

using vorn_graphics::PageTuple;

// One page of the current job.
struct PageMsg {
  vorn_graphics::DisplayList list;
  double dpi = 0.0;
  vorn_graphics::SharedBytes icc_profile;  // CMYK profile in effect; null for PostScript pages
  std::uint32_t width = 0;                 // device pixels at dpi
  std::uint32_t height = 0;
  std::uint32_t page_number = 1;  // from 1 within the current job
  bool output_intent = false;     // the profile is the document's output intent
};

// A new job or document begins: the input `file_name`, whose pages follow
// those of the inputs before it, or replace every page the window holds
// when `replaces` (a dropped file).
struct JobStartedMsg {
  std::string file_name;
  bool replaces = false;
};
// The current job has sent its last page.
struct JobFinishedMsg {};

// The PDF at `file_name` (the path as given) needs a password; `retry` is
// true when the previous answer was wrong.
struct PasswordRequestMsg {
  std::string file_name;
  bool retry = false;
};

using ViewerMsg = std::variant<PageMsg, JobStartedMsg, JobFinishedMsg, PasswordRequestMsg>;

// Sent at most once by the window; nothing on the interpreter side reads it.
struct ExplicitDpi {
  double dpi = 0.0;  // the --dpi value
};
struct ScreenWidth {
  double width = 0.0;  // monitor width in points x pixels per point x 0.85
};
using ScreenInfo = std::variant<ExplicitDpi, ScreenWidth>;

// The window's acknowledgement that the next job of a multi-file run may
// start.
struct Acknowledgement {};

// A password answer; none when the user cancelled the prompt.
using PasswordAnswer = std::optional<std::string>;

}  // namespace vorn_viewer
