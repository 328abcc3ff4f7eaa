#pragma once
// The reader's one tokenizer of PDF object syntax, and the object parser
// over it. The lexer reads a borrowed buffer in place; a bad token comes
// back as an error with the position already behind the offending bytes,
// so a caller can drop it and read on. Numbers, keywords and names of up to
// 24 bytes make no heap allocation.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "pdf_reader/bytes.h"
#include "pdf_reader/error.h"
#include "pdf_reader/objects.h"

namespace vorn_pdf_reader {

enum class TokenKind : std::uint8_t {
  Bool,
  Int,
  Real,
  Name,
  LitString,
  HexString,
  ArrayBegin,
  ArrayEnd,
  DictBegin,
  DictEnd,
  Keyword,
  Eof,
};

class Token {
 public:
  Token() noexcept = default;

  static Token make(TokenKind k) noexcept {
    Token t;
    t.kind_ = k;
    return t;
  }
  static Token make_bool(bool b) noexcept {
    Token t = make(TokenKind::Bool);
    t.boolean_ = b;
    return t;
  }
  static Token make_int(std::int64_t v) noexcept {
    Token t = make(TokenKind::Int);
    t.integer_ = v;
    return t;
  }
  static Token make_real(double v) noexcept {
    Token t = make(TokenKind::Real);
    t.real_ = v;
    return t;
  }
  // Name, LitString, HexString or Keyword.
  static Token make_bytes(TokenKind k, Bytes b) noexcept {
    Token t = make(k);
    t.bytes_ = std::move(b);
    return t;
  }

  TokenKind kind() const noexcept { return kind_; }
  bool boolean() const noexcept { return boolean_; }
  std::int64_t integer() const noexcept { return integer_; }
  double real() const noexcept { return real_; }
  const Bytes& bytes() const noexcept { return bytes_; }
  Bytes take_bytes() noexcept { return std::move(bytes_); }

  bool is_keyword(std::string_view k) const noexcept { return kind_ == TokenKind::Keyword && bytes_ == k; }

  // Same kind and equal payload (reals by numeric equality).
  friend bool operator==(const Token& a, const Token& b) noexcept;

  // The debugging text quoted by messages: ArrayEnd, Int(5),
  // Keyword([101, 110, 100]).
  std::string debug_text() const;

 private:
  TokenKind kind_ = TokenKind::Eof;
  union {
    bool boolean_;
    std::int64_t integer_ = 0;
    double real_;
  };
  Bytes bytes_;
};

static_assert(sizeof(Token) == 48);

// A cursor over a borrowed buffer. Callers set `pos` before reading, read
// it after a token, and save and restore it for look-ahead.
struct Lexer {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;

  Lexer() = default;
  explicit Lexer(std::span<const std::uint8_t> d, std::size_t p = 0) : data(d), pos(p) {}

  [[nodiscard]] PdfResult<Token> next_token();
  // At an ASCII letter: the run of letters as Bool (true, false) or Keyword.
  Token read_keyword();

 private:
  PdfResult<Token> read_number();
  PdfResult<Token> read_literal_string();
  PdfResult<Token> read_hex_string();
  Token read_name();
};

// The byte classes of the syntax, shared with the reader's other scanners.
namespace lexer {

// NUL, TAB, LF, FF, CR, SP. Inline: the content interpreter asks it of
// every byte between tokens.
constexpr bool is_white(std::uint8_t c) noexcept {
  constexpr std::uint64_t kWhiteBytes = std::uint64_t(1) << 0 | std::uint64_t(1) << 9 | std::uint64_t(1) << 10 |
                                        std::uint64_t(1) << 12 | std::uint64_t(1) << 13 | std::uint64_t(1) << 32;
  return c <= 32 && ((kWhiteBytes >> c) & 1) != 0;
}
// % ( ) / < > [ ] { }
bool is_delimiter(std::uint8_t c) noexcept;

// How deep arrays and dictionaries may nest inside one object; a deeper
// value fails as an element of its parent (its tokens are still consumed).
inline constexpr std::size_t kMaxNesting = 256;

}  // namespace lexer

// The next complete object.
[[nodiscard]] PdfResult<PdfObj> parse_object(Lexer& lx);
// The object that begins with `first`, already read from `lx`.
[[nodiscard]] PdfResult<PdfObj> parse_object_from_token(Lexer& lx, Token first);
// The dictionary up to its ">>" (or the end of the data), the "<<" already
// read. Never fails: bad values become null and stray tokens are dropped.
PdfDict parse_dict_body(Lexer& lx);

}  // namespace vorn_pdf_reader
