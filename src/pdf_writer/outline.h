#pragma once
// The document outline, and the two encoders every pdfmark feature that
// points somewhere shares: the explicit destination array and the action
// dictionary. Outlines may be as deep as the job has OUT records, so the
// writer walks them with explicit stacks.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pdf_writer/pdf_objects.h"

namespace vorn_graphics {
struct OutlineNode;
struct OutlineAction;
struct ViewSpec;
}  // namespace vorn_graphics

namespace vorn_pdf_writer {
class MarkObjects;
class PdfWriter;
}

namespace vorn_pdf_writer::outline {

// The Outlines dictionary's number; none, and no number taken, without
// nodes. Page number p refers to page_refs[p - 1].
std::optional<std::uint32_t> write_outline_tree(PdfWriter& writer, std::span<const vorn_graphics::OutlineNode> nodes,
                                                std::span<const std::uint32_t> page_refs,
                                                MarkObjects* objects = nullptr);

// One sibling list and everything below it; the numbers of the listed
// nodes, in list order.
std::vector<std::uint32_t> emit_children(PdfWriter& writer, std::span<const vorn_graphics::OutlineNode> nodes,
                                         std::uint32_t parent, std::span<const std::uint32_t> page_refs,
                                         MarkObjects* objects = nullptr);

// The nodes and all their descendants at every level.
std::uint64_t total_visible_descendants(std::span<const vorn_graphics::OutlineNode> nodes);

// [page /View operands...], absent operands written as null.
PdfObj page_view_dest_array(std::uint32_t page, const vorn_graphics::ViewSpec& view);
// The same with any first element: a page index of another file.
PdfObj dest_array(PdfObj page, const vorn_graphics::ViewSpec& view);

// The inline action dictionary; none for a GoTo to a page that does not
// exist (so with no page references every GoTo to a page gives none).
// The values of a Launch, GoToR or other action go through `objects`
// (their warnings naming the mark `kind`); without it their references
// are written as null.
std::optional<PdfObj> encode_action(const vorn_graphics::OutlineAction& action,
                                    std::span<const std::uint32_t> page_refs, MarkObjects* objects = nullptr,
                                    std::string_view kind = "ANN");

// The page object of a 1-based page number, when the page exists.
std::optional<std::uint32_t> page_ref(std::span<const std::uint32_t> page_refs, std::int64_t page);

}  // namespace vorn_pdf_writer::outline
