#include "render/banded_render.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <zlib.h>

#include "graphics/icc.h"
#include "graphics/display_list.h"
#include "graphics/layer_set.h"
#include "render/device_paths.h"
#include "render/png_sink.h"
#include "render/pool.h"
#include "render/pool_internal.h"
#include "png_read_test_util.h"
#include "render_test_util.h"

namespace {

using namespace vorn_render;
using namespace vorn_render;
using render_test::pixel_at;
using render_test::Rgba8;
using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;

TEST(BandedRender, BandHeights) {
  struct Case {
    std::uint32_t w, h, band;
  };
  const Case cases[] = {
      {612, 792, 792},     // 2 bands of 512: one band
      {816, 1056, 256},    // 96 dpi Letter
      {1275, 1650, 256},   // 150 dpi
      {2550, 3300, 128},   // 300 dpi: 26 bands
      {5100, 6600, 128},   // 600 dpi
      {4000, 100, 100},    // rows 87 but under 128 rows high
      {0, 50, 50},
      {400000, 1000, 128},  // rows 0
  };
  for (const Case& c : cases) EXPECT_EQ(band_height_for(c.w, c.h), c.band) << c.w << "x" << c.h;
}

TEST(BandedRender, EpochsAreCutAtClipResets) {
  DisplayList list;
  list.push(DisplayElement::InitClip{});
  list.push(render_test::fill(render_test::rect_path(0, 10, 5, 20), 0, 0, 0));
  list.push(DisplayElement::InitClip{});
  list.push(render_test::fill(render_test::rect_path(0, 30, 5, 40), 0, 0, 0));
  const auto ext = precompute_bboxes(list.elements, 72);
  const auto epochs = build_clip_epochs(list.elements, ext);
  ASSERT_EQ(epochs.size(), 2u);
  EXPECT_EQ(epochs[0], (ClipEpoch{true, 10, 20, 0, 2, false}));
  EXPECT_EQ(epochs[1], (ClipEpoch{true, 30, 40, 2, 4, false}));
  DisplayList one;
  one.push(render_test::clip(render_test::rect_path(0, 0, 5, 5)));
  one.push(DisplayElement::ErasePage{});
  const auto e1 = build_clip_epochs(one.elements, precompute_bboxes(one.elements, 72));
  ASSERT_EQ(e1.size(), 1u);
  EXPECT_FALSE(e1[0].has_bbox);
  EXPECT_TRUE(e1[0].erased);
  EXPECT_TRUE(build_clip_epochs({}, {}).empty());
}

TEST(BandedRender, RecurringClipKeys) {
  DisplayList list;
  const auto path = render_test::rect_path(1, 1, 5, 5);
  list.push(render_test::clip(path));
  list.push(render_test::clip(render_test::rect_path(2, 2, 6, 6)));
  list.push(render_test::clip(path));
  DisplayElement::Group g;
  g.content.push(render_test::clip(render_test::rect_path(2, 2, 6, 6)));
  list.push(g);
  const auto seen = precompute_clip_seen(list.elements);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen.count(hash_clip_path(vorn_graphics::path_digest(path), vorn_graphics::ClipParams{})));
}

// Premultiplied pixels leave in straight colour with their coverage as
// alpha; shown over white they are what blending gives.
TEST(BandedRender, OutputPixelsAreStraightColour) {
  std::vector<std::uint8_t> px{0, 0, 0, 0, 100, 50, 0, 128, 10, 20, 30, 255};
  to_output_pixels(px);
  EXPECT_EQ(px, (std::vector<std::uint8_t>{255, 255, 255, 0, 199, 100, 0, 128, 10, 20, 30, 255}));
  composite_over_white(px);
  EXPECT_EQ(px, (std::vector<std::uint8_t>{255, 255, 255, 255, 227, 177, 127, 255, 10, 20, 30, 255}));
}

struct BandedPageRun {
  render_test::SinkLog log;
  vorn_graphics::SinkResult result;
};

