// execform and makepattern / setpattern as programs and the display list
// and pattern table they leave: one PaintProc run per form, the replay of
// each element kind through the form matrix, the capture's list and CTM
// put back on every exit (errors and self-recursion included), the checks
// and their error order, and the pattern records.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/context.h"
#include "core/graphics_state.h"
#include "graphics/display_list.h"
#include "ops/color/halftone_ops.h"
#include "ops/ps_test_util.h"
#include "ops/text_test_util.h"

namespace {

using namespace vorn_core;
using vorn_graphics::DisplayElement;
using vorn_test::Ps;
using vorn_test::PsCase;

const std::vector<DisplayElement>& page(Ps& ps) { return ps.ctx().display_list.elements; }

namespace form_checks {

void run_cases(Ps& ps, std::span<const PsCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

void native_stroking(Ps& ps) {
  ASSERT_EQ(ps.run("<< /StrokeMethod /NativeStroke >>"), kStatusOk);
  ps.ctx().gstate.page_device = ps.ctx().op_stack.peek().entity();
  ps.ctx().op_stack.clear();
}

template <class T>
std::vector<const T*> elements_of(const std::vector<DisplayElement>& els) {
  std::vector<const T*> out;
  for (const auto& e : els)
    if (const T* p = e.get_if<T>()) out.push_back(p);
  return out;
}

}  // namespace form_checks

std::array<double, 2> first_point(const vorn_geometry::PsPath& p) {
  const auto& m = std::get<vorn_geometry::MoveTo>(p.front());
  return {m.x, m.y};
}

// A form that counts its PaintProc runs in /runs and fills its box.
constexpr const char* kCountingForm =
    "/runs 0 def /f << /FormType 1 /BBox [0 0 10 10] /Matrix [1 0 0 1 0 0] "
    "/PaintProc {pop /runs runs 1 add def 0 0 10 10 rectfill} >> def ";

TEST(FormOps, RunsPaintProcOnceAndPaintsEveryUse) {
  Ps ps;
  ASSERT_EQ(ps.result(std::string(kCountingForm) +
                      "f execform gsave 100 200 translate 2 2 scale f execform grestore runs f /Implementation get"),
            "1 true");
  const auto fills = form_checks::elements_of<DisplayElement::Fill>(page(ps));
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(first_point(fills[0]->path), (std::array<double, 2>{0, 0}));
  EXPECT_EQ(first_point(fills[1]->path), (std::array<double, 2>{100, 200}));
  const auto& l = std::get<vorn_geometry::LineTo>(fills[1]->path[2]);
  EXPECT_EQ(l.x, 120);
  EXPECT_EQ(l.y, 220);
  EXPECT_EQ(fills[1]->params.ctm, vorn_graphics::kIdentity6);
  // Each use is clipped to the box and put back by grestore.
  EXPECT_EQ(form_checks::elements_of<DisplayElement::Clip>(page(ps)).size(), 2u);
  EXPECT_EQ(ps.ctx().gstate_stack.size(), 0u);
  EXPECT_EQ(ps.ctx().form_cache.size(), 1u);
}

// Text shown in a form leaves glyph fills that hold no path of their own;
// each use places their outlines through the form's matrix.
TEST(FormOps, TextInAFormIsPlacedAtEveryUse) {
  Ps ps;
  vorn_test::use_built_in_fonts(ps.ctx());
  ASSERT_EQ(ps.result("/runs 0 def /f << /FormType 1 /BBox [0 0 100 100] /Matrix [1 0 0 1 0 0] /PaintProc {pop "
                      "/runs runs 1 add def /Times-Roman findfont 50 scalefont setfont 10 10 moveto (H) show} >> def "
                      "f execform gsave 100 200 translate 2 2 scale f execform grestore runs"),
            "1");
  const auto fills = form_checks::elements_of<DisplayElement::Fill>(page(ps));
  ASSERT_EQ(fills.size(), 2u);
  const vorn_test::Box a = vorn_test::path_box(*fills[0]), b = vorn_test::path_box(*fills[1]);
  EXPECT_GT(a.width(), 10);
  EXPECT_NEAR(b.x0, 100 + 2 * a.x0, 1e-6);
  EXPECT_NEAR(b.y0, 200 + 2 * a.y0, 1e-6);
  EXPECT_NEAR(b.width(), 2 * a.width(), 1e-6);
  EXPECT_NEAR(b.height(), 2 * a.height(), 1e-6);
}

// Implementation is written with the copy restore relies on: a restore
// takes it away, and the next use captures the form anew.
TEST(FormOps, RestoreTakesImplementationAway) {
  Ps ps;
  ASSERT_EQ(ps.result(std::string(kCountingForm) +
                      "/s save def f execform s restore f /Implementation known runs f execform runs "
                      "f /Implementation known"),
            "false 0 1 true");
  EXPECT_EQ(ps.ctx().form_cache.size(), 1u);
}

TEST(FormOps, StrokeWidthAndDashScaledByTheFormMatrix) {
  Ps ps;
  form_checks::native_stroking(ps);
  ASSERT_EQ(ps.result("/f << /FormType 1 /BBox [0 0 100 100] /Matrix [2 0 0 2 0 0] "
                      "/PaintProc {pop 0 5 moveto 50 5 lineto [3 3] 1 setdash 1 setlinewidth stroke} >> def "
                      "f execform gsave 3 3 scale f execform grestore"),
            "");
  const auto strokes = form_checks::elements_of<DisplayElement::Stroke>(page(ps));
  ASSERT_EQ(strokes.size(), 2u);
  const double scales[] = {2, 6};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& p = strokes[i]->params;
    EXPECT_EQ(p.line_width, scales[i]);
    EXPECT_EQ(p.dash, (std::vector<double>{3 * scales[i], 3 * scales[i]}));
    EXPECT_EQ(p.dash_phase, scales[i]);
    EXPECT_EQ(p.ctm, vorn_graphics::kIdentity6);
    EXPECT_EQ(first_point(strokes[i]->path), (std::array<double, 2>{0, 5 * scales[i]}));
  }
  // A stroke made under a skewed CTM keeps its user-space path and gets the
  // form matrix after its own.
  ps.ctx().display_list.clear();
  ASSERT_EQ(ps.result("/g << /FormType 1 /BBox [0 0 100 100] /Matrix [1 0 0 1 10 0] "
                      "/PaintProc {pop 1 3 scale 0 0 moveto 5 0 lineto stroke} >> def g execform"),
            "");
  const auto skewed = form_checks::elements_of<DisplayElement::Stroke>(page(ps));
  ASSERT_EQ(skewed.size(), 1u);
  EXPECT_EQ(skewed[0]->params.ctm, (vorn_graphics::Matrix6{1, 0, 0, 3, 10, 0}));
  EXPECT_EQ(first_point(skewed[0]->path), (std::array<double, 2>{0, 0}));
  EXPECT_EQ(skewed[0]->params.line_width, 1.0);
}

TEST(FormOps, ElementsOfTheFirstUseAndCopies) {
  Ps ps;
  // The colour of the first use is part of the form.
  ASSERT_EQ(ps.result("/f << /FormType 1 /BBox [0 0 1 1] /Matrix [1 0 0 1 0 0] "
                      "/PaintProc {pop 0 0 1 1 rectfill} >> def "
                      "1 0 0 setrgbcolor f execform 0 0 1 setrgbcolor f execform"),
            "");
  const auto fills = form_checks::elements_of<DisplayElement::Fill>(page(ps));
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[1]->params.color.rgb, (vorn_graphics::Rgb{1, 0, 0}));
  // A copy carries Implementation but has no cache entry: nothing painted.
  ps.ctx().display_list.clear();
  ASSERT_EQ(ps.result("/runs 0 def f dup length dict copy dup /PaintProc {pop /runs 1 def 0 0 1 1 rectfill} put "
                      "execform runs"),
            "0");
  EXPECT_TRUE(form_checks::elements_of<DisplayElement::Fill>(page(ps)).empty());
  // Still clipped to the box and restored.
  EXPECT_EQ(form_checks::elements_of<DisplayElement::Clip>(page(ps)).size(), 1u);
}

