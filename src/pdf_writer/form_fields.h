#pragma once
// The interactive form: the widgets of the Widget ANN records, the field
// hierarchy their dotted names give, and the AcroForm dictionary with the
// merged FORM settings.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pdf_writer/pdf_objects.h"

namespace vorn_graphics {
struct AnnotationRecord;
struct ChoiceOption;
struct FieldValue;
struct FormRecord;
struct WidgetField;
}  // namespace vorn_graphics

namespace vorn_pdf_writer {
class MarkObjects;
class PdfWriter;
}

namespace vorn_pdf_writer::form_fields {

// A Widget record and its position in the job's pdfmark queue.
struct FormWidget {
  std::size_t buffer_index = 0;
  const vorn_graphics::AnnotationRecord* record = nullptr;  // its subtype is Widget
};

struct AcroFormOutput {
  std::vector<std::vector<std::uint32_t>> page_widgets;  // per page, in input order
  std::uint32_t acroform = 0;
};

// None without widgets and settings. Names are compared by their non-empty
// components joined with ".", so "a..b." is the field a.b; every field
// written is reachable from Fields or from its parent's Kids. A widget's
// keys kept as given follow its own, through `objects`.
std::optional<AcroFormOutput> write_form(PdfWriter& writer, std::span<const FormWidget> widgets,
                                         const vorn_graphics::FormRecord* settings, std::size_t page_count,
                                         MarkObjects* objects = nullptr);

void push_field_level_keys(PdfDictEntries& entries, const vorn_graphics::WidgetField& field);
PdfDictEntries build_acroform_entries(const vorn_graphics::FormRecord* settings, std::span<const std::uint32_t> fields);
PdfObj encode_field_value(const vorn_graphics::FieldValue& value);
std::vector<PdfObj> encode_options(std::span<const vorn_graphics::ChoiceOption> options);

}  // namespace vorn_pdf_writer::form_fields
