// The whole-data decode filters, over the shared image fixtures (JPEGs
// written with libjpeg, JPEG 2000 data written with OpenJPEG's encoder,
// JBIG2 segments put together by hand) and fax data from the test encoder.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <expected>
#include <random>
#include <string>
#include <vector>

#include "codecs/ccitt_fax.h"
#include "codecs/fax_test_encoder.h"
#include "codecs/image_codecs.h"
#include "codecs/jbig2_segments.h"
#include "codecs/image_test_fixtures.h"
#include "core/file_store.h"
#include "core/filters.h"
#include "file_test_util.h"

using vorn_core::FileKind;
using vorn_core::FileStore;
using vorn_core::FilterKind;
using vorn_core::kEof;
namespace codecs = vorn_codecs::image_codecs;
using namespace vorn_test;

namespace {

Bytes raw_bytes(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(std::uint8_t(x));
  return b;
}

void expect_near(const Bytes& got, const Bytes& want, int tolerance) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(int(got[i]), int(want[i]), tolerance) << "byte " << i;
}

class ImageFilters : public ::testing::Test {
 protected:
  using IoResultBytes = std::expected<Bytes, std::string>;
  ScratchDir dir;
  FileStore fs{captured_streams(dir).streams};

  std::uint32_t over(const Bytes& data, FilterKind kind) {
    return fs.create_filter(fs.create_string_source(data), std::move(kind));
  }
  // Every byte of a slot, or the error of the read that failed.
  IoResultBytes read(std::uint32_t slot) {
    Bytes out;
    for (;;) {
      auto b = fs.read_byte(slot);
      if (!b) return std::unexpected(b.error().message);
      if (*b == kEof) return out;
      out.push_back(std::uint8_t(*b));
    }
  }

  // The read fails with a message starting with `prefix` and containing
  // `part`; afterwards the slot reads as closed.
  void expect_failure(std::uint32_t slot, const std::string& prefix, const std::string& part = "") {
    auto r = read(slot);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
    EXPECT_NE(r.error().find(part), std::string::npos) << r.error();
    if (prefix.ends_with(": ")) {
      EXPECT_GT(r.error().size(), prefix.size());
    }
    EXPECT_EQ(fs.entry(slot).kind(), FileKind::Closed);
    EXPECT_EQ(*fs.read_byte(slot), kEof);
  }
};

// ---- DCTDecode ----

TEST_F(ImageFilters, DctDeliversThePixelsThenEndOfFile) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    int comps;
    bool progressive;
  };
  const Case cases[] = {{"grey", 16, 8, 1, false},
                        {"rgb", 24, 16, 3, false},
                        {"cmyk", 8, 8, 4, false},
                        {"progressive rgb", 32, 24, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes pixels = gradient(c.w, c.h, std::uint32_t(c.comps));
    const Bytes jpeg = make_jpeg(c.w, c.h, c.comps, pixels, c.progressive);
    const std::uint32_t src = fs.create_string_source(jpeg);
    const std::uint32_t f = fs.create_dct_filter(src, 2);
    auto got = read(f);
    ASSERT_TRUE(got.has_value()) << got.error();
    expect_near(*got, pixels, 8);
    // The whole source was taken once; later reads find the end, with no
    // second decode.
    EXPECT_EQ(*fs.position(src), jpeg.size());
    EXPECT_EQ(*fs.position(f), pixels.size());
    EXPECT_EQ(*fs.read_byte(f), kEof);
    EXPECT_EQ(*fs.read_byte(f), kEof);
    EXPECT_EQ(*fs.position(f), pixels.size());
  }
}