TEST(FormOps, OperandChecks) {
  Ps ps;
  const PsCase cases[] = {
      {"execform", "!stackunderflow"},
      {"5 execform", "5 !typecheck"},
      {"<< /BBox [0 0 1 1] /Matrix [1 0 0 1 0 0] /PaintProc {pop} >> execform length", "3 !typecheck"},
      {"<< /FormType 2 /BBox [0 0 1 1] /Matrix [1 0 0 1 0 0] /PaintProc {pop} >> execform length", "4 !rangecheck"},
      {"<< /FormType 1 /Matrix [1 0 0 1 0 0] /PaintProc {pop} >> execform length", "3 !typecheck"},
      {"<< /FormType 1 /BBox [0 0 1 1] /PaintProc {pop} >> execform length", "3 !typecheck"},
      {"<< /FormType 1 /BBox [0 0 1 1] /Matrix [1 0 0 1 0 0] >> execform length", "3 !typecheck"},
      // Past the first checks the dictionary is gone; the gsave stays.
      {"<< /FormType 1 /BBox [0 0 1] /Matrix [1 0 0 1 0 0] /PaintProc {pop} >> execform count", "0 !rangecheck"},
      {"grestoreall << /FormType 1 /BBox [0 0 1 /x] /Matrix [1 0 0 1 0 0] /PaintProc {pop} >> execform", "!typecheck"},
      {"grestoreall << /FormType 1 /BBox 5 /Matrix [1 0 0 1 0 0] /PaintProc {pop} >> execform", "!typecheck"},
      {"grestoreall << /FormType 1 /BBox [0 0 1 1] /Matrix [1 0 0] /PaintProc {pop} >> execform", "[1 0 0] !rangecheck"},
      // A later use checks nothing but Matrix and BBox.
      {"grestoreall << /Implementation 0 >> execform", "!typecheck"},
      {"grestoreall << /Implementation 0 /Matrix [1 0 0 1 0 0] /BBox [0 0 1 1] >> execform", ""},
  };
  form_checks::run_cases(ps, cases);
  EXPECT_TRUE(ps.ctx().form_cache.empty());
  // The box is not normalised.
  ps.ctx().display_list.clear();
  ASSERT_EQ(ps.result("grestoreall {<< /FormType 1 /BBox [10 10 0 0] /Matrix [1 0 0 1 0 0] "
                      "/PaintProc {pop stop} >> execform} stopped clippath pathbbox"),
            "true 0.0 0.0 10.0 10.0");
  // A packed array is a box.
  ASSERT_EQ(ps.result("true setpacking /b {0 0 5 5} cvlit def false setpacking "
                      "<< /FormType 1 /BBox b /Matrix [1 0 0 1 0 0] /PaintProc {pop} >> execform"),
            "");
}

