#include "cli/worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <thread>

#include "render/pixmill_device.h"

namespace vorn_cli::worker_pool {

std::expected<void, std::string> set_thread_count(std::size_t threads) {
  // The raster device's pool holds the process's one limit; it takes at
  // most 256 threads, so a larger request is simply that many.
  try {
    vorn_render::set_render_threads(static_cast<std::uint32_t>(std::min<std::size_t>(threads, UINT32_MAX)));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

unsigned available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::thread::hardware_concurrency();
}

}  // namespace vorn_cli::worker_pool
