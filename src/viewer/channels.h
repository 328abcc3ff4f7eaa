#pragma once
// Every channel of viewer mode and the shared cancel flag, made at once and
// handed out by owner: the forwarder, the start-up code, the interpreter
// worker and the window each take their group of ends.
//
//   page channel         PageTuple, unbounded    worker -> forwarder
//   forwarder channel    ViewerMsg, unbounded    forwarder (+ worker for password
//                                                requests) -> start-up code, then relay
//   screen channel       ScreenInfo, 1           window -> start-up code (never read)
//   acknowledgement      Acknowledgement, 0      window -> worker (job driver)
//   dropped paths        text, unbounded         window -> worker
//   passwords            PasswordAnswer, unbounded  window -> worker
//
// The cancel flag is read and written with relaxed order: the window stores
// true when files are dropped, the worker stores false when it takes a
// dropped path, the interpreter and the PDF pages loop read it.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/channel.h"
#include "viewer/messages.h"

namespace vorn_viewer {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct ForwarderEnds {
  vorn_common::Receiver<PageTuple> pages;
  vorn_common::Sender<ViewerMsg> messages;
};

struct StartupEnds {
  vorn_common::Receiver<ViewerMsg> messages;
  vorn_common::Receiver<ScreenInfo> screen;  // kept, unread, until the process ends
};

struct WorkerEnds {
  vorn_common::Sender<PageTuple> pages;
  vorn_common::Receiver<Acknowledgement> acknowledgements;
  vorn_common::Receiver<std::string> dropped_paths;
  vorn_common::Receiver<PasswordAnswer> passwords;
  CancelFlag cancel;
};

// What the window holds; dropping a sender is how the window's quitting
// reaches the interpreter side.
struct WindowEnds {
  vorn_common::Sender<ScreenInfo> screen;
  vorn_common::Sender<Acknowledgement> acknowledgements;
  vorn_common::Sender<std::string> dropped_paths;
  vorn_common::Sender<PasswordAnswer> passwords;
  CancelFlag cancel;
};

struct ViewerChannels {
  ForwarderEnds forwarder;
  StartupEnds startup;
  WorkerEnds worker;
  WindowEnds window;
};

ViewerChannels create_channels();

// What the start-up code hands the window once the first message is there.
struct ViewerStart {
  vorn_common::Receiver<ViewerMsg> messages;  // the viewer channel, first message queued
  WindowEnds ends;
  std::optional<double> dpi;                 // --dpi
  std::optional<std::string> first_path;     // the first input path
  std::optional<std::pair<double, double>> initial_page_size;  // points, from an EPS box
  vorn_graphics::SharedBytes cmyk_profile;   // for the window's renders; null with --no-icc
  bool no_aa = false;
};

}  // namespace vorn_viewer
