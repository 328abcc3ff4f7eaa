// The channel set of viewer mode: each channel's capacity as the window and
// the interpreter side rely on it, and the one cancel flag both hold.

#include "viewer/channels.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using vorn_common::ChannelError;

TEST(ViewerChannels, CapacitiesAndOwners) {
  auto c = vorn_viewer::create_channels();

  // Acknowledgements are a rendezvous: a try-send only lands while the job
  // driver waits, so none is ever left over for a later job.
  EXPECT_EQ(c.window.acknowledgements.try_send({}).error(), ChannelError::Full);
  std::thread waiter([&] { EXPECT_TRUE(c.worker.acknowledgements.recv()); });
  while (!c.window.acknowledgements.try_send({})) std::this_thread::yield();
  waiter.join();

  // One ScreenInfo fits; the window sends no second one.
  EXPECT_TRUE(c.window.screen.try_send(vorn_viewer::ExplicitDpi{96.0}));
  EXPECT_EQ(c.window.screen.try_send(vorn_viewer::ScreenWidth{1000.0}).error(), ChannelError::Full);

  // The rest never make a sender wait.
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(c.worker.pages.try_send({}));
    EXPECT_TRUE(c.forwarder.messages.try_send(vorn_viewer::JobStartedMsg{}));
  }
  EXPECT_TRUE(c.window.dropped_paths.try_send("x.ps"));
  EXPECT_TRUE(c.window.passwords.try_send(std::nullopt));
  EXPECT_TRUE(c.forwarder.pages.try_recv());
  EXPECT_TRUE(c.startup.messages.try_recv());
  EXPECT_EQ(*c.worker.dropped_paths.try_recv(), "x.ps");
  EXPECT_EQ(*c.worker.passwords.try_recv(), std::nullopt);

  // One flag, false at first, seen from both sides.
  ASSERT_EQ(c.window.cancel, c.worker.cancel);
  EXPECT_FALSE(c.worker.cancel->load());
  c.window.cancel->store(true);
  EXPECT_TRUE(c.worker.cancel->load());

  // A window that quits disconnects what the worker waits on.
  c.window = {};
  EXPECT_EQ(c.worker.acknowledgements.recv().error(), ChannelError::Disconnected);
  EXPECT_EQ(c.worker.passwords.recv().error(), ChannelError::Disconnected);
}

}  // namespace
