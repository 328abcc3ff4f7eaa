// PDF pages as cairo writes them from SVG drawings, to PNG files through the
// command line's PDF to PNG pipeline, in process, at 72 and 150 dpi with 1
// and 4 worker threads:
// - shapes: 400 polygons filled at 0.6 opacity and outlined in black, and
//   thin curves (a page flipped by its first cm, every stroke in q cm Q);
// - effects: the same kind of page with what cairo writes for an SVG's
//   effects: shapes with an opacity of their own as isolated groups as
//   large as the page drawn at that opacity, gradients with transparent
//   stops as a luminosity soft mask of a grey shading (its group bounded
//   by the gradient) over a page-sized group of the coloured one clipped
//   to the shape, shapes clipped to a circle, text as
//   filled glyph outlines, thin polylines at 0.3 to 0.8 opacity.
// CPU time of the process (the workers' too) per page; the files are
// written to a temporary folder.
//
// Figures are in the speed note of the work that added this file.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "pdf_png_run.h"
#include "pdf_reader/pdf_fixture.h"

namespace {

namespace cairo_pages {

constexpr double kSide = 450;  // points

std::string num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", v);
  return text;
}

// A closed polygon of n corners around (cx, cy), as cairo writes it: the
// path closed with h and a move back to its start.
std::string polygon(double cx, double cy, double r, int n) {
  std::string s;
  for (int k = 0; k < n; ++k) {
    const double a = 2 * M_PI * k / n;
    s += num(cx + r * std::cos(a)) + " " + num(cy + r * std::sin(a)) + (k == 0 ? " m " : " l ");
  }
  return s + "h " + num(cx + r) + " " + num(cy) + " m ";
}

struct Page {
  std::string content;
  std::string resources;          // entries of the page's resource dictionary
  std::vector<std::string> objects;  // objects 5, 6, ... (dictionary, then stream data or none)
  std::vector<std::string> streams;
};

std::string pdf_of(const Page& page) {
  vorn_test::PdfFixture f;
  f.header("1.5");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 450 450] /Group << /Type /Group /S /Transparency "
              "/I true /CS /DeviceRGB >> /Resources << " + page.resources + " >> /Contents 4 0 R >>");
  f.flate_stream(4, "", page.content);
  std::uint32_t n = 5;
  for (std::size_t i = 0; i < page.objects.size(); ++i, ++n) {
    if (page.streams[i].empty()) f.object(n, page.objects[i]);
    else f.flate_stream(n, page.objects[i], page.streams[i]);
  }
  const auto xref = f.classic_xref({{0, n}}, "/Size " + std::to_string(n) + " /Root 1 0 R");
  f.startxref(xref);
  return f.bytes;
}

// What both pages share: filled, outlined polygons and stroked curves.
void shapes(std::mt19937& rng, int count, Page& page) {
  std::uniform_real_distribution<double> at(0, kSide), unit(0, 1), size(8, 45);
  for (int i = 0; i < count; ++i) {
    if (i % 3 != 2) {
      const std::string path = polygon(at(rng), at(rng), size(rng), 5 + static_cast<int>(rng() % 5));
      page.content += num(unit(rng)) + " " + num(unit(rng)) + " " + num(unit(rng)) + " rg /a0 gs\n" + path + "f\n";
      page.content += "0 0 0 RG /a1 gs\n0.975 w\n0 J\n0 j\n[] 0.0 d\n4 M q 1 0 0 1 0 0 cm\n" + path + "S Q\n";
    } else {
      page.content += "0 0 1 RG /a1 gs\n" + num(0.2 + unit(rng) * 0.6) + " w\nq 1 0 0 1 0 0 cm\n";
      page.content += num(at(rng)) + " " + num(at(rng)) + " m " + num(at(rng)) + " " + num(at(rng)) + " " +
                      num(at(rng)) + " " + num(at(rng)) + " " + num(at(rng)) + " " + num(at(rng)) + " c S Q\n";
    }
  }
}

