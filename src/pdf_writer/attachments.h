#pragma once
// Embedded files: one stream and one file specification per attachment,
// and the EmbeddedFiles tree as a single leaf keyed by the file's Unicode
// name (else its name), in byte order, the last record of a key winning.
// An attachment given as a file specification (its data in a named
// stream) is written as given.

#include <cstdint>
#include <optional>
#include <span>

namespace vorn_graphics {
struct EmbedRecord;
}

namespace vorn_pdf_writer {
class MarkObjects;
class PdfWriter;
}

namespace vorn_pdf_writer::attachments {

// The leaf's number; none, and no number taken, without records. The
// records are the queue's own: their data is copied once, into the writer.
std::optional<std::uint32_t> build_embedded_files_leaf(PdfWriter& writer,
                                                       std::span<const vorn_graphics::EmbedRecord* const> records,
                                                       MarkObjects* objects = nullptr);

}  // namespace vorn_pdf_writer::attachments
