// Content streams of display lists: the number writer, the header, paths,
// fills, strokes with their own matrix, clips, colours written only when
// they change, the line state and the rendering intent.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "graphics/display_list.h"
#include "pdf_writer/content_stream.h"
#include "pdf_writer/pdf_objects.h"

namespace {

using namespace vorn_graphics;
using vorn_geometry::ClosePath;
using vorn_geometry::CurveTo;
using vorn_geometry::LineTo;
using vorn_geometry::MoveTo;
namespace cs = vorn_pdf_writer::content_stream;

std::string num(double v) {
  vorn_pdf_writer::Bytes out;
  cs::fmt_num(out, v);
  return std::string(out.begin(), out.end());
}

const PsPath kSquare{MoveTo{1, 2}, LineTo{3, 2}, LineTo{3, 4}, ClosePath{}};
const std::string kSquareText = "1 2 m\n3 2 l\n3 4 l\nh\n";

DisplayElement fill_of(DeviceColor c, FillRule rule = kNonZero) {
  DisplayElement::Fill f;
  f.params.color = c;
  f.params.fill_rule = rule;
  f.path = kSquare;
  return f;
}

DisplayElement stroke_of(DeviceColor c) {
  DisplayElement::Stroke s;
  s.params.color = c;
  s.path = kSquare;
  return s;
}

DisplayElement clip_of(FillRule rule = kNonZero) {
  DisplayElement::Clip c;
  c.params.fill_rule = rule;
  c.path = kSquare;
  return c;
}

DisplayElement text_run(std::uint32_t font) {
  DisplayElement::Text t;
  t.params->font_dict = font;
  t.params->codes = "A";
  return t;
}

DeviceColor cmyk(double c, double m, double y, double k) {
  DeviceColor d;
  d.cmyk = Cmyk{c, m, y, k};
  return d;
}

const std::string kHeader72 = "1 0 0 -1 0 792 cm\n0 0 612 792 re W n\n";

// The content after the header of a 72 dpi letter page.
std::string body(const std::vector<DisplayElement>& elements) {
  DisplayList list;
  for (const auto& e : elements) list.push(e);
  const auto r = cs::build_content_stream(72, list, 612, 792, nullptr);
  const std::string text(r.content.begin(), r.content.end());
  EXPECT_EQ(text.rfind(kHeader72, 0), 0u) << text;
  return text.substr(std::min(text.size(), kHeader72.size()));
}

TEST(ContentStream, NumberRule) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {3.0, "3"},           {-7.0, "-7"},        {0.24, "0.24"},       {1.0 / 3.0, "0.3333"},
      {123.456789, "123.4568"}, {0.99999, "1"},  {0.00001, "0"},       {-0.00001, "-0"},
      {2147483647.0, "2147483647"}, {2147483646.0, "2147483646"}, {1e20, "2147483647"},
      {-1e30, "-2147483647"}, {2147483646.75, "2147483646.75"}, {-3e9 - 0.5, "-2147483647"},
      {0.0, "0"},           {-0.0, "0"},         {0.00005, "0.0001"},  {0.5, "0.5"},
      {-1.25, "-1.25"},     {841.92, "841.92"},
      {std::numeric_limits<double>::quiet_NaN(), "0"},
      {std::numeric_limits<double>::infinity(), "0"},
      {-std::numeric_limits<double>::infinity(), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(num(c.v), c.text) << c.v;
}

// Numbers of every size, and those a rounding of the product by the
// places could take to the other side of a half, come out as the exact
// value rounds, digit for digit, at 4 places (content) and 6 (objects).
TEST(ContentStream, NumbersRoundAsTheirExactValues) {
  const auto exact = [](double v, int places) {
    if (std::round(v) == v) return std::to_string(static_cast<long long>(v));
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, places);
    std::string t(buf, r.ptr);
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
    return t;
  };
  std::mt19937_64 random(96);
  std::vector<double> values;
  for (int i = 0; i < 200000; ++i) {
    const double magnitude = std::pow(10.0, std::uniform_real_distribution<double>(-7, 9)(random));
    const double v = std::uniform_real_distribution<double>(-1, 1)(random) * magnitude;
    values.push_back(v);
    // Halves of the last place, and their neighbours.
    const double half = (std::floor(v * 1e4) + 0.5) / 1e4;
    values.insert(values.end(), {half, std::nextafter(half, 0.0), std::nextafter(half, 1e300)});
  }
  for (const int places : {4, 6})
    for (const double v : values) {
      vorn_pdf_writer::Bytes out;
      vorn_pdf_writer::write_number(out, v, places);
      ASSERT_EQ(std::string(out.begin(), out.end()), exact(v, places)) << v << " at " << places;
    }
}

