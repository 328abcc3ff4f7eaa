#pragma once
// PDF pages to PNG files: each selected page of each document becomes a
// display list, whose bands go straight into a PNG file next to its input
// (compressed on the worker pool, as the PostScript pages' are); or the same display lists handed to the pdf device, or
// dropped by the null mode. No PostScript interpreter is made for PDF input.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/icc_cli_config.h"
#include "cli/job_loop.h"
#include "core/page_selection.h"
#include "render/png_options.h"

namespace vorn_cli::pdf_pages {

struct PdfPagesOptions {
  std::optional<double> dpi;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> password;
  std::optional<vorn_core::PageSelection> pages;
  bool no_aa = false;
  bool viewport = false;
  vorn_render::PngOptions png;  // the files' encoding and output profile
};

// By name alone: ends in ".pdf", ASCII case ignored.
bool is_pdf_file(std::string_view name);
// Whether the input at `path` is a PDF document, by what it holds: a file
// that begins with "%!" or the DOS EPS header is PostScript, one with
// "%PDF-" in its first 1024 bytes is a PDF, whatever their names. The name
// decides (is_pdf_file) when the content tells neither, or when the input
// is no regular file that can be read (its first bytes are not taken from
// a pipe).
bool is_pdf_input(const std::string& path);
// The input path with a final ".pdf" or ".PDF" removed.
std::string output_stem(std::string_view input);
// "{stem}.png" for a one-page document, else "{stem}-{page:03}.png".
std::string output_name(std::string_view stem, std::size_t page_number, std::size_t page_count);
// The output name the pdf device is handed for the pages of a PDF input,
// which names its file as a PostScript job's page names that of the job:
// "{input}-0001.png", whichever page is written first.
std::string pdf_device_page_name(std::string_view input);

struct PageGeometry {
  double render_dpi = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// Pixel size and render resolution of a page of (w_pt, h_pt) points.
PageGeometry page_geometry(double w_pt, double h_pt, double dpi, std::optional<std::uint32_t> width,
                           std::optional<std::uint32_t> height);

// Renders every input. An input that cannot be read or opened prints its
// "Error: ..." line and fails the run, which goes on with the next input;
// a PNG file that cannot be created ends the run at once with 1; a page
// that cannot be rendered or written fails the run, which goes on.
RunOutcome run_pdf_pages(std::span<const std::string> inputs, const IccCliConfig& icc, const PdfPagesOptions& options);

enum class PdfDocumentDevice : std::uint8_t { Pdf, Null };
// The pdf and null modes on PDF input: every selected page is read and
// interpreted into its display list, which the pdf device takes as it
// takes the pages of a PostScript job (one PDF file per input, named as
// that input's job would name it) and the null device drops. Ends as
// run_pdf_pages; a PDF file that could not be written fails the run.
RunOutcome run_pdf_documents_on_device(std::span<const std::string> inputs, const IccCliConfig& icc,
                                       const PdfPagesOptions& options, PdfDocumentDevice device);

}  // namespace vorn_cli::pdf_pages
