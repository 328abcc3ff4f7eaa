#pragma once
// The page facts that rendering does not need (bleed, trim and art boxes,
// user unit, duration, transition and additional actions), for the
// inspection report.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "pdf_reader/page_tree.h"

namespace vorn_pdf_reader {

struct PageBoxes {
  PdfRect media_box{};
  // Present only when it differs from the media box.
  std::optional<PdfRect> crop_box;
  std::optional<PdfRect> bleed_box;
  std::optional<PdfRect> trim_box;
  std::optional<PdfRect> art_box;
  double user_unit = 1;
  // 0 to 359, a multiple of 90.
  std::int16_t rotate = 0;
  std::optional<double> duration;
  bool has_transition = false;
  bool has_additional_actions = false;
};

namespace page_boxes {

// None when the index is not below the page count.
std::optional<PageBoxes> parse_page_boxes(const Resolver& resolver, std::span<const PageInfo> pages,
                                          std::size_t index);

}  // namespace page_boxes
}  // namespace vorn_pdf_reader
