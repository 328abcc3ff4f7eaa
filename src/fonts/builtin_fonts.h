#pragma once
// The 35 Type 1 programs built into the executable (the URW base-35 fonts,
// taken from the system's package at build time). One copy serves every
// reader: the interpreter's Font resources and the PDF reader's
// substitutes for fonts that are not embedded.
//
// Each program is in the plain Type 1 form, clear text then the binary
// eexec section, with no segment headers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vorn_fonts {

struct BuiltinFontProgram {
  // The program's FontName, e.g. "NimbusSans-Regular".
  std::string_view name;
  std::span<const std::uint8_t> data;
};

// Where a name that a built-in program answers to comes from.
enum class FontAliasKind : std::uint8_t {
  // One of the 35 standard font names.
  Standard,
  // The FontName URW's earlier releases of the set gave the same face.
  EarlierUrw,
  // A widespread TrueType name of a face with the same metrics.
  TrueType,
};

// A name a job or a document asks for, and the built-in program that
// stands for it; the program's FontName is also its file's base name.
struct BuiltinFontAlias {
  std::string_view requested;
  std::string_view file;
  FontAliasKind kind;
};

namespace builtin_fonts {

inline constexpr std::size_t kBuiltinFontCount = 35;

// The programs in their fixed order; the data lives as long as the program.
std::span<const BuiltinFontProgram> programs();

// The program with exactly that name.
std::optional<std::span<const std::uint8_t>> find_program(std::string_view name);

// The standard names, the earlier URW names and a few widespread TrueType
// names with the programs that serve them: one list for the interpreter's
// findfont, the FontSubstitutions of its Font resources (the standard and
// earlier URW names, written into its start-up file at build time) and
// the PDF reader's substitutes, searched by exact name in table order.
std::span<const BuiltinFontAlias> aliases();
std::optional<std::string_view> alias_program(std::string_view requested);

}  // namespace builtin_fonts
}  // namespace vorn_fonts
