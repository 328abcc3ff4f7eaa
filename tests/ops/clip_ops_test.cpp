// Clipping operators: the Clip and InitClip elements they append, the clip
// path and generation they keep, the closing rule of clip paths, the null
// device and the page rectangle of clippath.

#include <gtest/gtest.h>

#include "core/graphics_state.h"
#include "ops/graphics/clip_ops.h"
#include "ops/paint_test_util.h"
#include "ops/ps_test_util.h"

namespace {

using vorn_geometry::Matrix;
using vorn_graphics::DisplayElement;
using vorn_test::current_point_text;
using vorn_test::element_kinds;
using vorn_test::path_text;
using vorn_test::Ps;

namespace clip_pages {

const Matrix kPage300{300.0 / 72, 0, 0, -300.0 / 72, 0, 3300};

void set_page_device(Ps& ps, const char* dict_program) {
  ps.result(dict_program);
  ps.ctx().gstate.page_device = ps.ctx().op_stack.peek().entity();
  ps.ctx().op_stack.clear();
}

std::string current_clip_text(Ps& ps) {
  const auto& c = ps.ctx().gstate.clip_path;
  return c ? path_text(*c) : "none";
}

const DisplayElement::Clip& element(Ps& ps, std::size_t i) {
  const auto* c = ps.ctx().display_list.elements.at(i).get_if<DisplayElement::Clip>();
  EXPECT_NE(c, nullptr);
  static const DisplayElement::Clip empty{};
  return c ? *c : empty;
}

}  // namespace clip_pages

TEST(ClipOps, ClosingWithinOneHundredth) {
  const struct {
    const char* program;
    const char* path;
  } cases[] = {
      {"0 0 moveto 100 0 lineto 100 100 lineto 0 100 lineto 0 0 lineto clip",
       "M 0 0 L 100 0 L 100 100 L 0 100 Z"},
      {"0 0 moveto 100 0 lineto 100 100 lineto 0 100 lineto 0 0.005 lineto clip",
       "M 0 0 L 100 0 L 100 100 L 0 100 Z"},
      {"0 0 moveto 100 0 lineto 100 100 lineto 0 100 lineto 0 0.02 lineto clip",
       "M 0 0 L 100 0 L 100 100 L 0 100 L 0 0.02 Z"},
      // A new subpath closes the open one; a closed one is left alone.
      {"0 0 moveto 10 0 lineto 0 10 lineto 5 5 moveto 6 5 lineto 5 6 lineto closepath eoclip",
       "M 0 0 L 10 0 L 0 10 Z M 5 5 L 6 5 L 5 6 Z"},
      // A curve back to the start is not a closing line.
      {"0 0 moveto 10 0 lineto 5 5 3 3 0 0 curveto clip", "M 0 0 L 10 0 C 5 5 3 3 0 0 Z"},
  };
  for (const auto& c : cases) {
    Ps ps;
    ASSERT_EQ(ps.result(c.program), "") << c.program;
    ASSERT_EQ(element_kinds(ps.ctx().display_list), "Clip") << c.program;
    const auto& e = clip_pages::element(ps, 0);
    EXPECT_EQ(path_text(e.path), c.path) << c.program;
    EXPECT_EQ(clip_pages::current_clip_text(ps), c.path) << c.program;
    EXPECT_EQ(e.params.fill_rule, std::string_view(c.program).ends_with("eoclip") ? 1 : 0);
    EXPECT_EQ(e.params.ctm, vorn_graphics::kIdentity6);
    EXPECT_FALSE(e.params.stroke);
    EXPECT_EQ(ps.ctx().gstate.clip_generation, 1u);
  }
  vorn_geometry::PsPath moves{vorn_geometry::MoveTo{1, 1}, vorn_geometry::MoveTo{2, 2}};
  vorn_ops::clip_ops::close_subpaths(moves);
  EXPECT_EQ(path_text(moves), "M 1 1 Z M 2 2 Z");
}

TEST(ClipOps, ClipKeepsThePathRectclipClearsIt) {
  Ps ps;
  ASSERT_EQ(ps.result("clip"), "");  // empty path: nothing at all
  EXPECT_TRUE(ps.ctx().display_list.empty());
  EXPECT_EQ(ps.ctx().gstate.clip_generation, 0u);

  ASSERT_EQ(ps.result("0 0 moveto 10 0 lineto 0 10 lineto clip fill"), "");
  EXPECT_EQ(element_kinds(ps.ctx().display_list), "Clip Fill");
  EXPECT_EQ(path_text(ps.ctx().display_list.elements[1].get_if<DisplayElement::Fill>()->path),
            "M 0 0 L 10 0 L 0 10 Z");
  // An empty path now leaves the earlier clip in force.
  EXPECT_EQ(ps.run("clip newpath clippath"), vorn_core::kStatusOk);
  EXPECT_EQ(path_text(ps.ctx().gstate.path.get()), "M 0 0 L 10 0 L 0 10 Z");
  EXPECT_EQ(current_point_text(ps.ctx()), "0 10");

  EXPECT_EQ(ps.run("newpath 0 0 moveto 50 50 lineto 50 0 lineto clip 1 1 moveto 2 2 3 3 rectclip"),
            vorn_core::kStatusOk);
  EXPECT_EQ(element_kinds(ps.ctx().display_list), "Clip Fill Clip Clip");
  EXPECT_TRUE(ps.ctx().gstate.path.empty());
  EXPECT_FALSE(ps.ctx().gstate.current_point);
  EXPECT_EQ(ps.ctx().gstate.clip_generation, 3u);
  // clippath answers the last clip only; its current point is the
  // rectangle's fourth corner.
  EXPECT_EQ(ps.run("clippath"), vorn_core::kStatusOk);
  EXPECT_EQ(path_text(ps.ctx().gstate.path.get()), "M 2 2 L 5 2 L 5 5 L 2 5 Z");
  EXPECT_EQ(current_point_text(ps.ctx()), "2 5");
}

TEST(ClipOps, Rectclip) {
  const vorn_test::PsCase errors[] = {
      {"[0 0 10] rectclip", "[0 0 10] !rangecheck"},
      {"(abcd) 1 2 3 rectclip", "(abcd) 1 2 3 !typecheck"},
      {"[0 (a) 1 1] rectclip", "[0 (a) 1 1] !typecheck"},
      {"rectclip", "!stackunderflow"},
      {"1 2 rectclip", "1 2 !stackunderflow"},
      // Packed arrays are not rectangles here.
      {"1 1 1 1 4 packedarray rectclip", "p[1 1 1 1] !stackunderflow"},
      {"1 2 3 1 1 1 1 4 packedarray rectclip", "1 2 3 p[1 1 1 1] !typecheck"},
  };
  for (const auto& c : errors) {
    Ps ps;
    EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
    EXPECT_TRUE(ps.ctx().display_list.empty()) << c.program;
  }
  Ps ps;
  ps.ctx().gstate.ctm = clip_pages::kPage300;
  // Only the first rectangle of an array counts.
  ASSERT_EQ(ps.result("[0 0 72 72 20 20 5 5] rectclip"), "");
  EXPECT_EQ(element_kinds(ps.ctx().display_list), "Clip");
  EXPECT_EQ(path_text(clip_pages::element(ps, 0).path), "M 0 3300 L 300 3300 L 300 3000 L 0 3000 Z");
  vorn_ops::clip_ops::rect_clip(ps.ctx(), 0, 0, 1, 1);
  EXPECT_EQ(element_kinds(ps.ctx().display_list), "Clip Clip");
}

TEST(ClipOps, ClipsaveAndCliprestore) {
  Ps ps;
  ASSERT_EQ(ps.result("cliprestore"), "");
  EXPECT_TRUE(ps.ctx().display_list.empty());

  EXPECT_EQ(ps.run("clipsave 0 0 10 10 rectclip cliprestore"), vorn_core::kStatusOk);
  EXPECT_EQ(element_kinds(ps.ctx().display_list), "Clip InitClip");
  EXPECT_EQ(clip_pages::current_clip_text(ps), "none");

  ps.ctx().display_list.clear();
  EXPECT_EQ(ps.run("1 1 2 2 rectclip clipsave 0 0 10 10 rectclip cliprestore"), vorn_core::kStatusOk);
  EXPECT_EQ(element_kinds(ps.ctx().display_list), "Clip Clip InitClip Clip");
  EXPECT_EQ(path_text(clip_pages::element(ps, 3).path), "M 1 1 L 3 1 L 3 3 L 1 3 Z");
  EXPECT_EQ(clip_pages::element(ps, 3).params.fill_rule, 0);
  EXPECT_EQ(clip_pages::current_clip_text(ps), "M 1 1 L 3 1 L 3 3 L 1 3 Z");
  EXPECT_TRUE(ps.ctx().gstate.clip_stack.empty());
}

TEST(ClipOps, Initclip) {
  Ps ps;
  EXPECT_EQ(ps.run("0 0 1 1 rectclip initclip"), vorn_core::kStatusOk);
  EXPECT_EQ(element_kinds(ps.ctx().display_list), "Clip InitClip");
  EXPECT_EQ(clip_pages::current_clip_text(ps), "none");
  EXPECT_EQ(ps.ctx().gstate.clip_generation, 2u);

  // The null device: nothing appended, an empty region, a point for clippath.
  Ps null;
  clip_pages::set_page_device(null, "<< /.NullDevice true /PageSize [0.0 0.0] >>");
  EXPECT_EQ(null.run("initclip"), vorn_core::kStatusOk);
  EXPECT_TRUE(null.ctx().display_list.empty());
  EXPECT_EQ(clip_pages::current_clip_text(null), "M 0 0");
  EXPECT_EQ(null.ctx().gstate.clip_generation, 0u);
  null.ctx().gstate.clip_path.reset();
  EXPECT_EQ(null.run("clippath"), vorn_core::kStatusOk);
  EXPECT_EQ(path_text(null.ctx().gstate.path.get()), "M 0 0");
  EXPECT_EQ(current_point_text(null.ctx()), "0 0");
}

TEST(ClipOps, ClippathIsThePageRectangle) {
  Ps ps;
  clip_pages::set_page_device(ps, "<< /PageSize [612 792] /HWResolution [300 300] >>");
  ps.ctx().gstate.ctm = clip_pages::kPage300;
  ps.ctx().gstate.default_matrix = clip_pages::kPage300;
  EXPECT_EQ(ps.run("clippath"), vorn_core::kStatusOk);
  EXPECT_EQ(path_text(ps.ctx().gstate.path.get()), "M 0 3300 L 2550 3300 L 2550 0 L 0 0 Z");
  EXPECT_EQ(current_point_text(ps.ctx()), "0 3300");
  EXPECT_TRUE(ps.ctx().display_list.empty());
  // The page stays where the default matrix puts it whatever the CTM (here
  // after 72 72 translate), so that it reads back in the current user space.
  ps.ctx().gstate.ctm = Matrix{300.0 / 72, 0, 0, -300.0 / 72, 300, 3000};
  EXPECT_EQ(ps.run("clippath"), vorn_core::kStatusOk);
  EXPECT_EQ(path_text(ps.ctx().gstate.path.get()), "M 0 3300 L 2550 3300 L 2550 0 L 0 0 Z");
  EXPECT_EQ(current_point_text(ps.ctx()), "0 3300");
  // Without a page device: the Context's page size.
  Ps bare;
  EXPECT_EQ(bare.run("clippath"), vorn_core::kStatusOk);
  EXPECT_EQ(path_text(bare.ctx().gstate.path.get()), "M 0 0 L 612 0 L 612 792 L 0 792 Z");
}

}  // namespace