TEST_F(ImageFilters, DctReadsItsSourceToTheEndOfTheJpeg) {
  // What follows the data in the source stays there: a program reading an
  // image through currentfile goes on after it. The end is found past
  // every segment, scan, stuffed zero and restart marker of the data, and
  // past an end-of-image marker inside a segment (a thumbnail).
  const Bytes pixels = gradient(24, 16, 3);
  const Bytes plain = make_jpeg(24, 16, 3, pixels);
  Bytes thumbnail = plain;
  const Bytes inner = make_jpeg(8, 8, 1, gradient(8, 8, 1));
  Bytes app1{0xFF, 0xE1};
  put16(app1, std::uint32_t(inner.size() + 2 + 6));
  for (const char c : std::string("Exif\0\0", 6)) app1.push_back(std::uint8_t(c));
  app1.insert(app1.end(), inner.begin(), inner.end());
  thumbnail.insert(thumbnail.begin() + 2, app1.begin(), app1.end());
  // Fill bytes before a marker and stray bytes between segments, as
  // decoders take them.
  Bytes padded = plain;
  const std::size_t dqt = find_marker(padded, 0xDB);
  ASSERT_NE(dqt, std::string::npos);
  padded.insert(padded.begin() + std::ptrdiff_t(dqt), {0x20, 0xFF, 0xFF});
  struct Case {
    const char* name;
    Bytes jpeg;
  };
  const Case cases[] = {{"baseline", plain},
                        {"progressive", make_jpeg(24, 16, 3, pixels, true)},
                        {"restart markers", make_jpeg(24, 16, 3, pixels, false, JpegStored::Default, 1)},
                        {"a thumbnail in a segment", thumbnail},
                        {"fill and stray bytes", padded},
                        {"grey", make_jpeg(24, 16, 1, gradient(24, 16, 1))}};
  const Bytes after = bytes_of("\n(after) print showpage\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes source = c.jpeg;
    source.insert(source.end(), after.begin(), after.end());
    const std::uint32_t src = fs.create_string_source(source);
    auto got = read(fs.create_dct_filter(src, 2));
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->size(), std::string_view(c.name) == "grey" ? pixels.size() / 3 : pixels.size());
    EXPECT_EQ(*fs.position(src), c.jpeg.size());
    auto rest = read(src);
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(*rest, after);
  }

  // Over a filter, and over a disk file read in pieces larger than its
  // buffer: the bytes after the data are given back to the source.
  const Bytes big_pixels = gradient(400, 300, 3);
  Bytes big = make_jpeg(400, 300, 3, big_pixels);
  ASSERT_GT(big.size(), 8192u);
  Bytes hex;
  for (const std::uint8_t b : big) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    hex.push_back(std::uint8_t(kDigits[b >> 4]));
    hex.push_back(std::uint8_t(kDigits[b & 15]));
  }
  hex.push_back('>');
  hex.insert(hex.end(), after.begin(), after.end());
  const std::uint32_t hex_source = fs.create_string_source(hex);
  const std::uint32_t unhex = fs.create_filter(hex_source, FilterKind::AsciiHexDecode{});
  auto through_hex = read(fs.create_dct_filter(unhex, 2));
  ASSERT_TRUE(through_hex.has_value()) << through_hex.error();
  EXPECT_EQ(through_hex->size(), big_pixels.size());
  Bytes on_disk = big;
  on_disk.insert(on_disk.end(), after.begin(), after.end());
  const std::string path = dir.write("image.bin", on_disk);
  auto disk = fs.open(path, "r");
  ASSERT_TRUE(disk.has_value());
  auto from_disk = read(fs.create_dct_filter(*disk, 2));
  ASSERT_TRUE(from_disk.has_value()) << from_disk.error();
  EXPECT_EQ(*fs.position(*disk), big.size());
  auto disk_rest = read(*disk);
  ASSERT_TRUE(disk_rest.has_value());
  EXPECT_EQ(*disk_rest, after);

  // Data whose end cannot be told is read to the end of its source.
  Bytes unended = plain;
  unended.resize(unended.size() - 2);
  unended.insert(unended.end(), after.begin(), after.end());
  const std::uint32_t unended_source = fs.create_string_source(unended);
  EXPECT_TRUE(read(fs.create_dct_filter(unended_source, 2)).has_value());
  EXPECT_EQ(*fs.position(unended_source), unended.size());
}

