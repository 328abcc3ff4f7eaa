// PDF text reaches the raster device as fills that name their glyph: the
// outline the document keeps for it and its glyph-to-device matrix. The
// device paints them from its coverage masks; these tests hold the page's
// pixels to those of the same fills painted as paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "pdf_reader/document.h"
#include "pdf_reader/pdf_fixture.h"
#include "render/glyph_masks.h"
#include "render/region_render.h"

namespace {
namespace glyph_placement {

using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;

const std::string kNimbusT1 = std::string(VORN_URW_T1_DIR) + "/NimbusSans-Regular.t1";

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Pages of one embedded Type 1 font (/F1, and as many more fonts of the
// same program as asked, /G0 ..), each showing its content; every glyph
// advances 6 points at size 10.
std::string text_pdf(const std::vector<std::string>& contents, int more_fonts = 0) {
  vorn_test::PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t i = 0; i < contents.size(); ++i) kids += std::to_string(40 + 2 * i) + " 0 R ";
  f.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
  std::string widths;
  for (int c = 32; c < 127; ++c) widths += "600 ";
  const std::string font_dict =
      "<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans /FirstChar 32 /LastChar 126 /Widths [" + widths +
      "] /FontDescriptor 21 0 R >>";
  f.object(20, font_dict);
  std::string fonts = "/F1 20 0 R";
  for (int k = 0; k < more_fonts; ++k) {
    f.object(static_cast<std::uint32_t>(200 + k), font_dict);
    fonts += " /G" + std::to_string(k) + " " + std::to_string(200 + k) + " 0 R";
  }
  f.object(21, "<< /Type /FontDescriptor /FontName /NimbusSans /Flags 32 /FontBBox [0 -200 1000 900] /ItalicAngle 0 "
               "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile 22 0 R >>");
  const std::string font = file_bytes(kNimbusT1);
  EXPECT_GT(font.size(), 10'000u) << "fonts-urw-base35 is installed by scripts/setup";
  f.stream(22, "", font);
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const auto page = static_cast<std::uint32_t>(40 + 2 * i);
    f.object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << " + fonts +
                       " >> >> /Contents " + std::to_string(page + 1) + " 0 R >>");
    f.stream(page + 1, "", contents[i]);
  }
  const auto size = std::max<std::size_t>(41 + 2 * contents.size(), 200 + static_cast<std::size_t>(more_fonts));
  const auto x = f.classic_xref({{0, static_cast<std::uint32_t>(size)}}, "/Size " + std::to_string(size) + " /Root 1 0 R");
  f.startxref(x);
  return f.bytes;
}

// The document reads its bytes where they lie: they stay beside it.
struct Document {
  std::unique_ptr<const std::string> bytes;
  vorn_pdf_reader::PdfDocument doc;
};

Document open(std::string bytes) {
  auto kept = std::make_unique<const std::string>(std::move(bytes));
  auto doc = vorn_pdf_reader::PdfDocument::from_bytes_with_icc(
      std::span(reinterpret_cast<const std::uint8_t*>(kept->data()), kept->size()), vorn_graphics::IccCache{});
  EXPECT_TRUE(doc.has_value());
  return {std::move(kept), std::move(*doc)};
}

// The glyph fills of the list (nested lists too, as a clip's group holds).
template <typename Visit>
void each_fill(DisplayList& list, Visit&& visit) {
  for (DisplayElement& e : list.elements) {
    if (auto* f = std::get_if<DisplayElement::Fill>(&e.v)) visit(*f);
    if (auto* g = std::get_if<DisplayElement::Group>(&e.v)) each_fill(g->content, visit);
  }
}

std::vector<std::uint8_t> pixels(const DisplayList& list) {
  return vorn_render::render_to_rgba(list, 200, 200, nullptr, false, 72);
}

// Pixels of the page as it comes, and with its fills naming no glyph.
struct Painted {
  std::vector<std::uint8_t> cached, plain;
  std::size_t named = 0;
  std::size_t ink() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < plain.size(); i += 4) n += plain[i] < 128;
    return n;
  }
  std::size_t differing() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) n += cached[i] != plain[i];
    return n;
  }
};

Painted paint(const Document& d, std::size_t page) {
  Painted p;
  auto list = d.doc.render_page(page, 72);
  EXPECT_TRUE(list.has_value());
  each_fill(*list, [&](DisplayElement::Fill& f) { p.named += f.glyph.outline != nullptr; });
  vorn_render::clear_glyph_masks();
  p.cached = pixels(*list);
  each_fill(*list, [](DisplayElement::Fill& f) { f.glyph = {}; });
  p.plain = pixels(*list);
  return p;
}

