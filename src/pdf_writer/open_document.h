#pragma once
// The file of a job while its pages come, shared by the pdf device's
// sources: the device that opens it and takes in the pages, the building
// of a page's content and resources, and the end of the document.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf_writer/font_tracker.h"
#include "pdf_writer/pdf_device.h"
#include "pdf_writer/pdf_writer.h"

namespace vorn_graphics {
struct DisplayList;
}

namespace vorn_pdf_writer {

struct OpenDocument {
  PdfWriter writer;
  // Every font of the pages so far, with every code shown in it; each
  // font's number is taken when it first appears.
  FontTracker tracker;
  std::unique_ptr<ByteSink> sink;
  std::vector<PageData> pages;
  // The first failure to make or write the file; nothing more is written
  // after it, and the end of the job reports it.
  std::optional<std::string> error;
  std::uint32_t catalog = 0;
  std::uint32_t pages_node = 0;
  std::uint32_t info = 0;
  bool ended = false;
};

namespace pdf_device {

// Seconds since 1970 by the system's clock.
std::int64_t system_clock();

// The page's content stream and its resources, every object they name
// written; sets the page's contents number and resource dictionary.
void write_page_content(PdfWriter& writer, const vorn_graphics::DisplayList& list, PageData& page,
                        FontTracker& tracker, FillCoordinates fills = FillCoordinates::Page);

}  // namespace pdf_device
}  // namespace vorn_pdf_writer
