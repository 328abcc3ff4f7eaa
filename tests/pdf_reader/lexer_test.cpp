// The lexer (inputs to tokens, errors and where reading resumes) and the
// object parser (references with look-ahead, arrays, dictionaries, the
// nesting limit).

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "pdf_reader/lexer.h"

namespace {

using namespace vorn_pdf_reader;
using vorn_pdf_reader::objects::text_form;

// Runs whole inputs through the lexer and the object parser and compares the outcome, flattened to
// one string, with the expected text. lex_all works on tokens and parse_all on objects. Both go on
// after an error, so an expected string also fixes where reading resumes. Both bound their loops
// and check that the position grows, which turns a stuck lexer into a test failure instead of a
// hang. The span made here owns nothing, so the text under it must outlive the Lexer that reads
// it.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A token in a compact form for tables: I5, R0.5, Btrue, /Name, (str),
// <hex bytes as \xNN>, K:word, [ ] << >>, EOF; an error as !message.
std::string compact(const PdfResult<Token>& r) {
  if (!r) return "!" + r.error().message();
  const Token& t = *r;
  auto text = [&] {
    std::string s;
    for (std::uint8_t b : t.bytes()) {
      // Printable ASCII goes through as it is, a backslash included, so the two characters \q in
      // an expected string are literal. Any other byte becomes four characters: 0x0A gives the
      // digits 0 (high half) and A (low half), hence \x0A.
      if (b >= 0x20 && b < 0x7f) {
        s += char(b);
      } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        s += "\\x";
        s += kHex[b >> 4];
        s += kHex[b & 15];
      }
    }
    return s;
  };
  switch (t.kind()) {
    case TokenKind::Bool: return t.boolean() ? "Btrue" : "Bfalse";
    case TokenKind::Int: return "I" + std::to_string(t.integer());
    case TokenKind::Real: {
      char buf[64];
      // std::to_chars gives the shortest digits that read back as the same double and writes no
      // terminating zero, so the string is cut at e.ptr. An infinity comes out as "inf", which is
      // the Rinf of the table.
      const auto e = std::to_chars(buf, buf + sizeof buf, t.real());
      return "R" + std::string(buf, e.ptr);
    }
    case TokenKind::Name: return "/" + text();
    case TokenKind::LitString: return "(" + text() + ")";
    case TokenKind::HexString: return "<" + text() + ">";
    case TokenKind::ArrayBegin: return "[";
    case TokenKind::ArrayEnd: return "]";
    case TokenKind::DictBegin: return "<<";
    case TokenKind::DictEnd: return ">>";
    case TokenKind::Keyword: return "K:" + text();
    case TokenKind::Eof: return "EOF";
  }
  return "?";
}

// Every token up to and including the end, separated by " | ".
std::string lex_all(std::string_view input) {
  Lexer lx(bytes_of(input));
  std::string out;
  // The bound ends the loop even if the end token never comes; the marker returned after it then
  // fails the comparison.
  for (int guard = 0; guard < 100; ++guard) {
    const std::size_t before = lx.pos;
    auto t = lx.next_token();
    if (!out.empty()) out += " | ";
    out += compact(t);
    // The end returns before the progress check below, because reading at the end of the input has
    // nothing left to consume. An error has no such exemption: it must move past at least one
    // byte.
    if (t && t->kind() == TokenKind::Eof) return out;
    EXPECT_GT(lx.pos, before) << "no progress in " << input;
  }
  return out + " | (no end)";
}