// Origins on quarter pixels along the baseline, 20.25 + 6k, and baselines
// on whole pixels, 200 - 151 and 200 - 131 down.
TEST(PdfGlyphPlacement, CachedGlyphsLandWhereTheirFillsWould) {
  const auto doc = open(text_pdf({"BT /F1 10 Tf 20.25 151 Td (Hamburgefonts) Tj ET",
                                  "BT /F1 10 Tf 20.25 151 Td (Hamburgefonts) Tj 0 -20 Td 2 Tr (gag) Tj ET"}));
  for (std::size_t page : {0u, 1u}) {
    const Painted p = paint(doc, page);
    EXPECT_GE(p.named, 12u) << page;
    EXPECT_GT(p.ink(), 150u) << page;
    EXPECT_EQ(p.differing(), 0u) << page;
  }
  // Elsewhere each glyph lands on the nearest quarter pixel along its
  // baseline and its baseline on the row it lies in: as it would be
  // filled there.
  const auto moved = open(text_pdf({"BT /F1 10 Tf 20.3 150.6 Td (Hamburgefonts) Tj ET"}));
  const Painted p = paint(moved, 0);
  EXPECT_GT(p.differing(), 0u);
  EXPECT_EQ(p.cached, paint(doc, 0).plain);
}

// Every show of a glyph names one outline, on every page of the document.
TEST(PdfGlyphPlacement, AGlyphHasOneOutlineAcrossShowsAndPages) {
  const auto doc = open(text_pdf({"BT /F1 10 Tf 20 150 Td (aaa) Tj ET", "BT /F1 14 Tf 30 100 Td (a) Tj ET"}));
  std::set<const void*> outlines;
  std::size_t fills = 0;
  for (std::size_t page : {0u, 1u}) {
    auto list = doc.doc.render_page(page, 72);
    ASSERT_TRUE(list.has_value());
    each_fill(*list, [&](DisplayElement::Fill& f) {
      ++fills;
      outlines.insert(f.glyph.outline.get());
    });
  }
  EXPECT_EQ(fills, 4u);
  ASSERT_EQ(outlines.size(), 1u);
  EXPECT_NE(*outlines.begin(), nullptr);
}

// What the document keeps is bounded: after a page of more fonts than it
// keeps, the next page resolves its font and draws its glyphs afresh.
TEST(PdfGlyphPlacement, ADocumentKeepsABoundedNumberOfFonts) {
  const auto outline_of = [](const Document& d, std::size_t page) {
    auto list = d.doc.render_page(page, 72);
    EXPECT_TRUE(list.has_value());
    std::shared_ptr<const std::vector<vorn_geometry::PathSegment>> last;
    each_fill(*list, [&](DisplayElement::Fill& f) { last = f.glyph.outline; });
    EXPECT_NE(last, nullptr);
    return last;
  };
  const auto pages_of = [](int fonts) {
    std::string many = "BT 20 150 Td ";
    for (int k = 0; k < fonts; ++k) many += "/G" + std::to_string(k) + " 10 Tf (a) Tj ";
    return std::vector<std::string>{"BT /F1 10 Tf 20 150 Td (a) Tj ET", many + "ET", "BT /F1 10 Tf 20 150 Td (a) Tj ET"};
  };
  const auto few = open(text_pdf(pages_of(8), 8));
  const auto first = outline_of(few, 0);
  (void)outline_of(few, 1);
  EXPECT_EQ(outline_of(few, 2), first);
  const auto many = open(text_pdf(pages_of(70), 70));
  const auto before = outline_of(many, 0);
  (void)outline_of(many, 1);
  EXPECT_NE(outline_of(many, 2), before);
}

// Text under a clip keeps it, from masks as from paths; render modes that
// stroke, clip or show nothing paint what they painted as paths.
TEST(PdfGlyphPlacement, ClippedTextAndRenderModesPaintAsPaths) {
  const auto doc = open(text_pdf({"40 140 20 30 re W n BT /F1 10 Tf 20.25 151 Td (Hamburgefonts) Tj ET",
                                  "BT /F1 10 Tf 1 Tr 20.25 151 Td (Hamb) Tj 3 Tr (urg) Tj 4 Tr (efo) Tj ET "
                                  "BT 5 Tr 20.25 121 Td (nts) Tj 6 Tr (Ham) Tj 7 Tr (bur) Tj ET 0 0 200 200 re f"}));
  const Painted clipped = paint(doc, 0);
  EXPECT_GT(clipped.named, 0u);
  EXPECT_EQ(clipped.differing(), 0u);
  std::size_t inside = 0, outside = 0;
  for (std::size_t y = 0; y < 200; ++y)
    for (std::size_t x = 0; x < 200; ++x) {
      const bool in = x >= 40 && x < 60 && y >= 200 - 170 && y < 200 - 140;
      (in ? inside : outside) += clipped.cached[(y * 200 + x) * 4] < 128;
    }
  EXPECT_GT(inside, 20u);
  EXPECT_EQ(outside, 0u);
  const Painted modes = paint(doc, 1);
  EXPECT_GT(modes.named, 0u) << "modes 4 and 6 fill";
  EXPECT_GT(modes.ink(), 150u);
  EXPECT_EQ(modes.differing(), 0u);
}

}  // namespace glyph_placement
}  // namespace