BandedPageRun banded_run(const DisplayList& list, std::uint32_t w, std::uint32_t h, std::uint32_t band,
                         int fail_write_at = -1) {
  auto log = std::make_shared<render_test::SinkLog>();
  log->fail_write_at = fail_write_at;
  render_test::RecordingSink sink(log);
  const vorn_graphics::IccCache cache;
  const vorn_graphics::LayerSet layers;
  BandedPageRun run;
  run.result = render_banded_to_sink(w, h, band, list, sink, 72, cache, false, layers);
  run.log = *log;
  return run;
}

TEST(BandedRender, BandsGoToTheSinkInOrder) {
  DisplayList list;
  list.push(render_test::fill(render_test::rect_path(10, 100, 30, 200), 1, 0, 0));
  const auto run = banded_run(list, 40, 300, 128);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.log.calls, "bwwwe");
  EXPECT_EQ(run.log.row_counts, (std::vector<std::uint32_t>{128, 128, 44}));
  ASSERT_EQ(run.log.rgba.size(), 40u * 300 * 4);
  EXPECT_EQ(pixel_at(run.log.rgba, 40, 5, 5), (Rgba8{255, 255, 255, 0}));   // nothing drawn
  EXPECT_EQ(pixel_at(run.log.rgba, 40, 20, 127), (Rgba8{255, 0, 0, 255}));  // across band edges
  EXPECT_EQ(pixel_at(run.log.rgba, 40, 20, 128), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(pixel_at(run.log.rgba, 40, 20, 199), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(pixel_at(run.log.rgba, 40, 20, 200), (Rgba8{255, 255, 255, 0}));
}

TEST(BandedRender, AFailedWriteStopsThePage) {
  DisplayList list;
  const auto run = banded_run(list, 40, 300, 128, 0);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), "disk full");
  EXPECT_EQ(run.log.calls, "bw");
}

TEST(BandedRender, ClipsHoldInEveryBand) {
  DisplayList list;
  // An even-odd star-like shape clipped to a rectangle across two bands.
  list.push(render_test::clip(render_test::rect_path(0, 120, 40, 140)));
  list.push(render_test::fill(render_test::rect_path(0, 0, 40, 300), 0, 0, 1));
  list.push(DisplayElement::InitClip{});
  const auto run = banded_run(list, 40, 300, 128);
  ASSERT_TRUE(run.result);
  for (std::uint32_t y : {0u, 119u, 140u, 299u}) EXPECT_EQ(pixel_at(run.log.rgba, 40, 5, y).a, 0) << y;
  for (std::uint32_t y : {120u, 127u, 128u, 139u}) EXPECT_EQ(pixel_at(run.log.rgba, 40, 5, y), (Rgba8{0, 0, 255, 255}));

  // Hidden optional content that reaches the first band only still sets
  // the clip of the bands below it.
  const auto clipped = banded_run(render_test::hidden_clip_then_fill(40, 300), 40, 300, 128);
  ASSERT_TRUE(clipped.result);
  for (std::uint32_t y : {0u, 19u}) EXPECT_EQ(pixel_at(clipped.log.rgba, 40, 5, y), (Rgba8{0, 0, 255, 255})) << y;
  for (std::uint32_t y : {20u, 127u, 128u, 200u, 299u}) EXPECT_EQ(pixel_at(clipped.log.rgba, 40, 5, y).a, 0) << y;
}

TEST(BandedRender, ThreadCountDoesNotChangePixels) {
  DisplayList list;
  for (int i = 0; i < 30; ++i) {
    const double x = 3 + i * 7.3, y = 5 + i * 33.1;
    list.push(render_test::fill(vorn_graphics::PsPath{vorn_geometry::MoveTo{x, y}, vorn_geometry::LineTo{x + 90, y + 40},
                                       vorn_geometry::LineTo{x + 10, y + 130}, vorn_geometry::ClosePath{}},
                                0.1 * (i % 10), 0.5, 1 - 0.03 * i));
    list.push(render_test::stroke(render_test::rect_path(x, y, x + 50, y + 60), 2.5, 0, 0, 0));
  }
  thread_pool::set_thread_count(1);
  const auto one = banded_run(list, 300, 1100, 128);
  thread_pool::set_thread_count(8);
  const auto eight = banded_run(list, 300, 1100, 128);
  ASSERT_TRUE(one.result && eight.result);
  EXPECT_TRUE(one.log.rgba == eight.log.rgba);
}

