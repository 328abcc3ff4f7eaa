#pragma once
// CMap programs (embedded encodings, predefined CMap files, ToUnicode
// streams) read as the PostScript they are: one stream of tokens, whatever
// the line breaks, so that a CMap written on a single line, or with its
// entries run together, keeps every entry. The reader hands each entry of
// the mapping sections, each usecmap and the writing mode to a visitor;
// what they mean is the visitor's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vorn_pdf_reader::cmap_syntax {

// A string operand (hexadecimal or literal): its length and its first
// bytes, which hold every code and destination a reader uses.
struct CMapString {
  static constexpr std::size_t kKeptBytes = 8;
  std::array<std::uint8_t, kKeptBytes> head{};
  std::size_t size = 0;
  // False for a hexadecimal string with a character that is no digit, and
  // for an element of an array that is no string.
  bool readable = true;

  std::span<const std::uint8_t> kept() const noexcept { return {head.data(), size < kKeptBytes ? size : kKeptBytes}; }
  // The big-endian value of one to four bytes; nothing for an empty,
  // unreadable or longer string.
  std::optional<std::uint32_t> value() const noexcept;
};

enum class OperandKind : std::uint8_t { String, Number, Name, Array, Other };

struct CMapOperand {
  OperandKind kind = OperandKind::Other;
  CMapString string;                      // String
  std::string_view text;                  // Number as written; Name without its "/"
  std::span<const CMapString> elements;   // Array: its elements in order, for the call only
  bool elements_cut = false;              // Array: more elements than kMaxArrayElements

  // A Number that is an unsigned 32-bit decimal ("+" allowed).
  std::optional<std::uint32_t> unsigned_value() const noexcept;
};

enum class Section : std::uint8_t { CodeSpaceRange, CidChar, CidRange, BfChar, BfRange, NotDefChar, NotDefRange };

// Operands of one entry: 2 for the char sections and code-space ranges, 3
// for the ranges.
std::size_t entry_size(Section section) noexcept;

// A destination array maps one code per element, and no reader keeps more
// than 2^16 codes of one range: elements past this many are read over.
inline constexpr std::size_t kMaxArrayElements = std::size_t(1) << 16;

class CMapVisitor {
 public:
  virtual void entry(Section section, std::span<const CMapOperand> operands) = 0;
  virtual void use_cmap(std::string_view /*name*/) {}
  virtual void writing_mode(std::uint8_t /*mode*/) {}

 protected:
  ~CMapVisitor() = default;
};

// Never fails. A section runs from its begin keyword to its end keyword (or
// the next section's begin, or endcmap, or the end of the program); its
// operands are taken in groups of the entry's size, whatever the count
// written before the begin keyword says. Operators (words that are not
// numbers) inside a section are passed over. usecmap takes the name before
// it; the writing mode is the number after /WMode (or before /WMode def).
void read_cmap_program(std::span<const std::uint8_t> program, CMapVisitor& visitor);

}  // namespace vorn_pdf_reader::cmap_syntax
