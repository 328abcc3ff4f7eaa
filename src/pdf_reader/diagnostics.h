#pragma once
// Problems the reader steps over. While a document-level part (metadata,
// outline, destinations, annotations, form fields, page boxes, embedded
// files, optional content) is parsed they are collected as ParseWarning
// values in the document's one WarningSink, for the inspection report;
// while streams are decoded and pages rendered they are printed at once as
// one "warning: " line on standard error.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn_pdf_reader {

// X(kind, report text): the document part being parsed. Annotations and
// PageBoxes carry a zero-based page index, shown one-based.
#define VORN_PDF_PARSE_PHASES(X) \
  X(Metadata, "metadata")        \
  X(ViewerPrefs, "viewer-prefs") \
  X(Outline, "outline")          \
  X(Destinations, "destinations") \
  X(Annotations, "annotations")  \
  X(Form, "form")                \
  X(PageBoxes, "page-boxes")     \
  X(EmbeddedFiles, "embedded-files") \
  X(Layers, "layers")

struct ParsePhase {
  enum class Kind : std::uint8_t {
#define VORN_PDF_PHASE_KIND(kind, text) kind,
    VORN_PDF_PARSE_PHASES(VORN_PDF_PHASE_KIND)
#undef VORN_PDF_PHASE_KIND
  };
  Kind kind = Kind::Metadata;
  std::size_t page = 0;  // Annotations and PageBoxes only

  static ParsePhase annotations(std::size_t page_index) { return {Kind::Annotations, page_index}; }
  static ParsePhase page_boxes(std::size_t page_index) { return {Kind::PageBoxes, page_index}; }

  // "outline", "annotations(page 1)" for page index 0.
  std::string text() const;

  friend bool operator==(const ParsePhase&, const ParsePhase&) = default;
};

enum class WarningSeverity : std::uint8_t { Info, Warn, Error };

// "info", "warn", "error".
std::string_view severity_text(WarningSeverity s) noexcept;

struct WarningLocation {
  enum class Kind : std::uint8_t { None, Object, FormField };
  Kind kind = Kind::None;
  std::uint32_t num = 0;  // Object
  std::uint16_t gen = 0;  // Object
  std::string field;      // FormField: the full dotted name

  static WarningLocation object(std::uint32_t num, std::uint16_t gen) { return {Kind::Object, num, gen, {}}; }
  static WarningLocation form_field(std::string name) { return {Kind::FormField, 0, 0, std::move(name)}; }

  friend bool operator==(const WarningLocation&, const WarningLocation&) = default;
};

struct ParseWarning {
  ParsePhase phase;
  // What was wrong, a semicolon, what was done about it:
  // "outline cycle detected; sibling chain truncated".
  std::string message;
  WarningLocation location;
  WarningSeverity severity = WarningSeverity::Warn;
};

// The warnings of one document in push order. Parsers that hold the
// document only for reading add to it, so pushing works through a shared
// reference; a view must not be held across a push.
class WarningSink {
 public:
  void push(ParseWarning w) const { warnings_.push_back(std::move(w)); }
  void push(ParsePhase phase, std::string message, WarningSeverity severity, WarningLocation location = {}) const {
    push(ParseWarning{phase, std::move(message), std::move(location), severity});
  }
  std::span<const ParseWarning> view() const noexcept { return warnings_; }

 private:
  mutable std::vector<ParseWarning> warnings_;
};

namespace diagnostics {

// Writes "warning: ", the text and a newline to standard error in one
// piece.
void print_warning(std::string_view text);

}  // namespace diagnostics
}  // namespace vorn_pdf_reader
