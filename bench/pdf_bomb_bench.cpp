// PDF pages built to exhaust memory or time: a content stream of about a
// megabyte that inflates to 1 GiB (of operators, and of white space), the
// same through LZW, an inline image whose data never ends (in a content
// stream that inflates without end) and one whose own filter inflates far
// beyond its size, and mesh shadings (triangles and Coons patches) whose
// data inflate to 1 GiB of vertices. Each page is interpreted and drawn at
// 72 dpi; a heavy map shows that real pages stay whole. Reported: how far the resident set rose above where it stood
// before the page ("peak_MiB"), the decoded size the page claims
// ("decoded_MiB"), and the time. The peak is reset before each run (Linux
// clear_refs), so the figures do not depend on what ran before.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "codecs/lzw.h"
#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "pdf_reader/document.h"
#include "pdf_reader/pdf_fixture.h"
#include "render/region_render.h"

namespace {

using namespace vorn_pdf_reader;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

namespace bomb_memory {

double status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1);
  return 0;
}
double peak_start() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_kib("VmRSS");
}
double peak_rise_mib(double start_kib) { return (status_kib("VmHWM") - start_kib) / 1024.0; }

}  // namespace bomb_memory

// `total` bytes made of `unit` repeated (the last copy cut), after `head`,
// compressed by zlib at its best level piece by piece.
std::string deflate_repeated(const std::string& head, const std::string& unit, std::uint64_t total) {
  z_stream z{};
  deflateInit(&z, 9);
  std::string out;
  std::vector<unsigned char> piece;
  std::vector<unsigned char> buffer(1 << 20);
  auto feed = [&](const unsigned char* data, std::size_t size, int flush) {
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = static_cast<uInt>(size);
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed(reinterpret_cast<const unsigned char*>(head.data()), head.size(), Z_NO_FLUSH);
  while (piece.size() < (std::size_t{1} << 20)) piece.insert(piece.end(), unit.begin(), unit.end());
  for (std::uint64_t done = 0; done < total;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), total - done));
    done += n;
    feed(piece.data(), n, done == total ? Z_FINISH : Z_NO_FLUSH);
  }
  deflateEnd(&z);
  return out;
}

// A one-page Letter file: the content stream (its dictionary entries and
// stored data), with `resources` for the page.
std::string bomb_pdf(const std::string& content_dict, const std::string& content, const std::string& resources = "",
                     const std::string& extra_object = "") {
  vorn_test::PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << " + resources +
                  " >> /Contents 4 0 R >>");
  f.stream(4, content_dict, content);
  std::uint32_t size = 5;
  if (!extra_object.empty()) {
    f.object(5, extra_object);
    size = 6;
  }
  const auto x = f.classic_xref({{0, size}}, "/Size " + std::to_string(size) + " /Root 1 0 R");
  f.startxref(x);
  return f.bytes;
}

// Interprets and draws the page, reporting the peak rise and the file size.
void run_bomb(benchmark::State& state, const std::string& file, double decoded_mib) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  double rise = 0;
  std::size_t elements = 0;
  for (auto _ : state) {
    const double start = bomb_memory::peak_start();
    {
      auto doc = PdfDocument::from_bytes_with_icc(bytes, vorn_graphics::IccCache{});
      if (!doc) {
        state.SkipWithError("the file does not open");
        return;
      }
      auto list = doc->render_page(0, 72);
      if (!list) {
        state.SkipWithError("the page does not render");
        return;
      }
      elements = list->size();
      const auto rgba = vorn_render::render_to_rgba(*list, 612, 792, &doc->icc_cache(), false, 72);
      benchmark::DoNotOptimize(rgba.data());
    }
    rise = bomb_memory::peak_rise_mib(start);
  }
  state.counters["peak_MiB"] = rise;
  state.counters["file_MiB"] = static_cast<double>(file.size()) / (1 << 20);
  state.counters["decoded_MiB"] = decoded_mib;
  state.counters["elements"] = static_cast<double>(elements);
}

// Made once per process: compressing a GiB takes seconds.
const std::string& cached(const std::string& key, const std::function<std::string()>& make) {
  static std::map<std::string, std::string> files;
  auto it = files.find(key);
  if (it == files.end()) it = files.emplace(key, make()).first;
  return it->second;
}

