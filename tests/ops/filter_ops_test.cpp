// The filter operator: every filter name over files, strings and
// procedures, the parameter dictionaries, procedure sources, SubFileDecode
// and ReusableStreamDecode.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/filters.h"
#include "codecs/flate.h"
#include "codecs/lzw.h"
#include "core/file_store.h"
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
    // A procedure source of a decode filter is called as the filter is
    // read, not before filter returns; ReusableStreamDecode and an encode
    // target take all its data at once: "ab", "cd" and "".
    const bool at_once = n == "ReusableStreamDecode" || n.ends_with("Encode");
    const std::string source = "/parts [(ab) (cd) ()] def /n 0 def {parts n get /n n 1 add def} ";
    EXPECT_EQ(ps.result(source + dict + "/" + n + " filter n"), at_once ? "-file- 3" : "-file- 0") << n;
    // Read to its end (or to the decoder's error), the filter has called
    // it (a decoder may stop at an error in "ab" alone).
    if (!at_once) EXPECT_EQ(ps.result(source + dict + "/" + n + " filter n exch flushfile n 0 gt"), "0 true") << n;
  }
  Ps ps;
  vorn_test::ps_memory_file(ps, "src", "abcd");
  EXPECT_EQ(ps.result("src 0 () /SubFileDecode filter (abcd) 0 () /SubFileDecode filter"), "-file- -file-");
}

// A procedure is a data source of SubFileDecode like any other: it is
// called as the filter is read, until the filter has all it delivers, its
// byte count or the EODString that ends it, and not at all for a filter
// that delivers nothing.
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
      // Called as the filter is read: a stop reaches the reader.
      {"{ {stop} 3 () /SubFileDecode filter } stopped", "-file- false"},
      {"{ {stop} 3 () /SubFileDecode filter 5 string readstring } stopped", "true"},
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
  // The procedure's own failure is the reader's.
  EXPECT_EQ(ps.result("{ {stop} /ASCIIHexDecode filter 1 string readstring } stopped"), "true");
  EXPECT_EQ(ps.result("{ {stop} /ReusableStreamDecode filter } stopped"), "true");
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
  EXPECT_EQ(ps.run("out " + std::to_string(text.size() + 10) + " string readstring"), vorn_core::kStatusOk);
  ASSERT_EQ(ps.ctx().op_stack.size(), 2u);
  const auto got = ps.ctx().strings.view(ps.ctx().op_stack.at(0));
  EXPECT_EQ(std::string(got.begin(), got.end()), text);
  // The procedure was not called past the stream's end: the inflater took
  // each piece as it came.
  EXPECT_EQ(ps.result("zsrc 8 string readstring"), "(trailing) true");
}

TEST(Filter, CollectingStopsAtTheCap) {
  Ps ps;
  // A 1 MiB string returned over and over: ReusableStreamDecode, which
  // collects, stops once 64 MiB are in.
  EXPECT_EQ(ps.run("/big 1048576 string def /n 0 def {/n n 1 add def big} /ReusableStreamDecode filter pop n"),
            vorn_core::kStatusOk);
  EXPECT_EQ(ps.stack(), "64");
}

// A procedure data source is called when its filter needs more data and
// has none, on the reader's operand stack (the reader's own operands taken
// off it), each call's string the next piece; an empty string, or anything
// that is not a string, ends the data.
TEST(Filter, ProcedureSourcesAreCalledAsTheyAreRead) {
  const std::string lzw_hello = [] {
    const std::string_view t = "hello";
    const auto z = vorn_codecs::lzw::encode_all({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()}, true);
    return vorn_test::ps_literal(std::string(z.begin(), z.end()));
  }();
  const std::string pdf_im_str = "/pdfImStr {2 copy exch length lt {2 copy get exch 1 add exch} {()} ifelse} def ";
  const struct {
    std::string program;
    std::string expected;
  } cases[] = {
      // One call per piece, when the bytes of the last are spent.
      {"/n 0 def /f {/n n 1 add def (4142)} /ASCIIHexDecode filter def n f read pop n f read pop n f read pop n",
       "0 65 1 66 1 65 2"},
      // The procedure finds the program's stack, not readstring's operands.
      {"(4142) {} /ASCIIHexDecode filter 2 string readstring", "(AB) true"},
      {"(4142) {} /ASCIIHexDecode filter read", "65 true"},
      {"(4142) {} /ASCIIHexDecode filter 2 string readline", "(AB) false"},
      {"(34313432) {} /ASCIIHexDecode filter 2 string readhexstring", "(AB) true"},
      {"(4142) {} /ASCIIHexDecode filter token", "AB true"},
      {"/f {} /ASCIIHexDecode filter def (4142) f flushfile f read", "false"},
      // pdftops' Type 3 glyphs: strings of an array and the index on the
      // stack below the reader's operands.
      {pdf_im_str + "[(41) (42) (43>) (44)] 0 {pdfImStr} /ASCIIHexDecode filter 9 string readstring",
       "[(41) (42) (43>) (44)] 3 (ABC) false"},
      // An endless procedure read by a filter that ends at its own EOD
      // marker: called once.
      {"/n 0 def {/n n 1 add def (87cURDZ~>)} /ASCII85Decode filter 20 string readstring n", "(Hello) false 1"},
      {"/n 0 def {/n n 1 add def " + lzw_hello + "} /LZWDecode filter 20 string readstring n", "(hello) false 1"},
      {"/n 0 def {/n n 1 add def <ff6180>} /RunLengthDecode filter 200 string readstring n", "(aa) false 1"},
      // A value that is not a string ends the data and stays.
      {"7 {} /ASCIIHexDecode filter 5 string readstring", "7 () false"},
      // Errors, stop and exit inside the procedure reach the reader as they
      // are; the filter is given up.
      {"/f {stop} /ASCIIHexDecode filter def {f 5 string readstring} stopped f status", "true false"},
      {"{ {exit} /ASCIIHexDecode filter 5 string readstring } loop (after)", "(after)"},
      {"{1 0 idiv (41)} /ASCIIHexDecode filter read", "1 0 65 true !undefinedresult"},
      {"{quit} /ASCIIHexDecode filter read (not here)", ""},
      // The procedure reads the program's own file, right behind the
      // reader.
      {"/f {currentfile 4 string readstring pop} /ASCIIHexDecode filter def f 4 string readstring 41424344 (next)",
       "(ABCD) true (next)"},
      // It opens files (the table grows under the read), closes its filter,
      // reads its filter.
      {"{100 {(41) /ASCIIHexDecode filter pop} repeat (4142)} /ASCIIHexDecode filter read", "65 true"},
      {"/f {f closefile (41)} /ASCIIHexDecode filter def f read f status f read", "false false false"},
      {"/f {f read} /ASCIIHexDecode filter def f read", "false !ioerror"},
      {"/f {f 1 string readstring} /ASCIIHexDecode filter def f 1 string readstring", "() false !ioerror"},
  };
  for (const auto& c : cases) {
    Ps ps;
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  }
}

