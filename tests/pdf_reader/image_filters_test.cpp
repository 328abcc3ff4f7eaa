// The image stages of the decode chain and the JPEG and JPEG 2000
// operations of the image code, over fixtures made here (libjpeg and
// OpenJPEG encoders, fax data from the test encoder, JBIG2 segments put
// together by hand). The DCT chain's later steps and the JBIG2 worker are
// also driven with stand-in decoders, so that each step and the time-out
// can be seen without damaged data that only some decoder versions reject,
// and without waiting.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "codecs/fax_test_encoder.h"
#include "codecs/image_codecs.h"
#include "codecs/jbig2_coding.h"
#include "codecs/image_test_fixtures.h"
#include "pdf_reader/filters.h"
#include "pdf_reader/lexer.h"
#include "pdf_reader/zlib_test_data.h"

namespace {

using namespace vorn_pdf_reader;
using namespace vorn_test;
using Buf = std::vector<std::uint8_t>;
namespace ic = vorn_codecs::image_codecs;

std::span<const std::uint8_t> span_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

PdfDict dict_of(std::string_view text) {
  Lexer lx(span_of(text));
  auto o = parse_object(lx);
  EXPECT_TRUE(o && o->as_dict()) << text;
  return o && o->as_dict() ? *o->as_dict() : PdfDict{};
}

PdfResult<Buf> decode_with(std::string_view dict_text, std::span<const std::uint8_t> data,
                           std::optional<std::span<const std::uint8_t>> globals = std::nullopt) {
  auto fl = filters::parse_filters(dict_of(dict_text), nullptr);
  EXPECT_TRUE(fl) << dict_text;
  if (!fl) return pdf_fail(fl.error());
  return filters::decode_stream(data, fl->filters, fl->params, globals);
}

std::string error_of(const PdfResult<Buf>& r) { return r ? "(no error)" : r.error().message(); }

void expect_near(const Buf& got, const Buf& want, int tolerance) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(int(got[i]), int(want[i]), tolerance) << "byte " << i;
}

// ---------------------------------------------------------------------------
// DCTDecode with the real decoders

TEST(PdfDct, BaselineGrayAndRgb) {
  for (int comps : {1, 3}) {
    SCOPED_TRACE(comps);
    const Buf pixels = gradient(24, 16, std::uint32_t(comps));
    const Buf jpeg = make_jpeg(24, 16, comps, pixels);
    auto got = decode_with("<< /Filter /DCTDecode >>", jpeg);
    ASSERT_TRUE(got) << error_of(got);
    expect_near(*got, pixels, 6);
  }
}

TEST(PdfDct, AdobeCmykComesOutAsStoredOnEveryPath) {
  // libjpeg stores CMYK as given, with an Adobe marker: the samples come
  // out as stored, on the first decoder's path and on the tolerant one
  // alike (whether they are inverted is the image's Decode to say).
  const Buf stored = gradient(16, 8, 4);
  const Buf jpeg = make_jpeg(16, 8, 4, stored);
  auto first = filters::decode_dct(jpeg);
  ASSERT_TRUE(first) << first.error().message();
  expect_near(*first, stored, 6);
  auto tolerant = filters::decode_dct_tolerant(jpeg);
  ASSERT_TRUE(tolerant);
  EXPECT_EQ(*tolerant, *first);
  auto alternate = filters::decode_dct_alternate(jpeg);
  ASSERT_TRUE(alternate);
  EXPECT_EQ(*alternate, *first);
  // The chain with its first decoder failing comes to the same colours.
  filters::DctDecoders dec = filters::default_dct_decoders();
  dec.first = [](std::span<const std::uint8_t>, ic::JpegColorOverride) -> std::expected<ic::Image, std::string> {
    return std::unexpected(std::string("stand-in failure"));
  };
  auto fallback = filters::decode_dct_with(jpeg, dec);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, *first);
}

// The Adobe segment's version with a non-zero first byte.
void set_adobe_version(Buf& jpeg, std::uint8_t high) {
  const std::size_t app14 = find_marker(jpeg, 0xEE);
  ASSERT_NE(app14, std::string::npos);
  jpeg[app14 + 9] = high;
}

TEST(PdfDct, YcckIsDecodedToTheStoredCmyk) {
  const Buf stored = gradient(16, 16, 4);
  Buf jpeg = make_jpeg(16, 16, 4, stored, false, JpegStored::Ycck);
  // Version 100 (first byte 0) is left to the decoder, which reads the
  // transform itself; the override comes with a version whose first byte
  // is not 0.
  EXPECT_FALSE(filters::needs_ycck_override(jpeg));
  auto got = filters::decode_dct(jpeg);
  ASSERT_TRUE(got) << got.error().message();
  expect_near(*got, stored, 8);
  set_adobe_version(jpeg, 1);
  EXPECT_TRUE(filters::needs_ycck_override(jpeg));
  EXPECT_FALSE(filters::has_adobe_rgb_marker(jpeg));
  auto overridden = filters::decode_dct(jpeg);
  ASSERT_TRUE(overridden) << overridden.error().message();
  EXPECT_EQ(*overridden, *got);
}

// Component identifiers of the frame header and the scan header set to
// a, b, c.
void set_component_ids(Buf& jpeg, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const std::size_t sof = find_marker(jpeg, 0xC0);
  const std::size_t sos = find_marker(jpeg, 0xDA);
  ASSERT_NE(sof, std::string::npos);
  ASSERT_NE(sos, std::string::npos);
  jpeg[sof + 10] = a;
  jpeg[sof + 13] = b;
  jpeg[sof + 16] = c;
  jpeg[sos + 5] = a;
  jpeg[sos + 7] = b;
  jpeg[sos + 9] = c;
}

