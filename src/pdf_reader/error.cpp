#include "pdf_reader/error.h"

namespace vorn_pdf_reader {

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
