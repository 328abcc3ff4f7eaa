/*
 * Makes the viewer's six channels and one cancel flag, then moves the ends into four owner groups,
 * so that on return each end has a single holder and only the flag is shared.
 */
#include "viewer/channels.h"

#include <utility>

namespace vorn_viewer {

ViewerChannels create_channels() {
  auto pages = vorn_common::unbounded_channel<PageTuple>();
  auto messages = vorn_common::unbounded_channel<ViewerMsg>();
  auto screen = vorn_common::bounded_channel<ScreenInfo>(1);
  auto acks = vorn_common::bounded_channel<Acknowledgement>(0);
  auto dropped = vorn_common::unbounded_channel<std::string>();
  auto passwords = vorn_common::unbounded_channel<PasswordAnswer>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);

  ViewerChannels c;
  c.forwarder.pages = std::move(pages.receiver);
  c.forwarder.messages = std::move(messages.sender);
  c.startup.messages = std::move(messages.receiver);
  c.startup.screen = std::move(screen.receiver);
  c.worker.pages = std::move(pages.sender);
  c.worker.acknowledgements = std::move(acks.receiver);
  c.worker.dropped_paths = std::move(dropped.receiver);
  c.worker.passwords = std::move(passwords.receiver);
  // Copied here and moved only into the window's group below, so both groups point at one flag;
  // moving it already here would leave the window with a null pointer.
  c.worker.cancel = cancel;
  c.window.screen = std::move(screen.sender);
  c.window.acknowledgements = std::move(acks.sender);
  c.window.dropped_paths = std::move(dropped.sender);
  c.window.passwords = std::move(passwords.sender);
  c.window.cancel = std::move(cancel);
  return c;
}

}  // namespace vorn_viewer