TEST_F(ImageFilters, DctKeepsTheDataItDecodedWhenAsked) {
  const Bytes pixels = gradient(24, 16, 3);
  const Bytes jpeg = make_jpeg(24, 16, 3, pixels);
  Bytes followed = jpeg;
  followed.push_back('\n');
  // Asked before the first read, the filter keeps what it decoded (not
  // what follows it in the source), with what the decode found, for the
  // reader that takes its whole image once.
  const std::uint32_t f = fs.create_dct_filter(fs.create_string_source(followed), 2);
  ASSERT_TRUE(fs.keep_jpeg_data(f, 1 << 20));
  ASSERT_TRUE(read(f).has_value());
  auto kept = fs.take_kept_jpeg(f);
  ASSERT_TRUE(kept && kept->data);
  EXPECT_EQ(*kept->data, jpeg);
  EXPECT_EQ(kept->bytes, jpeg.size());
  EXPECT_EQ(kept->decoded.width, 24u);
  EXPECT_EQ(kept->decoded.height, 16u);
  EXPECT_EQ(kept->decoded.components, 3u);
  EXPECT_EQ(kept->decoded.depth, 8);
  EXPECT_TRUE(kept->decoded.color_transformed);
  EXPECT_FALSE(kept->decoded.adobe_segment);
  EXPECT_EQ(kept->color_transform, 2);
  // Taken once.
  EXPECT_FALSE(fs.take_kept_jpeg(f).has_value());

  // Past the budget only the size is told.
  const std::uint32_t small = fs.create_dct_filter(fs.create_string_source(jpeg), 1);
  ASSERT_TRUE(fs.keep_jpeg_data(small, jpeg.size() - 1));
  ASSERT_TRUE(read(small).has_value());
  kept = fs.take_kept_jpeg(small);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->data);
  EXPECT_EQ(kept->bytes, jpeg.size());
  EXPECT_EQ(kept->color_transform, 1);

  // A CMYK image of Adobe's segment.
  const std::uint32_t cmyk = fs.create_dct_filter(fs.create_string_source(make_jpeg(8, 8, 4, gradient(8, 8, 4))), 2);
  ASSERT_TRUE(fs.keep_jpeg_data(cmyk, 1 << 20));
  ASSERT_TRUE(read(cmyk).has_value());
  kept = fs.take_kept_jpeg(cmyk);
  ASSERT_TRUE(kept && kept->data);
  EXPECT_EQ(kept->decoded.components, 4u);
  EXPECT_TRUE(kept->decoded.adobe_segment);
  EXPECT_FALSE(kept->decoded.color_transformed);

  // Nothing for a filter read in part, or read from before the asking,
  // or for a slot that is no DCTDecode filter.
  const std::uint32_t part = fs.create_dct_filter(fs.create_string_source(jpeg), 2);
  ASSERT_TRUE(fs.keep_jpeg_data(part, 1 << 20));
  ASSERT_TRUE(fs.read_byte(part).has_value());
  EXPECT_FALSE(fs.take_kept_jpeg(part).has_value());
  const std::uint32_t begun = fs.create_dct_filter(fs.create_string_source(jpeg), 2);
  ASSERT_TRUE(fs.read_byte(begun).has_value());
  EXPECT_FALSE(fs.keep_jpeg_data(begun, 1 << 20));
  const std::uint32_t plain = fs.create_string_source(jpeg);
  EXPECT_FALSE(fs.keep_jpeg_data(plain, 1 << 20));
  EXPECT_FALSE(fs.take_kept_jpeg(plain).has_value());
  EXPECT_FALSE(fs.keep_jpeg_data(over(jpeg, FilterKind::AsciiHexDecode{}), 1 << 20));
}

TEST_F(ImageFilters, DctDamagedData) {
  const Bytes pixels = gradient(32, 32, 3);
  const Bytes jpeg = make_jpeg(32, 32, 3, pixels, false);
  // A cut stream still gives the whole image, the missing part filled in.
  const std::size_t sos = find_marker(jpeg, 0xDA);
  ASSERT_NE(sos, std::string::npos);
  const Bytes cut(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(sos + (jpeg.size() - sos) / 2));
  auto got = read(fs.create_dct_filter(fs.create_string_source(cut), 2));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->size(), pixels.size());
  // Data that is no JPEG at all, or none, is an error with libjpeg's text.
  expect_failure(fs.create_dct_filter(fs.create_string_source(bytes_of("not a jpeg")), 2), "JPEG decode error: ");
  expect_failure(fs.create_dct_filter(fs.create_string_source({}), 2), "JPEG decode error: ");
  // An error of the source is the filter's error.
  expect_failure(fs.create_dct_filter(FileStore::kStdout, 2), "not readable");
}

