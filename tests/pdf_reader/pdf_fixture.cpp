/*
 * Appends PDF syntax to one string, `bytes`, and keeps in `placed` where each object begins or
 * which object stream holds it. The stream builders all end in object(), which notes the place;
 * the cross-reference writers read the places back through entry_of(), so a table must be written
 * after the objects it lists. A second object of the same number replaces the first one's place,
 * and lengths or offsets given by the caller are written unchecked.
 */
#include "pdf_reader/pdf_fixture.h"

#include <algorithm>
#include <cstdio>

#include "pdf_reader/zlib_test_data.h"

namespace vorn_test {

PdfFixture::PdfFixture() = default;
PdfFixture::PdfFixture(const PdfFixture& other) = default;
PdfFixture::PdfFixture(PdfFixture&& other) noexcept = default;
PdfFixture& PdfFixture::operator=(const PdfFixture& other) = default;
PdfFixture& PdfFixture::operator=(PdfFixture&& other) noexcept = default;
PdfFixture::~PdfFixture() = default;

PdfFixture& PdfFixture::raw(std::string_view s) {
  // Text added here is not noted in `placed`; a test that writes an object this way has to set its
  // place itself to get it into a table.
  bytes += s;
  return *this;
}

PdfFixture& PdfFixture::header(std::string_view version) {
  bytes += "%PDF-";
  bytes += version;
  // The comment line of four bytes above 127 marks the file as binary. With version 1.7 the header
  // takes 15 bytes, so an object right after it lands at offset 15.
  bytes += "\n%\xE2\xE3\xCF\xD3\n";
  return *this;
}

std::uint64_t PdfFixture::object(std::uint32_t num, std::string_view body, std::uint16_t gen) {
  const std::uint64_t at = bytes.size();
  bytes += std::to_string(num) + " " + std::to_string(gen) + " obj\n";
  bytes += body;
  bytes += "\nendobj\n";
  placed[num] = vorn_pdf_reader::XrefEntry::in_use(gen, at);
  return at;
}

std::uint64_t PdfFixture::stream(std::uint32_t num, std::string_view dict_entries, std::string_view data,
                                 std::optional<std::string> length, std::string_view end, std::uint16_t gen) {
  // The default /Length counts the data alone, not the line feed added before the end keyword:
  // "hello world" gives 11.
  std::string body = "<< " + std::string(dict_entries) + " /Length " +
                     (length ? *length : std::to_string(data.size())) + " >>\nstream\n";
  body += data;
  body += "\n";
  body += end;
  return object(num, body, gen);
}

std::uint64_t PdfFixture::flate_stream(std::uint32_t num, std::string_view dict_entries, std::string_view data) {
  const auto z = zlib_compress({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
  return stream(num, std::string(dict_entries) + " /Filter /FlateDecode",
                std::string_view(reinterpret_cast<const char*>(z.data()), z.size()));
}

std::uint64_t PdfFixture::object_stream(std::uint32_t num,
                                        const std::vector<std::pair<std::uint32_t, std::string>>& objs, bool compress,
                                        std::string_view extra) {
  std::string head, body;
  for (const auto& [n, text] : objs) {
    // Offsets count from the start of the body, which /First locates. Object 1 as "<< /A 1 >>"
    // followed by object 2 gives the head "1 0 2 11 ", so /First is 9.
    head += std::to_string(n) + " " + std::to_string(body.size()) + " ";
    body += text;
    body += "\n";
  }
  // `extra` comes after the builder's own keys, so a test can repeat one of them, such as /N, with
  // a wrong value.
  const std::string dict = "/Type /ObjStm /N " + std::to_string(objs.size()) + " /First " +
                           std::to_string(head.size()) + " " + std::string(extra);
  const std::uint64_t at = compress ? flate_stream(num, dict, head + body) : stream(num, dict, head + body);
  for (std::size_t i = 0; i < objs.size(); ++i)
    placed[objs[i].first] = vorn_pdf_reader::XrefEntry::compressed(num, std::uint16_t(i));
  return at;
}

vorn_pdf_reader::XrefEntry PdfFixture::entry_of(std::uint32_t n) const {
  const auto it = placed.find(n);
  return it == placed.end() ? vorn_pdf_reader::XrefEntry::free_entry() : it->second;
}

std::uint64_t PdfFixture::classic_xref(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& subsections,
                                       std::string_view trailer_entries, std::string_view eol, std::int64_t shift) {
  const std::uint64_t at = bytes.size();
  bytes += "xref\n";
  for (const auto& [first, count] : subsections) {
    bytes += std::to_string(first) + " " + std::to_string(count) + "\n";
    for (std::uint32_t k = 0; k < count; ++k) {
      const auto e = entry_of(first + k);
      char line[32];
      // A classic table has no form for a compressed object, so one is written as free here, just
      // like a number that was never placed.
      if (e.is_in_use()) {
        // `shift` must not take an offset below zero: it would wrap to a 20-digit number, and the
        // entry would outgrow its 18 bytes before `eol`.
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

std::uint64_t PdfFixture::xref_stream(std::uint32_t num, std::vector<std::pair<std::uint32_t, std::uint32_t>> index,
                                      std::array<int, 3> w, std::string_view extra_dict, bool compress) {
  const std::uint64_t at = bytes.size();
  // The stream lists itself, so its place is noted before the size and the rows are worked out.
  placed[num] = vorn_pdf_reader::XrefEntry::in_use(0, at);
  std::uint32_t size = 0;
  for (const auto& [n, e] : placed) size = std::max(size, n + 1);
  const bool explicit_index = !index.empty();
  if (!explicit_index) index.emplace_back(0, size);
  std::string data;
  auto put = [&](std::uint64_t v, int width) {
    // High byte first. A value too wide for its field loses its upper bytes, as 300 in one byte
    // becomes 44, and a width of 0 writes nothing.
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

PdfFixture& PdfFixture::startxref(std::uint64_t offset) {
  bytes += "startxref\n" + std::to_string(offset) + "\n%%EOF\n";
  return *this;
}

std::string PdfFixture::finish_with(std::uint32_t last,
                                    const std::vector<std::pair<std::uint32_t, std::string>>& objects,
                                    const std::vector<std::tuple<std::uint32_t, std::string, std::string>>& streams) {
  for (const auto& [n, body] : objects) {
    object(n, body);
    last = std::max(last, n);
  }
  for (const auto& [n, dict, data] : streams) {
    stream(n, dict, data);
    last = std::max(last, n);
  }
  // The table is appended while the argument is evaluated, so it stands before the startxref that
  // names it. Numbers never written become free entries: when the highest is 7, the table covers 0
  // to 7 and /Size is 8.
  startxref(classic_xref({{0, last + 1}}, "/Size " + std::to_string(last + 1) + " /Root 1 0 R"));
  return bytes;
}

}  // namespace vorn_test
