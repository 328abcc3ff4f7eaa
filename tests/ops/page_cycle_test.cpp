// showpage, copypage, erasepage, flushpage and the continuations: what the
// device is handed, under which names, and what the next page starts with.
// erasepage serves as the painting: each call is one element of the page.

#include <gtest/gtest.h>

#include <string>

#include "common/channel.h"
#include "core/context.h"
#include "core/graphics_state.h"
#include "core/page_selection.h"
#include "graphics/display_list.h"
#include "graphics/page_tuple.h"
#include "ops/device/page_cycle_ops.h"
#include "ops/device/page_device_ops.h"
#include "page_test_util.h"

namespace {

using vorn_test::PagePs;
using vorn_test::PageLog;
namespace pco = vorn_ops::page_cycle_ops;
namespace pdo = vorn_ops::page_device_ops;
constexpr std::size_t kErase = vorn_graphics::DisplayElement::kErasePage;
constexpr std::size_t kFill = vorn_graphics::DisplayElement::kFill;

TEST(PageCycle, PngPagesAreNamedAfterTheJobAndCounted) {
  PagePs ps;
  ps.ctx().job_name = "doc.png";
  ps.start_png(150);
  ps.take_output();
  EXPECT_EQ(ps.run("erasepage showpage showpage showpage"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.shown_names(), (std::vector<std::string>{"doc-0001.png", "doc-0002.png", "doc-0003.png"}));
  EXPECT_EQ(ps.log->shown[0].kinds, std::vector<std::size_t>{kErase});
  EXPECT_TRUE(ps.log->shown[1].kinds.empty());
  EXPECT_EQ(ps.take_output(),
            "showpage: Creating png file for page 1\nshowpage: Creating png file for page 2\n"
            "showpage: Creating png file for page 3\n");
  EXPECT_EQ(ps.result("currentpagedevice /PageCount get"), "3");
  EXPECT_EQ(ps.ctx().pages_shown, 3u);
  EXPECT_EQ(ps.result("count"), "0");  // BeginPage took its count
}

TEST(PageCycle, OutputNames) {
  const struct {
    std::optional<std::string> job;
    std::int64_t n;
    const char* name;
  } cases[] = {
      {"doc.png", 1, "doc-0001.png"},   {"doc.png", 10000, "doc-10000.png"},
      {"a.b.png", 1, "a.b-0001.png"},   {std::nullopt, 1, "output-0001.png"},
      {"noext", 12, "noext-0012.png"},  {"dir.x/doc.pdf", 3, "dir.x/doc-0003.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(pco::page_output_name(c.job, c.n), c.name);
}

TEST(PageCycle, PageFilterHandsOverOnlySelectedPages) {
  PagePs ps;
  ps.ctx().job_name = "doc.png";
  ps.ctx().page_filter = std::set<std::int32_t>{2};
  ps.start_png(72);
  EXPECT_EQ(ps.run("erasepage showpage erasepage erasepage showpage erasepage showpage"), vorn_core::kStatusOk);
  ASSERT_EQ(ps.shown_names(), std::vector<std::string>{"doc-0002.png"});
  EXPECT_EQ(ps.log->shown[0].kinds, (std::vector<std::size_t>{kErase, kErase}));
  EXPECT_EQ(ps.result("currentpagedevice /PageCount get"), "3");
  EXPECT_TRUE(ps.ctx().display_list.empty());
}

TEST(PageCycle, EndPageAnsweringFalseDiscardsThePage) {
  PagePs ps;
  ps.ctx().job_name = "doc.png";
  ps.start_png(72);
  EXPECT_EQ(ps.run("<< /EndPage { pop pop false } >> setpagedevice erasepage showpage"), vorn_core::kStatusOk);
  EXPECT_TRUE(ps.log->shown.empty());
  EXPECT_TRUE(ps.ctx().display_list.empty());
  EXPECT_EQ(ps.result("currentpagedevice /PageCount get"), "1");
  // EndPage sees the count and the reason.
  EXPECT_EQ(ps.run("<< /EndPage { 2 array astore /Seen exch def true } >> setpagedevice copypage showpage"),
            vorn_core::kStatusOk);
  EXPECT_EQ(ps.result("Seen"), "[2 0]");
}

TEST(PageCycle, CopypageKeepsThePageForTheNextShowpage) {
  PagePs ps;
  ps.ctx().job_name = "doc.png";
  ps.start_png(72);
  ps.take_output();
  EXPECT_EQ(ps.run("erasepage copypage erasepage showpage"), vorn_core::kStatusOk);
  ASSERT_EQ(ps.shown_names(), (std::vector<std::string>{"doc-0001.png", "doc-0002.png"}));
  EXPECT_EQ(ps.log->shown[0].kinds, std::vector<std::size_t>{kErase});
  EXPECT_EQ(ps.log->shown[1].kinds, (std::vector<std::size_t>{kErase, kErase}));
  EXPECT_EQ(ps.take_output(),
            "copypage: Creating png file for page 1\nshowpage: Creating png file for page 2\n");
  // copypage neither counts as the shown page nor resets the state.
  ps.ctx().gstate.line_width = 3;
  EXPECT_EQ(ps.run("copypage"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.ctx().gstate.line_width, 3);
  EXPECT_EQ(ps.ctx().pages_shown, 2u);
}

TEST(PageCycle, GsaveNulldeviceGrestoreStillReachesTheDevice) {
  PagePs ps;
  ps.ctx().job_name = "doc.png";
  ps.start_png(72);
  auto& ctx = ps.ctx();
  EXPECT_EQ(ps.run("erasepage gsave nulldevice erasepage 0 0 1 1 rectfill showpage"), vorn_core::kStatusOk);
  // Under the null device nothing is shown; what was painted for it goes,
  // and the painting from before nulldevice stays.
  EXPECT_TRUE(ps.log->shown.empty());
  EXPECT_EQ(ctx.display_list.size(), 1u);
  ctx.display_list.clear();
  EXPECT_EQ(ps.run("grestore erasepage showpage"), vorn_core::kStatusOk);
  ASSERT_EQ(ps.log->shown.size(), 1u);
  EXPECT_EQ(ps.log->shown[0].device, 1);
  EXPECT_EQ(ps.log->shown[0].name, "doc-0001.png");
  EXPECT_EQ(ps.log->made.size(), 1u);
}

// Painting under a null device between gsave and grestore reaches no page.
TEST(PageCycle, PaintingUnderGsaveNulldeviceStaysOffThePage) {
  PagePs ps;
  ps.ctx().job_name = "doc.png";
  ps.start_png(72);
  EXPECT_EQ(ps.run("erasepage gsave nulldevice 0 0 100 100 rectfill erasepage grestore 1 1 2 2 rectfill showpage"),
            vorn_core::kStatusOk);
  ASSERT_EQ(ps.log->shown.size(), 1u);
  EXPECT_EQ(ps.log->shown[0].kinds, (std::vector<std::size_t>{kErase, kFill}));
}

// A page that the selection leaves out is not built when no later page is
// selected; one before a selected page is, as copypage may carry its
// painting on. What the program sees stays the same.
TEST(PageCycle, PagesPastTheSelectionAreNotBuilt) {
  PagePs ps;
  ps.ctx().job_name = "doc.png";
  ps.start_png(72);
  ps.ctx().page_filter = vorn_core::PageSelection{2};
  EXPECT_EQ(ps.run("0 0 10 10 rectfill copypage 5 5 2 2 rectfill showpage"), vorn_core::kStatusOk);
  ASSERT_EQ(ps.shown_names(), std::vector<std::string>{"doc-0002.png"});
  EXPECT_EQ(ps.log->shown[0].kinds, (std::vector<std::size_t>{kFill, kFill}));
  EXPECT_EQ(ps.run("0 0 10 10 rectfill erasepage"), vorn_core::kStatusOk);
  EXPECT_TRUE(ps.ctx().display_list.empty());
  EXPECT_EQ(ps.result("0 0 moveto 10 10 lineto stroke 3 3 moveto currentpoint newpath currentpoint"),
            "3.0 3.0 !nocurrentpoint");
  EXPECT_EQ(ps.run("showpage 1 1 2 2 rectfill showpage"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.shown_names(), std::vector<std::string>{"doc-0002.png"});
  EXPECT_EQ(ps.result("currentpagedevice /PageCount get"), "4");
}

TEST(PageCycle, ShowpageResetsTheStateButKeepsTheFont) {
  PagePs ps;
  ps.start_png(300);
  auto& ctx = ps.ctx();
  ctx.gstate.line_width = 5;
  ctx.gstate.font = vorn_core::PsObject::integer(42);
  ctx.gstate.ctm = vorn_geometry::Matrix::identity();
  ctx.gstate.path.mut().push_back(vorn_geometry::MoveTo{1, 2});
  EXPECT_EQ(ps.run("showpage"), vorn_core::kStatusOk);
  EXPECT_EQ(ctx.gstate.line_width, 1.0);
  EXPECT_TRUE(ctx.gstate.path.empty());
  EXPECT_EQ(ctx.gstate.font, vorn_core::PsObject::integer(42));
  EXPECT_EQ(ctx.gstate.ctm, (vorn_geometry::Matrix{300.0 / 72, 0, 0, -(300.0 / 72), 0, 3300}));
}

// Programs begin groups and masks without a gsave around them and leave
// them to the page: showpage ends each open frame, innermost first, into
// the element its end operator makes, and the page is shown; copypage,
// after which the page goes on, still refuses.
TEST(PageCycle, OpenFramesEndWithShowpageButRefuseCopypage) {
  constexpr std::size_t kGroup = vorn_graphics::DisplayElement::kGroup;
  constexpr std::size_t kMasked = vorn_graphics::DisplayElement::kSoftMasked;
  constexpr std::size_t kOptional = vorn_graphics::DisplayElement::kOptionalContent;
  const struct {
    const char* what;
    const char* program;
    std::vector<std::size_t> kinds;
  } cases[] = {
      {"group", "<< >> begintransparencygroup erasepage", {kGroup}},
      {"mask being painted", "<< /Subtype /Alpha /BBox [0 0 9 9] >> beginsoftmask erasepage", {kMasked}},
      {"masked content", "<< /Subtype /Alpha /BBox [0 0 9 9] >> beginsoftmask erasepage endsoftmask erasepage",
       {kMasked}},
      {"the drivers' mask",
       "true << /Subtype /Luminosity >> 0 0 9 9 .begintransparencymaskgroup erasepage 0 .endtransparencymask "
       "erasepage",
       {kMasked}},
      {"optional content", "<< /Name (L) >> defineocg beginoptionalcontent erasepage", {kOptional}},
      {"nested, after painting", "erasepage << >> begintransparencygroup << /Name (L) >> defineocg "
                                 "beginoptionalcontent gsave erasepage",
       {kErase, kGroup}},
  };
  for (const auto& c : cases) {
    PagePs ps;
    ps.ctx().job_name = "doc.png";
    ps.start_png(72);
    ASSERT_EQ(ps.run(c.program), vorn_core::kStatusOk) << c.what;
    EXPECT_EQ(ps.result("copypage"), "!rangecheck") << c.what;
    EXPECT_FALSE(ps.ctx().group_frames.empty()) << c.what;
    EXPECT_EQ(ps.run("showpage"), vorn_core::kStatusOk) << c.what;
    EXPECT_TRUE(ps.ctx().group_frames.empty()) << c.what;
    ASSERT_EQ(ps.shown_names(), std::vector<std::string>{"doc-0001.png"}) << c.what;
    EXPECT_EQ(ps.log->shown[0].kinds, c.kinds) << c.what;
    // The next page starts without them.
    EXPECT_EQ(ps.run("erasepage showpage"), vorn_core::kStatusOk) << c.what;
    ASSERT_EQ(ps.log->shown.size(), 2u) << c.what;
    EXPECT_EQ(ps.log->shown[1].kinds, std::vector<std::size_t>{kErase}) << c.what;
  }
}

// A save made while a frame was open restores after the page ended the
// frame, as it would after the frame's own end operator.
TEST(PageCycle, ASaveInsideAFrameThatThePageEndedRestores) {
  PagePs ps;
  ps.ctx().job_name = "doc.png";
  ps.start_png(72);
  EXPECT_EQ(ps.result("<< >> begintransparencygroup save erasepage showpage restore 0 0 9 9 rectfill showpage"), "");
  ASSERT_EQ(ps.log->shown.size(), 2u);
  EXPECT_EQ(ps.log->shown[1].kinds, std::vector<std::size_t>{kFill});
}

TEST(PageCycle, WithoutEndPageUsesTheJobNameOrPlaysTheList) {
  PagePs ps;
  EXPECT_EQ(ps.run("<< /OutputDevice /plain >> setpagedevice"), vorn_core::kStatusOk);
  // Without a job name the page is played element by element.
  ps.log->erased.clear();
  EXPECT_EQ(ps.run("erasepage erasepage showpage"), vorn_core::kStatusOk);
  EXPECT_TRUE(ps.log->shown.empty());
  EXPECT_EQ(ps.log->erased.size(), 3u);  // two played, one after the page
  EXPECT_TRUE(ps.ctx().display_list.empty());
  ps.ctx().job_name = "doc.png";
  EXPECT_EQ(ps.run("erasepage copypage erasepage showpage"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.shown_names(), (std::vector<std::string>{"doc.png", "doc.png"}));
  EXPECT_EQ(ps.log->shown[1].kinds.size(), 2u);
  EXPECT_EQ(ps.result("currentpagedevice /PageCount known"), "false");
}

TEST(PageCycle, ZeroSizedPagesAreCountedButShowNothing) {
  PagePs ps;
  ps.ctx().job_name = "doc.png";
  ps.start_png(72);
  EXPECT_EQ(ps.run("<< /PageSize [0 0] >> setpagedevice erasepage copypage showpage"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.log->made.back(), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  EXPECT_TRUE(ps.log->shown.empty());
  EXPECT_TRUE(ps.ctx().display_list.empty());
  EXPECT_EQ(ps.result("currentpagedevice /PageCount get"), "2");
}

TEST(PageCycle, DeviceErrorsArePrintedAndTheCycleGoesOn) {
  PagePs ps;
  ps.ctx().job_name = "doc.png";
  ps.start_png(72);
  ps.log->fail_with = "disk full";
  testing::internal::CaptureStderr();
  EXPECT_EQ(ps.run("erasepage copypage showpage"), vorn_core::kStatusOk);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "copypage error: disk full\nshowpage error: disk full\n");
  EXPECT_EQ(ps.log->shown.size(), 2u);
  EXPECT_EQ(ps.result("currentpagedevice /PageCount get"), "2");
}

TEST(PageCycle, MissingContinuationWarnsAndLeavesTheAnswer) {
  PagePs ps;
  ps.start_png(72);
  EXPECT_EQ(ps.run("systemdict /.showpage_continue .systemundef systemdict /.copypage_continue .systemundef"),
            vorn_core::kStatusOk);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ps.result("showpage copypage"), "true true");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: .showpage_continue not found in dict stack\n");
  EXPECT_TRUE(ps.log->shown.empty());
}

TEST(PageCycle, ContinuationsCheckTheirOperandAndTakeAnyObjectAsTrue) {
  PagePs ps;
  ps.ctx().job_name = "doc.png";
  ps.start_png(72);
  EXPECT_EQ(ps.result(".showpage_continue"), "!stackunderflow");
  EXPECT_EQ(ps.result(".copypage_continue"), "!stackunderflow");
  EXPECT_EQ(ps.run("erasepage 17 .copypage_continue (x) .showpage_continue"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.shown_names(), (std::vector<std::string>{"doc-0001.png", "doc-0002.png"}));
  // BeginPage of the png device popped the count pushed for it.
  EXPECT_EQ(ps.result("count"), "0");
}

TEST(PageCycle, FlushpageShowsThePageSoFarAndKeepsIt) {
  PagePs ps;
  ps.ctx().job_name = "doc.png";
  ps.start_png(72);
  ps.log->erased.clear();
  EXPECT_EQ(ps.run("erasepage flushpage"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.log->erased.size(), 1u);  // played onto the device
  EXPECT_TRUE(ps.log->shown.empty());
  EXPECT_EQ(ps.run("erasepage showpage"), vorn_core::kStatusOk);
  ASSERT_EQ(ps.log->shown.size(), 1u);
  EXPECT_EQ(ps.log->shown[0].kinds.size(), 2u);
  // Under the null device flushpage does nothing: the page painted before
  // it is neither played nor taken (and nothing painted under it is built).
  const std::size_t erased = ps.log->erased.size();
  EXPECT_EQ(ps.run("erasepage gsave nulldevice erasepage flushpage"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.ctx().display_list.size(), 1u);
  EXPECT_EQ(ps.log->erased.size(), erased);
  EXPECT_EQ(ps.log->shown.size(), 1u);
}

TEST(PageCycle, FlushpageSendsTheViewerACopy) {
  PagePs ps;
  ps.start_png(72);
  auto [tx, rx] = vorn_common::bounded_channel<vorn_graphics::PageTuple>(4);
  ps.ctx().page_sender = std::move(tx);
  EXPECT_EQ(ps.run("erasepage flushpage"), vorn_core::kStatusOk);
  auto page = rx.try_recv();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->list.size(), 1u);
  EXPECT_EQ(page->width, 612u);
  EXPECT_EQ(page->dpi, 72.0);
  EXPECT_EQ(ps.ctx().display_list.size(), 1u);
}

// A job on the null device runs in flat memory: what it paints is never
// built, and strokes would go to the device as strokes.
TEST(PageCycle, NullDevicePagesDoNotPileUp) {
  PagePs ps;
  ps.ctx().job_name = "doc.png";
  ps.start_png(72);
  auto& ctx = ps.ctx();
  EXPECT_EQ(ps.run("nulldevice"), vorn_core::kStatusOk);
  for (int page = 0; page < 3; ++page) {
    EXPECT_EQ(ps.run("0 0 moveto 10 10 lineto stroke erasepage"), vorn_core::kStatusOk);
    // Nothing is built for a page that nobody takes.
    EXPECT_TRUE(ctx.display_list.empty()) << page;
    EXPECT_EQ(ps.run("showpage"), vorn_core::kStatusOk);
    EXPECT_TRUE(ctx.display_list.empty()) << page;
  }
  EXPECT_EQ(ps.result("currentpagedevice /StrokeMethod get"), "/NativeStroke");
  EXPECT_TRUE(ps.log->shown.empty());
  // Back on a real page device, pages are handed over as before.
  EXPECT_EQ(ps.run("<< >> setpagedevice erasepage showpage"), vorn_core::kStatusOk);
  EXPECT_EQ(ps.log->shown.size(), 1u);
}

}  // namespace
