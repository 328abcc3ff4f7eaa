// Serialisation of the writer's PDF values: every variant, name and string
// escaping, and the six-decimal number rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pdf_writer/pdf_objects.h"

namespace {

using vorn_pdf_writer::Bytes;
using vorn_pdf_writer::PdfDictEntries;
using vorn_pdf_writer::PdfObj;

// Serialises one value through write_to and copies the bytes by range, so zero bytes survive and a
// comparison covers the full length.
std::string text_of(const PdfObj& o) {
  Bytes out;
  o.write_to(out);
  return std::string(out.begin(), out.end());
}

std::string real_text(double v) { return text_of(PdfObj::real(v)); }

// Each case compares the whole output, whitespace included. A dictionary ends every entry with a
// line feed, the last one too, so >> starts its own line, while an empty one is just <<>>. Array
// elements are separated by single spaces.
TEST(PdfObjects, EveryVariant) {
  PdfDictEntries catalog;
  vorn_pdf_writer::push_entry(catalog, "Type", PdfObj::name("Catalog"));
  vorn_pdf_writer::push_entry(catalog, "Pages", PdfObj::ref(2));
  // Entries are neither merged nor replaced: pushing A twice must write both, in the order they
  // were pushed.
  PdfDictEntries twice;
  vorn_pdf_writer::push_entry(twice, "A", PdfObj::integer(1));
  vorn_pdf_writer::push_entry(twice, "A", PdfObj::integer(2));
  // The integer 9000000000 needs more than 32 bits and must come out in full; the limit of
  // 2147483647 applies to reals only.
  const struct {
    PdfObj obj;
    std::string text;
  } cases[] = {
      {PdfObj::null(), "null"},
      {PdfObj::boolean(true), "true"},
      {PdfObj::boolean(false), "false"},
      {PdfObj::integer(0), "0"},
      {PdfObj::integer(-42), "-42"},
      {PdfObj::integer(9000000000), "9000000000"},
      {PdfObj::real(612.0), "612"},
      {PdfObj::hex_string({0x00, 0xAB, 0x7F}), "<00AB7F>"},
      {PdfObj::hex_string({}), "<>"},
      {PdfObj::array({}), "[]"},
      {PdfObj::array({PdfObj::integer(0), PdfObj::real(0.5), PdfObj::name("N")}), "[0 0.5 /N]"},
      {PdfObj::array({PdfObj::array({PdfObj::integer(1)}), PdfObj::array({})}), "[[1] []]"},
      {PdfObj::dict({}), "<<>>"},
      {PdfObj::dict(catalog), "<</Type /Catalog\n/Pages 2 0 R\n>>"},
      {PdfObj::dict(twice), "<</A 1\n/A 2\n>>"},
      {PdfObj::ref(17), "17 0 R"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.obj), c.text);
}

// Nesting adds no indentation. The inner dictionary closes with its own >>, then the line feed of
// the outer entry D follows, then the outer >>.
TEST(PdfObjects, NestedDictionaryInArray) {
  PdfDictEntries inner;
  vorn_pdf_writer::push_entry(inner, "K", PdfObj::array({PdfObj::ref(3), PdfObj::null()}));
  PdfDictEntries outer;
  vorn_pdf_writer::push_entry(outer, "D", PdfObj::dict(inner));
  EXPECT_EQ(text_of(PdfObj::array({PdfObj::dict(outer), PdfObj::string("x")})), "[<</D <</K [3 0 R null]\n>>\n>> (x)]");
}

// Bytes up to the space, bytes from 0x7F on, the delimiters and # itself become # plus two
// uppercase hex digits. Left raw, the # of a#b would be read as the start of an escape.
TEST(PdfObjects, NameEscaping) {
  const struct {
    // A std::string, because one case starts with a zero byte and needs its explicit length of 5;
    // a plain literal would end there.
    std::string bytes;
    std::string text;
  } cases[] = {
      {"A B", "/A#20B"},
      {"\xC3\xA9", "/#C3#A9"},
      {"a#b", "/a#23b"},
      {"a-b.c_d", "/a-b.c_d"},
      {std::string("\x00\x1F\x20\x7F\xFF", 5), "/#00#1F#20#7F#FF"},
      {"%()/<>[]{}", "/#25#28#29#2F#3C#3E#5B#5D#7B#7D"},
      {"!~\"'*+,:;=?@\\^`|", "/!~\"'*+,:;=?@\\^`|"},
      {"", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(PdfObj::name(c.bytes)), c.text) << c.bytes;
}

// Parentheses are escaped even when balanced, so no nesting has to be tracked.
TEST(PdfObjects, StringEscaping) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain", "(plain)"},
      {"a(b)c\\d", "(a\\(b\\)c\\\\d)"},
      {"", "()"},
      // Line feeds and high bytes stay raw; a carriage return is escaped,
      // because every reader would turn the raw byte into a line feed.
      {"x\ny", "(x\ny)"},
      {"x\r\ny", "(x\\r\ny)"},
      {"\r", "(\\r)"},
      {"\xC3\xA9\x80", "(\xC3\xA9\x80)"},
      {std::string("\x00\t", 2), std::string("(\x00\t)", 4)},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(PdfObj::string(c.bytes)), c.text);
}