TEST(Filter, ProcedureSourcesUnwindThroughTheirReaders) {
  // The '{stop}' handlers leave the failed command's operands and its name.
  Ps ps(Ps::Options{.keep_errordict = true});
  const vorn_test::PsCase cases[] = {
      {"{ {1 0 idiv} /ASCIIHexDecode filter 5 string readstring } stopped", "1 0 /idiv true"},
      {"/f {f read} /ASCIIHexDecode filter def {f read} stopped", "/read true"},
      // Procedures reading filters over procedures, ever deeper, meet a
      // limit and unwind.
      {"/mk {{mk read pop pop (41)} /ASCIIHexDecode filter} def {mk read} stopped", "/read true"},
      {"{ {stop} /ASCIIHexDecode filter token } stopped", "true"},
      {"{ {stop} /ASCIIHexDecode filter cvx exec } stopped", "true"},
      {"{ {stop} /ASCIIHexDecode filter flushfile } stopped", "true"},
      {"{ << /Width 8 /Height 1 /ImageMatrix [1 0 0 1 0 0] /DataSource {stop} /ASCIIHexDecode filter >> "
       "imagemask } stopped",
       "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

// An endless procedure read by a filter that never ends is the program's
// own endless loop: data come as they are read, far past the 64 MiB the
// procedure's data were once collected to.
TEST(Filter, EndlessProceduresAreReadAsFarAsTheReaderGoes) {
  Ps ps;
  EXPECT_EQ(ps.result("/n 0 def /piece 65536 string def /f {/n n 1 add def piece} 2147483647 () /SubFileDecode filter "
                      "def n /s 65536 string def 0 1 1099 {pop f s readstring pop pop} for n"),
            "0 1100");
}

TEST(Filter, ProcedureSourcesLiveAsLongAsTheirFilters) {
  Ps ps;
  // The procedure is held by the filter alone; collections before and
  // during the read keep it, and rows freed around it are reused.
  EXPECT_EQ(ps.result("/f {1000 {100 array pop} repeat 2 vmreclaim (4142)} /ASCIIHexDecode filter def 2 vmreclaim "
                      "100 {[1 2 3] pop} repeat f read f read f read"),
            "65 true 66 true 65 true");
  // A dropped filter's source is closed by a collection.
  const vorn_core::FileStore& files = ps.ctx().files;
  const std::size_t before = files.size();
  ASSERT_EQ(ps.run("{(41)} /ASCIIHexDecode filter pop"), vorn_core::kStatusOk);
  std::size_t sources = 0;
  for (auto i = static_cast<std::uint32_t>(before); i < files.size(); ++i) sources += files.source_procedure(i) ? 1 : 0;
  EXPECT_EQ(sources, 1u);
  ASSERT_EQ(ps.run("2 vmreclaim"), vorn_core::kStatusOk);
  for (auto i = static_cast<std::uint32_t>(before); i < files.size(); ++i) EXPECT_FALSE(files.source_procedure(i)) << i;
}

// A restore closes a filter made since its save in local VM, and with it
// its source; one made in global VM stays, with its data, unless the
// restore dropped its procedure.
TEST(Filter, ProcedureSourcesAcrossSaveAndRestore) {
  const vorn_test::PsCase cases[] = {
      {"save {(4142)} /ASCIIHexDecode filter exch restore read", "false"},
      {"save true setglobal {(4142)} /ASCIIHexDecode filter false setglobal exch restore read", "65 true"},
      // A local procedure made since the save, under a global filter.
      {"save {(4142)} true setglobal /ASCIIHexDecode filter false setglobal exch restore read", "false"},
      // A global filter over a string keeps the copy it reads.
      {"save true setglobal (4142) /ASCIIHexDecode filter false setglobal exch restore read", "65 true"},
      {"save true setglobal (ab) 2 () /SubFileDecode filter false setglobal exch restore read", "97 true"},
      // The procedure restores a save older than its filter: the filter is
      // closed under the read, which finds its end.
      {"/p {sv restore (41)} def /sv save def /f {p} /ASCIIHexDecode filter def f read", "false"},
  };
  for (const auto& c : cases) {
    Ps ps;
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  }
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
