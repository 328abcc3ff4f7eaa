#pragma once
// The scanner: PostScript program text to tokens. One grammar, two front
// ends:
//   - Tokenizer, over bytes held in memory (an in-memory file's unread
//     bytes, a string being executed, the operand of `token`). It scans in
//     place: the only copies are the bytes of names and strings going into
//     their token, and numbers are parsed inside the text.
//   - stream_next_token, over a slot of the file table, one byte at a time
//     through FileStore::read_byte, with at most one byte of look-ahead,
//     which it puts back into the slot.
// The scanner never executes and never builds procedures: it reports "{"
// and "}" and leaves collecting to its callers, and it reports a byte from
// 128 to 159 as Token::Binary for the caller to hand to the binary-token
// parser (core/binary_token.h). Context::token_to_object makes objects.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/error.h"

namespace vorn_core {

class FileStore;

// One token. Names and strings own their bytes (a std::string, so that
// short names need no heap allocation). Alternative index = token kind.
struct Token {
  struct Integer {
    std::int32_t value = 0;
    bool operator==(const Integer&) const = default;
  };
  struct Real {
    double value = 0;
    bool operator==(const Real&) const = default;
  };
  // An executable name as scanned; the flag is always set by the scanner.
  struct Name {
    std::string bytes;
    bool executable = true;
    bool operator==(const Name&) const = default;
  };
  struct LiteralName {  // without the "/"
    std::string bytes;
    bool operator==(const LiteralName&) const = default;
  };
  struct ImmediateName {  // without the "//"
    std::string bytes;
    bool operator==(const ImmediateName&) const = default;
  };
  struct String {  // after escapes and decoding
    std::string bytes;
    bool operator==(const String&) const = default;
  };
  struct ProcBegin {
    bool operator==(const ProcBegin&) const = default;
  };
  struct ProcEnd {
    bool operator==(const ProcEnd&) const = default;
  };
  struct ArrayBegin {
    bool operator==(const ArrayBegin&) const = default;
  };
  struct ArrayEnd {
    bool operator==(const ArrayEnd&) const = default;
  };
  struct DictBegin {
    bool operator==(const DictBegin&) const = default;
  };
  struct DictEnd {
    bool operator==(const DictEnd&) const = default;
  };
  struct Binary {  // lead byte 128 to 159
    std::uint8_t lead = 0;
    bool operator==(const Binary&) const = default;
  };

  enum Kind : std::uint8_t {
    kInteger = 0, kReal, kName, kLiteralName, kImmediateName, kString, kProcBegin, kProcEnd,
    kArrayBegin, kArrayEnd, kDictBegin, kDictEnd, kBinary
  };

  using Variant = std::variant<Integer, Real, Name, LiteralName, ImmediateName, String, ProcBegin, ProcEnd,
                               ArrayBegin, ArrayEnd, DictBegin, DictEnd, Binary>;
  Variant v;

  Token() = default;
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, Token>)
  Token(T&& alt) : v(std::forward<T>(alt)) {}  // NOLINT: implicit by design

  Kind kind() const noexcept { return static_cast<Kind>(v.index()); }
  template <class T> T* get_if() noexcept { return std::get_if<T>(&v); }
  template <class T> const T* get_if() const noexcept { return std::get_if<T>(&v); }
  bool operator==(const Token&) const = default;
};

// A token, end of input (no token), or an error.
using ScanResult = std::expected<std::optional<Token>, PsError>;

namespace tokenizer {

enum CharClass : std::uint8_t { kRegular = 0, kWhitespace = 1, kDelimiter = 2, kBinaryByte = 3 };

// Every byte 0 to 32 is white space; % ( ) / < > [ ] { } are delimiters;
// 128 to 159 start binary tokens (and end names like a delimiter).
inline constexpr auto kCharClasses = [] {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b <= 32; ++b) t[b] = kWhitespace;
  for (unsigned char c : std::string_view("%()/<>[]{}")) t[c] = kDelimiter;
  for (int b = 128; b <= 159; ++b) t[b] = kBinaryByte;
  return t;
}();

constexpr CharClass char_class(std::uint8_t b) noexcept { return static_cast<CharClass>(kCharClasses[b]); }
constexpr bool is_delimiter(std::uint8_t b) noexcept { return kCharClasses[b] == kDelimiter; }
constexpr bool is_whitespace(std::uint8_t b) noexcept { return kCharClasses[b] == kWhitespace; }
constexpr bool is_regular(std::uint8_t b) noexcept { return kCharClasses[b] == kRegular; }

