#include "pdf_reader/lexer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace vorn_pdf_reader {

namespace {

enum : std::uint8_t {
  kWhite = 1,
  kDelim = 2,
  kDigit = 4,
  kLetter = 8,
  kHexDigit = 16,
  kNumberStart = 32,  // what an integer token can begin with: digit, sign, full stop
};

constexpr std::array<std::uint8_t, 256> make_lexer_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c)
    if (lexer::is_white(static_cast<std::uint8_t>(c))) t[c] |= kWhite;
  for (int c : {'%', '(', ')', '/', '<', '>', '[', ']', '{', '}'}) t[c] |= kDelim;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kDigit | kHexDigit | kNumberStart;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kLetter;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kLetter;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= kHexDigit;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= kHexDigit;
  for (int c : {'+', '-', '.'}) t[c] |= kNumberStart;
  return t;
}

constexpr std::array<std::uint8_t, 256> kLexerClass = make_lexer_classes();

inline bool lexer_has(std::uint8_t c, std::uint8_t cls) { return (kLexerClass[c] & cls) != 0; }

inline int lexer_hex_value(std::uint8_t c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

std::string byte_hex_text(std::uint8_t c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s = "byte 0x";
  s += kDigits[c >> 4];
  s += kDigits[c & 15];
  return s;
}

// "byte 0x7b '{'": the byte, then the byte taken as a code point.
std::string byte_char_text(std::uint8_t c) {
  std::string s = byte_hex_text(c);
  s += " '";
  if (c < 0x80) {
    s += char(c);
  } else {
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  }
  s += '\'';
  return s;
}

// Whether an out-of-range real text is too large (rather than too small):
// the decimal exponent of its first significant digit decides.
bool real_text_overflows(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::int64_t int_digits = 0, leading_frac_zeros = 0;
  bool seen_significant = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (text[i] != '0' || seen_significant) {
      seen_significant = true;
      ++int_digits;
    }
    ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (!seen_significant && i < text.size() && text[i] == '0') {
      ++leading_frac_zeros;
      ++i;
    }
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  }
  std::int64_t exp = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  for (; i < text.size(); ++i)
    if (exp < 100000000) exp = exp * 10 + (text[i] - '0');
  if (neg) exp = -exp;
  const std::int64_t magnitude = (int_digits > 0 ? int_digits : -leading_frac_zeros) + exp;
  return magnitude > 0;
}

// The nearest double of a real's text (digits, one full stop, an optional
// leading sign and an optional "e" exponent), or nothing when it is not a
// number at all. Beyond the range of a double it is the infinity or the
// zero of its sign.
std::optional<double> lexer_parse_real(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  // from_chars takes no leading "+".
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  if (r.ptr != text.data() + text.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    const double mag = real_text_overflows(text) ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -mag : mag;
  }
  if (r.ec != std::errc{}) return std::nullopt;
  return v;
}

// The value of eight bytes that are all decimal digits, read as one
// little-endian word: each step adds neighbouring groups (digits, pairs,
// quadruples) in one multiplication. False, with nothing read, when a byte
// is no digit or the machine is not little-endian.
bool eight_digits(const std::uint8_t* p, std::uint64_t& value) noexcept {
  if constexpr (std::endian::native != std::endian::little) {
    return false;
  } else {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    // A byte is a digit when its high half is 3 and adding 6 keeps it so.
    if (((v & 0xF0F0F0F0F0F0F0F0u) | (((v + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) >> 4)) !=
        0x3333333333333333u)
      return false;
    v -= 0x3030303030303030u;
    v = v * 10 + (v >> 8);
    v = ((v & 0x000000FF000000FFu) * (100 + (std::uint64_t(1000000) << 32)) +
         ((v >> 16) & 0x000000FF000000FFu) * (1 + (std::uint64_t(10000) << 32))) >>
        32;
    value = v;
    return true;
  }
}

// The nearest double of digits / 10^fraction_digits, as from_chars gives
// it, for the reals most content streams are made of: nothing beyond 27
// fraction digits. Digits up to 2^53 and a power of ten up to 10^22 are
// exact doubles, so one division rounds once. Larger digits (the 17
// significant digits of numbers printed back from binary) are divided by
// 5^k exactly in 128 bits and rounded once to 53 bits, half to even; the
// remaining 2^-k is exact.
std::optional<double> decimal_quotient(std::uint64_t digits, std::size_t fraction_digits) {
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr std::uint64_t kExact = std::uint64_t(1) << 53;
  if (digits <= kExact && fraction_digits < std::size(kPowersOfTen))
    return static_cast<double>(digits) / kPowersOfTen[fraction_digits];
  static constexpr auto kPowersOfFive = [] {
    std::array<std::uint64_t, 28> p{};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 5;
    return p;
  }();
  if (digits <= kExact || fraction_digits >= kPowersOfFive.size()) return std::nullopt;
  using Wide = unsigned __int128;
  const Wide scaled = Wide(digits) << 64;
  const std::uint64_t divisor = kPowersOfFive[fraction_digits];
  const Wide quotient = scaled / divisor;
  bool sticky = scaled % divisor != 0;
  // digits > 2^53 and 5^k < 2^63 make the quotient at least 2^54: 53 bits
  // and a guard bit are there to keep.
  const auto high = static_cast<std::uint64_t>(quotient >> 64);
  const int length = high ? 128 - std::countl_zero(high) : 64 - std::countl_zero(static_cast<std::uint64_t>(quotient));
  const int shift = length - 54;
  sticky = sticky || (quotient & ((Wide(1) << shift) - 1)) != 0;
  const auto kept = static_cast<std::uint64_t>(quotient >> shift);
  std::uint64_t mantissa = kept >> 1;
  if ((kept & 1) && (sticky || (mantissa & 1))) ++mantissa;
  // The value lies between 2^53 / 10^27 and 10^19: the power of two is a
  // normal double, and the product exact.
  const int exponent = shift + 1 - 64 - static_cast<int>(fraction_digits);
  return static_cast<double>(mantissa) * std::bit_cast<double>(std::uint64_t(1023 + exponent) << 52);
}

}  // namespace

