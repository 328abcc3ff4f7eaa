// The reader's object values: dictionary insertion and lookup, the array
// functions, the text forms, the content keys, and deep values copied,
// destroyed and printed without recursion.

#include <gtest/gtest.h>

#include <string>

#include "pdf_reader/lexer.h"
#include "pdf_reader/objects.h"

namespace {

using namespace vorn_pdf_reader;
using vorn_pdf_reader::objects::content_key;
using vorn_pdf_reader::objects::text_form;

// Checks the value types the parser builds: the byte container, the dictionary, the typed getters,
// the array helpers, and the two ways to turn a value into a string. text_form is for reading and
// may give different values one text; content_key must keep such values apart. Most values come
// from parse, which reads the first object of a text, or from the make functions. The last test
// walks nested values 100000 levels deep through copying, assignment, printing and keying.
PdfObj parse(std::string_view text) {
  Lexer lx(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  auto o = parse_object(lx);
  EXPECT_TRUE(o.has_value()) << text;
  // A failed parse has already been recorded, and null stands in so that the caller has a value to
  // go on with.
  return o ? std::move(*o) : PdfObj();
}

TEST(PdfBytes, InlineAndHeapForms) {
  Bytes b;
  std::string expect;
  for (int i = 0; i < 100; ++i) {
    b.push_back(std::uint8_t('a' + i % 26));
    expect += char('a' + i % 26);
    // Comparing after each added byte covers the change of storage wherever it happens, and shows
    // that the bytes written before it are kept.
    ASSERT_EQ(b.view(), expect) << i;
  }
  // The copy is taken before the move and compared after it, so it must hold bytes of its own.
  Bytes copy = b;
  Bytes moved = std::move(b);
  EXPECT_EQ(copy.view(), expect);
  EXPECT_EQ(moved.view(), expect);
  EXPECT_TRUE(b.empty());  // NOLINT: a moved-from Bytes is empty
  Bytes small("BitsPerComponent");
  Bytes assigned;
  assigned = small;
  // Assigning over a value already in use, first by a longer and then by a shorter one, must leave
  // nothing of the old content behind.
  assigned = copy;
  EXPECT_EQ(assigned.view(), expect);
  assigned = Bytes("x");
  EXPECT_EQ(assigned, std::string_view("x"));
  assigned.append(reinterpret_cast<const std::uint8_t*>(expect.data()), 30);
  EXPECT_EQ(assigned.view(), "x" + expect.substr(0, 30));
}

TEST(PdfDict, RepeatedKeyBelowOneHundredReplacesInPlace) {
  const PdfObj o = parse("<< /A 1 /B 2 /A 3 >>");
  // The reference points into o, so the parsed value is kept in a named variable for as long as d
  // is used.
  const PdfDict& d = *o.as_dict();
  ASSERT_EQ(d.size(), 2u);
  // The repeated key keeps its first place and takes the new value, so the order is still A, B.
  EXPECT_EQ(d.entries[0].key, std::string_view("A"));
  EXPECT_EQ(d.entries[0].value.as_int(), 3);
  EXPECT_EQ(d.entries[1].key, std::string_view("B"));
  EXPECT_EQ(d.get_int("A"), 3);
}

TEST(PdfDict, FromTheHundredthEntryKeysAppend) {
  PdfDict d;
  for (int i = 0; i < 100; ++i) d.insert("K" + std::to_string(i), PdfObj::make_int(i));
  ASSERT_EQ(d.size(), 100u);
  d.insert("K5", PdfObj::make_name("X"));
  ASSERT_EQ(d.size(), 101u);
  // Lookup gives the latest entry with the key, here the name and not the integer 5 put in
  // earlier.
  EXPECT_EQ(d.get_name("K5"), "X");
  // The earlier entry is never consulted, not even by a getter of its type.
  EXPECT_EQ(d.get_int("K5"), std::nullopt);
  const std::string text = text_form(PdfObj::make_dict(d));
  // Both entries are still stored and printed. Only lookup hides the first one, so code that walks
  // `entries` meets the key twice.
  EXPECT_NE(text.find("/K5 5 "), std::string::npos);
  EXPECT_NE(text.find("/K5 /X >>"), std::string::npos);
  // 99 entries still replace.
  PdfDict e;
  for (int i = 0; i < 99; ++i) e.insert("K" + std::to_string(i), PdfObj::make_int(i));
  // The size before the insertion decides: at 99 entries a repeated key still replaces, and the
  // size stays 99.
  e.insert("K0", PdfObj::make_int(-1));
  EXPECT_EQ(e.size(), 99u);
  EXPECT_EQ(e.entries[0].value.as_int(), -1);
}

TEST(PdfDict, TypedGetters) {
  const PdfObj o = parse("<< /I 3 /R 3.0 /B true /N /Nm /A [1 2] /D << /X 1 >> /Ref 4 0 R /S (s) >>");
  const PdfDict& d = *o.as_dict();
  // get_f64 takes integers and reals, but get_int does not convert a real, even a whole one such
  // as 3.0.
  EXPECT_EQ(d.get_f64("I"), 3.0);
  EXPECT_EQ(d.get_f64("R"), 3.0);
  EXPECT_EQ(d.get_int("R"), std::nullopt);
  EXPECT_EQ(d.get_int("I"), 3);
  EXPECT_EQ(d.get_bool("B"), true);
  EXPECT_EQ(d.get_name("N"), "Nm");
  EXPECT_EQ(d.get_name("S"), std::nullopt);
  ASSERT_TRUE(d.get_array("A"));
  EXPECT_EQ(d.get_array("A")->size(), 2u);
  ASSERT_NE(d.get_dict("D"), nullptr);
  EXPECT_EQ(d.get_dict("D")->get_int("X"), 1);
  EXPECT_EQ(d.get_ref("Ref"), (PdfRef{4, 0}));
  // A reference gives nothing from every typed getter but get_ref.
  EXPECT_NE(d.get("Ref"), nullptr);
  EXPECT_EQ(d.get_int("Ref"), std::nullopt);
  EXPECT_EQ(d.get_f64("Ref"), std::nullopt);
  EXPECT_EQ(d.get_dict("Ref"), nullptr);
  EXPECT_EQ(d.get_name("Ref"), std::nullopt);
  EXPECT_EQ(d.get_array("Ref"), std::nullopt);
  EXPECT_EQ(d.get_bool("Ref"), std::nullopt);
  EXPECT_EQ(d.get("Absent"), nullptr);
  // Keys compare as exact bytes.
  EXPECT_EQ(d.get_int("i"), std::nullopt);

  PdfDict sd;
  sd.insert("Length", PdfObj::make_int(5));
  PdfDict outer;
  outer.insert("S", PdfObj::make_stream(sd, 10, 5));
  // get_dict also accepts a stream and gives the stream's own dictionary, so callers need not tell
  // the two apart.
  ASSERT_NE(outer.get_dict("S"), nullptr);
  EXPECT_EQ(outer.get_dict("S")->get_int("Length"), 5);
}

TEST(PdfObjects, ArrayFunctions) {
  const PdfObj nums = parse("[1 /X 2.5 (s) -4]");
  // Elements of other types are passed over without an error, so positions in the result need not
  // match those in the array.
  EXPECT_EQ(objects::array_numbers(*nums.as_array()), (std::vector<double>{1.0, 2.5, -4.0}));
  const PdfObj names = parse("[/A 1 /B 2 0 R /C]");
  // The result holds views of the names, not copies, so `names` must outlive it.
  EXPECT_EQ(objects::array_name_refs(*names.as_array()), (std::vector<std::string_view>{"A", "B", "C"}));
  using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  // Elements are taken two at a time, and the 10 without a partner is dropped.
  EXPECT_EQ(objects::array_int_pairs(*parse("[0 5 10]").as_array()), (Pairs{{0, 5}}));
  // One element that is no integer drops its whole pair, and reading goes on with the next two:
  // (0, 2.0) goes, (7, 3) stays.
  EXPECT_EQ(objects::array_int_pairs(*parse("[0 2.0 7 3]").as_array()), (Pairs{{7, 3}}));
  // Numbers are cut to their low 32 bits: 2^32 + 1 becomes 1, and -1 becomes 4294967295.
  EXPECT_EQ(objects::array_int_pairs(*parse("[4294967297 -1]").as_array()), (Pairs{{1, 4294967295u}}));
}

TEST(PdfObjects, TextForms) {
  struct Case {
    PdfObj obj;
    const char* text;
  };
  PdfDict len5;
  len5.insert("Length", PdfObj::make_int(5));
  // Reals print without an exponent, so 1e20 is written out in full, and a whole real looks like
  // an integer. In strings, control characters are escaped, including U+0085 from the valid pair
  // C2 85, while a byte that is not valid UTF-8 becomes U+FFFD. The lengths given with some
  // literals let zero bytes and stray bytes through intact.
  const Case cases[] = {
      {PdfObj(), "null"},
      {PdfObj::make_bool(true), "true"},
      {PdfObj::make_bool(false), "false"},
      {PdfObj::make_int(-12), "-12"},
      {PdfObj::make_real(0.5), "0.5"},
      {PdfObj::make_real(2.0), "2"},
      {PdfObj::make_real(1e20), "100000000000000000000"},
      {PdfObj::make_real(0.1), "0.1"},
      {PdfObj::make_name("Type"), "/Type"},
      {PdfObj::make_name(std::string_view("A\xff", 2)), "/A\xEF\xBF\xBD"},
      {PdfObj::make_string("x"), "(\"x\")"},
      {PdfObj::make_string(std::string_view("q\"b\\n\nr\rt\t\x01\x7f", 12)),
       "(\"q\\\"b\\\\n\\nr\\rt\\t\\u{1}\\u{7f}\")"},
      {PdfObj::make_string(std::string_view("\0\xc2\x85\xc3\xa9\xff", 6)), "(\"\\u{0}\\u{85}\xc3\xa9\xEF\xBF\xBD\")"},
      {PdfObj::make_array({}), "[]"},
      {PdfObj::make_array({PdfObj::make_int(1), PdfObj::make_name("A"), PdfObj::make_array({})}), "[1, /A, []]"},
      {PdfObj::make_dict({}), "<< >>"},
      {PdfObj::make_dict(len5), "<< /Length 5 >>"},
      {PdfObj::make_stream(len5, 100, 5), "<< /Length 5 >> stream(5 bytes)"},
      {PdfObj::make_stream({}, 0, 0), "<< >> stream(0 bytes)"},
      {PdfObj::make_ref(12, 0), "12 0 R"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_form(c.obj), c.text);
  EXPECT_EQ(text_form(parse("<< /A [1 2 R << /B (b) >>] /C 1.25 >>")), "<< /A [1 2 R, << /B (\"b\") >>] /C 1.25 >>");
}

// Values that the text form (lossy text, a stream by its length) gives one
// text keep keys of their own; a value and its copy, or the same text
// parsed twice, share one.
TEST(PdfObjects, ContentKeysTellApartWhatTheTextFormJoins) {
  PdfDict len5;
  len5.insert("Length", PdfObj::make_int(5));
  // Each pair differs in something a careless key would lose: the type (1 and 1.0 both print as
  // 1), the raw bytes behind a replacement character, a stream's position, the border between key
  // and value, or the sign of a zero that == ignores.
  const struct {
    const char* what;
    PdfObj a, b;
  } apart[] = {
      {"palettes of bytes that are not text", parse("[/Indexed /DeviceRGB 0 <FF8080>]"),
       parse("[/Indexed /DeviceRGB 0 <8080FF>]")},
      {"names of bytes that are not text", PdfObj::make_name(std::string_view("A\xff", 2)),
       PdfObj::make_name(std::string_view("A\xfe", 2))},
      {"strings of two bytes that are not text", PdfObj::make_string(std::string_view("\xc0", 1)),
       PdfObj::make_string(std::string_view("\xff", 1))},
      {"streams of one length at two places", PdfObj::make_stream(len5, 100, 5), PdfObj::make_stream(len5, 200, 5)},
      {"an integer and a real of its value", PdfObj::make_int(1), PdfObj::make_real(1.0)},
      {"a name and a string of its bytes", PdfObj::make_name("A"), PdfObj::make_string("A")},
      {"a key's bytes run into its value", parse("<< /AB /C >>"), parse("<< /A /BC >>")},
      {"elements split otherwise", parse("[[1] 2]"), parse("[[1 2]]")},
      {"references of two generations", parse("12 0 R"), parse("12 1 R")},
      {"zero and minus zero", PdfObj::make_real(0.0), PdfObj::make_real(-0.0)},
  };
  for (const auto& c : apart) {
    // Adds the pair's description to a failure, as the keys alone would not say which pair
    // collided.
    SCOPED_TRACE(c.what);
    EXPECT_NE(content_key(c.a), content_key(c.b));
  }
  const PdfObj font = parse(
      "<< /Type /Font /Subtype /Type3 /Widths [1000 250.5] /CharProcs << /a 20 0 R >> /Name (\\377\\000) >>");
  const PdfObj copy = font;
  EXPECT_EQ(content_key(font), content_key(copy));
  // The same object with other spacing has the same key, so the key depends on the parsed values
  // and not on the source text.
  EXPECT_EQ(content_key(font), content_key(parse(
      "<</Type/Font/Subtype/Type3/Widths[1000 250.5]/CharProcs<</a 20 0 R>>/Name(\\377\\000)>>")));
}

// Builds [[[...]]] (or << /K << /K ... >> >>) `depth` levels deep without
// recursion.
PdfObj deep_value(std::size_t depth, bool dicts) {
  // The root is level one, and the loop starts at 1 to add the other depth - 1 levels.
  PdfObj root = dicts ? PdfObj::make_dict({}) : PdfObj::make_array({});
  PdfObj* cur = &root;
  for (std::size_t i = 1; i < depth; ++i) {
    if (dicts) {
      PdfDict* d = cur->as_dict();
      d->insert("K", PdfObj::make_dict({}));
      // The pointer to the new innermost value stays valid because its parent gets no further
      // entries.
      cur = &d->entries.back().value;
    } else {
      PdfArray* a = cur->as_array();
      // The number goes in first so that the nested array is the last element, where depth_of
      // looks. `cur` is taken after both insertions, since the second may move the elements.
      a->push_back(PdfObj::make_int(std::int64_t(i)));
      a->push_back(PdfObj::make_array({}));
      cur = &a->back();
    }
  }
  return root;
}

// Follows the last element downwards in a loop and counts each value it meets, an empty container
// included. This gives the full depth only for values shaped like those of deep_value, where the
// nesting sits in the last place.
std::size_t depth_of(const PdfObj& o) {
  std::size_t n = 0;
  const PdfObj* cur = &o;
  while (cur) {
    ++n;
    if (const PdfArray* a = cur->as_array()) cur = a->empty() ? nullptr : &a->back();
    else if (const PdfDict* d = cur->as_dict()) cur = d->empty() ? nullptr : &d->entries.back().value;
    else cur = nullptr;
  }
  return n;
}

TEST(PdfObjects, DeepValuesCopyDestroyAndPrintWithoutRecursion) {
  // Far deeper than any native stack would take by recursion.
  constexpr std::size_t kDepth = 100000;
  for (bool dicts : {false, true}) {
    PdfObj v = deep_value(kDepth, dicts);
    PdfObj copy = v;
    EXPECT_EQ(depth_of(copy), kDepth);
    PdfObj assigned;
    assigned = copy;
    EXPECT_EQ(depth_of(assigned), kDepth);
    // A child moved into its own parent.
    if (!dicts) assigned = std::move(assigned.as_array()->back());
    else assigned = std::move(assigned.as_dict()->entries.back().value);
    // The child sits inside the value being overwritten, so the assignment must take it out before
    // the old content is destroyed. One level is gone and the rest must be whole.
    EXPECT_EQ(depth_of(assigned), kDepth - 1);
    const std::string text = text_form(v);
    // "<< /K " ... " >>" around "<< >>"; "[i, " ... "]" around "[]".
    std::size_t expect = dicts ? 9 * (kDepth - 1) + 5 : 2;
    if (!dicts)
      for (std::size_t i = 1; i < kDepth; ++i) expect += 4 + std::to_string(i).size();
    EXPECT_EQ(text.size(), expect);
    if (!dicts) {
      EXPECT_EQ(text.substr(0, 8), "[1, [2, ");
      EXPECT_EQ(text.substr(text.size() - 3), "]]]");
    }
  }
  // Keyed without recursion too.
  EXPECT_NE(content_key(deep_value(kDepth, false)), content_key(deep_value(kDepth - 1, false)));
  // A stream holding a deep dictionary.
  PdfObj deep = deep_value(kDepth, true);
  PdfObj stream = PdfObj::make_stream(*deep.as_dict(), 1, 2);
  PdfObj stream_copy = stream;
  EXPECT_EQ(stream_copy.as_stream()->length, 2u);
}

}  // namespace