TEST(FormOps, AFailingPaintProcLeavesNoEntryAndPutsTheListBack) {
  Ps ps;
  ASSERT_EQ(ps.result("/n 0 def /f << /FormType 1 /BBox [0 0 1 1] /Matrix [2 0 0 2 0 0] "
                      "/PaintProc {pop /n n 1 add def 0 0 1 1 rectfill n 1 eq {stop} if} >> def "
                      "0 0 5 5 rectfill {f execform} stopped matrix currentmatrix"),
            "true [2.0 0.0 0.0 2.0 0.0 0.0]");
  EXPECT_TRUE(ps.ctx().form_cache.empty());
  EXPECT_EQ(ps.result("f /Implementation known"), "false");
  // The page list is the one from before, without the captured fill.
  EXPECT_EQ(form_checks::elements_of<DisplayElement::Fill>(page(ps)).size(), 1u);
  // The next use runs PaintProc again.
  ASSERT_EQ(ps.result("grestoreall f execform n"), "2");
  EXPECT_EQ(form_checks::elements_of<DisplayElement::Fill>(page(ps)).size(), 2u);
}

TEST(FormOps, SelfRecursionEndsWithAnErrorAndEverythingPutBack) {
  Ps ps(Ps::Options{.keep_errordict = true});
  ASSERT_EQ(ps.result("/f << /FormType 1 /BBox [0 0 1 1] /Matrix [1 0 0 1 0 0] "
                      "/PaintProc {0 0 1 1 rectfill execform} >> def "
                      "0 0 3 3 rectfill 5 6 translate {f execform} stopped /r exch def clear r matrix currentmatrix"),
            "true [1.0 0.0 0.0 1.0 5.0 6.0]");
  EXPECT_TRUE(ps.ctx().form_cache.empty());
  EXPECT_TRUE(ps.ctx().group_frames.empty());
  EXPECT_EQ(ps.ctx().capture_frame_floor, 0u);
  const auto fills = form_checks::elements_of<DisplayElement::Fill>(page(ps));
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(first_point(fills[0]->path), (std::array<double, 2>{0, 0}));
  // The same for a pattern whose PaintProc paints with a pattern made
  // from itself, when the pattern is first painted.
  ASSERT_EQ(ps.result("grestoreall"), "");
  const std::size_t depth = ps.ctx().gstate_stack.size();
  ASSERT_EQ(ps.result("/p << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 "
                      "/PaintProc {matrix makepattern setpattern 0 0 1 1 rectfill} >> def "
                      "p matrix makepattern setpattern {0 0 1 1 rectfill} stopped /r exch def clear r "
                      "matrix currentmatrix"),
            "true [1.0 0.0 0.0 1.0 5.0 6.0]");
  EXPECT_GT(ps.ctx().patterns.size(), 1u);
  EXPECT_EQ(ps.ctx().gstate_stack.size(), depth);
  EXPECT_TRUE(ps.ctx().group_frames.empty());
  EXPECT_EQ(ps.ctx().capture_frame_floor, 0u);
  EXPECT_EQ(form_checks::elements_of<DisplayElement::Fill>(page(ps)).size(), 1u);
  EXPECT_TRUE(form_checks::elements_of<DisplayElement::PatternFill>(page(ps)).empty());
}

