#include "pixmill/log.h"

#include <mutex>

namespace vorn_pixmill::log {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

Sink& sink_slot() {
  static Sink s;
  return s;
}

}  // namespace

void set_sink(Sink sink) {
  const std::lock_guard<std::mutex> lock(sink_mutex());
  sink_slot() = std::move(sink);
}

void warn(std::string_view target, std::string_view message) {
  // Warnings are rare (one per refused operation), so a lock is cheap.
  const std::lock_guard<std::mutex> lock(sink_mutex());
  if (sink_slot()) sink_slot()(target, message);
}

}  // namespace vorn_pixmill::log
