#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "graphics/display_list.h"
#include "graphics/shared_path.h"

using namespace vorn_graphics;
using vorn_geometry::ClosePath;
using vorn_geometry::CurveTo;
using vorn_geometry::LineTo;
using vorn_geometry::MoveTo;

namespace {

PsPath triangle(double x) { return PsPath{MoveTo{x, 0}, LineTo{x + 4, 0}, LineTo{x, 4}, ClosePath{}}; }

}  // namespace

// The digest tells paths apart by every bit of every segment, its kind
// included, and takes equal paths, however made, to one value.
TEST(SharedPath, DigestsTellPathsApartBySegmentsAndKinds) {
  struct Case {
    const char* what;
    PsPath a, b;
    bool same;
  };
  const Case cases[] = {
      {"equal paths", triangle(1), triangle(1), true},
      {"a moved point", triangle(1), triangle(2), false},
      {"zero and negative zero", PsPath{MoveTo{0.0, 0}}, PsPath{MoveTo{-0.0, 0}}, false},
      {"a move and a line to one point", PsPath{MoveTo{1, 2}}, PsPath{LineTo{1, 2}}, false},
      {"a point moved from one segment to the next",
       PsPath{MoveTo{1, 2}, LineTo{3, 4}, ClosePath{}}, PsPath{MoveTo{1, 2}, ClosePath{}, LineTo{3, 4}}, false},
      {"a curve and the lines through its points",
       PsPath{CurveTo{1, 2, 3, 4, 5, 6}}, PsPath{LineTo{1, 2}, LineTo{3, 4}, LineTo{5, 6}}, false},
      {"a closing segment more", triangle(1), [] {
         PsPath p = triangle(1);
         p.push_back(ClosePath{});
         return p;
       }(), false},
      {"no segments", PsPath{}, PsPath{}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_digest(c.a) == path_digest(c.b), c.same) << c.what;
    EXPECT_EQ(SharedPath(c.a).digest(), path_digest(c.a)) << c.what;
    EXPECT_EQ(SharedPath(c.a) == SharedPath(c.b), c.same) << c.what;
  }
  EXPECT_EQ(SharedPath().digest(), path_digest({}));
  EXPECT_TRUE(SharedPath().empty());
}

// Copies of a clip, as a state's clip set again after a restore makes
// them, hold one path; a path mapped for a copy is a path of its own.
TEST(SharedPath, CopiesShareOnePathAndItsDigest) {
  const SharedPath made(triangle(3));
  DisplayElement::Clip clip{ClipParams{}, made};
  const DisplayList list = [&] {
    DisplayList l;
    l.push(clip);
    l.push(clip);
    return l;
  }();
  const DisplayList copy = list;
  const auto& first = std::get<DisplayElement::Clip>(list.elements[0].v).path;
  const auto& again = std::get<DisplayElement::Clip>(copy.elements[1].v).path;
  EXPECT_EQ(first.data(), made.data());
  EXPECT_EQ(again.data(), made.data());
  EXPECT_EQ(again.digest(), path_digest(triangle(3)));
  ASSERT_EQ(again.size(), 4u);
  EXPECT_EQ(std::get<MoveTo>(again[0]).x, 3.0);

  clip.path = clip.path.path().transform(vorn_geometry::Matrix{1, 0, 0, 1, 10, 0});
  EXPECT_NE(clip.path.data(), made.data());
  EXPECT_EQ(clip.path.digest(), path_digest(triangle(13)));
  EXPECT_EQ(std::get<MoveTo>(made[0]).x, 3.0);  // the shared one is as it was
}
