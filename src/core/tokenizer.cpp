/*
 * Splits PostScript source into tokens, from memory (Tokenizer::next_token) or from an open file
 * read byte by byte (stream_next_token). Both choose by the first byte of the token and share the
 * string-body scanners, which are templates over a byte source with next and back. A run of
 * regular bytes is first offered to try_parse_number and becomes a name if that declines.
 * scan_text_token is a lighter pass over memory that copies nothing and answers Other where the
 * full scanner has to take over.
 */
#include "core/tokenizer.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/file_store.h"

namespace vorn_core {
namespace tokenizer {
namespace {

// Both are negative, so they cannot collide with a byte value 0 to 255, and one test for c < 0
// catches either.
constexpr int kEnd = -1;
constexpr int kIoErr = -2;

// Byte sources for the string bodies, which both front ends share.
struct SliceIn {
  const std::uint8_t* d;
  std::size_t n;
  std::size_t p;
  // At the end p stays where it is, so repeated calls keep answering kEnd.
  int next() noexcept { return p < n ? d[p++] : kEnd; }
  // Only valid right after next() has returned a byte. After kEnd nothing was consumed and the
  // step back would go one byte too far, so the scanners test for c < 0 first.
  void back(std::uint8_t) noexcept { --p; }
};

struct FileIn {
  FileStore& fs;
  std::uint32_t slot;
  // What a failed read answers: ioerror, or the failure of a procedure
  // data source behind the file.
  PsError error = PsError::IOError;
  int next() {
    auto r = fs.read_byte(slot);
    if (!r) {
      // next() can only answer an int, so the precise error is kept here and put into the result
      // by stream_next_token.
      error = read_error(r.error());
      return kIoErr;
    }
    return *r;  // kEof is kEnd
  }
  void back(std::uint8_t b) { fs.putback_bytes(slot, std::span<const std::uint8_t>(&b, 1)); }
};

// Running out of input inside a string is a syntax error; a failed read is reported as an I/O
// error.
std::unexpected<PsError> fail_read(int c) {
  return std::unexpected(c == kIoErr ? PsError::IOError : PsError::SyntaxError);
}

inline bool is_digit(std::uint8_t c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(int c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// After "(": up to the matching ")", which is consumed.
template <class In>
std::expected<std::string, PsError> scan_literal_body(In& in) {
  std::string out;
  // The opening parenthesis is already consumed, hence 1. Inner balanced pairs are kept: the input
  // (a(b)c) gives a(b)c.
  std::uint32_t depth = 1;
  for (;;) {
    const int c = in.next();
    if (c < 0) return fail_read(c);
    if (c == '(') {
      ++depth;
      out.push_back('(');
    } else if (c == ')') {
      if (--depth == 0) return out;
      out.push_back(')');
    } else if (c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      const int e = in.next();
      if (e < 0) return fail_read(e);
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case '\n': break;  // line continuation
        case '\r': {
          // An end of input here leaves the string open: fail now rather
          // than read past the end a second time (a terminal would wait).
          const int f = in.next();
          if (f < 0) return fail_read(f);
          // CR LF after the backslash counts as one line end. Another byte belongs to the string
          // and goes back, to be read as ordinary content or as a new escape.
          if (f != '\n') in.back(static_cast<std::uint8_t>(f));
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            int v = e - '0';
            // One to three octal digits: \53x gives 5 * 8 + 3 = 43, a plus sign, and the x is put
            // back for the main loop.
            for (int count = 1; count < 3; ++count) {
              const int g = in.next();
              if (g < 0) return fail_read(g);
              if (g < '0' || g > '7') {
                in.back(static_cast<std::uint8_t>(g));
                break;
              }
              v = v * 8 + (g - '0');
            }
            // Three digits can reach 511; the high bit is dropped, so \400 gives byte 0.
            out.push_back(static_cast<char>(v & 0xFF));
          } else {
            out.push_back(static_cast<char>(e));  // also \\ \( \) and unknown escapes
          }
      }
    }
  }
}

// After a "<" that is neither "<<" nor "<~": up to and including ">".
template <class In>
std::expected<std::string, PsError> scan_hex_body(In& in) {
  std::string out;
  // The pending first digit of a pair, or -1 when the next digit starts a new byte.
  int high = -1;
  for (;;) {
    const int c = in.next();
    if (c < 0) return fail_read(c);
    if (c <= 32) continue;
    if (c == '>') {
      // An odd last digit is completed with 0: <ABC> gives the bytes AB and C0.
      if (high >= 0) out.push_back(static_cast<char>(high << 4));
      return out;
    }
    const int v = hex_value(c);
    if (v < 0) return std::unexpected(PsError::SyntaxError);
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>((high << 4) | v));
      high = -1;
    }
  }
}

// After "<~": up to and including "~>", then decoded.
template <class In>
std::expected<std::string, PsError> scan_ascii85_body(In& in) {
  std::string chars;
  for (;;) {
    const int c = in.next();
    if (c < 0) return fail_read(c);
    if (c <= 32) continue;
    if (c == '~') {
      const int g = in.next();
      // Only the failed read needs its own answer; an end of input after "~" is not ">" either and
      // falls into the syntax error below.
      if (g == kIoErr) return std::unexpected(PsError::IOError);
      if (g != '>') return std::unexpected(PsError::SyntaxError);
      // Decoding waits until the terminator is consumed, so when the characters turn out to be
      // invalid the source already stands behind "~>".
      return decode_ascii85({reinterpret_cast<const std::uint8_t*>(chars.data()), chars.size()});
    }
    chars.push_back(static_cast<char>(c));
  }
}

// ---- numbers ----

// A radix number: base and digits already split at the first "#".
std::optional<NumberValue> parse_radix(std::span<const std::uint8_t> base_part, std::span<const std::uint8_t> digits) {
  std::size_t i = 0;
  if (i < base_part.size() && base_part[i] == '+') ++i;
  if (i == base_part.size()) return std::nullopt;
  std::uint32_t base = 0;
  for (; i < base_part.size(); ++i) {
    if (!is_digit(base_part[i])) return std::nullopt;
    base = base * 10 + (base_part[i] - '0');
    // Checking after each digit also rules out overflow: base is at most 36 before the next step,
    // so it cannot exceed 369.
    if (base > 36) return std::nullopt;  // leading zeros keep it small; more digits only grow it
  }
  if (base < 2) return std::nullopt;

  std::size_t j = 0;
  bool negative = false;
  if (j < digits.size() && (digits[j] == '+' || digits[j] == '-')) {
    negative = digits[j] == '-';
    ++j;
  }
  if (j == digits.size()) return std::nullopt;
  // The largest magnitude a signed 64-bit value can hold: 2^63 when negative, one less when
  // positive.
  const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
  std::uint64_t mag = 0;
  for (; j < digits.size(); ++j) {
    const std::uint8_t c = digits[j];
    std::uint32_t v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') v = c - 'A' + 10;
    else return std::nullopt;
    // Digits run up to base - 1, so 8#8 is refused and the run becomes a name. Letters count from
    // 10 in either case: 36#Z is 35.
    if (v >= base) return std::nullopt;
    // Tests mag * base + v against the limit by division, before the multiplication could wrap.
    if (mag > (limit - v) / base) return std::nullopt;
    mag = mag * base + v;
  }
  // The negation is done unsigned, since 2^63 has no positive signed counterpart.
  const std::int64_t value = negative ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
  // Values beyond 32 bits turn into reals: 16#FF is the integer 255, 16#FFFFFFFF the real
  // 4294967295.
  if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max())
    return NumberValue::of_integer(static_cast<std::int32_t>(value));
  return NumberValue::of_real(static_cast<double>(value));
}

// Decimal real grammar: [sign] digits [. digits] [(e|E) [sign] digits],
// with at least one mantissa digit on either side of the point.
std::optional<NumberValue> parse_real(std::span<const std::uint8_t> run) {
  // The run must not be empty, because its first byte is read without a test; try_parse_number has
  // checked that.
  const std::size_t n = run.size();
  std::size_t i = 0;
  const bool negative = run[0] == '-';
  if (run[0] == '+' || run[0] == '-') ++i;
  const std::size_t mant_start = i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < n && is_digit(run[i])) ++i, ++int_digits;
  const std::size_t int_end = i;
  if (i < n && run[i] == '.') {
    ++i;
    while (i < n && is_digit(run[i])) ++i, ++frac_digits;
  }
  // A lone point, with or without a sign, has no digits and is not a number.
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mant_end = i;
  std::int64_t exp_value = 0;
  if (i < n && (run[i] == 'e' || run[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < n && (run[i] == '+' || run[i] == '-')) exp_negative = run[i++] == '-';
    // An exponent mark needs at least one digit behind it, so 1e and 1e- remain names.
    if (i == n) return std::nullopt;
    for (; i < n; ++i) {
      if (!is_digit(run[i])) return std::nullopt;
      // Further digits are still checked but no longer added, which keeps the value below 10^9 and
      // free of overflow however long the exponent is.
      if (exp_value < 100000000) exp_value = exp_value * 10 + (run[i] - '0');
    }
    if (exp_negative) exp_value = -exp_value;
  }
  if (i != n) return std::nullopt;

  // from_chars takes no leading "+".
  const char* first = reinterpret_cast<const char*>(run.data()) + (run[0] == '+' ? 1 : 0);
  const char* last = reinterpret_cast<const char*>(run.data()) + n;
  double value = 0;
  // The grammar was checked above because from_chars would accept a valid prefix and stop; the
  // test of ptr below confirms that it used the whole run.
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc() && ptr == last) return NumberValue::of_real(value);
  if (ec != std::errc::result_out_of_range) return std::nullopt;