// A sign after the digits of a real is read as a power of ten: 1.5-3 is 1.5 times 10^-3, or
// 0.0015, and 6.25+2 is 625. An integer has no such form, so 7-3 splits into 7 and -3. A sign or
// full stop without digits counts as the integer 0, which is why --5 gives 0 and then -5. An
// integer outside 64 bits is an error that consumes its digits, so the next token is still read.
TEST(PdfLexer, Tokens) {
  // In strings, an octal escape takes at most three digits and keeps the low eight bits: \1012 is
  // A followed by 2, and \777 (511) is 0xFF. An odd hex digit is padded with 0, so <414> ends in
  // 0x40, the @ sign. The error for <4G> consumes the G, which leaves the > to be read as a token
  // of its own and to fail again. The input that starts with a zero byte needs its explicit
  // length, as a plain literal would end there.
  const std::pair<std::string_view, std::string_view> cases[] = {
      // numbers
      {"--5", "I0 | I-5 | EOF"},
      {"+-5", "I0 | I-5 | EOF"},
      {"1.2.3", "R1.2 | R0.3 | EOF"},
      {"5. .5 +.5 -.5", "R5 | R0.5 | R0.5 | R-0.5 | EOF"},
      {". + - +. -.", "I0 | I0 | I0 | I0 | I0 | EOF"},
      {"1.5-3 6.25+2", "R0.0015 | R625 | EOF"},
      {"1.5-\n", "R1.5 | I0 | EOF"},
      {"1.5-", "R1.5 | I0 | EOF"},
      {"7-3", "I7 | I-3 | EOF"},
      {"1e5", "I1 | K:e | I5 | EOF"},
      {"99999999999999999999 1", "!invalid integer: 99999999999999999999 | I1 | EOF"},
      {"-9223372036854775808 9223372036854775807", "I-9223372036854775808 | I9223372036854775807 | EOF"},
      {"9223372036854775808", "!invalid integer: 9223372036854775808 | EOF"},
      {"-9223372036854775809", "!invalid integer: -9223372036854775809 | EOF"},
      {"+17 007", "I17 | I7 | EOF"},
      {"1.0+400 -1.0+400 1.0-400", "Rinf | R-inf | R0 | EOF"},
      {".-3", "!invalid real: .-3 | EOF"},
      {"0.000000000000000000000000000000000000001", "R1e-39 | EOF"},
      // literal strings
      {"(a(b)c)", "(a(b)c) | EOF"},
      {"(\\101\\777\\0)", "(A\\xFF\\x00) | EOF"},
      {"(\\1012)", "(A2) | EOF"},
      {"(\\n\\r\\t\\b\\f\\(\\)\\\\\\q)", "(\\x0A\\x0D\\x09\\x08\\x0C()\\q) | EOF"},
      {"(a\r\nb)", "(a\\x0D\\x0Ab) | EOF"},
      {"(a\\\r\nb\\\nc\\\rd)", "(abcd) | EOF"},
      {"(abc", "!unterminated string | EOF"},
      {"(abc\\", "!unterminated string | EOF"},
      {"(a)(b)", "(a) | (b) | EOF"},
      // hexadecimal strings
      {"<41 42\n4>", "<AB@> | EOF"},
      {"<414>", "<A@> | EOF"},
      {"<>", "<> | EOF"},
      {"<4G>", "!unexpected token: expected hex digit, got byte 0x47 | !unexpected token: expected >>, got > | EOF"},
      {"<41", "!unterminated hex string | EOF"},
      {"<", "!unterminated hex string | EOF"},
      // names
      {"/A#42", "/AB | EOF"},
      {"/A#4", "/A#4 | EOF"},
      {"/A#zz", "/A#zz | EOF"},
      {"/A#00", "/A\\x00 | EOF"},
      {"/ /A/B", "/ | /A | /B | EOF"},
      {"/a(b)", "/a | (b) | EOF"},
      {"/\xff\x80", "/\\xFF\\x80 | EOF"},
      // delimiters and keywords
      {"{", "!unexpected token: expected token, got byte 0x7b '{' | EOF"},
      {"\x80", "!unexpected token: expected token, got byte 0x80 '\xc2\x80' | EOF"},
      {"T*", "K:T | !unexpected token: expected token, got byte 0x2a '*' | EOF"},
      {"d0", "K:d | I0 | EOF"},
      {"True true false", "K:True | Btrue | Bfalse | EOF"},
      {"\" '", "K:\" | K:' | EOF"},
      {"[ ] << >> >", "[ | ] | << | >> | !unexpected token: expected >>, got > | EOF"},
      {"BT/F1 12 Tf ET", "K:BT | /F1 | I12 | K:Tf | K:ET | EOF"},
      // white space and comments
      {"% a comment", "EOF"},
      {"1%c\n2%c\r3", "I1 | I2 | I3 | EOF"},
      {std::string_view("\0\t\n\f\r 4", 7), "I4 | EOF"},
      {"", "EOF"},
  };
  for (const auto& [input, expect] : cases) EXPECT_EQ(lex_all(input), expect) << input;
}