TEST(ContentStream, HeaderMapsPixelsToPoints) {
  DisplayList empty;
  const auto r = cs::build_content_stream(72, empty, 612, 792, nullptr);
  EXPECT_EQ(std::string(r.content.begin(), r.content.end()), kHeader72);
  EXPECT_TRUE(r.fonts.empty());
  EXPECT_TRUE(r.ext_gstates.empty());
  const auto hi = cs::build_content_stream(300, empty, 2550, 3300, nullptr);
  EXPECT_EQ(std::string(hi.content.begin(), hi.content.end()), "0.24 0 0 -0.24 0 792 cm\n0 0 2550 3300 re W n\n");
  // A resolution that makes no page still gives a valid stream.
  const auto zero = cs::build_content_stream(0, empty, 0, 0, nullptr);
  EXPECT_EQ(std::string(zero.content.begin(), zero.content.end()), "0 0 0 0 0 0 cm\n0 0 0 0 re W n\n");
}

TEST(ContentStream, PathSegments) {
  vorn_pdf_writer::Bytes out;
  const PsPath p{MoveTo{0.5, -1}, CurveTo{1, 2, 3, 4, 5.123456, 6}, LineTo{7, 8}, ClosePath{}};
  cs::emit_path(out, p);
  EXPECT_EQ(std::string(out.begin(), out.end()), "0.5 -1 m\n1 2 3 4 5.1235 6 c\n7 8 l\nh\n");
  // A moveto that the next replaces, or that ends the path, starts no
  // subpath; a path of one moveto keeps it.
  const std::pair<PsPath, std::string> moves[] = {
      {PsPath{MoveTo{1, 1}, MoveTo{2, 2}, LineTo{3, 3}, ClosePath{}, MoveTo{2, 2}}, "2 2 m\n3 3 l\nh\n"},
      {PsPath{MoveTo{1, 1}, LineTo{3, 3}, MoveTo{4, 4}, MoveTo{5, 5}, LineTo{6, 6}}, "1 1 m\n3 3 l\n5 5 m\n6 6 l\n"},
      {PsPath{MoveTo{1, 1}}, "1 1 m\n"},
  };
  for (const auto& [path, text] : moves) {
    out.clear();
    cs::emit_path(out, path);
    EXPECT_EQ(std::string(out.begin(), out.end()), text);
  }
  out.clear();
  cs::emit_path(out, PsPath{});
  EXPECT_TRUE(out.empty());
  cs::emit_matrix(out, {1, 0, 0, -1, 0.5, 792});
  EXPECT_EQ(std::string(out.begin(), out.end()), "1 0 0 -1 0.5 792");
}

TEST(ContentStream, FillsWriteTheirColourOnlyWhenItChanges) {
  const DeviceColor red = DeviceColor::from_rgb(1, 0, 0);
  EXPECT_EQ(body({fill_of(DeviceColor::from_gray(0.5)), fill_of(red), fill_of(red), stroke_of(DeviceColor::from_gray(0))}),
            "0.5 g\n" + kSquareText + "f\n" + "1 0 0 rg\n" + kSquareText + "f\n" + kSquareText + "f\n" +
                "0 G\n1 w\n0 J\n0 j\n10 M\n[] 0 d\n" + kSquareText + "S\n");
  EXPECT_EQ(body({fill_of(red, kEvenOdd)}), "1 0 0 rg\n" + kSquareText + "f*\n");
}