  // Out of range leaves the value unset: decide between overflow and
  // underflow from the decimal magnitude of the first significant digit.
  std::int64_t magnitude = 0;
  std::size_t k = mant_start;
  while (k < int_end && run[k] == '0') ++k;
  if (k < int_end) {
    // The power of ten of the first non-zero digit: 12345 has magnitude 4.
    magnitude = static_cast<std::int64_t>(int_end - k) - 1;
  } else {
    // For .001 two zeros are skipped, pos goes from 1 to 3 and the magnitude is -3.
    std::size_t f = int_end + 1;  // first fraction digit
    std::int64_t pos = 1;
    while (f < mant_end && run[f] == '0') ++f, ++pos;
    if (f >= mant_end) return NumberValue::of_real(negative ? -0.0 : 0.0);  // all zeros
    magnitude = -pos;
  }
  // The value is already known to be out of range, so the sign of the total exponent is enough:
  // 12345e400 gives 4 + 400 and infinity, .001e-400 gives -3 - 400 and zero.
  const double r = magnitude + exp_value >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return NumberValue::of_real(negative ? -r : r);
}

}  // namespace

// An empty result means that the run is no number, which the callers take as a name and not as an
// error. The tests go from cheap to costly: first byte, short integer, radix, real, long integer.
std::optional<NumberValue> try_parse_number(std::span<const std::uint8_t> run) noexcept {
  const std::size_t n = run.size();
  if (n == 0) return std::nullopt;
  const std::uint8_t c0 = run[0];
  // Every number, radix or decimal, starts with a digit, a sign or a point.
  if (!is_digit(c0) && c0 != '+' && c0 != '-' && c0 != '.') return std::nullopt;

  // The common case first: a short plain integer, read in one pass.
  {
    const bool signed_run = c0 == '+' || c0 == '-';
    std::size_t i = signed_run ? 1 : 0;
    // The loop stops after 19 bytes, and 19 decimal digits always fit 64 bits, so mag needs no
    // overflow test here.
    std::uint64_t mag = 0;
    while (i < n && i < 19 && is_digit(run[i])) mag = mag * 10 + (run[i++] - '0');
    // Holds when the digits reached the end of the run and there was at least one; a lone sign
    // fails it.
    if (i == n && n > (signed_run ? 1u : 0u)) {
      if (c0 == '-') {
        // Negating as unsigned lets -2147483648 through without signed overflow; one step further
        // down it becomes a real.
        if (mag <= 0x80000000ull) return NumberValue::of_integer(static_cast<std::int32_t>(0 - static_cast<std::uint32_t>(mag)));
        return NumberValue::of_real(-static_cast<double>(mag));
      }
      if (mag <= 0x7FFFFFFFull) return NumberValue::of_integer(static_cast<std::int32_t>(mag));
      return NumberValue::of_real(static_cast<double>(mag));
    }
  }

  if (const void* hash = std::memchr(run.data(), '#', n)) {
    const std::size_t h = static_cast<const std::uint8_t*>(hash) - run.data();
    // Both sides of the first "#" must be non-empty: 16#FF splits into 16 and FF, while #FF and
    // 16# are names.
    if (h > 0 && h + 1 < n) return parse_radix(run.first(h), run.subspan(h + 1));
    return std::nullopt;  // as a decimal number the "#" fails it
  }

  const bool sign = c0 == '+' || c0 == '-';
  if (sign) {
    // Keeps runs such as -e5 or +-3 from going on to the number parsers.
    if (n < 2 || !(is_digit(run[1]) || run[1] == '.')) return std::nullopt;
  } else if (c0 == '.') {
    if (n < 2 || !is_digit(run[1])) return std::nullopt;
  }

  bool floating = false;
  // A point or an exponent letter anywhere sends the whole run to parse_real, which then judges
  // every byte of it.
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = run[i];
    if (c == '.' || c == 'e' || c == 'E') {
      floating = true;
      break;
    }
  }
  if (floating) return parse_real(run);

  // Integer: [sign] digits only.
  const bool negative = c0 == '-';
  // What arrives here is longer than the short loop could take or has a stray byte in it. Leading
  // zeros can still make a long run small, so the 32-bit range is tested again below.
  std::uint64_t mag = 0;
  bool wide = false;  // beyond 64 bits
  for (std::size_t i = sign ? 1 : 0; i < n; ++i) {
    const std::uint8_t c = run[i];
    if (!is_digit(c)) return std::nullopt;
    const std::uint32_t v = c - '0';
    // Once wide is set the sum stands still, but the loop goes on, because a later non-digit still
    // makes the run a name.
    if (!wide && mag > (std::numeric_limits<std::uint64_t>::max() - v) / 10) wide = true;
    if (!wide) mag = mag * 10 + v;
  }
  if (!wide) {
    if (negative ? mag <= 0x80000000ull : mag <= 0x7FFFFFFFull)
      return NumberValue::of_integer(negative ? static_cast<std::int32_t>(0 - static_cast<std::uint32_t>(mag))
                                              : static_cast<std::int32_t>(mag));
    // Conversion from a 64-bit integer rounds like reading the digits as a
    // real would.
    if (negative ? mag <= (std::uint64_t{1} << 63) : mag <= (std::uint64_t{1} << 63) - 1)
      return NumberValue::of_real(negative ? static_cast<double>(static_cast<std::int64_t>(0 - mag))
                                           : static_cast<double>(static_cast<std::int64_t>(mag)));
  }
  // Magnitudes too large for a signed 64-bit integer are read as decimal reals; with several
  // hundred digits that ends in infinity.
  return parse_real(run);
}

