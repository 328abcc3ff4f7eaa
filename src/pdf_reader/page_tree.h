#pragma once
// The document's pages as one flat list in page order, with the attributes
// a page inherits from its tree (resources, media box, crop box, rotation)
// already resolved. When the tree cannot be reached the pages are found by
// scanning every object of the file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_reader/error.h"
#include "pdf_reader/objects.h"

namespace vorn_pdf_reader {

class Resolver;

// (x0, y0, x1, y1) as written.
using PdfRect = std::array<double, 4>;
using ObjRef = std::pair<std::uint32_t, std::uint16_t>;

struct PageInfo {
  PdfDict resources;
  std::vector<ObjRef> contents;
  std::vector<ObjRef> annots;
  PdfRect media_box{};
  // Cut to the media box; the box page size and rendering use.
  PdfRect crop_box{};
  // 0 for a page dictionary written directly inside a /Kids array.
  std::uint32_t obj_num = 0;
  // As stored; users normalise it modulo 360.
  std::int32_t rotate = 0;
  // The page's own /UserUnit, points per unit of its boxes: 1 unless a
  // finite number above 0.
  double user_unit = 1;
};

struct Inherited {
  std::optional<PdfRect> media_box;
  std::optional<PdfRect> crop_box;
  std::optional<PdfDict> resources;
  std::optional<std::int32_t> rotate;
};

namespace page_tree {

// Far deeper than any real file; the levels below it are left out with
// one warning.
inline constexpr unsigned kMaxTreeDepth = 100000;
// Nodes one walk takes at most, far more than the pages of any real file:
// a subtree listed at several places is walked at each, and a few nodes
// listing each other twice over would make billions.
inline constexpr std::size_t kMaxTreeNodes = std::size_t(1) << 19;
// How many /Parent links the scan follows looking for resources.
inline constexpr unsigned kMaxScanAncestors = 10;
inline constexpr PdfRect kDefaultMediaBox = {0, 0, 612, 792};

[[nodiscard]] PdfResult<std::vector<PageInfo>> collect_pages(const Resolver& resolver);
// The walk below one node, depth first. A page or subtree listed at
// several places is listed at each; a node that is among its own
// `ancestors` (by object number) is skipped. A kid that cannot be resolved
// is skipped with a warning; it, a kid that is no dictionary, and a node
// that is neither a page nor has kids set `damaged`.
[[nodiscard]] PdfResult<void> collect_pages_recursive(const Resolver& resolver, const PdfDict& node,
                                                      std::uint32_t num, const Inherited& parent,
                                                      std::vector<PageInfo>& pages,
                                                      std::unordered_set<std::uint32_t>& ancestors, unsigned depth,
                                                      bool* damaged = nullptr);
[[nodiscard]] PdfResult<std::vector<PageInfo>> collect_pages_by_scan(const Resolver& resolver);

std::optional<PdfRect> parse_rect(const PdfDict& dict, std::string_view key, const Resolver& resolver);
std::optional<PdfRect> arr_to_rect(std::span<const PdfObj> arr, const Resolver& resolver);
std::vector<ObjRef> parse_contents(const PdfDict& page, const Resolver& resolver);
std::vector<ObjRef> parse_annots(const PdfDict& page, const Resolver& resolver);
PdfDict resolve_resources(const PdfDict& dict, const Resolver& resolver);
// The crop box cut to the media box; boxes that do not overlap give an
// inverted result.
PdfRect intersect_crop(const PdfRect& crop, const PdfRect& media);
// The boxes a page is shown with, as other readers take them: each box
// with its corners put in order; a media box without area (or with a
// coordinate that is no finite number) replaced by the default; the crop
// box cut to it, and left out (the media box shown whole) when the two
// share no area.
PdfRect usable_media_box(const std::optional<PdfRect>& media);
PdfRect usable_crop_box(const std::optional<PdfRect>& crop, const PdfRect& media);

}  // namespace page_tree
}  // namespace vorn_pdf_reader