// Reals are the nearest double of their text, with the sign of a zero
// kept, whichever way the lexer reads them: the short numbers of most
// producers, the 17 digits of numbers re-written from binary, and the
// edges where reading the digits as one integer stops being exact.
TEST(PdfLexer, RealsAreTheNearestDoubleOfTheirText) {
  // The ASSERT macros return from this lambda only, so one bad number is reported and the loops
  // that call it carry on.
  auto expect_nearest = [](const std::string& text) {
    Lexer lx(bytes_of(text));
    const auto t = lx.next_token();
    ASSERT_TRUE(t && t->kind() == TokenKind::Real) << text;
    std::string_view digits = text;
    // std::from_chars accepts a leading minus but no plus, while the lexer takes both.
    if (digits.front() == '+') digits.remove_prefix(1);
    double want = 0;
    ASSERT_EQ(std::from_chars(digits.data(), digits.data() + digits.size(), want).ec, std::errc{}) << text;
    // The bits are compared because == holds 0.0 and -0.0 equal, which would hide a lost sign.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(t->real()), std::bit_cast<std::uint64_t>(want)) << text;
    // The whole text must be one token; a lexer that stopped early could still have produced a
    // close value.
    EXPECT_EQ(lx.pos, text.size()) << text;
  };
  for (const char* text :
       {"0.0", "-0.0", "-.0", "+0.", "5.", ".5", "0.1", "-0.3", "310.902", "0.101961", "595.27599999999995",
        "310.90199999999999", "-81.938000000000002", "9007199254740992.0", "9007199254740993.0", "-9007199254740993.",
        "900719925474099.3", "0.9007199254740993", "1234567890123456789.", "12345678901234567890.",
        "0.0000000000000000000001", "0.00000000000000000000001", "1.0000000000000000000001",
        "000000000000000000000000.5", "4503599627370497.5", "2.2250738585072014e0"}) {
    const std::string s(text);
    if (s.find('e') == std::string::npos) expect_nearest(s);
  }
  // Every length of digits on both sides of the full stop, from a sequence
  // of pseudo-random digits.
  std::uint64_t seed = 88172645463325252u;
  for (int round = 0; round < 4000; ++round) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    // Up to 11 digits before the full stop and up to 23 after it, drawn from different bits of the
    // seed so that the two lengths vary separately.
    const int whole = static_cast<int>(seed % 12), fraction = static_cast<int>((seed >> 8) % 24);
    std::string s = (seed >> 20) % 3 == 0 ? "-" : "";
    std::uint64_t digits = seed;
    for (int i = 0; i < whole + fraction; ++i) {
      // With no whole digits the stop comes first, as in .123. With no fraction the index never
      // reaches `whole`, and the stop is appended after the loop, as in 47. with its trailing
      // stop; without it the text would lex as an integer.
      if (i == whole) s += '.';
      s += static_cast<char>('0' + (digits % 10));
      // Division binds tighter than ^, so this is (digits / 10) ^ (digits << 29). A 64-bit value
      // has at most 20 decimal digits and up to 34 are needed; mixing in the shifted bits keeps
      // the tail from being all zeros.
      digits = digits / 10 ^ (digits << 29);
    }
    if (whole + fraction == 0 || fraction == 0) s += '.';
    // Without a digit the lexer gives the integer 0, as the token table shows, and not a real.
    if (s == "." || s == "-.") continue;
    expect_nearest(s);
  }
  // Doubles printed back with 17 significant digits, as a library that
  // re-writes content streams prints them.
  for (int round = 0; round < 4000; ++round) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    // The top 53 bits over 2^53 give a fraction in [0, 1) that a double holds exactly. The power
    // of ten runs from -3 to 5, so the magnitudes stay below about 100000 and the %.17f text fits
    // the buffer.
    const double v = static_cast<double>(seed >> 11) / static_cast<double>(std::uint64_t(1) << 53) *
                     std::pow(10.0, static_cast<double>(seed % 9) - 3) * ((seed >> 5) % 2 ? -1 : 1);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17f", v);
    const std::string fixed(buf);
    std::snprintf(buf, sizeof buf, "%.17g", v);
    const std::string shortest(buf);
    // %.17g turns to exponent notation for values below 0.0001. The lexer ends a number at the e,
    // so such a text would not be one token.
    if (shortest.find('e') == std::string::npos) expect_nearest(shortest);
    if (fixed.size() < 30) expect_nearest(fixed);
  }
}