// The bytes of the returned token are a view into text and live only as long as it does. body_end
// is where the token's own characters stop, while end may include the byte that terminated it.
TextToken scan_text_token(std::span<const std::uint8_t> text) noexcept {
  const std::uint8_t* d = text.data();
  const std::size_t n = text.size();
  TextToken t;
  std::size_t p = 0;
  for (;;) {
    while (p < n && d[p] <= 32) ++p;
    if (p >= n) {
      t.start = t.body_end = t.end = n;
      return t;
    }
    if (d[p] != '%') break;
    // Stops on the line end, which the next round of the outer loop skips as white space.
    for (++p; p < n && d[p] != '\r' && d[p] != '\n'; ++p) {
    }
  }
  t.start = p;
  const std::uint8_t b = d[p];
  // Set in advance, so that each early return below hands the token to the full scanner with its
  // start filled in.
  t.kind = TextToken::Kind::Other;
  if (b == '(') {
    // Up to the matching ")", unless an escape needs decoding.
    std::uint32_t depth = 1;
    for (std::size_t q = p + 1; q < n; ++q) {
      const std::uint8_t c = d[q];
      // The view can only show raw source bytes, so a string with an escape cannot be delivered
      // here.
      if (c == '\\') return t;
      if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        t.kind = TextToken::Kind::String;
        // The outer parentheses are left out, the inner ones kept: for (a(b)) the view is the 4
        // bytes a(b) and end is 6.
        t.bytes = text.subspan(p + 1, q - (p + 1));
        t.body_end = t.end = q + 1;
        return t;
      }
    }
    return t;  // an open string: the scanner's error
  }
  const bool literal = b == '/';
  const std::size_t run_start = literal ? p + 1 : p;
  if (literal) {
    if (run_start < n && d[run_start] == '/') return t;  // an immediately evaluated name
  } else if (char_class(b) != kRegular) {
    return t;
  }
  std::size_t e = run_start;
  while (e < n && char_class(d[e]) == kRegular) ++e;
  t.bytes = text.subspan(run_start, e - run_start);
  t.body_end = t.end = e;
  // Returns ahead of the number test, so /12 is a name; the byte after it is not counted into end
  // either.
  if (literal) {
    t.kind = TextToken::Kind::LiteralName;
    return t;
  }
  if (const auto number = try_parse_number(t.bytes)) {
    if (number->is_integer) {
      t.kind = TextToken::Kind::Integer;
      t.integer = number->integer;
    } else {
      t.kind = TextToken::Kind::Real;
      t.real = number->real;
    }
  } else {
    t.kind = TextToken::Kind::Name;
  }
  // Moves end alone, by a single byte; body_end keeps marking the last character of the run.
  if (e < n && ends_token_with_it(d[e])) t.end = e + 1;
  return t;
}

