// The 35 URW base-35 Type 1 programs against their metrics files: every
// glyph runs, its advance is the AFM width and its control box holds the
// AFM bounding box.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>

#include "fonts/type1_charstring.h"
#include "fonts/type1_font.h"
#include "fonts/type1_test_util.h"

namespace {

using namespace type1_test;
using vorn_fonts::SeacLookup;
using vorn_fonts::Type1Font;

// Starts inside out, with both minimums at +infinity and both maximums at -infinity, so the first
// point added sets all four sides. The member order matters: y0, x1 and y1 are initialised from
// x0. A box that received no point keeps x0 > x1, which is what empty() tests.
struct Box {
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
  double x1 = -x0, y1 = -x0;
  bool empty() const { return x0 > x1; }
  void add(double x, double y) {
    x0 = std::min(x0, x), y0 = std::min(y0, y);
    x1 = std::max(x1, x), y1 = std::max(y1, y);
  }
};

// Takes the control points of a curve as if they were on the outline. A cubic lies inside the hull
// of its four points, so this box holds the exact one and may be larger. ClosePath carries no
// point and adds nothing.
Box control_box(const vorn_geometry::PsPath& path) {
  Box b;
  for (const auto& s : path) {
    if (const auto* m = std::get_if<vorn_geometry::MoveTo>(&s)) b.add(m->x, m->y);
    if (const auto* l = std::get_if<vorn_geometry::LineTo>(&s)) b.add(l->x, l->y);
    if (const auto* c = std::get_if<vorn_geometry::CurveTo>(&s)) {
      b.add(c->x1, c->y1);
      b.add(c->x2, c->y2);
      b.add(c->x3, c->y3);
    }
  }
  return b;
}

// Values of one coordinate of a cubic at its end points and its extrema.
void cubic_range(double p0, double p1, double p2, double p3, double& lo, double& hi) {
  auto at = [&](double t) {
    const double u = 1 - t;
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
  };
  auto take = [&](double v) { lo = std::min(lo, v), hi = std::max(hi, v); };
  // The end points always count; a root of the derivative counts only strictly inside (0, 1),
  // since outside it the curve is not drawn.
  take(p0);
  take(p3);
  // The derivative is 3(a t^2 + b t + c).
  const double a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
  auto root = [&](double t) {
    if (t > 0 && t < 1) take(at(t));
  };
  // With a near zero the derivative is linear, and dividing by 2a would blow up. Points 0, 1, 1, 0
  // give a = 0, b = -2, c = 1, so t = 0.5 and the extremum is 0.75, where the control points reach
  // 1. If b vanishes too, the slope is constant and the end points suffice.
  if (std::fabs(a) < 1e-12) {
    if (std::fabs(b) > 1e-12) root(-c / b);
  } else if (const double d = b * b - 4 * a * c; d >= 0) {
    root((-b + std::sqrt(d)) / (2 * a));
    root((-b - std::sqrt(d)) / (2 * a));
  }
}

// The exact bounding box of the outline.
Box tight_box(const vorn_geometry::PsPath& path) {
  Box b;
  // A CurveTo holds only its last three points, so the current point has to be carried along as
  // the first one of the next cubic.
  double cx = 0, cy = 0;
  for (const auto& s : path) {
    if (const auto* m = std::get_if<vorn_geometry::MoveTo>(&s)) {
      b.add(m->x, m->y);
      cx = m->x, cy = m->y;
    } else if (const auto* l = std::get_if<vorn_geometry::LineTo>(&s)) {
      b.add(l->x, l->y);
      cx = l->x, cy = l->y;
    } else if (const auto* c = std::get_if<vorn_geometry::CurveTo>(&s)) {
      // The box sides go in by reference, so each call widens the box in place along one axis.
      cubic_range(cx, c->x1, c->x2, c->x3, b.x0, b.x1);
      cubic_range(cy, c->y1, c->y2, c->y3, b.y0, b.y1);
      cx = c->x3, cy = c->y3;
    }
  }
  return b;
}

// A MoveTo that starts no contour (the last segment, or one followed by
// another MoveTo) adds nothing to the glyph's outline.
vorn_geometry::PsPath drawn_part(const vorn_geometry::PsPath& path) {
  vorn_geometry::PsPath out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const bool move = std::holds_alternative<vorn_geometry::MoveTo>(path[i]);
    // The size test comes first so that path[i + 1] is never read past the end. Of a run of
    // MoveTos only the last survives, and only if another segment follows: move, move, line
    // becomes move, line.
    if (move && (i + 1 == path.size() || std::holds_alternative<vorn_geometry::MoveTo>(path[i + 1]))) continue;
    out.push_back(path[i]);
  }
  return out;
}