TEST(PdfDct, RgbOverrides) {
  const Buf pixels = gradient(16, 16, 3);
  // Stored as RGB with an Adobe marker saying "no transform".
  const Buf adobe_rgb = make_jpeg(16, 16, 3, pixels, false, JpegStored::Rgb);
  EXPECT_TRUE(filters::has_adobe_rgb_marker(adobe_rgb));
  auto got = filters::decode_dct(adobe_rgb);
  ASSERT_TRUE(got);
  expect_near(*got, pixels, 6);

  // Stored as RGB with no marker at all and identifiers 4, 5, 6, which
  // the library alone would take for YCbCr.
  Buf raw = adobe_rgb;
  remove_segments(raw, 0xEE);
  set_component_ids(raw, 4, 5, 6);
  EXPECT_FALSE(filters::has_adobe_rgb_marker(raw));
  EXPECT_TRUE(filters::is_raw_rgb_jpeg(raw));
  auto plain = ic::decode_jpeg(raw);
  ASSERT_TRUE(plain);
  EXPECT_GT(std::abs(int(plain->samples[0]) - int(pixels[0])) + std::abs(int(plain->samples[2]) - int(pixels[2])), 40);
  got = filters::decode_dct(raw);
  ASSERT_TRUE(got);
  expect_near(*got, pixels, 6);
}

TEST(PdfDct, MarkerTests) {
  const Buf ycc = make_jpeg(8, 8, 3, gradient(8, 8, 3));  // JFIF, identifiers 1 2 3
  Buf rgb_ids = make_jpeg(8, 8, 3, gradient(8, 8, 3), false, JpegStored::Rgb);
  remove_segments(rgb_ids, 0xEE);  // identifiers R G B, no marker
  Buf jfif_rgb_ids = ycc;
  set_component_ids(jfif_rgb_ids, 'R', 'G', 'B');
  Buf bare_ycc = ycc;
  remove_segments(bare_ycc, 0xE0);  // identifiers 1 2 3, no marker
  struct Case {
    const char* name;
    const Buf* data;
    bool adobe_rgb, raw_rgb, ycck;
  };
  const Buf cmyk = make_jpeg(8, 8, 4, gradient(8, 8, 4));
  Buf ycck = make_jpeg(8, 8, 4, gradient(8, 8, 4), false, JpegStored::Ycck);
  set_adobe_version(ycck, 2);
  Buf adobe_rgb = make_jpeg(8, 8, 3, gradient(8, 8, 3), false, JpegStored::Rgb);
  Buf adobe_rgb_subsampled = make_jpeg(8, 8, 3, gradient(8, 8, 3), false, JpegStored::Rgb);
  adobe_rgb_subsampled[find_marker(adobe_rgb_subsampled, 0xC0) + 11] = 0x22;
  const Buf short_data = {0xFF, 0xD8, 0xFF, 0xEE, 0x00, 0x10};
  const Case cases[] = {
      {"ycc", &ycc, false, false, false},
      {"rgb ids, no marker", &rgb_ids, false, true, false},
      {"rgb ids, JFIF", &jfif_rgb_ids, false, false, false},
      {"ids 1 2 3, no marker", &bare_ycc, false, false, false},
      {"cmyk", &cmyk, false, false, false},
      {"ycck", &ycck, false, false, true},
      {"adobe rgb", &adobe_rgb, true, false, false},
      {"adobe rgb, first component subsampled", &adobe_rgb_subsampled, false, false, false},
      {"short", &short_data, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filters::has_adobe_rgb_marker(*c.data), c.adobe_rgb);
    EXPECT_EQ(filters::is_raw_rgb_jpeg(*c.data), c.raw_rgb);
    EXPECT_EQ(filters::needs_ycck_override(*c.data), c.ycck);
  }
}

// The JPEG with its frame height set to `sof_height` and a DNL segment of
// `dnl_height` after the scan.
Buf with_dnl(const Buf& jpeg, std::uint16_t sof_height, std::uint16_t dnl_height) {
  Buf out = jpeg;
  const std::size_t sof = find_marker(out, 0xC0);
  set16(out, sof + 5, sof_height);
  const std::size_t eoi = out.size() - 2;
  const Buf dnl = {0xFF, 0xDC, 0x00, 0x04, std::uint8_t(dnl_height >> 8), std::uint8_t(dnl_height)};
  out.insert(out.begin() + std::ptrdiff_t(eoi), dnl.begin(), dnl.end());
  return out;
}

TEST(PdfDct, HeightFromDnl) {
  const Buf pixels = gradient(16, 24, 3);
  const Buf jpeg = make_jpeg(16, 24, 3, pixels);
  const Buf dnl = with_dnl(jpeg, 0, 24);
  // The decoders refuse a frame of height 0 ...
  EXPECT_FALSE(ic::decode_jpeg(dnl).has_value());
  // ... the chain writes the DNL height into the frame and decodes that.
  auto got = filters::decode_dct(dnl);
  ASSERT_TRUE(got) << got.error().message();
  expect_near(*got, pixels, 6);

  EXPECT_EQ(filters::jpeg_dimensions(jpeg), (std::pair<std::uint16_t, std::uint16_t>{16, 24}));
  EXPECT_EQ(filters::jpeg_dimensions(dnl), (std::pair<std::uint16_t, std::uint16_t>{16, 24}));
  EXPECT_EQ(filters::jpeg_dimensions(with_dnl(jpeg, 65535, 480)), (std::pair<std::uint16_t, std::uint16_t>{16, 480}));
  Buf no_dnl = jpeg;
  set16(no_dnl, find_marker(no_dnl, 0xC0) + 5, 0);
  EXPECT_EQ(filters::jpeg_dimensions(no_dnl), (std::pair<std::uint16_t, std::uint16_t>{16, 0}));
  EXPECT_FALSE(filters::jpeg_dimensions(Buf(jpeg.begin() + 2, jpeg.end())));
  EXPECT_FALSE(filters::jpeg_dimensions(Buf{0xFF, 0xD8, 0xFF, 0xDA, 0, 4, 0, 0, 0, 0}));
  EXPECT_FALSE(filters::jpeg_dimensions(Buf{0xFF, 0xD8, 0xFF}));
}

