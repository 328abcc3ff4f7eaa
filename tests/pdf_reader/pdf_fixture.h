#pragma once
// Small PDF files written by the tests, with the damage a test asks for:
// objects and streams are appended one by one, the builder remembers where
// each landed, and cross-reference sections (classic tables with entries of
// 18, 19 or 20 bytes, or streams with chosen /W and /Index) are made from
// those places, optionally shifted or broken.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_reader/xref.h"
#include "pdf_reader/zlib_test_data.h"

namespace vorn_test {

class PdfFixture {
 public:
  std::string bytes;
  // Where each object went: InUse at its header, or Compressed.
  std::map<std::uint32_t, vorn_pdf_reader::XrefEntry> placed;

  std::span<const std::uint8_t> span() const {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  }
  std::uint64_t size() const { return bytes.size(); }

  PdfFixture& raw(std::string_view s) {
    bytes += s;
    return *this;
  }
  PdfFixture& header(std::string_view version = "1.7") {
    bytes += "%PDF-";
    bytes += version;
    bytes += "\n%\xE2\xE3\xCF\xD3\n";
    return *this;
  }

  // "num gen obj\n" body "\nendobj\n"; returns the header's offset.
  std::uint64_t object(std::uint32_t num, std::string_view body, std::uint16_t gen = 0) {
    const std::uint64_t at = bytes.size();
    bytes += std::to_string(num) + " " + std::to_string(gen) + " obj\n";
    bytes += body;
    bytes += "\nendobj\n";
    placed[num] = vorn_pdf_reader::XrefEntry::in_use(gen, at);
    return at;
  }

  // A stream object. `length` replaces the true /Length value (for
  // example "5 0 R" or a wrong number); `end` replaces the keyword
  // "endstream".
  std::uint64_t stream(std::uint32_t num, std::string_view dict_entries, std::string_view data,
                       std::optional<std::string> length = std::nullopt, std::string_view end = "endstream",
                       std::uint16_t gen = 0) {
    std::string body = "<< " + std::string(dict_entries) + " /Length " +
                       (length ? *length : std::to_string(data.size())) + " >>\nstream\n";
    body += data;
    body += "\n";
    body += end;
    return object(num, body, gen);
  }

  // A Flate-compressed stream.
  std::uint64_t flate_stream(std::uint32_t num, std::string_view dict_entries, std::string_view data) {
    const auto z = zlib_compress({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
    return stream(num, std::string(dict_entries) + " /Filter /FlateDecode",
                  std::string_view(reinterpret_cast<const char*>(z.data()), z.size()));
  }

  // An object stream holding the objects in order; each is recorded as
  // Compressed.
  std::uint64_t object_stream(std::uint32_t num, const std::vector<std::pair<std::uint32_t, std::string>>& objs,
                              bool compress = true, std::string_view extra = "") {
    std::string head, body;
    for (const auto& [n, text] : objs) {
      head += std::to_string(n) + " " + std::to_string(body.size()) + " ";
      body += text;
      body += "\n";
    }
    const std::string dict = "/Type /ObjStm /N " + std::to_string(objs.size()) + " /First " +
                             std::to_string(head.size()) + " " + std::string(extra);
    const std::uint64_t at = compress ? flate_stream(num, dict, head + body) : stream(num, dict, head + body);
    for (std::size_t i = 0; i < objs.size(); ++i)
      placed[objs[i].first] = vorn_pdf_reader::XrefEntry::compressed(num, std::uint16_t(i));
    return at;
  }

  // The entry of object n for a table: where it was placed, or free.
  vorn_pdf_reader::XrefEntry entry_of(std::uint32_t n) const {
    const auto it = placed.find(n);
    return it == placed.end() ? vorn_pdf_reader::XrefEntry::free_entry() : it->second;
  }

  // A classic table over the subsections (first, count). `eol` ends each
  // entry: "" gives 18-byte entries, "\n" 19, "\r\n" or " \n" 20.
  // `shift` is added to every in-use offset.
  std::uint64_t classic_xref(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& subsections,
                             std::string_view trailer_entries, std::string_view eol = "\r\n",
                             std::int64_t shift = 0) {
    const std::uint64_t at = bytes.size();
    bytes += "xref\n";
    for (const auto& [first, count] : subsections) {
      bytes += std::to_string(first) + " " + std::to_string(count) + "\n";
      for (std::uint32_t k = 0; k < count; ++k) {
        const auto e = entry_of(first + k);
        char line[32];
        if (e.is_in_use()) {
          std::snprintf(line, sizeof line, "%010llu %05u n", (unsigned long long)(std::int64_t(e.offset()) + shift),
                        unsigned(e.generation()));
        } else {
          std::snprintf(line, sizeof line, "%010u %05u f", 0u, first + k == 0 ? 65535u : 0u);
        }
        bytes += line;
        bytes += eol;
      }
    }
    bytes += "trailer\n<< ";
    bytes += trailer_entries;
    bytes += " >>\n";
    return at;
  }

  // A cross-reference stream object `num` over the /Index pairs (all
  // objects from 0 when empty), with field widths `w`.
  std::uint64_t xref_stream(std::uint32_t num, std::vector<std::pair<std::uint32_t, std::uint32_t>> index,
                            std::array<int, 3> w, std::string_view extra_dict, bool compress = true) {
    const std::uint64_t at = bytes.size();
    placed[num] = vorn_pdf_reader::XrefEntry::in_use(0, at);
    std::uint32_t size = 0;
    for (const auto& [n, e] : placed) size = std::max(size, n + 1);
    const bool explicit_index = !index.empty();
    if (!explicit_index) index.emplace_back(0, size);
    std::string data;
    auto put = [&](std::uint64_t v, int width) {
      for (int i = width - 1; i >= 0; --i) data += char((v >> (8 * i)) & 0xFF);
    };
    for (const auto& [first, count] : index)
      for (std::uint32_t k = 0; k < count; ++k) {
        const auto e = entry_of(first + k);
        if (e.is_in_use()) {
          put(1, w[0]), put(e.offset(), w[1]), put(e.generation(), w[2]);
        } else if (e.is_compressed()) {
          put(2, w[0]), put(e.stream(), w[1]), put(e.index(), w[2]);
        } else {
          put(0, w[0]), put(0, w[1]), put(0, w[2]);
        }
      }
    std::string dict = "/Type /XRef /Size " + std::to_string(size) + " /W [" + std::to_string(w[0]) + " " +
                       std::to_string(w[1]) + " " + std::to_string(w[2]) + "] ";
    if (explicit_index) {
      dict += "/Index [";
      for (const auto& [first, count] : index) dict += std::to_string(first) + " " + std::to_string(count) + " ";
      dict += "] ";
    }
    dict += extra_dict;
    if (compress) {
      flate_stream(num, dict, data);
    } else {
      stream(num, dict, data);
    }
    placed[num] = vorn_pdf_reader::XrefEntry::in_use(0, at);
    return at;
  }

  PdfFixture& startxref(std::uint64_t offset) {
    bytes += "startxref\n" + std::to_string(offset) + "\n%%EOF\n";
    return *this;
  }
};

}  // namespace vorn_test
