#pragma once
// PDF pages to PNG files: each selected page of each document becomes a
// display list, is rendered in one call and written as one PNG file next
// to its input. No PostScript interpreter is made on this road.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/icc_cli_config.h"
#include "core/page_selection.h"

namespace vorn_cli::pdf_pages {

struct PdfPagesOptions {
  std::optional<double> dpi;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> password;
  std::optional<vorn_core::PageSelection> pages;
  bool no_aa = false;
  bool viewport = false;
};

// By name alone: ends in ".pdf", ASCII case ignored.
bool is_pdf_file(std::string_view name);
// The input path with a final ".pdf" or ".PDF" removed.
std::string output_stem(std::string_view input);
// "{stem}.png" for a one-page document, else "{stem}-{page:03}.png".
std::string output_name(std::string_view stem, std::size_t page_number, std::size_t page_count);

struct PageGeometry {
  double render_dpi = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// Pixel size and render resolution of a page of (w_pt, h_pt) points.
PageGeometry page_geometry(double w_pt, double h_pt, double dpi, std::optional<std::uint32_t> width,
                           std::optional<std::uint32_t> height);

// Renders every input; the exit code (1 on the fatal errors, which print
// their "Error: ..." line).
int run_pdf_pages(std::span<const std::string> inputs, const IccCliConfig& icc, const PdfPagesOptions& options);

}  // namespace vorn_cli::pdf_pages
