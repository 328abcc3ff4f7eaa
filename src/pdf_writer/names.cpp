/*
 * Writes the Dests leaf and the name dictionary that refers to it. Records pass through a sorted
 * map, which orders the keys and removes duplicates, and then those with an existing page become
 * name and destination pairs. The leaf's number is then handed to write_names_root, so the leaf
 * has to be built first.
 */
#include "pdf_writer/names.h"

#include <map>
#include <string_view>
#include <vector>

#include "graphics/pdfmark_document.h"
#include "pdf_writer/outline.h"
#include "pdf_writer/pdf_writer.h"

namespace vorn_pdf_writer::names {

std::optional<std::uint32_t> build_dests_leaf(PdfWriter& writer, std::span<const vorn_graphics::DestRecord> records,
                                              std::span<const std::uint32_t> page_refs) {
  // Character traits compare as unsigned bytes: plain byte order of the keys.
  std::map<std::string_view, const vorn_graphics::DestRecord*> by_name;
  // The map holds views and pointers into the records. A later record takes over the key even if
  // its page does not exist; the key is then left out below.
  for (const vorn_graphics::DestRecord& r : records) by_name[r.name] = &r;
  std::vector<PdfObj> pairs;
  std::string_view first, last;
  for (const auto& [name, r] : by_name) {
    const auto page = outline::page_ref(page_refs, r->page);
    if (!page) continue;
    // Limits are taken from kept pairs only, so they match the first and last key of Names even
    // when records at either end were skipped.
    if (pairs.empty()) first = name;
    last = name;
    pairs.push_back(PdfObj::string(name));
    pairs.push_back(outline::page_view_dest_array(*page, r->view));
  }
  if (pairs.empty()) return std::nullopt;
  PdfDictEntries d;
  push_entry(d, "Limits", PdfObj::array({PdfObj::string(first), PdfObj::string(last)}));
  push_entry(d, "Names", PdfObj::array(std::move(pairs)));
  const std::uint32_t id = writer.alloc_id();
  writer.set_object(id, PdfObj::dict(std::move(d)));
  return id;
}

std::optional<std::uint32_t> write_names_root(PdfWriter& writer, std::optional<std::uint32_t> dests,
                                              std::optional<std::uint32_t> embedded_files) {
  if (!dests && !embedded_files) return std::nullopt;
  PdfDictEntries d;
  if (dests) push_entry(d, "Dests", PdfObj::ref(*dests));
  if (embedded_files) push_entry(d, "EmbeddedFiles", PdfObj::ref(*embedded_files));
  const std::uint32_t id = writer.alloc_id();
  writer.set_object(id, PdfObj::dict(std::move(d)));
  return id;
}

}  // namespace vorn_pdf_writer::names
