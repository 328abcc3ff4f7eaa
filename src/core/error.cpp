/*
 * Turns a PsError into its two names by using the code as an index into a table built from the
 * VORN_PS_ERRORS list.
 */
#include "core/error.h"

#include <array>

namespace vorn_core {
namespace {

struct ErrorNames {
  std::string_view text;
  std::string_view debug;
};

// The tables below are indexed by code.
constexpr bool codes_run_from_zero() {
#define VORN_PS_ERROR_CODE(e, code, text) code,
  constexpr int kCodes[] = {VORN_PS_ERRORS(VORN_PS_ERROR_CODE)};
#undef VORN_PS_ERROR_CODE
  for (int i = 0; i < static_cast<int>(std::size(kCodes)); ++i)
    if (kCodes[i] != i) return false;
  return true;
}
// A gap or a swap in the list would pair codes with the wrong names, so it stops the build.
static_assert(codes_run_from_zero());

constexpr std::array<ErrorNames, kPsErrorCount> kNames{{
#define VORN_PS_ERROR_NAMES(e, code, text) {text, #e},
    VORN_PS_ERRORS(VORN_PS_ERROR_NAMES)
#undef VORN_PS_ERROR_NAMES
}};

}  // namespace

std::string_view error_name(PsError e) noexcept {
  const auto i = static_cast<std::size_t>(e);
  // A cast can put any byte in a PsError, hence the bound: 200 gets the fallback.
  return i < kNames.size() ? kNames[i].text : std::string_view{"unknownerror"};
}

std::string_view error_debug_name(PsError e) noexcept {
  const auto i = static_cast<std::size_t>(e);
  return i < kNames.size() ? kNames[i].debug : std::string_view{"Unknown"};
}

}  // namespace vorn_core
