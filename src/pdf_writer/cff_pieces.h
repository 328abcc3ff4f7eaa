#pragma once
// The pieces of a CFF font set that the writer reads and writes itself:
// INDEXes and DICTs with where each part lies, so that a font can be cut
// out of its set, its charstrings emptied or left out, and its offsets
// written again. The set is only read: every reader checks its bounds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn_pdf_writer::cff_pieces {

using ByteVec = std::vector<std::uint8_t>;

// CFF INDEX at `pos`: where each entry lies, and where the INDEX ends.
struct CffIndex {
  std::vector<std::pair<std::size_t, std::size_t>> items;  // offset, length
  std::size_t end = 0;
};
std::optional<CffIndex> read_index(std::span<const std::uint8_t> d, std::size_t pos);

// Whether a Top DICT holds the ROS operator, which makes the font CID-keyed.
bool dict_has_ros(std::span<const std::uint8_t> d);

// The Name and Top DICT INDEXes of a CFF and the entry that stands for a
// font name (the first when none bears it).
struct CffPick {
  std::size_t hdr = 0;
  CffIndex names;
  CffIndex tops;
  std::size_t pick = 0;
};
std::optional<CffPick> pick_cff_font(std::span<const std::uint8_t> cff, std::string_view font_name);
bool picked_is_cid_keyed(std::span<const std::uint8_t> cff, const CffPick& p);

// One operator of a DICT with its operands, as bytes.
struct DictEntry {
  std::vector<double> operands;
  std::size_t start = 0, end = 0;  // the entry's bytes, operands included
  int op = -1;                     // 12 x as 1200 + x
};
std::optional<std::vector<DictEntry>> read_dict(std::span<const std::uint8_t> d);

// A DICT integer in five bytes, whatever its value: offsets written so
// keep their DICT's size while they are worked out.
void put_int5(ByteVec& out, std::int64_t v);
void write_index(ByteVec& out, const std::vector<std::span<const std::uint8_t>>& items);

}  // namespace vorn_pdf_writer::cff_pieces
