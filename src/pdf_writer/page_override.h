#pragma once
// A page's settings from the job's PAGE and PAGES pdfmark records, merged,
// as the page dictionary at the end of the file takes them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "graphics/pdfmark_document.h"
#include "graphics/pdfmark_value.h"

namespace vorn_graphics {
struct PdfMarkRecord;
}

namespace vorn_pdf_writer {

// A page's merged PAGE and PAGES settings.
struct EffectivePageOverride {
  std::optional<std::array<double, 4>> crop_box, bleed_box, trim_box, art_box;
  std::optional<std::int32_t> rotate;
  std::optional<vorn_graphics::PageAdditionalActions> actions;
  vorn_graphics::MarkDict extra;  // the page dictionary's other keys, as given
};

namespace pdf_device {

// Every page's merged settings from the PAGE and PAGES records in queue
// order; a PAGE value wins over a PAGES value of the same field.
std::vector<EffectivePageOverride> page_overrides(std::span<const vorn_graphics::PdfMarkRecord> records,
                                                  std::size_t page_count);

}  // namespace pdf_device

}  // namespace vorn_pdf_writer