// 1 GiB of small filled rectangles, Flate: the page's work budget ends it.
void BM_PdfBombFlateOperators(benchmark::State& state) {
  const std::string& file = cached("flate operators", [] {
    return bomb_pdf("/Filter /FlateDecode", deflate_repeated("0.5 g\n", "10 10 5 5 re f\n", kGiB));
  });
  run_bomb(state, file, 1024);
}
BENCHMARK(BM_PdfBombFlateOperators)->Iterations(1)->Unit(benchmark::kMillisecond);

// 1 GiB of white space, Flate: no operator runs, the bytes are the work.
void BM_PdfBombFlateWhiteSpace(benchmark::State& state) {
  const std::string& file = cached("flate blank", [] {
    return bomb_pdf("/Filter /FlateDecode", deflate_repeated("0 0 1 rg 0 0 10 10 re f\n", " ", kGiB));
  });
  run_bomb(state, file, 1024);
}
BENCHMARK(BM_PdfBombFlateWhiteSpace)->Iterations(1)->Unit(benchmark::kMillisecond);

// 256 MiB of white space through LZW (whose best ratio is far below
// Flate's, so that the file is larger), made in one piece.
void BM_PdfBombLzwWhiteSpace(benchmark::State& state) {
  const std::string& file = cached("lzw blank", [] {
    std::vector<std::uint8_t> blank(kGiB / 4, ' ');
    const auto lzw = vorn_codecs::lzw::encode_all(blank, true);
    return bomb_pdf("/Filter /LZWDecode", std::string(reinterpret_cast<const char*>(lzw.data()), lzw.size()));
  });
  run_bomb(state, file, 256);
}
BENCHMARK(BM_PdfBombLzwWhiteSpace)->Iterations(1)->Unit(benchmark::kMillisecond);

// An inline image whose data has no end: after ID, 1 GiB of samples
// without EI, in a Flate content stream.
void BM_PdfBombInlineImageWithoutEnd(benchmark::State& state) {
  const std::string& file = cached("inline endless", [] {
    return bomb_pdf("/Filter /FlateDecode",
                    deflate_repeated("q 100 0 0 100 0 0 cm BI /W 1000 /H 1000 /CS /G /BPC 8 ID ", "\x80", kGiB));
  });
  run_bomb(state, file, 1024);
}
BENCHMARK(BM_PdfBombInlineImageWithoutEnd)->Iterations(1)->Unit(benchmark::kMillisecond);

// An inline image of 100 x 100 samples whose own Flate data inflate to
// 1 GiB.
void BM_PdfBombInlineImageFilter(benchmark::State& state) {
  const std::string& file = cached("inline filter", [] {
    const std::string data = deflate_repeated("", "\x40", kGiB);
    return bomb_pdf("", "q 100 0 0 100 0 0 cm BI /W 100 /H 100 /CS /G /BPC 8 /F /Fl ID " + data + "\nEI Q\n");
  });
  run_bomb(state, file, 1024);
}
BENCHMARK(BM_PdfBombInlineImageFilter)->Iterations(1)->Unit(benchmark::kMillisecond);

// A free-form triangle mesh whose data inflate to 1 GiB of vertices (a
// flag, two 8-bit coordinates and a gray level each): small triangles
// all over the page.
void BM_PdfBombTriangleMesh(benchmark::State& state) {
  const std::string& file = cached("triangles", [] {
    std::string unit;
    for (int i = 0; i < 64; ++i) {
      const auto x = static_cast<char>(i * 4), y = static_cast<char>(i * 3 + 7);
      unit += std::string{'\0', x, y, static_cast<char>(i * 4)};
      unit += std::string{'\0', static_cast<char>(x + 3), y, static_cast<char>(255 - i)};
      unit += std::string{'\0', x, static_cast<char>(y + 3), '\x80'};
    }
    const std::string data = deflate_repeated("", unit, kGiB);
    const std::string shading = "<< /ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                                "/BitsPerFlag 8 /Decode [0 612 0 792 0 1] /Filter /FlateDecode /Length " +
                                std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    return bomb_pdf("", "/Sh0 sh\n", "/Shading << /Sh0 5 0 R >>", shading);
  });
  run_bomb(state, file, 1024);
}
BENCHMARK(BM_PdfBombTriangleMesh)->Iterations(1)->Unit(benchmark::kMillisecond);