std::optional<Token> try_parse_number_token(std::span<const std::uint8_t> run) {
  const std::optional<NumberValue> v = try_parse_number(run);
  if (!v) return std::nullopt;
  if (v->is_integer) return Token{Token::Integer{v->integer}};
  return Token{Token::Real{v->real}};
}

std::optional<Token> try_parse_number_token(std::string_view run) {
  return try_parse_number_token({reinterpret_cast<const std::uint8_t*>(run.data()), run.size()});
}

// Expects the characters without white space and without the closing "~>", as scan_ascii85_body
// collects them.
std::expected<std::string, PsError> decode_ascii85(std::span<const std::uint8_t> chars) {
  std::string out;
  // Four bytes for five characters, plus a partial group. A "z" yields four bytes from one
  // character, so the string may still grow beyond this.
  out.reserve(chars.size() / 5 * 4 + 4);
  std::uint32_t digits[5];
  int count = 0;
  // A group of 2 to 4 characters padded with "u" gives its first count-1
  // bytes.
  auto flush_partial = [&]() -> bool {
    // One character alone carries less than a byte and cannot be decoded.
    if (count == 1) return false;
    std::uint64_t v = 0;
    // 84 is the digit of "u". The input 5l has the digits 20 and 75, and padded with three 84s its
    // top byte is 65, the letter A.
    for (int i = 0; i < 5; ++i) v = v * 85 + (i < count ? digits[i] : 84);
    if (v > 0xFFFFFFFFull) return false;
    for (int i = 0; i < count - 1; ++i) out.push_back(static_cast<char>((v >> (24 - 8 * i)) & 0xFF));
    count = 0;
    return true;
  };
  for (const std::uint8_t c : chars) {
    if (c == 'z') {
      // A group still open when "z" arrives is finished as a partial one, so its bytes come out
      // ahead of the four zeros.
      if (count > 0 && !flush_partial()) return std::unexpected(PsError::SyntaxError);
      out.append(4, '\0');
      continue;
    }
    if (c < '!' || c > 'u') return std::unexpected(PsError::SyntaxError);
    // count is at most 4 here, because a full group resets it below.
    digits[count++] = c - '!';
    if (count == 5) {
      std::uint64_t v = 0;
      for (int i = 0; i < 5; ++i) v = v * 85 + digits[i];
      // Five digits can exceed 32 bits: s8W-! is exactly 0xFFFFFFFF, and anything above it is
      // refused.
      if (v > 0xFFFFFFFFull) return std::unexpected(PsError::SyntaxError);
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (24 - 8 * i)) & 0xFF));
      count = 0;
    }
  }
  if (count > 0 && !flush_partial()) return std::unexpected(PsError::SyntaxError);
  return out;
}