// A page draws the same however it is cut into bands: the bands' fills and
// strokes are made from the page's own geometry, not from pieces cut at
// each band's rows (long curves cut at a band's top were drawn another
// way, by up to a tenth of a pixel along their length). Curved fills and
// strokes of every width (hairlines included) across many bands, one
// reaching far beyond the page, a curved clip, and a fill crossing the
// page's top, bottom and sides, under a flipping device map.
TEST(BandedRender, APageDrawsTheSameWhateverItsBands) {
  constexpr std::uint32_t kWidth = 300, kHeight = 700;
  DisplayList list;
  const vorn_graphics::Matrix6 device{300.0 / 72, 0, 0, -300.0 / 72, 0.37, kHeight};
  auto curve = [](double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3) {
    return vorn_graphics::PsPath{vorn_geometry::MoveTo{x0, y0}, vorn_geometry::CurveTo{x1, y1, x2, y2, x3, y3}};
  };
  for (int i = 0; i < 12; ++i) {
    const double a = 3 + i * 5.7, b = 160 - i * 11.3;
    vorn_graphics::PsPath shape = curve(a, 2 + i, 70 - a, 150, a + 20, -10, 68 - a * 0.5, b);
    shape.push_back(vorn_geometry::CurveTo{10, b * 0.5, 60, 170, a, 2 + i});
    shape.push_back(vorn_geometry::ClosePath{});
    DisplayElement f = render_test::fill(std::move(shape), 0.08 * i, 0.4, 0.9 - 0.07 * i,
                                         i % 2 ? vorn_graphics::kEvenOdd : vorn_graphics::kNonZero);
    std::get<DisplayElement::Fill>(f.v).params.ctm = device;
    list.push(std::move(f));
    DisplayElement s = render_test::stroke(curve(b * 0.4, 1 + i * 13, 90, 40, -20, 120, 50 + i, 167 - i * 9),
                                           0.1 + 0.35 * i, 0.6, 0.1, 0.05 * i);
    std::get<DisplayElement::Stroke>(s.v).params.ctm = device;
    list.push(std::move(s));
  }
  // A stroke whose path runs thousands of pixels beyond the page, so that
  // it is cut near the page before it is outlined.
  DisplayElement far = render_test::stroke(curve(5, 30, 2000, -3000, -1500, 4000, 60, 140), 1.2, 0.1, 0.5, 0.2);
  std::get<DisplayElement::Stroke>(far.v).params.ctm = device;
  list.push(std::move(far));
  // Under a curved clip, whose mask is drawn aliased.
  vorn_graphics::PsPath lens = curve(5, 10, 90, 40, -30, 120, 60, 165);
  lens.push_back(vorn_geometry::CurveTo{20, 100, 80, 60, 5, 10});
  lens.push_back(vorn_geometry::ClosePath{});
  DisplayElement clip = render_test::clip(std::move(lens));
  std::get<DisplayElement::Clip>(clip.v).params.ctm = device;
  list.push(std::move(clip));
  DisplayElement under = render_test::fill(render_test::rect_path(0, 0, 72, 168), 0.9, 0.8, 0.1);
  std::get<DisplayElement::Fill>(under.v).params.ctm = device;
  list.push(std::move(under));
  list.push(DisplayElement::InitClip{});
  // 8 x 8 images scaled up over many bands, sampled in each pixel from the
  // page's geometry: rotated, interpolated, and a stencil.
  auto image = [&](vorn_graphics::ImageColorSpace space, std::size_t channels, const vorn_graphics::Matrix6& ctm,
                   bool interpolate) {
    DisplayElement::Image im;
    im.params.color_space.v = std::move(space.v);
    im.params.width = 8;
    im.params.height = 8;
    im.params.bits_per_component = channels == 0 ? 1 : 8;
    im.params.image_matrix = {8, 0, 0, -8, 0, 8};
    // The image's user space under the device map.
    im.params.ctm = {ctm[0] * device[0], ctm[1] * device[3], ctm[2] * device[0],
                     ctm[3] * device[3], ctm[4] * device[0] + device[4], ctm[5] * device[3] + device[5]};
    im.params.interpolate = interpolate;
    vorn_graphics::Bytes samples(channels == 0 ? 8 : 64 * channels);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 37 + 11);
    im.samples = std::make_shared<const vorn_graphics::Bytes>(std::move(samples));
    list.push(DisplayElement(std::move(im)));
  };
  image(vorn_graphics::ImageColorSpace::DeviceRGB{}, 3, {29.96, 1.57, -3.66, 69.9, 30.2, 3.1}, false);
  image(vorn_graphics::ImageColorSpace::DeviceRGB{}, 3, {40.3, 0, 0, 150.7, 2.3, 6.9}, true);
  image(vorn_graphics::ImageColorSpace::StencilMask{}, 0, {20.1, -0.9, 2.7, 160.3, 40.4, 4.2}, false);
  // Beyond the page on every side.
  DisplayElement beyond =
      render_test::fill(curve(-30, -40, 120, 60, -50, 120, 100, 210), 0.2, 0.7, 0.3);
  std::get<DisplayElement::Fill>(beyond.v).params.ctm = device;
  list.push(std::move(beyond));

  const auto whole = banded_run(list, kWidth, kHeight, kHeight);
  ASSERT_TRUE(whole.result);
  ASSERT_EQ(whole.log.row_counts, (std::vector<std::uint32_t>{kHeight}));
  for (const std::uint32_t band : {128u, 64u, 37u, 16u}) {
    const auto cut = banded_run(list, kWidth, kHeight, band);
    ASSERT_TRUE(cut.result) << band;
    ASSERT_EQ(cut.log.rgba.size(), whole.log.rgba.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < whole.log.rgba.size(); i += 4) {
      if (std::memcmp(&whole.log.rgba[i], &cut.log.rgba[i], 4) != 0) ++differ;
    }
    EXPECT_EQ(differ, 0u) << "pixels that bands of " << band << " rows draw otherwise";
  }
}

