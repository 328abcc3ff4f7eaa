#pragma once
// The pdfmark values the writer copies as they were given, and the named
// objects they refer to. A named object takes its number when something
// first refers to it and is written once the document has named all it
// needs (write_pending), so references may come before or after the
// object's own mark; {Catalog} and {DocInfo} are the document's own
// dictionaries, a page reference the page's object. A name no object has,
// or a page the document lacks, is written as null with one warning that
// names the kind of mark it came from.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "pdf_writer/pdf_objects.h"

namespace vorn_graphics {
struct MarkValue;
struct PdfMarkBuffer;
}  // namespace vorn_graphics

namespace vorn_pdf_writer {

class PdfWriter;

class MarkObjects {
 public:
  // Page number p (1-based) refers to page_refs[p - 1]. Without a writer
  // (a value written on its own) every reference is null.
  MarkObjects(PdfWriter* writer, const vorn_graphics::PdfMarkBuffer* marks, std::span<const std::uint32_t> page_refs,
              std::uint32_t catalog);

  // The PDF value; `kind` names the mark for warnings ("ANN", "PUT", ...).
  PdfObj value(const vorn_graphics::MarkValue& v, std::string_view kind);
  // Appends the entries whose keys `dict` does not hold yet.
  void append_entries(PdfDictEntries& dict,
                      std::span<const std::pair<std::string, vorn_graphics::MarkValue>> entries, std::string_view kind);
  // Each entry replaces the value of its key in `dict`, or is appended;
  // keys in `kept` are the writer's own and stay.
  void put_entries(PdfDictEntries& dict, std::span<const std::pair<std::string, vorn_graphics::MarkValue>> entries,
                   std::string_view kind, std::span<const std::string_view> kept);

  // The number of a named object, taken now if it has none yet; none for
  // a name no object has. An annotation's number is only handed out: the
  // annotation writer stores its body.
  std::optional<std::uint32_t> number_of(std::string_view name, std::string_view kind);
  // The Info dictionary's number once something referred to it.
  std::optional<std::uint32_t> info_number() const { return info_; }

  // Writes every named object numbered so far and those they refer to; a
  // number left without a body (an annotation on a page the document
  // lacks) becomes null.
  void write_pending();

 private:
  void warn(std::string_view kind, const std::string& text);

  PdfWriter* writer_;
  const vorn_graphics::PdfMarkBuffer* marks_;
  std::span<const std::uint32_t> page_refs_;
  std::uint32_t catalog_;
  std::optional<std::uint32_t> info_;
  std::map<std::string, std::uint32_t, std::less<>> numbers_;
  std::deque<std::string> to_write_;
  std::set<std::string> warned_;
};

}  // namespace vorn_pdf_writer
