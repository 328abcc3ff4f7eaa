#pragma once
// The failure value of every fallible operation of the PDF reader: a kind
// and its fixed English message with the payload filled in. The kinds and
// their message templates are one list; "{}" marks where each payload goes,
// in order.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace vorn_pdf_reader {

// X(kind, factory, template, (parameters), (arguments))
#define VORN_PDF_ERRORS(X)                                                                                   \
  X(NotPdf, not_pdf, "not a PDF file (missing %PDF header)", (), ())                                          \
  X(UnsupportedVersion, unsupported_version, "unsupported PDF version: {}", (std::string_view version),      \
    (version))                                                                                               \
  X(StartxrefNotFound, startxref_not_found, "startxref not found", (), ())                                    \
  X(MalformedXref, malformed_xref, "malformed xref table at offset {}", (std::uint64_t offset), (offset))      \
  X(MalformedTrailer, malformed_trailer, "malformed trailer dictionary", (), ())                              \
  X(ObjectNotFound, object_not_found, "object {} {} not found", (std::uint32_t num, std::uint16_t gen),       \
    (num, gen))                                                                                              \
  X(UnexpectedToken, unexpected_token, "unexpected token: expected {}, got {}",                               \
    (std::string_view expected, std::string_view found), (expected, found))                                   \
  X(Unterminated, unterminated, "unterminated {}", (std::string_view what), (what))                           \
  X(InvalidObject, invalid_object, "invalid object at offset {}", (std::uint64_t offset), (offset))            \
  X(MissingLength, missing_length, "stream missing /Length", (), ())                                          \
  X(UnsupportedFilter, unsupported_filter, "unsupported filter: {}", (std::string_view name), (name))          \
  X(Decompression, decompression, "decompression error: {}", (std::string_view detail), (detail))             \
  X(MissingKey, missing_key, "missing required key /{} in dictionary", (std::string_view key), (key))          \
  X(TypeMismatch, type_mismatch, "type mismatch: expected {} for /{}",                                        \
    (std::string_view expected, std::string_view key), (expected, key))                                       \
  X(PageOutOfRange, page_out_of_range, "page index {} out of range (document has {} pages)",                  \
    (std::uint64_t index, std::uint64_t count), (index, count))                                               \
  X(CircularReference, circular_reference, "circular reference detected for object {} {}",                    \
    (std::uint32_t num, std::uint16_t gen), (num, gen))                                                       \
  X(PasswordRequired, password_required, "PDF requires a password", (), ())                                   \
  X(IncorrectPassword, incorrect_password, "incorrect password", (), ())                                      \
  X(Other, other, "{}", (std::string_view message), (message))

enum class PdfErrorKind : std::uint8_t {
#define VORN_PDF_ERROR_KIND(kind, fn, tmpl, params, args) kind,
  VORN_PDF_ERRORS(VORN_PDF_ERROR_KIND)
#undef VORN_PDF_ERROR_KIND
};

// The message template of a kind, "{}" where the payload goes.
std::string_view pdf_error_template(PdfErrorKind kind) noexcept;

class PdfError {
 public:
  // Made in error.cpp: a failure is built once, and the message filling
  // would otherwise be instantiated for every kind in every includer.
#define VORN_PDF_ERROR_FACTORY(kind, fn, tmpl, params, args) static PdfError fn params;
  VORN_PDF_ERRORS(VORN_PDF_ERROR_FACTORY)
#undef VORN_PDF_ERROR_FACTORY

  PdfErrorKind kind() const noexcept { return kind_; }
  // The one text form: what every caller prints.
  const std::string& message() const noexcept { return message_; }

  friend bool operator==(const PdfError& a, const PdfError& b) noexcept {
    return a.kind_ == b.kind_ && a.message_ == b.message_;
  }

 private:
  // Fills the kind's template with the payload values, in order.
  template <class... Args>
  PdfError(PdfErrorKind kind, std::tuple<Args...> args);

  PdfErrorKind kind_;
  std::string message_;
};

template <class T>
using PdfResult = std::expected<T, PdfError>;

inline std::unexpected<PdfError> pdf_fail(PdfError e) { return std::unexpected(std::move(e)); }
// A failure of no kind of its own: the message says it all.
inline std::unexpected<PdfError> fail(std::string_view message) { return pdf_fail(PdfError::other(message)); }

}  // namespace vorn_pdf_reader
