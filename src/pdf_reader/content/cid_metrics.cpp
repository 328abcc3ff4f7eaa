/*
 * Turns the W and W2 arrays of a CIDFont dictionary into maps keyed by 16-bit CID, and reads DW
 * and DW2 as the fallback values. Both array parsers walk a flat list with one index, and the
 * element after each starting CID decides the form: an array gives consecutive CIDs their own
 * values, anything else is the end of a range sharing one value. Later entries overwrite earlier
 * ones for the same CID.
 */
#include "pdf_reader/content/cid_metrics.h"

#include <optional>

#include "pdf_reader/objects.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader::font {

namespace {

// The entry resolved; a resolution failure leaves it as it stands.
PdfObj metrics_resolved(const Resolver& resolver, const PdfObj& obj) {
  auto r = resolver.deref(obj);
  return r ? std::move(*r) : obj;
}

// Keeps the low 16 bits, so 65537 becomes 1 and -1 becomes 65535.
std::uint16_t metrics_cid(std::int64_t v) { return std::uint16_t(std::uint64_t(v) & 0xFFFF); }

std::optional<PdfArray> metrics_array(const PdfDict& dict, std::string_view key, const Resolver& resolver) {
  const PdfObj* entry = dict.get(key);
  if (!entry) return std::nullopt;
  auto r = resolver.deref(*entry);
  if (!r) return std::nullopt;
  if (auto* a = r->as_array()) return std::move(*a);
  return std::nullopt;
}

// Stores `value` for first..last, both 16-bit (a reversed range stores
// nothing).
template <class Map, class V>
void metrics_fill(Map& map, std::uint16_t first, std::uint16_t last, const V& value) {
  if (last < first) return;
  // The counter is wider than the CID because a 16-bit one would wrap after 65535 and the loop
  // would never end when last is 65535.
  for (std::uint32_t c = first; c <= last; ++c) map.insert_or_assign(std::uint16_t(c), value);
}

}  // namespace

CidWidths parse_cid_widths(const PdfDict& cid_font, const Resolver& resolver) {
  CidWidths out;
  const auto w = metrics_array(cid_font, "W", resolver);
  if (!w) return out;
  const PdfArray& a = *w;
  std::size_t i = 0;
  // For example, [1 [500 600] 10 12 250] gives CID 1 0.5, CID 2 0.6 and CIDs 10 to 12 0.25.
  while (i < a.size()) {
    const auto first = a[i].as_int();
    if (!first || i + 1 >= a.size()) break;
    std::uint16_t c = metrics_cid(*first);
    const PdfObj next = metrics_resolved(resolver, a[i + 1]);
    if (const PdfArray* list = next.as_array()) {
      for (const PdfObj& e : *list) {
        auto v = e.as_number();
        // An element that is still no number after resolving counts as width 0 and uses up its
        // CID, so the widths after it stay aligned.
        if (!v) v = metrics_resolved(resolver, e).as_number();
        out.insert_or_assign(c, v.value_or(0.0) / 1000.0);
        c = std::uint16_t(c + 1);
      }
      i += 2;
    } else {
      // A range end that is not an integer shrinks the range to its first CID.
      const std::uint16_t last = next.as_int() ? metrics_cid(*next.as_int()) : c;
      std::optional<double> width;
      if (i + 2 < a.size()) {
        width = a[i + 2].as_number();
        if (!width) width = metrics_resolved(resolver, a[i + 2]).as_number();
      }
      metrics_fill(out, c, last, width.value_or(0.0) / 1000.0);
      i += 3;
    }
  }
  return out;
}

CidVerticalMetrics parse_cid_w2(const PdfDict& cid_font, const Resolver& resolver) {
  CidVerticalMetrics out;
  const auto w2 = metrics_array(cid_font, "W2", resolver);
  if (!w2) return out;
  const PdfArray& a = *w2;
  std::size_t i = 0;
  while (i < a.size()) {
    const auto first = a[i].as_int();
    if (!first || i + 1 >= a.size()) break;
    std::uint16_t c = metrics_cid(*first);
    const PdfObj next = metrics_resolved(resolver, a[i + 1]);
    if (const PdfArray* list = next.as_array()) {
      const std::vector<double> nums = objects::array_numbers(*list);
      // Each CID takes three numbers; one or two left over at the end are dropped.
      for (std::size_t k = 0; k + 3 <= nums.size(); k += 3) {
        out.insert_or_assign(c, std::array<double, 3>{nums[k], nums[k + 1], nums[k + 2]});
        c = std::uint16_t(c + 1);
      }
      i += 2;
    } else {
      // Unlike W, where a missing range width becomes 0, a range here needs all five elements, or
      // parsing stops with what is stored so far.
      if (i + 4 >= a.size()) break;
      const std::uint16_t last = next.as_int() ? metrics_cid(*next.as_int()) : c;
      const std::array<double, 3> v{a[i + 2].as_number().value_or(-1000.0), a[i + 3].as_number().value_or(0.0),
                                    a[i + 4].as_number().value_or(880.0)};
      metrics_fill(out, c, last, v);
      i += 5;
    }
  }
  return out;
}

double cid_default_width(const PdfDict& cid_font) {
  if (auto v = cid_font.get_f64("DW")) return *v / 1000.0;
  return 1.0;
}

std::array<double, 2> cid_default_vertical(const PdfDict& cid_font) {
  if (auto a = cid_font.get_array("DW2")) {
    const std::vector<double> nums = objects::array_numbers(*a);
    if (nums.size() >= 2) return {nums[0], nums[1]};
  }
  return {880.0, -1000.0};
}

}  // namespace vorn_pdf_reader::font
