#pragma once
// A page's settings from the job's PAGE and PAGES pdfmark records, merged,
// as the page dictionary at the end of the file takes them.

#include <array>
#include <cstdint>
#include <optional>

#include "graphics/pdfmark_document.h"
#include "graphics/pdfmark_value.h"

namespace vorn_pdf_writer {

// A page's merged PAGE and PAGES settings.
struct EffectivePageOverride {
  std::optional<std::array<double, 4>> crop_box, bleed_box, trim_box, art_box;
  std::optional<std::int32_t> rotate;
  std::optional<vorn_graphics::PageAdditionalActions> actions;
  vorn_graphics::MarkDict extra;  // the page dictionary's other keys, as given
};

}  // namespace vorn_pdf_writer