TEST(ContentStream, ColourQuantising) {
  vorn_pdf_writer::Bytes out;
  vorn_pdf_writer::GState state;
  auto fill = [&](const DeviceColor& c) {
    out.clear();
    cs::emit_fill_color(out, c, state);
    return std::string(out.begin(), out.end());
  };
  EXPECT_EQ(fill(DeviceColor::from_rgb(0.2, 0.4, 0.6)), "0.2 0.4 0.6 rg\n");
  EXPECT_EQ(fill(DeviceColor::from_rgb(0.20004, 0.4, 0.6)), "");
  EXPECT_EQ(fill(cmyk(0, 0, 0, 1)), "0 0 0 1 k\n");
  EXPECT_EQ(fill(DeviceColor::from_rgb(0, 0, 0)), "0 g\n");
  // Specified in CMYK: CMYK even when neutral, and again after a gray.
  EXPECT_EQ(fill(cmyk(0, 0, 0, 1)), "0 0 0 1 k\n");
  EXPECT_EQ(fill(DeviceColor::from_gray(0.57)), "0.5699 g\n");
  EXPECT_EQ(fill(DeviceColor::from_gray(0.99999)), "0.9999 g\n");
  EXPECT_EQ(fill(DeviceColor::from_rgb(0.5, 0.5, 0.5000001)), "0.5 0.5 0.5 rg\n");
  EXPECT_EQ(fill(DeviceColor::from_rgb(1.7, -0.2, 0.333333)), "1 0 0.3333 rg\n");
  EXPECT_EQ(fill(DeviceColor::from_rgb(1, 0, 0.25)), "1 0 0.25 rg\n");
  EXPECT_EQ(fill(DeviceColor::from_rgb(std::nan(""), 0, 1)), "0 0 1 rg\n");
  out.clear();
  cs::emit_stroke_color(out, DeviceColor::from_rgb(1, 0, 0.25), state);
  EXPECT_EQ(std::string(out.begin(), out.end()), "1 0 0.25 RG\n");
  out.clear();
  cs::emit_fill_color_rgb(out, 0.5, 0.123456, 1);
  EXPECT_EQ(std::string(out.begin(), out.end()), "0.5 0.1235 1 rg ");
  EXPECT_EQ(cs::color_to_pdf(DeviceColor::from_gray(1)).kind, vorn_pdf_writer::QuantizedColor::kGray);
}

TEST(ContentStream, ClipsNestAndInitClipClosesThemAll) {
  const DeviceColor black = DeviceColor::from_gray(0);
  EXPECT_EQ(body({clip_of(), clip_of(kEvenOdd)}), "q\n" + kSquareText + "W n\n" + "q\n" + kSquareText + "W* n\nQ\nQ\n");
  // An InitClip with no clip open writes nothing but forgets the colour.
  EXPECT_EQ(body({fill_of(black), DisplayElement::InitClip{}, fill_of(black)}),
            "0 g\n" + kSquareText + "f\n/RelativeColorimetric ri\n0 g\n" + kSquareText + "f\n");
  // A clip taken away and put back as it was stays open, written once;
  // one put back otherwise is closed and opened again before the next
  // painting.
  EXPECT_EQ(body({clip_of(), fill_of(black), DisplayElement::InitClip{}, clip_of(), fill_of(black)}),
            "q\n" + kSquareText + "W n\n0 g\n" + kSquareText + "f\n" + kSquareText + "f\nQ\n");
  EXPECT_EQ(body({clip_of(), fill_of(black), DisplayElement::InitClip{}, clip_of(kEvenOdd), fill_of(black)}),
            "q\n" + kSquareText + "W n\n0 g\n" + kSquareText + "f\nQ\nq\n" + kSquareText +
                "W* n\n/RelativeColorimetric ri\n0 g\n" + kSquareText + "f\nQ\n");
  // Clips kept in common stay open: only the inner one changes.
  auto other = clip_of();
  other.get_if<DisplayElement::Clip>()->path = PsPath{MoveTo{0, 0}, LineTo{5, 0}, LineTo{5, 5}, ClosePath{}};
  EXPECT_EQ(body({clip_of(), clip_of(), fill_of(black), DisplayElement::InitClip{}, clip_of(), other, fill_of(black)}),
            "q\n" + kSquareText + "W n\nq\n" + kSquareText + "W n\n0 g\n" + kSquareText + "f\nQ\n" +
                "q\n0 0 m\n5 0 l\n5 5 l\nh\nW n\n/RelativeColorimetric ri\n0 g\n" + kSquareText + "f\nQ\nQ\n");
}

