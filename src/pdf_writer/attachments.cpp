/*
 * Writes the attachments and the name tree leaf that lists them. The records are first reduced to
 * one per key in a sorted map. Each survivor then yields a file specification, either converted
 * from the one it carries or built around a new stream with its data. Both ways add a key and a
 * reference to the same array, which the leaf takes over at the end.
 */
#include "pdf_writer/attachments.h"

#include <map>
#include <string_view>
#include <vector>

#include "graphics/pdfmark_document.h"
#include "pdf_writer/mark_objects.h"
#include "pdf_writer/metadata.h"
#include "pdf_writer/pdf_writer.h"

namespace vorn_pdf_writer::attachments {

namespace {
namespace attached_files {

// The comparison is exact and case-sensitive: "Data" passes, "data" does not.
bool relationship_known(std::string_view r) {
  static constexpr std::string_view kKnown[] = {"Data",     "Source",           "Alternative", "Supplement",
                                                "EncryptedPayload", "FormData", "Unspecified"};
  for (const std::string_view k : kKnown)
    if (r == k) return true;
  return false;
}

}  // namespace attached_files
}  // namespace

std::optional<std::uint32_t> build_embedded_files_leaf(PdfWriter& writer,
                                                       std::span<const vorn_graphics::EmbedRecord* const> records,
                                                       MarkObjects* objects) {
  // Also guarantees that the map has a first and a last key when Limits is built.
  if (records.empty()) return std::nullopt;
  // The map's byte order is the order a name tree needs for lookup. Its keys are views of the
  // records' strings, so the records must outlive it. Assignment replaces an earlier record with
  // the same key before anything is written, so the replaced data never reaches the writer.
  std::map<std::string_view, const vorn_graphics::EmbedRecord*> by_key;
  for (const vorn_graphics::EmbedRecord* r : records)
    by_key[r->unicode_file_name ? *r->unicode_file_name : r->file_name] = r;

  std::vector<PdfObj> pairs;
  for (const auto& [key, r] : by_key) {
    if (r->file_spec) {
      // Does the conversion when the caller passed no MarkObjects.
      MarkObjects alone(nullptr, nullptr, {}, 0);
      PdfObj spec = (objects ? *objects : alone).value(*r->file_spec, "EMBED");
      // A reference goes into the tree as it is; any other value first needs an object of its own
      // to refer to.
      if (std::holds_alternative<PdfObj::Ref>(spec.v)) {
        pairs.push_back(PdfObj::string(key));
        pairs.push_back(std::move(spec));
        continue;
      }
      const std::uint32_t id = writer.alloc_id();
      writer.set_object(id, spec);
      pairs.push_back(PdfObj::string(key));
      pairs.push_back(PdfObj::ref(id));
      continue;
    }
    PdfDictEntries s;
    push_entry(s, "Type", PdfObj::name("EmbeddedFile"));
    PdfDictEntries params;
    // Size is the length of the data as the record holds it, not that of the stream as stored.
    push_entry(params, "Size", PdfObj::integer(static_cast<std::int64_t>(r->data.size())));
    push_entry(s, "Params", PdfObj::dict(std::move(params)));
    if (r->mime_type) push_entry(s, "Subtype", PdfObj::name(*r->mime_type));
    const std::uint32_t stream = writer.add_stream(std::move(s), r->data, true);

    PdfDictEntries spec;
    push_entry(spec, "Type", PdfObj::name("Filespec"));
    push_entry(spec, "F", PdfObj::string(r->file_name));
    push_entry(spec, "UF", metadata::text_string(r->unicode_file_name ? *r->unicode_file_name : r->file_name));
    PdfDictEntries ef;
    push_entry(ef, "F", PdfObj::ref(stream));
    push_entry(spec, "EF", PdfObj::dict(std::move(ef)));
    if (r->description) push_entry(spec, "Desc", metadata::text_string(*r->description));
    // An unknown relationship is dropped, and the attachment is still written without the key.
    if (r->af_relationship && attached_files::relationship_known(*r->af_relationship))
      push_entry(spec, "AFRelationship", PdfObj::name(*r->af_relationship));
    const std::uint32_t id = writer.alloc_id();
    writer.set_object(id, PdfObj::dict(std::move(spec)));
    pairs.push_back(PdfObj::string(key));
    pairs.push_back(PdfObj::ref(id));
  }

  PdfDictEntries d;
  // Limits names the lowest and highest key, which are the same string for a single attachment.
  // Names alternates key and reference, so two attachments give four elements.
  push_entry(d, "Limits", PdfObj::array({PdfObj::string(by_key.begin()->first), PdfObj::string(by_key.rbegin()->first)}));
  push_entry(d, "Names", PdfObj::array(std::move(pairs)));
  const std::uint32_t id = writer.alloc_id();
  writer.set_object(id, PdfObj::dict(std::move(d)));
  return id;
}

}  // namespace vorn_pdf_writer::attachments