const std::string& shapes_page() {
  static const std::string pdf = [] {
    std::mt19937 rng(89);
    Page page;
    page.content = "1 0 0 -1 0 450 cm\nq\n";
    page.resources = "/ExtGState << /a0 << /CA 0.6 /ca 0.6 >> /a1 << /CA 1 /ca 1 >> >>";
    shapes(rng, 400, page);
    page.content += "Q\n";
    return pdf_of(page);
  }();
  return pdf;
}

const std::string& effects_page() {
  static const std::string pdf = [] {
    std::mt19937 rng(90);
    std::uniform_real_distribution<double> at(0, kSide), unit(0, 1), size(8, 45);
    Page page;
    page.content = "1 0 0 -1 0 450 cm\nq\n";
    std::string gstates = "/a0 << /CA 0.6 /ca 0.6 >> /a1 << /CA 1 /ca 1 >> ";
    std::string xobjects;
    auto add = [&](const std::string& dict, const std::string& data) {
      page.objects.push_back(dict);
      page.streams.push_back(data);
      return 5 + static_cast<int>(page.objects.size()) - 1;
    };
    const std::string group_of_page =
        "/Type /XObject /Subtype /Form /BBox [0 0 450 450] /Group << /Type /Group /S /Transparency /I true /CS "
        "/DeviceRGB >> ";
    const double opacities[] = {0.3, 0.5, 0.6, 0.8};
    for (int k = 0; k < 4; ++k)
      gstates += "/o" + std::to_string(k) + " << /CA " + num(opacities[k]) + " /ca " + num(opacities[k]) + " >> ";
    // Text as paths: rows of small glyph outlines.
    for (int row = 0; row < 12; ++row) {
      std::string glyphs;
      for (int c = 0; c < 60; ++c) {
        if (rng() % 7 == 0) continue;
        const double x = 20 + c * 6.8, y = 30 + row * 13;
        glyphs += polygon(x + 2.5, y - 3, 2.6, 6 + static_cast<int>(rng() % 4));
      }
      page.content += "0 0 0 rg /a1 gs\n" + glyphs + "f\n";
    }
    shapes(rng, 150, page);
    for (int i = 0; i < 250; ++i) {
      const int kind = i % 5;
      const double cx = at(rng), cy = at(rng), r = size(rng);
      const std::string path = polygon(cx, cy, r, 5 + static_cast<int>(rng() % 4));
      const std::string colour = num(unit(rng)) + " " + num(unit(rng)) + " " + num(unit(rng));
      if (kind == 0) {
        // A shape with an opacity of its own: a group as large as the page.
        const int x = add(group_of_page, colour + " rg /a1 gs\n" + num(cx) + " " + num(cy) + " " + num(r) + " " +
                                             num(r * 0.7) + " re f\n");
        xobjects += "/x" + std::to_string(x) + " " + std::to_string(x) + " 0 R ";
        page.content += "/o" + std::to_string(rng() % 4) + " gs /x" + std::to_string(x) + " Do\n";
      } else if (kind == 1) {
        // A radial gradient with transparent stops: the grey shading of the
        // stops' opacity as a luminosity mask over the clipped colour one.
        const std::string coords = "/Coords [" + num(cx) + " " + num(cy) + " 0 " + num(cx) + " " + num(cy) + " " +
                                   num(r) + "] /Extend [true true]";
        const int grey = add("<< /ShadingType 3 /ColorSpace /DeviceGray " + coords +
                                 " /Function << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0.4] /N 1 >> >>",
                             "");
        const int colours = add("<< /ShadingType 3 /ColorSpace /DeviceRGB " + coords +
                                    " /Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [" + colour +
                                    "] /N 1 >> >>",
                                "");
        // The mask's group is bounded by the gradient's box, as cairo
        // bounds it; the coloured one is as large as the page.
        const int mask_group = add("/Type /XObject /Subtype /Form /BBox [" + num(cx - r) + " " + num(cy - r) + " " +
                                       num(cx + r) + " " + num(cy + r) +
                                       "] /Group << /Type /Group /S /Transparency /I true /CS /DeviceGray >> "
                                       "/Resources << /Shading << /s " + std::to_string(grey) + " 0 R >> >>",
                                   "/s sh\n");
        const int masked = add(group_of_page + "/Resources << /Shading << /s " + std::to_string(colours) +
                                   " 0 R >> >>",
                               "q " + path + "W n /s sh Q\n");
        const int mask = add("<< /Type /Mask /S /Luminosity /G " + std::to_string(mask_group) + " 0 R >>", "");
        gstates +=
            "/m" + std::to_string(mask) + " << /CA 1 /ca 1 /SMask " + std::to_string(mask) + " 0 R /AIS false >> ";
        xobjects += "/x" + std::to_string(masked) + " " + std::to_string(masked) + " 0 R ";
        page.content += "q /m" + std::to_string(mask) + " gs /x" + std::to_string(masked) + " Do Q\n";
      } else if (kind == 2) {
        // Clipped to a circle (four curves).
        const double ox = at(rng), oy = at(rng), k = 0.5523 * 90;
        page.content += "q " + num(ox + 90) + " " + num(oy) + " m " + num(ox + 90) + " " + num(oy + k) + " " +
                        num(ox + k) + " " + num(oy + 90) + " " + num(ox) + " " + num(oy + 90) + " c " + num(ox - k) +
                        " " + num(oy + 90) + " " + num(ox - 90) + " " + num(oy + k) + " " + num(ox - 90) + " " +
                        num(oy) + " c " + num(ox - 90) + " " + num(oy - k) + " " + num(ox - k) + " " + num(oy - 90) +
                        " " + num(ox) + " " + num(oy - 90) + " c " + num(ox + k) + " " + num(oy - 90) + " " +
                        num(ox + 90) + " " + num(oy - k) + " " + num(ox + 90) + " " + num(oy) + " c h W n\n" + colour +
                        " rg /o" + std::to_string(rng() % 4) + " gs\n" + path + "f Q\n";
      } else {
        // Thin polylines, round joins.
        std::string line = num(cx) + " " + num(cy) + " m ";
        for (int p = 0; p < 3 + static_cast<int>(rng() % 9); ++p)
          line += num(cx + (unit(rng) - 0.5) * 160) + " " + num(cy + (unit(rng) - 0.5) * 160) + " l ";
        page.content += colour + " RG /o" + std::to_string(rng() % 4) + " gs " + num(0.1 + unit(rng) * 0.5) +
                        " w 1 j q 1 0 0 1 0 0 cm\n" + line + "S Q\n";
      }
    }
    page.content += "Q\n";
    page.resources = "/ExtGState << " + gstates + ">> /XObject << " + xobjects + ">>";
    return pdf_of(page);
  }();
  return pdf;
}

// args: dpi, worker threads.
void write_page(benchmark::State& state, const std::string& pdf) {
  bench_pages::write_png_pages(state, pdf, static_cast<double>(state.range(0)),
                               static_cast<std::uint32_t>(state.range(1)), "vorn_pdf_cairo_bench");
}

}  // namespace cairo_pages

void BM_PdfCairoShapesPageToPng(benchmark::State& state) { cairo_pages::write_page(state, cairo_pages::shapes_page()); }
BENCHMARK(BM_PdfCairoShapesPageToPng)
    ->Args({72, 1})
    ->Args({150, 1})
    ->Args({150, 4})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

void BM_PdfCairoEffectsPageToPng(benchmark::State& state) {
  cairo_pages::write_page(state, cairo_pages::effects_page());
}
BENCHMARK(BM_PdfCairoEffectsPageToPng)
    ->Args({72, 1})
    ->Args({150, 1})
    ->Args({150, 4})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace
