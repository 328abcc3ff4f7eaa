// setpagedevice, currentpagedevice and nulldevice: the page-device
// dictionary, the devices made through the factory, the size limits, and
// devices coming back with the graphics state that holds their dictionary.

#include <gtest/gtest.h>

#include <string>

#include "core/context.h"
#include "core/graphics_state.h"
#include "graphics/page_size.h"
#include "ops/device/page_device_ops.h"
#include "page_test_util.h"

namespace {

using vorn_test::PagePs;
namespace pdo = vorn_ops::page_device_ops;

namespace page_device_checks {

// The answer is the operand stack as text, so a number keeps the form it was stored in: "[150
// 150]" and "[1275.0 1650.0]" differ. The key is pasted behind a slash and must therefore be a
// plain name.
std::string entry_text(PagePs& ps, const char* key) {
  return ps.result(std::string("currentpagedevice /") + key + " get");
}

}  // namespace page_device_checks
TEST(PageDevice, PngResourceAt150DpiMakesALetterPageOf1275By1650) {
  PagePs ps;
  ps.start_png(150);
  ASSERT_EQ(ps.log->made.size(), 1u);
  // 612 x 792 points at 150 dpi: 612 * 150 / 72 = 1275 and 792 * 150 / 72 = 1650.
  EXPECT_EQ(ps.log->made[0], (std::pair<std::uint32_t, std::uint32_t>{1275, 1650}));
  EXPECT_EQ(page_device_checks::entry_text(ps, "MediaSize"), "[1275.0 1650.0]");
  EXPECT_EQ(page_device_checks::entry_text(ps, "HWResolution"), "[150 150]");
  const auto& m = ps.ctx().gstate.ctm;
  // The y scale is negative because device rows count downwards. With 1650 as the offset, y = 0
  // lands on row 1650 and y = 792 on row 0.
  EXPECT_EQ(m, (vorn_geometry::Matrix{150.0 / 72.0, 0, 0, 150.0 / -72.0, 0, 1650}));
  EXPECT_EQ(ps.ctx().gstate.default_matrix, m);
  EXPECT_EQ(ps.ctx().page_width_px, 1275u);
  EXPECT_EQ(ps.ctx().page_height_px, 1650u);
  // The new device was cleared, and the page device lives in global VM.
  EXPECT_EQ(ps.log->erased, std::vector<int>{1});
  ASSERT_TRUE(ps.ctx().gstate.page_device);
  EXPECT_TRUE(ps.ctx().gstate.page_device->is_global());
}

TEST(PageDevice, ProgramsCannotChangeTheResolutionButChangeTheSizeAndKeepTheRest) {
  PagePs ps;
  ps.start_png(300);
  EXPECT_EQ(ps.run("<< /HWResolution [600 600] >> setpagedevice"), vorn_core::kStatusOk);
  EXPECT_EQ(page_device_checks::entry_text(ps, "HWResolution"), "[300 300]");
  EXPECT_EQ(ps.run("<< /PageSize [595 842] >> setpagedevice"), vorn_core::kStatusOk);
  ASSERT_EQ(ps.log->made.size(), 3u);  // every call makes a device
  // The new size is scaled by the kept 300 dpi: 595 * 300 / 72 = 2479.17 and 842 * 300 / 72 =
  // 3508.33, both rounded to the nearest pixel.
  EXPECT_EQ(ps.log->made[2], (std::pair<std::uint32_t, std::uint32_t>{2479, 3508}));
  EXPECT_EQ(page_device_checks::entry_text(ps, "OutputDevice"), "/png");
  EXPECT_EQ(page_device_checks::entry_text(ps, "BitsPerPixel"), "24");
  // The replaced devices were released, not kept.
  EXPECT_EQ(ps.log->released, (std::vector<int>{1, 2}));
}

TEST(PageDevice, AnotherDeviceNameRebuildsFromThatResource) {
  PagePs ps;
  ps.start_png(72);
  EXPECT_EQ(ps.run("<< /OutputDevice /plain >> setpagedevice"), vorn_core::kStatusOk);
  EXPECT_EQ(page_device_checks::entry_text(ps, "OutputDevice"), "/plain");
  // The png dictionary has BitsPerPixel and the plain resource does not. Finding the key here
  // would mean that the request had been merged into the old dictionary instead of starting from
  // the new resource.
  EXPECT_EQ(ps.result("currentpagedevice /BitsPerPixel known"), "false");
}

TEST(PageDevice, InstallRunsBeforeBeginPageWhichGetsThePageCount) {
  PagePs ps;
  EXPECT_EQ(ps.run("<< /OutputDevice /plain /Install { (I) print } /BeginPage { (B) print 9 string cvs print } "
                   "/PageCount 7 >> setpagedevice"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.take_output().substr(0, 3), "IB7");
}

TEST(PageDevice, FailedDeviceLookupLeavesTheOperandStackAsItWas) {
  PagePs ps;
  // The lookup leaves junk and then fails inside the resource run.
  EXPECT_EQ(ps.run("/findresource { pop pop 1 2 3 TestDevices /nothing get } def"), vorn_core::kStatusOk);
  // The replaced findresource drops its two operands, pushes 1 2 3 and fails in get. A count of 0
  // above the mark shows that neither those numbers nor the operands of the failed get are left
  // behind.
  EXPECT_EQ(ps.result("mark << /OutputDevice /nothing >> setpagedevice counttomark"), "-mark- 0 !undefined");
  // The request itself became the page device, 612 x 792 pixels at 72 dpi.
  EXPECT_EQ(ps.log->made.back(), (std::pair<std::uint32_t, std::uint32_t>{612, 792}));
  EXPECT_EQ(page_device_checks::entry_text(ps, "OutputDevice"), "/nothing");
}

TEST(PageDevice, PageSizesPastTheLimitAnswerLimitcheckAndChangeNothing) {
  struct Case {
    const char* size;
    const char* result;
  };
  // At 72 dpi a point is a pixel, so the sizes test the limits directly: 65536 a side, and 65536 *
  // 4096 = 268435456 pixels in area. One more row, 4097, is refused. A refused request leaves its
  // dictionary on the stack, hence the "<<>>". Zero and negative sides are accepted.
  const Case cases[] = {
      {"[1e9 1e9]", "<<>> !limitcheck"},
      {"[65537 10]", "<<>> !limitcheck"},
      {"[10 65537]", "<<>> !limitcheck"},
      {"[65536 4097]", "<<>> !limitcheck"},  // each side fits, the area does not
      {"[65536 4096]", ""},
      {"[0 0]", ""},
      {"[-5 10]", ""},
  };
  for (const auto& c : cases) {
    PagePs ps;
    EXPECT_EQ(ps.run("<< /OutputDevice /plain >> setpagedevice"), vorn_core::kStatusOk);
    const auto before = ps.ctx().gstate.page_device;
    EXPECT_EQ(ps.result(std::string("<< /PageSize ") + c.size + " >> setpagedevice"), c.result) << c.size;
    // An empty result marks a size that is accepted and makes a second device. A refused size must
    // leave both the device count and the current page device as they were.
    if (*c.result != '\0') {
      EXPECT_EQ(ps.log->made.size(), 1u) << c.size;
      EXPECT_EQ(ps.ctx().gstate.page_device, before) << c.size;
    } else {
      EXPECT_EQ(ps.log->made.size(), 2u) << c.size;
    }
  }
  // A resolution the driver asks for is held to the same limit.
  PagePs ps;
  // 612 * 100000 / 72 = 850000 pixels across, far past 65536, so the very first request fails and
  // the context is left with no page device.
  ps.start_png(100000);
  EXPECT_TRUE(ps.log->made.empty());
  EXPECT_FALSE(ps.ctx().gstate.page_device);
}

TEST(PageDevice, PixelSizeRoundsHalvesAwayAndClamps) {
  namespace ps = vorn_graphics::page_size;
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(ps::pixel_size(612, 792, 150, 150), (Size{1275, 1650}));
  // 0.5 is the telling value: rounding halves to even would give 0, while 1.5 gives 2 either way.
  EXPECT_EQ(ps::pixel_size(0.5, 1.5, 72, 72), (Size{1, 2}));
  // A negative length becomes 0 and a huge one the largest 32-bit value, so the conversion to an
  // unsigned integer stays in range.
  EXPECT_EQ(ps::pixel_size(-3, 1e300, 72, 72), (Size{0, 4294967295u}));
  EXPECT_TRUE(ps::page_size_allowed(0, 0));
  EXPECT_FALSE(ps::page_size_allowed(4294967295u, 1));
}

TEST(PageDevice, LargestResolutionIsTheLastThatFits) {
  namespace ps = vorn_graphics::page_size;
  const struct {
    double width, height, largest;
  } cases[] = {
      {612, 792, 1694},         // US Letter: the pixel count binds
      {595.276, 841.89, 1666},  // A4
      {1, 720, 6553},           // a strip: its long side binds (65530 pixels)
      {72, 72, 16384},          // a square inch: 16384 x 16384 pixels
      {1e7, 1e7, 0},            // too large at any resolution
      {0, 792, 0},              // no page to fit
  };
  for (const auto& c : cases) {
    // The result is a whole number of dpi, with 0 standing for a page that has no usable
    // resolution.
    const double d = ps::largest_resolution(c.width, c.height);
    EXPECT_EQ(d, c.largest) << c.width << "x" << c.height;
    // With 0 there is no resolution to try, and the check at d + 1 would not hold for an empty
    // page: 0 x 792 at 1 dpi is 0 x 11 pixels, which is allowed.
    if (d < 1) continue;
    const auto [w, h] = ps::pixel_size(c.width, c.height, d, d);
    EXPECT_TRUE(ps::page_size_allowed(w, h)) << c.width << "x" << c.height;
    // One dpi more must fail. US Letter at 1694 dpi is 14399 x 18634 = 268310966 pixels and fits;
    // at 1695 it is 14408 x 18645 = 268637160 and does not.
    const auto [w1, h1] = ps::pixel_size(c.width, c.height, d + 1, d + 1);
    EXPECT_FALSE(ps::page_size_allowed(w1, h1)) << c.width << "x" << c.height;
  }
}

TEST(PageDevice, PackedPageSizeIsIgnored) {
  PagePs ps;
  EXPECT_EQ(ps.run("<< /OutputDevice /plain /PageSize 100 100 2 packedarray >> setpagedevice"), vorn_core::kStatusOk);
  // The packed array asks for 100 x 100, but the device has the default size, 612 x 792.
  EXPECT_EQ(ps.log->made.back(), (std::pair<std::uint32_t, std::uint32_t>{612, 792}));
}

TEST(PageDevice, CurrentPageDeviceIsAReadOnlyCopy) {
  PagePs ps;
  // Before there is a page device the operator answers an empty dictionary that can be written to,
  // so the put succeeds and the length is 1.
  EXPECT_EQ(ps.result("currentpagedevice dup /x 1 put length"), "1");
  ps.start_png(72);
  EXPECT_EQ(ps.result("currentpagedevice /x 1 put"), "<<>> /x 1 !invalidaccess");
  EXPECT_EQ(ps.result("currentpagedevice wcheck currentpagedevice /PageSize get"), "false [612 792]");
}

TEST(PageDevice, NullDeviceKeepsNothingAndTheNextRequestRebuildsTheDevice) {
  PagePs ps;
  ps.start_png(300);
  // The path and the current point stay where they were in device space;
  // the CTM is the identity from now on.
  EXPECT_EQ(ps.result("72 72 moveto nulldevice currentpoint"), "300.0 3000.0");
  EXPECT_EQ(ps.run("newpath"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.result("currentpagedevice /.NullDevice get currentpagedevice /PageSize get"),
            "true [0.0 0.0]");
  EXPECT_EQ(ps.ctx().gstate.ctm, vorn_geometry::Matrix::identity());
  ASSERT_TRUE(ps.ctx().gstate.clip_path);
  EXPECT_EQ(ps.ctx().gstate.clip_path->size(), 1u);
  ASSERT_TRUE(ps.ctx().device);
  // The null device takes over the pixel size of the device it replaces, 2550 x 3300, although its
  // dictionary gives a PageSize of zero.
  EXPECT_EQ(ps.ctx().device->page_size(), (std::pair<std::uint32_t, std::uint32_t>{2550, 3300}));
  // The png device went: nothing held its dictionary any more.
  EXPECT_EQ(ps.log->released, std::vector<int>{1});
  EXPECT_EQ(ps.run("<< >> setpagedevice"), vorn_core::kStatusOk);
  EXPECT_EQ(page_device_checks::entry_text(ps, "OutputDevice"), "/png");
  // One device from start_png and one from the empty request; nulldevice itself does not go
  // through the factory that the log records.
  EXPECT_EQ(ps.log->made.size(), 2u);
}

TEST(PageDevice, NullDeviceInAFreshContextFallsBackToTheViewerResource) {
  PagePs ps;
  // No device has been set up here, so there is no earlier OutputDevice to return to. The test
  // resources are replaced by a viewer entry alone, which the empty request below must then find.
  EXPECT_EQ(ps.run("/TestDevices << /viewer << /OutputDevice /viewer /.IsPageDevice true >> >> def nulldevice"),
            vorn_core::kStatusOk);
  EXPECT_EQ(ps.ctx().device->page_size(), (std::pair<std::uint32_t, std::uint32_t>{612, 792}));
  EXPECT_EQ(ps.run("<< >> setpagedevice"), vorn_core::kStatusOk);
  EXPECT_EQ(page_device_checks::entry_text(ps, "OutputDevice"), "/viewer");
}

TEST(PageDevice, RestoredStatesGetTheirDevicesBack) {
  struct Case {
    const char* program;
    std::pair<std::uint32_t, std::uint32_t> size;  // of the device afterwards
  };
  // In the last case the inner grestore undoes only nulldevice, so the 100 x 100 device of the
  // outer level is the one that returns. The other programs go back to the first state.
  const Case cases[] = {
      {"gsave nulldevice grestore", {612, 792}},
      {"save nulldevice restore", {612, 792}},
      {"gsave gsave nulldevice grestoreall", {612, 792}},
      {"gstate nulldevice setgstate", {612, 792}},
      {"gsave << /PageSize [100 100] >> setpagedevice grestore", {612, 792}},
      {"save << /PageSize [100 100] >> setpagedevice nulldevice restore", {612, 792}},
      {"gsave << /PageSize [100 100] >> setpagedevice gsave nulldevice grestore", {100, 100}},
  };
  for (const auto& c : cases) {
    PagePs ps;
    EXPECT_EQ(ps.run("<< /OutputDevice /plain >> setpagedevice"), vorn_core::kStatusOk);
    ps.log->released.clear();
    EXPECT_EQ(ps.run(c.program), vorn_core::kStatusOk);
    EXPECT_EQ(ps.take_output(), "") << c.program;
    ASSERT_TRUE(ps.ctx().device) << c.program;
    // The size alone would not show the switch: a null device has the size of the device it
    // replaced, so after "gsave nulldevice" it too is 612 x 792.
    EXPECT_NE(dynamic_cast<vorn_test::RecordingDevice*>(ps.ctx().device.get()), nullptr) << c.program;
    EXPECT_EQ(ps.ctx().device->page_size(), c.size) << c.program;
    // device_page_device is the dictionary the current device belongs to. It has to agree with the
    // graphics state after every restore.
    EXPECT_EQ(ps.ctx().device_page_device, ps.ctx().gstate.page_device) << c.program;
  }
  // And the null device comes back to a restored null page device.
  PagePs null_ps;
  // The empty request puts a real device in place of the null one, so grestore has to change the
  // kind of device back, not just its size.
  EXPECT_EQ(null_ps.run("<< /OutputDevice /plain >> setpagedevice nulldevice gsave << >> setpagedevice grestore"),
            vorn_core::kStatusOk);
  EXPECT_NE(dynamic_cast<vorn_graphics::NullDevice*>(null_ps.ctx().device.get()), nullptr);
  // The first device itself comes back: it was kept, not made again.
  PagePs ps;
  EXPECT_EQ(ps.run("<< /OutputDevice /plain >> setpagedevice gsave << /PageSize [100 100] >> setpagedevice grestore"),
            vorn_core::kStatusOk);
  // A third entry would mean that grestore had built the first device anew. Device 2 is released
  // because no saved state holds its dictionary any longer.
  EXPECT_EQ(ps.log->made.size(), 2u);
  EXPECT_EQ(ps.log->released, std::vector<int>{2});
}

TEST(PageDevice, AStateWhoseDeviceWasNotKeptGetsANewOneOfItsSize) {
  PagePs ps;
  ps.start_png(72);
  auto& ctx = ps.ctx();
  const auto saved = ctx.gstate;  // held nowhere the device keeper looks
  EXPECT_EQ(ps.run("<< /PageSize [100 200] >> setpagedevice"), vorn_core::kStatusOk);
  ctx.gstate = saved;
  // Assigning gstate from C++ runs no operator, so the device still belongs to the 100 x 200 page
  // until this call brings it in line with the restored dictionary.
  pdo::sync_device(ctx);
  EXPECT_EQ(ps.log->made.back(), (std::pair<std::uint32_t, std::uint32_t>{612, 792}));
  EXPECT_EQ(ctx.device->page_size(), (std::pair<std::uint32_t, std::uint32_t>{612, 792}));
}

TEST(PageDevice, DeepNestingKeepsOnlyAFewDevicesAside) {
  PagePs ps;
  ps.start_png(72);
  auto& ctx = ps.ctx();
  // Each round adds 1 to the current width, giving 613 to 632, so every level has a page device of
  // its own and the limit on parked devices is really put to the test.
  EXPECT_EQ(ps.run("20 { gsave << /PageSize [currentpagedevice /PageSize get 0 get 1 add 100] >> setpagedevice } repeat"),
            vorn_core::kStatusOk);
  EXPECT_LE(ctx.parked_devices.size(), pdo::kMaxParkedDevices);
  EXPECT_EQ(ps.run("20 { grestore } repeat"), vorn_core::kStatusOk);
  // The outermost state must get a device of its own size back, whether that device was still
  // parked or had to be made again.
  EXPECT_EQ(ctx.device->page_size(), (std::pair<std::uint32_t, std::uint32_t>{612, 792}));
}

TEST(PageDevice, ADeviceInstalledByTheDriverIsAdopted) {
  PagePs ps;
  ps.start_png(72);
  auto& ctx = ps.ctx();
  // The device is replaced behind the back of the graphics state, whose page device still
  // describes 612 x 792. sync_device must keep the 7 x 7 device and tie it to that dictionary, not
  // build another.
  ctx.device = std::make_unique<vorn_graphics::NullDevice>(7, 7);
  pdo::sync_device(ctx);
  EXPECT_EQ(ctx.device->page_size(), (std::pair<std::uint32_t, std::uint32_t>{7, 7}));
  EXPECT_EQ(ctx.device_page_device, ctx.gstate.page_device);
}

}  // namespace
