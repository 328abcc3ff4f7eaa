// Painting operators: the elements they append and the paint state each
// element carries, the two ways of stroking, rectangles, patterns, spot
// colours and the list that receives the elements.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/context_page.h"
#include "core/graphics_state.h"
#include "graphics/list_holding.h"
#include "ops/graphics/paint_ops.h"
#include "ops/op_table.h"
#include "ops/paint_test_util.h"
#include "ops/ps_test_util.h"

namespace {

using vorn_core::ColorSpace;
using vorn_geometry::Matrix;
using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;
using vorn_test::element_kinds;
using vorn_test::path_text;
using vorn_test::Ps;

const Matrix kPage300{300.0 / 72, 0, 0, -300.0 / 72, 0, 3300};

// Makes the dictionary the program leaves the page device.
void set_page_device(Ps& ps, const char* dict_program) {
  ps.result(dict_program);
  ps.ctx().gstate.page_device = ps.ctx().op_stack.peek().entity();
  ps.ctx().op_stack.clear();
}

void set_native_stroking(Ps& ps) { set_page_device(ps, "<< /StrokeMethod /NativeStroke /PageSize [612 792] >>"); }

const DisplayList& page(Ps& ps) { return ps.ctx().display_list; }

template <class T>
const T& element(Ps& ps, std::size_t i) {
  const T* e = page(ps).elements.at(i).get_if<T>();
  EXPECT_NE(e, nullptr) << "element " << i << " is " << page(ps).elements.at(i).kind();
  static const T empty{};
  return e ? *e : empty;
}

TEST(PaintOps, FillClosesEverySubpathAndClearsThePath) {
  const struct {
    const char* program;
    const char* path;
  } cases[] = {
      {"newpath 0 0 moveto 100 0 lineto 100 100 lineto fill", "M 0 0 L 100 0 L 100 100 Z"},
      {"0 0 moveto 100 0 lineto 100 100 lineto closepath fill", "M 0 0 L 100 0 L 100 100 Z"},
      {"0 0 moveto 1 0 lineto 5 5 moveto 6 6 lineto fill", "M 0 0 L 1 0 Z M 5 5 L 6 6 Z"},
      // Nothing is added after a close that no moveto follows.
      {"0 0 moveto 1 0 lineto closepath 2 2 lineto fill", "M 0 0 L 1 0 Z L 2 2"},
      // An empty path still paints an (empty) element, without an error.
      {"fill", ""},
  };
  for (const auto& c : cases) {
    Ps ps;
    EXPECT_EQ(ps.result(c.program), "") << c.program;
    ASSERT_EQ(element_kinds(page(ps)), "Fill") << c.program;
    const auto& f = element<DisplayElement::Fill>(ps, 0);
    EXPECT_EQ(path_text(f.path), c.path) << c.program;
    EXPECT_EQ(f.params.fill_rule, 0);
    EXPECT_TRUE(ps.ctx().gstate.path.empty());
    EXPECT_FALSE(ps.ctx().gstate.current_point);
  }
  Ps ps;
  EXPECT_EQ(ps.run("0 0 moveto 1 0 lineto 0 1 lineto eofill"), vorn_core::kStatusOk);
  EXPECT_EQ(element<DisplayElement::Fill>(ps, 0).params.fill_rule, 1);
}

TEST(PaintOps, ElementsCarryTheWholePaintState) {
  Ps ps;
  auto& gs = ps.ctx().gstate;
  gs.color = vorn_graphics::DeviceColor::from_rgb(0.25, 0.5, 0.75);
  gs.color.cmyk = vorn_graphics::Cmyk{0.1, 0.2, 0.3, 0.4};
  gs.fill_opacity = 0.5;
  gs.stroke_opacity = 0.25;
  gs.overprint = true;
  gs.alpha_is_shape = true;
  gs.rendering_intent = vorn_graphics::kIntentPerceptual;
  gs.blend_mode = vorn_graphics::kBlendMultiply;
  gs.transfer.single = std::make_shared<const std::vector<double>>(std::vector<double>{0, 1});
  gs.halftone.screen = std::make_shared<const vorn_graphics::HalftoneScreen>();
  gs.bg_ucr.black_generation = std::make_shared<const std::vector<double>>(std::vector<double>{0.5});
  gs.line_width = 2;
  gs.miter_limit = 4;
  gs.line_cap = 1;
  gs.line_join = 2;
  gs.stroke_adjust = true;
  gs.dash_array = {3, 1};
  gs.dash_offset = 1;
  gs.ctm = kPage300;
  set_native_stroking(ps);
  ASSERT_EQ(ps.result("0 0 moveto 72 0 lineto fill 0 0 moveto 72 0 lineto stroke"), "");
  ASSERT_EQ(element_kinds(page(ps)), "Fill Stroke");

  const auto& f = element<DisplayElement::Fill>(ps, 0).params;
  EXPECT_EQ(f.color.rgb, (vorn_graphics::Rgb{0.25, 0.5, 0.75}));
  EXPECT_EQ(f.color.cmyk, gs.color.cmyk);
  EXPECT_EQ(f.transfer.single, gs.transfer.single);  // shared, not copied
  EXPECT_EQ(f.halftone.screen, gs.halftone.screen);
  EXPECT_EQ(f.bg_ucr.black_generation, gs.bg_ucr.black_generation);
  EXPECT_EQ(f.ctm, vorn_graphics::kIdentity6);
  EXPECT_EQ(f.alpha, 0.5);
  EXPECT_EQ(f.overprint_mode, 0u);
  EXPECT_TRUE(f.overprint);
  EXPECT_TRUE(f.alpha_is_shape);
  EXPECT_FALSE(f.glyph_outline);
  EXPECT_FALSE(f.cmyk_source);
  EXPECT_EQ(f.rendering_intent, vorn_graphics::kIntentPerceptual);
  EXPECT_EQ(f.blend_mode, vorn_graphics::kBlendMultiply);
  EXPECT_FALSE(f.spot);

  const auto& stroke = element<DisplayElement::Stroke>(ps, 1);
  const auto& s = stroke.params;
  EXPECT_EQ(s.color.rgb, (vorn_graphics::Rgb{0.25, 0.5, 0.75}));
  EXPECT_EQ(s.transfer.single, gs.transfer.single);
  EXPECT_EQ(s.alpha, 0.25);  // the stroke opacity
  EXPECT_EQ(s.line_width, 2 * (300.0 / 72));
  EXPECT_EQ(s.dash, (std::vector<double>{3 * (300.0 / 72), 300.0 / 72}));
  EXPECT_EQ(s.dash_phase, 300.0 / 72);
  EXPECT_EQ(s.miter_limit, 4);  // never scaled
  EXPECT_EQ(s.ctm, vorn_graphics::kIdentity6);
  EXPECT_EQ(s.line_cap, 1);
  EXPECT_EQ(s.line_join, 2);
  EXPECT_TRUE(s.stroke_adjust);
  EXPECT_TRUE(s.overprint);
  EXPECT_EQ(s.blend_mode, vorn_graphics::kBlendMultiply);
  EXPECT_EQ(path_text(stroke.path), "M 0 3300 L 300 3300");  // device path, not closed
  EXPECT_TRUE(ps.ctx().gstate.path.empty());
}

TEST(PaintOps, NativeStrokeUnderAnAnisotropicCtmKeepsTheUserPath) {
  Ps ps;
  set_native_stroking(ps);
  ps.ctx().gstate.ctm = Matrix{2, 0, 0, 1, 10, 20};
  ps.ctx().gstate.dash_array = {4};
  ASSERT_EQ(ps.result("0 0 moveto 3 4 lineto 1 2 3 4 5 6 curveto stroke"), "");
  const auto& s = element<DisplayElement::Stroke>(ps, 0);
  EXPECT_EQ(path_text(s.path), "M 0 0 L 3 4 C 1 2 3 4 5 6");
  EXPECT_EQ(s.params.ctm, (vorn_graphics::Matrix6{2, 0, 0, 1, 10, 20}));
  EXPECT_EQ(s.params.line_width, 1);
  EXPECT_EQ(s.params.dash, std::vector<double>{4});

  // A rotation scales evenly: device path and scaled width.
  Ps rot;
  set_native_stroking(rot);
  rot.ctx().gstate.ctm = Matrix{0, 3, -3, 0, 0, 0};
  EXPECT_EQ(rot.run("1 0 moveto 2 0 lineto stroke"), vorn_core::kStatusOk);
  const auto& r = element<DisplayElement::Stroke>(rot, 0);
  EXPECT_EQ(path_text(r.path), "M 0 3 L 0 6");
  EXPECT_EQ(r.params.line_width, 3);
  EXPECT_EQ(r.params.ctm, vorn_graphics::kIdentity6);
  // An empty path is stroked as it is.
  EXPECT_EQ(rot.run("stroke"), vorn_core::kStatusOk);
  EXPECT_EQ(element_kinds(page(rot)), "Stroke Stroke");
}

TEST(PaintOps, StrokeMethodChoosesTheStroker) {
  // Only the name NativeStroke leaves the pen to the device.
  for (const char* pd : {"<< >>", "<< /StrokeMethod (NativeStroke) >>", "<< /StrokeMethod /Other >>"}) {
    Ps ps;
    set_page_device(ps, pd);
    ASSERT_EQ(ps.result("0 0 moveto 100 0 lineto stroke"), "") << pd;
    EXPECT_EQ(element_kinds(page(ps)), "Fill") << pd;
  }
  Ps none;  // no page device at all
  EXPECT_EQ(none.run("0 0 moveto 100 0 lineto stroke"), vorn_core::kStatusOk);
  EXPECT_EQ(element_kinds(page(none)), "Fill");
}

TEST(PaintOps, OutlineStrokeIsAtLeastOnePixelWide) {
  auto y_extent = [](const vorn_geometry::PsPath& p) {
    double lo = 1e300, hi = -1e300;
    for (const auto& s : p) {
      double y;
      if (const auto* l = std::get_if<vorn_geometry::LineTo>(&s)) y = l->y;
      else if (const auto* m = std::get_if<vorn_geometry::MoveTo>(&s)) y = m->y;
      else continue;
      lo = std::min(lo, y);
      hi = std::max(hi, y);
    }
    return hi - lo;
  };
  const struct {
    double width;
    double device_extent;
  } cases[] = {{0.1, 1.0}, {4.0, 4.0}, {0.0, 1.0}};  // the stroker draws a zero width as one unit
  for (const auto& c : cases) {
    Ps ps;
    ps.ctx().gstate.line_width = c.width;
    ASSERT_EQ(ps.result("0 0 moveto 100 0 lineto stroke"), "");
    ASSERT_EQ(element_kinds(page(ps)), "Fill");
    const auto& f = element<DisplayElement::Fill>(ps, 0);
    EXPECT_EQ(f.params.fill_rule, 0);
    EXPECT_NEAR(y_extent(f.path), c.device_extent, 1e-9) << c.width;
    EXPECT_EQ(ps.ctx().gstate.line_width, c.width);
    EXPECT_TRUE(ps.ctx().gstate.path.empty());
    EXPECT_FALSE(ps.ctx().gstate.current_point);
  }
}

TEST(PaintOps, Rectangles) {
  const vorn_test::PsCase errors[] = {
      {"[0 0 10] rectfill", "[0 0 10] !rangecheck"},
      {"[] rectfill", "[] !rangecheck"},
      {"1 2 3 (x) rectfill", "1 2 3 (x) !typecheck"},
      {"0 0 10 [1 0 0 1 0 0] rectstroke", "0 0 10 [1 0 0 1 0 0] !stackunderflow"},
      {"0 0 10 10 [1 0 0 1 0 /a] rectstroke", "0 0 10 10 [1 0 0 1 0 /a] !typecheck"},
      {"[0 0 10] matrix rectstroke", "[0 0 10] [1.0 0.0 0.0 1.0 0.0 0.0] !rangecheck"},
      {"(abcd) rectstroke", "(abcd) !typecheck"},
      {"[0 0 (a) 10] rectfill", "[0 0 (a) 10] !typecheck"},
      {"1 2 3 rectfill", "1 2 3 !stackunderflow"},
      {"rectstroke", "!stackunderflow"},
  };
  for (const auto& c : errors) {
    Ps ps;
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
    EXPECT_TRUE(page(ps).empty()) << c.program;
  }

  // An encoded number string of three numbers: the string stays.
  Ps three;
  const std::string encoded("\x95\0\0\x03\0\0\0\0\0\0\0\0\0\0\0\n", 16);
  EXPECT_EQ(three.result("<95000003 00000000 00000000 0000000a> rectstroke"), "(" + encoded + ") !rangecheck");
  EXPECT_TRUE(page(three).empty());

  Ps ps;
  ps.ctx().gstate.ctm = kPage300;
  ASSERT_EQ(ps.result("5 5 moveto [0 0 10 10 20 20 5 5] rectfill 0 0 72 36 rectfill"), "");
  ASSERT_EQ(element_kinds(page(ps)), "Fill Fill");
  const auto& two = element<DisplayElement::Fill>(ps, 0).path;
  EXPECT_EQ(two.size(), 10u);
  EXPECT_EQ(path_text(element<DisplayElement::Fill>(ps, 1).path), "M 0 3300 L 300 3300 L 300 3150 L 0 3150 Z");
  EXPECT_EQ(vorn_test::current_point_text(ps.ctx()), "20.8333333333 3279.1666666667");  // path untouched
  EXPECT_EQ(ps.run("1 2 3 4 4 packedarray rectfill"), vorn_core::kStatusOk);
  EXPECT_EQ(element_kinds(page(ps)), "Fill Fill Fill");

  // rectstroke strokes natively whatever the page device says.
  Ps st;
  st.ctx().gstate.ctm = Matrix{2, 0, 0, 2, 0, 0};
  ASSERT_EQ(st.result("1 1 2 2 rectstroke"), "");
  const auto& s = element<DisplayElement::Stroke>(st, 0);
  EXPECT_EQ(path_text(s.path), "M 2 2 L 6 2 L 6 6 L 2 6 Z");
  EXPECT_EQ(s.params.line_width, 2);
  // Under an anisotropic CTM the rectangles stay in user space, unrounded.
  Ps an;
  an.ctx().gstate.ctm = Matrix{3, 0, 0, 1, 0, 0};
  ASSERT_EQ(an.result("[0.1 0.2 0.3 0.4] rectstroke"), "");
  const auto& a = element<DisplayElement::Stroke>(an, 0);
  EXPECT_EQ(a.path.size(), 5u);
  const auto& corner = std::get<vorn_geometry::LineTo>(a.path[2]);
  EXPECT_EQ(corner.x, 0.1 + 0.3);
  EXPECT_EQ(corner.y, 0.2 + 0.4);
  EXPECT_EQ(a.params.ctm, (vorn_graphics::Matrix6{3, 0, 0, 1, 0, 0}));
  EXPECT_EQ(a.params.line_width, 1);

  // A matrix operand shapes the pen alone: the rectangle is the one the
  // CTM places, and the stroke is made under the matrix concatenated to it.
  Ps pen;
  pen.ctx().gstate.ctm = Matrix{2, 0, 0, 2, 0, 0};
  ASSERT_EQ(pen.result("1 1 2 2 [3 0 0 1 0 0] rectstroke 1 1 2 2 [2 0 0 2 0 0] rectstroke "
                       "<95000004 00000001 00000001 00000002 00000002> [1 0 0 1 0 0] rectstroke "
                       "[1 1 2 2] matrix rectstroke matrix currentmatrix"),
            "[2.0 0.0 0.0 2.0 0.0 0.0]");
  ASSERT_EQ(element_kinds(page(pen)), "Stroke Stroke Stroke Stroke");
  const auto& skewed = element<DisplayElement::Stroke>(pen, 0);
  EXPECT_EQ(skewed.params.ctm, (vorn_graphics::Matrix6{6, 0, 0, 2, 0, 0}));
  EXPECT_EQ(skewed.params.line_width, 1);
  // The rectangle goes back to the pen's space through its rounded inverse.
  EXPECT_EQ(path_text(skewed.path), "M 0.3333333334 1 L 1.0000000002 1 L 1.0000000002 3 L 0.3333333334 3 Z");
  const auto& wide = element<DisplayElement::Stroke>(pen, 1);
  EXPECT_EQ(path_text(wide.path), "M 2 2 L 6 2 L 6 6 L 2 6 Z");
  EXPECT_EQ(wide.params.line_width, 4);
  for (int i : {2, 3}) {
    const auto& plain = element<DisplayElement::Stroke>(pen, i);
    EXPECT_EQ(path_text(plain.path), "M 2 2 L 6 2 L 6 6 L 2 6 Z") << i;
    EXPECT_EQ(plain.params.line_width, 2) << i;
  }
}

TEST(PaintOps, PatternColours) {
  Ps ps;
  vorn_core::PatternData pat;
  pat.cell.push(DisplayElement{DisplayElement::ErasePage{}});
  pat.bbox = {0, 0, 8, 8};
  pat.x_step = 8;
  pat.y_step = 9;
  pat.paint_type = 2;
  pat.matrix = {2, 0, 0, 2, 1, 1};
  ps.ctx().patterns.push_back(pat);
  auto& gs = ps.ctx().gstate;
  gs.pattern = 0;
  gs.pattern_color = vorn_graphics::DeviceColor::from_gray(0.5);
  gs.color = vorn_graphics::DeviceColor::from_rgb(1, 0, 0);
  ASSERT_EQ(ps.result("0 0 moveto 10 0 lineto 0 10 lineto eofill 0 0 moveto 10 0 lineto stroke"), "");
  ASSERT_EQ(element_kinds(page(ps)), "PatternFill PatternFill");
  const auto& p = element<DisplayElement::PatternFill>(ps, 0).params;
  EXPECT_EQ(path_text(p.path), "M 0 0 L 10 0 L 0 10 Z");
  EXPECT_EQ(element_kinds(p.cell), "ErasePage");
  EXPECT_EQ(p.bbox, pat.bbox);
  EXPECT_EQ(p.x_step, 8);
  EXPECT_EQ(p.y_step, 9);
  EXPECT_EQ(p.paint_type, 2u);
  EXPECT_EQ(p.matrix, pat.matrix);
  EXPECT_EQ(p.pattern_id, 0u);
  EXPECT_EQ(p.fill_rule, 1);
  ASSERT_TRUE(p.color);
  EXPECT_EQ(p.color->rgb[0], 0.5);
  EXPECT_FALSE(p.stroke);

  // The device stroke paints its outline with the pattern too.
  set_native_stroking(ps);
  EXPECT_EQ(ps.run("0 0 moveto 10 0 lineto stroke"), vorn_core::kStatusOk);
  EXPECT_EQ(element<DisplayElement::PatternFill>(ps, 2).params.paint_type, 2u);
  // A pattern the table does not have falls back to the device colour.
  gs.pattern = 7;
  EXPECT_EQ(ps.run("0 0 10 10 rectfill"), vorn_core::kStatusOk);
  EXPECT_EQ(element<DisplayElement::Fill>(ps, 3).params.color.rgb[0], 1);
}

TEST(PaintOps, SpotColours) {
  Ps ps;
  auto& gs = ps.ctx().gstate;
  auto tint = std::make_shared<const vorn_graphics::TintLookupTable>();
  gs.tint_table = tint;
  gs.color_components = std::vector<double>{0.3};
  EXPECT_FALSE(vorn_ops::paint_ops::capture_spot_color(ps.ctx()));  // DeviceGray is no spot space

  gs.color_space = ColorSpace::Separation{{'G', 'o', 'l', 'd'}, ColorSpace{ColorSpace::DeviceRGB{}}, 3, {}};
  auto sep = vorn_ops::paint_ops::capture_spot_color(ps.ctx());
  ASSERT_TRUE(sep);
  EXPECT_EQ(sep->tints, std::vector<double>{0.3});
  EXPECT_EQ(std::get<std::string>(sep->space.names), "Gold");
  EXPECT_EQ(sep->space.alternate, vorn_graphics::ColorFamily::Rgb);
  EXPECT_EQ(sep->space.tint, tint);

  gs.color_space = ColorSpace::DeviceN{{{'A'}, {'B'}}, ColorSpace{ColorSpace::DeviceCMYK{}}, 2, 4, {}};
  gs.color_components = std::vector<double>{0.1, 0.2};
  EXPECT_EQ(ps.run("0 0 1 1 rectfill"), vorn_core::kStatusOk);
  const auto& spot = element<DisplayElement::Fill>(ps, 0).params.spot;
  ASSERT_TRUE(spot);
  EXPECT_EQ(std::get<std::vector<std::string>>(spot->space.names), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(spot->space.alternate, vorn_graphics::ColorFamily::Cmyk);

  gs.tint_table = nullptr;
  EXPECT_FALSE(vorn_ops::paint_ops::capture_spot_color(ps.ctx()));
}

// A page's list is bounded in bytes, as the PDF reader's pages are: the
// element that would pass the budget is left out with the page's one
// warning, and so is the rest of the page; the next page starts from
// nothing. The budget is large: a million simple fills fit in a third of
// it.
TEST(PaintOps, PageListIsBoundedInBytes) {
  const std::uint64_t fill_bytes = [] {
    Ps ps;
    EXPECT_EQ(ps.result("10 10 1 1 rectfill"), "");
    return vorn_graphics::held_by(page(ps)).bytes;
  }();
  EXPECT_LE(fill_bytes, 640u);
  EXPECT_LE(1'000'000 * fill_bytes, vorn_graphics::kPageListByteBudget / 3);
  Ps ps;
  EXPECT_EQ(ps.ctx().page_list_budget.budget, vorn_graphics::kPageListByteBudget);
  ps.ctx().page_list_budget.budget = 10 * fill_bytes;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ps.result("30 { 10 10 1 1 rectfill } repeat 0 0 1 1 rectstroke"), "");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(page(ps).size(), 10u);
  EXPECT_EQ(err, "warning: page content exceeds its memory limit (" + std::to_string(10 * fill_bytes) +
                     " bytes of display list); the rest of the page is skipped\n");
  ps.ctx().display_list.clear();
  testing::internal::CaptureStderr();
  EXPECT_EQ(ps.result("5 { 10 10 1 1 rectfill } repeat"), "");
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(page(ps).size(), 5u);
  EXPECT_EQ(err, "");
  // Copies of a form's elements count as they join the page.
  ps.ctx().display_list.clear();
  testing::internal::CaptureStderr();
  EXPECT_EQ(ps.result("/F << /FormType 1 /BBox [0 0 10 10] /Matrix [1 0 0 1 0 0] "
                      "/PaintProc { pop 0 0 1 1 rectfill 2 2 1 1 rectfill } >> def 20 { F execform } repeat"),
            "");
  err = testing::internal::GetCapturedStderr();
  EXPECT_LE(vorn_graphics::held_by(page(ps)).bytes, 10 * fill_bytes);
  EXPECT_GT(page(ps).size(), 4u);
  EXPECT_EQ(err.find("warning: page content exceeds its memory limit"), 0u) << err;
  EXPECT_EQ(err.find("warning", 1), std::string::npos) << err;
  // A form or pattern cell captured in the middle of the page does not
  // start the page's count again.
  ps.ctx().display_list.clear();
  testing::internal::CaptureStderr();
  EXPECT_EQ(ps.result("8 { 10 10 1 1 rectfill } repeat /G << /FormType 1 /BBox [0 0 10 10] /Matrix [1 0 0 1 0 0] "
                      "/PaintProc { pop 0 0 1 1 rectfill } >> def G execform 8 { 10 10 1 1 rectfill } repeat"),
            "");
  err = testing::internal::GetCapturedStderr();
  EXPECT_LE(vorn_graphics::held_by(page(ps)).bytes, 10 * fill_bytes);
  EXPECT_EQ(err.find("warning: page content exceeds its memory limit"), 0u) << err;

  // A page after one that passed its budget starts from nothing, also when
  // its first elements go into a group: showpage starts the budget again.
  Ps next;
  next.ctx().page_list_budget.budget = 10 * fill_bytes;
  testing::internal::CaptureStderr();
  EXPECT_EQ(next.result("30 { 10 10 1 1 rectfill } repeat showpage"), "");
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("warning: page content exceeds its memory limit"), 0u) << err;
  next.ctx().group_frames.emplace_back();
  testing::internal::CaptureStderr();
  EXPECT_EQ(next.result("3 { 10 10 1 1 rectfill } repeat"), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(element_kinds(next.ctx().group_frames.back().elements), "Fill Fill Fill");
}

// Image samples count in the page's memory, each buffer once: a page of
// many separate images ends at the budget with its warning, while a form's
// image painted again and again holds its samples once.
TEST(PaintOps, PageListCountsImageSamplesOnce) {
  constexpr std::uint64_t kBudget = std::uint64_t{1} << 20;
  const std::string picture = "128 128 8 [128 0 0 -128 0 128] {s} image";  // 16 KiB of samples
  Ps ps;
  ps.ctx().page_list_budget.budget = kBudget;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ps.result("/s 16384 string def 100 { " + picture + " } repeat"), "");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "warning: page content exceeds its memory limit (" + std::to_string(kBudget) +
                     " bytes of display list); the rest of the page is skipped\n");
  EXPECT_GT(page(ps).size(), 30u);
  EXPECT_LT(page(ps).size(), 100u);

  Ps forms;
  forms.ctx().page_list_budget.budget = kBudget;
  testing::internal::CaptureStderr();
  EXPECT_EQ(forms.result("/s 16384 string def /F << /FormType 1 /BBox [0 0 128 128] /Matrix [1 0 0 1 0 0] "
                         "/PaintProc { pop " + picture + " } >> def 100 { F execform } repeat"),
            "");
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  EXPECT_GE(page(forms).size(), 100u);
}

