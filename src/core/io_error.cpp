/*
 * Sorts errno values into the kinds of IoError and gives the kinds their printable names.
 */
#include "core/io_error.h"

#include <cerrno>
#include <cstring>

namespace vorn_core {

// A number with no case of its own stays Other; os_code and the text still tell it apart. The
// message is a string of its own, so a later strerror call cannot change it.
IoError IoError::from_errno(int err) {
  IoErrorKind kind = IoErrorKind::Other;
  switch (err) {
    case ENOENT: kind = IoErrorKind::NotFound; break;
    case EACCES:
    case EPERM:
    case EROFS: kind = IoErrorKind::PermissionDenied; break;
    case EEXIST: kind = IoErrorKind::AlreadyExists; break;
    case EINVAL: kind = IoErrorKind::InvalidInput; break;
    case EINTR: kind = IoErrorKind::Interrupted; break;
    case EMFILE:
    case ENFILE: kind = IoErrorKind::TooManyOpenFiles; break;
    default: break;
  }
  return IoError{kind, std::strerror(err), err};
}

const char* io_error_kind_name(IoErrorKind kind) noexcept {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::WriteZero: return "WriteZero";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::TooManyOpenFiles: return "TooManyOpenFiles";
    case IoErrorKind::Procedure: return "Procedure";
    case IoErrorKind::Other: return "Other";
  }
  // Reached only by a value that is no enumerator, such as one cast from an integer.
  return "Other";
}

}  // namespace vorn_core
