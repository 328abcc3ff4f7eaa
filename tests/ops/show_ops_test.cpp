// The show operators and their engine: the elements a show leaves in the
// display list, the current point it moves to, the glyph cache, and the
// Type 1, Type 2 and Type 42 fonts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "cli/embedded_resources.h"
#include "core/context_page.h"
#include "core/glyph_cache.h"
#include "core/graphics_state.h"
#include "fonts/truetype.h"
#include "graphics/display_list.h"
#include "graphics/list_holding.h"
#include "ops/text/show_ops.h"
#include "ps_test_util.h"
#include "text_test_util.h"

namespace {

using vorn_graphics::DisplayElement;
using vorn_test::Box;
using vorn_test::path_box;
using vorn_test::PsCase;
using vorn_test::text_elements;


// GoogleTest builds a new fixture for each test, so tests share nothing, while programs run one
// after another inside a test share one interpreter: font, matrix, current point, page and glyph
// caches carry over from one call to the next. The pointers that fills and texts return lead into
// the display list, so collect them again after another show or a clear_page.
class Show : public testing::Test {
 protected:
  Show() { vorn_test::use_built_in_fonts(ps.ctx()); }
  const std::vector<DisplayElement>& elements() { return ps.ctx().display_list.elements; }
  // Keeps the order of the display list and leaves out the text records, so an index counts
  // painted outlines: in a show of Hello, entry 2 is the first l.
  std::vector<const DisplayElement::Fill*> fills() {
    std::vector<const DisplayElement::Fill*> r;
    for (const auto& e : elements())
      if (const auto* f = e.get_if<DisplayElement::Fill>()) r.push_back(f);
    return r;
  }
  std::vector<const vorn_graphics::TextParams*> texts() { return text_elements(ps.ctx()); }
  // Empties only the element list. The font, the current point and the glyph caches stay as the
  // earlier programs left them, which is why cases that follow it set their own moveto.
  void clear_page() { ps.ctx().display_list.elements.clear(); }

  vorn_test::Ps ps;
};

// Text counts in the page's memory as every other element does, each
// show's record with its codes: past the budget the rest of the page's
// shows are left out with the page's one warning, and a page whose first
// element is text starts its count from nothing.
TEST(ShowPageList, CountsTextRecords) {
  const std::string font = "/Courier findfont 10 scalefont setfont ";
  const std::string show = "0 0 moveto (" + std::string(40, 'a') + ") show ";
  // Measures one show in an interpreter of its own, counting the text record and the glyph
  // elements together. Budgets given as multiples of this figure keep the test independent of how
  // large an element is in memory.
  const std::uint64_t show_bytes = [&] {
    vorn_test::Ps ps;
    vorn_test::use_built_in_fonts(ps.ctx());
    EXPECT_EQ(ps.result(font + show), "");
    EXPECT_EQ(text_elements(ps.ctx()).size(), 1u);
    return vorn_graphics::held_by(ps.ctx().display_list).bytes;
  }();
  // Takes the list as an argument because this test runs outside the fixture and looks at two
  // interpreters. Each comparison adds 0 or 1 to the count.
  const auto texts = [](const vorn_graphics::DisplayList& list) {
    std::size_t n = 0;
    for (const DisplayElement& e : list.elements) n += e.get_if<DisplayElement::Text>() != nullptr;
    return n;
  };
  vorn_test::Ps ps;
  vorn_test::use_built_in_fonts(ps.ctx());
  // The budget must be in place before anything is painted. With room for ten shows and thirty
  // asked for, ten are kept and twenty are left out, and the program still ends without an error.
  ps.ctx().page_list_budget.budget = 10 * show_bytes;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ps.result(font + "30 { " + show + "} repeat"), "");
  std::string err = testing::internal::GetCapturedStderr();
  // Compares the whole of the captured output, so a second warning from one of the twenty skipped
  // shows would fail here as well.
  EXPECT_EQ(err, "warning: page content exceeds its memory limit (" + std::to_string(10 * show_bytes) +
                     " bytes of display list); the rest of the page is skipped\n");
  EXPECT_EQ(texts(ps.ctx().display_list), 10u);
  EXPECT_LE(vorn_graphics::held_by(ps.ctx().display_list).bytes, 10 * show_bytes);

  vorn_test::Ps next;
  vorn_test::use_built_in_fonts(next.ctx());
  next.ctx().page_list_budget.budget = 10 * show_bytes;
  testing::internal::CaptureStderr();
  // The first page overflows as before; the five shows after showpage need half the budget, so all
  // five are kept only if the count starts again with the new page. They set no font, relying on
  // the one chosen before showpage.
  EXPECT_EQ(next.result(font + "30 { " + show + "} repeat showpage 5 { " + show + "} repeat"), "");
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("warning: page content exceeds its memory limit"), 0u) << err;
  // Searching from position 1 passes over the warning found at position 0, so a second one
  // anywhere in the output is caught.
  EXPECT_EQ(err.find("warning", 1), std::string::npos) << err;
  EXPECT_EQ(texts(next.ctx().display_list), 5u);
}

TEST_F(Show, HelloMovesByTheWidths) {
  // H e l l o: 722 + 444 + 278 + 278 + 500 = 2222 units of 0.024.
  EXPECT_EQ(ps.result("/Times-Roman findfont 24 scalefont setfont 72 720 moveto (Hello) show currentpoint"),
            "125.328 720.0");
  // The whole run makes one text record though it paints five glyphs. The pen ends at 72 + 2222 *
  // 0.024 = 72 + 53.328 = 125.328.
  ASSERT_EQ(texts().size(), 1u);
  const auto* t = texts()[0];
  EXPECT_EQ(t->codes, "Hello");
  EXPECT_EQ(t->font_name, "NimbusRoman-Regular");
  EXPECT_EQ(t->font_type, 1u);
  EXPECT_EQ(t->origin, (std::array<double, 2>{72, 720}));
  EXPECT_DOUBLE_EQ(t->font_size, 24);
  EXPECT_DOUBLE_EQ(t->font_matrix[0], 24);
  const auto f = fills();
  ASSERT_EQ(f.size(), 5u);
  // A run's text record comes before the fills of its glyphs.
  EXPECT_TRUE(elements()[0].get_if<DisplayElement::Text>());
  for (const auto* g : f) {
    EXPECT_TRUE(g->params.glyph_outline);
    EXPECT_EQ(g->params.fill_rule, vorn_graphics::kNonZero);
    const Box b = path_box(*g);
    // The bounds hold for every glyph of the run: one unit of slack at either end of the line, and
    // from a quarter of the size below the baseline to three quarters above it, here y from 714 to
    // 738.
    EXPECT_GE(b.x0, 72 - 1);
    EXPECT_LE(b.x1, 125.328 + 1);
    EXPECT_GE(b.y0, 720 - 24 * 0.25);
    EXPECT_LE(b.y1, 720 + 24 * 0.75);
  }
  // The H starts at the origin plus its side bearing and has the cap height.
  const Box h = path_box(*f[0]);
  EXPECT_NEAR(h.height(), 662 * 0.024, 0.5);
  // The two l are the same outline, one advance apart.
  const Box l1 = path_box(*f[2]), l2 = path_box(*f[3]);
  // Both outlines have the same side bearing, so it cancels in the difference and leaves the bare
  // advance, 278 * 0.024 = 6.672, which can be held to a tight tolerance.
  EXPECT_NEAR(l2.x0 - l1.x0, 278 * 0.024, 1e-9);
}

