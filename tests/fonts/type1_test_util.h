#pragma once
// Builders for crafted Type 1 test data: charstrings written operator by
// operator, both encryptions, and whole font programs.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace type1_test {

using Bytes = std::vector<std::uint8_t>;

// Plain charstring bytes.
class Cs {
 public:
  Cs& n(std::int32_t v);                 // a number, in its shortest encoding
  Cs& n5(std::int32_t v);                // a number in the five-byte form
  Cs& nums(std::initializer_list<std::int32_t> vs);
  Cs& op(int code);                      // one-byte operator
  Cs& esc(int code);                     // 12 code
  Cs& raw(std::initializer_list<int> bytes);
  Cs& append(const Cs& other);
  const Bytes& bytes() const { return b_; }
  operator const Bytes&() const { return b_; }  // NOLINT: test convenience

 private:
  Bytes b_;
};

// Operator codes.
enum : int {
  kHstem = 1, kVstem = 3, kVmoveto = 4, kRlineto = 5, kHlineto = 6, kVlineto = 7,
  kRrcurveto = 8, kClosepath = 9, kCallsubr = 10, kReturn = 11, kHsbw = 13, kEndchar = 14,
  kRmoveto = 21, kHmoveto = 22, kVhcurveto = 30, kHvcurveto = 31,
  // Escapes (after 12).
  kDotsection = 0, kVstem3 = 1, kHstem3 = 2, kSeac = 6, kSbw = 7, kDiv = 12,
  kCallothersubr = 16, kPop = 17, kSetcurrentpoint = 33,
};

// Charstring encryption with len_iv leading bytes (values 'a', 'b', ...).
Bytes encrypt_charstring(const Bytes& plain, int len_iv = 4);
// eexec encryption with four leading bytes.
Bytes encrypt_eexec(const Bytes& plain);

Bytes to_bytes(std::string_view s);
std::string to_text(const Bytes& b);

// "/name n RD <bytes> ND\n" and "dup i n RD <bytes> NP\n".
std::string charstring_entry(std::string_view name, const Bytes& data, std::string_view token = "RD");
std::string subr_entry(int index, const Bytes& data, std::string_view token = "RD");

// A font program: the clear text, "currentfile eexec", then the private
// text eexec-encrypted, in binary or as hexadecimal lines of 64 digits.
Bytes font_program(std::string_view clear, std::string_view priv, bool hex = false);

// The program in the segmented form of PFB files: the clear text up to the
// line end after eexec, then the rest as a binary segment, then the end
// marker.
Bytes pfb_form(const Bytes& program);

// One character metrics line of an AFM file.
struct AfmGlyph {
  int code = -1;
  double wx = 0;
  std::string name;
  double llx = 0, lly = 0, urx = 0, ury = 0;
};

// The URW base-35 folder, and the named file's bytes (empty when missing).
std::string urw_dir();
Bytes read_file(const std::string& path);
// The character metrics of an AFM file, in file order.
std::vector<AfmGlyph> read_afm(const std::string& path);

// A minimal clear part naming the font.
std::string clear_part(std::string_view font_name, std::string_view extra = "");

// A CIDFont resource of Type 1 charstrings (CIDFontType 0, Adobe-Identity),
// its glyph data given after StartData in binary or in hexadecimal, as font
// files and converters of PDF write them, defined as /TestCID: CID 1 a box
// of FDArray entry 0 with a Subr, CID 2 a box of entry 1, whose FontMatrix
// is twice as large; each advances half its em.
std::string cid_font_resource(bool hex);

}  // namespace type1_test
