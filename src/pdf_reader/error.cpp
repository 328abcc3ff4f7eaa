/*
 * Builds each PdfError in one pass over its kind's template: the text up to a "{}", then the
 * payload value, then on from behind the mark. The factories and the template lookup both expand
 * from VORN_PDF_ERRORS, so one new entry there gives both.
 */
#include "pdf_reader/error.h"

#include <string>

namespace vorn_pdf_reader {
namespace {
namespace error_messages {

// One payload value as text: numbers in decimal, text as it is.
void append_arg(std::string& out, std::string_view s) { out += s; }
void append_arg(std::string& out, std::uint64_t v) { out += std::to_string(v); }

}  // namespace error_messages
}  // namespace

template <class... Args>
PdfError::PdfError(PdfErrorKind kind, std::tuple<Args...> args) : kind_(kind) {
  const std::string_view tmpl = pdf_error_template(kind);
  std::size_t from = 0;
  std::apply(
      [&](auto&&... a) {
        (
            [&] {
              // Each argument needs its own "{}" in the template: with none left, at is npos and
              // from wraps to 1. object_not_found(12, 0) gives "object 12 0 not found".
              const std::size_t at = tmpl.find("{}", from);
              message_.append(tmpl.substr(from, at - from));
              error_messages::append_arg(message_, a);
              from = at + 2;
            }(),
            ...);
      },
      args);
  message_.append(tmpl.substr(from));
}

#define VORN_PDF_ERROR_FACTORY(kind, fn, tmpl, params, args) \
  PdfError PdfError::fn params { return PdfError(PdfErrorKind::kind, std::forward_as_tuple args); }
VORN_PDF_ERRORS(VORN_PDF_ERROR_FACTORY)
#undef VORN_PDF_ERROR_FACTORY

std::string_view pdf_error_template(PdfErrorKind kind) noexcept {
  switch (kind) {
#define VORN_PDF_ERROR_TEMPLATE(k, fn, tmpl, params, args) \
  case PdfErrorKind::k: return tmpl;
    VORN_PDF_ERRORS(VORN_PDF_ERROR_TEMPLATE)
#undef VORN_PDF_ERROR_TEMPLATE
  }
  return {};
}

}  // namespace vorn_pdf_reader
