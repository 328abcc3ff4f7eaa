/*
 * Checks how channels pass values between threads, how they block and how they report the other
 * side's going away. Main and helper threads share a channel through copied, moved or referenced
 * handles, and atomic flags show whether a blocked send has returned. Short sleeps give a helper
 * time to block before the main thread acts. Capacities one and zero separate a full buffer from a
 * direct hand-over.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "common/channel.h"

using namespace std::chrono_literals;
using vorn_common::bounded_channel;
using vorn_common::ChannelError;
using vorn_common::unbounded_channel;

TEST(Channel, ManySendersKeepTheirOrderAndDisconnectAfterDraining) {
  auto [tx, rx] = unbounded_channel<std::pair<int, int>>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([t, tx = tx] {
      for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send({t, i}).has_value());
    });
  // The threads hold copies of their own. Without giving up this one the channel would keep a live
  // sender, and the loop below would wait for ever after the last value.
  tx.disconnect();
  std::vector<int> next(3, 0);
  int total = 0;
  for (;;) {
    auto v = rx.recv();
    if (!v) {
      EXPECT_EQ(v.error(), ChannelError::Disconnected);
      break;
    }
    // Senders may interleave, so order is checked for each by itself: the value must be the next
    // number expected from that thread.
    EXPECT_EQ(v->second, next[v->first]++);
    ++total;
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(total, 3000);
  EXPECT_EQ(rx.try_recv().error(), ChannelError::Disconnected);
}

TEST(Channel, TryAndTimedReceive) {
  auto [tx, rx] = unbounded_channel<int>();
  EXPECT_EQ(rx.try_recv().error(), ChannelError::Empty);
  EXPECT_EQ(rx.recv_timeout(10ms).error(), ChannelError::Timeout);
  std::thread late([&tx] {
    std::this_thread::sleep_for(20ms);
    (void)tx.send(5);
  });
  auto v = rx.recv_timeout(30s);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, 5);
  late.join();
  // A sender that goes away without sending wakes the waiting receiver long
  // before its time-out.
  auto start = std::chrono::steady_clock::now();
  std::thread quitter([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    tx.disconnect();
  });
  EXPECT_EQ(rx.recv_timeout(30s).error(), ChannelError::Disconnected);
  // Well under the 30 s time-out, so waking by expiry would not pass, while a slow machine still
  // does.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  quitter.join();
}

TEST(Channel, BoundedSendWaitsForRoom) {
  auto [tx, rx] = bounded_channel<int>(1);
  ASSERT_TRUE(tx.send(1).has_value());
  EXPECT_EQ(tx.try_send(2).error(), ChannelError::Full);
  std::atomic<bool> second_sent{false};
  std::thread th([&, tx = tx] {
    ASSERT_TRUE(tx.send(2).has_value());
    second_sent = true;
  });
  std::this_thread::sleep_for(30ms);
  // The one slot holds 1 until the first recv below, so the second send cannot have returned,
  // however the threads are scheduled.
  EXPECT_FALSE(second_sent.load());
  EXPECT_EQ(*rx.recv(), 1);
  EXPECT_EQ(*rx.recv(), 2);
  th.join();
  EXPECT_TRUE(second_sent.load());
}

TEST(Channel, RendezvousHandsOver) {
  auto [tx, rx] = bounded_channel<std::unique_ptr<int>>(0);
  // With capacity zero there is no slot to leave a value in, and no receiver is waiting yet.
  EXPECT_EQ(tx.try_send(std::make_unique<int>(1)).error(), ChannelError::Full);
  std::atomic<bool> sent{false};
  std::thread th([&, tx = tx] {
    ASSERT_TRUE(tx.send(std::make_unique<int>(7)).has_value());
    sent = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(sent.load());
  auto v = rx.recv();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(**v, 7);
  th.join();
  EXPECT_TRUE(sent.load());
  // try_send succeeds when the receiver is already waiting.
  std::thread waiter([&] { EXPECT_EQ(*rx.recv_timeout(30s).value(), 9); });
  bool delivered = false;
  // The waiter may not have reached its receive yet, so a refused try is repeated after a
  // millisecond.
  for (int i = 0; i < 3000 && !delivered; ++i) {
    delivered = tx.try_send(std::make_unique<int>(9)).has_value();
    if (!delivered) std::this_thread::sleep_for(1ms);
  }
  waiter.join();
  EXPECT_TRUE(delivered);
}

TEST(Channel, ReceiverGoneFailsSenders) {
  auto [tx, rx] = bounded_channel<int>(1);
  ASSERT_TRUE(tx.send(1).has_value());
  std::thread blocked([tx = tx] { EXPECT_EQ(tx.send(2).error(), ChannelError::Disconnected); });
  std::this_thread::sleep_for(20ms);
  rx.disconnect();
  blocked.join();
  EXPECT_EQ(tx.send(3).error(), ChannelError::Disconnected);
  // Disconnected wins over Full, although the value 1 was never received.
  EXPECT_EQ(tx.try_send(3).error(), ChannelError::Disconnected);

  auto [rtx, rrx] = bounded_channel<int>(0);
  std::thread waiting([rtx = rtx] { EXPECT_EQ(rtx.send(1).error(), ChannelError::Disconnected); });
  // Here the receiver goes by destruction: it is moved into a local whose scope ends at once, with
  // no call to disconnect().
  std::this_thread::sleep_for(20ms);
  { auto gone = std::move(rrx); }
  waiting.join();

  // Unconnected handles fail plainly.
  vorn_common::Sender<int> none;
  EXPECT_EQ(none.send(1).error(), ChannelError::Disconnected);
  vorn_common::Receiver<int> nothing;
  EXPECT_EQ(nothing.recv().error(), ChannelError::Disconnected);
}
