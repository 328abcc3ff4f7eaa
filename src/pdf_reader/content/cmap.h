#pragma once
// CMaps of Type 0 fonts: embedded streams and predefined CMap files, read as
// a stream of PostScript tokens (cmap_syntax.h) into the three parts a font
// keeps (code-to-CID mappings, code length by first byte, writing mode).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorn_pdf_reader {

// The bytes of a CMap by name, or nothing when there is none.
using CMapLoader = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view name)>;

struct CMap {
  // Codes are the big-endian value of their bytes; bf destinations land
  // here too, taken as CIDs.
  std::unordered_map<std::uint32_t, std::uint32_t> code_to_cid;
  // Bytes of a code by its first byte, 0 where no code-space range covers it.
  std::array<std::uint8_t, 256> code_lengths{};
  std::uint8_t wmode = 0;

  // Never fails. An empty loader means no parent CMap can be found.
  static CMap parse_with_loader(std::span<const std::uint8_t> bytes, const CMapLoader& loader);
};

namespace cmap {

// usecmap chains deeper than this are cut: the parent counts as not found.
inline constexpr unsigned kMaxUsecmapDepth = 16;
// Mappings one CMap may hold. Ranges are already clipped to the codes text
// showing can look up under the code space; this bounds a code space of
// four-byte codes.
inline constexpr std::size_t kMaxMappings = std::size_t(1) << 20;

// A predefined CMap name that may be used as a file name: valid UTF-8 with
// no "/", "\" or NUL, and not "." or "..".
bool is_safe_cmap_name(std::string_view name);

// The bytes of the predefined CMap file, searched afresh on every call:
// $VORN_CMAP_DIR, then ~/.local/share/vorn/CMap, then the CMap folders of
// the installed CMap data packages.
std::optional<std::vector<std::uint8_t>> load_predefined_cmap(std::string_view name);

// The predefined CMap parsed (its usecmap parents through
// load_predefined_cmap). A CMap found once is parsed once per process and
// shared; one not found is searched for again on the next call. Safe from
// any thread.
std::shared_ptr<const CMap> predefined_cmap(std::string_view name);

}  // namespace cmap
}  // namespace vorn_pdf_reader