// The vector code of to_output_pixels against the rule, for every colour
// byte under every alpha (colour bytes above alpha included), with buffers
// that end in a partial group of pixels; and a premultiplied pixel shown
// over white comes back exactly as c + 255 - a.
TEST(BandedRender, OutputPixelsEveryByteUnderEveryAlpha) {
  std::vector<std::uint8_t> px;
  for (int a = 0; a < 256; ++a) {
    for (int c = 0; c < 256; ++c) {
      px.insert(px.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(255 - c),
                           static_cast<std::uint8_t>(c / 2), static_cast<std::uint8_t>(a)});
    }
  }
  for (std::size_t pixels : {px.size() / 4, px.size() / 4 - 1, std::size_t{3}, std::size_t{5}}) {
    std::vector<std::uint8_t> wide(px.begin(), px.begin() + static_cast<std::ptrdiff_t>(pixels * 4));
    std::vector<std::uint8_t> expected = wide;
    for (std::size_t i = 0; i < expected.size(); i += 4) {
      const int a = expected[i + 3];
      for (int k = 0; k < 3; ++k) {
        const int c = expected[i + k];
        const int straight = a == 0 ? 255 : a == 255 ? c : std::min(255, static_cast<int>(std::floor(c * 255.0 / a + 0.5)));
        expected[i + k] = static_cast<std::uint8_t>(straight);
      }
    }
    to_output_pixels(wide);
    EXPECT_EQ(wide, expected) << pixels;
  }
  // Every alpha beside every other in a group of four, 0 and 255 among them.
  std::vector<std::uint8_t> mixed;
  for (int i = 0; i < 65536; ++i) {
    const int a = (i * 37 + i / 256) % 256, c = (i * 11) % 256;
    mixed.insert(mixed.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c * 7 % 256),
                               static_cast<std::uint8_t>(std::min(c, a)), static_cast<std::uint8_t>(a)});
  }
  std::vector<std::uint8_t> expected = mixed;
  for (std::size_t i = 0; i < expected.size(); i += 4) {
    const int a = expected[i + 3];
    for (int k = 0; k < 3; ++k) {
      const int c = expected[i + k];
      expected[i + k] = static_cast<std::uint8_t>(
          a == 0 ? 255 : a == 255 ? c : std::min(255, static_cast<int>(std::floor(c * 255.0 / a + 0.5))));
    }
  }
  to_output_pixels(mixed);
  EXPECT_EQ(mixed, expected);
  std::vector<std::uint8_t> shown = px;
  to_output_pixels(shown);
  composite_over_white(shown);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    const int a = px[i + 3];
    for (int k = 0; k < 3; ++k) {
      if (px[i + k] > a) continue;  // not a premultiplied pixel
      ASSERT_EQ(shown[i + k], px[i + k] + 255 - a) << "colour " << int(px[i + k]) << " alpha " << a;
    }
    ASSERT_EQ(shown[i + 3], 255);
  }
}

