/*
 * Splits the bytes of a CMap program into PostScript tokens and turns them into calls on a
 * visitor, in the order the program gives them. ProgramReader pulls one token at a time from
 * Tokenizer; inside a section it gathers operands until an entry is full, and outside it watches
 * for a parent CMap and the writing mode. Malformed input raises no error: a bad string is marked
 * unreadable and an incomplete entry is dropped. Names and numbers are views into the program's
 * bytes, which must stay alive during the reading.
 */
#include "pdf_reader/content/cmap_syntax.h"

#include <vector>

#include "common/number_text.h"
#include "pdf_reader/lexer.h"

namespace vorn_pdf_reader::cmap_syntax {

namespace {
namespace cmap_tokens {

enum class TokenKind : std::uint8_t { String, Word, Name, ArrayBegin, ArrayEnd, Other, End };

struct Token {
  TokenKind kind = TokenKind::End;
  CMapString string;      // String
  std::string_view text;  // Word; Name without its "/"
};

// Size goes on counting past the bytes that head keeps, so a long string still reports its true
// length and value() can refuse it.
void keep_byte(CMapString& s, std::uint8_t b) noexcept {
  if (s.size < CMapString::kKeptBytes) s.head[s.size] = b;
  ++s.size;
}

int hex_digit(std::uint8_t c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_regular(std::uint8_t c) noexcept { return !lexer::is_white(c) && !lexer::is_delimiter(c); }

// The tokens of PostScript syntax, as far as CMap programs use them: what
// they do not use (procedures, dictionaries, ASCII85 strings) comes as
// Other, a token that takes no part in an entry.
class Tokenizer {
 public:
  explicit Tokenizer(std::span<const std::uint8_t> bytes) noexcept : data_(bytes) {}

  // Gives End, the default Token, once the bytes run out. A byte that lexer::is_delimiter accepts
  // needs a case of its own here ("%" is gone with the comments): in the default case its run
  // would be empty and the position would never move.
  Token next() noexcept {
    skip_white_and_comments();
    if (at_ >= data_.size()) return {};
    const std::uint8_t c = data_[at_];
    switch (c) {
      case '(': return literal_string();
      case '<':
        // The second byte must be looked at before taking a hex string, or a dictionary's "<<"
        // would be read as digits up to the next ">".
        if (peek(1) == '<') return other(2);
        if (peek(1) == '~') return ascii85_string();
        return hex_string();
      case '>': return other(peek(1) == '>' ? 2 : 1);
      case '[': ++at_; return Token{TokenKind::ArrayBegin, {}, {}};
      case ']': ++at_; return Token{TokenKind::ArrayEnd, {}, {}};
      case ')':
      case '{':
      case '}': return other(1);
      case '/': {
        ++at_;
        if (peek(0) == '/') ++at_;  // an immediately evaluated name is a name too
        return Token{TokenKind::Name, {}, regular_run()};
      }
      default: return Token{TokenKind::Word, {}, regular_run()};
    }
  }

 private:
  int peek(std::size_t ahead) const noexcept {
    // Past the end the result is -1, which equals no byte, so callers compare without a bounds
    // check of their own.
    return at_ + ahead < data_.size() ? data_[at_ + ahead] : -1;
  }

  Token other(std::size_t length) noexcept {
    at_ += length;
    return Token{TokenKind::Other, {}, {}};
  }

  void skip_white_and_comments() noexcept {
    while (at_ < data_.size()) {
      const std::uint8_t c = data_[at_];
      if (lexer::is_white(c)) {
        ++at_;
      } else if (c == '%') {
        while (at_ < data_.size() && data_[at_] != '\n' && data_[at_] != '\r') ++at_;
      } else {
        return;
      }
    }
  }

  std::string_view regular_run() noexcept {
    const std::size_t from = at_;
    while (at_ < data_.size() && is_regular(data_[at_])) ++at_;
    return {reinterpret_cast<const char*>(data_.data()) + from, at_ - from};
  }

  // Digits in pairs, white space between them passed over, a last lone
  // digit read as if a 0 followed it. A string that never ends is no
  // string a reader can use.
  Token hex_string() noexcept {
    Token t{TokenKind::String, {}, {}};
    ++at_;
    // The first digit of a pair waits here until its partner comes; -1 means none is waiting.
    // <8A1> gives 0x8A from the pair, then 0x10 from the digit left over after the loop.
    int high = -1;
    bool closed = false;
    while (at_ < data_.size()) {
      const std::uint8_t c = data_[at_++];
      if (c == '>') {
        closed = true;
        break;
      }
      if (lexer::is_white(c)) continue;
      const int digit = hex_digit(c);
      if (digit < 0) {
        // Reading goes on to the ">" even so, so that the next token starts after the string and
        // not within it.
        t.string.readable = false;
        continue;
      }
      if (high < 0) {
        high = digit;
      } else {
        keep_byte(t.string, std::uint8_t(high << 4 | digit));
        high = -1;
      }
    }
    if (high >= 0) keep_byte(t.string, std::uint8_t(high << 4));
    if (!closed) t.string.readable = false;
    return t;
  }

  Token literal_string() noexcept {
    Token t{TokenKind::String, {}, {}};
    ++at_;
    // Balanced parentheses inside the string are content: only the one that brings the depth to 0
    // ends it, and the others are kept, so (a(b)c) has five bytes.
    std::size_t depth = 1;
    while (at_ < data_.size()) {
      const std::uint8_t c = data_[at_++];
      if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) return t;
      } else if (c == '\\') {
        if (at_ >= data_.size()) break;
        const std::uint8_t e = data_[at_++];
        switch (e) {
          case 'n': keep_byte(t.string, '\n'); break;
          case 'r': keep_byte(t.string, '\r'); break;
          case 't': keep_byte(t.string, '\t'); break;
          case 'b': keep_byte(t.string, '\b'); break;
          case 'f': keep_byte(t.string, '\f'); break;
          // A backslash before a line end joins the lines and adds no byte; CR LF counts as one
          // line end.
          case '\n': break;
          case '\r':
            if (peek(0) == '\n') ++at_;
            break;
          default:
            if (e >= '0' && e <= '7') {
              unsigned v = e - '0';
              // At most three octal digits in all: \101 goes 1, 8, 65. A value above 255 keeps its
              // low eight bits, so \777 gives 255.
              for (int k = 0; k < 2 && at_ < data_.size() && data_[at_] >= '0' && data_[at_] <= '7'; ++k)
                v = v * 8 + (data_[at_++] - '0');
              keep_byte(t.string, std::uint8_t(v));
            } else {
              // Covers escaped parentheses and backslashes too, which are kept without changing
              // the depth.
              keep_byte(t.string, e);
            }
            break;
        }
        continue;
      }
      keep_byte(t.string, c);
    }
    t.string.readable = false;
    return t;
  }