namespace {

// The rest of a name run after its first byte(s). A white-space byte that
// ends a name-or-number run is consumed (a CR or LF counts as a line end);
// any other ending byte is put back.
bool stream_read_name_bytes(FileIn& in, std::string& out, bool consume_white, std::uint32_t& lines) {
  for (;;) {
    const int c = in.next();
    // False is kept for a failed read; the end of the file simply completes the run.
    if (c == kIoErr) return false;
    if (c == kEnd) return true;
    const std::uint8_t b = static_cast<std::uint8_t>(c);
    if (is_regular(b)) {
      out.push_back(static_cast<char>(b));
      continue;
    }
    if (consume_white && is_whitespace(b)) {
      if (b == '\r' || b == '\n') ++lines;
    } else {
      in.back(b);
    }
    return true;
  }
}

ScanResult token_result(std::expected<std::string, PsError> s) {
  if (!s) return std::unexpected(s.error());
  return Token{Token::String{std::move(*s)}};
}

}  // namespace

// An empty optional in the result means the end of the file, also when it comes inside a comment.
// line_ends counts the CR and LF bytes met between tokens or consumed behind a run, not those
// inside strings.
StreamScan stream_next_token(FileStore& files, std::uint32_t slot) {
  StreamScan out;
  FileIn in{files, slot};
  auto done = [&](ScanResult r) {
    // The shared scanners know only the general I/O error; here it is replaced by the one FileIn
    // noted. Every return has to pass through this lambda, which moves out away and so may run
    // only once.
    if (!r && r.error() == PsError::IOError) r = std::unexpected(in.error);
    out.result = std::move(r);
    return std::move(out);
  };
  const auto io_error = std::unexpected(PsError::IOError);

  int c;
  for (;;) {
    c = in.next();
    if (c == kIoErr) return done(io_error);
    if (c == kEnd) return done(std::optional<Token>());
    if (c <= 32) {
      if (c == '\r' || c == '\n') ++out.line_ends;
      continue;
    }
    if (c != '%') break;
    for (;;) {
      c = in.next();
      if (c == kIoErr) return done(io_error);
      if (c == kEnd) return done(std::optional<Token>());
      if (c == '\r' || c == '\n') {
        ++out.line_ends;
        break;
      }
    }
  }

  switch (c) {
    case '(':
      return done(token_result(scan_literal_body(in)));
    case '/': {
      const int d = in.next();
      if (d == kIoErr) return done(io_error);
      // A slash with nothing behind it is the valid empty name.
      if (d == kEnd) return done(Token{Token::LiteralName{}});
      std::string name;
      if (d == '/') {
        if (!stream_read_name_bytes(in, name, false, out.line_ends)) return done(io_error);
        return done(Token{Token::ImmediateName{std::move(name)}});
      }
      // The byte is put back and read again by the name reader. If it is not regular, as in /( or
      // "/ ", the name stays empty and the byte is left for the next token.
      in.back(static_cast<std::uint8_t>(d));
      if (is_regular(static_cast<std::uint8_t>(d)) && !stream_read_name_bytes(in, name, false, out.line_ends))
        return done(io_error);
      return done(Token{Token::LiteralName{std::move(name)}});
    }
    case '<': {
      const int d = in.next();
      if (d == kIoErr) return done(io_error);
      if (d == kEnd) return done(std::unexpected(PsError::SyntaxError));  // an open hex string
      if (d == '<') return done(Token{Token::DictBegin{}});
      if (d == '~') return done(token_result(scan_ascii85_body(in)));
      // The byte may already be a hex digit or the closing ">", so the body scanner has to see it
      // again.
      in.back(static_cast<std::uint8_t>(d));
      return done(token_result(scan_hex_body(in)));
    }
    case '>': {
      const int d = in.next();
      if (d == kIoErr) return done(io_error);
      if (d == '>') return done(Token{Token::DictEnd{}});
      return done(std::unexpected(PsError::SyntaxError));
    }
    case '[': return done(Token{Token::ArrayBegin{}});
    case ']': return done(Token{Token::ArrayEnd{}});
    case '{': return done(Token{Token::ProcBegin{}});
    case '}': return done(Token{Token::ProcEnd{}});
    default:
      break;
  }
  const std::uint8_t b = static_cast<std::uint8_t>(c);
  // Only this one byte is taken; nothing of what follows it is read here.
  if (char_class(b) == kBinaryByte) return done(Token{Token::Binary{b}});
  // A name-or-number run; a ")" that begins a token is part of it.
  std::string run(1, static_cast<char>(b));
  // The single white-space byte that ends the run is consumed, so data read from the same file
  // afterwards begins right behind it.
  if (!stream_read_name_bytes(in, run, true, out.line_ends)) return done(io_error);
  if (auto num = try_parse_number_token(run)) return done(std::move(*num));
  return done(Token{Token::Name{std::move(run), true}});
}

}  // namespace tokenizer

