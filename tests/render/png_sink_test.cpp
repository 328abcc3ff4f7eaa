#include "render/png_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <zlib.h>

#include "codecs/deflate_pieces.h"
#include "codecs/run_deflate.h"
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

// The resolution given before the page is the file's pixel size in pixels
// per metre; a resolution that is no positive number states none, and one
// beyond PNG's range states its largest.
TEST(PngSink, ResolutionBecomesThePixelSize) {
  const struct {
    double dpi;
    std::optional<std::uint32_t> pixels_per_metre;
  } cases[] = {{150, 5906},     {72, 2835}, {0.0254, 1}, {0, std::nullopt}, {-300, std::nullopt},
               {std::nan(""), std::nullopt}, {1e300, 0x7FFFFFFF}};
  const std::string path = png_test_dir() + "/resolution.png";
  for (const auto& c : cases) {
    PngSink sink(path);
    sink.set_resolution(c.dpi);
    ASSERT_TRUE(sink.begin_page(1, 1));
    const std::uint8_t px[4] = {10, 20, 30, 40};
    ASSERT_TRUE(sink.write_rows(px));
    ASSERT_TRUE(sink.end_page());
    const auto size = render_test::read_png_pixel_size(path);
    if (!c.pixels_per_metre) {
      EXPECT_FALSE(size) << c.dpi;
      continue;
    }
    ASSERT_TRUE(size) << c.dpi;
    EXPECT_EQ(*size, (render_test::PngPixelSize{*c.pixels_per_metre, *c.pixels_per_metre, 1})) << c.dpi;
  }
  // Without one, none.
  PngSink plain(path);
  ASSERT_TRUE(plain.begin_page(1, 1));
  const std::uint8_t px[4] = {0, 0, 0, 0};
  ASSERT_TRUE(plain.write_rows(px));
  ASSERT_TRUE(plain.end_page());
  EXPECT_FALSE(render_test::read_png_pixel_size(path));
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

// Bands encoded apart (as band workers do) and written in order make one
// valid file with the pixels of the serial encoder, for every filter the band
// encoder takes, bands of one row and a short last band included; smooth and
// noisy pixels (stored blocks), white bands and text at the fastest, the default
// and a stored-only level, and with zlib's run-length strategy.
TEST(PngSink, EncodedBandsGiveThePixelsOfTheRows) {
  const std::uint32_t w = 41, h = 29;
  const std::size_t row = std::size_t{w} * 4;
  std::vector<std::uint8_t> noise(row * h);
  std::uint32_t seed = 12345;
  for (auto& b : noise) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 23);
  // White above noise: the white bands (zero bytes once filtered) take
  // another deflater than the others, and their pieces join all the same.
  std::vector<std::uint8_t> half_white = noise;
  std::fill(half_white.begin(), half_white.begin() + static_cast<std::ptrdiff_t>(row * 14), 255);
  // Text: white with dark marks here and there, whose bands are mostly
  // zero bytes throughout.
  std::vector<std::uint8_t> text(row * h, 255);
  for (std::size_t i = 0; i < text.size(); i += 4)
    if ((seed = seed * 1103515245u + 12345u) >> 27 == 0) std::fill_n(text.begin() + static_cast<std::ptrdiff_t>(i), 3, 0);
  const std::vector<std::uint8_t> pictures[] = {png_gradient(w, h), noise, half_white, text};
  const std::string dir = png_test_dir();
  struct Setting {
    int level, strategy;
  };
  for (const auto& px : pictures) {
    for (int filter : {0, 1, 2}) {
      for (const Setting setting : {Setting{1, 0}, Setting{6, 0}, Setting{0, 0}, Setting{1, 3}}) {
        vorn_render::PngOptions options;
        options.filter = filter;
        options.compression_level = setting.level;
        options.strategy = setting.strategy;
        const std::string path = dir + "/bands-" + std::to_string(&px - pictures) + std::to_string(filter) +
                                 std::to_string(setting.level) + std::to_string(setting.strategy) + ".png";
        PngSink sink(path, options);
        ASSERT_TRUE(sink.encodes_bands());
        ASSERT_TRUE(sink.begin_page(w, h));
        const std::uint32_t heights[] = {1, 8, 8, 1, 8, 3};  // 29 rows
        std::vector<vorn_render::BandEncodingSink::EncodedBand> bands;
        std::uint32_t y = 0;
        for (std::uint32_t bh : heights) {
          auto band = sink.encode_band(std::span(px).subspan(y * row, bh * row), y + bh == h);
          ASSERT_TRUE(band);
          EXPECT_EQ(band->rows, bh);
          bands.push_back(std::move(*band));
          y += bh;
        }
        for (const auto& band : bands) ASSERT_TRUE(sink.write_band(band));
        ASSERT_TRUE(sink.end_page());
        auto pic = render_test::read_png(path);
        ASSERT_TRUE(pic) << path;
        EXPECT_EQ(pic->rgba, px) << path;
      }
    }
  }
}