TEST_F(ImageFilters, DctSizeLimits) {
  // A small file whose header asks for 60000 x 60000 RGB pixels is refused
  // before anything is allocated.
  Bytes jpeg = make_jpeg(16, 16, 3, gradient(16, 16, 3), false);
  const std::size_t sof = find_marker(jpeg, 0xC0);
  ASSERT_NE(sof, std::string::npos);
  set16(jpeg, sof + 5, 60000);
  set16(jpeg, sof + 7, 60000);
  expect_failure(fs.create_dct_filter(fs.create_string_source(jpeg), 2), "JPEG decode error: ", "too large");

  // The library's own working memory is held to the limit too: a
  // progressive image needs coefficient buffers beyond its pixels.
  const Bytes pixels = gradient(64, 64, 1);
  const Bytes prog = make_jpeg(64, 64, 1, pixels, true);
  EXPECT_FALSE(codecs::decode_jpeg(prog, 64 * 64 + 100).has_value());
  auto small = codecs::decode_jpeg(make_jpeg(64, 64, 1, pixels, false), 64 * 64 - 1);
  ASSERT_FALSE(small.has_value());
  EXPECT_NE(small.error().find("too large"), std::string::npos);
  EXPECT_TRUE(codecs::decode_jpeg(prog).has_value());
}

TEST_F(ImageFilters, DctRefusesEndlessScans) {
  // The last scan of a progressive file repeated hundreds of times: each
  // repeat would cost a pass over the image.
  const Bytes prog = make_jpeg(64, 64, 3, gradient(64, 64, 3), true);
  std::size_t last = std::string::npos;
  for (std::size_t at = find_marker(prog, 0xDA); at != std::string::npos; at = find_marker(prog, 0xDA, at + 2))
    last = at;
  const std::size_t eoi = find_marker(prog, 0xD9, last);
  ASSERT_NE(eoi, std::string::npos);
  Bytes many(prog.begin(), prog.begin() + std::ptrdiff_t(eoi));
  for (int i = 0; i < codecs::kMaxJpegScans; ++i)
    many.insert(many.end(), prog.begin() + std::ptrdiff_t(last), prog.begin() + std::ptrdiff_t(eoi));
  many.insert(many.end(), {0xFF, 0xD9});
  auto r = codecs::decode_jpeg(many);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("too many scans"), std::string::npos) << r.error();
}

// ---- JPXDecode ----

TEST_F(ImageFilters, JpxCodestreamAndPalette) {
  // A bare codestream, lossless: the samples come back exactly.
  const Bytes rgb = gradient(8, 6, 3);
  auto got = read(over(make_j2k(8, 6, 3, rgb), FilterKind::JpxDecode{}));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, rgb);

  // A JP2 file whose indices go through a palette: colours come out.
  const std::vector<std::array<std::uint8_t, 3>> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
  Bytes indices(5 * 4);
  Bytes want;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    indices[i] = std::uint8_t((i * 3 + i / 5) % 4);
    want.insert(want.end(), palette[indices[i]].begin(), palette[indices[i]].end());
  }
  const Bytes jp2 = make_jp2(5, 4, 1, 8, make_j2k(5, 4, 1, indices), palette);
  got = read(over(jp2, FilterKind::JpxDecode{}));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, want);
  auto img = codecs::decode_jpx(jp2);
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->components, 3u);
}

