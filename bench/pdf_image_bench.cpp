// PDF image pages: a page with a 4000 x 3000 DCT photograph and a page
// with a 1-bit CCITT scan (A4 at 300 dpi), each opened, turned into a
// display list and rendered at 150 dpi (the PNG encoding of the file
// writer is left out), and the display list alone (the reader's share);
// and the sample routines on their own: bit
// expansion of the scan, bilinear upsampling and the merge with a mask.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/fax_test_encoder.h"
#include "codecs/image_test_fixtures.h"
#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "pdf_reader/content/image_samples.h"
#include "pdf_reader/document.h"
#include "pdf_reader/pdf_fixture.h"
#include "render/region_render.h"

namespace {

using Buf = std::vector<std::uint8_t>;

namespace image_pages {

// Built from the iterator range, so zero bytes in the compressed data are kept and do not end the
// string.
std::string text_of(const Buf& b) { return std::string(b.begin(), b.end()); }

// Builds a page of w by h points that the image covers completely. The caller's image_dict has to
// describe data exactly: its size, colour space, bit depth and filter.
std::string one_image_pdf(double w, double h, const std::string& image_dict, const std::string& data) {
  vorn_test::PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
                  "] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>");
  // An image is drawn into the unit square, so the matrix scales that square to the page; without
  // it the picture would be one point wide and high.
  f.stream(4, "", "q " + std::to_string(w) + " 0 0 " + std::to_string(h) + " 0 0 cm /Im1 Do Q");
  f.stream(5, "/Type /XObject /Subtype /Image " + image_dict, data);
  // The 6 counts objects 0 to 5, in the table and in /Size alike; another object in the file
  // changes both.
  const auto xref = f.classic_xref({{0, 6}}, "/Size 6 /Root 1 0 R");
  f.startxref(xref);
  return f.bytes;
}

const std::string& photo_pdf() {
  static const std::string pdf = [] {
    const std::uint32_t w = 4000, h = 3000;
    Buf samples(std::size_t{w} * h * 3);
    std::mt19937 rng(3);
    // i / 3 is the pixel, so its three channels share one gradient and differ only in the noise of
    // 0 to 15. The sum can reach 249 + 249 + 15 = 513, and the cast keeps the low eight bits, here
    // 1, so the gradient wraps into bands.
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<std::uint8_t>((i / 3 % w) / 16 + (i / 3 / w) / 12 + (rng() & 15));
    const Buf jpeg = vorn_test::make_jpeg(w, h, 3, samples);
    // 576 by 432 points are 8 by 6 inches, so the photograph lies at 500 dpi and is reduced to
    // 1200 by 900 pixels when rendered at 150. Width and Height repeat w and h above.
    return one_image_pdf(576, 432,
                         "/Width 4000 /Height 3000 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                         text_of(jpeg));
  }();
  return pdf;
}

// A4 at 300 dpi: lines of "text" blocks.
const vorn_test::FaxImage& scan_rows() {
  static const vorn_test::FaxImage rows = [] {
    const std::uint32_t w = 2480, h = 3508;
    vorn_test::FaxImage r(h, std::vector<std::uint8_t>(w, 0));
    std::mt19937 rng(5);
    // Each line of blocks is 30 rows high and starts 60 rows after the last. The bounds keep a
    // block inside the margins: x stays below 2250 and a block is 18 wide, so it ends before
    // column 2268 of 2480. The generator has a fixed seed, so the scan is the same in every run.
    for (std::uint32_t y = 200; y + 40 < h - 200; y += 60)
      for (std::uint32_t x = 200; x + 30 < w - 200; x += 28 + rng() % 12)
        for (std::uint32_t yy = y; yy < y + 30; ++yy)
          for (std::uint32_t xx = x; xx < x + 18; ++xx) r[yy][xx] = (rng() % 5) != 0;
    return r;
  }();
  return rows;
}

const std::string& scan_pdf() {
  static const std::string pdf = [] {
    vorn_test::FaxEncodeOptions opt;
    // A negative K means purely two-dimensional coding (Group 4). It and the column count must
    // agree with /DecodeParms below, or the decoder would read the rows wrongly.
    opt.k = -1;
    opt.columns = 2480;
    const Buf g4 = vorn_test::fax_encode(scan_rows(), opt);
    return one_image_pdf(595, 842,
                         "/Width 2480 /Height 3508 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
                         "/DecodeParms << /K -1 /Columns 2480 /Rows 3508 >>",
                         text_of(g4));
  }();
  return pdf;
}

// The document is opened again in every iteration, so no decoded image carries over inside it from
// one to the next. The bytes are only viewed, and the callers pass strings that live for the whole
// run.
void render_page(benchmark::State& state, const std::string& pdf, double w_pt, double h_pt) {
  const vorn_graphics::IccCache icc;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size());
  // The cast drops the fraction: 595 points at 150 dpi are 1239.58 pixels and become 1239, while
  // 576 points are exactly 1200.
  const std::uint32_t w = static_cast<std::uint32_t>(w_pt * 150 / 72), h = static_cast<std::uint32_t>(h_pt * 150 / 72);
  for (auto _ : state) {
    auto doc = vorn_pdf_reader::PdfDocument::from_bytes_with_icc(bytes, icc);
    if (!doc) {
      state.SkipWithError("open failed");
      // SkipWithError only marks the run as failed; the return is what keeps the code below from
      // using a document that did not open.
      return;
    }
    auto list = doc->render_page(0, 150);
    if (!list || list->empty()) {
      state.SkipWithError("no page");
      return;
    }
    auto rgba = vorn_render::render_to_rgba(*list, w, h, &doc->icc_cache(), false, 150);
    benchmark::DoNotOptimize(rgba.data());
  }
}

// The reader's share alone: open, decode the image, make the list.
void display_list(benchmark::State& state, const std::string& pdf) {
  const vorn_graphics::IccCache icc;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size());
  for (auto _ : state) {
    auto doc = vorn_pdf_reader::PdfDocument::from_bytes_with_icc(bytes, icc);
    // If the document does not open, a default result stands in for the list, so the one test
    // below covers that case and a page that failed or came out blank.
    auto list = doc ? doc->render_page(0, 150) : vorn_pdf_reader::PdfResult<vorn_graphics::DisplayList>{};
    if (!list || list->empty()) {
      state.SkipWithError("no page");
      return;
    }
    benchmark::DoNotOptimize(list->elements.data());
  }
}

}  // namespace image_pages