// Bands of wide rows are compressed in several pieces each (a few hundred
// KiB of rows at a time): the pieces join into the pixels of the rows too,
// a band of one row wider than a piece included.
TEST(PngSink, WideBandsGiveThePixelsOfTheRows) {
  const std::string dir = png_test_dir();
  struct Page {
    std::uint32_t w, h;
    std::vector<std::uint32_t> heights;
  };
  const Page pages[] = {{2000, 100, {40, 40, 20}}, {70000, 3, {1, 2}}};
  for (const Page& page : pages) {
    const std::size_t row = std::size_t{page.w} * 4;
    std::vector<std::uint8_t> px = png_gradient(page.w, page.h);
    // Noise in every third row: stored blocks among compressed ones.
    std::uint32_t seed = 99;
    for (std::size_t y = 0; y < page.h; y += 3)
      for (std::size_t i = 0; i < row; ++i) px[y * row + i] = static_cast<std::uint8_t>((seed = seed * 69069u + 1u) >> 24);
    for (int filter : {0, 1, 2}) {
      vorn_render::PngOptions options;
      options.filter = filter;
      const std::string path = dir + "/wide-" + std::to_string(page.w) + "-" + std::to_string(filter) + ".png";
      PngSink sink(path, options);
      ASSERT_TRUE(sink.begin_page(page.w, page.h));
      std::uint32_t y = 0;
      for (std::uint32_t bh : page.heights) {
        auto band = sink.encode_band(std::span(px).subspan(y * row, bh * row), y + bh == page.h);
        ASSERT_TRUE(band);
        ASSERT_TRUE(sink.write_band(std::move(*band)));
        y += bh;
      }
      ASSERT_TRUE(sink.end_page());
      auto pic = render_test::read_png(path);
      ASSERT_TRUE(pic) << path;
      EXPECT_EQ(pic->rgba, px) << path;
    }
  }
}

// At the fastest level a band's chunks of noise go to libdeflate (the run
// encoder codes them poorly) and its white ones to the run encoder; at the
// others the whole band goes to libdeflate (its first chunk is noise) or to
// zlib (white). The pieces join into the band's pixels every way.
TEST(PngSink, ChunksOfWhiteAndNoiseInOneBand) {
  const std::uint32_t w = 2000, h = 120;
  const std::size_t row = std::size_t{w} * 4;
  std::vector<std::uint8_t> noisy_top(row * h, 255);
  std::uint32_t seed = 4711;
  // Chunks are of 32 rows at this width: the first noise, then white with
  // marks and a strip of noise.
  const auto noise = [&](std::vector<std::uint8_t>& px, std::size_t from, std::size_t to) {
    for (std::size_t i = row * from; i < row * to; ++i) px[i] = static_cast<std::uint8_t>((seed = seed * 69069u + 1u) >> 24);
  };
  noise(noisy_top, 0, 32);
  noise(noisy_top, 70, 80);
  for (std::size_t i = row * 84; i < noisy_top.size(); i += 4 * 37)
    std::fill_n(noisy_top.begin() + static_cast<std::ptrdiff_t>(i), 3, 0);
  std::vector<std::uint8_t> white_top(row * h, 255);
  noise(white_top, 50, 90);
  for (const std::vector<std::uint8_t>* pixels : {&noisy_top, &white_top}) {
    const std::vector<std::uint8_t>& px = *pixels;
    const std::string dir = png_test_dir();
    for (int level : {1, 6}) {
      vorn_render::PngOptions options;
      options.compression_level = level;
      const std::string path = dir + "/chunks-" + std::to_string(level) + (pixels == &noisy_top ? "n" : "w") + ".png";
      PngSink sink(path, options);
      ASSERT_TRUE(sink.begin_page(w, h));
      auto band = sink.encode_band(px, true);
      ASSERT_TRUE(band);
      ASSERT_TRUE(sink.write_band(*band));
      ASSERT_TRUE(sink.end_page());
      auto pic = render_test::read_png(path);
      ASSERT_TRUE(pic) << path;
      EXPECT_EQ(pic->rgba, px) << path;
    }
  }
}

