// The first use of the CID and Unicode tables from several threads at once:
// this binary touches no table before the threads start, so every thread
// meets the tables unbuilt.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fonts/cid_unicode.h"

namespace {

using namespace vorn_fonts::cid_unicode;

TEST(PdfCidUnicodeThreads, FirstUseFromSeveralThreads) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<std::vector<std::optional<std::uint32_t>>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (const char* o : {"Japan1", "GB1", "CNS1", "Korea1"}) {
        seen[t].push_back(cid_to_unicode(o, 1));
        seen[t].push_back(cid_to_unicode(o, 34));
        const auto back = unicode_to_cid(o, 0x41);
        seen[t].push_back(back ? std::optional<std::uint32_t>(*back) : std::nullopt);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(seen[0][0], 0xA0u);
  EXPECT_EQ(seen[0][1], 0x41u);
  EXPECT_EQ(seen[0][2], 34u);
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]) << t;
  // What the threads saw is what the built tables hold.
  const auto japan = load_table(builtin_table("Japan1"));
  EXPECT_EQ(seen[0][0], japan.at(1));
}

}  // namespace
