// A PDF file converted by the pdf device in memory, as `--device pdf`
// converts it: its first pages made for a device that writes PDF (text
// captured, images and shadings carried as the file holds them, forms
// recorded in their own space) and written into one file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "pdf_reader/carried_objects.h"
#include "pdf_reader/content/text_capture.h"
#include "pdf_reader/document.h"
#include "pdf_writer/pdf_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn_pdf_reader;
  static const vorn_graphics::IccCache icc;
  auto doc = PdfDocument::from_bytes_with_icc(std::span<const std::uint8_t>(data, size), icc.clone());
  if (!doc) return 0;
  vorn_graphics::FontCaptures captured;
  TextFontStore text_fonts;
  text_fonts.captures = &captured;
  CarryStore carried;
  vorn_pdf_writer::PdfDevice device(612, 792, 72, vorn_pdf_writer::FillCoordinates::FromFirstPoint);
  device.set_output(std::make_unique<vorn_pdf_writer::MemorySink>());
  for (std::size_t page = 0; page < std::min<std::size_t>(doc->page_count(), 8); ++page) {
    PageRendering rendering;
    rendering.view = PageView::WholeMediaBox;
    rendering.annotations = false;
    rendering.carry = &carried;
    auto list = doc->render_page(page, 72, &text_fonts, rendering);
    if (!list) continue;
    for (auto& [id, font] : captured.by_id) device.font_captures().by_id.emplace(id, std::move(font));
    captured.by_id.clear();
    (void)device.replay_and_show(std::move(*list), "fuzz-0001.png");
  }
  (void)device.finish();
  return 0;
}