TEST(FormOps, NestedFormsAndGroups) {
  Ps ps;
  // The inner form is captured on its own; its replay, through the inner
  // matrix, becomes part of the outer form.
  ASSERT_EQ(ps.result("/inner << /FormType 1 /BBox [0 0 10 10] /Matrix [1 0 0 1 3 0] "
                      "/PaintProc {pop 0 0 1 1 rectfill} >> def "
                      "/outer << /FormType 1 /BBox [0 0 10 10] /Matrix [1 0 0 1 0 4] "
                      "/PaintProc {pop inner execform} >> def outer execform"),
            "");
  EXPECT_EQ(ps.ctx().form_cache.size(), 2u);
  auto fills = form_checks::elements_of<DisplayElement::Fill>(page(ps));
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(first_point(fills[0]->path), (std::array<double, 2>{3, 4}));
  // Inside an open group, the form paints into the group's list.
  ps.ctx().display_list.clear();
  ASSERT_EQ(ps.result("<< /BBox [0 0 100 100] >> begintransparencygroup outer execform outer execform"), "");
  ASSERT_EQ(ps.ctx().group_frames.size(), 1u);
  EXPECT_EQ(form_checks::elements_of<DisplayElement::Fill>(ps.ctx().group_frames.back().elements.elements).size(), 2u);
  EXPECT_TRUE(form_checks::elements_of<DisplayElement::Fill>(page(ps)).empty());
  // A PaintProc cannot close a group opened outside it.
  ASSERT_EQ(ps.result("/g << /FormType 1 /BBox [0 0 1 1] /Matrix [1 0 0 1 0 0] "
                      "/PaintProc {pop grestore endtransparencygroup} >> def g execform"),
            "!rangecheck");
  ASSERT_EQ(ps.ctx().group_frames.size(), 1u);
  EXPECT_EQ(ps.ctx().capture_frame_floor, 0u);
  ASSERT_EQ(ps.result("endtransparencygroup"), "");
  EXPECT_TRUE(ps.ctx().group_frames.empty());
  // A group the PaintProc leaves open ends with it.
  ASSERT_EQ(ps.result("/h << /FormType 1 /BBox [0 0 1 1] /Matrix [1 0 0 1 0 0] "
                      "/PaintProc {pop << /BBox [0 0 1 1] >> begintransparencygroup} >> def h execform"),
            "");
  EXPECT_TRUE(ps.ctx().group_frames.empty());
}