TEST_F(ImageFilters, JpxPrecisionAndSubsampling) {
  // 12-bit and signed samples come out as 8 bits.
  J2kPlane deep{.prec = 12, .samples = {0, 16, 4095, 2048}};
  J2kPlane sgnd{.prec = 8, .sgnd = true, .samples = {-128, 0, 127, -1}};
  auto img = codecs::decode_jpx(make_j2k_planes(2, 2, {deep}, true));
  ASSERT_TRUE(img.has_value()) << img.error();
  EXPECT_EQ(img->samples, raw_bytes({0, 1, 255, 128}));
  img = codecs::decode_jpx(make_j2k_planes(2, 2, {sgnd}, true));
  ASSERT_TRUE(img.has_value()) << img.error();
  EXPECT_EQ(img->samples, raw_bytes({0, 128, 255, 127}));

  // Luma at full size, chroma at half size each way: the chroma is spread
  // over the pixels it covers and the colour turned into RGB.
  J2kPlane y{.samples = std::vector<int>(16, 100)};
  J2kPlane cb{.step = 2, .samples = {128, 128, 128, 28}};
  J2kPlane cr{.step = 2, .samples = {178, 128, 128, 128}};
  img = codecs::decode_jpx(make_j2k_planes(4, 4, {y, cb, cr}, false));
  ASSERT_TRUE(img.has_value()) << img.error();
  ASSERT_EQ(img->components, 3u);
  ASSERT_EQ(img->samples.size(), 48u);
  auto pixel = [&](int x, int yy) {
    const std::size_t at = std::size_t(yy * 4 + x) * 3;
    return std::array<int, 3>{img->samples[at], img->samples[at + 1], img->samples[at + 2]};
  };
  // Cr 50 above the middle: red up by 1.402 x 50, green down by 0.714 x 50.
  for (auto [px, py] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
    const auto c = pixel(px, py);
    EXPECT_NEAR(c[0], 170, 1);
    EXPECT_NEAR(c[1], 64, 1);
    EXPECT_EQ(c[2], 100);
  }
  EXPECT_EQ(pixel(2, 0), (std::array<int, 3>{100, 100, 100}));
  // Cb 100 below the middle in the lower right quarter.
  const auto c = pixel(3, 3);
  EXPECT_EQ(c[0], 100);
  EXPECT_NEAR(c[1], 134, 1);
  EXPECT_EQ(c[2], 0);
}

TEST_F(ImageFilters, JpxFailures) {
  const std::uint32_t f = over(bytes_of("no JPEG 2000 here"), FilterKind::JpxDecode{});
  expect_failure(f, "JPXDecode error: ");
  Bytes cut = make_j2k(8, 8, 1, gradient(8, 8, 1));
  cut.resize(20);
  expect_failure(over(cut, FilterKind::JpxDecode{}), "JPXDecode error: ");

  // A header that declares 100000 x 100000 samples.
  Bytes big = make_j2k(8, 8, 1, gradient(8, 8, 1));
  const std::size_t siz = find_marker(big, 0x51);
  ASSERT_NE(siz, std::string::npos);
  for (std::size_t field : {6u, 10u, 22u, 26u}) set32(big, siz + field, 100000);  // size and tile size
  expect_failure(over(big, FilterKind::JpxDecode{}), "JPXDecode error: ", "too large");
  // A header of a few hundred bytes asking for 65025 one-pixel tiles of 64
  // components: the decoder's records for them alone would take gigabytes.
  Bytes tiles = raw_bytes({0xFF, 0x4F, 0xFF, 0x51});
  Bytes body;
  put16(body, 0);
  for (std::uint32_t v : {255, 255, 0, 0, 1, 1, 0, 0}) put32(body, v);
  put16(body, 64);
  for (int c = 0; c < 64; ++c) body.insert(body.end(), {7, 1, 1});
  put16(tiles, std::uint32_t(body.size() + 2));
  tiles.insert(tiles.end(), body.begin(), body.end());
  tiles.insert(tiles.end(), {0xFF, 0xD9});
  expect_failure(over(tiles, FilterKind::JpxDecode{}), "JPXDecode error: ", "too large");
  // And a small limit holds for a small image.
  auto small = codecs::decode_jpx(make_j2k(8, 8, 3, gradient(8, 8, 3)), 8 * 8 * 3 - 1);
  ASSERT_FALSE(small.has_value());
  EXPECT_NE(small.error().find("too large"), std::string::npos);
}