// The PDF is built when the argument is evaluated, before the timed loop, and kept, so the page
// rendering benchmark of the same photograph reuses it.
void BM_PdfPhotoPageDisplayList(benchmark::State& state) { image_pages::display_list(state, image_pages::photo_pdf()); }
BENCHMARK(BM_PdfPhotoPageDisplayList)->Unit(benchmark::kMillisecond);

void BM_PdfFaxPageDisplayList(benchmark::State& state) { image_pages::display_list(state, image_pages::scan_pdf()); }
BENCHMARK(BM_PdfFaxPageDisplayList)->Unit(benchmark::kMillisecond);

void BM_PdfPhotoPageTo150Dpi(benchmark::State& state) {
  image_pages::render_page(state, image_pages::photo_pdf(), 576, 432);
}
BENCHMARK(BM_PdfPhotoPageTo150Dpi)->Unit(benchmark::kMillisecond);

void BM_PdfFaxPageTo150Dpi(benchmark::State& state) {
  image_pages::render_page(state, image_pages::scan_pdf(), 595, 842);
}
BENCHMARK(BM_PdfFaxPageTo150Dpi)->Unit(benchmark::kMillisecond);

void BM_ExpandBitsFaxScan(benchmark::State& state) {
  // Packed once, outside the loop. 2480 is a multiple of 8, so a row of one-bit samples fills 310
  // bytes with no padding bits.
  const Buf packed = vorn_test::pack_image(image_pages::scan_rows(), 2480);
  for (auto _ : state) {
    auto out = vorn_pdf_reader::image_samples::expand_bits_to_bytes(packed, 1, 2480, 3508, 1, false);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the expanded output, one byte for each pixel, which is eight times the packed input.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * 2480 * 3508);
}
BENCHMARK(BM_ExpandBitsFaxScan)->Unit(benchmark::kMillisecond);

void BM_BilinearUpsampleRgb(benchmark::State& state) {
  Buf src(std::size_t{1000} * 750 * 3);
  // The values run through all 256 bytes before they repeat, so neighbouring samples differ and
  // the picture has no flat areas.
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 31);
  for (auto _ : state) {
    auto out = vorn_pdf_reader::image_samples::bilinear_upsample_image(
        src, 1000, 750, 2000, 1500, vorn_graphics::ImageColorSpace::DeviceRGB{});
    benchmark::DoNotOptimize(out.data());
  }
  // The rate is that of the output, 9,000,000 bytes an iteration, four times the size of the
  // source.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * 2000 * 1500 * 3);
}
BENCHMARK(BM_BilinearUpsampleRgb)->Unit(benchmark::kMillisecond);

void BM_MergeRgbWithMask(benchmark::State& state) {
  const std::size_t P = std::size_t{2000} * 1500;
  // The colours take three bytes a pixel and the mask one, both at the full 2000 by 1500, so the
  // merge needs no scaling of the mask.
  Buf rgb(P * 3), mask(P);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
  for (std::size_t i = 0; i < P; ++i) mask[i] = static_cast<std::uint8_t>(i * 13);
  const vorn_graphics::IccCache icc;
  for (auto _ : state) {
    auto out = vorn_pdf_reader::image_samples::merge_rgb_with_smask(
        rgb, mask, vorn_graphics::ImageColorSpace::DeviceRGB{}, 2000, 1500, icc);
    benchmark::DoNotOptimize(out.data());
  }
  // Four bytes a pixel, three of colour and one of mask, make 12,000,000 an iteration.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * P * 4);
}
BENCHMARK(BM_MergeRgbWithMask)->Unit(benchmark::kMillisecond);

}  // namespace