// ---- Patterns ----

constexpr const char* kPattern =
    "/pd << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 20 /YStep 20 "
    "/PaintProc {pop 0 0 10 10 rectfill} >> def ";

TEST(PatternOps, MakepatternRecordsThePattern) {
  Ps ps;
  ASSERT_EQ(ps.result(std::string(kPattern) +
                      "10 20 translate /a pd [2 0 0 2 5 5] makepattern def a /Implementation get a /XStep get "
                      "pd [1 0 0 1 0 0] makepattern /Implementation get"),
            "0 20 1");
  ASSERT_EQ(ps.ctx().patterns.size(), 2u);
  {
    const PatternData& p = ps.ctx().patterns[0];
    EXPECT_EQ(p.matrix, (std::array<double, 6>{2, 0, 0, 2, 15, 25}));
    EXPECT_EQ(p.bbox, (std::array<double, 4>{0, 0, 10, 10}));
    EXPECT_EQ(p.x_step, 20);
    EXPECT_EQ(p.y_step, 20);
    EXPECT_EQ(p.paint_type, 1u);
    EXPECT_EQ(p.tiling_type, 1u);
    // The cell waits for the pattern's first use.
    EXPECT_TRUE(p.cell.empty());
    EXPECT_TRUE(p.pending);
  }
  EXPECT_TRUE(page(ps).empty());
  EXPECT_EQ(ps.result("matrix currentmatrix"), "[1.0 0.0 0.0 1.0 10.0 20.0]");
  // makepattern leaves the path and the current point as they were.
  EXPECT_EQ(ps.result("newpath 1 1 moveto 5 1 lineto pd matrix makepattern pop currentpoint"), "5.0 1.0");
  EXPECT_EQ(ps.ctx().gstate.path.size(), 2u);
  // The first fill paints the cell: one fill in pattern space, whatever the
  // CTM of the use; the pattern matrix stays the one makepattern fixed.
  ASSERT_EQ(ps.result("newpath 3 3 scale a setpattern 0 0 1 1 rectfill 0 0 1 1 rectfill"), "");
  {
    const PatternData& p = ps.ctx().patterns[0];
    EXPECT_FALSE(p.pending);
    ASSERT_EQ(p.cell.size(), 1u);
    const auto* f = p.cell.elements[0].get_if<DisplayElement::Fill>();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(first_point(f->path), (std::array<double, 2>{0, 0}));
    EXPECT_EQ(p.matrix, (std::array<double, 6>{2, 0, 0, 2, 15, 25}));
  }
  const auto fills = form_checks::elements_of<DisplayElement::PatternFill>(page(ps));
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[1]->params.cell.size(), 1u);
  EXPECT_EQ(fills[1]->params.matrix, (std::array<double, 6>{2, 0, 0, 2, 15, 25}));
  // The copy holds every entry plus Implementation; the operand is untouched.
  EXPECT_EQ(ps.result("pd matrix makepattern length pd length pd /Implementation known"), "8 7 false");
}

