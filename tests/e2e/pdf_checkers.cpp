/*
 * Finds command-line programs on PATH, runs them, turns two of their listings into rows and
 * compares page pictures by ink and by colour. run_tool gets the path from find_tool, sends the
 * output to files in the working folder and reads them back; font_rows and image_rows take such
 * text. ink_box measures the pixels that is_ink accepts, while page_difference lays both pictures
 * over white and seeks like colours nearby. A missing program or pages of unequal size are
 * reported as test failures, so these calls belong inside a running test.
 */
#include "e2e/pdf_checkers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "e2e/run_vorn.h"

namespace pdf_checkers {

std::string find_tool(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty entry in PATH stands for the current directory.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + tool;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

ToolRun run_tool(const std::string& tool, const std::vector<std::string>& args, const std::string& cwd) {
  ToolRun r;
  const std::string exe = find_tool(tool);
  if (exe.empty()) {
    ADD_FAILURE() << tool << " is missing: the PDF checkers are installed by scripts/setup in test mode";
    return r;
  }
  const std::string out_path = cwd + "/." + tool + ".out", err_path = cwd + "/." + tool + ".err";
  r.exit_code = vorn_test::run_program(exe, args, cwd, "", out_path, err_path);
  r.out = vorn_test::read_file(out_path);
  r.err = vorn_test::read_file(err_path);
  return r;
}

std::vector<FontRow> font_rows(const std::string& listing) {
  std::vector<FontRow> rows;
  std::stringstream lines(listing);
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::stringstream cols(line);
    std::vector<std::string> w;
    for (std::string t; cols >> t;) w.push_back(t);
    // ... encoding emb sub uni object generation
    if (w.size() < 8) continue;
    // The type may be one word or two, so the later columns are counted from the end: with nine
    // words, as for "CID TrueType", the type is w[1] and w[2] and the encoding w[3].
    FontRow r{w[0], "", w[w.size() - 6], w[w.size() - 5], w[w.size() - 4], w[w.size() - 3]};
    for (std::size_t i = 1; i + 6 < w.size(); ++i) r.type += (r.type.empty() ? "" : " ") + w[i];
    rows.push_back(r);
  }
  return rows;
}

std::vector<ImageRow> image_rows(const std::string& listing) {
  std::vector<ImageRow> rows;
  std::istringstream lines(listing);
  std::string line;
  for (int skip = 0; skip < 2 && std::getline(lines, line); ++skip) {
  }
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.size() >= 11) rows.push_back({f[2], f[8], static_cast<std::uint32_t>(std::stoul(f[10]))});
  }
  return rows;
}

bool is_ink(const png_e2e::PngPicture& p, std::uint32_t x, std::uint32_t y) {
  const png_e2e::Px px = png_e2e::png_px(p, x, y);
  return px.a > 127 && px.r < 128;
}

InkBox ink_box(const png_e2e::PngPicture& p, std::uint32_t top, std::uint32_t bottom) {
  InkBox b;
  for (std::uint32_t y = top; y < bottom && y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x)
      if (is_ink(p, x, y)) {
        ++b.count;
        // The box starts inverted, so the first ink pixel needs no case of its own; a band without
        // ink keeps it inverted, with a count of 0.
        b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x), b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
      }
  return b;
}

namespace {
namespace pixel_likeness {

// The pixel's colour laid over white.
std::array<int, 3> over_white(const png_e2e::PngPicture& p, std::uint32_t x, std::uint32_t y) {
  const png_e2e::Px px = png_e2e::png_px(p, x, y);
  // Adding 127 rounds to the nearest level: black at alpha 128 gives (0 + 32385 + 127) / 255 =
  // 127.
  const auto over = [&](int c) { return (c * px.a + 255 * (255 - px.a) + 127) / 255; };
  return {over(px.r), over(px.g), over(px.b)};
}

bool alike(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  for (std::size_t i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > 72) return false;
  return true;
}

// Whether a pixel within one of (x, y) in `other` has the colour `c`.
bool alike_near(const png_e2e::PngPicture& other, std::uint32_t x, std::uint32_t y, const std::array<int, 3>& c) {
  // The coordinates are unsigned: at row 0, y - 1 would wrap to a huge value and the loop would
  // not run.
  for (std::uint32_t v = y == 0 ? 0 : y - 1; v <= y + 1 && v < other.height; ++v)
    for (std::uint32_t u = x == 0 ? 0 : x - 1; u <= x + 1 && u < other.width; ++u)
      if (alike(over_white(other, u, v), c)) return true;
  return false;
}

}  // namespace pixel_likeness
}  // namespace

PageDifference page_difference(const png_e2e::PngPicture& a, const png_e2e::PngPicture& b) {
  PageDifference d;
  if (a.width != b.width || a.height != b.height) {
    ADD_FAILURE() << "pages of " << a.width << "x" << a.height << " and " << b.width << "x" << b.height;
    d.strays = 1;
    return d;
  }
  const std::array<int, 3> white{255, 255, 255};
  for (std::uint32_t y = 0; y < a.height; ++y)
    for (std::uint32_t x = 0; x < a.width; ++x) {
      const auto ca = pixel_likeness::over_white(a, x, y), cb = pixel_likeness::over_white(b, x, y);
      if (ca == white && cb == white) continue;
      ++d.painted;
      // Looked up both ways, so that a mark found in just one of the drawings counts whichever
      // drawing holds it.
      if (!pixel_likeness::alike_near(b, x, y, ca) || !pixel_likeness::alike_near(a, x, y, cb)) ++d.strays;
    }
  return d;
}

}  // namespace pdf_checkers
