// Painting and clipping on the page device of the png OutputDevice
// resource, made by setpagedevice as the driver makes it.

#include <gtest/gtest.h>

#include "core/graphics_state.h"
#include "ops/page_test_util.h"
#include "ops/paint_test_util.h"

namespace {

using vorn_graphics::DisplayElement;
using vorn_test::current_point_text;
using vorn_test::element_kinds;
using vorn_test::path_text;

// At 300 dpi a 612 by 792 point page is 2550 by 3300 pixels. Device y runs downward, so the clip
// path starts at the user origin, (0, 3300).
TEST(PaintingOnThePngDevice, ClippathAndNativeStrokeAt300Dpi) {
  vorn_test::PagePs ps;
  ps.start_png(300);
  ASSERT_EQ(ps.result("clippath"), "");
  EXPECT_EQ(path_text(ps.ctx().gstate.path.get()), "M 0 3300 L 2550 3300 L 2550 0 L 0 0 Z");
  EXPECT_EQ(current_point_text(ps.ctx()), "0 3300");

  // The newpath drops the path clippath left, which stroke would otherwise draw too. User (72, 72)
  // lands on 300 and 3300 - 300 = 3000.
  ASSERT_EQ(ps.result("newpath 2 setlinewidth 72 72 moveto 144 72 lineto stroke"), "");
  ASSERT_EQ(element_kinds(ps.ctx().display_list), "Stroke");
  const auto& s = *ps.ctx().display_list.elements[0].get_if<DisplayElement::Stroke>();
  // Path and width are both recorded in device units, 2 * 300 / 72 = 8.33..., so the element's own
  // matrix is the identity.
  EXPECT_EQ(s.params.line_width, 2 * (300.0 / 72));
  EXPECT_EQ(s.params.ctm, vorn_graphics::kIdentity6);
  EXPECT_EQ(path_text(s.path), "M 300 3000 L 600 3000");
}

TEST(PaintingOnThePngDevice, NullDeviceClip) {
  vorn_test::PagePs ps;
  ps.start_png(72);
  ASSERT_EQ(ps.result("gsave nulldevice initclip clippath"), "");
  EXPECT_TRUE(ps.ctx().display_list.empty());
  EXPECT_EQ(path_text(ps.ctx().gstate.path.get()), "M 0 0");
  // The null device's clip is a single point; grestore has to bring back the page device's clip,
  // 612 by 792 at 72 dpi.
  ASSERT_EQ(ps.result("grestore newpath clippath"), "");
  EXPECT_EQ(path_text(ps.ctx().gstate.path.get()), "M 0 792 L 612 792 L 612 0 L 0 0 Z");
}

}  // namespace