namespace lexer {

bool is_delimiter(std::uint8_t c) noexcept { return lexer_has(c, kDelim); }

}  // namespace lexer

// ---------------------------------------------------------------------------
// Token

bool operator==(const Token& a, const Token& b) noexcept {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case TokenKind::Bool: return a.boolean_ == b.boolean_;
    case TokenKind::Int: return a.integer_ == b.integer_;
    case TokenKind::Real: return a.real_ == b.real_;
    case TokenKind::Name:
    case TokenKind::LitString:
    case TokenKind::HexString:
    case TokenKind::Keyword: return a.bytes_ == b.bytes_;
    default: return true;
  }
}

std::string Token::debug_text() const {
  static constexpr const char* kNames[] = {"Bool",       "Int",      "Real",      "Name",
                                           "LitString",  "HexString", "ArrayBegin", "ArrayEnd",
                                           "DictBegin",  "DictEnd",  "Keyword",   "Eof"};
  std::string s = kNames[std::size_t(kind_)];
  switch (kind_) {
    case TokenKind::Bool: s += boolean_ ? "(true)" : "(false)"; break;
    case TokenKind::Int: s += "(" + std::to_string(integer_) + ")"; break;
    case TokenKind::Real: {
      char buf[512];
      const auto r = std::to_chars(buf, buf + sizeof buf, real_, std::chars_format::fixed);
      std::string text(buf, r.ec == std::errc{} ? r.ptr : buf);
      if (std::isfinite(real_) && text.find('.') == std::string::npos) text += ".0";
      s += "(" + text + ")";
      break;
    }
    case TokenKind::Name:
    case TokenKind::LitString:
    case TokenKind::HexString:
    case TokenKind::Keyword: {
      s += "([";
      for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i > 0) s += ", ";
        s += std::to_string(bytes_[i]);
      }
      s += "])";
      break;
    }
    default: break;
  }
  return s;
}

// ---------------------------------------------------------------------------
// Lexer

PdfResult<Token> Lexer::next_token() {
  const std::uint8_t* d = data.data();
  const std::size_t n = data.size();
  for (;;) {
    while (pos < n && lexer_has(d[pos], kWhite)) ++pos;
    if (pos >= n) return Token::make(TokenKind::Eof);
    if (d[pos] != '%') break;
    while (pos < n && d[pos] != '\n' && d[pos] != '\r') ++pos;
  }
  const std::uint8_t c = d[pos];
  switch (c) {
    case '(': return read_literal_string();
    case '<':
      if (pos + 1 < n && d[pos + 1] == '<') {
        pos += 2;
        return Token::make(TokenKind::DictBegin);
      }
      return read_hex_string();
    case '>':
      if (pos + 1 < n && d[pos + 1] == '>') {
        pos += 2;
        return Token::make(TokenKind::DictEnd);
      }
      ++pos;
      return pdf_fail(PdfError::unexpected_token(">>", ">"));
    case '[': ++pos; return Token::make(TokenKind::ArrayBegin);
    case ']': ++pos; return Token::make(TokenKind::ArrayEnd);
    case '/': return read_name();
    case '"':
    case '\'':
      ++pos;
      return Token::make_bytes(TokenKind::Keyword, Bytes(&d[pos - 1], 1));
    default: break;
  }
  if (lexer_has(c, kNumberStart)) return read_number();
  if (lexer_has(c, kLetter)) return read_keyword();
  ++pos;
  return pdf_fail(PdfError::unexpected_token("token", byte_char_text(c)));
}

