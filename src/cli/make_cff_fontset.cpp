// Build tool: turns the 'CFF ' table of an OpenType font into a FontSet
// resource file, the CFF data wrapped in the FontSetInit header:
//
//   make_cff_fontset <font.otf> <out.ps> <FontSetName>
//
// The data is copied byte for byte. The file leaves its instance, a
// dictionary listing the fonts of the set, on the operand stack, so that the
// category's find procedure can define it.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

namespace fontset_tool {

// The constant false lets write() report and return in one statement; callers with another return
// type ignore it.
bool fail(const std::string& msg) {
  std::fprintf(stderr, "make_cff_fontset: %s\n", msg.c_str());
  return false;
}

// Reads big-endian, so bytes 01 02 give 258. Nothing is checked here: the caller must have shown
// that at + n lies within b, and n may be at most 4 for the value to fit.
std::uint32_t read_be(const Bytes& b, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

// The 'CFF ' table of an OpenType file, bounds-checked.
std::optional<Bytes> cff_table(const Bytes& otf) {
  if (otf.size() < 12 || read_be(otf, 0, 4) != 0x4F54544Fu) {  // "OTTO"
    fail("not an OpenType font with CFF outlines");
    return std::nullopt;
  }
  const std::uint32_t tables = read_be(otf, 4, 2);
  // A 12-byte header and 16 bytes a record: 10 tables need 172 bytes. Past this check every record
  // read in the loop is in bounds.
  if (12 + std::size_t(tables) * 16 > otf.size()) {
    fail("table directory runs past the end of the file");
    return std::nullopt;
  }
  for (std::uint32_t i = 0; i < tables; ++i) {
    const std::size_t rec = 12 + std::size_t(i) * 16;
    if (read_be(otf, rec, 4) != 0x43464620u) continue;  // "CFF "
    const std::uint64_t off = read_be(otf, rec + 8, 4);
    const std::uint64_t len = read_be(otf, rec + 12, 4);
    // The sum is taken in 64 bits because in 32 an offset of 0xFFFFFFF0 with length 0x20 would
    // wrap to 0x10 and pass.
    if (off + len > otf.size()) {
      fail("'CFF ' table runs past the end of the file");
      return std::nullopt;
    }
    return Bytes(otf.begin() + std::ptrdiff_t(off), otf.begin() + std::ptrdiff_t(off + len));
  }
  fail("the font has no 'CFF ' table");
  return std::nullopt;
}

// Admits printable ASCII without space or PostScript delimiters. The parameter is unsigned so that
// bytes from 128 up compare as above 126, not as negative.
bool name_char_ok(unsigned char c) {
  if (c < 33 || c > 126) return false;
  return std::string_view("()<>[]{}/%").find(char(c)) == std::string_view::npos;
}

// The font names of the Name INDEX (deleted entries, which begin with a
// zero byte, left out). Every name must be usable as a PostScript name.
std::optional<std::vector<std::string>> names(const Bytes& cff) {
  if (cff.size() < 4 || cff[0] != 1) {
    fail("CFF data does not start with major version 1");
    return std::nullopt;
  }
  const std::size_t hdr = cff[2];
  if (hdr < 4 || hdr + 2 > cff.size()) {
    fail("bad CFF header size");
    return std::nullopt;
  }
  const std::uint32_t count = read_be(cff, hdr, 2);
  // An empty INDEX ends after its count, so this case must leave before the offset size is read.
  if (count == 0) {
    fail("CFF data holds no font");
    return std::nullopt;
  }
  if (hdr + 3 > cff.size()) {
    fail("Name INDEX truncated");
    return std::nullopt;
  }
  const std::size_t off_size = cff[hdr + 2];
  const std::size_t offsets = hdr + 3;
  // There is one offset more than names, the last marking the end of the last name. The limit of 4
  // also keeps within what read_be can hold.
  if (off_size < 1 || off_size > 4 || offsets + (std::size_t(count) + 1) * off_size > cff.size()) {
    fail("bad Name INDEX");
    return std::nullopt;
  }
  // With hdr 4, one name and 1-byte offsets, the offsets sit at 7 and 8 and data is 8, so offset 1
  // leads to byte 9, the first after them.
  const std::size_t data = offsets + (std::size_t(count) + 1) * off_size - 1;  // offsets count from 1
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t a = read_be(cff, offsets + i * off_size, off_size);
    const std::size_t b = read_be(cff, offsets + (i + 1) * off_size, off_size);
    // Keeps the iterator range below valid. Equal offsets pass here and are refused later as an
    // empty name.
    if (a < 1 || b < a || data + b > cff.size()) {
      fail("bad Name INDEX offsets");
      return std::nullopt;
    }
    std::string name(cff.begin() + std::ptrdiff_t(data + a), cff.begin() + std::ptrdiff_t(data + b));
    // Must precede the character check, which would refuse the zero byte and with it the whole
    // font.
    if (!name.empty() && name[0] == '\0') continue;
    for (unsigned char c : name) {
      if (!name_char_ok(c)) {
        fail("font name is not a plain PostScript name");
        return std::nullopt;
      }
    }
    if (name.empty()) {
      fail("empty font name");
      return std::nullopt;
    }
    names.push_back(std::move(name));
  }
  return names;
}

// Writes beside the target and renames at the end, so a failed write leaves what the path held
// before.
bool write(const std::string& path, const std::string& set_name, const std::vector<std::string>& fonts,
           const Bytes& cff) {
  // Counted in %%BeginData along with the data: for set Ab and 1000 bytes this text has 19
  // characters, giving 1019. The data must follow its final space directly.
  const std::string start = "/" + set_name + " " + std::to_string(cff.size()) + " StartData ";
  std::ostringstream head;
  head << "%!PS-Adobe-3.0 Resource-FontSet\n"
       << "%%DocumentNeededResources: ProcSet (FontSetInit)\n"
       << "%%Title: (FontSet/" << set_name << ")\n"
       << "%%Version: 1.0 0\n"
       << "%%EndComments\n"
       << "%%BeginResource: FontSet (" << set_name << ")\n"
       << "/FontSetInit /ProcSet findresource begin\n"
       << "%%BeginData: " << start.size() + cff.size() << " Binary Bytes\n"
       << start;
  std::ostringstream tail;
  // The first newline lies outside the counted bytes and puts %%EndData on its own line, whatever
  // byte the data ends with.
  tail << "\n%%EndData\nend\n"
       << "% The instance: the names of the fonts the data defined.\n"
       << "<< /FontNames [";
  for (const std::string& f : fonts) tail << " /" << f;
  tail << " ] >>\n%%EndResource\n%%EOF\n";

  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    const std::string h = head.str(), t = tail.str();
    out.write(h.data(), std::streamsize(h.size()));
    out.write(reinterpret_cast<const char*>(cff.data()), std::streamsize(cff.size()));
    out.write(t.data(), std::streamsize(t.size()));
    // Closing flushes the buffer, so a late failure such as a full disk shows in the test below,
    // before the rename.
    out.close();
    if (!out) {
      std::remove(tmp.c_str());
      return fail("cannot write " + tmp);
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return fail("cannot create " + path);
  }
  return true;
}

}  // namespace fontset_tool
}  // namespace

// Exits with 2 for wrong arguments and 1 when reading, parsing or writing fails. The output is not
// touched until the font has passed every check.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_cff_fontset <font.otf> <out.ps> <FontSetName>\n");
    return 2;
  }
  const std::string set_name = argv[3];
  bool name_ok = !set_name.empty();
  // The name is written unescaped after a slash, hence the same rule as for font names. An empty
  // one never enters this loop, so the initial value catches it.
  for (unsigned char c : set_name) name_ok = name_ok && fontset_tool::name_char_ok(c);
  if (!name_ok) {
    fontset_tool::fail("bad FontSet name");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    fontset_tool::fail(std::string("cannot read ") + argv[1]);
    return 1;
  }
  // The extra parentheses stop this from being parsed as a function declaration.
  const Bytes otf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto cff = fontset_tool::cff_table(otf);
  if (!cff) return 1;
  const auto names = fontset_tool::names(*cff);
  if (!names) return 1;
  return fontset_tool::write(argv[2], set_name, *names, *cff) ? 0 : 1;
}