TEST(PdfDct, PatchFrameHeight) {
  const Buf jpeg = make_jpeg(16, 24, 1, gradient(16, 24, 1));
  Buf patched = jpeg;
  filters::patch_jpeg_sof_height(patched, 8);
  EXPECT_EQ(filters::jpeg_dimensions(patched), (std::pair<std::uint16_t, std::uint16_t>{16, 8}));
  std::size_t changed = 0;
  for (std::size_t i = 0; i < jpeg.size(); ++i) changed += jpeg[i] != patched[i];
  EXPECT_EQ(changed, 1u);  // the low byte of the height, 24 to 8
  // A cut height decodes through the chain to the rows it names.
  auto got = filters::decode_dct(patched);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 16u * 8u);
  // Not a JPEG: untouched.
  Buf other = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const Buf before = other;
  filters::patch_jpeg_sof_height(other, 5);
  EXPECT_EQ(other, before);
}

TEST(PdfDct, CutDataStillDecodes) {
  const Buf pixels = gradient(32, 32, 3);
  const Buf jpeg = make_jpeg(32, 32, 3, pixels);
  // Without its end-of-image marker the first decoder refuses the data
  // (strict); the tolerant one gives the image.
  const Buf no_eoi(jpeg.begin(), jpeg.end() - 2);
  ic::JpegOptions strict;
  strict.strict = true;
  EXPECT_FALSE(ic::decode_jpeg(no_eoi, strict).has_value());
  auto got = filters::decode_dct(no_eoi);
  ASSERT_TRUE(got);
  expect_near(*got, pixels, 6);
  // Cut in the middle of the scan: the whole image, the rest filled in.
  const std::size_t sos = find_marker(jpeg, 0xDA);
  const Buf half(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(sos + (jpeg.size() - sos) / 2));
  got = filters::decode_dct(half);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), pixels.size());
}

TEST(PdfDct, FailureNamesTheFirstError) {
  EXPECT_EQ(error_of(decode_with("<< /Filter /DCTDecode >>", span_of("not a jpeg at all"))).rfind(
                "decompression error: DCTDecode: ", 0),
            0u);
  // The size limit of the chain holds for the decoder, before it decodes.
  Buf big = make_jpeg(16, 16, 3, gradient(16, 16, 3));
  const std::size_t sof = find_marker(big, 0xC0);
  set16(big, sof + 5, 60000);
  set16(big, sof + 7, 60000);
  auto r = filters::decode_dct(big, 1 << 20);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("too large"), std::string::npos) << r.error().message();
}

// ---------------------------------------------------------------------------
// The DCT chain's steps with stand-in decoders

struct ChainLog {
  std::vector<Buf> first_inputs;
  std::vector<std::pair<Buf, ic::JpegOutput>> second_inputs;
};

// A first decoder that succeeds only on data ending in `good_ending`
// (none: never), giving `comps` components of the bytes 10, 20, ...; a
// second decoder that never does.
filters::DctDecoders stand_ins(std::shared_ptr<ChainLog> log, std::optional<Buf> good_ending = std::nullopt,
                               std::uint32_t comps = 3) {
  filters::DctDecoders d;
  d.first = [log, good_ending, comps](std::span<const std::uint8_t> data,
                                      ic::JpegColorOverride) -> std::expected<ic::Image, std::string> {
    log->first_inputs.emplace_back(data.begin(), data.end());
    if (good_ending && data.size() >= good_ending->size() &&
        std::equal(good_ending->begin(), good_ending->end(), data.end() - std::ptrdiff_t(good_ending->size()))) {
      ic::Image img;
      img.width = 1;
      img.height = 1;
      img.components = comps;
      for (std::uint32_t c = 0; c < comps; ++c) img.samples.push_back(std::uint8_t(10 * (c + 1)));
      return img;
    }
    return std::unexpected("first failure " + std::to_string(log->first_inputs.size()));
  };
  d.second = [log](std::span<const std::uint8_t> data, ic::JpegOutput out) -> std::optional<Buf> {
    log->second_inputs.emplace_back(Buf(data.begin(), data.end()), out);
    return std::nullopt;
  };
  return d;
}

TEST(PdfDctChain, DnlRepairRunsOncePerStage) {
  // A frame of height 0 and two DNL markers: the copy repaired from the
  // first still holds the second, which is not repaired again.
  Buf data = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x00, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00,
              0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x12, 0x34,
              0xFF, 0xDC, 0x00, 0x04, 0x00, 0x20, 0x56, 0xFF, 0xDC, 0x00, 0x04, 0x00, 0x30, 0xFF, 0xD9};
  auto log = std::make_shared<ChainLog>();
  auto r = filters::decode_dct_with(data, stand_ins(log));
  ASSERT_FALSE(r);
  // Original, repaired copy, repaired copy with an end marker added.
  ASSERT_EQ(log->first_inputs.size(), 3u);
  EXPECT_EQ(log->first_inputs[0], data);
  const Buf& repaired = log->first_inputs[1];
  ASSERT_EQ(repaired.size(), data.size() - 6);
  EXPECT_EQ(repaired[7], 0x00);
  EXPECT_EQ(repaired[8], 0x20);  // the height of the first DNL
  EXPECT_EQ(filters::jpeg_dimensions(repaired), (std::pair<std::uint16_t, std::uint16_t>{16, 32}));
  // The failure of the repaired copy's chain is the stage's failure.
  EXPECT_EQ(r.error().message(), "decompression error: DCTDecode: first failure 2");
  // Second decoder: original (own components), copy (own components, then
  // by the frame's one component, gray); the original's tolerant step is
  // not reached, the repaired copy's answer standing for it.
  ASSERT_EQ(log->second_inputs.size(), 3u);
  EXPECT_EQ(log->second_inputs[0].second, ic::JpegOutput::Native);
  EXPECT_EQ(log->second_inputs[2].second, ic::JpegOutput::Gray);

  // A DNL of height 0, or one too near the end, is no repair.
  for (const Buf& bad : {Buf{0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 0, 0, 16, 1, 1, 0x11, 0, 0xFF, 0xDC, 0, 4, 0, 0},
                         Buf{0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 0, 0, 16, 1, 1, 0x11, 0, 0xFF, 0xDC, 0, 4, 1}}) {
    auto l = std::make_shared<ChainLog>();
    EXPECT_FALSE(filters::decode_dct_with(bad, stand_ins(l)));
    EXPECT_EQ(l->first_inputs.size(), 2u);  // the data and the data with an end marker
  }
}

