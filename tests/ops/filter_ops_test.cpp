// The filter operator: every filter name over files, strings and
// procedures, the parameter dictionaries, procedure sources, SubFileDecode
// and ReusableStreamDecode.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/filters.h"
#include "codecs/flate.h"
#include "ops/file_ops_test_util.h"
#include "ops/io/filter_ops.h"

namespace {

using namespace vorn_core;
using Ps = vorn_test::Ps;
using vorn_test::ps_dict;

std::string filter_zlib(std::string_view text) {
  Deflater d(6);
  std::vector<std::uint8_t> out(text.size() * 2 + 64);
  const auto r = d.deflate(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), out.data(), out.size(), true);
  EXPECT_EQ(r.status, FlateStatus::StreamEnd);
  return std::string(out.begin(), out.begin() + std::ptrdiff_t(r.produced));
}

// The filter state of the file object on top of the stack.
FilterKind::Variant& filter_kind_on_top(Context& ctx) {
  const PsObject f = ctx.op_stack.peek();
  EXPECT_TRUE(f.is(ObjType::File));
  const FileHandle& h = ctx.files.entry(f.index()).handle();
  return std::get<FileHandle::Filter>(h.v).state->kind.v;
}

TEST(Filter, HexDecodeOfAString) {
  Ps ps;
  EXPECT_EQ(ps.result("(414243>) /ASCIIHexDecode filter /f exch def f read f read f read f read"),
            "65 true 66 true 67 true false");
  EXPECT_EQ(ps.result("(abcdef) 4 () /SubFileDecode filter 20 string readstring"), "(abcd) false");
}

TEST(Filter, EveryNameOverAFileAStringAndAProcedure) {
  const char* names[] = {"ASCIIHexDecode", "ASCII85Decode", "RunLengthDecode", "LZWDecode",     "FlateDecode",
                         "DCTDecode",      "JPXDecode",     "JBIG2Decode",     "CCITTFaxDecode", "ReusableStreamDecode",
                         "ASCIIHexEncode", "ASCII85Encode", "RunLengthEncode", "LZWEncode",     "FlateEncode",
                         "DCTEncode",      "NullEncode"};
  for (const char* name : names) {
    const std::string n = name;
    const std::string dict = n == "DCTEncode" ? ps_dict("/Columns 2 def /Rows 1 def /Colors 1 def") + " " : "";
    Ps ps;
    vorn_test::ps_memory_file(ps, "src", "abcd");
    EXPECT_EQ(ps.result("src " + dict + "/" + n + " filter"), "-file-") << n;
    EXPECT_EQ(ps.result("(abcd) " + dict + "/" + n + " filter"), "-file-") << n;
    // A procedure source is called for "ab", "cd" and "", all before
    // filter returns.
    EXPECT_EQ(ps.result("/n 0 def () (cd) (ab) {/n n 1 add def} " + dict + "/" + n + " filter n"), "-file- 3") << n;
  }
  Ps ps;
  vorn_test::ps_memory_file(ps, "src", "abcd");
  EXPECT_EQ(ps.result("src 0 () /SubFileDecode filter (abcd) 0 () /SubFileDecode filter"), "-file- -file-");
}

// A procedure is a data source of SubFileDecode like any other: it is
// called before filter returns until its data hold all the filter
// delivers, its byte count or the EODString that ends it, and not at all
// for a filter that delivers nothing.
TEST(Filter, SubFileDecodeOfAProcedure) {
  const struct {
    const char* program;
    const char* result;
  } cases[] = {
      {"/n 0 def { /n n 1 add def (ab) } 0 () /SubFileDecode filter 10 string readstring n", "() false 0"},
      {"/n 0 def { /n n 1 add def (abc) } 5 () /SubFileDecode filter 10 string readstring n", "(abcab) false 2"},
      {"/n 0 def { /n n 1 add def (x%%EOFy) } 1 (%%EOF) /SubFileDecode filter 20 string readstring n",
       "(x%%EOFyx) false 2"},
      // A broken partial match is not the start of a new one, as in the
      // filter: "%%%EOF" holds no EODString for either.
      {"/n 0 def { /n n 1 add def n 1 eq { (a%%%EOF) } { (b%%EOFc) } ifelse } 0 (%%EOF) /SubFileDecode filter "
       "20 string readstring n",
       "(a%%%EOFb) false 2"},
      // The procedure's data end first.
      {"/n 0 def () (cd) (ab) { /n n 1 add def } 9 () /SubFileDecode filter 20 string readstring n", "(abcd) false 3"},
      {"{ {stop} 3 () /SubFileDecode filter } stopped", "true"},
  };
  for (const auto& c : cases) {
    Ps ps;
    EXPECT_EQ(ps.result(c.program), c.result) << c.program;
  }
}