  Token ascii85_string() noexcept {
    at_ += 2;
    while (at_ < data_.size() && !(data_[at_] == '~' && peek(1) == '>')) ++at_;
    if (at_ < data_.size()) at_ += 2;
    return Token{TokenKind::Other, {}, {}};
  }

  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

// The operators that open and close sections.
struct SectionKeyword {
  std::string_view word;
  Section section;
  bool begins;
};

constexpr SectionKeyword kSectionKeywords[] = {
    {"begincodespacerange", Section::CodeSpaceRange, true}, {"endcodespacerange", Section::CodeSpaceRange, false},
    {"begincidchar", Section::CidChar, true},               {"endcidchar", Section::CidChar, false},
    {"begincidrange", Section::CidRange, true},             {"endcidrange", Section::CidRange, false},
    {"beginbfchar", Section::BfChar, true},                 {"endbfchar", Section::BfChar, false},
    {"beginbfrange", Section::BfRange, true},               {"endbfrange", Section::BfRange, false},
    {"beginnotdefchar", Section::NotDefChar, true},         {"endnotdefchar", Section::NotDefChar, false},
    {"beginnotdefrange", Section::NotDefRange, true},       {"endnotdefrange", Section::NotDefRange, false},
};

const SectionKeyword* section_keyword(std::string_view word) noexcept {
  if (!word.starts_with("begin") && !word.starts_with("end")) return nullptr;
  for (const SectionKeyword& k : kSectionKeywords)
    if (k.word == word) return &k;
  return nullptr;
}

// Only the first character decides; whether the whole word converts is left to parse_int when the
// value is wanted.
bool is_number(std::string_view word) noexcept {
  if (word.empty()) return false;
  const char c = word.front();
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::optional<std::uint8_t> writing_mode_of(std::string_view number) {
  return vorn_common::parse_int<std::uint8_t>(number);
}

// The state of one reading: the open section with the operands of its
// entry so far, and the last two tokens outside sections.
class ProgramReader {
 public:
  ProgramReader(std::span<const std::uint8_t> program, CMapVisitor& visitor) : tokens_(program), visitor_(visitor) {}

  void run() {
    for (Token t = tokens_.next(); t.kind != TokenKind::End; t = tokens_.next()) {
      // Checked before the state is looked at, so a begin keyword also ends a section whose end
      // keyword is absent.
      if (t.kind == TokenKind::Word && ends_section(t.text)) {
        // Puts a blank in place of the keyword, so a name before a section is not taken as the
        // operand of a usecmap right after it.
        remember({});
        continue;
      }
      if (section_) {
        in_section(t);
      } else {
        outside(t);
      }
    }
  }

 private:
  // A section keyword, or endcmap, closes the open section; a begin
  // keyword opens its own.
  bool ends_section(std::string_view word) {
    const SectionKeyword* k = section_keyword(word);
    if (!k && word != "endcmap") return false;
    section_.reset();
    // Operands of an unfinished entry are dropped, or they would become the first operands of the
    // next section's entry.
    pending_ = 0;
    if (k && k->begins) section_ = k->section;
    return true;
  }

  void in_section(const Token& t) {
    CMapOperand& o = slots_[pending_];
    // The slot still holds an operand of an earlier entry.
    o = CMapOperand{};
    switch (t.kind) {
      case TokenKind::String:
        o.kind = OperandKind::String;
        o.string = t.string;
        break;
      case TokenKind::Name:
        o.kind = OperandKind::Name;
        o.text = t.text;
        break;
      case TokenKind::Word:
        // The slot is not counted, so the next token fills it again.
        if (!is_number(t.text)) return;  // an operator
        o.kind = OperandKind::Number;
        o.text = t.text;
        break;
      case TokenKind::ArrayBegin:
        // On failure ends_section has already reset pending_ and may have emptied section_, so the
        // code below must not run.
        if (!read_array(o)) return;
        break;
      case TokenKind::ArrayEnd:
      case TokenKind::Other:
      case TokenKind::End: o.kind = OperandKind::Other; break;
    }
    if (++pending_ < entry_size(*section_)) return;
    pending_ = 0;
    // The slots are reused for the next entry, so a visitor must take what it needs during the
    // call.
    visitor_.entry(*section_, std::span<const CMapOperand>(slots_.data(), entry_size(*section_)));
  }

  // The elements up to the matching "]"; an element that is no string
  // (a number, a name, a nested array) keeps its place, unreadable. False
  // when a section keyword comes first: the array never ends, and the
  // keyword acts.
  bool read_array(CMapOperand& o) {
    // Each slot has a list of its own, so two arrays in one entry do not overwrite each other.
    std::vector<CMapString>& elements = elements_[pending_];
    elements.clear();
    o.kind = OperandKind::Array;
    std::size_t nested = 0;
    CMapString unreadable;
    unreadable.readable = false;
    auto add = [&](const CMapString& s) {
      if (elements.size() < kMaxArrayElements) {
        elements.push_back(s);
      } else {
        o.elements_cut = true;
      }
    };
    for (Token t = tokens_.next(); t.kind != TokenKind::End; t = tokens_.next()) {
      if (t.kind == TokenKind::Word && ends_section(t.text)) return false;
      if (t.kind == TokenKind::ArrayBegin) {
        // A nested array counts as one element whatever it holds: [<01> [<02> <03>] <04>] gives
        // three, the middle one unreadable. Keeping the place matters where an element's position
        // tells which code it belongs to.
        if (nested++ == 0) add(unreadable);
      } else if (t.kind == TokenKind::ArrayEnd) {
        if (nested == 0) break;
        --nested;
      } else if (nested == 0) {
        add(t.kind == TokenKind::String ? t.string : unreadable);
      }
    }
    // Also reached when the bytes end before the "]"; the elements read so far then stand.
    o.elements = elements;
    return true;
  }

  struct Seen {
    TokenKind kind = TokenKind::Other;
    std::string_view text;
  };

  void remember(Seen s) {
    before_previous_ = previous_;
    previous_ = s;
  }

  void outside(const Token& t) {
    if (t.kind == TokenKind::Word) {
      // The parent may be written as a name or as a bare word, but not as a number.
      if (t.text == "usecmap" && (previous_.kind == TokenKind::Name ||
                                  (previous_.kind == TokenKind::Word && !is_number(previous_.text))))
        visitor_.use_cmap(previous_.text);
      // Handles "/WMode 1 def", acting at the number without waiting for the def.
      if (is_number(t.text) && previous_.kind == TokenKind::Name && previous_.text == "WMode")
        if (const auto mode = writing_mode_of(t.text)) visitor_.writing_mode(*mode);
      // Handles the reverse order, "1 /WMode def", which needs the token before the previous one.
      if (t.text == "def" && previous_.kind == TokenKind::Name && previous_.text == "WMode" &&
          before_previous_.kind == TokenKind::Word && is_number(before_previous_.text))
        if (const auto mode = writing_mode_of(before_previous_.text)) visitor_.writing_mode(*mode);
    }
    remember({t.kind, t.text});
  }

  Tokenizer tokens_;
  CMapVisitor& visitor_;
  // Empty outside sections. While it is set, pending_ stays below its entry_size between tokens.
  std::optional<Section> section_;
  // Three is the largest entry_size; a section with longer entries needs more slots here and in
  // elements_.
  std::array<CMapOperand, 3> slots_{};
  std::array<std::vector<CMapString>, 3> elements_;
  std::size_t pending_ = 0;
  Seen previous_, before_previous_;
};

}  // namespace cmap_tokens
}  // namespace

std::optional<std::uint32_t> CMapString::value() const noexcept {
  // Size may exceed what head keeps, so this limit also bounds the loop below. <8140> gives 0x81
  // << 8 | 0x40 = 33088. The length is lost in the value: <41> and <0041> both give 65.
  if (!readable || size == 0 || size > 4) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < size; ++i) v = v << 8 | head[i];
  return v;
}

std::optional<std::uint32_t> CMapOperand::unsigned_value() const noexcept {
  if (kind != OperandKind::Number) return std::nullopt;
  return vorn_common::parse_int<std::uint32_t>(text);
}

std::size_t entry_size(Section section) noexcept {
  switch (section) {
    case Section::CodeSpaceRange:
    case Section::CidChar:
    case Section::BfChar:
    case Section::NotDefChar: return 2;
    case Section::CidRange:
    case Section::BfRange:
    case Section::NotDefRange: return 3;
  }
  return 2;
}

// The reader lives for this one call, so a visitor may start reading another program from within
// use_cmap without disturbing this one.
void read_cmap_program(std::span<const std::uint8_t> program, CMapVisitor& visitor) {
  cmap_tokens::ProgramReader(program, visitor).run();
}

}  // namespace vorn_pdf_reader::cmap_syntax