TEST(PdfDctChain, EndMarkerAppendedLast) {
  const Buf eoi = {0xFF, 0xD9};
  // A trailing lone FF is dropped before FF D9 goes on.
  for (const Buf& data : {Buf{0xFF, 0xD8, 1, 2, 3, 0xFF}, Buf{0xFF, 0xD8, 1, 2, 3}}) {
    auto log = std::make_shared<ChainLog>();
    auto r = filters::decode_dct_with(data, stand_ins(log, eoi));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (Buf{10, 20, 30}));
    ASSERT_EQ(log->first_inputs.size(), 2u);
    EXPECT_EQ(log->first_inputs[1], (Buf{0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9}));
    // Both second-decoder steps came first, the tolerant one asking for
    // RGB by default.
    ASSERT_EQ(log->second_inputs.size(), 2u);
    EXPECT_EQ(log->second_inputs[1].second, ic::JpegOutput::Rgb);
  }
  // Four components from the last step come as the decoder gives them, as
  // from the first.
  auto log = std::make_shared<ChainLog>();
  auto r = filters::decode_dct_with(Buf{0xFF, 0xD8, 9}, stand_ins(log, eoi, 4));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Buf{10, 20, 30, 40}));
  // When every step fails, the first decoder's first message is given.
  log = std::make_shared<ChainLog>();
  r = filters::decode_dct_with(Buf{0xFF, 0xD8, 9}, stand_ins(log));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "decompression error: DCTDecode: first failure 1");
}

TEST(PdfDctChain, AbnormalEndOfTheSecondDecoderIsAFailedAttempt) {
  const Buf eoi = {0xFF, 0xD9};
  auto log = std::make_shared<ChainLog>();
  filters::DctDecoders dec = stand_ins(log, eoi);
  int thrown = 0;
  dec.second = [&thrown](std::span<const std::uint8_t>, ic::JpegOutput) -> std::optional<Buf> {
    ++thrown;
    throw std::bad_alloc();
  };
  testing::internal::CaptureStderr();
  auto r = filters::decode_dct_with(Buf{0xFF, 0xD8, 1}, dec);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(r);
  EXPECT_EQ(thrown, 2);
  EXPECT_FALSE(filters::catch_silent([]() -> int { throw std::runtime_error("x"); }));
  EXPECT_EQ(filters::catch_silent([] { return 7; }), 7);
}

// ---------------------------------------------------------------------------
// JPXDecode

TEST(PdfJpx, StageDecodesAndScales) {
  const Buf rgb = gradient(8, 6, 3);
  auto got = decode_with("<< /Filter /JPXDecode >>", make_j2k(8, 6, 3, rgb));
  ASSERT_TRUE(got) << error_of(got);
  EXPECT_EQ(*got, rgb);
  // 12-bit and 2-bit samples come out as 8 bits.
  const J2kPlane deep{.prec = 12, .samples = {0, 16, 4095, 2048}};
  got = decode_with("<< /Filter /JPX >>", make_j2k_planes(2, 2, {deep}, true));
  ASSERT_TRUE(got) << error_of(got);
  EXPECT_EQ(*got, (Buf{0, 1, 255, 128}));
  const J2kPlane shallow{.prec = 2, .samples = {0, 1, 2, 3}};
  got = decode_with("<< /Filter /JPX >>", make_j2k_planes(2, 2, {shallow}, true));
  ASSERT_TRUE(got) << error_of(got);
  EXPECT_EQ(*got, (Buf{0, 85, 170, 255}));
  // Empty data is empty output; other data fails with the decoder's words.
  got = decode_with("<< /Filter /JPXDecode >>", Buf{});
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(error_of(decode_with("<< /Filter /JPXDecode >>", span_of("no JPEG 2000 here"))).rfind(
                "decompression error: JPXDecode: ", 0),
            0u);
}

