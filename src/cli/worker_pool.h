#pragma once
// The process's one limit on worker threads, set once at start before any
// rendering.

#include <cstddef>
#include <expected>
#include <string>

namespace vorn_cli::worker_pool {

// Limits the shared pool to `threads` threads for the rest of the process.
// The error text is the pool's own.
std::expected<void, std::string> set_thread_count(std::size_t threads);

// Processors this process may run on (its affinity mask); 0 when unknown.
unsigned available_processors();

}  // namespace vorn_cli::worker_pool
