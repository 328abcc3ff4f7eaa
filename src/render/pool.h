#pragma once
// The program's one worker pool (oneTBB's), shared by the raster bands, the
// raster device's background page and the viewer's region renders. Its size
// is the process's one limit on parallelism, set once at start.

#include <cstdint>
#include <functional>

namespace vorn_render::thread_pool {

inline constexpr std::uint32_t kMaxThreadCount = 256;

// Limits the pool to `count` threads (clamped to 1 .. kMaxThreadCount), the
// calling thread included, for the rest of the process or until the next
// call. The driver sets its own limit the same way; the smaller one holds.
void set_thread_count(std::uint32_t count);

// The pool's thread count in force: bands render in batches of this many.
std::uint32_t thread_count();

// Starts the job on one of the pool's workers and answers true, or answers
// false when the pool has no worker beside the calling thread. The job must
// not throw.
bool start_beside(std::function<void()> job);

}  // namespace vorn_render::thread_pool
