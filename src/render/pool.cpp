#include "render/pool.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <mutex>

#include "render/pool_internal.h"

namespace vorn_render::thread_pool {

namespace {

namespace worker_pool {

struct State {
  std::mutex mutex;
  std::unique_ptr<oneapi::tbb::global_control> limit;
};

State& state() {
  static State state;
  return state;
}

// Detached jobs are queued in an arena that lives as long as the process;
// the bands they start run in it on the pool's workers.
oneapi::tbb::task_arena& job_arena() {
  static oneapi::tbb::task_arena arena;
  return arena;
}

// Arenas of at most n workers each, for the detached jobs that want no
// more; made at first use, they live as long as the process.
oneapi::tbb::task_arena& limited_arena(std::uint32_t workers) {
  static std::mutex mutex;
  static std::array<std::unique_ptr<oneapi::tbb::task_arena>, kMaxThreadCount + 1> arenas;
  const std::uint32_t n = std::clamp<std::uint32_t>(workers, 1, kMaxThreadCount);
  const std::lock_guard<std::mutex> lock(mutex);
  if (!arenas[n]) arenas[n] = std::make_unique<oneapi::tbb::task_arena>(static_cast<int>(n), 0);
  return *arenas[n];
}

}  // namespace worker_pool
}  // namespace

void set_thread_count(std::uint32_t count) {
  worker_pool::State& s = worker_pool::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const std::uint32_t n = std::clamp<std::uint32_t>(count, 1, kMaxThreadCount);
  s.limit.reset();
  s.limit = std::make_unique<oneapi::tbb::global_control>(oneapi::tbb::global_control::max_allowed_parallelism,
                                                          static_cast<std::size_t>(n));
}

std::uint32_t thread_count() {
  const std::size_t active =
      oneapi::tbb::global_control::active_value(oneapi::tbb::global_control::max_allowed_parallelism);
  return static_cast<std::uint32_t>(std::clamp<std::size_t>(active, 1, kMaxThreadCount));
}

void parallel_for_index(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  if (count == 1) {
    body(0);
    return;
  }
  oneapi::tbb::parallel_for(
      oneapi::tbb::blocked_range<std::size_t>(0, count, 1),
      [&](const oneapi::tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
      },
      oneapi::tbb::simple_partitioner());
}

void parallel_for_index_isolated(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count <= 1) {
    parallel_for_index(count, body);
    return;
  }
  oneapi::tbb::this_task_arena::isolate([&] { parallel_for_index(count, body); });
}

void run_beside(const std::function<void()>& beside, const std::function<void()>& here) {
  oneapi::tbb::task_group group;
  group.run([&] { beside(); });
  // The group must be waited for before anything leaves this frame.
  std::exception_ptr failure;
  try {
    here();
  } catch (...) {
    failure = std::current_exception();
  }
  group.wait();
  if (failure) std::rethrow_exception(failure);
}

bool can_run_detached() { return thread_count() > 1; }

void spawn_detached(std::function<void()> job) { worker_pool::job_arena().enqueue(std::move(job)); }

bool start_beside(std::function<void()> job) {
  if (!can_run_detached()) return false;
  spawn_detached(std::move(job));
  return true;
}

void spawn_detached_among(std::uint32_t workers, std::function<void()> job) {
  worker_pool::limited_arena(workers).enqueue(std::move(job));
}

struct BackgroundJob::Group {
  oneapi::tbb::task_group group;
};

BackgroundJob::BackgroundJob() : group_(std::make_unique<Group>()) {}

BackgroundJob::~BackgroundJob() { wait(); }

void BackgroundJob::start(std::function<void()> job) {
  wait();
  running_ = true;
  worker_pool::job_arena().execute([&] { group_->group.run(std::move(job)); });
}

void BackgroundJob::wait() {
  if (!running_) return;
  // Waiting inside the arena makes this thread one of its workers until the
  // group is done.
  worker_pool::job_arena().execute([&] { group_->group.wait(); });
  running_ = false;
}

}  // namespace vorn_render::thread_pool