Token Lexer::read_keyword() {
  const std::uint8_t* d = data.data();
  const std::size_t start = pos;
  while (pos < data.size() && lexer_has(d[pos], kLetter)) ++pos;
  const std::string_view word(reinterpret_cast<const char*>(d + start), pos - start);
  if (word == "true") return Token::make_bool(true);
  if (word == "false") return Token::make_bool(false);
  return Token::make_bytes(TokenKind::Keyword, Bytes(d + start, pos - start));
}

PdfResult<Token> Lexer::read_number() {
  const std::uint8_t* d = data.data();
  const std::size_t n = data.size();
  const std::size_t start = pos;
  const bool negative = d[pos] == '-';
  if (d[pos] == '+' || d[pos] == '-') ++pos;
  // The digits are gathered while they are scanned: a real of at most 19
  // digits is read from them below without going through its text again,
  // and most numbers of a content stream are such.
  std::uint64_t mantissa = 0;
  auto digits_up_to = [&](std::size_t limit) {
    for (; pos < limit; ++pos) {
      const unsigned digit = unsigned(d[pos]) - '0';
      if (digit > 9) break;
      mantissa = mantissa * 10 + digit;
    }
  };
  auto digit_run = [&](bool in_blocks) {
    const std::size_t from = pos;
    // A fraction that goes on past four digits goes on eight digits at a
    // time while eight bytes are left: the long fractions of numbers
    // printed with 17 digits. Whole parts and most fractions are short.
    if (in_blocks) {
      digits_up_to(std::min(n, from + 4));
      if (pos == from + 4)
        for (std::uint64_t eight = 0; pos + 8 <= n && eight_digits(d + pos, eight); pos += 8)
          mantissa = mantissa * 100'000'000 + eight;
    }
    digits_up_to(n);
    return pos - from;
  };
  std::size_t digits = digit_run(false), fraction_digits = 0;
  const bool dot = pos < n && d[pos] == '.';
  std::size_t exp_sign = 0;  // position of the exponent's sign, 0 for none
  if (dot) {
    ++pos;
    fraction_digits = digit_run(true);
    digits += fraction_digits;
    if (pos + 1 < n && (d[pos] == '+' || d[pos] == '-') && lexer_has(d[pos + 1], kDigit)) {
      // An exponent written without its letter: the sign and its digits
      // end the number.
      exp_sign = pos++;
      while (pos < n && lexer_has(d[pos], kDigit)) ++pos;
    }
  }
  const std::string_view text(reinterpret_cast<const char*>(d + start), pos - start);
  // A sign or a full stop without digits.
  if (digits == 0 && exp_sign == 0) return Token::make_int(0);
  if (!dot) {
    // The magnitude may reach 2^63 for a negative number; beyond 19 digits
    // the gathered value has wrapped, so the limit is checked digit by digit.
    const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
    if (digits > 18) {
      std::uint64_t v = 0;
      for (std::size_t i = text.size() - digits; i < text.size(); ++i) {
        const std::uint64_t digit = std::uint64_t(text[i] - '0');
        if (v > (limit - digit) / 10) return pdf_fail(PdfError::other("invalid integer: " + std::string(text)));
        v = v * 10 + digit;
      }
    }
    return Token::make_int(negative ? std::int64_t(0 - mantissa) : std::int64_t(mantissa));
  }
  if (exp_sign == 0 && digits <= 19)
    if (const auto magnitude = decimal_quotient(mantissa, fraction_digits))
      return Token::make_real(negative ? -*magnitude : *magnitude);
  std::optional<double> v;
  if (exp_sign == 0) {
    v = lexer_parse_real(text);
  } else {
    // The letter goes in front of the exponent's sign.
    const std::size_t at = exp_sign - start;
    char small[64];
    std::string big;
    std::string_view with_e;
    if (text.size() + 1 <= sizeof small) {
      text.copy(small, at);
      small[at] = 'e';
      text.substr(at).copy(small + at + 1, text.size() - at);
      with_e = std::string_view(small, text.size() + 1);
    } else {
      big.reserve(text.size() + 1);
      big.append(text.substr(0, at)).append(1, 'e').append(text.substr(at));
      with_e = big;
    }
    v = lexer_parse_real(with_e);
  }
  if (!v) return pdf_fail(PdfError::other("invalid real: " + std::string(text)));
  return Token::make_real(*v);
}