// A pdfmark picture's list starts empty, but the page's count goes on
// through it: painting the page after a picture does not start from
// nothing again.
TEST(PaintOps, PageListBudgetGoesOnThroughAPicture) {
  const std::uint64_t fill_bytes = [] {
    Ps ps;
    EXPECT_EQ(ps.result("10 10 1 1 rectfill"), "");
    return vorn_graphics::held_by(page(ps)).bytes;
  }();
  Ps ps;
  vorn_ops::register_picture_pdfmark(ps.ctx());
  ps.ctx().page_list_budget.budget = 10 * fill_bytes;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ps.result("8 { 10 10 1 1 rectfill } repeat "
                      "mark /_objdef {p} /BBox [0 0 100 100] /BP pdfmark 10 10 1 1 rectfill mark /EP pdfmark "
                      "8 { 10 10 1 1 rectfill } repeat"),
            "");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(page(ps).size(), 9u);
  EXPECT_EQ(err.find("warning: page content exceeds its memory limit"), 0u) << err;
}

TEST(PaintOps, ElementsGoToTheInnermostFrame) {
  Ps ps;
  ps.ctx().group_frames.emplace_back();
  ps.ctx().group_frames.emplace_back();
  ASSERT_EQ(ps.result("0 0 moveto 1 1 lineto fill 0 0 1 1 rectstroke erasepage"), "");
  EXPECT_TRUE(page(ps).empty());
  EXPECT_TRUE(ps.ctx().group_frames.front().elements.empty());
  EXPECT_EQ(element_kinds(ps.ctx().group_frames.back().elements), "Fill Stroke ErasePage");
  ps.ctx().group_frames.clear();
  EXPECT_EQ(ps.run("erasepage"), vorn_core::kStatusOk);
  EXPECT_EQ(element_kinds(page(ps)), "ErasePage");
}

}  // namespace

