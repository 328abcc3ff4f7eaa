#pragma once
// Helpers of the end-to-end PNG tests: a folder of job files, one-page jobs
// run by the vorn executable, and pixels of the PNG files read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "e2e/reference_renderings.h"
#include "e2e/run_vorn.h"
#include "render/png_read_test_util.h"

namespace png_e2e {

using render_test::PngPicture;
using render_test::read_png;
using vorn_test::run_vorn;

// The folder and its files go with it. Its members are out of line, so that
// the tests that only use it do not parse <filesystem>.
struct PngDir {
  std::string path;
  explicit PngDir(const std::string& tag);
  ~PngDir();
  std::string add(const std::string& name, const std::string& text) const;
  bool has(const std::string& name) const;
};

// A US Letter page (the driver's page); the body paints on it in black,
// then showpage.
inline std::string png_page(const std::string& body) { return "%!PS\n" + body + "\nshowpage\n"; }

// Rows from the top of a Letter page at 72 dpi.
constexpr std::uint32_t png_row(double y) { return static_cast<std::uint32_t>(792 - y); }

using PngRender = ::testing::Test;

// Runs vorn with the arguments in the folder; every job must have run
// without an error.
vorn_test::RunResult png_run(const PngDir& dir, const std::vector<std::string>& args);

struct Px {
  int r, g, b, a;
  bool operator==(const Px&) const = default;
};

inline Px png_px(const PngPicture& p, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * p.width + x) * 4;
  return Px{p.rgba[i], p.rgba[i + 1], p.rgba[i + 2], p.rgba[i + 3]};
}

// The pixel as a program that honours alpha shows it over white paper.
inline Px over_white(const Px& p) {
  const auto shown = [&](int c) { return (c * p.a + 127) / 255 + 255 - p.a; };
  return Px{shown(p.r), shown(p.g), shown(p.b), 255};
}

// Found by the test messages through the pixel's own namespace.
std::ostream& operator<<(std::ostream& o, const Px& p);

// Every channel, alpha too, within `tolerance` levels.
inline bool nearly_equal(const Px& a, const Px& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
         std::abs(a.a - b.a) <= tolerance;
}

// The alpha of the box's pixels (columns x to x + width, rows y to y +
// height of the picture), row by row, for comparing what two places of a
// page hold.
inline std::vector<std::uint8_t> png_alpha_box(const PngPicture& p, std::uint32_t x, std::uint32_t y,
                                               std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> alpha;
  for (std::uint32_t row = y; row < y + height && row < p.height; ++row)
    for (std::uint32_t column = x; column < x + width && column < p.width; ++column)
      alpha.push_back(static_cast<std::uint8_t>(png_px(p, column, row).a));
  return alpha;
}

// Where the ink of the box (columns x to x + width, rows y to y + height)
// ends: the pixel edge past the last row (or, `across_columns`, the last
// column) that holds a pixel inked at least 96 of 255 (a hairline serif of
// half a pixel is), and how many pixels past that edge still hold some
// ink. A glyph whose baseline lies on a pixel edge ends there, with no ink
// beyond; 0 edge when nothing in the box is inked that much.
struct InkEdge {
  std::uint32_t edge = 0;
  std::size_t beyond = 0;
};
inline InkEdge png_ink_edge(const PngPicture& p, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                            std::uint32_t height, bool across_columns = false) {
  InkEdge e;
  const auto at = [&](std::uint32_t along, std::uint32_t line) {
    return across_columns ? png_px(p, line, along).a : png_px(p, along, line).a;
  };
  const std::uint32_t along0 = across_columns ? y : x, along1 = along0 + (across_columns ? height : width);
  const std::uint32_t line0 = across_columns ? x : y, line1 = line0 + (across_columns ? width : height);
  for (std::uint32_t line = line0; line < line1; ++line)
    for (std::uint32_t along = along0; along < along1; ++along)
      if (at(along, line) >= 96) e.edge = line + 1;
  for (std::uint32_t line = std::max(e.edge, line0); line < line1; ++line)
    for (std::uint32_t along = along0; along < along1; ++along) e.beyond += at(along, line) > 0;
  return e;
}