PdfResult<Token> Lexer::read_literal_string() {
  const std::uint8_t* d = data.data();
  const std::size_t n = data.size();
  ++pos;  // "("
  Bytes out;
  int depth = 1;
  while (pos < n) {
    // Copy the run of ordinary bytes in one piece.
    std::size_t run = pos;
    while (run < n && d[run] != '(' && d[run] != ')' && d[run] != '\\') ++run;
    out.append(d + pos, run - pos);
    pos = run;
    if (pos >= n) break;
    const std::uint8_t c = d[pos++];
    if (c == '(') {
      ++depth;
      out.push_back(c);
    } else if (c == ')') {
      if (--depth == 0) return Token::make_bytes(TokenKind::LitString, std::move(out));
      out.push_back(c);
    } else {
      if (pos >= n) break;  // a backslash at the very end
      const std::uint8_t e = d[pos++];
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case '\n': break;
        case '\r':
          if (pos < n && d[pos] == '\n') ++pos;
          break;
        default:
          if (e >= '0' && e <= '7') {
            unsigned v = e - '0';
            for (int k = 0; k < 2 && pos < n && d[pos] >= '0' && d[pos] <= '7'; ++k) v = v * 8 + (d[pos++] - '0');
            out.push_back(std::uint8_t(v));
          } else {
            // ( ) \ and every other byte stand for themselves.
            out.push_back(e);
          }
          break;
      }
    }
  }
  pos = n;
  return pdf_fail(PdfError::unterminated("string"));
}

PdfResult<Token> Lexer::read_hex_string() {
  const std::uint8_t* d = data.data();
  const std::size_t n = data.size();
  ++pos;  // "<"
  Bytes out;
  int high = -1;
  while (pos < n) {
    const std::uint8_t c = d[pos++];
    if (lexer_has(c, kWhite)) continue;
    if (c == '>') {
      if (high >= 0) out.push_back(std::uint8_t(high << 4));
      return Token::make_bytes(TokenKind::HexString, std::move(out));
    }
    if (!lexer_has(c, kHexDigit)) return pdf_fail(PdfError::unexpected_token("hex digit", byte_hex_text(c)));
    if (high < 0) {
      high = lexer_hex_value(c);
    } else {
      out.push_back(std::uint8_t(high << 4 | lexer_hex_value(c)));
      high = -1;
    }
  }
  return pdf_fail(PdfError::unterminated("hex string"));
}

Token Lexer::read_name() {
  const std::uint8_t* d = data.data();
  const std::size_t n = data.size();
  const std::size_t start = ++pos;  // behind "/"
  bool escaped = false;
  while (pos < n && !lexer_has(d[pos], kWhite | kDelim)) {
    escaped |= d[pos] == '#';
    ++pos;
  }
  if (!escaped) return Token::make_bytes(TokenKind::Name, Bytes(d + start, pos - start));
  Bytes out;
  for (std::size_t i = start; i < pos; ++i) {
    // Hex digits are never white space or delimiters, so both are inside
    // the name when present at all.
    if (d[i] == '#' && i + 2 < pos && lexer_has(d[i + 1], kHexDigit) && lexer_has(d[i + 2], kHexDigit)) {
      out.push_back(std::uint8_t(lexer_hex_value(d[i + 1]) << 4 | lexer_hex_value(d[i + 2])));
      i += 2;
    } else {
      out.push_back(d[i]);
    }
  }
  return Token::make_bytes(TokenKind::Name, std::move(out));
}

// ---------------------------------------------------------------------------
// Objects