TEST_F(Show, AdjustedShowsRecordATextElementPerCode) {
  (void)ps.run("/Times-Roman findfont 10 scalefont setfont");
  // An ashow whose adjustments are both zero keeps its run whole, like show, and splits only once
  // one is not zero. The widthshow forms split even with zero adjustments, and even when the
  // chosen code, 32 in the awidthshow case, is not in the string. The kshow case splits because
  // its procedure may move the pen between any two glyphs.
  const struct {
    const char* program;
    std::vector<std::string> codes;
  } cases[] = {
      {"0 0 moveto (ab) show", {"ab"}},
      {"0 0 moveto 0 0 (ab) ashow", {"ab"}},
      {"0 0 moveto 1 0 (ab) ashow", {"a", "b"}},
      {"0 0 moveto 0 0 32 (a b) widthshow", {"a", " ", "b"}},
      {"0 0 moveto 0 0 32 0 0 (ab) awidthshow", {"a", "b"}},
      {"0 0 moveto {pop pop} (abc) kshow", {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    // Without this the records of the earlier cases would be counted with this one's.
    clear_page();
    ASSERT_EQ(ps.result(c.program), "") << c.program;
    std::vector<std::string> got;
    for (const auto* t : texts()) got.push_back(t->codes);
    EXPECT_EQ(got, c.codes) << c.program;
  }
  clear_page();
  (void)ps.run("10 20 moveto 1 0 (ab) ashow");
  ASSERT_EQ(texts().size(), 2u);
  EXPECT_EQ(texts()[0]->origin, (std::array<double, 2>{10, 20}));
  // a is 444 units wide in this font, plus ax.
  EXPECT_NEAR(texts()[1]->origin[0], 10 + 4.44 + 1, 1e-9);
  EXPECT_EQ(texts()[1]->origin[1], 20);
}

TEST_F(Show, AdjustmentsMoveThePen) {
  (void)ps.run("/Courier findfont 10 scalefont setfont");  // 600 units a glyph
  // At size 10 each Courier glyph moves the pen by 6. For ashow, 2 * (6 + 1) = 14 along x and 2 *
  // 2 = 4 along y. For widthshow, three glyphs give 18, and the one space adds 5 and 1, so 23 and
  // 1. The awidthshow case adds 1 more for each of its three codes, giving 26. Code 97 is not in
  // (bb), so nothing is added to its 12.
  const PsCase cases[] = {
      {"0 0 moveto (ab) show currentpoint", "12.0 0.0"},
      {"0 0 moveto 1 2 (ab) ashow currentpoint", "14.0 4.0"},
      {"0 0 moveto 5 1 32 (a b) widthshow currentpoint", "23.0 1.0"},
      {"0 0 moveto 5 1 32 1 0 (a b) awidthshow currentpoint", "26.0 1.0"},
      {"0 0 moveto 5 1 97 (bb) widthshow currentpoint", "12.0 0.0"},
      // A code with no glyph neither draws nor moves, adjustments included.
      {"/Courier findfont dup length dict copy dup /Encoding 256 array dup 0 1 255 {/.notdef put dup} for pop "
       "dup 97 /nosuchglyph put put /X exch definefont 10 scalefont setfont 0 0 moveto 3 0 (a) ashow currentpoint",
       "0.0 0.0"},
  };
  // The cases run in order in one interpreter. The last one changes the font, so a Courier case
  // added after it would have to set its font again.
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

TEST_F(Show, OperandChecks) {
  // An expected result lists the operands left on the stack, then the error after an exclamation
  // mark. Errors in the operands or the current point leave the operands in place. A show that
  // fails on its font has already taken its string, while cshow keeps both operands and reports
  // the font even with no current point. An empty string needs a current point but no font. A
  // character code must be an integer from 0 to 255, so 32.0 is a typecheck and 256 a rangecheck.
  const PsCase cases[] = {
      {"() show", "() !nocurrentpoint"},
      {"0 0 moveto () show", ""},
      {"show", "!stackunderflow"},
      {"5 show", "5 !typecheck"},
      {"0 0 moveto (a) noaccess show", "(a) !invalidaccess"},
      {"0 0 moveto 1 (a) ashow", "1 (a) !stackunderflow"},
      {"0 0 moveto 1 (x) (a) ashow", "1 (x) (a) !typecheck"},
      {"0 0 moveto 0 0 256 (a) widthshow", "0 0 256 (a) !rangecheck"},
      {"0 0 moveto 0 0 -1 (a) widthshow", "0 0 -1 (a) !rangecheck"},
      {"0 0 moveto 0 0 32.0 (a) widthshow", "0 0 32.0 (a) !typecheck"},
      {"0 0 moveto 0 0 300 0 0 (a) awidthshow", "0 0 300 0 0 (a) !rangecheck"},
      {"0 0 moveto 5 (a) kshow", "5 (a) !typecheck"},
      {"newpath 0 0 32 (a) widthshow", "0 0 32 (a) !nocurrentpoint"},
      {"newpath {} (a) cshow", "{} (a) !invalidfont"},
      {"0 0 moveto (a) show", "!invalidfont"},
      {"0 0 moveto << >> setfont (a) show", "!invalidfont"},
      {"0 0 moveto << /FontMatrix [1 0 0 1 0 0] /Encoding [] >> setfont (a) show", "!invalidfont"},
      {"0 0 moveto << /FontType 3 >> setfont (a) show", "!invalidfont"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  // A scale of 1e-11 on both axes has the determinant 1e-22, too small for the glyphs to be
  // placed. The matrix stays in force after the error, so the next program starts with initmatrix;
  // otherwise the two scales would multiply.
  EXPECT_EQ(ps.result("/Times-Roman findfont setfont 0 0 moveto [1e-11 0 0 1e-11 0 0] concat (a) show"),
            "!undefinedresult");
  // A determinant of 1e-20 is still accepted.
  EXPECT_EQ(ps.result("initmatrix 0 0 moveto [1e-10 0 0 1e-10 0 0] concat (a) show"), "");
}

TEST_F(Show, KshowAndCshow) {
  (void)ps.run("/Courier findfont 10 scalefont setfont");
  // The procedure runs between characters, with the code just shown and the one to come: twice for
  // three glyphs, first with 97 98 and then with 98 99. The empty procedure leaves both pairs on
  // the stack.
  EXPECT_EQ(ps.result("0 0 moveto {} (abc) kshow"), "97 98 98 99");
  EXPECT_EQ(fills().size(), 3u);
  // Three advances of 6 make 18, and the two calls of the procedure add 1 each: 20. The moves the
  // procedure makes therefore count for the glyphs that follow.
  EXPECT_EQ(ps.result("0 0 moveto {pop pop 1 0 rmoveto} (abc) kshow currentpoint"), "20.0 0.0");
  clear_page();
  EXPECT_EQ(ps.result("0 0 moveto {} (ab) cshow currentpoint"), "97 0.0 0.0 98 0.0 0.0 0.0 0.0");
  // cshow leaves the painting to its procedure, so an empty one adds nothing to the page, not even
  // a text record, and the current point stays at the origin.
  EXPECT_TRUE(elements().empty());
  // stop in the procedure ends kshow at that character.
  clear_page();
  // The a is painted and the pen moved by 6 before the procedure is called, so the stop leaves
  // that much done, and b is not reached.
  EXPECT_EQ(ps.result("0 0 moveto {{pop pop stop} (abc) kshow} stopped currentpoint"), "true 6.0 0.0");
  EXPECT_EQ(fills().size(), 1u);
  // For an empty string the procedure is not called at all; a single call would show up here as a
  // stack error or as changed operands.
  EXPECT_EQ(ps.result("{pop pop pop} () cshow"), "");
}

TEST_F(Show, CachedOutlinesAfterAScale) {
  (void)ps.run("/Helvetica findfont 10 scalefont setfont 0 0 moveto (H) show");
  // The number of outlines held after one H. The shows below must find that outline again and not
  // add to the count.
  const std::size_t cached = ps.ctx().glyph_cache_outlines;
  (void)ps.run("2 2 scale 0 0 moveto (H) show");
  // The outline is kept free of the current matrix, so a scale changes only how it is placed. Its
  // box doubles while the cache does not grow.
  EXPECT_EQ(ps.ctx().glyph_cache_outlines, cached);
  const auto f = fills();
  ASSERT_EQ(f.size(), 2u);
  const Box a = path_box(*f[0]), b = path_box(*f[1]);
  EXPECT_NEAR(b.width(), 2 * a.width(), 1e-6);
  EXPECT_NEAR(b.height(), 2 * a.height(), 1e-6);
  // Scaled copies of one font share its outlines.
  (void)ps.run("/Helvetica findfont 33 scalefont setfont 0 0 moveto (H) show "
               "/Helvetica findfont [5 0 0 7 0 0] makefont setfont (H) show");
  EXPECT_EQ(ps.ctx().glyph_cache_outlines, cached);
  // Sizes 10 and 33 and the uneven 5 by 7 copy all draw from one cache, so neither scalefont nor
  // makefont starts a new one.
  EXPECT_EQ(ps.ctx().glyph_caches.size(), 1u);
  // A copy given glyph programs of its own gets a cache of its own.
  (void)ps.run("/Helvetica findfont 10 scalefont dup /CharStrings 2 copy get dup length dict copy put setfont "
               "(H) show");
  // The new CharStrings dictionary holds the same entries as the old one. What parts the caches is
  // that it is another dictionary, not that its contents differ.
  EXPECT_EQ(ps.ctx().glyph_caches.size(), 2u);
  // And so does one given them after its glyphs were drawn from its origin's.
  (void)ps.run("/Helvetica findfont 12 scalefont dup setfont (H) show "
               "dup /CharStrings 2 copy get dup length dict copy put setfont (H) show");
  EXPECT_EQ(ps.ctx().glyph_caches.size(), 3u);
}

// Glyphs stay cached through writes that leave their font's program as it
// was (a definition, another font's dictionary, an array or string of the
// page, the font's own scratch entries that its procedures write as they
// draw), and are drawn afresh once the program is written.
TEST_F(Show, CachedGlyphsStayWhileTheirProgramDoes) {
  // Gives the address of the outline the newest fill draws from; an unchanged address means that
  // the cached glyph was used again. The address is only compared and not read through. The page
  // is not cleared in this test, so the earlier fills still hold their outlines and a glyph drawn
  // afresh cannot turn up at an old address.
  const auto outline_of_last_fill = [&] { return fills().back()->glyph.outline.get(); };
  (void)ps.run("/G /Helvetica findfont dup length dict copy dup /FID undef definefont pop "
               "/G findfont 10 scalefont setfont 0 0 moveto (H) show");
  const auto* first = outline_of_last_fill();
  ASSERT_NE(first, nullptr);
  // Each of these writes to the interpreter's memory without touching what H of G is drawn from.
  // The last comes closest: it changes a byte in a copy of the charstring, and the charstring in
  // the font keeps its own.
  const struct {
    const char* what;
    const char* writes;
  } unchanged[] = {
      {"a definition", "/x 1 def"},
      {"another font's entry", "/Courier findfont dup length dict copy /Extra 1 put"},
      {"an array and a string of the page", "[1 2 3] 0 5 put (abc) 0 65 put"},
      {"a string copied from a charstring", "/G findfont /CharStrings get /H get dup length string copy 0 1 put"},
  };
  for (const auto& c : unchanged) {
    (void)ps.run(std::string(c.writes) + " 0 0 moveto (H) show");
    EXPECT_EQ(outline_of_last_fill(), first) << c.what;
  }
  (void)ps.run("/G findfont /CharStrings 2 copy get dup length dict copy put /G findfont 10 scalefont setfont "
               "0 0 moveto (H) show");
  EXPECT_NE(outline_of_last_fill(), first) << "the glyph was not drawn from its program again";

  // A Type 3 procedure that keeps the code it draws in its own font.
  EXPECT_EQ(ps.result("/runs 0 def /T << /FontType 3 /FontMatrix [10 0 0 10 0 0] /FontBBox [0 0 1 1] /Encoding [] "
                      "/BuildChar {/runs runs 1 add store 1 index exch /last exch put pop "
                      "1 0 0 0 1 1 setcachedevice 0 0 1 1 rectfill} >> definefont setfont "
                      "0 0 moveto (aba) show (ab) show runs"),
            "2");
}

TEST_F(Show, RestoreDropsTheCachesOfLocalFonts) {
  // The font is defined after the save, so the restore takes its dictionary away. A cache left
  // behind would be filed under a dictionary that no longer exists, and its outlines would go on
  // counting toward the cap.
  EXPECT_EQ(ps.result("save /F /Helvetica findfont dup length dict copy dup /FID undef definefont "
                      "10 scalefont setfont 0 0 moveto (ab) show restore"),
            "");
  EXPECT_TRUE(ps.ctx().glyph_caches.empty());
  EXPECT_EQ(ps.ctx().glyph_cache_outlines, 0u);
}

TEST_F(Show, TheCacheIsCapped) {
  using vorn_ops::show_ops::kGlyphCacheCap;
  auto& ctx = ps.ctx();
  // The cache needs only a dictionary to file glyphs under, so an empty one stands in as the font.
  const auto owner = ctx.dicts.allocate(1, "font");
  // An outline without segments is enough, since the cap counts outlines and not their size. All
  // entries share this one.
  vorn_core::CachedGlyph g{std::make_shared<const std::vector<vorn_geometry::PathSegment>>(), {1, 0}};
  // Goes ten past the cap so that it has to act. The remainder keeps the glyph index within its 16
  // bits; where that makes indices repeat, a replaced entry must not be counted twice.
  for (std::size_t i = 0; i < kGlyphCacheCap + 10; ++i)
    vorn_ops::show_ops::cache_by_gid(ctx, owner, static_cast<std::uint16_t>(i % 65536), g);
  EXPECT_LE(ctx.glyph_cache_outlines, kGlyphCacheCap);
  // The running total has to agree with what the cache really holds, also after entries were
  // dropped. This font's is the only cache here, so its size is the total.
  EXPECT_EQ(ctx.glyph_cache_outlines, ctx.glyph_caches.at(owner).by_gid.size());
}

TEST_F(Show, MetricsReplaceTheWidth) {
  (void)ps.run("/M /Courier findfont dup length dict copy dup /FID undef "
               "dup /Metrics << /a 1000 /b [10 300] /c [0 0 200 0] /d [700] >> put definefont pop "
               "/M findfont 10 scalefont setfont");
  // A Metrics entry may be the width itself, 1000 giving 10.0 at size 10, or an array: the second
  // of two numbers (300) or the third of four (200). An array of one number is passed over, and d
  // keeps Courier's 600. That case runs twice, so that the width is also asked for once the glyph
  // has been shown. The last case writes to Metrics after d was shown at 6.0, so the earlier width
  // must not outlive the write.
  const PsCase cases[] = {
      {"0 0 moveto (a) show currentpoint", "10.0 0.0"},
      {"0 0 moveto (b) show currentpoint", "3.0 0.0"},
      {"0 0 moveto (c) show currentpoint", "2.0 0.0"},
      {"0 0 moveto (d) show currentpoint", "6.0 0.0"},
      {"0 0 moveto (d) show currentpoint", "6.0 0.0"},
      // The code 100 (d) is asked before the name: a number key wins.
      {"/M findfont dup /Metrics get 100 50 put 10 scalefont setfont 0 0 moveto (d) show currentpoint",
       "0.5 0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

TEST_F(Show, PaintType2Strokes) {
  (void)ps.run("/Helvetica findfont dup length dict copy dup /PaintType 2 put dup /StrokeWidth 50 put "
               "dup /FID undef /HO exch definefont setfont 5 setlinewidth 2 setlinecap [3] 0 setdash "
               "0 0 moveto (H) show");
  std::vector<const DisplayElement::Stroke*> strokes;
  for (const auto& e : elements())
    if (const auto* s = e.get_if<DisplayElement::Stroke>()) strokes.push_back(s);
  ASSERT_EQ(strokes.size(), 1u);
  const auto& p = strokes[0]->params;
  // StrokeWidth is in the font's units: 50 * 0.001 = 0.05, the font being used unscaled. The line
  // width of 5 in the graphics state plays no part.
  EXPECT_DOUBLE_EQ(p.line_width, 0.05);
  // The cap of 2 and the dash set by the program must not reach the glyph either; its outline is
  // stroked with a butt cap, a round join and no dash.
  EXPECT_EQ(p.line_cap, 0);
  EXPECT_EQ(p.line_join, 1);
  EXPECT_EQ(p.miter_limit, 10.0);
  EXPECT_TRUE(p.dash.empty());
  EXPECT_TRUE(p.glyph_outline);
  EXPECT_TRUE(fills().empty());
  ASSERT_EQ(texts().size(), 1u);
  EXPECT_EQ(texts()[0]->paint_type, 2u);
}

TEST_F(Show, GlyphFillsCarryThePaintState) {
  (void)ps.run("/Times-Roman findfont 10 scalefont setfont true setoverprint /Perceptual setrenderingintent "
               ".5 setgray 0 0 moveto (x) show");
  const auto f = fills();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(f[0]->params.overprint);
  EXPECT_EQ(f[0]->params.rendering_intent, vorn_graphics::kIntentPerceptual);
  EXPECT_NEAR(f[0]->params.color.rgb[0], 0.5, 1e-9);
  // And the run's text record, as the fills do.
  ASSERT_EQ(texts().size(), 1u);
  EXPECT_TRUE(texts()[0]->overprint);
  EXPECT_EQ(texts()[0]->rendering_intent, vorn_graphics::kIntentPerceptual);
  (void)ps.run("false setoverprint (y) show");
  // The page was not cleared, so the second run is at index 1. Each show reads the paint state as
  // it stands at that moment, and the record already made keeps its own.
  ASSERT_EQ(texts().size(), 2u);
  EXPECT_FALSE(texts()[1]->overprint);
}

TEST_F(Show, TextElementOfAFontWithoutAName) {
  (void)ps.run("/Times-Roman findfont dup length dict copy dup /FontName undef dup /FID undef /U exch definefont "
               "setfont 2 2 scale 0 0 moveto (a) show");
  ASSERT_EQ(texts().size(), 1u);
  EXPECT_EQ(texts()[0]->font_name, "Unknown");
  // The font is used at size 1 under a scale of 2. The recorded size takes in the current matrix
  // and gives 2, while the recorded font matrix leaves it out: 0.001 times 1000 is 1.
  EXPECT_DOUBLE_EQ(texts()[0]->font_size, 2);
  EXPECT_EQ(texts()[0]->font_matrix, (vorn_graphics::Matrix6{1, 0, 0, 1, 0, 0}));
}

// A Type 2 font written by hand: one square glyph of width 500.
TEST_F(Show, Type2Charstrings) {
  // 500 (width) 100 100 rmoveto 300 hlineto 300 vlineto -300 hlineto endchar
  (void)ps.run("/Enc 256 array def 0 1 255 {Enc exch /.notdef put} for Enc 65 /A put Enc 66 /B put "
               "/T2 << /FontType 2 /FontMatrix [0.001 0 0 0.001 0 0] /Encoding Enc "
               "/CharStrings << /A <f888efef15f7c006f7c007fbc0060e> /.notdef <8b0e> >> "
               "/Private << /nominalWidthX 0 /defaultWidthX 0 >> >> definefont 100 scalefont setfont "
               "10 10 moveto (AA) show");
  // Each A moves the pen by 500 * 0.1 = 50, so two of them go from 10 to 110.
  EXPECT_EQ(ps.result("currentpoint"), "110.0 10.0");
  const auto f = fills();
  ASSERT_EQ(f.size(), 2u);
  const Box b = path_box(*f[1]);
  // The second square starts at the origin 10, plus the first advance of 50, plus its own offset
  // of 100 units, which is 10 at this size. Its side is 300 * 0.1 = 30.
  EXPECT_NEAR(b.x0, 10 + 50 + 10, 1e-9);
  EXPECT_NEAR(b.y0, 10 + 10, 1e-9);
  EXPECT_NEAR(b.width(), 30, 1e-9);
  EXPECT_NEAR(b.height(), 30, 1e-9);
  ASSERT_EQ(texts().size(), 1u);
  EXPECT_EQ(texts()[0]->font_type, 2u);
  // A charstring that calls itself without end is an invalid font; the
  // glyph before it stays drawn and the current point stays.
  EXPECT_EQ(ps.result("/T2 findfont dup /Private get /Subrs [<200a>] put dup /CharStrings get /B <200a> put "
                      "100 scalefont setfont 0 0 moveto (AB) show "
                      "currentpoint"),
            "0.0 0.0 !invalidfont");
}

// Unencrypted charstrings written by hand: a square A, a small square
// acute above it, and Aacute made of the two by seac.
TEST_F(Show, AccentedGlyphsFromTheirComponents) {
  (void)ps.run("/Enc 256 array def 0 1 255 {Enc exch /.notdef put} for Enc 65 /Aacute put Enc 66 /A put "
               "/Acc << /FontType 1 /FontMatrix [0.001 0 0 0.001 0 0] /Encoding Enc /Private << /lenIV -1 "
               "/Subrs [] >> /CharStrings << /.notdef <8bf8880d0e> "
               "/A <8bf8880d8b8b15f88806f88807fc8806090e> /acute <8bf8880df75cf8ec15ef06ef072706090e> "
               "/Aacute <8bf8880d8b8b8bccf7560c06> >> >> definefont pop");
  // Code 65 is encoded here as Aacute. The seac operator names its parts by their codes in
  // StandardEncoding, so looking them up in the font's own Encoding would lead from the base back
  // to Aacute.
  EXPECT_EQ(ps.result("/Acc findfont 100 scalefont setfont 0 0 moveto (A) show currentpoint"), "50.0 0.0");
  // Both parts go into one outline and are painted as one fill. The base alone is 50 high, and the
  // accent takes the box up to 70.
  ASSERT_EQ(fills().size(), 1u);
  const Box both = path_box(*fills()[0]);
  EXPECT_NEAR(both.height(), 70, 1e-9);
  EXPECT_NEAR(both.width(), 50, 1e-9);
  // Without the accent's program only the base is drawn.
  clear_page();
  EXPECT_EQ(ps.result("/Acc findfont dup length dict copy dup /CharStrings 2 copy get dup length dict copy "
                      "dup /acute undef put dup /FID undef /NoAcc exch definefont 100 scalefont setfont "
                      "0 0 moveto (A) show"),
            "");
  ASSERT_EQ(fills().size(), 1u);
  EXPECT_NEAR(path_box(*fills()[0]).height(), 50, 1e-9);
}

// The font readers on dictionaries made for the purpose.
class FontReaders : public Show {
 protected:
  // Runs a program that must leave exactly one dictionary on the stack and returns that
  // dictionary. The stack is cleared before and after, so calls do not disturb each other. The
  // dictionary does not pass through definefont, so even a malformed one gets to the reader under
  // test.
  vorn_core::EntityId dict(const std::string& program) {
    ps.ctx().op_stack.clear();
    EXPECT_EQ(ps.run(program), vorn_core::kStatusOk);
    EXPECT_EQ(ps.ctx().op_stack.size(), 1u);
    const auto d = ps.ctx().op_stack.peek();
    ps.ctx().op_stack.clear();
    return d.entity();
  }
  // The entries get_font_info_for needs besides FontMatrix, each of the right type. Adding them to
  // a dictionary makes sure that a refusal comes from the entry being tested.
  static constexpr const char* kBase = "/Encoding [] /CharStrings << >> ";
};

TEST_F(FontReaders, FontInfoAndMatrix) {
  using namespace vorn_ops::show_ops;
  auto& ctx = ps.ctx();
  // A seventh number in the matrix is ignored, while fewer than six are refused below.
  const auto seven = dict(std::string("<< /FontMatrix [0.001 0 0 0.001 0 0 7] ") + kBase + ">>");
  ASSERT_TRUE(get_font_info_for(ctx, seven));
  EXPECT_EQ(get_font_info_for(ctx, seven)->font_matrix, (Matrix6{0.001, 0, 0, 0.001, 0, 0}));
  const auto four = dict(std::string("<< /FontMatrix [0.001 0 0 0.001] ") + kBase + ">>");
  EXPECT_EQ(get_font_info_for(ctx, four).error(), vorn_core::PsError::InvalidFont);
  // This reader is the lenient one: where get_font_info_for refuses the matrix, it takes the
  // numbers that are there and puts 0 for a missing entry or, as in the next dictionary, for one
  // that is not a number.
  EXPECT_EQ(read_font_matrix(ctx, four), (Matrix6{0.001, 0, 0, 0.001, 0, 0}));
  const auto text = dict(std::string("<< /FontMatrix [0.002 (x) 0 0.002 0 0] ") + kBase + ">>");
  EXPECT_FALSE(get_font_info_for(ctx, text));
  EXPECT_EQ(read_font_matrix(ctx, text), (Matrix6{0.002, 0, 0, 0.002, 0, 0}));
  EXPECT_FALSE(get_font_info_for(ctx, dict("<< /FontMatrix [1 0 0 1 0 0] /Encoding 5 /CharStrings << >> >>")));
  EXPECT_FALSE(get_font_info_for(ctx, dict("<< /FontMatrix [1 0 0 1 0 0] /Encoding [] /CharStrings [] >>")));
  // lenIV: an integer, else 4.
  const auto minus = dict(std::string("<< /FontMatrix [1 0 0 1 0 0] ") + kBase + "/Private << /lenIV -1 >> >>");
  EXPECT_EQ(get_font_info_for(ctx, minus)->len_iv, -1);
  // A real is not accepted even when its value is whole, so 2.0 gives the default of 4.
  const auto real = dict(std::string("<< /FontMatrix [1 0 0 1 0 0] ") + kBase + "/Private << /lenIV 2.0 >> >>");
  EXPECT_EQ(get_font_info_for(ctx, real)->len_iv, 4);
  EXPECT_EQ(get_font_info_for(ctx, real)->subrs_count, 0u);
  const auto subrs = dict(std::string("<< /FontMatrix [1 0 0 1 0 0] ") + kBase + "/Private << /Subrs [(a) 5 (b)] >> >>");
  const auto info = get_font_info_for(ctx, subrs);
  ASSERT_TRUE(info);
  const ByteStrings list = get_subrs(ctx, info->subrs, info->subrs_count);
  // An entry that is not a string becomes an empty one and is not dropped. Charstrings call
  // subroutines by index, so closing the gap would make index 2 miss its program.
  EXPECT_EQ(list, (ByteStrings{{'a'}, {}, {'b'}}));
}

TEST_F(FontReaders, PaintMetricsAndSfnts) {
  using namespace vorn_ops::show_ops;
  auto& ctx = ps.ctx();
  const auto stroked = dict("<< /PaintType 2 /StrokeWidth 40 >>");
  // The width is scaled by both matrices it is given: 40 * 0.001 * 2 = 0.08.
  const PaintInfo p = get_paint_info(ctx, stroked, 0.001, 0, 2, 0);
  EXPECT_EQ(p.paint_type, 2);
  EXPECT_DOUBLE_EQ(p.stroke_width, 0.08);
  EXPECT_EQ(get_paint_info(ctx, dict("<< /PaintType 2 >>"), 0.001, 0, 1, 0).paint_type, 2);
  EXPECT_EQ(get_paint_info(ctx, dict("<< /PaintType 2 >>"), 0.001, 0, 1, 0).stroke_width, 0);
  // A PaintType that is not an integer counts as 0, a filled font, and its StrokeWidth is then of
  // no matter.
  EXPECT_EQ(get_paint_info(ctx, dict("<< /PaintType 2.0 /StrokeWidth 40 >>"), 0.001, 0, 1, 0).paint_type, 0);
  // Holds each form an entry can take, under names, and one entry under the integer key 65, to set
  // a code against a name.
  const auto metrics = dict("<< /A 600 /B [10 600] /C [10 20 600 0] /D [600] /E (x) 65 700 >>");
  const auto name = [&](const char* n) { return ctx.names.intern(n); };
  EXPECT_EQ(get_metrics_width(ctx, true, metrics, name("A"), 0), 600);
  EXPECT_EQ(get_metrics_width(ctx, true, metrics, name("B"), 0), 600);
  EXPECT_EQ(get_metrics_width(ctx, true, metrics, name("C"), 0), 600);
  // No value means that Metrics has nothing usable for the glyph, which differs from a width of 0.
  // The string under E gives the same answer.
  EXPECT_EQ(get_metrics_width(ctx, true, metrics, name("D"), 0), std::nullopt);
  EXPECT_EQ(get_metrics_width(ctx, true, metrics, name("E"), 0), std::nullopt);
  EXPECT_EQ(get_metrics_width(ctx, true, metrics, name("A"), 65), 700);
  // The flag says whether the font has Metrics at all; when it is false the dictionary is not
  // consulted, though it has an entry for A.
  EXPECT_EQ(get_metrics_width(ctx, false, metrics, name("A"), 0), std::nullopt);
  EXPECT_EQ(concatenate_sfnts_array(ctx, dict("<< /sfnts [1 2 3] >>")), nullptr);
  EXPECT_EQ(concatenate_sfnts_array(ctx, dict("<< /sfnts [] >>")), nullptr);
  EXPECT_EQ(concatenate_sfnts_array(ctx, dict("<< /sfnts (abc) >>")), nullptr);
  // The pieces are joined in order and the 7 is skipped without leaving a gap. That differs from
  // get_subrs, where the place of a bad entry has to be kept.
  const auto joined = concatenate_sfnts_array(ctx, dict("<< /sfnts [(abc) 7 (de)] >>"));
  ASSERT_TRUE(joined);
  EXPECT_EQ(std::string(joined->begin(), joined->end()), "abde");
  const auto t2 = get_type2_info(ctx, dict("<< /Encoding [] /CharStrings << >> /Private << /defaultWidthX 300 "
                                           "/nominalWidthX (x) /Subrs [(s)] >> /_cff_global_subrs [(g) (h)] >>"));
  ASSERT_TRUE(t2);
  EXPECT_EQ(t2->default_width_x, 300);
  // A nominal width that is not a number reads as 0, and the FontMatrix missing from this
  // dictionary reads as a thousandth. A missing Encoding, below, is not made up for: the font is
  // refused.
  EXPECT_EQ(t2->nominal_width_x, 0);
  EXPECT_EQ(t2->font_matrix, (Matrix6{0.001, 0, 0, 0.001, 0, 0}));
  EXPECT_EQ(get_subrs(ctx, t2->global_subrs, t2->global_subrs.view_length()), (ByteStrings{{'g'}, {'h'}}));
  EXPECT_FALSE(get_type2_info(ctx, dict("<< /CharStrings << >> >>")));
}

TEST_F(FontReaders, Geometry) {
  using namespace vorn_ops::show_ops;
  using vorn_geometry::LineTo;
  using vorn_geometry::Matrix;
  using vorn_geometry::MoveTo;
  const vorn_geometry::PsPath outline{MoveTo{333, 0}, LineTo{0, 500}, vorn_geometry::ClosePath{}};
  const Matrix fm{0.001, 0, 0, 0.001, 0, 0};
  // The font matrix applies first and the offset is added after it: 333 * 0.001 + 10 = 10.333, and
  // 500 * 0.001 + 20 = 20.5.
  const auto placed = transform_segments(outline, fm, 10, 20);
  EXPECT_EQ(std::get<MoveTo>(placed[0]), (MoveTo{10.333, 20}));
  EXPECT_EQ(std::get<LineTo>(placed[1]), (LineTo{10, 20.5}));
  EXPECT_EQ(placed[2].index(), 3u);
  const Matrix ctm{2, 0, 0, 2, 5, 5};
  // Going to device space in one step must give exactly what the two steps give, not merely
  // something close, since the paths are compared for equality.
  EXPECT_EQ(glyph_to_device(outline, fm, 10, 20, ctm), ctm_transform_path(placed, ctm));
  EXPECT_EQ(std::get<MoveTo>(translate_path(outline, 1, 2)[0]), (MoveTo{334, 2}));
  EXPECT_TRUE(transform_segments({}, fm, 1, 1).empty());
  // A cached Type 3 element moves and takes the current colour; a clip
  // stays where it was drawn.
  (void)ps.run(".5 setgray");
  DisplayElement moved{DisplayElement::Fill{{}, outline}};
  recolor_and_translate_element(moved, ps.ctx(), 1, 2);
  EXPECT_EQ(std::get<MoveTo>(moved.get_if<DisplayElement::Fill>()->path[0]), (MoveTo{334, 2}));
  EXPECT_NEAR(moved.get_if<DisplayElement::Fill>()->params.color.rgb[1], 0.5, 1e-9);
  // A shown glyph's fill, which holds no path, moves its placed outline.
  const auto shared = std::make_shared<const std::vector<vorn_geometry::PathSegment>>(outline);
  const auto placing = vorn_graphics::GlyphPlacement::placing(shared, {0.01, 0, 0, 0.01}, {10, 20}, 1000);
  DisplayElement shown{DisplayElement::Fill{{}, {}, placing}};
  recolor_and_translate_element(shown, ps.ctx(), 1, 2);
  const vorn_geometry::PsPath shown_path = *vorn_graphics::FillPath(*shown.get_if<DisplayElement::Fill>());
  EXPECT_EQ(shown_path, translate_path(placing.placed_outline(), 1, 2));
  // The outline is placed first, 333 * 0.01 + 10 = 13.33, and then moved by 1 to 14.33; along y, 0
  // + 20 + 2 = 22. The move is in the units of the page and is not scaled by the placement.
  EXPECT_EQ(std::get<MoveTo>(shown_path[0]), (MoveTo{14.33, 22}));
  DisplayElement clip{DisplayElement::Clip{{}, outline}};
  recolor_and_translate_element(clip, ps.ctx(), 1, 2);
  EXPECT_EQ(std::get<MoveTo>(clip.get_if<DisplayElement::Clip>()->path[0]), (MoveTo{333, 0}));
  vorn_graphics::ImageParams ip;
  ip.color_space = vorn_graphics::ImageColorSpace::StencilMask{{}, true};
  DisplayElement im{DisplayElement::Image{ip, {}}};
  recolor_and_translate_element(im, ps.ctx(), 3, 4);
  const auto& p = im.get_if<DisplayElement::Image>()->params;
  // An image has no path to shift, so the move goes into the translation entries of its matrix. A
  // stencil mask also takes the current colour, and its polarity is kept.
  EXPECT_EQ(p.ctm[4], 3);
  EXPECT_EQ(p.ctm[5], 4);
  const auto& mask = std::get<vorn_graphics::ImageColorSpace::StencilMask>(p.color_space.v);
  EXPECT_TRUE(mask.polarity);
  EXPECT_NEAR(mask.color.rgb[0], 0.5, 1e-9);
}

// A file that cannot be opened gives an empty vector and no error, so the caller has to check the
// size, as SetUp does.
std::vector<std::uint8_t> read_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A FontType 42 dictionary made here from DejaVu Sans: sfnts in pieces of
// even length, glyph indices from the font's own character map.
class Type42 : public Show {
 protected:
  // Builds the font DV in steps that depend on each other: the glyph indices must be known before
  // CharStrings is written, and DV must be defined before its sfnts entry is added to the
  // dictionary found in the font directory. An assertion that fails here keeps the test body from
  // running.
  void SetUp() override {
    const auto ttf = read_bytes(VORN_TEST_DEJAVU_SANS);
    ASSERT_GT(ttf.size(), 100000u);
    auto& ctx = ps.ctx();
    std::vector<vorn_core::PsObject> parts;
    // A piece of 60000 bytes stays under the 65535 that a PostScript string commonly may hold. The
    // size check above ensures at least two pieces, so the joining is really put to use.
    for (std::size_t at = 0; at < ttf.size(); at += 60000) {
      const std::size_t n = std::min<std::size_t>(60000, ttf.size() - at);
      parts.push_back(*ctx.new_string(std::span(ttf).subspan(at, n)));
    }
    const auto cmap = vorn_fonts::truetype::parse_cmap(ttf);
    std::string program = "/CharStrings << /.notdef 0 ";
    // Q is given a code in the Encoding below but is left out here on purpose, so that a test can
    // show a code whose glyph name CharStrings lacks.
    for (char c : std::string("Hilo")) {
      const auto it = cmap.find(static_cast<std::uint32_t>(c));
      ASSERT_NE(it, cmap.end());
      program += "/" + std::string(1, c) + " " + std::to_string(it->second) + " ";
      gids[c] = it->second;
    }
    program += ">> def";
    ASSERT_EQ(ps.result("/Enc 256 array def 0 1 255 {Enc exch /.notdef put} for "
                        "Enc 72 /H put Enc 105 /i put Enc 108 /l put Enc 111 /o put Enc 81 /Q put " +
                        program),
              "");
    ASSERT_EQ(ps.result("/DV << /FontType 42 /FontName /DejaVuSans /FontMatrix [1 0 0 1 0 0] "
                        "/Encoding Enc /CharStrings CharStrings /PaintType 0 >> definefont pop"),
              "");
    const auto sfnts = ctx.new_array(parts);
    ASSERT_TRUE(sfnts);
    // The same array is also put in userdict, so that a test's program can reach the strings the
    // font uses and write to them.
    ctx.dicts.put(ctx.well_known_dicts.userdict, ctx.names.intern("Sfnts"), *sfnts);
    const auto dv = ctx.dicts.get(ctx.well_known_dicts.font_directory, ctx.names.intern("DV"));
    ASSERT_TRUE(dv);
    ctx.dicts.put(dv->entity(), ctx.names.intern("sfnts"), *sfnts);
    upem = vorn_fonts::truetype::get_units_per_em(ttf);
    advance_H = *vorn_fonts::truetype::get_advance_width(ttf, gids['H']);
  }
  std::map<char, std::uint32_t> gids;
  double upem = 0, advance_H = 0;
};

TEST_F(Type42, ShowsText) {
  // The programs below scale by 2048 as a literal, so a font with another em size should fail here
  // and not in the arithmetic.
  ASSERT_EQ(upem, 2048);
  EXPECT_EQ(ps.result("/DV findfont 20 scalefont setfont 100 100 moveto (Hi) show"), "");
  const auto f = fills();
  ASSERT_EQ(f.size(), 2u);
  const Box h = path_box(*f[0]);
  EXPECT_GT(h.x0, 100);
  // The ink of the H lies inside its own advance, with room on both sides, and its foot stands on
  // the baseline at 100.
  EXPECT_LT(h.x1, 100 + advance_H * 20 / upem);
  EXPECT_NEAR(h.y0, 100, 1e-6);
  EXPECT_GT(h.height(), 10);
  ASSERT_EQ(texts().size(), 1u);
  EXPECT_EQ(texts()[0]->font_type, 42u);
  EXPECT_DOUBLE_EQ(texts()[0]->font_size, 20);
  // A code the CharStrings lack moves 500 units along x, as does a font
  // without sfnts or GlyphDirectory.
  clear_page();
  // Scaled to its own em size, the font has units as large as those of user space, so the 500 can
  // be read off directly.
  EXPECT_EQ(ps.result("/DV findfont 2048 scalefont setfont 0 0 moveto (Q) show currentpoint"), "500.0 0.0");
  // With no font data to give an em size, the 500 is taken out of 1000: at size 1000 two glyphs
  // move the pen by 1000.
  EXPECT_EQ(ps.result("<< /FontType 42 /FontMatrix [1 0 0 1 0 0] /Encoding Enc /CharStrings << /H 3 >> "
                      ">> 1000 scalefont setfont 0 0 moveto (HH) show currentpoint"),
            "1000.0 0.0");
  EXPECT_TRUE(fills().empty());
}

// Glyphs that come in GlyphDirectory (as a font downloaded glyph by glyph
// carries them) are read from there by charpath as by show: here the
// directory gives the code of i the outline of o.
TEST_F(Type42, CharpathTakesTheGlyphsShowDraws) {
  auto& ctx = ps.ctx();
  const auto ttf = read_bytes(VORN_TEST_DEJAVU_SANS);
  const auto glyph_H = vorn_fonts::truetype::get_glyf_data(ttf, static_cast<std::uint16_t>(gids['H']));
  const auto glyph_o = vorn_fonts::truetype::get_glyf_data(ttf, static_cast<std::uint16_t>(gids['o']));
  ASSERT_TRUE(glyph_H && glyph_o);
  const vorn_core::PsObject directory = ctx.new_dict(4, "GlyphDirectory");
  ctx.dicts.put(directory.entity(), vorn_core::DictKey::integer(static_cast<std::int32_t>(gids['H'])),
                *ctx.new_string(*glyph_H));
  // Filed under the index of i, while the sfnts still hold the real i at that index. A reader that
  // went to the sfnts would therefore return another shape, and the comparisons below would tell.
  ctx.dicts.put(directory.entity(), vorn_core::DictKey::integer(static_cast<std::int32_t>(gids['i'])),
                *ctx.new_string(*glyph_o));
  ctx.dicts.put(ctx.well_known_dicts.userdict, ctx.names.intern("GD"), directory);
  // The copy is made one entry larger than DV to have room for GlyphDirectory.
  ASSERT_EQ(ps.result("/DVG /DV findfont dup length 1 add dict copy dup /FID undef dup /GlyphDirectory GD put "
                      "definefont 100 scalefont setfont 0 0 moveto (Hi) show"),
            "");
  const auto f = fills();
  ASSERT_EQ(f.size(), 2u);
  // The fills are kept per glyph, while charpath puts both glyphs into one path. The segment
  // counts tell where the H ends and the second glyph begins.
  const std::size_t h_segments = vorn_test::fill_path(*f[0]).size(), o_segments = vorn_test::fill_path(*f[1]).size();
  const Box shown_h = path_box(*f[0]), shown_o = path_box(*f[1]);
  // Read before newpath does away with the current point, so that charpath can be held to the same
  // end position as show.
  const std::string shown_end = ps.result("currentpoint");
  EXPECT_EQ(ps.result("newpath 0 0 moveto (Hi) false charpath currentpoint"), shown_end);
  const auto& path = ctx.gstate.path.get();
  // The exact count matters: the moveto before charpath must leave no segment of its own ahead of
  // the H, or the split below would fall in the wrong place.
  ASSERT_EQ(path.size(), h_segments + o_segments);
  const auto split = path.begin() + static_cast<std::ptrdiff_t>(h_segments);
  const Box h = path_box(vorn_geometry::PsPath(path.begin(), split));
  const Box o = path_box(vorn_geometry::PsPath(split, path.end()));
  for (const auto& [got, want] : {std::pair{h, shown_h}, std::pair{o, shown_o}}) {
    EXPECT_DOUBLE_EQ(got.x0, want.x0);
    EXPECT_DOUBLE_EQ(got.y0, want.y0);
    EXPECT_DOUBLE_EQ(got.x1, want.x1);
    EXPECT_DOUBLE_EQ(got.y1, want.y1);
  }
}

TEST_F(Type42, TheJoinedFontFollowsItsStrings) {
  auto& ctx = ps.ctx();
  const auto font = ctx.dicts.get(ctx.well_known_dicts.font_directory, ctx.names.intern("DV"))->entity();
  const auto a = vorn_ops::show_ops::concatenate_sfnts_array(ctx, font);
  const auto b = vorn_ops::show_ops::concatenate_sfnts_array(ctx, font);
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);  // the same buffer, not joined again
  (void)ps.run("(x) 0 (y) putinterval");  // a write somewhere else
  // A write to an unrelated string must not cause another join, which would copy the whole font
  // again.
  EXPECT_EQ(vorn_ops::show_ops::concatenate_sfnts_array(ctx, font), a);
  (void)ps.run("Sfnts 0 get 0 255 put");
  const auto c = vorn_ops::show_ops::concatenate_sfnts_array(ctx, font);
  ASSERT_TRUE(c);
  // The write went through userdict to the first of the font's own strings, so the old buffer no
  // longer matches them. Since a still holds that buffer, a different pointer proves that the
  // pieces were joined again and not changed in place.
  EXPECT_NE(c, a);
  EXPECT_EQ((*c)[0], 255);
  EXPECT_EQ(c->size(), a->size());
}

}  // namespace
