#pragma once
// The program's one worker pool, shared by the raster bands, the raster
// device's background page and the viewer's region renders.

#include <cstdint>

namespace vorn_render::thread_pool {

// The pool's size when nothing sets it.
inline constexpr std::uint32_t kDefaultThreadCount = 8;
inline constexpr std::uint32_t kMaxThreadCount = 256;

// Sets the number of pool threads (clamped to 1 .. kMaxThreadCount). The
// driver calls it once at start, before any page is rendered. Work already
// running finishes on the threads it started on.
void set_thread_count(std::uint32_t count);

// The pool's thread count: bands render in batches of this many.
std::uint32_t thread_count();

}  // namespace vorn_render::thread_pool