TEST(ContentStream, StrokeWithItsOwnMatrix) {
  const DeviceColor black = DeviceColor::from_gray(0);
  auto near = stroke_of(black);
  near.get_if<DisplayElement::Stroke>()->params.ctm = {1 + 1e-11, 0, -1e-11, 1, 0, 5e-11};
  auto scaled = stroke_of(black);
  scaled.get_if<DisplayElement::Stroke>()->params.ctm = {2, 0, 0, 3, 10, 20};
  const std::string first = "0 G\n1 w\n0 J\n0 j\n10 M\n[] 0 d\n" + kSquareText + "S\n";
  // Near enough to the identity: no q, and the tracker is kept.
  EXPECT_EQ(body({near, near}), first + kSquareText + "S\n");
  EXPECT_EQ(body({near, scaled, fill_of(black)}),
            first + "q\n2 0 0 3 10 20 cm\n" + kSquareText + "S\nQ\n" + "/RelativeColorimetric ri\n0 g\n" + kSquareText +
                "f\n");
  // After the Q every parameter is written again.
  EXPECT_EQ(body({scaled, near}), "q\n2 0 0 3 10 20 cm\n" + first + "Q\n/RelativeColorimetric ri\n" + first);
}

TEST(ContentStream, LineState) {
  vorn_pdf_writer::Bytes out;
  vorn_pdf_writer::GState state;
  StrokeParams p;
  p.line_width = 2.5;
  p.line_cap = 1;
  p.line_join = 2;
  p.miter_limit = 4;
  p.dash = {3, 2};
  p.dash_phase = 1;
  auto line = [&]() {
    out.clear();
    cs::emit_line_state(out, p, state);
    return std::string(out.begin(), out.end());
  };
  EXPECT_EQ(line(), "2.5 w\n1 J\n2 j\n4 M\n[3 2] 1 d\n");
  EXPECT_EQ(line(), "");
  p.dash_phase = 0;
  EXPECT_EQ(line(), "[3 2] 0 d\n");
  p.dash = {};
  EXPECT_EQ(line(), "[] 0 d\n");
  p.line_cap = 2;
  p.miter_limit = 10.5;
  EXPECT_EQ(line(), "2 J\n10.5 M\n");
  // A solid line with the start phase -1 writes no dash at first.
  vorn_pdf_writer::GState fresh;
  p.dash_phase = -1;
  out.clear();
  cs::emit_line_state(out, p, fresh);
  EXPECT_EQ(std::string(out.begin(), out.end()), "2.5 w\n2 J\n2 j\n10.5 M\n");
}

TEST(ContentStream, RenderingIntent) {
  const DeviceColor black = DeviceColor::from_gray(0);
  auto with_intent = [&](std::uint8_t intent) {
    auto e = fill_of(black);
    e.get_if<DisplayElement::Fill>()->params.rendering_intent = intent;
    return e;
  };
  const std::string f = kSquareText + "f\n";
  EXPECT_EQ(body({with_intent(0), with_intent(2), with_intent(7), with_intent(2)}),
            "0 g\n" + f + "/Perceptual ri\n" + f + f + "/Perceptual ri\n" + f);
  // After a reset the intent in force is unknown: even 0 is written.
  EXPECT_EQ(body({with_intent(0), DisplayElement::InitClip{}, with_intent(0)}),
            "0 g\n" + f + "/RelativeColorimetric ri\n0 g\n" + f);
}

TEST(ContentStream, ErasePagePaintsWhite) {
  EXPECT_EQ(body({DisplayElement::ErasePage{}, fill_of(DeviceColor::from_gray(1)), fill_of(DeviceColor::from_gray(0))}),
            "1 g 0 0 612 792 re f\n" + kSquareText + "f\n0 g\n" + kSquareText + "f\n");
}

TEST(ContentStream, GlyphOutlinesAreWrittenUnlessTextStandsForThem) {
  auto outline = fill_of(DeviceColor::from_gray(0));
  outline.get_if<DisplayElement::Fill>()->params.glyph_outline = true;
  auto stroked = stroke_of(DeviceColor::from_gray(0));
  stroked.get_if<DisplayElement::Stroke>()->params.glyph_outline = true;
  // After a run, its outlines are the run's text.
  const std::string after_run = body({text_run(1), outline, stroked});
  EXPECT_EQ(after_run.find(" f\n"), std::string::npos) << after_run;
  EXPECT_EQ(after_run.find(" S\n"), std::string::npos) << after_run;
  // Without one (a PDF page's glyphs, a glyph painted by name) they are
  // all there is of the glyphs, and are drawn.
  const std::string alone = body({outline, stroked});
  EXPECT_NE(alone.find(kSquareText + "f\n"), std::string::npos) << alone;
  EXPECT_NE(alone.find("S\n"), std::string::npos) << alone;
  // Another element between the run and the outlines ends what the run
  // stands for.
  const std::string between = body({text_run(1), fill_of(DeviceColor::from_gray(0)), outline});
  const std::string square = kSquareText + "f\n";
  const std::size_t first = between.find(square);
  ASSERT_NE(first, std::string::npos) << between;
  EXPECT_NE(between.find(square, first + square.size()), std::string::npos) << between;
}

