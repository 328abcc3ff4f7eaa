/*
 * Offers the version line and the help text as string views.
 */
#pragma once
#include <string_view>

#include "common/version.h"

namespace vorn_cli {
inline constexpr std::string_view kVersionLine = "vorn " VORN_VERSION_TEXT;
std::string_view help_text();
}  // namespace vorn_cli