// The PaintProc runs when the pattern is first painted, in a graphics state
// of its own: the one makepattern saw (its colour, its line width), with
// the names the program defined by then.
TEST(PatternOps, ThePaintProcRunsAtTheFirstUse) {
  Ps ps(Ps::Options{.keep_errordict = true});
  ASSERT_EQ(ps.result("/pc << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
                      "/PaintProc {pop w 0 0 5 5 rectclip 0 0 moveto 10 10 lineto stroke} >> def "
                      "0 0 1 setrgbcolor 4 setlinewidth /p pc matrix makepattern def "
                      "/w {currentlinewidth 2 mul setlinewidth} def 1 setlinewidth "
                      "p setpattern 0 0 100 100 rectfill currentlinewidth clippath pathbbox"),
            "1.0 0.0 0.0 612.0 792.0");
  const vorn_graphics::DisplayList& cell = ps.ctx().patterns.back().cell;
  ASSERT_EQ(cell.size(), 2u);
  EXPECT_TRUE(cell.elements[0].get_if<DisplayElement::Clip>());
  const auto* outline = cell.elements[1].get_if<DisplayElement::Fill>();
  ASSERT_NE(outline, nullptr);
  EXPECT_EQ(outline->params.color.rgb, (vorn_graphics::Rgb{0, 0, 1}));
  // The outline of a line 8 wide (4 doubled) from (0, 0) to (10, 10).
  double x_min = 1e9;
  for (const auto& seg : outline->path)
    if (const auto* l = std::get_if<vorn_geometry::LineTo>(&seg)) x_min = std::min(x_min, l->x);
  EXPECT_NEAR(x_min, -4 / std::sqrt(2.0), 1e-6);
  EXPECT_EQ(ps.ctx().gstate_stack.size(), 0u);
  // A PaintProc that fails leaves the cell to the next use, which fails
  // again.
  ASSERT_EQ(ps.result("/q pc dup length dict copy dup /PaintProc {pop nosuchname} put matrix makepattern def "
                      "q setpattern {0 0 1 1 rectfill} stopped {0 0 1 1 rectfill} stopped"),
            "/nosuchname true /nosuchname true");
  EXPECT_TRUE(ps.ctx().patterns.back().pending);
}

// A restore past the makepattern of a pattern not yet painted drops what
// its PaintProc needed (the restore frees it), and the pattern then paints
// nothing.
TEST(PatternOps, PendingCellsGoWithTheirRestore) {
  Ps ps(Ps::Options{.keep_errordict = true});
  ASSERT_EQ(ps.result("/pd << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
                      "/PaintProc { pop 0 0 10 10 rectfill } >> def /kept pd matrix makepattern def "
                      "save pd matrix makepattern pop restore"),
            "");
  ASSERT_EQ(ps.ctx().patterns.size(), 2u);
  EXPECT_TRUE(ps.ctx().patterns[0].pending);
  EXPECT_FALSE(ps.ctx().patterns[1].pending);
  ASSERT_EQ(ps.result("save kept setpattern 0 0 5 5 rectfill restore"), "");
  EXPECT_FALSE(ps.ctx().patterns[0].pending);
  EXPECT_EQ(ps.ctx().patterns[0].cell.size(), 1u);
}