TEST(ContentStream, NestedContentIsWrittenInline) {
  const std::string gray = "0.5 g\n" + kSquareText + "f\n";
  DisplayElement::Group group;
  group.content.push(fill_of(DeviceColor::from_gray(0.5)));
  // Groups and visible optional content between q and Q; the state after
  // the Q is what it was at the q, so the colour is written again.
  EXPECT_EQ(body({group, fill_of(DeviceColor::from_gray(0.5))}),
            "q\n" + gray + "Q\n/RelativeColorimetric ri\n" + gray);
  DisplayElement::OptionalContent hidden;  // group 0, hidden by default
  hidden.content.push(fill_of(DeviceColor::from_gray(0.5)));
  EXPECT_EQ(body({hidden}), "");
  DisplayElement::OptionalContent shown{DisplayList{}, OcgVisibility{OcgVisibility::Single{3, true}}};
  shown.content.push(fill_of(DeviceColor::from_gray(0.5)));
  EXPECT_EQ(body({shown}), "q\n" + gray + "Q\n");
  // Soft-masked content selects the ExtGState of its mask inside its q.
  DisplayElement::SoftMasked masked;
  masked.mask.push(fill_of(DeviceColor::from_gray(1)));
  masked.content.push(fill_of(DeviceColor::from_gray(0.5)));
  DisplayList list;
  list.push(masked);
  const auto r = cs::build_content_stream(72, list, 612, 792, nullptr);
  EXPECT_EQ(std::string(r.content.begin(), r.content.end()), kHeader72 + "q\n/GS0 gs\n" + gray + "Q\n");
  ASSERT_EQ(r.soft_masks.size(), 1u);
  EXPECT_EQ(r.soft_masks[0].gs_index, 0u);
  ASSERT_TRUE(r.soft_masks[0].form);
  // The mask form has no page matrix of its own.
  const auto& form = r.soft_masks[0].form->content;
  EXPECT_EQ(std::string(form.begin(), form.end()), "1 g\n" + kSquareText + "f\n");
  // Clips opened inside a group close before its Q.
  DisplayElement::Group clipped;
  clipped.content.push(clip_of());
  EXPECT_EQ(body({clipped}), "q\nq\n" + kSquareText + "W n\nQ\nQ\n");
}

TEST(ContentStream, TextBatchesEndTheColoursInForce) {
  const DeviceColor black = DeviceColor::from_gray(0);
  auto outline = fill_of(black);
  outline.get_if<DisplayElement::Fill>()->params.glyph_outline = true;
  const std::string f = "0 g\n" + kSquareText + "f\n";
  // A fill after text writes its colour again, however many runs the
  // batch held; the outlines beside the runs change nothing.
  EXPECT_EQ(body({fill_of(black), text_run(1), outline, text_run(1), fill_of(black)}), f + f);
  // Outlines no run stands for are paint of their own.
  EXPECT_EQ(body({fill_of(black), outline, fill_of(black)}), f + kSquareText + "f\n" + kSquareText + "f\n");
}

TEST(ContentStream, AClipPutBackAsItWasKeepsTheTextBatch) {
  auto run = text_run(1);
  run.get_if<DisplayElement::Text>()->params->font_size = 12;
  const auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // A grestore after each run puts the same clip back: one text object
  // inside one clip.
  const std::string kept = body({clip_of(), run, DisplayElement::InitClip{}, clip_of(), run});
  EXPECT_EQ(count(kept, "BT\n"), 1u) << kept;
  EXPECT_EQ(count(kept, "W n\n"), 1u) << kept;
  // Another clip ends the batch inside the first one, then opens.
  const std::string other = body({clip_of(), run, DisplayElement::InitClip{}, clip_of(kEvenOdd), run});
  EXPECT_EQ(count(other, "BT\n"), 2u) << other;
  EXPECT_NE(other.find("ET\nQ\nq\n" + kSquareText + "W* n\nBT\n"), std::string::npos) << other;
}

}  // namespace
