#pragma once
// Horizontal and vertical metrics of a CIDFont from its /W, /DW, /W2 and
// /DW2 entries. Nothing here fails: a malformed entry gives what was read
// before the point where it went wrong, or the default.

#include <array>
#include <cstdint>
#include <unordered_map>

namespace vorn_pdf_reader {

class PdfDict;
class Resolver;

namespace font {

// Widths in em units (file value / 1000).
using CidWidths = std::unordered_map<std::uint16_t, double>;
// (w1y, vx, vy) in thousandths of an em, as in the file.
using CidVerticalMetrics = std::unordered_map<std::uint16_t, std::array<double, 3>>;

CidWidths parse_cid_widths(const PdfDict& cid_font, const Resolver& resolver);
CidVerticalMetrics parse_cid_w2(const PdfDict& cid_font, const Resolver& resolver);
// /DW as a direct number / 1000, else 1.0.
double cid_default_width(const PdfDict& cid_font);
// /DW2 as (vy, w1y), else (880, -1000).
std::array<double, 2> cid_default_vertical(const PdfDict& cid_font);

}  // namespace font
}  // namespace vorn_pdf_reader