// Rounds to six decimals, then drops trailing zeros and a bare point: 0.1 + 0.2 becomes 0.300000,
// then 0.3. Exact negative zero gives 0, but -0.0000004 keeps its sign and gives -0.
TEST(PdfObjects, RealNumberRule) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {612.0, "612"},
      {72.0, "72"},
      {-7.0, "-7"},
      {0.5, "0.5"},
      {1.0 / 3.0, "0.333333"},
      {123.4567891, "123.456789"},
      {0.1 + 0.2, "0.3"},
      // Beyond the largest integer of the format, the largest integer.
      {3000000000.0, "2147483647"},
      {2147483646.0, "2147483646"},
      {2147483647.0, "2147483647"},
      {-2147483647.0, "-2147483647"},
      {0.0000004, "0"},
      {-0.0000004, "-0"},
      {1.0e-7, "0"},
      {595.2, "595.2"},
      {841.92, "841.92"},
      {-1.25, "-1.25"},
      {1e20, "2147483647"},
      {-1e19, "-2147483647"},
      {2147483646.5, "2147483646.5"},
      {-2147483646.25, "-2147483646.25"},
  };
  for (const auto& c : cases) EXPECT_EQ(real_text(c.v), c.text) << c.v;
}

// PDF has no notation for these values. Infinity must be caught before clamping, or it would come
// out as 2147483647.
TEST(PdfObjects, NotFiniteRealsAreWrittenAsZero) {
  EXPECT_EQ(real_text(std::numeric_limits<double>::quiet_NaN()), "0");
  EXPECT_EQ(real_text(std::numeric_limits<double>::infinity()), "0");
  EXPECT_EQ(real_text(-std::numeric_limits<double>::infinity()), "0");
  // The zero holds the element's place, so the array keeps its length.
  EXPECT_EQ(text_of(PdfObj::array({PdfObj::real(NAN), PdfObj::real(1.5)})), "[0 1.5]");
}

// Readers refuse numbers of 30 digits and more: the largest doubles are
// written as the format's largest integer, and every real has at most ten
// digits before its point.
TEST(PdfObjects, LargestMagnitudesAreClamped) {
  EXPECT_EQ(real_text(std::numeric_limits<double>::max()), "2147483647");
  EXPECT_EQ(real_text(-std::numeric_limits<double>::max()), "-2147483647");
  EXPECT_EQ(real_text(123456789012.345), "2147483647");
  // Only half above the limit, yet the fraction goes too; 2147483646.5, just below it, keeps its
  // own.
  EXPECT_EQ(real_text(2147483647.5), "2147483647");
  EXPECT_EQ(text_of(PdfObj::array({PdfObj::real(1e300), PdfObj::real(-4e19), PdfObj::real(1e-300)})),
            "[2147483647 -2147483647 0]");
}

}  // namespace
