#pragma once
// The interpreter's error type: a PostScript error or one of the control
// outcomes quit, stop and exit, stored in one byte. Operators return a status
// byte: 255 for success, otherwise the error's code.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace vorn_core {

enum class PsError : std::uint8_t {
  VMError = 0,
  DictFull = 1,
  DictStackOverflow = 2,
  DictStackUnderflow = 3,
  ExecStackOverflow = 4,
  InvalidAccess = 5,
  InvalidExit = 6,
  InvalidFileAccess = 7,
  InvalidFont = 8,
  InvalidRestore = 9,
  IOError = 10,
  LimitCheck = 11,
  NoCurrentPoint = 12,
  RangeCheck = 13,
  StackOverflow = 14,
  StackUnderflow = 15,
  SyntaxError = 16,
  Timeout = 17,
  TypeCheck = 18,
  Undefined = 19,
  UndefinedFilename = 20,
  UndefinedResource = 21,
  UndefinedResult = 22,
  UnmatchedMark = 23,
  Unregistered = 24,
  Unsupported = 25,
  ConfigurationError = 26,
  // Control outcomes, unwound by the engine; errordict never sees them.
  Quit = 27,
  Stop = 28,
  Exit = 29,
};

inline constexpr std::uint8_t kPsErrorCount = 30;

// Operator status byte.
using Status = std::uint8_t;
inline constexpr Status kStatusOk = 255;

// Success or an error, for fallible operations of the core runtime.
using PsResult = std::expected<void, PsError>;

// The PostScript name: "VMerror", "dictfull", ..., "quit", "stop", "exit".
std::string_view error_name(PsError e) noexcept;
// The variant name: "VMError", "DictFull", ..., "Exit".
std::string_view error_debug_name(PsError e) noexcept;

constexpr Status to_status(PsError e) noexcept { return static_cast<Status>(e); }
constexpr Status to_status(const PsResult& r) noexcept {
  return r ? kStatusOk : to_status(r.error());
}

// The error of a status byte: nothing for success (255); codes that name no
// error (30 to 254) also give nothing, so check is_valid_status when that
// matters.
constexpr std::optional<PsError> error_from_status(Status s) noexcept {
  if (s < kPsErrorCount) return static_cast<PsError>(s);
  return std::nullopt;
}
constexpr bool is_valid_status(Status s) noexcept { return s < kPsErrorCount || s == kStatusOk; }

// True for codes 0 to 26: reported through errordict.
constexpr bool is_postscript_error(PsError e) noexcept { return static_cast<std::uint8_t>(e) <= 26; }

}  // namespace vorn_core
