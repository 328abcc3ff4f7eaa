#pragma once
// Work on the pool, for the renderers of this component only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace vorn_render::thread_pool {

// Runs body(i) for every i below count on the pool and returns when all
// have finished. An exception thrown by a body reaches the caller.
void parallel_for_index(std::size_t count, const std::function<void(std::size_t)>& body);

// parallel_for_index for work inside a task of the pool's (a band's
// chunks): while the calling thread waits it takes only this work's parts,
// never another task (another band, which could wait for this one).
void parallel_for_index_isolated(std::size_t count, const std::function<void(std::size_t)>& body);

// Runs `beside` on the pool while `here` runs on the calling thread, and
// returns when both have finished. An exception of either reaches the
// caller after both have finished.
void run_beside(const std::function<void()>& beside, const std::function<void()>& here);

// Whether a detached job can run beside the calling thread: a pool of one
// thread has no worker to run it.
bool can_run_detached();

// Starts job on the pool and returns at once. The job must not throw.
void spawn_detached(std::function<void()> job);

// spawn_detached for jobs that together want at most `workers` threads at
// once (clamped to 1 .. kMaxThreadCount): they run among that many of the
// pool's workers, and the others, which a job queued for all of them wakes
// only to look for work and spin, go on sleeping.
void spawn_detached_among(std::uint32_t workers, std::function<void()> job);

// A job started on the pool and waited for later. The thread that waits
// works on the job's parallel parts (a page's bands) instead of sleeping,
// so that a pool of N threads renders with N. Destruction waits.
class BackgroundJob {
 public:
  BackgroundJob();
  ~BackgroundJob();
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;

  // The job must not throw. At most one job at a time: start waits for the
  // one before.
  void start(std::function<void()> job);
  // Returns once the job has finished (at once when none was started).
  void wait();
  bool running() const { return running_; }

 private:
  struct Group;
  std::unique_ptr<Group> group_;
  bool running_ = false;
};

}  // namespace vorn_render::thread_pool