TEST(PdfLexer, ReadKeywordAndPositions) {
  Lexer lx(bytes_of("endobj 12"));
  const Token t = lx.read_keyword();
  EXPECT_EQ(t, Token::make_bytes(TokenKind::Keyword, Bytes("endobj")));
  // The keyword ends before the space: reading stops at the delimiter and does not consume it.
  EXPECT_EQ(lx.pos, 6u);
  // Callers restore `pos` for look-ahead.
  lx.pos = 0;
  auto again = lx.next_token();
  ASSERT_TRUE(again);
  // Debug text lists bytes as decimal values, so 101 is e. The parser's messages use the same
  // form, where Keyword([82, 120]) stands for Rx.
  EXPECT_EQ(again->debug_text(), "Keyword([101, 110, 100, 111, 98, 106])");
}

TEST(PdfLexer, TokenDebugTextAndEquality) {
  // A whole real keeps its .0 here, which tells Real(2.0) from an integer; the text form of an
  // object prints the same value as 2.
  const std::pair<Token, const char*> cases[] = {
      {Token::make(TokenKind::ArrayEnd), "ArrayEnd"},
      {Token::make(TokenKind::DictEnd), "DictEnd"},
      {Token::make(TokenKind::Eof), "Eof"},
      {Token::make_int(5), "Int(5)"},
      {Token::make_real(1.5), "Real(1.5)"},
      {Token::make_real(2.0), "Real(2.0)"},
      {Token::make_bool(false), "Bool(false)"},
      {Token::make_bytes(TokenKind::Name, Bytes("AB")), "Name([65, 66])"},
      {Token::make_bytes(TokenKind::HexString, Bytes()), "HexString([])"},
  };
  for (const auto& [t, text] : cases) EXPECT_EQ(t.debug_text(), text);
  EXPECT_EQ(Token::make_real(0.5), Token::make_real(0.5));
  EXPECT_NE(Token::make_real(0.5), Token::make_int(0));
  // Equality covers the kind as well as the bytes, so a name and a keyword spelled alike differ.
  EXPECT_NE(Token::make_bytes(TokenKind::Name, Bytes("A")), Token::make_bytes(TokenKind::Keyword, Bytes("A")));
  EXPECT_NE(Token::make_bytes(TokenKind::LitString, Bytes("A")), Token::make_bytes(TokenKind::LitString, Bytes("B")));
}

// The objects of the input as text forms until the end, each followed by
// the position after it; a failed object as !message.
std::string parse_all(std::string_view input) {
  Lexer lx(bytes_of(input));
  std::string out;
  for (int guard = 0; guard < 50; ++guard) {
    const std::size_t before = lx.pos;
    // The first token is read here and handed on, so that the end of the input can stop the loop
    // instead of counting as a failed object.
    auto t = lx.next_token();
    if (t && t->kind() == TokenKind::Eof) return out;
    if (!out.empty()) out += " | ";
    if (!t) {
      out += "!" + t.error().message();
    } else {
      auto o = parse_object_from_token(lx, std::move(*t));
      out += o ? text_form(*o) : "!" + o.error().message();
    }
    EXPECT_GT(lx.pos, before) << input;
  }
  return out + " | (no end)";
}

// An integer is a reference only if another integer and the exact keyword R follow; otherwise the
// look-ahead is undone. In [1 2 3 R] the 1 sees 2 and then 3, stands alone, and 2 3 R is matched
// next. Large numbers are cut to width: 4294967297 is 2^32 + 1 and 65537 is 2^16 + 1, so both
// become 1.
TEST(PdfParser, Objects) {
  // Dictionaries are lenient: a stray value where a key belongs is skipped, and a >> in place of a
  // value makes it null and is used up, so the dictionary goes on. In [[1 {] 2] 9 the brace fails
  // the inner array, the next ] then closes the outer one as [], and 2, ] and 9 are read at top
  // level.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[1 2 R]", "[1 2 R]"},
      {"[1 2 3 R]", "[1, 2 3 R]"},
      {"[1 2.0 R]", "[1, 2]"},
      {"[1 2", "[1, 2]"},
      {"1 0 R 5", "1 0 R | 5"},
      {"1 0 Rx", "1 | 0 | !unexpected token: expected object, got Keyword([82, 120])"},
      {"1 0 %c\n R", "1 0 R"},
      {"4294967297 65537 R", "1 1 R"},
      {"1 2", "1 | 2"},
      {"12 (s) R", "12 | (\"s\") | !unexpected token: expected object, got Keyword([82])"},
      {"<< /A 1 2 /B (x) >>", "<< /A 1 /B (\"x\") >>"},
      {"<< /A >> /B 1 >>", "<< /A null /B 1 >>"},
      {"<< /A 1 /B 2 /A 3 >>", "<< /A 3 /B 2 >>"},
      {"<< /A << /B 1 >> /C [/D] >>", "<< /A << /B 1 >> /C [/D] >>"},
      {"<< /A 1", "<< /A 1 >>"},
      {"<< /A { /B 1 >>", "<< /A null /B 1 >>"},
      {"<< 1 (x) [ ] << /A 2 >>", "<< /A 2 >>"},
      {"null true false /N (s) <41> 1.5", "null | true | false | /N | (\"s\") | (\"A\") | 1.5"},
      {"]", "!unexpected token: expected object, got ArrayEnd"},
      {">>", "!unexpected token: expected object, got DictEnd"},
      {"endobj", "!unexpected token: expected object, got Keyword([101, 110, 100, 111, 98, 106])"},
      // A lexer error fails the whole array; one nested array goes, its parent stays.
      {"[1 { 2]", "!unexpected token: expected token, got byte 0x7b '{' | 2 | !unexpected token: expected object, got ArrayEnd"},
      {"[0 [1 (x] 3", "[0]"},
      {"[[1 {] 2] 9", "[] | 2 | !unexpected token: expected object, got ArrayEnd | 9"},
      {"[1 [2 {] 5]", "[1] | 5 | !unexpected token: expected object, got ArrayEnd"},
  };
  for (const auto& [input, expect] : cases) EXPECT_EQ(parse_all(input), expect) << input;
}

