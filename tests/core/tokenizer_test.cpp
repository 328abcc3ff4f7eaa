// The scanner: one table of cases through both front ends (bytes in memory,
// and a file-table slot read byte by byte, over memory and over a disk
// file), then the conversion of tokens into objects.

#include "core/tokenizer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/file_store.h"
#include "core/file_test_util.h"
#include "core/filters.h"

namespace {

using namespace vorn_core;

// Keeps the bytes 33 to 126 as they are, except the backslash, and writes the rest as \xNN, so an
// escape in the output can't be mistaken for input text. A space becomes \x20 and a backslash
// \x5C.
std::string shown_bytes(const std::string& b) {
  std::string out;
  for (unsigned char c : b) {
    if (c >= 33 && c < 127 && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// One result as text: "N:abc" executable name, "L:" literal, "I:"
// immediate, "S:" string, "i:" integer, "r:" real, brackets as themselves,
// "B:85" binary (hex lead byte), "E:" an error, "END".
std::string show(const ScanResult& r) {
  if (!r) return "E:" + std::string(error_name(r.error()));
  // A result has two layers: the outer one holds a token slot or an error, and an empty slot means
  // the end of the input.
  if (!*r) return "END";
  const Token& t = **r;
  char buf[64];
  switch (t.kind()) {
    case Token::kInteger: return "i:" + std::to_string(std::get<Token::Integer>(t.v).value);
    case Token::kReal:
      // Seventeen digits tell any two different doubles apart, and the format also keeps the sign
      // of zero, which the case -1e-400 relies on to give r:-0.
      std::snprintf(buf, sizeof buf, "r:%.17g", std::get<Token::Real>(t.v).value);
      return buf;
    case Token::kName: return "N:" + shown_bytes(std::get<Token::Name>(t.v).bytes);
    case Token::kLiteralName: return "L:" + shown_bytes(std::get<Token::LiteralName>(t.v).bytes);
    case Token::kImmediateName: return "I:" + shown_bytes(std::get<Token::ImmediateName>(t.v).bytes);
    case Token::kString: return "S:" + shown_bytes(std::get<Token::String>(t.v).bytes);
    case Token::kProcBegin: return "{";
    case Token::kProcEnd: return "}";
    case Token::kArrayBegin: return "[";
    case Token::kArrayEnd: return "]";
    case Token::kDictBegin: return "<<";
    case Token::kDictEnd: return ">>";
    case Token::kBinary:
      std::snprintf(buf, sizeof buf, "B:%02X", std::get<Token::Binary>(t.v).lead);
      return buf;
  }
  return "?";
}

// Scans to the end or the first error, which is the last entry.
std::vector<std::string> scan_slice(std::string_view text) {
  Tokenizer tk(text);
  std::vector<std::string> out;
  // The bound turns a scanner that stops advancing into a failed comparison instead of an endless
  // loop.
  for (int guard = 0; guard < 1000; ++guard) {
    ScanResult r = tk.next_token();
    out.push_back(show(r));
    if (!r || !*r) break;
  }
  return out;
}

struct FileScan {
  std::vector<std::string> tokens;
  std::vector<std::uint32_t> lines;  // line ends counted with each result
};

FileScan scan_slot(FileStore& files, std::uint32_t slot) {
  FileScan out;
  for (int guard = 0; guard < 1000; ++guard) {
    auto s = tokenizer::stream_next_token(files, slot);
    out.tokens.push_back(show(s.result));
    out.lines.push_back(s.line_ends);
    if (!s.result || !*s.result) break;
  }
  return out;
}

struct ScanCase {
  ScanCase(std::string in, std::vector<std::string> toks, std::vector<std::uint32_t> ls = {})
      : input(std::move(in)), tokens(std::move(toks)), lines(std::move(ls)) {}
  std::string input;
  std::vector<std::string> tokens;   // also the final END or error
  std::vector<std::uint32_t> lines;  // file front end; empty: not checked
};

// Each row lists the input, the results as show writes them and, in some rows, the line ends per
// call. A line end counts for the call that consumes it: in a\fb\n\n the scan of b takes the first
// \n as its delimiter and the END call takes the second, which gives 0, 1, 1. The s suffix is
// needed where an input holds a zero byte, because a plain literal would be cut off there.
std::vector<ScanCase> scan_cases() {
  using namespace std::string_literals;
  // Octal escapes take at most three digits and keep the low eight bits, so \1234 is S (octal 123)
  // followed by 4, and \400 is a zero byte. An odd last hex digit is padded with 0, which makes 6
  // into 0x60. In base 85, z may follow the partial group 87, which first yields H, but not the
  // lone 8, which holds too little for a byte. Radix numbers above the integer range turn into
  // reals, as 16#FFFFFFFF does, while 16#10000000000000000, 2 to the power 64, stays a name.
  return {
      // Comments and white space.
      {"abc%comment\ndef", {"N:abc", "N:def", "END"}, {0, 1, 0}},
      {"abc%comment", {"N:abc", "END"}, {0, 0}},
      {"abc\r\ndef", {"N:abc", "N:def", "END"}, {1, 1, 0}},
      {"a\fb\n\n", {"N:a", "N:b", "END"}, {0, 1, 1}},
      {"%c1\r%c2\n x", {"N:x", "END"}, {2, 0}},
      {"\x01\x02\x1f abc\x7f\xa0"s, {"N:abc\\x7F\\xA0", "END"}},
      {""s, {"END"}, {0}},
      {"   \n"s, {"END"}, {1}},
      // Literal strings.
      {"(a(b)c)", {"S:a(b)c", "END"}},
      {"(a\\)b)", {"S:a)b", "END"}},
      {"(a\\\nb)", {"S:ab", "END"}},
      {"(a\\\r\nb)(c\\\rd)", {"S:ab", "S:cd", "END"}},
      {"(a\r\nb)", {"S:a\\x0D\\x0Ab", "END"}, {0, 0}},
      {"(\\101\\60x)", {"S:A0x", "END"}},
      {"(\\0a)", {"S:\\x00a", "END"}},
      {"(\\1234)", {"S:S4", "END"}},
      {"(\\777\\400)", {"S:\\xFF\\x00", "END"}},
      {"(\\n\\r\\t\\b\\f\\\\\\q\\8)", {"S:\\x0A\\x0D\\x09\\x08\\x0C\\x5Cq8", "END"}},
      {"(abc", {"E:syntaxerror"}},
      {"(abc\\", {"E:syntaxerror"}},
      {"(abc\\1", {"E:syntaxerror"}},
      {"()", {"S:", "END"}},
      // Hexadecimal strings.
      {"<48 65 6C6c 6>", {"S:Hell`", "END"}},
      {"<4G>", {"E:syntaxerror"}},
      {"<>", {"S:", "END"}},
      {"<41\n42\x00>"s, {"S:AB", "END"}},
      {"<414", {"E:syntaxerror"}},
      {"<", {"E:syntaxerror"}},
      // Base-85 strings.
      {"<~87cURDZ~>", {"S:Hello", "END"}},
      {"<~z~>", {"S:\\x00\\x00\\x00\\x00", "END"}},
      {"<~!~>", {"E:syntaxerror"}},
      {"<~uuuuu~>", {"E:syntaxerror"}},
      {"<~~>", {"S:", "END"}},
      {"<~87c URD\nZ~>", {"S:Hello", "END"}},
      {"<~87~x", {"E:syntaxerror"}},
      {"<~87", {"E:syntaxerror"}},
      {"<~8z~>", {"E:syntaxerror"}},
      {"<~87z~>", {"S:H\\x00\\x00\\x00\\x00", "END"}},
      {"<~{~>", {"E:syntaxerror"}},
      // Names.
      {"/ x", {"L:", "N:x", "END"}},
      {"// x", {"I:", "N:x", "END"}},
      {"/", {"L:", "END"}},
      {"/abc/def//ghi{", {"L:abc", "L:def", "I:ghi", "{", "END"}},
      {")", {"N:)", "END"}},
      {")abc", {"N:)abc", "END"}},
      {"a)b", {"N:a", "N:)b", "END"}},
      {"abc\x85" "def"s, {"N:abc", "B:85", "N:def", "END"}},
      {"\x80\x9f\xa0"s, {"B:80", "B:9F", "N:\\xA0", "END"}},
      // Brackets.
      {"[1 2]{x}<</a 1>>", {"[", "i:1", "i:2", "]", "{", "N:x", "}", "<<", "L:a", "i:1", ">>", "END"}},
      {">", {"E:syntaxerror"}},
      {"> >", {"E:syntaxerror"}},
      {">>", {">>", "END"}},
      // Numbers.
      {"123 -0 +7 2147483647 -2147483648", {"i:123", "i:0", "i:7", "i:2147483647", "i:-2147483648", "END"}},
      {"2147483648 -2147483649", {"r:2147483648", "r:-2147483649", "END"}},
      {"99999999999999999999", {"r:1e+20", "END"}},
      {"1.5e3 5. .5 -.5 +1.25E2", {"r:1500", "r:5", "r:0.5", "r:-0.5", "r:125", "END"}},
      {"1e400 -1e400 1e-400 -1e-400 0.0e999999", {"r:inf", "r:-inf", "r:0", "r:-0", "r:0", "END"}},
      {"1e --1 1-2 3abc 1.2.3 +. inf nan - . e5 1e+", {"N:1e", "N:--1", "N:1-2", "N:3abc", "N:1.2.3", "N:+.",
                                                     "N:inf", "N:nan", "N:-", "N:.", "N:e5", "N:1e+", "END"}},
      {"8#777 36#Z 36#z 16#-10 2#1010 +16#10 0016#ff", {"i:511", "i:35", "i:35", "i:-16", "i:10", "i:16", "i:255",
                                                        "END"}},
      {"16#FFFFFFFF 16#-80000000 16#7FFFFFFFFFFFFFFF",
       {"r:4294967295", "i:-2147483648", "r:9.2233720368547758e+18", "END"}},
      {"1#0 37#0 #10 16# -16#10 16#+-1 8#8 16#1G 16#10000000000000000",
       {"N:1#0", "N:37#0", "N:#10", "N:16#", "N:-16#10", "N:16#+-1", "N:8#8", "N:16#1G", "N:16#10000000000000000",
        "END"}},
  };
}

// Every case runs four ways: from a slice, a memory slot, a disk file and a decode filter. The
// tokens must agree in all of them; line counts are compared only for the memory slot and the disk
// file.
TEST(Scanner, CasesThroughBothFrontEnds) {
  vorn_test::ScratchDir dir;
  int n = 0;
  for (const ScanCase& c : scan_cases()) {
    SCOPED_TRACE("input: " + shown_bytes(c.input));
    EXPECT_EQ(scan_slice(c.input), c.tokens);

    FileStore files;
    const std::uint32_t mem = files.create_string_source(vorn_test::bytes_of(c.input));
    FileScan m = scan_slot(files, mem);
    EXPECT_EQ(m.tokens, c.tokens) << "memory slot";
    if (!c.lines.empty()) {
      EXPECT_EQ(m.lines, c.lines) << "memory slot";
    }

    const std::string path = dir.write("case" + std::to_string(n++) + ".ps", vorn_test::bytes_of(c.input));
    auto disk = files.open(path, "r");
    ASSERT_TRUE(disk);
    FileScan d = scan_slot(files, *disk);
    EXPECT_EQ(d.tokens, c.tokens) << "disk file";
    if (!c.lines.empty()) {
      EXPECT_EQ(d.lines, c.lines) << "disk file";
    }

    // Through a decode filter, whose put-back bytes live in the filter.
    std::string hexed;
    // Two hex digits per byte mean that a > in the input is sent as 3E and can't end the encoded
    // data early; only the one appended below does.
    for (unsigned char ch : c.input) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%02X", ch);
      hexed += buf;
    }
    hexed += '>';
    const std::uint32_t filter =
        files.create_filter(files.create_string_source(vorn_test::bytes_of(hexed)), FilterKind::AsciiHexDecode{});
    FileScan f = scan_slot(files, filter);
    EXPECT_EQ(f.tokens, c.tokens) << "filter";
  }
}

// What follows the first token: the slice leaves the position at the byte
// that ended it; the file scanner consumes a white-space byte after a
// name-or-number run and puts every other look-ahead byte back.
TEST(Scanner, LookAheadAfterTheFirstToken) {
  struct Case {
    std::string input;
    std::size_t slice_position;
    int next_file_byte;  // kEof: nothing left
  };
  // The rows abc def and /abc def show the difference: after the plain name the file scanner has
  // consumed the space and d is next, while after the literal name the space is still there.
  // Tokens with a closing delimiter need no look-ahead, so (a) leaves the position just past the
  // parenthesis, at 3.
  const Case cases[] = {
      {"abc(", 3, '('},     {"abc def", 3, 'd'},   {"abc\ndef", 3, 'd'},  {"/abc def", 4, ' '},
      {"/abc(x)", 4, '('},  {"//abc\n", 5, '\n'},  {"abc\x85", 3, 0x85},  {"12]", 2, ']'},
      {"/ x", 1, ' '},      {"/(", 1, '('},        {"(a) b", 3, ' '},     {"<41>x", 4, 'x'},
      {"<<x", 2, 'x'},      {">>x", 2, 'x'},       {"<~!!~>x", 6, 'x'},   {"abc", 3, kEof},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown_bytes(c.input));
    Tokenizer tk(c.input);
    ASSERT_TRUE(tk.next_token());
    EXPECT_EQ(tk.position(), c.slice_position);

    FileStore files;
    const std::uint32_t slot = files.create_string_source(vorn_test::bytes_of(c.input));
    ASSERT_TRUE(tokenizer::stream_next_token(files, slot).result);
    auto b = files.read_byte(slot);
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, c.next_file_byte);
  }
}

TEST(Scanner, SliceHandsBinaryBytesToItsCaller) {
  using namespace std::string_literals;
  // x is byte 0, the lead byte 0x84 is byte 2 and its payload fills bytes 3 to 6. The token covers
  // only the lead byte, which leaves the position at 3, and advance(4) then moves it to the space
  // at 7.
  const std::string text = "x \x84\x00\x00\x01\x00 y"s;
  Tokenizer tk(text);
  ASSERT_EQ(show(tk.next_token()), "N:x");
  ASSERT_EQ(show(tk.next_token()), "B:84");
  EXPECT_EQ(tk.position(), 3u);
  EXPECT_EQ(tk.remaining_from(tk.position()).size(), text.size() - 3);
  tk.advance(4);  // what the binary-token parser consumed
  EXPECT_EQ(show(tk.next_token()), "N:y");
  EXPECT_TRUE(tk.remaining_from(99).empty());
}

TEST(Scanner, ReadErrorsOfTheSlotAreIoErrors) {
  FileStore files;
  // The %stdout slot cannot be read.
  auto r = tokenizer::stream_next_token(files, FileStore::kStdout);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error(), PsError::IOError);
}

