#pragma once
// The document's name dictionary and its Dests tree, each tree written as
// one leaf that holds every pair, keys in byte order, the last record of a
// key winning.

#include <cstdint>
#include <optional>
#include <span>

namespace vorn_graphics {
struct DestRecord;
}

namespace vorn_pdf_writer {
class PdfWriter;
}

namespace vorn_pdf_writer::names {

// The Dests leaf's number; none, and no number taken, when no record names
// an existing page.
std::optional<std::uint32_t> build_dests_leaf(PdfWriter& writer, std::span<const vorn_graphics::DestRecord> records,
                                              std::span<const std::uint32_t> page_refs);

// The name dictionary over the two leaves; none when both are absent.
std::optional<std::uint32_t> write_names_root(PdfWriter& writer, std::optional<std::uint32_t> dests,
                                              std::optional<std::uint32_t> embedded_files);

}  // namespace vorn_pdf_writer::names
