#include "cli/worker_pool.h"

#include <sched.h>

#include <exception>
#include <memory>
#include <thread>

#include <oneapi/tbb/global_control.h>

namespace vorn_cli::worker_pool {

namespace {
// Held to the end of the process: the limit lasts as long as this object.
std::unique_ptr<oneapi::tbb::global_control>& pool_limit_holder() {
  static std::unique_ptr<oneapi::tbb::global_control> holder;
  return holder;
}
}  // namespace

std::expected<void, std::string> set_thread_count(std::size_t threads) {
  try {
    pool_limit_holder() =
        std::make_unique<oneapi::tbb::global_control>(oneapi::tbb::global_control::max_allowed_parallelism, threads);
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