TEST(PdfJpx, PaletteOnAndOff) {
  const std::vector<std::array<std::uint8_t, 3>> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
  std::vector<int> indices;
  Buf colours;
  for (int i = 0; i < 20; ++i) {
    indices.push_back((i * 3 + i / 5) % 4);
    colours.insert(colours.end(), palette[std::size_t(indices.back())].begin(), palette[std::size_t(indices.back())].end());
  }
  const J2kPlane plane{.prec = 2, .samples = indices};
  const Buf jp2 = make_jp2(5, 4, 1, 2, make_j2k_planes(5, 4, {plane}, true), palette);
  // On: colours.
  auto got = decode_with("<< /Filter /JPXDecode >>", jp2);
  ASSERT_TRUE(got) << error_of(got);
  EXPECT_EQ(*got, colours);
  // Off: the indices scaled to 8 bits, with their depth to undo it.
  auto raw = filters::decode_jpx_no_palette(jp2);
  ASSERT_TRUE(raw) << raw.error().message();
  EXPECT_EQ(raw->second, 2);
  ASSERT_EQ(raw->first.size(), indices.size());
  for (std::size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(raw->first[i], indices[i] * 85) << i;
  auto empty = filters::decode_jpx_no_palette({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->first.empty());
  EXPECT_EQ(empty->second, 8);
  EXPECT_FALSE(filters::decode_jpx_no_palette(span_of("garbage")));
}

TEST(PdfJpx, DimensionsAndAlphaProbe) {
  const Buf cs4 = make_j2k(6, 5, 4, gradient(6, 5, 4));
  EXPECT_EQ(filters::jpx_dimensions(cs4), (std::pair<std::uint32_t, std::uint32_t>{6, 5}));
  EXPECT_FALSE(filters::jpx_dimensions(span_of("garbage")));
  EXPECT_FALSE(filters::jpx_dimensions({}));
  // Three colours and opacity only when a channel definition says so.
  const Buf rgba = make_jp2(6, 5, 4, 8, cs4, {}, 3);
  EXPECT_TRUE(filters::jpx_is_rgba(rgba));
  EXPECT_EQ(filters::jpx_dimensions(rgba), (std::pair<std::uint32_t, std::uint32_t>{6, 5}));
  EXPECT_FALSE(filters::jpx_is_rgba(make_jp2(6, 5, 4, 8, cs4, {})));
  EXPECT_FALSE(filters::jpx_is_rgba(cs4));
  const Buf cs3 = make_j2k(6, 5, 3, gradient(6, 5, 3));
  EXPECT_FALSE(filters::jpx_is_rgba(make_jp2(6, 5, 3, 8, cs3, {}, 2)));
  EXPECT_FALSE(filters::jpx_is_rgba(span_of("garbage")));
  // The alpha image decodes to four bytes a pixel.
  auto got = decode_with("<< /Filter /JPXDecode >>", rgba);
  ASSERT_TRUE(got) << error_of(got);
  EXPECT_EQ(got->size(), 6u * 5u * 4u);
}

TEST(PdfJpx, HeaderCheckedAgainstTheLimit) {
  Buf big = make_j2k(8, 8, 1, gradient(8, 8, 1));
  const std::size_t siz = find_marker(big, 0x51);
  ASSERT_NE(siz, std::string::npos);
  for (std::size_t field : {6u, 10u, 22u, 26u}) set32(big, siz + field, 100000);
  const std::string e = error_of(decode_with("<< /Filter /JPXDecode >>", big));
  EXPECT_EQ(e.rfind("decompression error: JPXDecode: image too large", 0), 0u) << e;
  auto small = filters::decode_jpx_no_palette(make_j2k(8, 8, 3, gradient(8, 8, 3)), 8 * 8 * 3 - 1);
  ASSERT_FALSE(small);
  EXPECT_NE(small.error().message().find("too large"), std::string::npos);
}

TEST(PdfJpx, FiltersBeforeJpx) {
  const Buf cs = make_j2k(4, 4, 1, gradient(4, 4, 1));
  const Buf deflated = zlib_compress(cs);
  EXPECT_EQ(filters::decode_pre_jpx(deflated, dict_of("<< /Filter [/FlateDecode /JPXDecode] >>")), cs);
  EXPECT_EQ(filters::decode_pre_jpx(cs, dict_of("<< /Filter /JPXDecode >>")), cs);
  // No JPXDecode: every filter runs.
  EXPECT_EQ(filters::decode_pre_jpx(deflated, dict_of("<< /Filter /FlateDecode >>")), cs);
  // A failing chain, an unknown filter, or references: the raw bytes.
  const Buf junk = {1, 2, 3};
  EXPECT_EQ(filters::decode_pre_jpx(junk, dict_of("<< /Filter [/FlateDecode /JPXDecode] >>")), junk);
  EXPECT_EQ(filters::decode_pre_jpx(junk, dict_of("<< /Filter [/Foo /JPXDecode] >>")), junk);
  EXPECT_EQ(filters::decode_pre_jpx(deflated, dict_of("<< /Filter 5 0 R >>")), deflated);
}

// ---------------------------------------------------------------------------
// CCITTFaxDecode

const FaxImage& fax_rows() {
  static const FaxImage img = image_from_text({"##..##..##..#...", "................", "#..............#",
                                               "################", ".#.#.#.#.#.#.#.#"});
  return img;
}

TEST(PdfCcitt, GroupsAndParameters) {
  filters::reset_ccitt_notice_for_tests();
  testing::internal::CaptureStderr();
  struct Case {
    const char* dict;
    FaxEncodeOptions enc;
    bool black_is_1;
  };
  const Case cases[] = {
      {"<< /Filter /CCF /DecodeParms << /K -1 /Columns 16 >> >>", {.k = -1, .columns = 16}, false},
      {"<< /Filter /CCF /DecodeParms << /K 0 /Columns 16 >> >>", {.k = 0, .columns = 16}, false},
      {"<< /Filter /CCF /DecodeParms << /K 3 /Columns 16 >> >>", {.k = 3, .columns = 16}, false},
      {"<< /Filter /CCF /DecodeParms << /K -1 /Columns 16 /BlackIs1 true >> >>", {.k = -1, .columns = 16}, true},
      {"<< /Filter /CCF /DecodeParms << /K 0 /Columns 16 /EncodedByteAlign true >> >>",
       {.k = 0, .columns = 16, .byte_align = true}, false},
      {"<< /Filter /CCF /DecodeParms << /K -1 /Columns 16 /EncodedByteAlign true >> >>",
       {.k = -1, .columns = 16, .byte_align = true}, false},
      {"<< /Filter /CCF /DecodeParms << /K 2 /Columns 16 >> >>",
       {.k = 2, .columns = 16, .end_of_line = true}, false},
      // Columns from the image width; rows from its height.
      {"<< /Filter /CCF /Width 16 /Height 5 /DecodeParms << /K -1 >> >>", {.k = -1, .columns = 16}, false},
      // The end-of-block mark ends the data; what follows is not looked at.
      {"<< /Filter /CCF /DecodeParms << /K -1 /Columns 16 >> >>",
       {.k = -1, .columns = 16, .end_of_block = true}, false},
      {"<< /Filter /CCF /DecodeParms << /K 0 /Columns 16 >> >>",
       {.k = 0, .columns = 16, .end_of_line = true, .end_of_block = true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    Buf data = fax_encode(fax_rows(), c.enc);
    if (c.enc.end_of_block) data.insert(data.end(), {0x00, 0x01, 0x23});
    auto got = decode_with(c.dict, data);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, pack_image(fax_rows(), 16, c.black_is_1));
  }
  // None of these needed the second decoder.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// An image takes the rows its Height gives: the stream's rows past it,
// before its end mark, are not decoded, and no notice is printed.
TEST(PdfCcitt, AnImageTakesTheRowsOfItsHeight) {
  filters::reset_ccitt_notice_for_tests();
  testing::internal::CaptureStderr();
  const Buf all = pack_image(fax_rows(), 16);
  for (const bool marked : {false, true}) {
    const Buf data = fax_encode(fax_rows(), {.k = -1, .columns = 16, .end_of_block = marked});
    auto got = decode_with("<< /Filter /CCF /Width 16 /Height 3 /DecodeParms << /K -1 >> >>", data);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, Buf(all.begin(), all.begin() + 3 * 2));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PdfCcitt, RowPadding) {
  const FaxImage img = image_from_text({"#........#", "..........", ".#.#.#.#.#"});
  const Buf g4 = fax_encode(img, {.k = -1, .columns = 10});
  auto white1 = decode_with("<< /Filter /CCF /DecodeParms << /K -1 /Columns 10 >> >>", g4);
  ASSERT_TRUE(white1);
  EXPECT_EQ(*white1, (Buf{0x7F, 0xBF, 0xFF, 0xFF, 0xAA, 0xBF}));
  auto black1 = decode_with("<< /Filter /CCF /DecodeParms << /K -1 /Columns 10 /BlackIs1 true >> >>", g4);
  ASSERT_TRUE(black1);
  EXPECT_EQ(*black1, (Buf{0x80, 0x40, 0x00, 0x00, 0x55, 0x40}));
  // 2480 columns from /Width, not 1728.
  const FaxImage wide(2, std::vector<std::uint8_t>(2480, 0));
  auto got = decode_with("<< /Filter /CCITTFaxDecode /Width 2480 >>", fax_encode(wide, {.k = 0, .columns = 2480}));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 2u * 310u);
}

TEST(PdfCcitt, ShortDataKeepsItsRowsQuietly) {
  filters::reset_ccitt_notice_for_tests();
  const FaxImage img = image_from_text(std::vector<std::string>(8, "##....####......"));
  const Buf g3 = fax_encode(img, {.k = 0, .columns = 16});
  testing::internal::CaptureStderr();
  auto got = decode_with("<< /Filter /CCF /DecodeParms << /K 0 /Columns 16 >> >>",
                         std::span(g3).first(g3.size() / 2));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(got);
  EXPECT_GE(got->size(), 6u);
  EXPECT_LT(got->size(), 16u);
  const Buf want = pack_image(img, 16);
  EXPECT_TRUE(std::equal(got->begin(), got->begin() + 6, want.begin()));
}

// 40 rows of Group 3 with end-of-line codes, row 21 damaged.
Buf damaged_g3(FaxImage& img) {
  img.clear();
  for (int r = 0; r < 40; ++r) {
    std::vector<std::uint8_t> row(16, 0);
    for (int x = 0; x < 16; ++x) row[std::size_t(x)] = ((x + r) % 5 == 0) ? 1 : 0;
    img.push_back(row);
  }
  std::string bits = fax_encode_bits(img, {.k = 0, .columns = 16, .end_of_line = true});
  // Each row starts with an end-of-line code: replace row 21's codes by
  // eight zero bits and a one, which no code begins with.
  std::vector<std::size_t> eols;
  for (std::size_t at = bits.find("000000000001"); at != std::string::npos; at = bits.find("000000000001", at + 12))
    eols.push_back(at);
  EXPECT_EQ(eols.size(), 40u);
  const std::size_t from = eols[20] + 12, to = eols[21];
  bits.replace(from, to - from, "000000001");
  return bits_to_bytes(bits);
}

TEST(PdfCcitt, FallbackDecoderAndRowsPadding) {
  FaxImage img;
  const Buf data = damaged_g3(img);
  filters::reset_ccitt_notice_for_tests();
  testing::internal::CaptureStderr();
  auto got = decode_with("<< /Filter /CCF /DecodeParms << /K 0 /Columns 16 /Rows 100 >> >>", data);
  const std::string notice = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got);
  // The second decoder stepped over row 21 (showing row 20 again) and
  // decoded the other 39; white rows make up the 100.
  FaxImage want = img;
  want[20] = img[19];
  Buf expected = pack_image(want, 16);
  expected.resize(100 * 2, 0xFF);
  EXPECT_EQ(*got, expected);
  EXPECT_EQ(notice.rfind("[CCITT] ", 0), 0u) << notice;
  EXPECT_NE(notice.find("invalid code"), std::string::npos) << notice;
  EXPECT_EQ(std::count(notice.begin(), notice.end(), '\n'), 1);

  // A second fallback in the process prints nothing.
  testing::internal::CaptureStderr();
  auto again = decode_with("<< /Filter /CCF /DecodeParms << /K 0 /Columns 16 /Rows 100 >> >>", data);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, expected);
}

TEST(PdfCcitt, PartialDataWhenTheFallbackGivesNoMore) {
  // Group 4 has nowhere to resynchronise: both decoders stop at the
  // extension code after the second row.
  const FaxImage img = image_from_text({"##..##..", "........", "#......#"});
  std::string bits = fax_encode_bits(FaxImage(img.begin(), img.begin() + 2), {.k = -1, .columns = 8});
  bits += "0000001111";
  filters::reset_ccitt_notice_for_tests();
  testing::internal::CaptureStderr();
  auto got = decode_with("<< /Filter /CCF /DecodeParms << /K -1 /Columns 8 >> >>", bits_to_bytes(bits));
  const std::string notice = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (Buf{0x33, 0xFF}));
  EXPECT_EQ(notice.rfind("[CCITT] decode warning: ", 0), 0u) << notice;
  EXPECT_TRUE(notice.ends_with(" (using partial data)\n")) << notice;
}

