#pragma once
// The data every CFF font set may name without carrying it: the standard
// strings (SIDs 0 to 390), the predefined charsets and the predefined
// encodings, as the published CFF format defines them.

#include <cstdint>
#include <span>
#include <string_view>

namespace vorn_fonts {

// One code of a predefined encoding and the SID of the glyph name it selects.
struct CffCodeSid {
  std::uint8_t code;
  std::uint16_t sid;
};

namespace cff_data {

inline constexpr std::uint16_t kStandardStringCount = 391;
// The ISOAdobe charset is SIDs 1 to 228 in order (after .notdef).
inline constexpr std::uint16_t kIsoAdobeLastSid = 228;

// The standard string of a SID below kStandardStringCount; empty otherwise.
std::string_view standard_string(std::uint16_t sid) noexcept;

// The SIDs of the Expert (165) and ExpertSubset (86) charsets, glyph 1 on.
std::span<const std::uint16_t> expert_charset() noexcept;
std::span<const std::uint16_t> expert_subset_charset() noexcept;

// The Standard (149 codes) and Expert (165 codes) encodings, by code.
std::span<const CffCodeSid> standard_encoding() noexcept;
std::span<const CffCodeSid> expert_encoding() noexcept;

}  // namespace cff_data
}  // namespace vorn_fonts