std::vector<std::filesystem::path> urw_programs() {
  std::vector<std::filesystem::path> out;
  // With an error code a missing directory gives an empty range instead of an exception, and the
  // count check in the test then reports it.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(urw_dir(), ec)) {
    if (e.path().extension() == ".t1") out.push_back(e.path());
  }
  // Directory order is unspecified; sorting keeps the order of failures the same from run to run.
  std::sort(out.begin(), out.end());
  return out;
}

// Works in two passes for each font: first every charstring is run and its result kept by name,
// then the AFM entries are looked up among those results. Glyphs that the AFM file does not list
// must therefore still run without an error.
TEST(UrwFonts, EveryGlyphMatchesTheMetrics) {
  const auto programs = urw_programs();
  ASSERT_EQ(programs.size(), 35u) << "the fonts-urw-base35 package belongs to the test set-up (scripts/setup)";
  std::size_t glyphs_checked = 0, accented = 0;
  for (const auto& path : programs) {
    const std::string stem = path.stem().string();
    SCOPED_TRACE(stem);
    const auto parsed = vorn_fonts::type1_parser::parse_type1(read_file(path.string()));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const Type1Font& font = *parsed;
    EXPECT_EQ(font.font_name, stem);
    EXPECT_EQ(font.len_iv, 4);
    ASSERT_FALSE(font.charstrings.empty());
    EXPECT_FALSE(font.subrs.empty());

    // A seac glyph is built from a base and an accent, which the interpreter asks for by name. The
    // lambda holds a reference to the font, so it must not outlive it.
    const SeacLookup lookup = [&font](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
      const auto it = font.charstrings.find(name);
      if (it == font.charstrings.end()) return std::nullopt;
      return it->second;
    };
    std::map<std::string, vorn_fonts::CharstringResult, std::less<>> results;
    for (const auto& [name, bytes] : font.charstrings) {
      auto r = vorn_fonts::charstring::execute_charstring_ex(bytes, font.subrs, font.len_iv, false, lookup);
      ASSERT_TRUE(r.has_value()) << name << ": " << r.error();
      // Accented glyphs are the ones whose bytes decrypt to a seac (12 6).
      const auto plain = vorn_fonts::charstring::decrypt_charstring(bytes, font.len_iv);
      // Written as i + 1 < size because size - 1 would wrap round for an empty charstring. The
      // break counts a glyph once however many matches it has.
      for (std::size_t i = 0; i + 1 < plain.size(); ++i) {
        if (plain[i] == 12 && plain[i + 1] == 6) {
          ++accented;
          break;
        }
      }
      results.emplace(name, std::move(*r));
    }

    const std::string afm = (path.parent_path() / (stem + ".afm")).string();
    const auto metrics = read_afm(afm);
    ASSERT_FALSE(metrics.empty()) << afm;
    for (const AfmGlyph& g : metrics) {
      SCOPED_TRACE(g.name);
      const auto it = results.find(g.name);
      ASSERT_NE(it, results.end());
      const auto& r = it->second;
      EXPECT_EQ(r.width.x, g.wx);
      EXPECT_EQ(r.width.y, 0);
      const Box box = control_box(drawn_part(r.path));
      // Glyphs without an outline, such as a space, must have a metrics box of no extent. They
      // skip the box comparisons and are not counted.
      if (box.empty()) {
        EXPECT_TRUE(g.llx == g.urx && g.lly == g.ury) << "an empty outline with a bounding box";
        continue;
      }
      EXPECT_LE(box.x0, g.llx);
      EXPECT_LE(box.y0, g.lly);
      EXPECT_GE(box.x1, g.urx);
      EXPECT_GE(box.y1, g.ury);
      // And the metrics box (whole units, between the exact box and the
      // control box) holds the exact box.
      const Box exact = tight_box(drawn_part(r.path));
      // The one-unit margin allows for the rounding of the metrics: an exact left side of 49.6
      // against an AFM value of 50 passes, since 49.6 >= 49.
      EXPECT_GE(exact.x0, g.llx - 1);
      EXPECT_GE(exact.y0, g.lly - 1);
      EXPECT_LE(exact.x1, g.urx + 1);
      EXPECT_LE(exact.y1, g.ury + 1);
      ++glyphs_checked;
    }
  }
  // Guards against a run that passes because it compared little: over 35 fonts this asks for more
  // than 571 outlined glyphs each on average.
  EXPECT_GT(glyphs_checked, 20000u);
  EXPECT_GT(accented, 0u) << "no accented glyph exercised the seac composition";
  RecordProperty("glyphs_checked", static_cast<int>(glyphs_checked));
  RecordProperty("accented", static_cast<int>(accented));
}

}  // namespace
