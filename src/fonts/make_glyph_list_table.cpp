// Build tool: turns glyph lists of the form "name;XXXX[ XXXX...]" (one glyph
// name and the code points it stands for a line, '#' starting a comment)
// into the C++ tables the glyph-name lookup searches:
//
//   make_glyph_list_table <out.inc> <TableName> <list.txt> [<TableName> <list.txt>]...
//
// Each table is a constexpr array of GlyphListEntry sorted by name in byte
// order, for a binary search with no set-up at run time. A line that does not
// read as a name and one to four code points, a name given twice or an empty
// list stops the build: a list cut short would silently lose text.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace glyph_list_table {

constexpr std::size_t kMaxValues = 4;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool name_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// Space-separated hexadecimal code points, each a Unicode scalar value.
bool read_values(std::string_view text, std::vector<std::uint32_t>& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t j = i;
    std::uint32_t v = 0;
    while (j < text.size() && text[j] != ' ') {
      const char c = text[j];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (digit < 0 || j - i >= 6) return false;
      v = v * 16 + static_cast<std::uint32_t>(digit);
      ++j;
    }
    if (j == i) break;
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    out.push_back(v);
    i = j;
  }
  return !out.empty() && out.size() <= kMaxValues;
}

bool read_list(const char* path, std::map<std::string, std::vector<std::uint32_t>>& entries) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "make_glyph_list_table: cannot read %s\n", path);
    return false;
  }
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string_view s = trim(line);
    if (s.empty() || s.front() == '#') continue;
    const std::size_t semicolon = s.find(';');
    const std::string_view name = semicolon == std::string_view::npos ? s : s.substr(0, semicolon);
    std::vector<std::uint32_t> values;
    bool good = semicolon != std::string_view::npos && !name.empty() &&
                read_values(trim(s.substr(semicolon + 1)), values);
    for (const char c : name) good = good && name_character(c);
    if (!good) {
      std::fprintf(stderr, "make_glyph_list_table: %s:%zu does not read as a glyph name and its code points\n",
                   path, number);
      return false;
    }
    if (!entries.emplace(std::string(name), std::move(values)).second) {
      std::fprintf(stderr, "make_glyph_list_table: %s:%zu names %.*s a second time\n", path, number,
                   static_cast<int>(name.size()), name.data());
      return false;
    }
  }
  if (entries.empty()) {
    std::fprintf(stderr, "make_glyph_list_table: %s holds no glyph names\n", path);
    return false;
  }
  return true;
}

}  // namespace glyph_list_table

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0) {
    std::fprintf(stderr, "usage: make_glyph_list_table <out.inc> <TableName> <list.txt> [<TableName> <list.txt>]...\n");
    return 2;
  }
  std::string out = "// Generated at build time from the installed glyph lists; not to be edited.\n";
  for (int i = 2; i + 1 < argc; i += 2) {
    // std::map orders its keys by byte value, the order the lookup searches in.
    std::map<std::string, std::vector<std::uint32_t>> entries;
    if (!glyph_list_table::read_list(argv[i + 1], entries)) return 1;
    out += "constexpr GlyphListEntry ";
    out += argv[i];
    out += "[] = {\n";
    for (const auto& [name, values] : entries) {
      out += "    {\"" + name + "\", " + std::to_string(values.size()) + ", {";
      for (std::size_t k = 0; k < values.size(); ++k) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%s0x%04X", k ? ", " : "", values[k]);
        out += hex;
      }
      out += "}},\n";
    }
    out += "};\n";
  }
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "make_glyph_list_table: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
