/*
 * Builds Type 1 fonts byte by byte and reads font and metrics files from disk. Charstrings collect
 * as plain bytes in a Cs, go through encrypt_charstring, and are wrapped as text by
 * charstring_entry or subr_entry. font_program encrypts the private text holding them, so
 * charstrings there are encrypted twice, and pfb_form can cut its result into segments.
 * cid_font_resource lays out its own binary data from the same charstring pieces.
 */
#include "fonts/type1_test_util.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace type1_test {

// The two-byte forms split the distance from 108 into a multiple of 256, added to the first byte,
// and a remainder. For 500 the distance is 392, giving 248 and 136; for -300 it is 192, giving 251
// and 192.
Cs& Cs::n(std::int32_t v) {
  if (v >= -107 && v <= 107) {
    b_.push_back(static_cast<std::uint8_t>(v + 139));
  } else if (v >= 108 && v <= 1131) {
    b_.push_back(static_cast<std::uint8_t>(247 + (v - 108) / 256));
    b_.push_back(static_cast<std::uint8_t>((v - 108) % 256));
  } else if (v >= -1131 && v <= -108) {
    b_.push_back(static_cast<std::uint8_t>(251 + (-v - 108) / 256));
    b_.push_back(static_cast<std::uint8_t>((-v - 108) % 256));
  } else {
    n5(v);
  }
  return *this;
}

// Writes the highest byte first, so 2000 becomes 255, 0, 0, 7, 208. Small values keep this long
// form too.
Cs& Cs::n5(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  b_.push_back(255);
  for (int s = 24; s >= 0; s -= 8) b_.push_back(static_cast<std::uint8_t>(u >> s));
  return *this;
}

Cs& Cs::nums(std::initializer_list<std::int32_t> vs) {
  for (auto v : vs) n(v);
  return *this;
}

Cs& Cs::op(int code) {
  b_.push_back(static_cast<std::uint8_t>(code));
  return *this;
}

Cs& Cs::esc(int code) {
  b_.push_back(12);
  b_.push_back(static_cast<std::uint8_t>(code));
  return *this;
}

Cs& Cs::raw(std::initializer_list<int> bytes) {
  for (int v : bytes) b_.push_back(static_cast<std::uint8_t>(v));
  return *this;
}

Cs& Cs::append(const Cs& other) {
  b_.insert(b_.end(), other.b_.begin(), other.b_.end());
  return *this;
}

namespace {

// Each cipher byte feeds the key for the next, so the lead bytes alter everything after them. With
// key 4330 the first lead byte 'a' (97) becomes 97 ^ 16 = 113, and the key moves on to 63102.
Bytes encrypt(const Bytes& plain, std::uint32_t key, int lead) {
  Bytes out;
  out.reserve(plain.size() + static_cast<std::size_t>(lead));
  auto put = [&](std::uint8_t p) {
    const auto c = static_cast<std::uint8_t>(p ^ (key >> 8));
    key = ((c + key) * 52845u + 22719u) & 0xFFFFu;
    out.push_back(c);
  };
  for (int i = 0; i < lead; ++i) put(static_cast<std::uint8_t>('a' + i % 26));
  for (std::uint8_t p : plain) put(p);
  return out;
}

}  // namespace

Bytes encrypt_charstring(const Bytes& plain, int len_iv) {
  // A negative len_iv leaves the bytes unencrypted, while 0 still encrypts and merely omits the
  // lead bytes.
  if (len_iv < 0) return plain;
  return encrypt(plain, 4330, len_iv);
}

// The first lead byte encrypts to 0x61 ^ 0xD9 = 0xB8, neither a hexadecimal digit nor a line end.
// Readers can thus recognise the binary form, and pfb_form stops skipping line ends before the
// cipher.
Bytes encrypt_eexec(const Bytes& plain) { return encrypt(plain, 55665, 4); }

Bytes pfb_form(const Bytes& program) {
  const std::string text = to_text(program);
  // The first "eexec" decides the split, so the word must be present and must not occur earlier in
  // the clear text.
  std::size_t split = text.find("eexec") + 5;
  while (split < text.size() && (text[split] == '\r' || text[split] == '\n')) ++split;
  const auto segment = [](Bytes& out, std::uint8_t type, const std::uint8_t* data, std::size_t size) {
    out.insert(out.end(), {0x80, type});
    // The length is stored lowest byte first: 300 becomes 44, 1, 0, 0.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    out.insert(out.end(), data, data + size);
  };
  Bytes out;
  segment(out, 1, program.data(), split);
  segment(out, 2, program.data() + split, program.size() - split);
  out.insert(out.end(), {0x80, 0x03});
  return out;
}

Bytes to_bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::string to_text(const Bytes& b) { return {b.begin(), b.end()}; }

// The length is that of data as given, so encryption comes first and its lead bytes count. A
// reader must rely on this count, since the data may contain any byte value.
std::string charstring_entry(std::string_view name, const Bytes& data, std::string_view token) {
  return "/" + std::string(name) + " " + std::to_string(data.size()) + " " + std::string(token) + " " +
         to_text(data) + " ND\n";
}

std::string subr_entry(int index, const Bytes& data, std::string_view token) {
  return "dup " + std::to_string(index) + " " + std::to_string(data.size()) + " " + std::string(token) + " " +
         to_text(data) + " NP\n";
}

