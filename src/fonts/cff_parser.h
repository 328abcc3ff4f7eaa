#pragma once
// Reader of CFF (version 1) font sets: one CffFont per entry of the Name
// INDEX, with its charstrings, glyph names, encoding, subroutines, Private
// widths and, for CID-keyed fonts, the font dictionaries and their selection.
// Takes bytes, returns owned values or an error text; keeps no state and
// runs on any thread. The charstrings are run by type2_charstring.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorn_fonts {

using CffBytes = std::vector<std::uint8_t>;

// Registry, ordering and supplement of a CID-keyed font.
struct CffRos {
  std::string registry;
  std::string ordering;
  std::int32_t supplement = 0;
  bool operator==(const CffRos&) const = default;
};

// One font dictionary of a CID-keyed font.
struct FdEntry {
  // Only when the dictionary's FontMatrix has exactly six operands.
  std::optional<std::array<double, 6>> font_matrix;
  std::vector<CffBytes> local_subrs;
  double default_width_x = 0;
  double nominal_width_x = 0;
};

struct CffFont {
  std::string name;
  // By glyph index; empty when the font has none.
  std::vector<CffBytes> charstrings;
  // Entry 0 is ".notdef", in a font without charstrings too. Otherwise
  // never longer than the charstrings, but shorter when a custom charset
  // ends early.
  std::vector<std::string> glyph_names;
  // Glyph index by code; 0 where nothing maps, and everywhere for CID-keyed
  // fonts. Taken from the file as it stands: an index may lie past the
  // charstrings.
  std::array<std::uint16_t, 256> encoding{};
  std::vector<CffBytes> local_subrs;
  // A copy of the set's Global Subr INDEX.
  std::vector<CffBytes> global_subrs;
  // CID-keyed only.
  std::vector<FdEntry> fd_array;
  // CID-keyed only: font-dictionary index by glyph index, empty when the
  // font has no FDSelect. An index may lie past fd_array.
  std::vector<std::uint8_t> fd_select;
  // CID-keyed only, with a custom charset: glyph index by CID, 0xFFFF where
  // no glyph has that CID; empty when not built.
  std::vector<std::uint16_t> cid_to_gid;
  std::optional<CffRos> ros;
  std::array<double, 6> font_matrix{0.001, 0, 0, 0.001, 0, 0};
  std::array<double, 4> font_bbox{};
  double default_width_x = 0;
  double nominal_width_x = 0;
  bool is_cid = false;
};

namespace cff_parser {

// Error texts of the reader.
inline constexpr const char* kErrSetTooLarge = "CFF font set too large";

struct DictEntry {
  std::vector<double> operands;
  bool escaped = false;
  // 12 for a two-byte operator, whose second byte is op2.
  std::uint8_t op = 0;
  std::uint8_t op2 = 0;
  bool operator==(const DictEntry&) const = default;
};

struct IndexData {
  std::vector<CffBytes> entries;
  // Just past the INDEX.
  std::size_t next_offset = 0;
};

// The whole set, or the first error met (no font is returned then).
[[nodiscard]] std::expected<std::vector<CffFont>, std::string> parse_cff(
    std::span<const std::uint8_t> data);

[[nodiscard]] std::expected<IndexData, std::string> parse_index(std::span<const std::uint8_t> data,
                                                                std::size_t offset);

// The bytes of entry `index` of the INDEX at `offset`, checking only what
// that entry needs; nothing when it lies outside the data.
[[nodiscard]] std::optional<std::span<const std::uint8_t>> index_entry(std::span<const std::uint8_t> data,
                                                                       std::size_t offset, std::size_t index);

// Never fails: a token cut off by the end ends the list.
std::vector<DictEntry> parse_dict_data(std::span<const std::uint8_t> dict);

// Appends the characters of one nibble of a packed-decimal real; false for
// the end nibble.
bool push_bcd_nibble(std::uint8_t nibble, std::string& chars);

// The standard string of a SID below 391, else the String INDEX entry
// SID - 391, else ".sid" and the SID.
std::string get_sid_string(std::uint16_t sid, std::span<const CffBytes> strings);

}  // namespace cff_parser
}  // namespace vorn_fonts