TEST(PdfCcitt, ByteDecoderSink) {
  CcittByteDecoder white0(false);
  for (bool b : {true, false, true}) white0.pixel(b);  // 0 1 0
  white0.byte_run(true, 1);                          // taken pixel by pixel
  white0.end_row();
  white0.byte_run(false, 2);  // whole bytes
  white0.pixel(true);
  white0.end_row();
  EXPECT_EQ(white0.output, (Buf{0b01000000, 0b00011111, 0xFF, 0xFF, 0b01111111}));
  CcittByteDecoder black1(true);
  black1.byte_run(true, 1);
  black1.pixel(false);
  black1.end_row();
  black1.end_row();  // nothing pending: nothing added
  EXPECT_EQ(black1.output, (Buf{0xFF, 0x00}));
}

// ---------------------------------------------------------------------------
// JBIG2Decode

TEST(PdfJbig2, GenericRegionRows) {
  const FaxImage rows = image_from_text({"#.........", "..........", "##########", ".#.#.#.#.#"});
  auto got = decode_with("<< /Filter /JBIG2Decode >>", jbig2_mmr_page(rows, 10));
  ASSERT_TRUE(got) << error_of(got);
  // Two bytes a row; the six bits after the tenth pixel are 1.
  EXPECT_EQ(*got, (Buf{0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x3F, 0xAA, 0xBF}));
  EXPECT_EQ(error_of(decode_with("<< /Filter /JBIG2Decode >>", span_of("garbage, not segments"))).rfind(
                "decompression error: JBIG2: ", 0),
            0u);
}

