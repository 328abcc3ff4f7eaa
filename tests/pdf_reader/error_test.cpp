// Reader errors (every message) and parse-warning texts.

#include <gtest/gtest.h>

#include "pdf_reader/diagnostics.h"
#include "pdf_reader/error.h"

namespace {

using namespace vorn_pdf_reader;

// Pins the exact text of the reader's errors and parse warnings, so a change of wording fails
// here. Errors are built by named factory functions and checked for both kind and message, with
// payloads filled into a template chosen by kind. Warnings carry a phase, a message, a location
// and a severity, and go through a sink that is read back by position. The last test covers the
// other way out, a warning printed straight to stderr.
TEST(PdfError, EveryMessage) {
  struct Case {
    PdfError error;
    PdfErrorKind kind;
    const char* message;
  };
  // Each row pairs a factory call with the kind and full text it must give. The object number and
  // generation in one row are the largest 32-bit and 16-bit unsigned values, so a signed or
  // narrower conversion would show up in the text.
  const Case cases[] = {
      {PdfError::not_pdf(), PdfErrorKind::NotPdf, "not a PDF file (missing %PDF header)"},
      {PdfError::unsupported_version("3.0"), PdfErrorKind::UnsupportedVersion, "unsupported PDF version: 3.0"},
      {PdfError::startxref_not_found(), PdfErrorKind::StartxrefNotFound, "startxref not found"},
      {PdfError::malformed_xref(1234), PdfErrorKind::MalformedXref, "malformed xref table at offset 1234"},
      {PdfError::malformed_trailer(), PdfErrorKind::MalformedTrailer, "malformed trailer dictionary"},
      {PdfError::object_not_found(4294967295u, 65535), PdfErrorKind::ObjectNotFound, "object 4294967295 65535 not found"},
      {PdfError::unexpected_token("object", "ArrayEnd"), PdfErrorKind::UnexpectedToken,
       "unexpected token: expected object, got ArrayEnd"},
      {PdfError::unterminated("hex string"), PdfErrorKind::Unterminated, "unterminated hex string"},
      {PdfError::invalid_object(0), PdfErrorKind::InvalidObject, "invalid object at offset 0"},
      {PdfError::missing_length(), PdfErrorKind::MissingLength, "stream missing /Length"},
      {PdfError::unsupported_filter("DCTDecodeX"), PdfErrorKind::UnsupportedFilter, "unsupported filter: DCTDecodeX"},
      {PdfError::decompression("JBIG2: decode timed out"), PdfErrorKind::Decompression,
       "decompression error: JBIG2: decode timed out"},
      {PdfError::missing_key("Pages"), PdfErrorKind::MissingKey, "missing required key /Pages in dictionary"},
      {PdfError::type_mismatch("dict", "Resources"), PdfErrorKind::TypeMismatch,
       "type mismatch: expected dict for /Resources"},
      {PdfError::page_out_of_range(5, 3), PdfErrorKind::PageOutOfRange,
       "page index 5 out of range (document has 3 pages)"},
      {PdfError::circular_reference(7, 1), PdfErrorKind::CircularReference,
       "circular reference detected for object 7 1"},
      {PdfError::password_required(), PdfErrorKind::PasswordRequired, "PDF requires a password"},
      {PdfError::incorrect_password(), PdfErrorKind::IncorrectPassword, "incorrect password"},
      {PdfError::other("Encrypt is not a dict"), PdfErrorKind::Other, "Encrypt is not a dict"},
      // Braces inside a payload are text, not placeholders.
      {PdfError::other("a {} b"), PdfErrorKind::Other, "a {} b"},
  };
  for (const auto& c : cases) {
    // The expected message is streamed so that a kind mismatch, which prints no text of its own,
    // still identifies the failing row.
    EXPECT_EQ(c.error.kind(), c.kind) << c.message;
    EXPECT_EQ(c.error.message(), c.message);
  }
  // The unfilled template: "dict" and "Resources" replace the two {} in order, giving "expected
  // dict for /Resources". The slash belongs to the template, so callers pass the key without one.
  EXPECT_EQ(pdf_error_template(PdfErrorKind::TypeMismatch), "type mismatch: expected {} for /{}");
}

TEST(ParseWarnings, PhaseAndSeverityTexts) {
  using K = ParsePhase::Kind;
  // Page phases take a zero-based index but print a one-based number: annotations(0) reads "page
  // 1" and page_boxes(41) reads "page 42". The other phases are built from the kind alone.
  const std::pair<ParsePhase, const char*> phases[] = {
      {{K::Metadata}, "metadata"},
      {{K::ViewerPrefs}, "viewer-prefs"},
      {{K::Outline}, "outline"},
      {{K::Destinations}, "destinations"},
      {ParsePhase::annotations(0), "annotations(page 1)"},
      {{K::Form}, "form"},
      {ParsePhase::page_boxes(41), "page-boxes(page 42)"},
      {{K::EmbeddedFiles}, "embedded-files"},
      {{K::Layers}, "layers"},
  };
  for (const auto& [phase, text] : phases) EXPECT_EQ(phase.text(), text);
  EXPECT_EQ(severity_text(WarningSeverity::Info), "info");
  EXPECT_EQ(severity_text(WarningSeverity::Warn), "warn");
  EXPECT_EQ(severity_text(WarningSeverity::Error), "error");
}

TEST(ParseWarnings, SinkKeepsPushOrderThroughASharedReference) {
  WarningSink sink;
  // Pushing through a const reference requires push to be a const member, so code holding only
  // read access to the sink can still report.
  const WarningSink& shared = sink;
  shared.push({{ParsePhase::Kind::Outline}, "outline cycle detected; sibling chain truncated",
               WarningLocation::object(12, 0), WarningSeverity::Warn});
  // The empty braces leave the location at its default, for a warning tied to no particular object
  // or field.
  shared.push({ParsePhase::annotations(2), "annotation object is not a dict; skipped", {}, WarningSeverity::Error});
  shared.push({{ParsePhase::Kind::Form}, "field has no name; skipped", WarningLocation::form_field("a.b"),
               WarningSeverity::Info});
  const auto view = sink.view();
  // Stops the test on a wrong count, since the indexing below would otherwise run past the end.
  ASSERT_EQ(view.size(), 3u);
  EXPECT_EQ(view[0].message, "outline cycle detected; sibling chain truncated");
  EXPECT_EQ(view[0].location, WarningLocation::object(12, 0));
  EXPECT_EQ(view[1].phase.text(), "annotations(page 3)");
  EXPECT_EQ(view[2].location.field, "a.b");
}

TEST(ParseWarnings, PrintedWarningIsOneLine) {
  // Capture has to start before the print; fetching the captured text also ends it and restores
  // stderr.
  testing::internal::CaptureStderr();
  diagnostics::print_warning("content stream error: x");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: content stream error: x\n");
}

}  // namespace