using tokenizer::kRegular;
using tokenizer::SliceIn;

// Each path sets pos_ before it returns, errors included, so the position always tells how far the
// scan came.
ScanResult Tokenizer::next_token() {
  const std::uint8_t* d = data_.data();
  const std::size_t n = data_.size();
  std::size_t p = pos_;
  for (;;) {
    while (p < n && d[p] <= 32) ++p;
    if (p >= n) {
      pos_ = n;
      return std::optional<Token>();
    }
    if (d[p] != '%') break;
    for (++p; p < n && d[p] != '\r' && d[p] != '\n'; ++p) {
    }
  }

  auto run_end = [&](std::size_t q) {
    while (q < n && tokenizer::kCharClasses[d[q]] == kRegular) ++q;
    return q;
  };
  // Runs a shared scanner on a cursor of its own and takes over where that stopped, on failure
  // too: an unclosed string leaves pos_ at the end of the data.
  auto body = [&](auto scan, std::size_t start) -> ScanResult {
    SliceIn in{d, n, start};
    auto s = scan(in);
    pos_ = in.p;
    if (!s) return std::unexpected(s.error());
    return Token{Token::String{std::move(*s)}};
  };

  const std::uint8_t b = d[p];
  switch (b) {
    case '(':
      return body([](SliceIn& in) { return tokenizer::scan_literal_body(in); }, p + 1);
    case '/': {
      // Two slashes make an immediately evaluated name. The run may be empty in both forms, since
      // run_end can return its argument unchanged.
      if (p + 1 < n && d[p + 1] == '/') {
        const std::size_t e = run_end(p + 2);
        pos_ = e;
        return Token{Token::ImmediateName{std::string(reinterpret_cast<const char*>(d + p + 2), e - (p + 2))}};
      }
      const std::size_t e = run_end(p + 1);
      pos_ = e;
      return Token{Token::LiteralName{std::string(reinterpret_cast<const char*>(d + p + 1), e - (p + 1))}};
    }
    case '<':
      if (p + 1 >= n) {
        pos_ = n;
        return std::unexpected(PsError::SyntaxError);
      }
      if (d[p + 1] == '<') {
        pos_ = p + 2;
        return Token{Token::DictBegin{}};
      }
      if (d[p + 1] == '~') return body([](SliceIn& in) { return tokenizer::scan_ascii85_body(in); }, p + 2);
      // Starts directly after "<", as the second byte has only been looked at.
      return body([](SliceIn& in) { return tokenizer::scan_hex_body(in); }, p + 1);
    case '>':
      if (p + 1 < n && d[p + 1] == '>') {
        pos_ = p + 2;
        return Token{Token::DictEnd{}};
      }
      pos_ = p;  // the ">" is not consumed
      return std::unexpected(PsError::SyntaxError);
    case '[': pos_ = p + 1; return Token{Token::ArrayBegin{}};
    case ']': pos_ = p + 1; return Token{Token::ArrayEnd{}};
    case '{': pos_ = p + 1; return Token{Token::ProcBegin{}};
    case '}': pos_ = p + 1; return Token{Token::ProcEnd{}};
    default:
      break;
  }
  if (b >= 128 && b <= 159) {
    pos_ = p + 1;
    return Token{Token::Binary{b}};
  }
  return scan_name_or_number(p);
}

// Unlike the stream form, this leaves pos_ on the byte that ended the run; white space there is
// skipped by the next call.
ScanResult Tokenizer::scan_name_or_number(std::size_t start) {
  const std::uint8_t* d = data_.data();
  const std::size_t n = data_.size();
  // Starting one past the first byte also guarantees progress: the run is never empty and pos_
  // moves on with each call.
  std::size_t e = start + 1;  // the first byte belongs to the run even when it is ")"
  while (e < n && tokenizer::kCharClasses[d[e]] == kRegular) ++e;
  pos_ = e;
  const std::span<const std::uint8_t> run(d + start, e - start);
  if (auto num = tokenizer::try_parse_number_token(run)) return std::move(*num);
  return Token{Token::Name{std::string(reinterpret_cast<const char*>(run.data()), run.size()), true}};
}

}  // namespace vorn_core
