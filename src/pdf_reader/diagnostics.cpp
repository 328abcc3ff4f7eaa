/*
 * Gives warning phases and severities their report text and writes immediate warnings to standard
 * error.
 */
#include "pdf_reader/diagnostics.h"

#include <cstdio>

namespace vorn_pdf_reader {

std::string ParsePhase::text() const {
  std::string_view name;
  switch (kind) {
// Expands to one case per listed phase, so a phase added to the list gets its text here.
#define VORN_PDF_PHASE_TEXT(k, t) \
  case Kind::k: name = t; break;
    VORN_PDF_PARSE_PHASES(VORN_PDF_PHASE_TEXT)
#undef VORN_PDF_PHASE_TEXT
  }
  std::string s(name);
  if (kind == Kind::Annotations || kind == Kind::PageBoxes) {
    s += "(page ";
    s += std::to_string(page + 1);
    s += ')';
  }
  return s;
}

std::string_view severity_text(WarningSeverity s) noexcept {
  switch (s) {
    case WarningSeverity::Info: return "info";
    case WarningSeverity::Warn: return "warn";
    case WarningSeverity::Error: return "error";
  }
  // Reached only by a value outside the enumerators.
  return "warn";
}

namespace diagnostics {

void print_warning(std::string_view text) {
  std::string line;
  // Nine bytes of prefix and one newline.
  line.reserve(text.size() + 10);
  line += "warning: ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace diagnostics
}  // namespace vorn_pdf_reader
