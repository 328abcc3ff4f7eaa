#pragma once
// Unicode values of the CIDs of the four Adobe character collections, and
// back, from tables built into the program. Each direction of each
// collection is inflated on its first use and then read without locks.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

namespace vorn_fonts::cid_unicode {

using CidToUnicode = std::unordered_map<std::uint16_t, std::uint32_t>;
using UnicodeToCid = std::unordered_map<std::uint32_t, std::uint16_t>;

// Ordering is exactly "GB1", "CNS1", "Japan1" or "Korea1".
std::optional<std::uint32_t> cid_to_unicode(std::string_view ordering, std::uint16_t cid);
std::optional<std::uint16_t> unicode_to_cid(std::string_view ordering, std::uint32_t unicode);

// A compressed table (zlib records of CID, code point, both 16-bit
// little-endian); an empty map when it does not inflate.
CidToUnicode load_table(std::span<const std::uint8_t> compressed);
UnicodeToCid invert_table(std::span<const std::uint8_t> compressed);

// The built-in compressed table of an Ordering (empty for any other).
std::span<const std::uint8_t> builtin_table(std::string_view ordering);

}  // namespace vorn_fonts::cid_unicode
