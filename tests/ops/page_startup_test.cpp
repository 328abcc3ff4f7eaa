// The page cycle on a ready interpreter: the real OutputDevice resources
// through findresource, selected as the driver does, with real paintings.

#include <gtest/gtest.h>

#include <string>

#include "cli/startup_harness.h"
#include "graphics/display_list.h"
#include "page_test_util.h"

namespace {

using vorn_graphics::DisplayElement;
using vorn_test::PageLog;
using vorn_test::RecordingDevice;

class StartedPage : public testing::Test {
 protected:
  StartedPage() : log(std::make_shared<PageLog>()) {
    ps.ctx().device_factory = [log = log](std::uint32_t w, std::uint32_t h) {
      log->made.emplace_back(w, h);
      return std::make_unique<RecordingDevice>(log, static_cast<int>(log->made.size()), w, h);
    };
    ps.ctx().job_name = "doc.png";
  }

  // What the driver runs for the png device at a resolution, on its own:
  // an error of the resource's Install must not stop the page program.
  void select_png(int dpi) {
    ps.ctx().installing_device = true;
    const std::string d = std::to_string(dpi);
    (void)ps.run("/png /OutputDevice findresource dup length dict copy dup /HWResolution [" + d + " " + d +
                 "] put setpagedevice");
    ps.ctx().installing_device = false;
    ps.take_output();
  }

  vorn_test::StartedPs ps;
  std::shared_ptr<PageLog> log;
};

TEST_F(StartedPage, PngResourceAt150DpiNamesItsPagesAfterTheJob) {
  select_png(150);
  ASSERT_EQ(log->made.size(), 1u);
  EXPECT_EQ(log->made[0], (std::pair<std::uint32_t, std::uint32_t>{1275, 1650}));
  const std::string out = ps.output_of(
      "0 0 moveto 100 0 lineto 0 100 lineto fill copypage "
      "200 200 100 100 rectfill showpage showpage");
  EXPECT_NE(out.find("copypage: Creating png file for page 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("showpage: Creating png file for page 3\n"), std::string::npos) << out;
  ASSERT_EQ(log->shown.size(), 3u);
  EXPECT_EQ(log->shown[0].name, "doc-0001.png");
  EXPECT_EQ(log->shown[1].name, "doc-0002.png");
  EXPECT_EQ(log->shown[2].name, "doc-0003.png");
  const std::size_t fill = DisplayElement::kFill;
  EXPECT_EQ(log->shown[0].kinds, std::vector<std::size_t>{fill});
  EXPECT_EQ(log->shown[1].kinds, (std::vector<std::size_t>{fill, fill}));
  EXPECT_TRUE(log->shown[2].kinds.empty());
}

TEST_F(StartedPage, MeasuringUnderTheNullDeviceLosesNoPage) {
  select_png(72);
  EXPECT_EQ(ps.run("gsave nulldevice 0 0 10 10 rectfill grestore 0 0 10 10 rectfill showpage "
                   "save nulldevice restore showpage"), vorn_core::kStatusOk);
  ASSERT_EQ(log->shown.size(), 2u);
  EXPECT_EQ(log->shown[0].device, 1);
  EXPECT_EQ(log->shown[1].device, 1);
  EXPECT_EQ(log->made.size(), 1u);
}

TEST_F(StartedPage, PageFilterAndEndPageFalse) {
  ps.ctx().page_filter = std::set<std::int32_t>{2};
  select_png(72);
  EXPECT_EQ(ps.run("0 0 1 1 rectfill showpage 0 0 2 2 rectfill showpage showpage"), vorn_core::kStatusOk);
  ASSERT_EQ(log->shown.size(), 1u);
  EXPECT_EQ(log->shown[0].name, "doc-0002.png");
  EXPECT_EQ(log->shown[0].kinds.size(), 1u);
  ps.ctx().page_filter.reset();
  // On its own: an error in the resource's Install ends the run.
  (void)ps.run("<< /EndPage { pop pop false } >> setpagedevice");
  EXPECT_EQ(ps.run("0 0 1 1 rectfill showpage"), vorn_core::kStatusOk);
  EXPECT_EQ(log->shown.size(), 1u);
  EXPECT_EQ(ps.output_of("currentpagedevice /PageCount get ="), "4\n");
}

}  // namespace
