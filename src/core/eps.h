#pragma once
// Helpers that let Encapsulated PostScript run like any PostScript program:
// the PostScript section of a file with the DOS binary header, whether a
// file declares itself EPS, and its bounding box. Pure functions over the
// file's bytes: bad or missing data gives the input unchanged, false, or no
// box, never an error.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vorn_core::eps {

// Lower-left x, lower-left y, upper-right x, upper-right y, as written.
using BoundingBox = std::array<double, 4>;

// How far into the file (and back from its end) the comments are sought.
inline constexpr std::size_t kScanWindow = 4096;

// The PostScript section named by a DOS EPS header (magic C5 D0 D3 C6,
// offset and length little-endian at bytes 4 and 8), clipped to the input;
// the input itself when there is no such header.
std::span<const std::uint8_t> strip_dos_eps_header(std::span<const std::uint8_t> bytes);

// Whether the bytes begin as PostScript does: with "%!", or with the DOS EPS
// binary header's magic.
bool starts_as_postscript(std::span<const std::uint8_t> bytes);

// Whether "EPSF" occurs in the first line (up to the first CR or LF, or the
// first 256 bytes when there is none).
bool content_is_epsf(std::span<const std::uint8_t> bytes);

// The last "%%HiResBoundingBox:" box, else the last "%%BoundingBox:" box, of
// the first 4096 bytes, and of the last 4096 bytes too when the box is
// deferred with "(atend)".
std::optional<BoundingBox> read_eps_bounding_box(std::span<const std::uint8_t> bytes);

// Scans one window line by line, filling the slots (a later comment replaces
// an earlier one) and setting `atend` at a "%%BoundingBox: (atend)" line.
void scan_for_bbox(std::span<const std::uint8_t> window, std::optional<BoundingBox>& bbox,
                   std::optional<BoundingBox>& hires, bool& atend);

// The first four numbers among the white-space separated words of `text`
// (UTF-8), skipping words that are not numbers. Only finite decimal numbers
// count: "inf", "nan" and values beyond the range of a double are skipped
// like any other word, so no box can hold them.
std::optional<BoundingBox> parse_four_numbers(std::string_view text);

}  // namespace vorn_core::eps