// The page of runs of H in Times, Helvetica and Courier at 12 points, eight
// runs of each face 70 points apart from x 40 on baselines 700, 640 and 580
// raised by k/8 pixel for the k-th run, and eight runs of Helvetica turned a
// quarter, 40 points apart from x 60 moved right by k/8 pixel, from y 300 up,
// at 72 dpi: each ends on the pixel edge nearest its baseline (a baseline
// half way going to the edge below or right of it), with no ink past it.
inline void expect_runs_on_their_nearest_edges(const PngPicture& pic) {
  const char* fonts[] = {"Times-Roman", "Helvetica", "Courier"};
  for (std::uint32_t f = 0; f < 3; ++f) {
    for (std::uint32_t k = 0; k < 8; ++k) {
      const std::uint32_t under = 92 + 60 * f;
      const InkEdge e = png_ink_edge(pic, 39 + 70 * k, under - 14, 32, 18);
      EXPECT_EQ(e.edge, k <= 4 ? under : under - 1) << fonts[f] << " raised by " << k << "/8 pixel";
      EXPECT_EQ(e.beyond, 0u) << fonts[f] << " raised by " << k << "/8 pixel";
    }
  }
  for (std::uint32_t k = 0; k < 8; ++k) {
    const std::uint32_t column = 60 + 40 * k;
    const InkEdge e = png_ink_edge(pic, column - 14, 792 - 300 - 30, 18, 28, true);
    EXPECT_EQ(e.edge, k <= 3 ? column : column + 1) << "turned a quarter, moved by " << k << "/8 pixel";
    EXPECT_EQ(e.beyond, 0u) << "turned a quarter, moved by " << k << "/8 pixel";
  }
}

// The pixels of a picture that `painted` takes for painted, and those where
// a cyan page keeps its ink under another (red and the lesser of green and
// blue below 160).
struct InkCounts {
  std::size_t painted = 0, both_inks = 0;
};
template <class Painted>
InkCounts count_inks(const PngPicture& pic, Painted painted) {
  InkCounts n;
  for (std::uint32_t y = 0; y < pic.height; ++y) {
    for (std::uint32_t x = 0; x < pic.width; ++x) {
      const Px p = png_px(pic, x, y);
      if (painted(p)) ++n.painted;
      if (p.r < 160 && std::min(p.g, p.b) < 160) ++n.both_inks;
    }
  }
  return n;
}

// How many pixels of the narrow page differ from those of the wide page in
// the same place: a page too narrow to be cut into bands against one of
// the same height drawn in several, the narrow page's columns compared;
// or the wide page's pixels from (at_x, at_y) on, for marks moved that far
// onto the narrow page.
inline std::size_t pixels_unlike_the_narrow_page(const PngPicture& narrow, const PngPicture& wide,
                                                 std::uint32_t at_x = 0, std::uint32_t at_y = 0) {
  std::size_t differ = 0;
  for (std::uint32_t y = 0; y < narrow.height && std::uint64_t{y} + at_y < wide.height; ++y)
    for (std::uint32_t x = 0; x < narrow.width && std::uint64_t{x} + at_x < wide.width; ++x)
      if (png_px(narrow, x, y) != png_px(wide, x + at_x, y + at_y)) ++differ;
  return differ;
}

// How two pictures of one size differ as shown over white paper: the
// pixels more than `tolerance` levels apart, and how many of those the
// reference leaves as paper that the drawn picture inks.
struct PictureDifference {
  std::size_t differ = 0;
  std::size_t inked_on_paper = 0;
};
inline PictureDifference picture_difference(const PngPicture& drawn, const PngPicture& reference, int tolerance) {
  PictureDifference d;
  const Px paper{255, 255, 255, 255};
  for (std::uint32_t y = 0; y < drawn.height && y < reference.height; ++y) {
    for (std::uint32_t x = 0; x < drawn.width && x < reference.width; ++x) {
      const Px a = over_white(png_px(drawn, x, y)), b = over_white(png_px(reference, x, y));
      if (nearly_equal(a, b, tolerance)) continue;
      ++d.differ;
      if (b == paper) ++d.inked_on_paper;
    }
  }
  return d;
}

inline const Px kPngInk{0, 0, 0, 255};
inline const Px kPngNothing{255, 255, 255, 0};

// Runs vorn on one page and reads page 1 back, compared with its reference.
PngPicture png_render(const PngDir& dir, const std::string& body, std::vector<std::string> extra = {});

// PDF to PNG: runs vorn on the folder's one-page PDF file NAME.pdf at 72
// dpi (with the extra arguments), which must end with 0, and reads NAME.png
// back. The caller compares the page with its reference where it has one.
struct PdfRendering {
  vorn_test::RunResult run;
  std::optional<PngPicture> pic;
};
PdfRendering render_pdf(const PngDir& dir, const std::string& name, const std::vector<std::string>& extra = {});

}  // namespace png_e2e