// A generic region kept as an intermediate bitmap (segment type 36) and
// refined onto the page by a refinement region (42 or 43) over the same
// rectangle comes out as the same region drawn at once and refined in
// place: the decoder stopped at the intermediate region, and the page was
// blank. The refinement data is whatever the bytes decode to, the same in
// both forms.
TEST(PdfJbig2, IntermediateRegionRefinedOntoThePage) {
  const std::uint32_t w = 16;
  const FaxImage rows = image_from_text(std::vector<std::string>(16, "####....##..#.#."));
  const Buf immediate_page = jbig2_mmr_page(rows, w);  // page information, then region 1 (38)
  Buf refinement;
  for (std::uint32_t v : {w, 16u, 0u, 0u})
    for (int shift = 24; shift >= 0; shift -= 8) refinement.push_back(std::uint8_t(v >> shift));
  refinement.push_back(4);     // REPLACE
  refinement.push_back(0x01);  // template 1, no typical prediction
  for (int i = 0; i < 40; ++i) refinement.push_back(std::uint8_t(i * 37 + 11));
  // Segment 2, referring to segment 1 (or to nothing), on page 1.
  auto refine = [&](std::uint8_t type, bool refers) {
    Buf s = {0, 0, 0, 2, type, std::uint8_t(refers ? 1 << 5 : 0)};
    if (refers) s.push_back(1);
    s.push_back(1);
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(std::uint8_t(refinement.size() >> shift));
    s.insert(s.end(), refinement.begin(), refinement.end());
    return s;
  };
  Buf intermediate_page = immediate_page;
  // The generic region's header follows the page information segment
  // (11 + 19 bytes): its type byte becomes 36.
  ASSERT_EQ(intermediate_page[30 + 4], 38);
  intermediate_page[30 + 4] = 36;
  for (const std::uint8_t type : {std::uint8_t(42), std::uint8_t(43)}) {
    SCOPED_TRACE(int(type));
    Buf in_place = immediate_page, refined = intermediate_page;
    const Buf a = refine(type, false), b = refine(type, true);
    in_place.insert(in_place.end(), a.begin(), a.end());
    refined.insert(refined.end(), b.begin(), b.end());
    auto want = decode_with("<< /Filter /JBIG2Decode >>", in_place);
    auto got = decode_with("<< /Filter /JBIG2Decode >>", refined);
    ASSERT_TRUE(want) << error_of(want);
    ASSERT_TRUE(got) << error_of(got);
    EXPECT_EQ(*got, *want);
    EXPECT_NE(std::count(got->begin(), got->end(), std::uint8_t{0xFF}), std::ptrdiff_t(got->size()));
  }
  // An intermediate region that nothing refines is kept aside: the page
  // stays blank.
  auto blank = decode_with("<< /Filter /JBIG2Decode >>", intermediate_page);
  ASSERT_TRUE(blank) << error_of(blank);
  EXPECT_EQ(*blank, Buf(2 * 16, 0xFF));
}

// Refinement regions that refer to a segment the data does not hold, by the
// hundred thousand: each is looked up once, not against every segment in
// turn (minutes of work for this 2 MB stream), and each is passed over,
// leaving the page the region before them drew.
TEST(PdfJbig2, ManyRefinementsReferringToNothingHeld) {
  const FaxImage rows = image_from_text({"#.#.#.#.", "........"});
  Buf data = jbig2_mmr_page(rows, 8);
  for (int k = 0; k < 200000; ++k) {
    // Segment 1, a refinement referring to segment 5, on page 1, no data.
    const Buf s = {0, 0, 0, 1, 42, 1 << 5, 5, 1, 0, 0, 0, 0};
    data.insert(data.end(), s.begin(), s.end());
  }
  auto got = decode_with("<< /Filter /JBIG2Decode >>", data);
  ASSERT_TRUE(got) << error_of(got);
  EXPECT_EQ(*got, (Buf{0x55, 0xFF}));
}

