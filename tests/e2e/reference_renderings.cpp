/*
 * Compares a rendered page with a small stored PNG that holds the rounded means of square pixel
 * cells instead of the pixels themselves. expect_reference names the page after the running test,
 * looks up its tolerance, reads the reference and averages the page over the same cells. When they
 * differ or no reference can be read, it makes a new grid from the page and writes it over the
 * reference or into the temporary directory. A text chunk in the PNG carries the page size, origin
 * and cell size, so the averaging can be repeated from that one file.
 */
#include "e2e/reference_renderings.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "e2e/run_vorn.h"

namespace png_e2e {

namespace {
namespace references {

using render_test::PngPicture;

// Transparent white serves twice: grid_of leaves such pixels out of the inked box, and mismatch
// expects it in the cells outside that box.
constexpr std::uint8_t kUntouched[4] = {255, 255, 255, 0};
// read_grid looks for this key, so changing it makes the stored references unreadable.
constexpr const char* kTextKey = "vorn-reference";

// The cells of a page's inked box: cell `cell` pixels square, the box's
// top-left page pixel at (x, y), a multiple of the cell.
struct Grid {
  std::uint32_t page_width = 0, page_height = 0;
  std::uint32_t x = 0, y = 0, cell = 1;
  std::uint32_t columns = 0, rows = 0;
  std::vector<std::uint8_t> rgba;  // columns * rows cells, their rounded means
};

// Opaque white counts as ink, since its alpha is 255 and not 0.
bool untouched(const std::uint8_t* p) { return std::equal(p, p + 4, kUntouched); }

// Rounds up, so a partial cell at the end counts: from 0 to 10 with cells of 4 gives (10 + 3) / 4
// = 3. The values are unsigned, so `from` must not exceed `to`.
std::uint32_t cells_over(std::uint32_t from, std::uint32_t to, std::uint32_t cell) {
  return (to - from + cell - 1) / cell;
}

// The rounded means of the cells of the page's grid of size `cell`, one row
// of cells at a time, as `visit(column, row, mean)`.
template <class Visit>
void for_each_cell_mean(const PngPicture& page, std::uint32_t cell, Visit visit) {
  const std::uint32_t columns = cells_over(0, page.width, cell);
  // One row of cells, four channels each, cleared before the next row. The sums have 64 bits
  // because a large cell of bright pixels could overflow 32.
  std::vector<std::uint64_t> sums(std::size_t{columns} * 4);
  for (std::uint32_t row = 0; row * cell < page.height; ++row) {
    std::fill(sums.begin(), sums.end(), 0);
    const std::uint32_t y_end = std::min(page.height, (row + 1) * cell);
    for (std::uint32_t y = row * cell; y < y_end; ++y) {
      const std::uint8_t* line = page.rgba.data() + std::size_t{y} * page.width * 4;
      for (std::uint32_t x = 0; x < page.width; ++x)
        for (int c = 0; c < 4; ++c) sums[std::size_t{x / cell} * 4 + c] += line[std::size_t{x} * 4 + c];
    }
    for (std::uint32_t column = 0; column < columns; ++column) {
      // Cells cut off by the page's edge divide by the pixels they really have: at width 10 and
      // cell 4, the third column is 2 pixels wide.
      const std::uint64_t n =
          std::uint64_t{std::min(page.width, (column + 1) * cell) - column * cell} * (y_end - row * cell);
      std::uint8_t mean[4];
      // Adding n / 2 rounds to nearest. Each channel is averaged on its own, without weighting by
      // alpha: one opaque black pixel among three untouched ones gives colour (765 + 2) / 4 = 191
      // and alpha (255 + 2) / 4 = 64.
      for (int c = 0; c < 4; ++c) mean[c] = static_cast<std::uint8_t>((sums[std::size_t{column} * 4 + c] + n / 2) / n);
      visit(column, row, mean);
    }
  }
}

// Finds the inked box, then the smallest cell size at which the box takes no more than
// kMaxReferenceCells cells.
Grid grid_of(const PngPicture& page) {
  Grid g;
  g.page_width = page.width;
  g.page_height = page.height;
  // The box starts inside out, so the first inked pixel sets all four sides; x1 and y1 are
  // exclusive.
  std::uint32_t x0 = page.width, y0 = page.height, x1 = 0, y1 = 0;
  for (std::uint32_t y = 0; y < page.height; ++y)
    for (std::uint32_t x = 0; x < page.width; ++x)
      if (!untouched(page.rgba.data() + (std::size_t{y} * page.width + x) * 4)) {
        x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
        y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
      }
  // Without this, the inverted box of an empty page would wrap round in cells_over.
  if (x1 == 0) x0 = y0 = 0, x1 = y1 = 1;  // nothing inked: one untouched pixel
  // The origin is rounded down to the page's cell grid at each size, which can add a cell: x0 7
  // and x1 20 with cell 4 give x 4 and (16 + 3) / 4 = 4 columns.
  for (g.cell = 1;; ++g.cell) {
    g.x = x0 / g.cell * g.cell;
    g.y = y0 / g.cell * g.cell;
    g.columns = cells_over(g.x, x1, g.cell);
    g.rows = cells_over(g.y, y1, g.cell);
    if (std::size_t{g.columns} * g.rows <= kMaxReferenceCells) break;
  }
  g.rgba.resize(std::size_t{g.columns} * g.rows * 4);
  const std::uint32_t first_column = g.x / g.cell, first_row = g.y / g.cell;
  // Averages the whole page and drops the cells outside the box, so that the kept means are those
  // mismatch will compute.
  for_each_cell_mean(page, g.cell, [&](std::uint32_t column, std::uint32_t row, const std::uint8_t* mean) {
    if (column < first_column || column >= first_column + g.columns || row < first_row ||
        row >= first_row + g.rows)
      return;
    std::copy(mean, mean + 4, g.rgba.data() + (std::size_t{row - first_row} * g.columns + column - first_column) * 4);
  });
  return g;
}

// read_grid parses this text word by word, for example "page 612 792 origin 96 200 cell 4"; change
// both together.
std::string describe(const Grid& g) {
  std::ostringstream s;
  s << "page " << g.page_width << ' ' << g.page_height << " origin " << g.x << ' ' << g.y << " cell " << g.cell;
  return s.str();
}

bool write_grid(const std::filesystem::path& path, const Grid& g) {
  std::filesystem::create_directories(path.parent_path());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const std::string text = describe(g);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  volatile bool ok = false;  // set after the setjmp, read after a longjmp
  // With no error handlers given, a libpng error jumps back here with a non-zero value, which
  // skips the block and leaves ok false for the cleanup below.
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_set_IHDR(png, info, g.columns, g.rows, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_text chunk{};
    chunk.compression = PNG_TEXT_COMPRESSION_NONE;
    chunk.key = const_cast<char*>(kTextKey);
    chunk.text = const_cast<char*>(text.c_str());
    // Has to precede png_write_info, which writes the text ahead of the image data, where
    // read_grid finds it.
    png_set_text(png, info, &chunk, 1);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (std::uint32_t row = 0; row < g.rows; ++row)
      png_write_row(png, g.rgba.data() + std::size_t{row} * g.columns * 4);
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // fclose comes first so that it runs even after a failure; its result also reveals buffered data
  // that could not be written.
  return std::fclose(f) == 0 && ok;
}

// Gives nothing for a file that cannot be opened or decoded, or that lacks the form write_grid
// produces.
std::optional<Grid> read_grid(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  Grid g;
  std::string text;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  volatile bool ok = false;  // set after the setjmp, read after a longjmp
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_read_info(png, info);
    // The rows are read straight into a buffer of 4 bytes a cell, so other pixel layouts are
    // refused.
    if (png_get_bit_depth(png, info) == 8 && png_get_color_type(png, info) == PNG_COLOR_TYPE_RGBA &&
        png_get_interlace_type(png, info) == PNG_INTERLACE_NONE) {
      g.columns = png_get_image_width(png, info);
      g.rows = png_get_image_height(png, info);
      g.rgba.resize(std::size_t{g.columns} * g.rows * 4);
      for (std::uint32_t row = 0; row < g.rows; ++row)
        png_read_row(png, g.rgba.data() + std::size_t{row} * g.columns * 4, nullptr);
      png_textp chunks = nullptr;
      const int count = png_get_text(png, info, &chunks, nullptr);
      // If no chunk has the key, text stays empty and the parse below fails.
      for (int i = 0; i < count; ++i)
        if (std::string_view(chunks[i].key) == kTextKey) text = chunks[i].text;
      ok = true;
    }
  }
  png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
  std::fclose(f);
  if (!ok) return std::nullopt;
  std::istringstream s(text);
  std::string page, origin, cell;
  s >> page >> g.page_width >> g.page_height >> origin >> g.x >> g.y >> cell >> g.cell;
  // The zero test must come before the remainders, which would divide by it. The origin has to be
  // a multiple of the cell because mismatch turns it into a column and a row by division.
  if (!s || page != "page" || origin != "origin" || cell != "cell" || g.cell == 0 || g.x % g.cell || g.y % g.cell)
    return std::nullopt;
  return g;
}

// How the page differs from the reference: empty when it matches.
std::string mismatch(const Grid& ref, const PngPicture& page, int tolerance) {
  std::ostringstream why;
  if (page.width != ref.page_width || page.height != ref.page_height) {
    why << "the page is " << page.width << " x " << page.height << ", the reference " << ref.page_width << " x "
        << ref.page_height;
    return why.str();
  }
  const std::uint32_t first_column = ref.x / ref.cell, first_row = ref.y / ref.cell;
  std::size_t cells = 0;
  int worst = -1;
  std::string worst_text;
  // Visits the cells of the whole page, not just the reference's box, so stray ink outside the box
  // is found too.
  for_each_cell_mean(page, ref.cell, [&](std::uint32_t column, std::uint32_t row, const std::uint8_t* mean) {
    const std::uint8_t* want = kUntouched;
    if (column >= first_column && column < first_column + ref.columns && row >= first_row &&
        row < first_row + ref.rows)
      want = ref.rgba.data() + (std::size_t{row - first_row} * ref.columns + column - first_column) * 4;
    // The channel that is furthest off decides: differences of 0, 1, 3 and 0 make 3, which counts
    // at a tolerance of 2.
    int diff = 0;
    for (int c = 0; c < 4; ++c) diff = std::max(diff, std::abs(int{mean[c]} - int{want[c]}));
    if (diff <= tolerance) return;
    ++cells;
    // Among equally bad cells the first in row order is reported.
    if (diff <= worst) return;
    worst = diff;
    std::ostringstream at;
    at << "pixels " << column * ref.cell << ", " << row * ref.cell << " (cell " << ref.cell << "): ("
       << int{mean[0]} << ", " << int{mean[1]} << ", " << int{mean[2]} << ", " << int{mean[3]} << ") for ("
       << int{want[0]} << ", " << int{want[1]} << ", " << int{want[2]} << ", " << int{want[3]} << ")";
    worst_text = at.str();
  });
  if (cells) why << cells << " cells beyond " << tolerance << " levels; the most at " << worst_text;
  return why.str();
}

// known-differences.txt: "NAME TOLERANCE REASON", "NAME unchecked
// REASON" or "NAME cmyk-profile REASON", one a line; "#" starts a comment
// line.
struct Known {
  std::optional<int> tolerance;  // none: not compared
  // Compared only when the run found no system CMYK profile.
  bool without_system_profile = false;
};

// Parsed once, at the first call, so a bad line is reported as a failure of whichever test asks
// first. A later line for the same name replaces an earlier one, and a file that cannot be opened
// leaves the table empty.
const std::map<std::string, Known>& known_differences() {
  static const std::map<std::string, Known> table = [] {
    std::map<std::string, Known> t;
    std::ifstream in(std::filesystem::path(VORN_REFERENCE_DIR) / "known-differences.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream s(line);
      std::string name, tolerance, reason;
      if (!(s >> name) || name.starts_with('#')) continue;
      // Skipping the blanks makes a reason of spaces alone count as empty.
      s >> tolerance >> std::ws;
      std::getline(s, reason);
      // The line is dropped, so the page falls back to the default tolerance.
      if (reason.empty()) {
        ADD_FAILURE() << "known-differences.txt: " << name << " gives no reason";
        continue;
      }
      if (tolerance == "unchecked") {
        t[name] = Known{};
      } else if (tolerance == "cmyk-profile") {
        t[name] = Known{kReferenceTolerance, true};
      } else {
        char* end = nullptr;
        const long v = std::strtol(tolerance.c_str(), &end, 10);
        // *end refuses trailing characters, as in "3x"; 255 is the largest difference a channel
        // can have.
        if (tolerance.empty() || *end || v < 0 || v > 255) {
          ADD_FAILURE() << "known-differences.txt: " << name << ": tolerance " << tolerance;
          continue;
        }
        t[name] = Known{static_cast<int>(v)};
      }
    }
    return t;
  }();
  return table;
}

// Without a part, pages are numbered from 1 in call order, as in "Suite.Test-1", so a new unnamed
// comparison ahead of others in a test shifts their names. A given part leaves the counter alone.
std::string next_name(std::string_view part) {
  static std::mutex lock;
  static std::map<std::string, int> pages;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "outside-a-test";
  // Parameterised tests have slashes in their names, which would become directories in the
  // reference's path.
  std::replace(name.begin(), name.end(), '/', '_');
  const std::lock_guard<std::mutex> hold(lock);
  return name + "-" + (part.empty() ? std::to_string(++pages[name]) : std::string(part));
}

void note_used(const std::string& list, const std::string& name) {
  std::ofstream out(list, std::ios::app);
  out << name << '\n';
}

}  // namespace references
}  // namespace

void expect_reference(const render_test::PngPicture& page, std::string_view part) {
  using namespace references;
  const std::string name = next_name(part);
  ASSERT_EQ(page.rgba.size(), std::size_t{page.width} * page.height * 4) << name << ": no page to compare";
  const auto known = known_differences().find(name);
  const Known rule = known == known_differences().end() ? Known{kReferenceTolerance} : known->second;
  const char* refresh = std::getenv("VORN_REFRESH_REFERENCES");
  // The variable both turns refreshing on and names the file that collects the names. It is noted
  // before the return below, so pages that are not compared are listed too.
  if (refresh && *refresh) note_used(refresh, name);
  if (!rule.tolerance || (rule.without_system_profile && vorn_test::last_run_loaded_system_profile())) return;
  const std::filesystem::path path = std::filesystem::path(VORN_REFERENCE_DIR) / (name + ".png");
  const std::optional<Grid> ref = read_grid(path);
  const std::string why = ref ? mismatch(*ref, page, *rule.tolerance) : "no reference " + path.string();
  // A page within tolerance keeps its stored reference even while refreshing.
  if (why.empty()) return;
  const Grid now = grid_of(page);
  if (refresh && *refresh) {
    EXPECT_TRUE(write_grid(path, now)) << "cannot write " << path;
    return;
  }
  // Outside a refresh the stored reference stays as it is, and the new grid goes to the temporary
  // directory for inspection.
  const std::filesystem::path fresh = std::filesystem::temp_directory_path() / "vorn-references" / (name + ".png");
  const bool kept = write_grid(fresh, now);
  ADD_FAILURE() << "the page differs from its reference " << name << ": " << why << "\n"
                << (kept ? "the page's reference would be " + fresh.string() + "; " : "")
                << "scripts/refresh-references takes the pages as they are now after an intended change";
}

// Returns the difference as text instead of failing the test, and uses the default tolerance
// whatever known-differences.txt says.
std::string reference_mismatch(const render_test::PngPicture& page, const std::string& name) {
  using namespace references;
  const std::filesystem::path path = std::filesystem::path(VORN_REFERENCE_DIR) / (name + ".png");
  const std::optional<Grid> ref = read_grid(path);
  return ref ? mismatch(*ref, page, kReferenceTolerance) : "no reference " + path.string();
}

}  // namespace png_e2e
