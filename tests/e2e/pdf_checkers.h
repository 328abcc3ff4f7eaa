#pragma once
// The outside PDF checkers the test set-up installs (qpdf, pdffonts,
// pdftotext, pdftoppm, ...), run on files the vorn executable wrote, and
// the pages pdftoppm draws set beside the PNG pages vorn draws. A missing
// checker fails the test: scripts/setup installs them.
#include <cstdint>
#include <string>
#include <vector>

#include "e2e/png_e2e_util.h"

namespace pdf_checkers {

// The checker's path on PATH, or empty.
std::string find_tool(const std::string& tool);

struct ToolRun {
  int exit_code = -1;
  std::string out, err;
};

// Runs a checker in `cwd`; a missing one is a failure that says how to get
// it.
ToolRun run_tool(const std::string& tool, const std::vector<std::string>& args, const std::string& cwd);

// One row of "pdffonts": name, type, encoding, whether it is embedded, a
// subset, and has a ToUnicode map.
struct FontRow {
  std::string name, type, encoding, emb, sub, uni;
};
std::vector<FontRow> font_rows(const std::string& listing);

// One row of "pdfimages -list": the type, the encoding and the object
// number of an image a page shows.
struct ImageRow {
  std::string type;
  std::string encoding;
  std::uint32_t object = 0;
};
std::vector<ImageRow> image_rows(const std::string& listing);

// Ink of a page: dark and opaque.
bool is_ink(const png_e2e::PngPicture& p, std::uint32_t x, std::uint32_t y);

struct InkBox {
  std::uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
  std::size_t count = 0;
};
InkBox ink_box(const png_e2e::PngPicture& p, std::uint32_t top, std::uint32_t bottom);

// Two drawings of one page, each pixel's colour laid over white: how many
// pixels are painted (not white) in either, and how many of those have no
// pixel of like colour within a pixel of them in the other drawing. The
// rasterizers' edges differ by a pixel; another glyph, a missing glyph or
// one placed elsewhere differs in far more pixels than the edges do.
struct PageDifference {
  std::size_t painted = 0;
  std::size_t strays = 0;
};
PageDifference page_difference(const png_e2e::PngPicture& a, const png_e2e::PngPicture& b);

}  // namespace pdf_checkers