TEST(PdfParser, DictBodyAfterItsOpening) {
  const std::string_view text = "<< /Type /XRef /W [1 2 1] >> stream";
  // Starting at position 2 skips the opening <<, which parse_dict_body expects to have been read
  // already.
  Lexer lx(bytes_of(text), 2);
  const PdfDict d = parse_dict_body(lx);
  EXPECT_EQ(text_form(PdfObj::make_dict(d)), "<< /Type /XRef /W [1, 2, 1] >>");
  auto next = lx.next_token();
  ASSERT_TRUE(next);
  // The body's closing >> has been consumed, so the next token is what follows the dictionary.
  EXPECT_TRUE(next->is_keyword("stream"));
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(PdfParser, NestingLimitDropsTheTooDeepValueAndConsumesIt) {
  const std::size_t limit = lexer::kMaxNesting;
  // Exactly the limit parses whole.
  {
    const std::string in = repeat("[", limit) + repeat("]", limit);
    EXPECT_EQ(parse_all(in), repeat("[", limit) + repeat("]", limit));
  }
  // One level more: the innermost array is dropped, everything after it read on.
  for (std::size_t extra : {1u, 44u, 100000u}) {
    const std::string in = repeat("[", limit + extra) + "1" + repeat("]", limit + extra) + " 7";
    // The 1 vanishes with the array that held it. The 7 shows that the closing brackets of the
    // dropped part were consumed too, since each one left over would have been reported as an
    // unexpected ArrayEnd.
    EXPECT_EQ(parse_all(in), repeat("[", limit) + repeat("]", limit) + " | 7") << extra;
  }
  // Unclosed nesting to the end of the data.
  EXPECT_EQ(parse_all(repeat("[", 200000)), repeat("[", limit) + repeat("]", limit));
  // Dictionaries: the too-deep value becomes null.
  {
    const std::string in = repeat("<< /K ", limit + 3) + "1" + repeat(" >>", limit + 3) + " 8";
    // The dictionary at the limit survives with its key: limit - 1 openings, then << /K null >> as
    // the last level allowed, then limit - 1 closings.
    const std::string expect = repeat("<< /K ", limit - 1) + "<< /K null >>" + repeat(" >>", limit - 1) + " | 8";
    EXPECT_EQ(parse_all(in), expect);
  }
  // parse_dict_body counts its own dictionary.
  {
    // With the first << skipped, the body is level one. One opening more than the limit is
    // therefore enough to turn the innermost value into null.
    const std::string in = repeat("<< /K ", limit + 1) + "1" + repeat(" >>", limit + 1);
    Lexer lx(bytes_of(in), 2);
    const PdfDict d = parse_dict_body(lx);
    EXPECT_EQ(text_form(PdfObj::make_dict(d)),
              repeat("<< /K ", limit - 1) + "<< /K null >>" + repeat(" >>", limit - 1));
    // The dropped level's closing >> is consumed as well, so nothing is left over.
    EXPECT_EQ(lx.pos, in.size());
  }
}

}  // namespace