TEST(Filter, ProcedureDataAreReadBack) {
  Ps ps;
  EXPECT_EQ(ps.result("/n 0 def () (cd) (ab) {/n n 1 add def} /ReusableStreamDecode filter 10 string readstring n"),
            "(abcd) false 3");
  // Something that is not a string ends the data and stays.
  EXPECT_EQ(ps.result("/n 0 def 7 (cd) (ab) {/n n 1 add def} /ReusableStreamDecode filter 10 string readstring n"),
            "7 (abcd) false 3");
  EXPECT_EQ(ps.result("() (4142) {} /ASCIIHexDecode filter 10 string readstring"), "(AB) false");
  // The procedure's own failure is the result.
  EXPECT_EQ(ps.result("{ {stop} /ASCIIHexDecode filter } stopped"), "true");
}

TEST(Filter, FlateDataFromAProcedureStopAtTheStreamsEnd) {
  Ps ps;
  const std::string z = filter_zlib("hello, hello, hello");
  ASSERT_GT(z.size(), 6u);
  const std::string a = z.substr(0, 3), b = z.substr(3, 3), c = z.substr(6);
  // Pieces behind the stream's end are not asked for.
  const std::string prog = "/n 0 def (junk) " + vorn_test::ps_literal(c) + " " + vorn_test::ps_literal(b) + " " +
                           vorn_test::ps_literal(a) + " {/n n 1 add def} /FlateDecode filter 40 string readstring n";
  EXPECT_EQ(ps.result(prog), "(junk) (hello, hello, hello) false 3");
}

TEST(Filter, FlateDataOneByteAtATime) {
  // One procedure call per byte: the deflate end test sees each byte once.
  std::string text;
  for (int i = 0; text.size() < 60000; ++i) text += std::to_string(i * 7919 % 10007) + " ";
  const std::string z = filter_zlib(text);
  Ps ps;
  vorn_test::ps_memory_file(ps, "zsrc", z + "trailing bytes");
  EXPECT_EQ(ps.run("/one 1 string def {zsrc one readstring pop} /FlateDecode filter /out exch def"),
            vorn_core::kStatusOk);
  ASSERT_EQ(ps.stack(), "");
  // The procedure stopped right behind the stream.
  EXPECT_EQ(ps.result("zsrc 8 string readstring"), "(trailing) true");
  ps.ctx().op_stack.clear();
  EXPECT_EQ(ps.run("out " + std::to_string(text.size() + 10) + " string readstring"), vorn_core::kStatusOk);
  ASSERT_EQ(ps.ctx().op_stack.size(), 2u);
  const auto got = ps.ctx().strings.view(ps.ctx().op_stack.at(0));
  EXPECT_EQ(std::string(got.begin(), got.end()), text);
}

TEST(Filter, CollectingStopsAtTheCap) {
  Ps ps;
  // A 1 MiB string returned over and over: collecting stops once 64 MiB
  // are in.
  EXPECT_EQ(ps.run("/big 1048576 string def /n 0 def {/n n 1 add def big} /RunLengthDecode filter pop n"),
            vorn_core::kStatusOk);
  EXPECT_EQ(ps.stack(), "64");
}