// A PNG sink encodes the bands on the band workers; the file holds the
// pixels that a plain sink receives.
TEST(BandedRender, BandsEncodedOnTheWorkersGiveTheSamePixels) {
  DisplayList list;
  for (int i = 0; i < 12; ++i) {
    const double x = 3 + i * 9.1, y = 5 + i * 51.7;
    list.push(render_test::fill(vorn_graphics::PsPath{vorn_geometry::MoveTo{x, y}, vorn_geometry::LineTo{x + 90, y + 40},
                                       vorn_geometry::LineTo{x + 10, y + 130}, vorn_geometry::ClosePath{}},
                                0.08 * i, 0.5, 1 - 0.05 * i));
  }
  const auto plain = banded_run(list, 150, 700, 128);
  ASSERT_TRUE(plain.result);
  const auto dir = std::filesystem::temp_directory_path() / ("vorn_banded_png_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "page.png").string();
  for (std::uint32_t threads : {1u, 3u, 8u}) {
    thread_pool::set_thread_count(threads);
    PngSink sink(path);
    const vorn_graphics::IccCache cache;
    const vorn_graphics::LayerSet layers;
    ASSERT_TRUE(render_banded_to_sink(150, 700, 128, list, sink, 72, cache, false, layers));
    const auto pic = render_test::read_png(path);
    ASSERT_TRUE(pic);
    EXPECT_TRUE(pic->rgba == plain.log.rgba) << threads;
  }
  thread_pool::set_thread_count(8);
  std::filesystem::remove_all(dir);
}

// The caller hears once that every band is drawn, and may let the list go
// there while the last bands are written: a call before the last band was
// drawn would leave that band's marks out of the page.
TEST(BandedRender, TheListMayGoOnceEveryBandIsDrawn) {
  DisplayList page;
  for (int i = 0; i < 30; ++i) {
    const double y = 4 + i * 23.1;
    page.push(render_test::fill(render_test::rect_path(5 + i * 3, y, 120 - i, y + 17), 0.03 * i, 0.4, 0.9 - 0.02 * i));
  }
  const auto plain = banded_run(page, 150, 700, 128);
  ASSERT_TRUE(plain.result);
  const auto dir = std::filesystem::temp_directory_path() / ("vorn_banded_drawn_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "page.png").string();
  for (std::uint32_t threads : {1u, 3u, 8u}) {
    thread_pool::set_thread_count(threads);
    DisplayList list = page;
    std::atomic<int> calls{0};
    const auto let_go = [&] {
      ++calls;
      const DisplayList gone = std::move(list);
    };
    PngSink sink(path);
    const vorn_graphics::IccCache cache;
    const vorn_graphics::LayerSet layers;
    ASSERT_TRUE(render_banded_to_sink(150, 700, 128, list, sink, 72, cache, false, layers, let_go));
    EXPECT_EQ(calls.load(), 1) << threads;
    EXPECT_TRUE(list.elements.empty()) << threads;
    const auto pic = render_test::read_png(path);
    ASSERT_TRUE(pic);
    EXPECT_TRUE(pic->rgba == plain.log.rgba) << threads;
  }
  thread_pool::set_thread_count(8);
  std::filesystem::remove_all(dir);
}

// The elements of a page drawn while it grows: triangles and strokes across
// the bands' edges, a clip set inside another and initclip.
DisplayElement growing_page_element(int i) {
  const double x = (i * 37) % 260, y = (i * 53) % 1150;
  if (i % 97 == 0) return DisplayElement::InitClip{};
  if (i % 97 == 40) return render_test::clip(render_test::rect_path(x * 0.3, y * 0.5, x * 0.3 + 200, y * 0.5 + 500));
  if (i % 5 == 0) return render_test::stroke(render_test::rect_path(x, y, x + 30, y + 140), 1.5, 0.2, 0.1 * (i % 9), 0);
  return render_test::fill(vorn_graphics::PsPath{vorn_geometry::MoveTo{x, y}, vorn_geometry::LineTo{x + 40, y + 9},
                                                 vorn_geometry::LineTo{x + 7, y + 150}, vorn_geometry::ClosePath{}},
                           0.01 * (i % 100), 0.5, 0.3);
}

// Feeds `count` elements to the list as a page's builder does, telling the
// page every 256, and waits (up to a minute) for its bands to draw.
void grow_page(GrowingPage& grown, DisplayList& list, int count) {
  for (int i = 0; i < count; ++i) {
    list.push(growing_page_element(i));
    if (list.size() % 256 == 0) ASSERT_TRUE(grown.grow(list.elements, list.size() - 1));
  }
  for (int wait = 0; wait < 6000 && grown.drawn() == 0; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Drawn in runs while the list grows (its storage moving as it grows), the
// page ends as the page drawn from its whole list.
TEST(BandedRender, APageDrawnWhileItGrowsIsThePageDrawnWhole) {
  thread_pool::set_thread_count(8);
  const vorn_graphics::LayerSet layers;
  DisplayList list;
  {
    GrowingPage grown(300, 1200, 128, 72, false, layers);
    vorn_graphics::set_list_readers(&grown);
    grow_page(grown, list, 3000);
    EXPECT_GT(grown.drawn(), 0u);
    vorn_graphics::set_list_readers(nullptr);
    auto log = std::make_shared<render_test::SinkLog>();
    render_test::RecordingSink sink(log);
    const vorn_graphics::IccCache cache;
    ASSERT_TRUE(render_banded_to_sink(300, 1200, 128, list, sink, 72, cache, false, layers, {}, &grown));
    const auto whole = banded_run(list, 300, 1200, 128);
    ASSERT_TRUE(whole.result);
    EXPECT_EQ(log->calls, whole.log.calls);
    EXPECT_TRUE(log->rgba == whole.log.rgba);
  }
  thread_pool::set_thread_count(8);
}

// A list whose storage has room for more than the bands' tables held at
// first: the tables grow within that room while runs read them (a room of
// 4096 slots, as a page's list starts with, is never left), or move with
// the storage once it is left (2048). Either way the page ends as the page
// drawn from its whole list.
TEST(BandedRender, APageGrowingWithinItsStoragesRoomIsThePageDrawnWhole) {
  thread_pool::set_thread_count(8);
  const vorn_graphics::LayerSet layers;
  for (const std::size_t room : {std::size_t{2048}, std::size_t{4096}}) {
    DisplayList list;
    list.reserve(room);
    const DisplayElement* const storage = list.elements.data();
    GrowingPage grown(300, 1200, 128, 72, false, layers);
    vorn_graphics::set_list_readers(&grown);
    grow_page(grown, list, 3000);
    EXPECT_GT(grown.drawn(), 0u) << room;
    EXPECT_EQ(list.elements.data() == storage, list.elements.capacity() >= 3000) << room;
    vorn_graphics::set_list_readers(nullptr);
    auto log = std::make_shared<render_test::SinkLog>();
    render_test::RecordingSink sink(log);
    const vorn_graphics::IccCache cache;
    ASSERT_TRUE(render_banded_to_sink(300, 1200, 128, list, sink, 72, cache, false, layers, {}, &grown)) << room;
    const auto whole = banded_run(list, 300, 1200, 128);
    ASSERT_TRUE(whole.result) << room;
    EXPECT_EQ(log->calls, whole.log.calls) << room;
    EXPECT_TRUE(log->rgba == whole.log.rgba) << room;
  }
  thread_pool::set_thread_count(8);
}

// Elements taken off the list below what the bands read stop them, and the
// page is drawn from its whole list as it then is.
TEST(BandedRender, APageWhoseElementsGoIsDrawnWhole) {
  thread_pool::set_thread_count(8);
  const vorn_graphics::LayerSet layers;
  DisplayList list;
  GrowingPage grown(300, 1200, 128, 72, false, layers);
  vorn_graphics::set_list_readers(&grown);
  grow_page(grown, list, 2000);
  const DisplayList gone = list.split_off(1000);
  EXPECT_TRUE(grown.stopped());
  vorn_graphics::set_list_readers(nullptr);
  EXPECT_FALSE(grown.grow(list.elements, list.size() - 1));
  auto log = std::make_shared<render_test::SinkLog>();
  render_test::RecordingSink sink(log);
  const vorn_graphics::IccCache cache;
  ASSERT_TRUE(render_banded_to_sink(300, 1200, 128, list, sink, 72, cache, false, layers, {}, &grown));
  const auto whole = banded_run(list, 300, 1200, 128);
  ASSERT_TRUE(whole.result);
  EXPECT_TRUE(log->rgba == whole.log.rgba);
}

// A page drawn early stops at the first element that only the whole list
// draws (the page is then drawn from its whole list), and goes on past
// clips, clip resets and text.
TEST(BandedRender, APageStopsDrawingEarlyAtWhatNeedsTheWholeList) {
  thread_pool::set_thread_count(8);
  const vorn_graphics::LayerSet layers;
  DisplayElement overprinting = render_test::fill(render_test::rect_path(10, 10, 50, 50), 0, 0, 1);
  std::get<DisplayElement::Fill>(overprinting.v).params.overprint = true;
  const struct {
    const char* kind;
    DisplayElement element;
    bool goes_on;
  } cases[] = {
      {"clip", render_test::clip(render_test::rect_path(0, 0, 200, 900)), true},
      {"initclip", DisplayElement::InitClip{}, true},
      {"stroke", render_test::stroke(render_test::rect_path(5, 5, 90, 700), 2, 0, 0, 0), true},
      {"group", DisplayElement::Group{}, false},
      {"image", DisplayElement::Image{}, false},
      {"erasepage", DisplayElement::ErasePage{}, false},
      {"soft mask", DisplayElement::SoftMasked{}, false},
      {"optional content", DisplayElement::OptionalContent{}, false},
      {"shading", DisplayElement::AxialShading{}, false},
      {"overprinting fill", overprinting, false},
  };
  for (const auto& c : cases) {
    // Room for every element: the storage the bands read stays put.
    DisplayList list;
    list.reserve(1024);
    for (int i = 0; i < 600; ++i) list.push(growing_page_element(i * 7 + 1));
    GrowingPage grown(300, 1200, 128, 72, false, layers);
    ASSERT_TRUE(grown.grow(list.elements, 300)) << c.kind;
    list.push(c.element);
    for (int i = 0; i < 10; ++i) list.push(growing_page_element(i * 7 + 2));
    EXPECT_EQ(grown.grow(list.elements, list.size() - 1), c.goes_on) << c.kind;
    EXPECT_EQ(grown.stopped(), !c.goes_on) << c.kind;
  }
}

// Whether the image data of a PNG file's bytes inflate to `expected` bytes
// with zlib, which checks the stream's Adler-32.
bool png_data_inflates(const std::string& file, std::size_t expected) {
  std::vector<std::uint8_t> data;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(file.data() + at);
    const std::size_t length = std::size_t{p[0]} << 24 | std::size_t{p[1]} << 16 | std::size_t{p[2]} << 8 | p[3];
    if (length > file.size() - at - 12) return false;
    if (std::memcmp(p + 4, "IDAT", 4) == 0) data.insert(data.end(), p + 8, p + 8 + length);
    at += length + 12;
  }
  std::vector<std::uint8_t> out(expected + 1);
  uLongf size = out.size();
  return uncompress(out.data(), &size, data.data(), data.size()) == Z_OK && size == expected;
}

// A band of wide rows is coded in several chunks, on the pool, and joined
// in order: the file's bytes are the same on every thread count, at the
// run encoder's level and at a level where a white first chunk sends the
// band to zlib, and its pixels are the page's.
TEST(BandedRender, ABandsChunksCodedOnThePoolJoinInOrder) {
  DisplayList list;
  for (int i = 0; i < 40; ++i) {
    const double x = 7 + i * 51.3, y = 120 + i * 6.9;
    list.push(render_test::fill(vorn_graphics::PsPath{vorn_geometry::MoveTo{x, y}, vorn_geometry::LineTo{x + 300, y + 40},
                                       vorn_geometry::LineTo{x + 20, y + 230}, vorn_geometry::ClosePath{}},
                                0.02 * i, 0.6, 1 - 0.02 * i));
    list.push(render_test::stroke(render_test::rect_path(x, 5 + i * 9.7, x + 90, 30 + i * 9.7), 1.3, 0, 0, 0));
  }
  // 2100 pixels a row: a 128-row band is five chunks.
  const std::uint32_t w = 2100, h = 600;
  const auto plain = banded_run(list, w, h, 128);
  ASSERT_TRUE(plain.result);
  const auto dir = std::filesystem::temp_directory_path() / ("vorn_banded_chunks_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "page.png").string();
  for (int level : {1, 6}) {
    std::string first_bytes;
    for (std::uint32_t threads : {1u, 3u, 8u}) {
      thread_pool::set_thread_count(threads);
      PngOptions options;
      options.compression_level = level;
      PngSink sink(path, options);
      const vorn_graphics::IccCache cache;
      const vorn_graphics::LayerSet layers;
      ASSERT_TRUE(render_banded_to_sink(w, h, 128, list, sink, 72, cache, false, layers));
      const auto pic = render_test::read_png(path);
      ASSERT_TRUE(pic);
      EXPECT_TRUE(pic->rgba == plain.log.rgba) << "level " << level << ", threads " << threads;
      std::ifstream in(path, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(png_data_inflates(bytes, std::size_t{h} * (w * 4 + 1))) << "level " << level;
      if (threads == 1) first_bytes = bytes;
      EXPECT_TRUE(bytes == first_bytes) << "level " << level << ", threads " << threads;
    }
  }
  thread_pool::set_thread_count(8);
  std::filesystem::remove_all(dir);
}

// The file is created while the first bands are drawn: when it cannot be,
// the page fails with the sink's error on every thread count, the bands
// already drawn waiting for it are let go, and no file is left.
TEST(BandedRender, APageWhoseFileCannotBeCreatedFails) {
  DisplayList list;
  list.push(render_test::fill(render_test::rect_path(10, 20, 140, 680), 0.2, 0.4, 0.6));
  const auto dir = std::filesystem::temp_directory_path() / ("vorn_banded_nofile_" + std::to_string(::getpid()));
  const std::string path = (dir / "missing" / "page.png").string();
  for (std::uint32_t threads : {1u, 3u, 8u}) {
    thread_pool::set_thread_count(threads);
    PngSink sink(path);
    const vorn_graphics::IccCache cache;
    const vorn_graphics::LayerSet layers;
    const auto result = render_banded_to_sink(150, 700, 128, list, sink, 72, cache, false, layers);
    ASSERT_FALSE(result) << threads;
    EXPECT_NE(result.error().find("Failed to create PNG"), std::string::npos) << result.error();
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  thread_pool::set_thread_count(8);
}

// With a pool of two threads the job has one worker; its two parts can only
// meet if the thread that waits for the job works on the other one.
TEST(BandedRender, TheWaitingThreadWorksOnTheJob) {
  thread_pool::set_thread_count(2);
  std::atomic<int> arrived{0};
  std::atomic<bool> met{false};
  thread_pool::BackgroundJob job;
  job.start([&] {
    thread_pool::parallel_for_index(2, [&](std::size_t) {
      ++arrived;
      // Bounded, so that a broken pool fails the test instead of hanging it.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (arrived.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      if (arrived.load() == 2) met = true;
    });
  });
  EXPECT_TRUE(job.running());
  job.wait();
  EXPECT_FALSE(job.running());
  EXPECT_TRUE(met.load());
  thread_pool::set_thread_count(8);
}

}  // namespace
