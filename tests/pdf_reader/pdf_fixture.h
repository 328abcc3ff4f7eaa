#pragma once
// Small PDF files written by the tests, with the damage a test asks for:
// objects and streams are appended one by one, the builder remembers where
// each landed, and cross-reference sections (classic tables with entries of
// 18, 19 or 20 bytes, or streams with chosen /W and /Index) are made from
// those places, optionally shifted or broken. Built once in the reader
// tests' support library.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "pdf_reader/xref.h"

namespace vorn_test {

class PdfFixture {
 public:
  std::string bytes;
  // Where each object went: InUse at its header, or Compressed.
  std::map<std::uint32_t, vorn_pdf_reader::XrefEntry> placed;

  PdfFixture();
  PdfFixture(const PdfFixture& other);
  PdfFixture(PdfFixture&& other) noexcept;
  PdfFixture& operator=(const PdfFixture& other);
  PdfFixture& operator=(PdfFixture&& other) noexcept;
  ~PdfFixture();

  std::span<const std::uint8_t> span() const {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  }
  std::uint64_t size() const { return bytes.size(); }

  PdfFixture& raw(std::string_view s);
  PdfFixture& header(std::string_view version = "1.7");

  // "num gen obj\n" body "\nendobj\n"; returns the header's offset.
  std::uint64_t object(std::uint32_t num, std::string_view body, std::uint16_t gen = 0);

  // A stream object. `length` replaces the true /Length value (for
  // example "5 0 R" or a wrong number); `end` replaces the keyword
  // "endstream".
  std::uint64_t stream(std::uint32_t num, std::string_view dict_entries, std::string_view data,
                       std::optional<std::string> length = std::nullopt, std::string_view end = "endstream",
                       std::uint16_t gen = 0);

  // A Flate-compressed stream.
  std::uint64_t flate_stream(std::uint32_t num, std::string_view dict_entries, std::string_view data);

  // An object stream holding the objects in order; each is recorded as
  // Compressed.
  std::uint64_t object_stream(std::uint32_t num, const std::vector<std::pair<std::uint32_t, std::string>>& objs,
                              bool compress = true, std::string_view extra = "");

  // The entry of object n for a table: where it was placed, or free.
  vorn_pdf_reader::XrefEntry entry_of(std::uint32_t n) const;

  // A classic table over the subsections (first, count). `eol` ends each
  // entry: "" gives 18-byte entries, "\n" 19, "\r\n" or " \n" 20.
  // `shift` is added to every in-use offset.
  std::uint64_t classic_xref(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& subsections,
                             std::string_view trailer_entries, std::string_view eol = "\r\n",
                             std::int64_t shift = 0);

  // A cross-reference stream object `num` over the /Index pairs (all
  // objects from 0 when empty), with field widths `w`.
  std::uint64_t xref_stream(std::uint32_t num, std::vector<std::pair<std::uint32_t, std::uint32_t>> index,
                            std::array<int, 3> w, std::string_view extra_dict, bool compress = true);

  PdfFixture& startxref(std::uint64_t offset);

  // Appends the objects and the streams (number, dictionary entries,
  // data), then one table of every number up to the highest written (at
  // least `last`) whose trailer names the catalog 1 0 R, and startxref;
  // returns the file.
  std::string finish_with(std::uint32_t last, const std::vector<std::pair<std::uint32_t, std::string>>& objects,
                          const std::vector<std::tuple<std::uint32_t, std::string, std::string>>& streams);
};

}  // namespace vorn_test