TEST(Filter, CcittParameters) {
  Ps ps;
  const vorn_test::PsCase cases[] = {
      {"(ab) 10 dict begin /Columns 0 def currentdict end /CCITTFaxDecode filter", "!rangecheck"},
      {"(ab) 10 dict begin /K (x) def currentdict end /CCITTFaxDecode filter", "!typecheck"},
      {"(ab) 10 dict begin /Rows -1 def currentdict end /CCITTFaxDecode filter", "!rangecheck"},
      {"(ab) 10 dict begin /EndOfBlock 1 def currentdict end /CCITTFaxDecode filter", "!typecheck"},
      {"(ab) 10 dict begin /Columns 1.5 def currentdict end /CCITTFaxDecode filter", "!typecheck"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  ps.result("(ab) " + ps_dict("/K -1 def /Columns 16 def /Rows 2 def /BlackIs1 true def /EndOfBlock false def") +
            " /CCITTFaxDecode filter");
  const auto& k = std::get<FilterKind::CcittFaxDecode>(filter_kind_on_top(ps.ctx()));
  EXPECT_EQ(k.k, -1);
  EXPECT_EQ(k.columns, 16);
  EXPECT_EQ(k.rows, 2);
  EXPECT_TRUE(k.black_is_1);
  EXPECT_FALSE(k.end_of_block);
  EXPECT_FALSE(k.end_of_line);
}

// Three white rows of Group 4 and the end mark: with EndOfBlock (the
// default) Rows is only a hint and all three are read; without it, Rows
// rows.
TEST(Filter, CcittRowsWithAndWithoutEndOfBlock) {
  Ps ps;
  // The count of bytes read and the first of them.
  const std::string read = " /CCITTFaxDecode filter 10 string readstring pop dup length exch 0 get";
  const vorn_test::PsCase cases[] = {
      {"/K -1 def /Columns 8 def /Rows 2 def", "3 255"},
      {"/K -1 def /Columns 8 def", "3 255"},
      {"/K -1 def /Columns 8 def /Rows 2 def /EndOfBlock false def", "2 255"},
      {"/K -1 def /Columns 8 def /Rows 2 def /EndOfBlock true def /BlackIs1 true def", "3 0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ps.result("<e0020020> " + ps_dict(c.program) + read), c.expected) << c.program;
}

TEST(Filter, DctParameters) {
  Ps ps;
  const std::string base = "/Columns 8 def /Rows 8 def /Colors 3 def ";
  const vorn_test::PsCase cases[] = {
      {"(x) /DCTEncode filter", "(x) /DCTEncode !rangecheck"},
      {"(x) 10 dict begin /Columns 8 def /Rows 8 def /Colors 5 def currentdict end /DCTEncode filter pop pop",
       "(x) !rangecheck"},
      {"(x) 10 dict begin /Rows 8 def /Colors 1 def currentdict end /DCTEncode filter pop pop", "(x) !rangecheck"},
      {"(x) 10 dict begin /Columns (8) def /Rows 8 def /Colors 1 def currentdict end /DCTEncode filter pop pop",
       "(x) !typecheck"},
      {"(x) 10 dict begin /Columns 8 def /Rows 0 def /Colors 1 def currentdict end /DCTEncode filter pop pop",
       "(x) !rangecheck"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;

  struct Q {
    const char* extra;
    const char* expected;  // what the dictionary gives, or the error
  };
  const Q qs[] = {
      {"", "50 1"},
      {"/QFactor 0.5 def", "100 1"},
      {"/QFactor 2 def", "25 1"},
      {"/QFactor 100 def", "1 1"},
      {"/QFactor 0.3 def", "100 1"},
      {"/ColorTransform 0 def", "50 0"},
      {"/QFactor 0 def", "!rangecheck"},
      {"/QFactor (a) def", "!typecheck"},
      {"/ColorTransform 2 def", "!rangecheck"},
      {"/ColorTransform true def", "!typecheck"},
      {"/HSamples [1 2 1] def /VSamples [2 2 2] def", "50 1"},
      {"/HSamples [1 2] def", "!rangecheck"},
      {"/HSamples [1 5 1] def", "!rangecheck"},
      {"/HSamples [1 (x) 1] def", "!typecheck"},
      {"/VSamples 3 def", "!typecheck"},
  };
  for (const Q& q : qs) {
    ps.ctx().op_stack.clear();
    const std::string r = ps.result("(x) " + ps_dict(base + q.extra) + " /DCTEncode filter");
    if (q.expected[0] == '!') {
      EXPECT_EQ(r.substr(r.rfind(' ') + 1), q.expected) << q.extra;
      continue;
    }
    ASSERT_EQ(r, "-file-") << q.extra;
    const auto& k = std::get<FilterKind::DctEncode>(filter_kind_on_top(ps.ctx()));
    EXPECT_EQ(std::to_string(k.quality) + " " + (k.color_transform ? "1" : "0"), q.expected) << q.extra;
    EXPECT_EQ(k.columns, 8u);
    EXPECT_EQ(k.colors, 3u);
  }
  // Without ColorTransform one colour gets none.
  ps.result("(x) " + ps_dict("/Columns 8 def /Rows 8 def /Colors 1 def") + " /DCTEncode filter");
  EXPECT_FALSE(std::get<FilterKind::DctEncode>(filter_kind_on_top(ps.ctx())).color_transform);

  ps.result("(x) " + ps_dict("/ColorTransform 1 def") + " /DCTDecode filter");
  EXPECT_EQ(std::get<FilterKind::DctDecode>(filter_kind_on_top(ps.ctx())).color_transform, 1);
  ps.result("(x) /DCTDecode filter");
  EXPECT_EQ(std::get<FilterKind::DctDecode>(filter_kind_on_top(ps.ctx())).color_transform, 2);
  EXPECT_EQ(ps.result("(x) 10 dict begin /ColorTransform 3 def currentdict end /DCTDecode filter pop pop"),
            "(x) !rangecheck");
}

TEST(Filter, GeneralParameters) {
  Ps ps;
  ps.result("(x) " + ps_dict("/Predictor (x) def /Columns 3 def") + " /FlateDecode filter");
  {
    const auto& k = std::get<FilterKind::FlateDecode>(filter_kind_on_top(ps.ctx()));
    EXPECT_EQ(k.predictor, 1u);
    EXPECT_EQ(k.columns, 3u);
  }
  ps.result("(x) " + ps_dict("/Predictor 268 def /Colors 3 def /BitsPerComponent 4 def") + " /FlateDecode filter");
  {
    const auto& k = std::get<FilterKind::FlateDecode>(filter_kind_on_top(ps.ctx()));
    EXPECT_EQ(k.predictor, 12u);
    EXPECT_EQ(k.colors, 3u);
    EXPECT_EQ(k.bits_per_component, 4u);
  }
  ps.result("(x) " + ps_dict("/Predictor 2 def /Columns 4 def /Colors 3 def") + " /FlateEncode filter");
  {
    const auto& k = std::get<FilterKind::FlateEncode>(filter_kind_on_top(ps.ctx()));
    EXPECT_EQ(k.predictor, 2);
    EXPECT_EQ(k.row_length, 12u);
    EXPECT_EQ(k.pixel_distance, 3u);
  }
  ps.result("(x) " + ps_dict("/JBIG2Globals (gg) def") + " /JBIG2Decode filter");
  EXPECT_EQ(std::get<FilterKind::Jbig2Decode>(filter_kind_on_top(ps.ctx())).globals,
            (std::vector<std::uint8_t>{'g', 'g'}));
  vorn_test::ps_memory_file(ps, "gfile", "glob");
  ps.result("(x) " + ps_dict("/JBIG2Globals gfile def") + " /JBIG2Decode filter");
  EXPECT_EQ(std::get<FilterKind::Jbig2Decode>(filter_kind_on_top(ps.ctx())).globals,
            (std::vector<std::uint8_t>{'g', 'l', 'o', 'b'}));
  EXPECT_EQ(ps.result("(x) " + ps_dict("/JBIG2Globals 5 def") + " /JBIG2Decode filter"), "!typecheck");

  const vorn_test::PsCase cases[] = {
      {"(x) /FooDecode filter", "(x) /FooDecode !undefined"},
      {"5 0 () /SubFileDecode filter", "5 0 () /SubFileDecode !typecheck"},
      {"(x) 0 5 /SubFileDecode filter", "(x) 0 5 /SubFileDecode !typecheck"},
      {"(x) (a) () /SubFileDecode filter", "(x) (a) () /SubFileDecode !typecheck"},
      {"0 () /SubFileDecode filter", "0 () /SubFileDecode !stackunderflow"},
      {"5 /ASCIIHexDecode filter", "5 /ASCIIHexDecode !typecheck"},
      {"(x) (ASCIIHexDecode) filter", "(x) (ASCIIHexDecode) !typecheck"},
      {"/ASCIIHexDecode filter", "/ASCIIHexDecode !stackunderflow"},
      {"filter", "!stackunderflow"},
      {"1 dict /ASCIIHexDecode filter", "<<>> /ASCIIHexDecode !stackunderflow"},
      {"5 /ReusableStreamDecode filter", "5 /ReusableStreamDecode !typecheck"},
      {"(a) 1 dict /ReusableStreamDecode filter 5 string readstring", "(a) false"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

TEST(Filter, ReusableStreamsCanBeReadAgain) {
  Ps ps;
  EXPECT_EQ(ps.result("(hello) /ReusableStreamDecode filter dup 5 string readstring pop pop "
                      "dup 0 setfileposition 5 string readstring"),
            "(hello) true");
  vorn_test::ps_memory_file(ps, "src", "from a file");
  EXPECT_EQ(ps.result("src /ReusableStreamDecode filter dup 5 setfileposition 20 string readstring"),
            "(a file) false");
}

// A whole source read by ReusableStreamDecode is gathered in large blocks
// and joined once: data longer than one block keep their order across the
// joins.
TEST(Filter, ReusableStreamsLongerThanAGatheringBlock) {
  constexpr std::size_t n = (std::size_t{70} << 20) + 123;
  std::string data(n, '\0');
  auto byte_at = [](std::size_t i) { return static_cast<std::uint8_t>((i >> 12) * 7 + i); };
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<char>(byte_at(i));
  Ps ps;
  vorn_test::ps_memory_file(ps, "src", filter_zlib(data));
  data.clear();
  data.shrink_to_fit();
  std::string expected = std::to_string(n);
  for (const std::size_t at : {std::size_t{0}, (std::size_t{64} << 20) - 2, n - 3}) {
    for (std::size_t i = at; i < at + 3; ++i) expected += " " + std::to_string(byte_at(i));
  }
  EXPECT_EQ(ps.result("src /FlateDecode filter /ReusableStreamDecode filter /r exch def r bytesavailable "
                      "[0 67108862 " + std::to_string(n - 3) + "] { r exch setfileposition "
                      "r read pop r read pop r read pop } forall"),
            expected);
}

TEST(Filter, EncodeFiltersWriteToFiles) {
  vorn_test::ScratchDir dir;
  Ps ps;
  ps.ctx().allow_file_writes = true;
  const std::string p = dir.file("enc.txt");
  EXPECT_EQ(ps.run("/t " + vorn_test::ps_literal(p) + " (w) file def /e t /ASCIIHexEncode filter def e (abc) writestring e closefile t closefile"),
            vorn_core::kStatusOk);
  EXPECT_EQ(ps.stack(), "");
  EXPECT_EQ(vorn_test::text_of(vorn_test::ScratchDir::read(p)), "616263>");
  // Into a string target the encoded bytes go nowhere: writing fails.
  EXPECT_EQ(ps.result("(target) /NullEncode filter (abc) writestring"), "!ioerror");
}

}  // namespace