TEST(Scanner, NumberParserOnItsOwn) {
  using tokenizer::try_parse_number_token;
  EXPECT_FALSE(try_parse_number_token(""));
  EXPECT_EQ(try_parse_number_token("007"), Token(Token::Integer{7}));
  EXPECT_EQ(try_parse_number_token("-0.0"), Token(Token::Real{-0.0}));
  // Doubles compare -0.0 equal to 0.0, so the sign needs a test of its own.
  EXPECT_TRUE(std::signbit(std::get<Token::Real>(try_parse_number_token("-0.0")->v).value));
  // Correct rounding of a long mantissa.
  EXPECT_EQ(try_parse_number_token("0.1000000000000000055511151231257827"), Token(Token::Real{0.1}));
  // An exponent too long for any integer still decides over/underflow.
  EXPECT_EQ(try_parse_number_token("1e99999999999999999999"), Token(Token::Real{HUGE_VAL}));
  EXPECT_EQ(try_parse_number_token("1e-99999999999999999999"), Token(Token::Real{0.0}));
  // Neither the mantissa nor the exponent decides alone: 0.000001e400 is 1e394 and overflows,
  // while 0.000001e310 is 1e304 and fits, though its written exponent is above the largest one a
  // double has.
  EXPECT_EQ(try_parse_number_token("0.000001e400"), Token(Token::Real{HUGE_VAL}));
  EXPECT_EQ(try_parse_number_token("-1000e-330"), Token(Token::Real{-0.0}));
  EXPECT_EQ(try_parse_number_token("0.000001e310"), Token(Token::Real{1e304}));
  EXPECT_EQ(try_parse_number_token("1e-310"), Token(Token::Real{1e-310}));  // subnormal, not zero
  EXPECT_EQ(try_parse_number_token(std::string(400, '9')), Token(Token::Real{HUGE_VAL}));
  EXPECT_EQ(try_parse_number_token("." + std::string(400, '0') + "1"), Token(Token::Real{0.0}));
}

