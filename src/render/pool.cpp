#include "render/pool.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "render/pool_internal.h"

namespace vorn_render::thread_pool {

namespace {

struct PoolState {
  std::mutex mutex;
  std::unique_ptr<oneapi::tbb::global_control> limit;
  // Every slot is for pool threads, so that a pool of one still runs
  // detached jobs; the calling thread of parallel work joins when a slot is
  // free and otherwise waits for the pool.
  oneapi::tbb::task_arena* arena = nullptr;
  std::uint32_t count = 0;
  // A replaced arena may still run work started on it; it is kept.
  std::vector<std::unique_ptr<oneapi::tbb::task_arena>> arenas;
};

PoolState& pool_state() {
  static PoolState state;
  return state;
}

oneapi::tbb::task_arena& pool_arena_locked(PoolState& s) {
  if (!s.arena) {
    const std::uint32_t n = s.count ? s.count : kDefaultThreadCount;
    // The scheduler's own limit counts the threads that run work on behalf
    // of external threads too; one more keeps n pool threads available.
    s.limit = std::make_unique<oneapi::tbb::global_control>(
        oneapi::tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(n) + 1);
    s.arenas.push_back(std::make_unique<oneapi::tbb::task_arena>(static_cast<int>(n), 0));
    s.arena = s.arenas.back().get();
    s.count = n;
  }
  return *s.arena;
}

oneapi::tbb::task_arena& pool_arena() {
  PoolState& s = pool_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return pool_arena_locked(s);
}

}  // namespace

void set_thread_count(std::uint32_t count) {
  PoolState& s = pool_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const std::uint32_t n = std::clamp<std::uint32_t>(count, 1, kMaxThreadCount);
  if (s.arena && s.count == n) return;
  s.arena = nullptr;
  s.count = n;
  s.limit.reset();
  pool_arena_locked(s);
}

std::uint32_t thread_count() {
  PoolState& s = pool_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  pool_arena_locked(s);
  return s.count;
}

void parallel_for_index(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  oneapi::tbb::task_arena& arena = pool_arena();
  arena.execute([&] {
    oneapi::tbb::parallel_for(
        oneapi::tbb::blocked_range<std::size_t>(0, count, 1),
        [&](const oneapi::tbb::blocked_range<std::size_t>& r) {
          for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
        },
        oneapi::tbb::simple_partitioner());
  });
}

void spawn_detached(std::function<void()> job) {
  pool_arena().enqueue(std::move(job));
}

}  // namespace vorn_render::thread_pool