// ---- JBIG2Decode ----

TEST_F(ImageFilters, Jbig2MmrPage) {
  const FaxImage rows = image_from_text({"#.........", "..........", "##########", ".#.#.#.#.#"});
  const Bytes data = jbig2_mmr_page(rows, 10);
  auto got = read(over(data, FilterKind::Jbig2Decode{}));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, raw_bytes({0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x3F, 0xAA, 0xBF}));
  // Rows long enough to be copied out a word at a time, with a tail.
  FaxImage wide(3, std::vector<std::uint8_t>(75, 0));
  for (std::size_t y = 0; y < wide.size(); ++y)
    for (std::size_t x = 0; x < 75; ++x) wide[y][x] = (x + y) % 3 == 0 || x == 74;
  auto wide_got = read(over(jbig2_mmr_page(wide, 75), FilterKind::Jbig2Decode{}));
  ASSERT_TRUE(wide_got.has_value()) << wide_got.error();
  EXPECT_EQ(*wide_got, pack_image(wide, 75));
}

TEST_F(ImageFilters, Jbig2Failures) {
  expect_failure(over(bytes_of("garbage, not segments"), FilterKind::Jbig2Decode{}), "JBIG2 decode error: ");
  // A page of 100000 x 100000 pixels would take 1.25 GB: refused by the
  // memory limit.
  const Bytes huge = jbig2_segment(0, 48, jbig2_page_info(100000, 100000));
  expect_failure(over(huge, FilterKind::Jbig2Decode{}), "JBIG2 decode error: ",
                 "memory budget of " + std::to_string(vorn_core::kMaxWholeDataBytes) + " bytes");
  // A memory budget smaller than the page ends the decode, with the
  // budget's message, before any of it is decoded.
  const Bytes page = jbig2_mmr_page(FaxImage(64, std::vector<std::uint8_t>(64, 0)), 64);
  EXPECT_TRUE(codecs::decode_jbig2(page, {}).has_value());
  auto small = codecs::decode_jbig2(page, {}, 400);
  ASSERT_FALSE(small.has_value());
  EXPECT_NE(small.error().find("memory budget of 400 bytes"), std::string::npos) << small.error();
  // Global segments that do not decode: a symbol dictionary cut short.
  FilterKind::Jbig2Decode with_globals;
  with_globals.globals = jbig2_segment(0, 0, raw_bytes({0, 0}));
  expect_failure(over(page, with_globals), "JBIG2 decode error: ");
  // Empty globals are no globals.
  with_globals.globals = Bytes{};
  EXPECT_TRUE(read(over(page, with_globals)).has_value());
}

// The filter decodes on the interpreter's thread, which nothing stops: its
// work budget is what the data stands for, named in the failure, so that a
// stream of a few hundred bytes is refused before work that would take
// seconds, and a large near-blank page of under a kilobyte still decodes.
TEST_F(ImageFilters, Jbig2WorkIsWhatTheDataStandsFor) {
  // Seven generic regions of 16384 x 16384 pixels on a page of their size,
  // coded by their headers alone (the decoder reads on past the end of the
  // data): 303 bytes asking for 1.9 billion decoded pixels.
  Bytes hostile = jbig2_segment(0, 48, jbig2_page_info(16384, 16384));
  // Region information (16384 x 16384 at 0, 0, OR), template 0 with its
  // nominal adaptive pixels, two bytes of data.
  const Bytes region = raw_bytes({0, 0, 0x40, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0, 3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE, 0x12, 0x34});
  for (std::uint32_t i = 1; i <= 7; ++i) {
    const Bytes s = jbig2_segment(i, 38, region);
    hostile.insert(hostile.end(), s.begin(), s.end());
  }
  ASSERT_EQ(hostile.size(), 303u);
  // With the whole budget of its memory the work fits, and the library
  // would decode all of it.
  ASSERT_EQ(vorn_codecs::jbig2::choose_decoder(hostile, {}, vorn_core::kMaxWholeDataBytes),
            vorn_codecs::Jbig2Decoder::Library);
  auto got = read(over(hostile, FilterKind::Jbig2Decode{}));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().rfind("JBIG2 decode error: ", 0), 0u) << got.error();
  // A budget below the work of one of its regions: none of them is begun.
  const std::string named = "work budget of ";
  const std::size_t at = got.error().find(named);
  ASSERT_NE(at, std::string::npos) << got.error();
  EXPECT_LT(std::stoull(got.error().substr(at + named.size())), 16384ull * 16384);

  // A page of 5000 x 7000 pixels (A4 at 600 dpi) holding one short line,
  // in under a kilobyte of MMR data.
  FaxImage near_blank(7000, std::vector<std::uint8_t>(5000, 0));
  for (std::size_t x = 1000; x < 1400; ++x) near_blank[3500][x] = 1;
  const Bytes page = jbig2_mmr_page(near_blank, 5000);
  ASSERT_LT(page.size(), 1024u);
  auto blank = read(over(page, FilterKind::Jbig2Decode{}));
  ASSERT_TRUE(blank.has_value()) << blank.error();
  ASSERT_EQ(blank->size(), 625u * 7000);
  EXPECT_EQ(std::count(blank->begin(), blank->end(), 0xFF), std::ptrdiff_t(625 * 7000 - 50));
  EXPECT_EQ((*blank)[3500 * 625 + 125], 0x00);
}

