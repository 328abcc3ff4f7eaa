#pragma once
// PDF pages to PNG files: each selected page of each document becomes a
// display list, is rendered in one call and written as one PNG file next
// to its input; or the same display lists handed to the pdf device, or
// dropped by the null mode. No PostScript interpreter is made on this road.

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

enum class PdfRoadDevice : std::uint8_t { Pdf, Null };
// The pdf and null modes on PDF input: every selected page is read and
// interpreted into its display list, which the pdf device takes as it
// takes the pages of a PostScript job (one PDF file per input, named as
// that input's job would name it) and the null device drops. The exit
// code as run_pdf_pages, and 1 when a file could not be written.
int run_pdf_documents_on_device(std::span<const std::string> inputs, const IccCliConfig& icc,
                                const PdfPagesOptions& options, PdfRoadDevice device);

}  // namespace vorn_cli::pdf_pages
