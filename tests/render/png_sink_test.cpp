#include "render/png_sink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "png_read_test_util.h"

namespace {

using vorn_render::PngSink;
using vorn_render::PngSinkFactory;

std::string png_test_dir() {
  auto dir = std::filesystem::temp_directory_path() / ("vorn_png_sink_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir.string();
}

std::vector<std::uint8_t> png_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> png_gradient(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
  return px;
}

TEST(PngSink, MessagesWithoutAnOpenStream) {
  PngSinkFactory factory;
  auto sink = factory.create_sink(png_test_dir() + "/never.png");
  ASSERT_TRUE(sink);
  auto r = (*sink)->end_page();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "PngSink: begin_page not called");
  EXPECT_EQ((*sink)->write_rows({}).error(), "PngSink: begin_page not called");
}

TEST(PngSink, OnePixelAndASecondEndPage) {
  const std::string path = png_test_dir() + "/one.png";
  PngSink sink(path);
  ASSERT_TRUE(sink.begin_page(1, 1));
  const std::uint8_t px[4] = {10, 20, 30, 40};
  ASSERT_TRUE(sink.write_rows(px));
  ASSERT_TRUE(sink.end_page());
  EXPECT_EQ(sink.end_page().error(), "PngSink: begin_page not called");
  auto pic = render_test::read_png(path);
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->color_type, 6);
  EXPECT_EQ(pic->bit_depth, 8);
  EXPECT_EQ(pic->rgba, (std::vector<std::uint8_t>{10, 20, 30, 40}));
}

TEST(PngSink, MissingFolderFailsInBeginPage) {
  const std::string path = png_test_dir() + "/no/such/folder/page.png";
  PngSink sink(path);
  auto r = sink.begin_page(4, 4);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to create PNG '" + path + "': No such file or directory");
}

TEST(PngSink, RowsInSlicesGiveTheSameFile) {
  const std::uint32_t w = 37, h = 23;
  const auto px = png_gradient(w, h);
  const std::string dir = png_test_dir();
  {
    PngSink whole(dir + "/whole.png");
    ASSERT_TRUE(whole.begin_page(w, h));
    ASSERT_TRUE(whole.write_rows(px));
    ASSERT_TRUE(whole.end_page());
  }
  {
    PngSink sliced(dir + "/sliced.png");
    ASSERT_TRUE(sliced.begin_page(w, h));
    // Slices of odd sizes that start and end inside rows.
    const std::size_t steps[] = {1, 147, 3, 1000, 29};
    for (std::size_t at = 0, k = 0; at < px.size(); ++k) {
      const std::size_t n = std::min(steps[k % 5], px.size() - at);
      ASSERT_TRUE(sliced.write_rows(std::span(px).subspan(at, n)));
      at += n;
    }
    ASSERT_TRUE(sliced.end_page());
  }
  EXPECT_EQ(png_file_bytes(dir + "/whole.png"), png_file_bytes(dir + "/sliced.png"));
  auto pic = render_test::read_png(dir + "/sliced.png");
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->rgba, px);
}

TEST(PngSink, ShortAndLongImagesAreErrors) {
  const std::string dir = png_test_dir();
  PngSink shortp(dir + "/short.png");
  ASSERT_TRUE(shortp.begin_page(2, 2));
  ASSERT_TRUE(shortp.write_rows(std::vector<std::uint8_t>(8, 0)));
  auto r = shortp.end_page();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to finish PNG: 1 of 2 rows were written");
  PngSink longp(dir + "/long.png");
  ASSERT_TRUE(longp.begin_page(2, 1));
  auto w = longp.write_rows(std::vector<std::uint8_t>(16, 0));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "Failed to write PNG data: more rows than the image holds");
}

}  // namespace