// ---- CCITTFaxDecode ----

FilterKind fax_kind(std::int32_t k, std::int32_t columns, std::int32_t rows = 0, bool end_of_block = true,
                    bool black_is_1 = false) {
  FilterKind::CcittFaxDecode f;
  f.k = k;
  f.columns = columns;
  f.rows = rows;
  f.end_of_block = end_of_block;
  f.black_is_1 = black_is_1;
  return f;
}

TEST_F(ImageFilters, FaxRows) {
  const FaxImage white = image_from_text({"........", "........", "........"});
  const Bytes g4 = fax_encode(white, FaxEncodeOptions{.k = -1, .columns = 8});
  EXPECT_EQ(*read(over(g4, fax_kind(-1, 8))), raw_bytes({0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(*read(over(g4, fax_kind(-1, 8, 0, true, true))), raw_bytes({0x00, 0x00, 0x00}));

  // Group 3 with K 0 and no end-of-line codes: rows are told apart by
  // Columns alone.
  const FaxImage img =
      image_from_text({"##..##..##..#...", "................", "#..............#", "################"});
  const Bytes g3 = fax_encode(img, FaxEncodeOptions{.k = 0, .columns = 16});
  EXPECT_EQ(*read(over(g3, fax_kind(0, 16))), pack_image(img, 16));
  // K above 0: Group 3 with two-dimensional rows.
  const Bytes mixed = fax_encode(img, FaxEncodeOptions{.k = 4, .columns = 16});
  EXPECT_EQ(*read(over(mixed, fax_kind(4, 16))), pack_image(img, 16));

  // Rows limits the rows only without EndOfBlock.
  EXPECT_EQ(read(over(g3, fax_kind(0, 16, 2, false)))->size(), 4u);
  EXPECT_EQ(read(over(g3, fax_kind(0, 16, 2, true)))->size(), 8u);
}

TEST_F(ImageFilters, FaxGarbageIsNoError) {
  std::mt19937 rng(3);
  for (int round = 0; round < 20; ++round) {
    Bytes junk(200);
    for (auto& b : junk) b = std::uint8_t(rng());
    for (std::int32_t k : {-1, 0, 3}) {
      auto got = read(over(junk, fax_kind(k, 40)));
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->size() % 5, 0u);
    }
  }
  // The size cap stops decoding quietly between rows: all-white Group 4
  // rows cost one bit each.
  vorn_codecs::CcittParams p;
  p.k = -1;
  p.columns = 8000;
  p.max_decoded_bytes = 10 * 1000;
  const Bytes ones(1000, 0xFF);
  EXPECT_EQ(vorn_codecs::ccitt_fax::decode_filter_data(ones, p).size(), 10u * 1000u);
}

}  // namespace