TEST(Scanner, Ascii85DecoderOnItsOwn) {
  auto dec = [](std::string_view s) {
    return tokenizer::decode_ascii85({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  };
  EXPECT_EQ(*dec(""), "");
  // The digits count from ! as 0, so s8W-! is 82, 23, 54, 12, 0 in base 85, which is 4294967295,
  // the largest 32-bit value. With " as the last digit, worth 1, the group is too large.
  EXPECT_EQ(*dec("s8W-!"), "\xFF\xFF\xFF\xFF");
  // A short group of n characters is padded with u, the highest digit, and gives n - 1 bytes: s8W*
  // becomes 0xFFFFFF54, of which the top three bytes are kept. By the same rule a lone character
  // gives none and is refused.
  EXPECT_EQ(*dec("s8W*"), "\xFF\xFF\xFF");
  EXPECT_EQ(*dec("rr"), "\xFF");
  EXPECT_FALSE(dec("s8W-"));  // above 32 bits once padded
  EXPECT_EQ(*dec("zz"), std::string(8, '\0'));
  EXPECT_FALSE(dec("s8W-\""));  // above 32 bits
  EXPECT_FALSE(dec("uu"));
  EXPECT_FALSE(dec("a"));
  EXPECT_FALSE(dec("az"));
  EXPECT_FALSE(dec("v"));
}

// ---------------------------------------------------------------------------
// Tokens to objects

class TokenObjects : public ::testing::Test {
 protected:
  Context ctx;
  // Converts the first token of text, which must hold a valid one: EXPECT_TRUE records a failure
  // but does not stop the dereference after it.
  std::expected<PsObject, PsError> convert(std::string_view text) {
    Tokenizer tk(text);
    ScanResult r = tk.next_token();
    EXPECT_TRUE(r && *r);
    return ctx.token_to_object(std::move(**r));
  }
};

TEST_F(TokenObjects, NumbersNamesAndBrackets) {
  EXPECT_EQ(*convert("12"), PsObject::integer(12));
  EXPECT_EQ(*convert("1.5"), PsObject::real(1.5));
  const PsObject exec = *convert("abc");
  EXPECT_EQ(exec.type(), ObjType::Name);
  // An executable name has the bit 8 on top of the 4 that a literal name carries.
  EXPECT_EQ(exec.attrs(), 12);
  EXPECT_EQ(exec.as_name(), *ctx.names.find("abc"));
  const PsObject lit = *convert("/abc");
  EXPECT_EQ(lit.attrs(), 4);
  EXPECT_EQ(lit.as_name(), exec.as_name());
  for (const char* b : {"[", "]", "<<", ">>"}) {
    const PsObject o = *convert(b);
    EXPECT_EQ(o.type(), ObjType::Name) << b;  // a name, not a mark
    EXPECT_EQ(o.attrs(), 12) << b;
    EXPECT_EQ(*ctx.names.bytes(o.as_name()), b);
  }
  // A name token whose flag a caller cleared becomes literal.
  EXPECT_EQ(ctx.token_to_object(Token(Token::Name{"q", false}))->attrs(), 4);
}

TEST_F(TokenObjects, StringsGoToTheCurrentVm) {
  const PsObject s = *convert("(hi)");
  EXPECT_EQ(s.type(), ObjType::String);
  EXPECT_EQ(s.attrs(), 0x24);
  EXPECT_EQ(s.view_offset(), 0u);
  EXPECT_EQ(s.view_length(), 2u);
  EXPECT_FALSE(s.entity().is_global());
  // Later strings go to the global VM, which shows in the entity and in the attribute bit 0x10:
  // 0x24 becomes 0x34.
  ctx.vm_global = true;
  const PsObject g = *convert("<6869>");
  EXPECT_EQ(g.attrs(), 0x34);
  EXPECT_TRUE(g.entity().is_global());
  auto b = ctx.strings.view(g);
  EXPECT_EQ(std::string(b.begin(), b.end()), "hi");
}

TEST_F(TokenObjects, ImmediateNamesAreLookedUpThroughTheCache) {
  const NameId add = ctx.names.intern("add");
  ctx.dicts.put(ctx.well_known_dicts.systemdict, add, PsObject::op(7));
  EXPECT_EQ(*convert("//add"), PsObject::op(7));
  ASSERT_GT(ctx.name_cache.size(), add);
  // The cache is indexed by name id, and this first lookup past its end grows it to the id plus 64
  // entries.
  EXPECT_EQ(ctx.name_cache.size(), std::size_t{add} + 64);
  EXPECT_EQ(ctx.name_cache[add].generation, ctx.dict_generation);
  // A valid cache entry answers without the dictionaries.
  ctx.dicts.put(ctx.well_known_dicts.systemdict, add, PsObject::op(8));
  // The put alone leaves the cached entry valid, so 7 still answers; the new value shows up only
  // after bump_generation has made the entry stale.
  EXPECT_EQ(*convert("//add"), PsObject::op(7));
  ctx.bump_generation();
  EXPECT_EQ(*convert("//add"), PsObject::op(8));
  // The value found, unchanged: here a literal dictionary.
  EXPECT_EQ(convert("//userdict")->entity(), ctx.well_known_dicts.userdict);

  auto missing = convert("//nosuchname");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), PsError::Undefined);
  const NameId miss = *ctx.names.find("nosuchname");
  // A miss is not cached: the cache either ends before this id or holds an unfilled entry there,
  // and the size test has to come first to guard the index.
  EXPECT_TRUE(miss >= ctx.name_cache.size() || ctx.name_cache[miss].generation == kNeverFilled);
}

TEST_F(TokenObjects, ProcedureAndBinaryTokensAreRefused) {
  // convert expects the scan itself to succeed, so the SyntaxError comes from token_to_object,
  // which turns these tokens away.
  for (const char* t : {"{", "}", "\x88"}) {
    auto r = convert(t);
    ASSERT_FALSE(r) << t;
    EXPECT_EQ(r.error(), PsError::SyntaxError);
  }
}

}  // namespace