Bytes font_program(std::string_view clear, std::string_view priv, bool hex) {
  Bytes out = to_bytes(clear);
  const Bytes marker = to_bytes("currentfile eexec\n");
  out.insert(out.end(), marker.begin(), marker.end());
  const Bytes cipher = encrypt_eexec(to_bytes(priv));
  if (!hex) {
    out.insert(out.end(), cipher.begin(), cipher.end());
  } else {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < cipher.size(); ++i) {
      out.push_back(static_cast<std::uint8_t>(kDigits[cipher[i] >> 4]));
      out.push_back(static_cast<std::uint8_t>(kDigits[cipher[i] & 15]));
      if (i % 32 == 31) out.push_back('\n');
    }
    out.push_back('\n');
  }
  const Bytes trailer = to_bytes("\n" + std::string(512, '0') + "\ncleartomark\n");
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

// extra lands inside the font dictionary and must bring its own line end, because "currentdict"
// follows it directly.
std::string clear_part(std::string_view font_name, std::string_view extra) {
  return "%!PS-AdobeFont-1.0: " + std::string(font_name) + "\n10 dict begin\n/FontName /" +
         std::string(font_name) + " def\n" + std::string(extra) + "currentdict end\n";
}

std::string urw_dir() { return VORN_URW_T1_DIR; }

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<AfmGlyph> read_afm(const std::string& path) {
  std::vector<AfmGlyph> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("C ")) continue;
    // Fields the line lacks keep their defaults, and items with other keys are ignored.
    AfmGlyph g;
    std::istringstream fields(line);
    std::string item;
    // "C 65 ; WX 722 ; N A ; B 15 0 706 674 ;" and optional ligature items.
    while (std::getline(fields, item, ';')) {
      std::istringstream words(item);
      std::string key;
      words >> key;
      if (key == "C") words >> g.code;
      else if (key == "WX") words >> g.wx;
      else if (key == "N") words >> g.name;
      else if (key == "B") words >> g.llx >> g.lly >> g.urx >> g.ury;
    }
    out.push_back(g);
  }
  return out;
}

std::string cid_font_resource(bool hex) {
  const auto enc = [](const Cs& plain) { return encrypt_charstring(plain.bytes(), 4); };
  const std::vector<Bytes> glyphs = {
      enc(Cs().nums({0, 500}).op(kHsbw).op(kEndchar)),
      enc(Cs().nums({0, 500}).op(kHsbw).nums({100, 0}).op(kRmoveto).nums({300, 0}).op(kRlineto).nums({0}).op(kCallsubr)
              .op(kClosepath).op(kEndchar)),
      enc(Cs().nums({0, 500}).op(kHsbw).nums({0, 0}).op(kRmoveto).nums({200, 0}).op(kRlineto).nums({0, 200})
              .op(kRlineto).nums({-200, 0}).op(kRlineto).op(kClosepath).op(kEndchar)),
  };
  // CID 1 draws its bottom edge from (100, 0) to (400, 0). This Subr adds the lines to (400, 300)
  // and (100, 300), and the glyph's closepath supplies the left edge.
  const Bytes subr = enc(Cs().nums({0, 300}).op(kRlineto).nums({-300, 0}).op(kRlineto).op(kReturn));
  // The CID map (3 + 1 entries of FDBytes 1 and GDBytes 2), the Subr map of
  // entry 0 (1 + 1 offsets of 2 bytes), then the Subr and the glyphs.
  Bytes data;
  // The maps fill bytes 0 to 15. The Subr, 9 plain bytes plus 4 lead bytes, starts at 16; the
  // glyphs start at 29, 38 and 57, and the data ends at 82.
  std::size_t at = 4 * 3 + 2 * 2;
  const auto offset = [&data](std::size_t v) {
    data.push_back(static_cast<std::uint8_t>(v >> 8));
    data.push_back(static_cast<std::uint8_t>(v));
  };
  std::size_t glyph_at = at + subr.size();
  // Runs one entry past the last glyph, because a glyph's length is the difference between its
  // offset and the next one.
  for (std::size_t cid = 0; cid <= glyphs.size(); ++cid) {
    data.push_back(cid == 2 ? 1 : 0);
    offset(glyph_at);
    if (cid < glyphs.size()) glyph_at += glyphs[cid].size();
  }
  offset(at);
  offset(at + subr.size());
  data.insert(data.end(), subr.begin(), subr.end());
  for (const Bytes& g : glyphs) data.insert(data.end(), g.begin(), g.end());
  std::string body;
  if (hex) {
    static const char* kDigits = "0123456789abcdef";
    for (std::size_t i = 0; i < data.size(); ++i) {
      body += kDigits[data[i] >> 4];
      body += kDigits[data[i] & 15];
      if (i % 30 == 29) body += '\n';
    }
    body = "(Hex) " + std::to_string(data.size()) + " StartData\n" + body + ">\n";
  } else {
    body = "(Binary) " + std::to_string(data.size()) + " StartData " + std::string(data.begin(), data.end()) + "\n";
  }
  // These numbers must match the layout built above: SubrMapOffset 12 is the size of four CID map
  // entries of 3 bytes.
  return "/CIDInit /ProcSet findresource begin\n20 dict begin\n/CIDFontName /TestCID def\n/CIDFontType 0 def\n"
         "/CIDSystemInfo 3 dict dup begin /Registry (Adobe) def /Ordering (Identity) def /Supplement 0 def end def\n"
         "/FontMatrix [1 0 0 1 0 0] def\n/FontBBox [0 0 1000 1000] def\n"
         "/CIDCount 3 def\n/FDBytes 1 def\n/GDBytes 2 def\n/CIDMapOffset 0 def\n"
         "/FDArray [ << /FontType 1 /FontMatrix [0.001 0 0 0.001 0 0] /PaintType 0\n"
         "  /Private << /SubrMapOffset 12 /SDBytes 2 /SubrCount 1 >> >>\n"
         "  << /FontType 1 /FontMatrix [0.002 0 0 0.002 0 0] /PaintType 0 /Private << >> >> ] def\n" +
         body;
}

}  // namespace type1_test