// The white-space bytes that end a number or an executable name and are
// taken with it (so that readers of `currentfile` find their data right
// behind the operator that reads them): NUL, tab, line feed, form feed,
// carriage return and space.
constexpr bool ends_token_with_it(std::uint8_t b) noexcept {
  return b == 0 || b == 9 || b == 10 || b == 12 || b == 13 || b == 32;
}

// The bytes of a name-or-number run as an Integer or Real token, or
// nothing when they are not a number (the run is then a name). Radix
// numbers (base#digits, base 2 to 36) are read as 64-bit integers; a value
// that does not fit 32 bits becomes a Real, as does a decimal integer
// beyond 32 bits. Decimal reals round correctly; too large gives an
// infinity, too small a zero, keeping the sign.
std::optional<Token> try_parse_number_token(std::span<const std::uint8_t> run);
std::optional<Token> try_parse_number_token(std::string_view run);
// The same number as a plain value.
struct NumberValue {
  bool is_integer = false;
  std::int32_t integer = 0;
  double real = 0;
  static constexpr NumberValue of_integer(std::int32_t v) noexcept { return {true, v, 0}; }
  static constexpr NumberValue of_real(double v) noexcept { return {false, 0, v}; }
};
std::optional<NumberValue> try_parse_number(std::span<const std::uint8_t> run) noexcept;

// The collected characters of a base-85 string body (white space and the
// "~>" already removed) to bytes, or SyntaxError.
std::expected<std::string, PsError> decode_ascii85(std::span<const std::uint8_t> chars);

// The token at the start of program text held in memory, as the execution
// loop reads it without a copy of its bytes: the white space and comments
// before it are passed over, numbers are parsed, names and strings without
// escapes are views into the text. Anything else (procedures, other
// strings, "//" names, delimiters, binary tokens) is left to Tokenizer,
// which a token of kind Other must be scanned with from the start. `end`
// lies past the token and, after a number or an executable name, past the
// one white-space byte (0, 9, 10, 12, 13 or 32) that ends it.
struct TextToken {
  enum class Kind : std::uint8_t { End, Integer, Real, Name, LiteralName, String, Other };
  Kind kind = Kind::End;
  std::int32_t integer = 0;
  double real = 0;
  std::span<const std::uint8_t> bytes;  // a name's or a string's
  std::size_t start = 0;                // the token's first byte
  std::size_t body_end = 0;             // past the token itself
  std::size_t end = 0;                  // past what it takes
};
TextToken scan_text_token(std::span<const std::uint8_t> text) noexcept;

// One token from a file-table slot: the result, and the line ends consumed
// on the way (each CR and each LF skipped as white space or ending a
// comment or consumed after a name-or-number run; a form feed is none).
struct StreamScan {
  ScanResult result;
  std::uint32_t line_ends = 0;
};
StreamScan stream_next_token(FileStore& files, std::uint32_t slot);

}  // namespace tokenizer

// The slice scanner. Holds a view of the bytes, never a copy: the bytes must
// outlive it and stay unchanged while it scans.
class Tokenizer {
 public:
  explicit Tokenizer(std::span<const std::uint8_t> bytes, std::size_t position = 0) noexcept
      : data_(bytes), pos_(position <= bytes.size() ? position : bytes.size()) {}
  explicit Tokenizer(std::string_view text) noexcept
      : Tokenizer(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {}

  // The next token from the position, leaving the position just after it.
  // A name-or-number run's ending byte is not consumed (callers that need
  // it skip one white-space byte themselves); after Token::Binary the
  // position is just past the lead byte.
  ScanResult next_token();

  std::size_t position() const noexcept { return pos_; }
  // Callers move the position themselves, e.g. past a binary token's bytes.
  void set_position(std::size_t p) noexcept { pos_ = p <= data_.size() ? p : data_.size(); }
  void advance(std::size_t n) noexcept { set_position(pos_ + n); }
  bool at_end() const noexcept { return pos_ >= data_.size(); }
  std::span<const std::uint8_t> bytes() const noexcept { return data_; }
  // The bytes from `p` to the end (empty past the end).
  std::span<const std::uint8_t> remaining_from(std::size_t p) const noexcept {
    return p < data_.size() ? data_.subspan(p) : std::span<const std::uint8_t>();
  }

 private:
  ScanResult scan_name_or_number(std::size_t start);

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

}  // namespace vorn_core
