/*
 * Takes a finished PDF apart by plain string searches and regular expressions that rely on the
 * writer's own layout, with one dictionary key to a line. check_pdf goes from the end of the file
 * to the cross-reference table, from there to each object, then through the trailer and the
 * Catalog to the pages, and stops at the first fault. The objects it gathers are what
 * type1_program_fault later walks. Both read dictionaries through entry_text and ref_of, which
 * know nothing of PDF syntax beyond that layout.
 */
#include "pdf_writer/pdf_check.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <vector>

#include "codecs/predictors.h"

namespace pdf_check {

namespace {

// Gives the data only for one complete zlib stream. Input that is cut short or empty ends the loop
// with an error code from inflate instead of Z_STREAM_END, and so gives none.
std::optional<std::string> check_inflate(const std::string& data) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  char buf[16384];
  int ret = Z_OK;
  while (ret == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    ret = inflate(&z, Z_NO_FLUSH);
    // Appended before the loop tests ret, so the last, partly filled buffer counts too.
    out.append(buf, sizeof buf - z.avail_out);
  }
  // Bytes left over after the stream's end fail as well: a Length that counts too much is caught
  // here.
  const bool whole = ret == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

// Rows coded with the PNG predictors (Predictor 10 and up, a type byte a
// row) decoded as a reader decodes them; none when they are no whole
// rows of known types.
std::optional<std::string> check_unpredict(const std::string& coded, std::uint64_t columns, std::uint64_t colors,
                                           std::uint64_t bits) {
  const auto g = vorn_codecs::predictors::predictor_geometry(columns, colors, bits);
  // A coded row is its type byte and row_length bytes: with a row_length of 3, 8 coded bytes are
  // two rows and 9 are refused. Empty data passes as no rows.
  if (!g || g->row_length == 0 || coded.size() % (g->row_length + 1) != 0) return std::nullopt;
  const auto n = static_cast<std::size_t>(g->row_length);
  std::string out;
  // prev stays empty for the first row, which has no row above it; later it holds the decoded row,
  // not the coded one, as the PNG filters need.
  std::vector<std::uint8_t> row(n), prev;
  for (std::size_t at = 0; at < coded.size(); at += n + 1) {
    const auto type = static_cast<std::uint8_t>(coded[at]);
    if (type > 4) return std::nullopt;
    row.assign(coded.begin() + static_cast<std::ptrdiff_t>(at + 1), coded.begin() + static_cast<std::ptrdiff_t>(at + 1 + n));
    vorn_codecs::predictors::apply_png_predictor(type, row, prev, static_cast<std::size_t>(g->pixel_distance));
    out.append(row.begin(), row.end());
    prev = row;
  }
  return out;
}

// The bound comes first because compare throws when at lies past the end, and offsets read from
// the file under test may do so.
bool check_starts(const std::string& s, std::size_t at, const std::string& prefix) {
  return at <= s.size() && s.compare(at, prefix.size(), prefix) == 0;
}

}  // namespace

std::optional<std::string> decoded_data(const PdfObject& object) {
  if (!object.stream) return std::nullopt;
  const std::size_t parms = object.dict.find("\n/DecodeParms <<");
  if (parms == std::string::npos || object.dict.find("\n/Filter /FlateDecode\n") == std::string::npos)
    return object.stream;
  // 14 skips the line break, "/DecodeParms" and the space, so p begins at "<<" and entry_text can
  // find the first key in its "<</" form.
  const std::string p = object.dict.substr(parms + 14);
  const auto number = [&](const char* key, std::uint64_t absent) {
    const std::string text = entry_text(p, key);
    // An absent key takes the default given by the caller. stoull stops at the first character
    // that is no digit, so "8>>" reads as 8.
    return text.empty() ? absent : std::stoull(text);
  };
  // Below 10 the rows carry no type byte, so the data stays as it was inflated.
  if (number("Predictor", 1) < 10) return object.stream;
  return check_unpredict(*object.stream, number("Columns", 1), number("Colors", 1), number("BitsPerComponent", 8));
}

bool is_subset_name(const std::string& name, const std::string& font) {
  // The 7 is six letters and the '+': "ABCDEF+Helvetica" has 16 characters, 9 + 7. The length is
  // compared first, which keeps name[6] in range.
  if (name.size() != font.size() + 7 || name[6] != '+' || name.compare(7, std::string::npos, font) != 0) return false;
  for (std::size_t i = 0; i < 6; ++i)
    if (name[i] < 'A' || name[i] > 'Z') return false;
  return true;
}

bool has_subset_base_font(const std::string& body, const std::string& font) {
  const std::string v = entry_text(body, "BaseFont");
  return !v.empty() && v[0] == '/' && is_subset_name(v.substr(1), font);
}

// Searches the whole body, not just line starts, so it also finds names in nested dictionaries,
// such as a font under Resources. The space after the key keeps "FontFile" from matching
// "/FontFile2". The key goes into the pattern unescaped. 0 can mean "absent" because object 0
// heads the free list.
std::uint32_t ref_of(const std::string& body, const std::string& key) {
  std::smatch m;
  if (std::regex_search(body, m, std::regex("/" + key + " (\\d+) 0 R"))) return static_cast<std::uint32_t>(std::stoul(m[1]));
  return 0;
}

// Finds a key only as the first of the dictionary or at the start of a line; a key further along a
// line is not seen. In "<</Length 4\n/Filter /FlateDecode\n" Length gives "4". The space after the
// key keeps "Length" apart from "Length1". An absent key gives empty text.
std::string entry_text(const std::string& body, const std::string& key) {
  const std::string first = "<</" + key + " ";
  const std::string later = "\n/" + key + " ";
  std::size_t start = 0;
  if (body.rfind(first, 0) == 0) {
    start = first.size();
  } else {
    const std::size_t at = body.find(later);
    if (at == std::string::npos) return "";
    start = at + later.size();
  }
  const std::size_t end = body.find('\n', start);
  return body.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Goes through the objects in number order and returns at the first fault. A file without any
// FontFile also gives empty text, so a caller that expects fonts must look at `programs` too.
std::string type1_program_fault(const PdfFile& file, std::size_t* programs) {
  if (programs) *programs = 0;
  for (const auto& [n, o] : file.objects) {
    const std::uint32_t id = ref_of(o.body, "FontFile");
    if (id == 0) continue;
    const std::string where = "FontFile " + std::to_string(id) + " of object " + std::to_string(n) + ": ";
    const auto it = file.objects.find(id);
    if (it == file.objects.end() || !it->second.stream) return where + "no stream";
    if (programs) ++*programs;
    const std::string& data = *it->second.stream;
    if (data.rfind("%!", 0) != 0) {
      char first[8];
      std::snprintf(first, sizeof first, "%02X %02X", data.empty() ? 0 : static_cast<std::uint8_t>(data[0]),
                    data.size() < 2 ? 0 : static_cast<std::uint8_t>(data[1]));
      return where + "begins with the bytes " + first + ", not %!";
    }
    std::size_t length[3];
    for (int k = 0; k < 3; ++k) {
      const std::string v = entry_text(it->second.dict, "Length" + std::to_string(k + 1));
      // The digits are tested before stoul, which throws on text that begins with no number.
      if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) return where + "no Length" + std::to_string(k + 1);
      length[k] = std::stoul(v);
    }
    // The parts below are cut out of data by these lengths, so the sum has to be right first.
    if (length[0] + length[1] + length[2] != data.size())
      return where + "Length1 + Length2 + Length3 is not the stream's " + std::to_string(data.size()) + " bytes";
    const std::string clear = data.substr(0, length[0]);
    const std::size_t eexec = clear.rfind("eexec");
    if (eexec == std::string::npos || clear.find_first_not_of("\r\n", eexec + 5) != std::string::npos)
      return where + "the clear text does not end with eexec and its line end";
    // The encrypted part ends the name closefile with a white space: a
    // reader that finds its end by eexec decrypts on into the trailer.
    std::string text;
    // The eexec cipher of Type 1 fonts: a byte is XORed with the high byte of r, then the cipher
    // byte, not the plain one, moves r on. At the start r is 0xD971, so a first byte 0xD9 gives 0.
    // The leading random bytes come out as noise, which does no harm as only the end of text is
    // looked at.
    std::uint16_t r = 55665;
    for (std::size_t i = length[0]; i < length[0] + length[1]; ++i) {
      const auto c = static_cast<std::uint8_t>(data[i]);
      text.push_back(static_cast<char>(c ^ (r >> 8)));
      // The unsigned factor keeps the product from overflowing a signed int; the cast keeps its
      // low 16 bits.
      r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
    }
    const std::size_t closefile = text.rfind("closefile");
    if (closefile == std::string::npos || closefile + 9 == text.size() ||
        text.find_first_not_of(" \t\r\n", closefile + 9) != std::string::npos)
      return where + "the encrypted part does not end with closefile and a white space";
    std::string trailer;
    // White space is dropped so that the zeros may be broken into lines in any way.
    for (const char c : data.substr(length[0] + length[1]))
      if (c != ' ' && c != '\r' && c != '\n' && c != '\t') trailer.push_back(c);
    if (trailer != std::string(512, '0') + "cleartomark") return where + "the trailer is not 512 zeros and cleartomark";
  }
  return "";
}

// A fault returns an empty PdfFile with its message, so the objects are there to read only when
// error is empty.
CheckResult check_pdf(const std::string& s) {
  CheckResult r;
  const std::string header = std::string("%PDF-1.7\n%") + "\xE2\xE3\xCF\xD3" + "\n";
  if (!check_starts(s, 0, header)) return {{}, "bad header"};
  std::smatch m;
  static const std::regex tail("startxref\n(\\d+)\n%%EOF\n$");
  if (!std::regex_search(s, m, tail)) return {{}, "no startxref at the end"};
  const std::size_t xref = std::stoul(m[1]);
  const std::size_t startxref_at = static_cast<std::size_t>(m.position(0));
  static const std::regex xref_head("^xref\n0 (\\d+)\n");
  // Kept in a variable because m holds iterators into the searched string.
  const std::string from_xref = s.substr(xref);
  if (!std::regex_search(from_xref, m, xref_head)) return {{}, "startxref does not point at the table"};
  const std::uint32_t count = static_cast<std::uint32_t>(std::stoul(m[1]));
  std::size_t at = xref + static_cast<std::size_t>(m.length(0));
  // An entry is exactly 20 bytes: 10 digits, a space, 5 digits, a space, a letter, CR and LF. The
  // loop steps by that, which leaves `at` at the trailer.
  if (s.compare(at, 20, "0000000000 65535 f\r\n") != 0) return {{}, "bad entry for object 0"};
  at += 20;
  for (std::uint32_t n = 1; n < count; ++n, at += 20) {
    const std::string entry = s.substr(at, 20);
    // A free number is allowed but gets no place in objects, so a reference to it is found missing
    // later.
    if (entry == "0000000000 00000 f\r\n") continue;
    static const std::regex used("^(\\d{10}) 00000 n\r\n$");
    if (!std::regex_match(entry, m, used)) return {{}, "bad entry for object " + std::to_string(n)};
    const std::size_t off = std::stoul(m[1]);
    const std::string head = std::to_string(n) + " 0 obj\n";
    if (!check_starts(s, off, head)) return {{}, "entry of object " + std::to_string(n) + " misses its header"};
    const std::size_t body_at = off + head.size();
    const std::size_t plain_end = s.find("\nendobj\n", body_at);
    const std::size_t stream_at = s.find(">>\nstream\n", body_at);
    PdfObject o;
    // The nearer marker decides: a stream start beyond the first endobj belongs to a later object.
    if (stream_at != std::string::npos && (plain_end == std::string::npos || stream_at < plain_end)) {
      o.dict = s.substr(body_at, stream_at + 2 - body_at);
      const std::string len = entry_text(o.dict, "Length");
      if (len.empty()) return {{}, "stream " + std::to_string(n) + " has no Length"};
      // 10 is the length of ">>\nstream\n". From here Length finds the end, not a search, since
      // the data may itself contain "endobj".
      const std::size_t data_at = stream_at + 10;
      const std::size_t data_len = std::stoul(len);
      if (!check_starts(s, data_at + data_len, "\nendstream\nendobj\n"))
        return {{}, "stream " + std::to_string(n) + " does not end where its Length says"};
      const std::string data = s.substr(data_at, data_len);
      // This 10 is "\nendstream": the body keeps the data as stored, while o.stream gets it
      // inflated.
      o.body = s.substr(body_at, data_at + data_len + 10 - body_at);
      if (o.dict.find("\n/Filter /FlateDecode\n") != std::string::npos) {
        auto plain = check_inflate(data);
        if (!plain) return {{}, "stream " + std::to_string(n) + " does not inflate"};
        o.stream = *plain;
        // Only a test: the result is dropped and o.stream keeps its rows still coded, for
        // decoded_data to decode on request.
        if (!decoded_data(o)) return {{}, "stream " + std::to_string(n) + " holds no whole rows of PNG predictors"};
      } else {
        o.stream = data;
      }
    } else {
      if (plain_end == std::string::npos) return {{}, "object " + std::to_string(n) + " has no endobj"};
      o.body = s.substr(body_at, plain_end - body_at);
      o.dict = o.body;
    }
    r.file.objects[n] = std::move(o);
  }
  static const std::regex trailer("^trailer\n<</Size (\\d+) /Root (\\d+) 0 R(?: /Info (\\d+) 0 R)?>>\n$");
  // Everything between the table and startxref must be the trailer, so stray bytes there fail.
  const std::string trailer_text = s.substr(at, startxref_at - at);
  if (!std::regex_match(trailer_text, m, trailer)) return {{}, "bad trailer: " + trailer_text};
  r.file.size = static_cast<std::uint32_t>(std::stoul(m[1]));
  r.file.root = static_cast<std::uint32_t>(std::stoul(m[2]));
  if (m[3].matched) r.file.info = static_cast<std::uint32_t>(std::stoul(m[3]));
  if (r.file.size != count) return {{}, "trailer Size differs from the table"};
  // The highest object must fill the last entry: with 7 as the last object the table counts 8,
  // object 0 included.
  if (!r.file.objects.empty() && r.file.objects.rbegin()->first + 1 != count)
    return {{}, "the table is longer than the last object"};
  // count comes before [], which would insert an empty object for a missing number.
  if (!r.file.objects.count(r.file.root) || r.file.objects[r.file.root].body.rfind("<</Type /Catalog\n", 0) != 0)
    return {{}, "Root is no Catalog"};
  if (r.file.info && !r.file.objects.count(*r.file.info)) return {{}, "Info is missing"};
  const std::uint32_t pages = ref_of(r.file.objects[r.file.root].body, "Pages");
  // Without a Pages entry the reference is 0, which is never in the map as the table loop begins
  // at 1.
  if (!r.file.objects.count(pages)) return {{}, "no Pages node"};
  const std::string kids = entry_text(r.file.objects[pages].body, "Kids");
  static const std::regex kid("(\\d+) 0 R");
  for (auto it = std::sregex_iterator(kids.begin(), kids.end(), kid); it != std::sregex_iterator(); ++it) {
    const auto id = static_cast<std::uint32_t>(std::stoul((*it)[1]));
    // The line break after "/Page" rules out "/Pages", so only a flat page tree passes.
    if (!r.file.objects.count(id) || r.file.objects[id].body.rfind("<</Type /Page\n", 0) != 0)
      return {{}, "a kid is no Page"};
    r.file.page_ids.push_back(id);
  }
  // Compared as text, so Count must be written as a plain number without leading zeros.
  if (entry_text(r.file.objects[pages].body, "Count") != std::to_string(r.file.page_ids.size()))
    return {{}, "Count differs from the kids"};
  return r;
}

}  // namespace pdf_check