namespace {

TEST(ClipOps, WithTheGraphicsStateOperators) {
  Ps ps;
  clip_pages::set_page_device(ps, "<< /PageSize [612 792] /HWResolution [300 300] >>");
  ps.ctx().gstate.ctm = clip_pages::kPage300;
  ps.ctx().gstate.default_matrix = clip_pages::kPage300;
  // grestore brings the device's clip back to the restored state's.
  ASSERT_EQ(ps.result("gsave 0 0 10 10 rectclip grestore 72 72 translate clippath"), "");
  EXPECT_EQ(element_kinds(ps.ctx().display_list), "Clip InitClip");
  EXPECT_EQ(path_text(ps.ctx().gstate.path.get()), "M 0 3300 L 2550 3300 L 2550 0 L 0 0 Z");
  EXPECT_EQ(ps.run("newpath 0 0 moveto 10 0 lineto 0 10 lineto clip gsave initclip grestore"), vorn_core::kStatusOk);
  EXPECT_EQ(element_kinds(ps.ctx().display_list), "Clip InitClip Clip InitClip InitClip Clip");
}

}  // namespace

namespace {

// The elements from index `from` on: InitClip as "I", a Clip as its first
// point and rule ("A0" for a clip starting at x 0 with the nonzero rule,
// "B1" for one at x 10 with even-odd), other kinds by number.
std::string clip_chain_text(const vorn_graphics::DisplayList& list, std::size_t from) {
  std::string r;
  for (std::size_t i = from; i < list.elements.size(); ++i) {
    const auto& e = list.elements[i];
    if (!r.empty()) r += ' ';
    if (e.kind() == DisplayElement::kInitClip) {
      r += 'I';
    } else if (const auto* c = e.get_if<DisplayElement::Clip>()) {
      const auto* m = std::get_if<vorn_geometry::MoveTo>(&c->path.front());
      r += m ? char('A' + int(m->x / 10)) : '?';
      r += char('0' + c->params.fill_rule);
      if (c->params.stroke || c->params.ctm != vorn_graphics::kIdentity6) r += '!';
    } else {
      r += std::to_string(e.kind());
    }
  }
  return r;
}

// Restoring a state, a saved clip or a gstate object brings back every clip
// in force in it, oldest first, each with its own rule, not only the last.
TEST(ClipOps, RestoresTheWholeChainWithItsRules) {
  const struct {
    const char* setup;    // run first; its elements are not checked
    const char* restore;  // its elements are
    const char* expected;
  } cases[] = {
      {"A clip B clip gsave C clip", "grestore", "I A0 B0"},
      {"A clip B eoclip gsave C clip", "grestore", "I A0 B1"},
      {"A eoclip gsave B clip gsave C clip", "grestore grestore", "I A1 B0 I A1"},
      // initclip drops the older clips from the chain...
      {"A clip initclip B eoclip gsave C clip", "grestore", "I B1"},
      // ...and an initclip in an inner state leaves the outer chain alone.
      {"A clip B eoclip gsave initclip C clip", "grestore", "I A0 B1"},
      {"A clip B eoclip gsave initclip", "grestore", "I A0 B1"},
      {"A clip B eoclip gsave gsave C clip", "grestoreall", "I A0 B1"},
      {"A eoclip B clip save /s exch def C clip", "s restore", "I A1 B0"},
      {"A clip B eoclip clipsave C clip", "cliprestore", "I A0 B1"},
      {"A clip clipsave B eoclip clipsave initclip C clip", "cliprestore cliprestore", "I A0 B1 I A0"},
      {"A clip rectA rectclip B eoclip gsave C clip", "grestore", "I A0 A0 B1"},
      // A gstate object with another chain than the current one.
      {"A clip B eoclip gstate /g exch def initclip C clip", "g setgstate", "I A0 B1"},
      {"gsave A eoclip gstate /g exch def grestore B clip C clip", "g setgstate", "I A1"},
      {"A clip gstate /g exch def B clip", "g setgstate", "I A0"},
  };
  for (const auto& c : cases) {
    Ps ps;
    // Triangles at x 0, 10 and 20; rectA a rectangle at x 0.
    EXPECT_EQ(ps.run("/A { newpath 0 0 moveto 10 0 lineto 0 10 lineto } def "
                     "/B { newpath 10 0 moveto 20 0 lineto 10 10 lineto } def "
                     "/C { newpath 20 0 moveto 30 0 lineto 20 10 lineto } def "
                     "/rectA { 0 0 5 5 } def"), vorn_core::kStatusOk);
    ASSERT_EQ(ps.result(c.setup), "") << c.setup;
    const std::size_t from = ps.ctx().display_list.size();
    ASSERT_EQ(ps.result(c.restore), "") << c.setup;
    EXPECT_EQ(clip_chain_text(ps.ctx().display_list, from), c.expected) << c.setup << " | " << c.restore;
  }
}

// clippath still answers the restored state's last clip alone.
TEST(ClipOps, ClippathAfterRestoringAChain) {
  Ps ps;
  EXPECT_EQ(ps.run("0 0 moveto 10 0 lineto 0 10 lineto clip newpath 1 1 2 2 rectclip gsave 5 5 1 1 rectclip grestore "
                   "clippath"), vorn_core::kStatusOk);
  EXPECT_EQ(path_text(ps.ctx().gstate.path.get()), "M 1 1 L 3 1 L 3 3 L 1 3 Z");
  ASSERT_TRUE(ps.ctx().gstate.clip_chain);
  EXPECT_EQ(ps.ctx().gstate.clip_chain->length, 2u);
  EXPECT_EQ(ps.ctx().gstate.clip_chain->path.get(), ps.ctx().gstate.clip_path.get());
}

// A job that clips without ever resetting: the chain stops at its bound,
// keeping the oldest clips and the latest, and a restore re-emits a bounded
// number of elements.
TEST(ClipOps, ChainIsBounded) {
  Ps ps;
  const std::uint32_t n = vorn_core::kMaxClipChain + 50;
  EXPECT_EQ(ps.run("gsave " + std::to_string(n) + " { newpath 0 0 moveto 10 0 lineto 0 10 lineto clip } repeat " +
                   "newpath 10 0 moveto 20 0 lineto 10 10 lineto eoclip gsave initclip"), vorn_core::kStatusOk);
  ASSERT_EQ(ps.ctx().gstate_stack.size(), 2u);
  const std::size_t from = ps.ctx().display_list.size();
  EXPECT_EQ(ps.run("grestore"), vorn_core::kStatusOk);
  const auto& list = ps.ctx().display_list;
  ASSERT_EQ(list.size() - from, 1u + vorn_core::kMaxClipChain);
  EXPECT_EQ(clip_chain_text(list, list.size() - 2), "A0 B1");
  EXPECT_EQ(ps.ctx().gstate.clip_chain->length, vorn_core::kMaxClipChain);
}

}  // namespace
