#pragma once
// The error value of file operations: a kind and a message text. File
// operations never answer a PostScript error themselves; the file operators
// turn these into undefinedfilename, invalidfileaccess or ioerror.

#include <cstdint>
#include <expected>
#include <string>

#include "core/error.h"

namespace vorn_core {

// End of file, as answered by the byte readers in place of a byte.
inline constexpr int kEof = -1;

enum class IoErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidInput,
  WriteZero,
  Interrupted,
  UnexpectedEof,
  // The process (or the system) has no descriptor left to open a file with,
  // or the file table holds as many as it may.
  TooManyOpenFiles,
  // A procedure data source failed while it was read: `procedure_error`
  // is its error, stop, exit or quit, which the reading operator passes on
  // as it is.
  Procedure,
  Other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;
  // The system's error number for errors of the operating system, else 0.
  int os_code = 0;
  // What the procedure ended with, for the Procedure kind.
  PsError procedure_error = PsError::IOError;

  // The kind and the system's own text for an errno value.
  static IoError from_errno(int err);
  static IoError other(std::string message) { return {IoErrorKind::Other, std::move(message), 0}; }
  static IoError of_procedure(PsError e) {
    return {IoErrorKind::Procedure, "the data source procedure failed", 0, e};
  }
};

template <class T = void>
using IoResult = std::expected<T, IoError>;

inline std::unexpected<IoError> io_fail(IoErrorKind kind, std::string message) {
  return std::unexpected(IoError{kind, std::move(message), 0});
}
inline std::unexpected<IoError> io_fail_errno(int err) { return std::unexpected(IoError::from_errno(err)); }

// The error a reading operator answers for a failed read: a procedure
// data source's own, ioerror for every other failure.
constexpr PsError read_error(const IoError& e) noexcept {
  return e.kind == IoErrorKind::Procedure ? e.procedure_error : PsError::IOError;
}

// "NotFound", "PermissionDenied", ...
const char* io_error_kind_name(IoErrorKind kind) noexcept;

}  // namespace vorn_core