TEST(PatternOps, MakepatternChecks) {
  Ps ps;
  ASSERT_EQ(ps.run(kPattern), kStatusOk);
  const PsCase cases[] = {
      {"makepattern", "!stackunderflow"},
      {"pd makepattern", "<<>> !stackunderflow"},
      {"pd [1 0 0 1 0] makepattern", "<<>> [1 0 0 1 0] !typecheck"},
      {"pd [1 0 0 1 0 /x] makepattern", "<<>> [1 0 0 1 0 /x] !typecheck"},
      {"5 matrix makepattern length", "5 6 !typecheck"},
      {"<< >> matrix makepattern pop", "<<>> !undefined"},
      {"<< /PatternType 3 >> matrix makepattern pop", "<<>> !rangecheck"},
      {"pd dup length dict copy dup /PaintType 3 put matrix makepattern pop", "<<>> !rangecheck"},
      {"pd dup length dict copy dup /TilingType 4 put matrix makepattern pop", "<<>> !rangecheck"},
      {"pd dup length dict copy dup /TilingType 1.0 put matrix makepattern pop", "<<>> !undefined"},
      {"pd dup length dict copy dup /BBox undef matrix makepattern pop", "<<>> !undefined"},
      {"pd dup length dict copy dup /BBox [0 0 1] put matrix makepattern pop", "<<>> !rangecheck"},
      {"pd dup length dict copy dup /XStep 0 put matrix makepattern pop", "<<>> !rangecheck"},
      {"pd dup length dict copy dup /YStep /a put matrix makepattern pop", "<<>> !undefined"},
      {"pd dup length dict copy dup /PaintProc undef matrix makepattern pop", "<<>> !undefined"},
      {"pd dup length dict copy dup /XStep -10 put matrix makepattern /Implementation get", "0"},
      // A shading pattern records its shading, in pattern space.
      {"<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] "
       "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> >> "
       "[2 0 0 2 0 0] makepattern /Implementation get",
       "1"},
      {"<< /PatternType 2 >> matrix makepattern", "<<>> [1.0 0.0 0.0 1.0 0.0 0.0] !undefined"},
      {"<< /PatternType 2 /Shading 5 >> matrix makepattern", "<<>> [1.0 0.0 0.0 1.0 0.0 0.0] !typecheck"},
      // An error of the shading comes after both operands were taken.
      {"<< /PatternType 2 /Shading << /ShadingType 2 >> >> matrix makepattern count", "0 !undefined"},
      // A failing PaintProc fails the first fill with the pattern.
      {"pd dup length dict copy dup /PaintProc {pop stop} put matrix makepattern setpattern "
       "{0 0 1 1 rectfill} stopped 0 setgray count",
       "true 1"},
  };
  form_checks::run_cases(ps, cases);
  ASSERT_EQ(ps.ctx().patterns.size(), 3u);
  const PatternData& shading = ps.ctx().patterns[1];
  EXPECT_EQ(shading.pattern_type, 2u);
  EXPECT_EQ(shading.paint_type, 1u);
  EXPECT_EQ(shading.x_step, 0);
  ASSERT_EQ(shading.cell.size(), 1u);
  const auto* axial = shading.cell.elements[0].get_if<DisplayElement::AxialShading>();
  ASSERT_NE(axial, nullptr);
  EXPECT_EQ(axial->params.ctm, vorn_graphics::kIdentity6);
  EXPECT_EQ(shading.matrix, (std::array<double, 6>{2, 0, 0, 2, 0, 0}));
  EXPECT_EQ(ps.ctx().patterns[0].x_step, -10);
}

