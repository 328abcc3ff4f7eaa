#pragma once
// The pdfmark operator of PDF output mode and its parsers: each call
// '[ key value ... /KIND pdfmark' becomes at most one record appended to the
// Context's pdfmark queue, which the PDF writer reads when the job ends, or
// makes or fills a named object (/OBJ, /PUT, /PUTINTERVAL, /APPEND,
// /CLOSE).
//
// Keys are found by one scan over the argument list (the objects between
// the mark and the kind name). A lenient read takes the first pair whose
// value has the type asked for and skips the others; a strict read lets the
// first pair with the key decide, and a value of another type makes the
// key absent. Texts are the UTF-8 of the bytes, ill-formed stretches
// replaced, except for strings that begin with the UTF-16BE byte-order
// mark, which keep their bytes, as /DataSource and /Metadata do. Keys a
// kind has no field for are kept as given, for the writer to copy.
// Nothing here fails a job: unusable keys are left out, and a call that
// cannot be used (a kind no one knows, a kind without the keys it needs)
// queues nothing and says so in one warning naming the kind.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/object.h"
#include "ops/op_def.h"
#include "ops/pdf/pdfmark_values.h"

// Only named here: the sources that make or read the records see them whole.
namespace vorn_graphics {
struct AnnotationRecord;
struct AnnotationTarget;
struct DestRecord;
struct DocInfoRecord;
struct DocViewRecord;
struct EmbedRecord;
struct FormRecord;
struct MetadataRecord;
struct OutlineAction;
struct OutlineRecord;
struct PageOverrideRecord;
struct ViewSpec;
struct ViewerPrefsRecord;
struct WidgetField;
enum class TextIcon : std::uint8_t;
}  // namespace vorn_graphics

namespace vorn_ops::pdfmark_ops {

using Args = std::span<const vorn_core::PsObject>;
using pdfmark_values::MarkResult;
using pdfmark_values::MarkScope;

// The kinds' parsers.
MarkResult<vorn_graphics::AnnotationRecord> parse_annotation(const Context& ctx, Args args, MarkScope& scope);
// An ANN parsed and queued; one that /_objdef names takes its name first,
// and goes without it when the name is taken.
MarkResult<void> queue_annotation(Context& ctx, Args args, MarkScope& scope);
// A PAGE and a DOCINFO parsed and queued, as /PUT on a page or on
// {DocInfo} makes them too, and the entries of a {Catalog} /PUT queued.
MarkResult<void> queue_page_override(Context& ctx, Args args, MarkScope& scope);
MarkResult<void> queue_docinfo(Context& ctx, Args args, MarkScope& scope);
void queue_catalog_entries(Context& ctx, vorn_graphics::MarkDict entries);
MarkResult<vorn_graphics::WidgetField> parse_widget_payload(const Context& ctx, Args args);
MarkResult<vorn_graphics::OutlineRecord> parse_outline(const Context& ctx, Args args, MarkScope& scope);
MarkResult<vorn_graphics::DestRecord> parse_dest(const Context& ctx, Args args, MarkScope& scope);
MarkResult<vorn_graphics::FormRecord> parse_form(const Context& ctx, Args args, MarkScope& scope);
MarkResult<vorn_graphics::PageOverrideRecord> parse_page_override(const Context& ctx, Args args, bool all_pages,
                                                                  MarkScope& scope);
MarkResult<vorn_graphics::EmbedRecord> parse_embed(const Context& ctx, Args args, MarkScope& scope);
MarkResult<vorn_graphics::DocInfoRecord> parse_docinfo(const Context& ctx, Args args, MarkScope& scope);
MarkResult<vorn_graphics::MetadataRecord> parse_metadata(const Context& ctx, Args args, MarkScope& scope);
MarkResult<vorn_graphics::ViewerPrefsRecord> parse_viewer_prefs(const Context& ctx, Args args, MarkScope& scope);
MarkResult<vorn_graphics::DocViewRecord> parse_docview(const Context& ctx, Args args, MarkScope& scope);

// The shared value parsers: a view from the elements of a view array (the
// view name first), a link target (/Action, then /A, then /Dest, then /Page
// with /View), and an action dictionary (/S, or /Subtype, URI, GoTo, Named
// or JavaScript, any other kind kept as given; one it cannot use leaves a
// note that names `key`).
std::optional<vorn_graphics::ViewSpec> parse_view_spec_with_ctx(const Context& ctx, Args elements);
// The view /View gives, or the default one when it gives none.
vorn_graphics::ViewSpec view_or_default(const Context& ctx, Args args);
std::optional<vorn_graphics::AnnotationTarget> extract_annotation_target(const Context& ctx, Args args,
                                                                         MarkScope& scope);
std::optional<vorn_graphics::OutlineAction> parse_action_dict(const Context& ctx, vorn_core::EntityId dict,
                                                              MarkScope& scope, std::string_view key = "/Action");

// The icon of a Text annotation: Note for any name it does not know.
vorn_graphics::TextIcon text_icon_from_name(std::string_view name);

// pdfmark, which the table registers only in PDF output mode.
std::span<const OpDef> definitions();
// The pdfmark of the other devices: its pictures (/BP, /EP, /SP) are
// painted, and every other kind is taken and dropped, as there is no
// document to hold it.
std::span<const OpDef> picture_definitions();

}  // namespace vorn_ops::pdfmark_ops