namespace {

// The same through the graphics-state and matrix operators a page uses.
TEST(PaintOps, WithTheGraphicsStateOperators) {
  Ps ps;
  set_native_stroking(ps);
  ps.ctx().gstate.ctm = kPage300;
  ps.ctx().gstate.default_matrix = kPage300;
  ASSERT_EQ(ps.result("2 setlinewidth [3] 0 setdash 0 0 moveto 72 0 lineto stroke "
                      "gsave 2 1 scale 0 0 moveto 10 10 lineto stroke grestore currentlinewidth"),
            "2.0");
  ASSERT_EQ(element_kinds(page(ps)), "Stroke Stroke");
  const auto& uniform = element<DisplayElement::Stroke>(ps, 0);
  EXPECT_EQ(uniform.params.line_width, 2 * (300.0 / 72));
  EXPECT_EQ(uniform.params.dash, std::vector<double>{3 * (300.0 / 72)});
  const auto& scaled = element<DisplayElement::Stroke>(ps, 1);
  // The user path comes back through the rounded inverse of the rounded
  // CTM, so it is the user path to about 1e-8.
  ASSERT_EQ(scaled.path.size(), 2u);
  const auto& end = std::get<vorn_geometry::LineTo>(scaled.path[1]);
  EXPECT_NEAR(end.x, 10, 1e-7);
  EXPECT_NEAR(end.y, 10, 1e-7);
  const vorn_graphics::Matrix6 want{2 * (300.0 / 72), 0, 0, -300.0 / 72, 0, 3300};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(scaled.params.ctm[i], want[i], 1e-9);
  EXPECT_EQ(scaled.params.line_width, 2);
}

}  // namespace