// At the fastest level every chunk of a band goes to the run encoder unless
// libdeflate codes a sample of it much smaller: a picture enlarged to four
// pixels a sample (a photograph at a high resolution, few zero bytes once
// filtered) goes to the run encoder, a tiled texture (its repeats 64 bytes
// back) to libdeflate, at under a twentieth of its size, and text after it
// to the run encoder again, the last piece ending the stream. The band is
// those pieces and holds the pixels.
TEST(PngSink, EveryChunkGoesToTheRunEncoderUnlessLibdeflateCodesItBetter) {
  const std::uint32_t w = 2000, h = 96;  // chunks of 32 rows at this width
  const std::size_t row = std::size_t{w} * 4, line = row + 1, chunk_rows = 32;
  std::vector<std::uint8_t> px(row * h, 255);
  std::uint32_t seed = 2024;
  const auto random_byte = [&] { return static_cast<std::uint8_t>((seed = seed * 69069u + 1u) >> 24); };
  for (std::size_t y = 0; y < 32; y += 2)
    for (std::size_t x = 0; x < w; x += 4) {
      const std::uint8_t sample[3] = {random_byte(), random_byte(), random_byte()};
      for (std::size_t k = 0; k < 8; ++k) std::copy_n(sample, 3, px.begin() + static_cast<std::ptrdiff_t>((y + k / 4) * row + (x + k % 4) * 4));
    }
  std::vector<std::uint8_t> tile(16 * 4);
  for (std::size_t y = 32; y < 64; ++y) {
    for (auto& b : tile) b = random_byte();
    for (std::size_t x = 0; x < row; ++x) px[y * row + x] = tile[x % tile.size()];
  }
  for (std::size_t i = row * 64; i < px.size(); i += 4 * (8 + random_byte() % 64))
    std::fill_n(px.begin() + static_cast<std::ptrdiff_t>(i), 3, random_byte());
  // The chunks filtered as the sink does (up, the band's first row none).
  std::vector<std::uint8_t> expected;
  std::vector<std::uint8_t> filtered(chunk_rows * line);
  std::size_t texture_piece = 0;
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t r = 0; r < chunk_rows; ++r) {
      const std::size_t y = c * chunk_rows + r;
      std::uint8_t* o = filtered.data() + r * line;
      *o++ = y == 0 ? 0 : 2;
      for (std::size_t i = 0; i < row; ++i)
        o[i] = static_cast<std::uint8_t>(px[y * row + i] - (y == 0 ? 0 : px[(y - 1) * row + i]));
    }
    if (c == 1) {
      const std::size_t before = expected.size();
      ASSERT_TRUE(vorn_codecs::deflate_pieces::append_piece(filtered, 1, false, expected));
      texture_piece = expected.size() - before;
    } else {
      vorn_codecs::RunDeflate encoder;
      encoder.append(filtered, c == 2 ? vorn_codecs::RunDeflateEnd::Stream : vorn_codecs::RunDeflateEnd::Piece,
                     expected);
    }
  }
  EXPECT_LT(texture_piece * 20, filtered.size());
  const std::string path = png_test_dir() + "/every-chunk.png";
  PngSink sink(path);
  ASSERT_TRUE(sink.begin_page(w, h));
  auto band = sink.encode_band(px, true);
  ASSERT_TRUE(band);
  // Each chunk a piece of its own, kept as coded; the band's size and CRC
  // are those of the pieces one after the other.
  EXPECT_EQ(band->pieces.size(), 3u);
  std::vector<std::uint8_t> joined;
  for (const auto& piece : band->pieces) joined.insert(joined.end(), piece.begin(), piece.end());
  EXPECT_EQ(joined, expected);
  EXPECT_EQ(band->size, joined.size());
  EXPECT_EQ(band->crc, static_cast<std::uint32_t>(crc32(0, joined.data(), static_cast<uInt>(joined.size()))));
  ASSERT_TRUE(sink.write_band(*band));
  ASSERT_TRUE(sink.end_page());
  auto pic = render_test::read_png(path);
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->rgba, px);
}

TEST(PngSink, BandsAndRowsDoNotMixAndTheCountHolds) {
  const std::string dir = png_test_dir();
  const std::vector<std::uint8_t> two_rows(16, 7);
  PngSink rows_first(dir + "/mix1.png");
  ASSERT_TRUE(rows_first.begin_page(2, 3));
  ASSERT_TRUE(rows_first.write_rows(std::span(two_rows).first(8)));
  auto band = rows_first.encode_band(two_rows, true);
  ASSERT_TRUE(band);
  EXPECT_EQ(rows_first.write_band(*band).error(), "Failed to write PNG data: bands after rows");
  PngSink bands_first(dir + "/mix2.png");
  ASSERT_TRUE(bands_first.begin_page(2, 3));
  ASSERT_TRUE(bands_first.write_band(*bands_first.encode_band(two_rows, false)));
  EXPECT_EQ(bands_first.write_rows(std::span(two_rows).first(8)).error(),
            "Failed to write PNG data: rows after bands");
  EXPECT_EQ(bands_first.write_band(*bands_first.encode_band(two_rows, true)).error(),
            "Failed to write PNG data: more rows than the image holds");
  EXPECT_EQ(bands_first.end_page().error(), "Failed to finish PNG: 2 of 3 rows were written");
  // Paeth and average rows need the row above across bands: those filters
  // are encoded serially.
  vorn_render::PngOptions paeth;
  paeth.filter = 4;
  PngSink serial(dir + "/paeth.png", paeth);
  EXPECT_FALSE(serial.encodes_bands());
}

}  // namespace