namespace {

// Skips white space and comments from `p` and tells whether a token there
// could be an integer; a reference needs one, so the look-ahead lexes
// nothing it will only throw away.
bool integer_may_follow(const Lexer& lx) {
  const std::uint8_t* d = lx.data.data();
  const std::size_t n = lx.data.size();
  std::size_t p = lx.pos;
  for (;;) {
    while (p < n && lexer_has(d[p], kWhite)) ++p;
    if (p >= n) return false;
    if (d[p] != '%') return lexer_has(d[p], kNumberStart);
    while (p < n && d[p] != '\n' && d[p] != '\r') ++p;
  }
}

// Consumes the tokens of a container whose opening token was just read,
// up to its matching end (or the end of the data), without building it.
void skip_container(Lexer& lx) {
  std::size_t level = 1;
  while (level > 0) {
    auto t = lx.next_token();
    if (!t) continue;
    switch (t->kind()) {
      case TokenKind::ArrayBegin:
      case TokenKind::DictBegin: ++level; break;
      case TokenKind::ArrayEnd:
      case TokenKind::DictEnd: --level; break;
      case TokenKind::Eof: return;
      default: break;
    }
  }
}

PdfResult<PdfObj> parse_nested(Lexer& lx, Token first, std::size_t depth);
PdfDict parse_dict_nested(Lexer& lx, std::size_t depth);

PdfError too_deep() {
  return PdfError::other("objects nested deeper than " + std::to_string(lexer::kMaxNesting) + " levels");
}

PdfResult<PdfObj> parse_array_nested(Lexer& lx, std::size_t depth) {
  PdfArray items;
  for (;;) {
    auto t = lx.next_token();
    if (!t) return pdf_fail(std::move(t.error()));
    if (t->kind() == TokenKind::ArrayEnd || t->kind() == TokenKind::Eof) break;
    auto e = parse_nested(lx, std::move(*t), depth);
    if (e) items.push_back(std::move(*e));
  }
  return PdfObj::make_array(std::move(items));
}

PdfResult<PdfObj> parse_int_or_ref(Lexer& lx, std::int64_t a) {
  if (!integer_may_follow(lx)) return PdfObj::make_int(a);
  const std::size_t saved = lx.pos;
  auto second = lx.next_token();
  if (second && second->kind() == TokenKind::Int) {
    // The third token must be the keyword R alone.
    const std::uint8_t* d = lx.data.data();
    const std::size_t n = lx.data.size();
    std::size_t p = lx.pos;
    for (;;) {
      while (p < n && lexer_has(d[p], kWhite)) ++p;
      if (p >= n || d[p] != '%') break;
      while (p < n && d[p] != '\n' && d[p] != '\r') ++p;
    }
    if (p < n && d[p] == 'R' && (p + 1 >= n || !lexer_has(d[p + 1], kLetter))) {
      lx.pos = p + 1;
      return PdfObj::make_ref(std::uint32_t(std::uint64_t(a)), std::uint16_t(std::uint64_t(second->integer())));
    }
  }
  lx.pos = saved;
  return PdfObj::make_int(a);
}

// `depth` is the number of containers open around `first`.
PdfResult<PdfObj> parse_nested(Lexer& lx, Token first, std::size_t depth) {
  switch (first.kind()) {
    case TokenKind::Bool: return PdfObj::make_bool(first.boolean());
    case TokenKind::Real: return PdfObj::make_real(first.real());
    case TokenKind::Name: return PdfObj::make_name(first.take_bytes());
    case TokenKind::LitString:
    case TokenKind::HexString: return PdfObj::make_string(first.take_bytes());
    case TokenKind::Int: return parse_int_or_ref(lx, first.integer());
    case TokenKind::ArrayBegin:
      if (depth >= lexer::kMaxNesting) {
        skip_container(lx);
        return pdf_fail(too_deep());
      }
      return parse_array_nested(lx, depth + 1);
    case TokenKind::DictBegin:
      if (depth >= lexer::kMaxNesting) {
        skip_container(lx);
        return pdf_fail(too_deep());
      }
      return PdfObj::make_dict(parse_dict_nested(lx, depth + 1));
    case TokenKind::Keyword:
      if (first.bytes() == "null") return PdfObj();
      break;
    default: break;
  }
  return pdf_fail(PdfError::unexpected_token("object", first.debug_text()));
}

PdfDict parse_dict_nested(Lexer& lx, std::size_t depth) {
  PdfDict dict;
  for (;;) {
    auto t = lx.next_token();
    if (!t) continue;
    if (t->kind() == TokenKind::DictEnd || t->kind() == TokenKind::Eof) return dict;
    if (t->kind() != TokenKind::Name) continue;
    Bytes key = t->take_bytes();
    auto v = lx.next_token();
    if (!v) {
      dict.insert(std::move(key), PdfObj());
      continue;
    }
    auto value = parse_nested(lx, std::move(*v), depth);
    dict.insert(std::move(key), value ? std::move(*value) : PdfObj());
  }
}

}  // namespace

PdfResult<PdfObj> parse_object(Lexer& lx) {
  auto t = lx.next_token();
  if (!t) return pdf_fail(std::move(t.error()));
  return parse_nested(lx, std::move(*t), 0);
}

PdfResult<PdfObj> parse_object_from_token(Lexer& lx, Token first) { return parse_nested(lx, std::move(first), 0); }

PdfDict parse_dict_body(Lexer& lx) { return parse_dict_nested(lx, 1); }

}  // namespace vorn_pdf_reader