TEST(PdfJbig2, Globals) {
  const FaxImage rows = image_from_text({"#.#.#.#.", "........"});
  const Buf page = jbig2_mmr_page(rows, 8);
  // A code table segment: sound, and referred to by nothing.
  const Buf table = jbig2_segment(0, 53, Buf{0x02, 0, 0, 0, 0, 0, 0, 0, 2, 0x74}, 0);
  auto got = decode_with("<< /Filter /JBIG2Decode >>", page, std::span<const std::uint8_t>(table));
  ASSERT_TRUE(got) << error_of(got);
  EXPECT_EQ(*got, (Buf{0x55, 0xFF}));
  // Globals that do not decode fail the stage.
  const Buf bad = jbig2_segment(0, 0, Buf{0, 0}, 0);
  EXPECT_EQ(error_of(decode_with("<< /Filter /JBIG2Decode >>", page, std::span<const std::uint8_t>(bad))).rfind(
                "decompression error: JBIG2: ", 0),
            0u);
  // The worker gets the globals the chain was given.
  filters::Jbig2Worker w;
  auto seen = std::make_shared<std::pair<Buf, Buf>>();
  w.decode = [seen](std::span<const std::uint8_t> d, std::span<const std::uint8_t> g,
                                 const std::atomic<bool>&) {
    *seen = {Buf(d.begin(), d.end()), Buf(g.begin(), g.end())};
    return std::expected<ic::Bitmap, std::string>(ic::Bitmap{});
  };
  ASSERT_TRUE(filters::decode_jbig2_stage(page, std::span<const std::uint8_t>(table), w));
  EXPECT_EQ(seen->first, page);
  EXPECT_EQ(seen->second, table);
}

TEST(PdfJbig2, TimeLimitGrowsWithTheInput) {
  const filters::Jbig2Worker w;
  using std::chrono::seconds;
  EXPECT_EQ(filters::jbig2_time_limit(0, w), seconds(5));
  EXPECT_EQ(filters::jbig2_time_limit((1u << 20) - 1, w), seconds(5));
  EXPECT_EQ(filters::jbig2_time_limit(1u << 20, w), seconds(10));
  EXPECT_EQ(filters::jbig2_time_limit(3u << 20, w), seconds(20));
}

// A latch the test opens; shared with the worker so that it outlives both.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lk(m);
      open = true;
    }
    cv.notify_all();
  }
};

TEST(PdfJbig2, TimeOutLeavesTheWorkerWithItsOwnCopies) {
  auto gate = std::make_shared<Gate>();
  auto seen = std::make_shared<Buf>();
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> alive = token;
  filters::Jbig2Worker w;
  w.base = std::chrono::milliseconds(20);
  w.per_mib = std::chrono::milliseconds(0);
  w.decode = [gate, seen, token](std::span<const std::uint8_t> d, std::span<const std::uint8_t>,
                                 const std::atomic<bool>&) {
    gate->wait();
    // Read after the stage has returned and the caller's bytes are gone.
    seen->assign(d.begin(), d.end());
    return std::expected<ic::Bitmap, std::string>(ic::Bitmap{8, 1, {0x00}});
  };
  token.reset();
  {
    auto data = std::make_unique<Buf>(Buf{1, 2, 3, 4});
    auto r = filters::decode_jbig2_stage(*data, std::nullopt, w);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "decompression error: JBIG2: decode timed out");
  }
  w.decode = nullptr;  // the worker holds its own copy of the decoder
  gate->release();
  // The worker finishes on its own; wait for it to drop what it holds.
  while (!alive.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(*seen, (Buf{1, 2, 3, 4}));
}

// A stage that gives up tells its worker to stop: a page of such images
// would otherwise leave a worker per image at work long after its stage,
// each holding up to the decoded-size limit. The stream keeps the decoder
// at work for its whole budget, half a minute, and the worker ends with
// the decoder's stop instead.
TEST(PdfJbig2, TimeOutStopsTheWorker) {
  Buf busy = jbig2_segment(0, 48, jbig2_page_info(1024, 1024));
  Buf region;
  for (std::uint32_t v : {1024u, 1024u, 0u, 0u}) put32(region, v);
  region.insert(region.end(), {0, 0, 3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE});
  for (std::uint32_t i = 1; i <= 4000; ++i) {
    const Buf s = jbig2_segment(i, 38, region);
    busy.insert(busy.end(), s.begin(), s.end());
  }
  auto ended = std::make_shared<std::promise<std::string>>();
  std::future<std::string> result = ended->get_future();
  filters::Jbig2Worker w;
  w.base = std::chrono::milliseconds(20);
  w.per_mib = std::chrono::milliseconds(0);
  w.decode = [decode = filters::default_jbig2_worker().decode, ended](
                 std::span<const std::uint8_t> d, std::span<const std::uint8_t> g, const std::atomic<bool>& stop) {
    auto r = decode(d, g, stop);
    ended->set_value(r ? std::string("a page") : r.error());
    return r;
  };
  testing::internal::CaptureStderr();
  const auto r = filters::decode_jbig2_stage(busy, std::nullopt, w);
  // The page says why the image is missing.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: JBIG2: the decode ran past its time limit of 0.02 s; the image is not drawn\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "decompression error: JBIG2: decode timed out");
  EXPECT_EQ(result.get(), vorn_codecs::jbig2::kStoppedMessage);
}

TEST(PdfJbig2, WorkerResults) {
  filters::Jbig2Worker w;
  // Far longer than any test may take: these answers must come at once.
  w.base = std::chrono::hours(1);
  w.decode = [](std::span<const std::uint8_t>, std::span<const std::uint8_t>, const std::atomic<bool>&) {
    return std::expected<ic::Bitmap, std::string>(std::unexpected(std::string("no page")));
  };
  EXPECT_EQ(filters::decode_jbig2_stage(Buf{1}, std::nullopt, w).error().message(),
            "decompression error: JBIG2: no page");
  // A worker that ends without a result.
  w.decode = [](std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                 const std::atomic<bool>&) -> std::expected<ic::Bitmap, std::string> {
    throw std::bad_alloc();
  };
  EXPECT_EQ(filters::decode_jbig2_stage(Buf{1}, std::nullopt, w).error().message(),
            "decompression error: JBIG2: decode timed out");
  w.decode = [](std::span<const std::uint8_t>, std::span<const std::uint8_t>, const std::atomic<bool>&) {
    return std::expected<ic::Bitmap, std::string>(ic::Bitmap{10, 2, {0x00, 0x3F, 0xFF, 0xFF}});
  };
  auto ok = filters::decode_jbig2_stage(Buf{1}, std::nullopt, w);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (Buf{0x00, 0x3F, 0xFF, 0xFF}));
}

}  // namespace
