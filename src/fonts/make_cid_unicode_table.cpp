// Build tool: turns one Unicode-keyed CMap of a character collection (the
// UTF-32 horizontal CMaps installed with the CJK CMap data) into the
// compressed CID-to-Unicode table the reader carries:
//
//   make_cid_unicode_table <Uni...-UTF32-H> <out.bin>
//
// The CMap maps Unicode to CIDs; the table is its inverse. A CID reached from
// several code points keeps the first BMP code point in file order, so the
// table holds each CID and each code point at most once. Records are 4 bytes,
// CID then code point, both little-endian 16-bit, in ascending CID order, and
// the whole is one zlib stream.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string_view table_trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> table_words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::optional<std::uint32_t> table_hex(std::string_view t) {
  if (t.size() < 3 || t.front() != '<' || t.back() != '>' || t.size() > 10) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : t.substr(1, t.size() - 2)) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = (v << 4) | std::uint32_t(d);
  }
  return v;
}

std::optional<std::uint32_t> table_dec(std::string_view t) {
  if (t.empty() || t.size() > 9) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + std::uint32_t(c - '0');
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_cid_unicode_table <cmap> <out.bin>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "make_cid_unicode_table: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();

  std::map<std::uint32_t, std::uint16_t> by_cid;  // first BMP code point per CID
  auto put = [&](std::uint32_t code, std::uint32_t cid) {
    if (code > 0xFFFF || cid > 0xFFFF) return;
    by_cid.try_emplace(cid, std::uint16_t(code));
  };
  enum class Section { None, Char, Range } section = Section::None;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = table_trim(std::string_view(text).substr(at, end - at));
    at = end + 1;
    if (line.ends_with("begincidchar")) {
      section = Section::Char;
    } else if (line.ends_with("begincidrange")) {
      section = Section::Range;
    } else if (line == "endcidchar" || line == "endcidrange") {
      section = Section::None;
    } else if (section != Section::None) {
      const auto w = table_words(line);
      if (section == Section::Char && w.size() >= 2) {
        const auto code = table_hex(w[0]);
        const auto cid = table_dec(w[1]);
        if (code && cid) put(*code, *cid);
      } else if (section == Section::Range && w.size() >= 3) {
        const auto lo = table_hex(w[0]);
        const auto hi = table_hex(w[1]);
        const auto cid = table_dec(w[2]);
        if (lo && hi && cid && *lo <= *hi) {
          // Only BMP code points are kept, which also bounds the walk.
          const std::uint32_t last = *hi < 0xFFFF ? *hi : 0xFFFF;
          for (std::uint32_t c = *lo; c <= last; ++c) put(c, *cid + (c - *lo));
        }
      }
    }
  }
  if (by_cid.empty()) {
    std::fprintf(stderr, "make_cid_unicode_table: no mappings in %s\n", argv[1]);
    return 1;
  }
  std::vector<unsigned char> raw;
  raw.reserve(by_cid.size() * 4);
  for (const auto& [cid, u] : by_cid) {
    raw.push_back(static_cast<unsigned char>(cid & 0xFF));
    raw.push_back(static_cast<unsigned char>(cid >> 8));
    raw.push_back(static_cast<unsigned char>(u & 0xFF));
    raw.push_back(static_cast<unsigned char>(u >> 8));
  }
  uLongf out_len = compressBound(uLong(raw.size()));
  std::vector<unsigned char> out(out_len);
  if (compress2(out.data(), &out_len, raw.data(), uLong(raw.size()), 9) != Z_OK) {
    std::fprintf(stderr, "make_cid_unicode_table: compression failed\n");
    return 1;
  }
  std::ofstream o(argv[2], std::ios::binary | std::ios::trunc);
  o.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out_len));
  if (!o) {
    std::fprintf(stderr, "make_cid_unicode_table: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