TEST(PatternOps, SetpatternColours) {
  Ps ps;
  ASSERT_EQ(ps.run(std::string(kPattern) + "/up pd dup length dict copy dup /PaintType 2 put matrix makepattern def "
                   "/cp pd matrix makepattern def"),
            kStatusOk);
  const GraphicsState& gs = ps.ctx().gstate;
  const PsCase cases[] = {
      {"setpattern", "!stackunderflow"},
      {"5 setpattern", "5 !typecheck"},
      {"pd setpattern", "<<>> !typecheck"},
      {"up setpattern", "<<>> !stackunderflow"},
      {"(a) up setpattern", "(a) <<>> !typecheck"},
      // Components of the space that was current (here DeviceGray).
      {"1 0 0 up setpattern", "1 0"},
  };
  form_checks::run_cases(ps, cases);
  ASSERT_TRUE(gs.pattern);
  EXPECT_EQ(*gs.pattern, 0u);
  EXPECT_EQ(gs.color.rgb, (vorn_graphics::Rgb{0, 0, 0}));
  ASSERT_EQ(ps.result("0.5 up setpattern"), "");
  EXPECT_EQ(gs.color.rgb, (vorn_graphics::Rgb{0.5, 0.5, 0.5}));
  EXPECT_FALSE(gs.color.cmyk);
  ASSERT_TRUE(gs.pattern_color);
  EXPECT_EQ(gs.pattern_color->rgb, (vorn_graphics::Rgb{0.5, 0.5, 0.5}));
  // A fill now is a pattern fill with that colour and the recorded cell.
  ASSERT_EQ(ps.result("0 0 50 50 rectfill"), "");
  const auto pfs = form_checks::elements_of<DisplayElement::PatternFill>(page(ps));
  ASSERT_EQ(pfs.size(), 1u);
  EXPECT_EQ(pfs[0]->params.paint_type, 2u);
  ASSERT_TRUE(pfs[0]->params.color);
  EXPECT_EQ(pfs[0]->params.color->rgb, (vorn_graphics::Rgb{0.5, 0.5, 0.5}));
  EXPECT_EQ(pfs[0]->params.cell.size(), 1u);
  // A coloured pattern takes no number; a colour operator clears it.
  ASSERT_EQ(ps.result("7 cp setpattern"), "7");
  EXPECT_EQ(*gs.pattern, 1u);
  EXPECT_FALSE(gs.pattern_color);
  ASSERT_EQ(ps.result("0 setgray"), "");
  EXPECT_FALSE(gs.pattern);
  // In DeviceRGB an uncoloured pattern takes three components, and the
  // space becomes a Pattern space over DeviceRGB.
  ASSERT_EQ(ps.result("/DeviceRGB setcolorspace 1 0.5 0 up setpattern count currentcolorspace"),
            "0 [/Pattern /DeviceRGB]");
  ASSERT_TRUE(gs.pattern_color);
  EXPECT_EQ(gs.pattern_color->rgb, (vorn_graphics::Rgb{1, 0.5, 0}));
  ASSERT_EQ(ps.result("0 0 1 up setcolor currentcolor"), "0.0 0.0 1.0 <<>>");
  EXPECT_EQ(gs.pattern_color->rgb, (vorn_graphics::Rgb{0, 0, 1}));
  // One number where DeviceRGB wants three is a gray, as on a page that
  // starts in DeviceGray.
  ASSERT_EQ(ps.result("0 setgray /DeviceRGB setcolorspace 0.5 up setpattern count currentcolorspace"),
            "0 [/Pattern /DeviceGray]");
  EXPECT_EQ(gs.pattern_color->rgb, (vorn_graphics::Rgb{0.5, 0.5, 0.5}));
  // No number at all: everything stays as it was.
  ASSERT_EQ(ps.result("0 setgray /DeviceRGB setcolorspace (a) up setpattern"), "(a) <<>> !stackunderflow");
  EXPECT_FALSE(gs.pattern);
  EXPECT_EQ(ps.result("currentcolorspace"), "[/DeviceRGB]");
}

TEST(PatternOps, CaptureInsideAGroup) {
  Ps ps;
  ASSERT_EQ(ps.result(std::string(kPattern) +
                      "<< /BBox [0 0 100 100] >> begintransparencygroup 0 0 1 1 rectfill pd matrix makepattern "
                      "setpattern 0 0 2 2 rectfill"),
            "");
  ASSERT_EQ(ps.ctx().group_frames.size(), 1u);
  ASSERT_EQ(ps.ctx().group_frames[0].elements.size(), 2u);
  EXPECT_TRUE(ps.ctx().group_frames[0].elements.elements[1].get_if<DisplayElement::PatternFill>());
  ASSERT_EQ(ps.ctx().patterns.size(), 1u);
  EXPECT_EQ(ps.ctx().patterns[0].cell.size(), 1u);
}

}  // namespace
