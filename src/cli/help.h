#pragma once
#include <string_view>

namespace vorn_cli {
inline constexpr std::string_view kVersionLine = "vorn 0.2.1";
std::string_view help_text();
}  // namespace vorn_cli
