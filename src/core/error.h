#pragma once
// The interpreter's error type: a PostScript error or one of the control
// outcomes quit, stop and exit, stored in one byte. Operators return a
// Status: Status::Ok (255) for success, otherwise the error's code.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace vorn_core {

// Every error code, once: X(enumerator, code, PostScript name). The codes
// run from 0 without a gap.
#define VORN_PS_ERRORS(X) \
  X(VMError, 0, "VMerror") \
  X(DictFull, 1, "dictfull") \
  X(DictStackOverflow, 2, "dictstackoverflow") \
  X(DictStackUnderflow, 3, "dictstackunderflow") \
  X(ExecStackOverflow, 4, "execstackoverflow") \
  X(InvalidAccess, 5, "invalidaccess") \
  X(InvalidExit, 6, "invalidexit") \
  X(InvalidFileAccess, 7, "invalidfileaccess") \
  X(InvalidFont, 8, "invalidfont") \
  X(InvalidRestore, 9, "invalidrestore") \
  X(IOError, 10, "ioerror") \
  X(LimitCheck, 11, "limitcheck") \
  X(NoCurrentPoint, 12, "nocurrentpoint") \
  X(RangeCheck, 13, "rangecheck") \
  X(StackOverflow, 14, "stackoverflow") \
  X(StackUnderflow, 15, "stackunderflow") \
  X(SyntaxError, 16, "syntaxerror") \
  X(Timeout, 17, "timeout") \
  X(TypeCheck, 18, "typecheck") \
  X(Undefined, 19, "undefined") \
  X(UndefinedFilename, 20, "undefinedfilename") \
  X(UndefinedResource, 21, "undefinedresource") \
  X(UndefinedResult, 22, "undefinedresult") \
  X(UnmatchedMark, 23, "unmatchedmark") \
  X(Unregistered, 24, "unregistered") \
  X(Unsupported, 25, "unsupported") \
  X(ConfigurationError, 26, "configurationerror") \
  /* Control outcomes, unwound by the engine; errordict never sees them. */ \
  X(Quit, 27, "quit") \
  X(Stop, 28, "stop") \
  X(Exit, 29, "exit")

enum class PsError : std::uint8_t {
#define VORN_PS_ERROR_ENUMERATOR(e, code, text) e = code,
  VORN_PS_ERRORS(VORN_PS_ERROR_ENUMERATOR)
#undef VORN_PS_ERROR_ENUMERATOR
};

#define VORN_PS_ERROR_ONE(e, code, text) +1
inline constexpr std::uint8_t kPsErrorCount = 0 VORN_PS_ERRORS(VORN_PS_ERROR_ONE);
#undef VORN_PS_ERROR_ONE
static_assert(kPsErrorCount == static_cast<std::uint8_t>(PsError::Exit) + 1);

// The outcome of an operator or of a run of the engine: Ok, or a PsError
// under the same enumerator and code. A typed byte, so that a stray integer
// does not pass for an error, and [[nodiscard]], so that a failure is not
// dropped.
enum class [[nodiscard]] Status : std::uint8_t {
#define VORN_PS_ERROR_ENUMERATOR(e, code, text) e = code,
  VORN_PS_ERRORS(VORN_PS_ERROR_ENUMERATOR)
#undef VORN_PS_ERROR_ENUMERATOR
  Ok = 255,
};
inline constexpr Status kStatusOk = Status::Ok;

constexpr bool failed(Status s) noexcept { return s != Status::Ok; }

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

// The error of a status: nothing for success; codes that name no error
// (30 to 254) also give nothing, so check is_valid_status when that matters.
constexpr std::optional<PsError> error_from_status(Status s) noexcept {
  const auto code = static_cast<std::uint8_t>(s);
  if (code < kPsErrorCount) return static_cast<PsError>(code);
  return std::nullopt;
}
constexpr bool is_valid_status(Status s) noexcept {
  return static_cast<std::uint8_t>(s) < kPsErrorCount || s == kStatusOk;
}

// True for codes 0 to 26: reported through errordict.
constexpr bool is_postscript_error(PsError e) noexcept { return static_cast<std::uint8_t>(e) <= 26; }

// One operator: takes the Context, answers Ok or an error. Operands are
// checked before anything changes, and stay in place on every error.
class Context;
using OpHandler = Status (*)(Context&);

}  // namespace vorn_core

// Passes a failure on: `VORN_TRY(f(ctx));` returns f's status from the
// enclosing function unless it is Ok. The enclosing function returns Status.
#define VORN_TRY(...)                                                      \
  do {                                                                     \
    if (const ::vorn_core::Status vorn_try_status_ = (__VA_ARGS__);        \
        ::vorn_core::failed(vorn_try_status_))                             \
      return vorn_try_status_;                                             \
  } while (false)