// A Coons patch mesh whose data inflate to 1 GiB of patches (a flag,
// twelve points and four gray levels each), spread over the page.
void BM_PdfBombCoonsPatches(benchmark::State& state) {
  const std::string& file = cached("patches", [] {
    std::string unit;
    for (int i = 0; i < 32; ++i) {
      const int x = (i * 37) % 240, y = (i * 53) % 240;
      unit += '\0';
      // Corner, two controls and the next corner along each side.
      const int pts[12][2] = {{0, 0}, {0, 5}, {0, 10}, {0, 15}, {5, 15}, {10, 15},
                              {15, 15}, {15, 10}, {15, 5}, {15, 0}, {10, 0}, {5, 0}};
      for (const auto& p : pts) {
        unit += static_cast<char>(x + p[0]);
        unit += static_cast<char>(y + p[1]);
      }
      for (int c = 0; c < 4; ++c) unit += static_cast<char>(c * 80 + i);
    }
    const std::string data = deflate_repeated("", unit, kGiB);
    const std::string shading = "<< /ShadingType 6 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                                "/BitsPerFlag 8 /Decode [0 612 0 792 0 1] /Filter /FlateDecode /Length " +
                                std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    return bomb_pdf("", "/Sh0 sh\n", "/Shading << /Sh0 5 0 R >>", shading);
  });
  run_bomb(state, file, 1024);
}
BENCHMARK(BM_PdfBombCoonsPatches)->Iterations(1)->Unit(benchmark::kMillisecond);

// Not a bomb: a heavy map, the kind of real page the limits must leave
// whole. 100,000 polylines of eight segments in four colours and widths,
// and 25,000 filled shapes of twelve curves. An error when the page was
// cut.
void BM_PdfHeavyMap(benchmark::State& state) {
  constexpr std::size_t kLines = 100000, kShapes = 25000;
  static double content_mib = 0;
  const std::string& file = cached("heavy map", [] {
    std::string content;
    content.reserve(kLines * 80);
    std::uint32_t seed = 1;
    auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 8) % 600;
    };
    for (std::size_t i = 0; i < kShapes; ++i) {
      const unsigned x = next(), y = next();
      content += std::to_string(0.2 + 0.2 * (i % 4)) + " g " + std::to_string(x) + " " + std::to_string(y) + " m";
      for (int k = 0; k < 12; ++k)
        content += " " + std::to_string(x + k) + " " + std::to_string(y + 3) + " " + std::to_string(x + k + 2) +
                   " " + std::to_string(y + 4) + " " + std::to_string(x + k + 1) + " " + std::to_string(y + k % 3) +
                   " c";
      content += " f\n";
    }
    for (std::size_t i = 0; i < kLines; ++i) {
      if (i % 1000 == 0)
        content += std::to_string(0.5 + (i / 1000) % 4) + " w " + std::to_string((i / 1000) % 2) + " 0 " +
                   std::to_string((i / 2000) % 2) + " RG\n";
      const unsigned x = next(), y = next();
      content += std::to_string(x) + " " + std::to_string(y) + " m";
      for (int k = 1; k < 8; ++k) content += " " + std::to_string(x + 2 * k) + " " + std::to_string(y + (k * 7) % 5) + " l";
      content += " S\n";
    }
    content_mib = static_cast<double>(content.size()) / (1 << 20);
    std::string packed;
    {
      std::vector<unsigned char> out(compressBound(static_cast<uLong>(content.size())));
      uLongf size = static_cast<uLongf>(out.size());
      compress2(out.data(), &size, reinterpret_cast<const unsigned char*>(content.data()),
                static_cast<uLong>(content.size()), 6);
      packed.assign(reinterpret_cast<const char*>(out.data()), size);
    }
    return bomb_pdf("/Filter /FlateDecode", packed);
  });
  run_bomb(state, file, content_mib);
  if (state.counters["elements"] < static_cast<double>(kLines + kShapes))
    state.SkipWithError("the heavy map was cut");
}
BENCHMARK(BM_PdfHeavyMap)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
