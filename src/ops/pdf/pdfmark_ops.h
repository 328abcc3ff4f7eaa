#pragma once
// The pdfmark operator of PDF output mode and its parsers: each call
// '[ key value ... /KIND pdfmark' becomes at most one record appended to the
// Context's pdfmark queue, which the PDF writer reads when the job ends.
//
// Keys are found by one scan over the argument list (the objects between
// the mark and the kind name). A lenient read takes the first pair whose
// value has the type asked for and skips the others; a strict read lets the
// first pair with the key decide, and a value of another type makes the
// key absent. Texts are the UTF-8 of the bytes, ill-formed stretches
// replaced; only /DataSource and /Metadata keep their bytes unchanged.
// Nothing here fails a job: unusable keys are left out, and a call without
// the keys its kind needs queues nothing.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/object.h"
#include "core/pdfmark.h"
#include "ops/op_def.h"

namespace vorn_ops::pdfmark_ops {

using Args = std::span<const vorn_core::PsObject>;

// The kinds' parsers; nothing means the call queues nothing.
std::optional<vorn_core::AnnotationRecord> parse_annotation(const Context& ctx, Args args);
std::optional<vorn_core::WidgetField> parse_widget_payload(const Context& ctx, Args args);
std::optional<vorn_core::OutlineRecord> parse_outline(const Context& ctx, Args args);
std::optional<vorn_core::DestRecord> parse_dest(const Context& ctx, Args args);
std::optional<vorn_core::FormRecord> parse_form(const Context& ctx, Args args);
std::optional<vorn_core::PageOverrideRecord> parse_page_override(const Context& ctx, Args args, bool all_pages);
std::optional<vorn_core::EmbedRecord> parse_embed(const Context& ctx, Args args);
std::optional<vorn_core::DocInfoRecord> parse_docinfo(const Context& ctx, Args args);
std::optional<vorn_core::MetadataRecord> parse_metadata(const Context& ctx, Args args);
std::optional<vorn_core::ViewerPrefsRecord> parse_viewer_prefs(const Context& ctx, Args args);

// The shared value parsers: a view from the elements of a view array (the
// view name first), a link target (/Action, then /Dest, then /Page with
// /View), and an action dictionary (/S URI, GoTo, Named or JavaScript).
std::optional<vorn_core::ViewSpec> parse_view_spec_with_ctx(const Context& ctx, Args elements);
std::optional<vorn_core::AnnotationTarget> extract_annotation_target(const Context& ctx, Args args);
std::optional<vorn_core::OutlineAction> parse_action_dict(const Context& ctx, vorn_core::EntityId dict);

// The icon of a Text annotation: Note for any name it does not know.
vorn_core::TextIcon text_icon_from_name(std::string_view name);

// pdfmark, which the table registers only in PDF output mode.
std::span<const OpDef> definitions();

}  // namespace vorn_ops::pdfmark_ops
