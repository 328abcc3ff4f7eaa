#pragma once
// The rasterizer's warnings. Operations that refuse their input say why
// through warn(), with the module path as target. No sink is installed by
// default, so warnings are discarded; a program or a test may install one.

#include <functional>
#include <string_view>

namespace vorn_pixmill::log {

using Sink = std::function<void(std::string_view target, std::string_view message)>;

// Replaces the sink (an empty function removes it). Safe to call while
// other threads warn; the sink itself may be called from any thread.
void set_sink(Sink sink);

void warn(std::string_view target, std::string_view message);

}  // namespace vorn_pixmill::log
