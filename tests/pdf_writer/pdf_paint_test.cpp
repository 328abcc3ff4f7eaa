// Paint state in content streams and the objects behind it: quantised and
// spot colours, the ExtGStates of overprint, screens, transfer, black
// generation, alpha and blend mode, tint and sampled functions, image
// conversion and placement, shading objects.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <zlib.h>

#include "common/text_pattern.h"
#include "graphics/display_list.h"
#include "pdf_writer/content_stream.h"
#include "pdf_writer/font_tracker.h"
#include "pdf_writer/image_ops.h"
#include "pdf_writer/pdf_device.h"
#include "pdf_writer/shading_ops.h"

namespace {

using namespace std::string_literals;
using namespace vorn_graphics;
using vorn_geometry::ClosePath;
using vorn_geometry::LineTo;
using vorn_geometry::MoveTo;
using vorn_pdf_writer::Bytes;
using vorn_pdf_writer::PdfWriter;
namespace cs = vorn_pdf_writer::content_stream;
namespace dev = vorn_pdf_writer::pdf_device;
namespace sh = vorn_pdf_writer::shading_ops;

namespace paint_pages {

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string body_of(const PdfWriter& w, std::uint32_t id) { return text(**w.body(id)); }

// The data of an uncompressed stream object.
std::string stream_data(const PdfWriter& w, std::uint32_t id) {
  const std::string b = body_of(w, id);
  const auto at = b.find("stream\n");
  const auto end = b.rfind("\nendstream");
  return at == std::string::npos ? "" : b.substr(at + 7, end - at - 7);
}

const PsPath kBox{MoveTo{0, 0}, LineTo{1, 0}, LineTo{1, 1}, ClosePath{}};

DisplayElement fill(const FillParams& p) {
  DisplayElement::Fill f;
  f.params = p;
  f.path = kBox;
  return f;
}

vorn_pdf_writer::ContentStreamResult build(const std::vector<DisplayElement>& elements) {
  DisplayList list;
  for (const auto& e : elements) list.push(e);
  return cs::build_content_stream(72, list, 10, 10, nullptr);
}

// The content after the header and before the first path.
std::vector<std::string> ops(const vorn_pdf_writer::ContentStreamResult& r) {
  std::vector<std::string> lines;
  std::string s = text(r.content);
  std::size_t at = s.find(" re W n\n") + 8;
  while (at < s.size()) {
    const auto nl = s.find('\n', at);
    const std::string line = s.substr(at, nl - at);
    at = nl + 1;
    if (line.ends_with(" m") || line.ends_with(" l") || line == "h" || line == "f") continue;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace paint_pages

TEST(PdfPaint, QuantisationTruncates) {
  const struct {
    double v;
    const char* fill;
  } cases[] = {
      {0.57, "0.5699 g"}, {0.99999, "0.9999 g"}, {0.333333, "0.3333 g"}, {1.7, "1 g"}, {-0.2, "0 g"},
      {0.5, "0.5 g"},     {std::nan(""), "0 0 0 rg"},  // NaN is not equal to itself: not gray
  };
  for (const auto& c : cases) {
    Bytes out;
    vorn_pdf_writer::GState st;
    cs::emit_fill_color(out, DeviceColor::from_gray(c.v), st);
    EXPECT_EQ(paint_pages::text(out), std::string(c.fill) + "\n") << c.v;
  }
  // Closer than 1/10000: one operator.
  Bytes out;
  vorn_pdf_writer::GState st;
  cs::emit_fill_color(out, DeviceColor::from_rgb(0.2, 0.4, 0.6), st);
  cs::emit_fill_color(out, DeviceColor::from_rgb(0.20004, 0.4, 0.6), st);
  EXPECT_EQ(paint_pages::text(out), "0.2 0.4 0.6 rg\n");
}

namespace paint_pages {

SpotColor spot(std::vector<std::string> names, std::vector<double> tints) {
  SpotColor s;
  s.tints = std::move(tints);
  if (names.size() == 1 && names[0].starts_with("sep:"))
    s.space.names = names[0].substr(4);
  else
    s.space.names = std::move(names);
  auto t = std::make_shared<TintLookupTable>();
  t->inputs = 1;
  t->outputs = 1;
  t->grid_points = 2;
  t->samples = {0, 1};
  s.space.tint = t;
  return s;
}

}  // namespace paint_pages

TEST(PdfPaint, SpotColoursShareSpacesAndKeepTheirTintsInOrder) {
  const struct {
    std::vector<std::string> first, second;
    std::vector<double> tints;
    const char* written;  // the second colour's operator line
    const char* name;     // its space
  } cases[] = {
      {{"Cyan", "Magenta"}, {"Magenta", "Cyan"}, {0.7, 0.2}, "0.2 0.7 scn", "CS0"},
      {{"A", "B", "C"}, {"C", "A", "B"}, {0.3, 0.1, 0.2}, "0.1 0.2 0.3 scn", "CS0"},
      {{"A", "A", "B"}, {"B", "A", "A"}, {0.9, 0.1, 0.2}, "0.1 0.2 0.9 scn", "CS0"},
      {{"A", "B"}, {"A", "B"}, {0.1, 0.2}, "0.1 0.2 scn", "CS0"},
      // Same single colorant, but a Separation and a DeviceN: two spaces.
      {{"sep:Gold"}, {"Gold"}, {0.5}, "0.5 scn", "CS1"},
      // Other colorants: other spaces.
      {{"A", "B"}, {"A", "C"}, {0.1, 0.2}, "0.1 0.2 scn", "CS1"},
  };
  for (const auto& c : cases) {
    vorn_pdf_writer::GState st;
    vorn_pdf_writer::SpotNameMap names;
    std::vector<std::pair<std::string, SpotColorSpace>> spaces;
    Bytes out;
    cs::emit_fill_color_spot(out, paint_pages::spot(c.first, std::vector<double>(c.tints.size(), 0.0)), st, names,
                             spaces);
    Bytes second;
    cs::emit_fill_color_spot(second, paint_pages::spot(c.second, c.tints), st, names, spaces);
    const std::string s = paint_pages::text(second);
    EXPECT_EQ(s.substr(s.rfind('\n', s.size() - 2) + 1), std::string(c.written) + "\n") << c.written;
    EXPECT_EQ(*st.fill_cs, c.name) << c.written;
  }
  // No tints: nothing is selected or set.
  vorn_pdf_writer::GState st;
  vorn_pdf_writer::SpotNameMap names;
  std::vector<std::pair<std::string, SpotColorSpace>> spaces;
  Bytes out;
  cs::emit_fill_color_spot(out, paint_pages::spot({"sep:Gold"}, {}), st, names, spaces);
  EXPECT_EQ(paint_pages::text(out), "");
  EXPECT_TRUE(spaces.empty());
}

namespace paint_pages {

// The data of a stream object, inflated when it is compressed.
std::string inflate(const PdfWriter& w, std::uint32_t id) {
  const std::string raw = stream_data(w, id);
  if (body_of(w, id).find("/Filter /FlateDecode") == std::string::npos) return raw;
  std::string out(1 << 20, '\0');
  uLongf len = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(raw.data()),
                 raw.size()) != Z_OK)
    return "inflate failed";
  out.resize(len);
  return out;
}

}  // namespace paint_pages

TEST(PdfPaint, TintGridIsWrittenFirstInputFastest) {
  const auto b32 = [](int k) { return static_cast<float>((k * 32 + 0.5) / 255.0); };
  const struct {
    std::uint32_t inputs, outputs, grid;
    std::vector<float> samples;
    std::string bytes;
    const char* size;
  } cases[] = {
      // Grid points (0,0) (0,1) (1,0) (1,1) hold a b c d: written a c b d.
      {2, 1, 2, {0.1f, 0.2f, 0.3f, 0.4f}, "\x19\x4C\x33\x66", "[2 2]"},
      // Three inputs: table position (i0 g + i1) g + i2, i0 varying fastest.
      {3, 1, 2, {b32(0), b32(1), b32(2), b32(3), b32(4), b32(5), b32(6), b32(7)},
       std::string("\x00\x80\x40\xC0\x20\xA0\x60\xE0", 8), "[2 2 2]"},
      // Two outputs per point stay together.
      {2, 2, 2, {0, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f}, std::string("\x00\x19\x66\x7F\x33\x4C\x99\xB2", 8),
       "[2 2]"},
      // One input: stored order, truncated (0.5 gives 127), clamped.
      {1, 1, 4, {0, 0.5f, 1, 7}, std::string("\x00\x7F\xFF\xFF", 4), "[4]"},
      // A table shorter than its grid reads nothing past its end.
      {2, 1, 2, {1, 1}, std::string("\xFF\x00\xFF\x00", 4), "[2 2]"},
  };
  for (const auto& c : cases) {
    TintLookupTable t;
    t.inputs = c.inputs;
    t.outputs = c.outputs;
    t.grid_points = c.grid;
    t.samples = c.samples;
    PdfWriter w;
    const auto id = dev::build_tint_function(t, w);
    const std::string b = paint_pages::body_of(w, id);
    EXPECT_NE(b.find("/Size " + std::string(c.size) + "\n"), std::string::npos) << b;
    EXPECT_EQ(paint_pages::inflate(w, id), c.bytes) << c.size;
  }
  // One input, 256 points, four outputs: 1024 bytes, four ranges.
  TintLookupTable t;
  t.outputs = 4;
  t.grid_points = 256;
  t.samples.assign(1024, 0.25f);
  PdfWriter w;
  const auto id = dev::build_tint_function(t, w);
  EXPECT_EQ(paint_pages::inflate(w, id).size(), 1024u);
  EXPECT_NE(paint_pages::body_of(w, id).find("/Domain [0 1]\n/Range [0 1 0 1 0 1 0 1]\n/Size [256]\n"),
            std::string::npos);
}

TEST(PdfPaint, SampledOneInputFunctions) {
  std::vector<double> identity(256);
  for (int i = 0; i < 256; ++i) identity[i] = i / 255.0;
  PdfWriter w;
  const auto id = dev::build_type0_function(identity, w);
  std::string want;
  for (int i = 0; i < 256; ++i) want.push_back(static_cast<char>(i));
  EXPECT_EQ(paint_pages::stream_data(w, id), want);
  EXPECT_NE(paint_pages::body_of(w, id).find("/Range [0 1]\n/Size [256]\n/BitsPerSample 8\n/Length 256\n>>"),
            std::string::npos);
  const std::vector<double> ucr{-1, 0, 1, 0.5, -7, std::nan("")};
  const auto sid = dev::build_type0_function_signed(ucr, w);
  EXPECT_EQ(paint_pages::stream_data(w, sid), std::string("\x00\x80\xFF\xBF\x00", 5) + std::string(1, '\x00'));
  EXPECT_NE(paint_pages::body_of(w, sid).find("/Range [-1 1]"), std::string::npos);
  // 0.5 rounds half away from zero.
  EXPECT_EQ(paint_pages::stream_data(w, dev::build_type0_function(std::vector<double>{0.5}, w)), "\x80");
}

namespace paint_pages {

FillParams with_screen(SharedScreen s) {
  FillParams p;
  p.halftone.screen = std::move(s);
  return p;
}

}  // namespace paint_pages

TEST(PdfPaint, ExtGStatesAreSharedAndResetWhenTheStateGoesBack) {
  auto h = std::make_shared<HalftoneScreen>();
  auto h2 = std::make_shared<HalftoneScreen>(*h);
  const FillParams none;
  // One shared screen a thousand times: one ExtGState, one gs.
  std::vector<DisplayElement> many(1000, paint_pages::fill(paint_pages::with_screen(h)));
  auto r = paint_pages::build(many);
  EXPECT_EQ(r.ext_gstates.size(), 1u);
  EXPECT_EQ(r.halftones.size(), 1u);
  EXPECT_EQ(paint_pages::ops(r), (std::vector<std::string>{"/GS0 gs", "0 g"}));
  // Equal screens from two setscreen calls: two.
  r = paint_pages::build(
      {paint_pages::fill(paint_pages::with_screen(h)), paint_pages::fill(paint_pages::with_screen(h2))});
  EXPECT_EQ(r.ext_gstates.size(), 2u);
  // H, none, H: the reset in between, then H again from the map.
  r = paint_pages::build({paint_pages::fill(paint_pages::with_screen(h)), paint_pages::fill(none),
                          paint_pages::fill(paint_pages::with_screen(h))});
  EXPECT_EQ(paint_pages::ops(r), (std::vector<std::string>{"/GS0 gs", "0 g", "/GS1 gs", "/GS0 gs"}));
  ASSERT_EQ(r.ext_gstates.size(), 2u);
  EXPECT_EQ(r.ext_gstates[1].entries.size(), 2u);
  EXPECT_EQ(paint_pages::text(r.ext_gstates[1].entries[1].first), "HT");
  // Transfer and black generation the same way.
  FillParams tr;
  tr.transfer.single = std::make_shared<std::vector<double>>(256, 0.5);
  FillParams bg;
  bg.bg_ucr.black_generation = std::make_shared<std::vector<double>>(256, 0.5);
  r = paint_pages::build(
      {paint_pages::fill(tr), paint_pages::fill(none), paint_pages::fill(bg), paint_pages::fill(none)});
  EXPECT_EQ(paint_pages::ops(r), (std::vector<std::string>{"/GS0 gs", "0 g", "/GS1 gs", "/GS2 gs", "/GS3 gs"}));
  ASSERT_EQ(r.ext_gstates.size(), 4u);
  EXPECT_EQ(paint_pages::text(r.ext_gstates[1].entries[1].first), "TR2");
  EXPECT_EQ(paint_pages::text(r.ext_gstates[3].entries[1].first), "BG2");
  EXPECT_EQ(paint_pages::text(r.ext_gstates[3].entries[2].first), "UCR2");
  // Overprint on, off, on: two dictionaries, the first selected again.
  FillParams op;
  op.overprint = true;
  r = paint_pages::build({paint_pages::fill(op), paint_pages::fill(none), paint_pages::fill(op)});
  EXPECT_EQ(paint_pages::ops(r), (std::vector<std::string>{"/GS0 gs", "0 g", "/GS1 gs", "/GS0 gs"}));
  // A page that never changes any of them has no ExtGState, also after a
  // stroke with its own matrix.
  DisplayElement::Stroke s;
  s.params.ctm = {2, 0, 0, 2, 0, 0};
  s.path = paint_pages::kBox;
  r = paint_pages::build({paint_pages::fill(none), s, paint_pages::fill(none)});
  EXPECT_TRUE(r.ext_gstates.empty());
}

TEST(PdfPaint, ParametersSetBeforeAQAreStillKnownAfterIt) {
  auto h = std::make_shared<HalftoneScreen>();
  const FillParams none;
  DisplayElement::Stroke s;
  s.params.ctm = {2, 0, 0, 2, 0, 0};
  s.path = paint_pages::kBox;
  // The screen set before the stroke's q is in force after its Q: a fill
  // without a screen resets it.
  auto r = paint_pages::build({paint_pages::fill(paint_pages::with_screen(h)), s, paint_pages::fill(none)});
  const auto ops = paint_pages::ops(r);
  ASSERT_GE(ops.size(), 2u);
  ASSERT_GE(ops.size(), 3u);
  EXPECT_EQ(ops[ops.size() - 3], "/GS1 gs") << paint_pages::text(r.content);
  EXPECT_EQ(paint_pages::text(r.ext_gstates.at(1).entries.at(1).first), "HT");
  // An InitClip without open clips writes no Q: the screen stays, and so
  // does the need to reset it.
  r = paint_pages::build(
      {paint_pages::fill(paint_pages::with_screen(h)), DisplayElement::InitClip{}, paint_pages::fill(none)});
  EXPECT_EQ(r.ext_gstates.size(), 2u);
  // Alpha set inside a group ends with its Q.
  FillParams half;
  half.alpha = 0.5;
  DisplayElement::Group g;
  g.content.push(paint_pages::fill(half));
  r = paint_pages::build({g, paint_pages::fill(half)});
  EXPECT_EQ(paint_pages::ops(r),
            (std::vector<std::string>{"q", "/GS0 gs", "0 g", "Q", "/RelativeColorimetric ri", "/GS0 gs", "0 g"}));
}

TEST(PdfPaint, AlphaAndBlendModes) {
  const struct {
    double fill_alpha, stroke_alpha;
    std::uint8_t blend;
    std::vector<std::string> entries;  // key=value of every ExtGState made
  } cases[] = {
      {1, 1, 0, {}},
      {0.5, 1, 0, {"ca=0.5"}},
      {1, 0.25, 0, {"CA=0.25"}},
      {1, 1, kBlendMultiply, {"BM=/Multiply"}},
      {1.5, -1, kBlendLuminosity, {"BM=/Luminosity", "CA=0"}},
      {1, 1, 200, {}},  // out of range acts as Normal
  };
  for (const auto& c : cases) {
    FillParams f;
    f.alpha = c.fill_alpha;
    f.blend_mode = c.blend;
    DisplayElement::Stroke s;
    s.params.alpha = c.stroke_alpha;
    s.params.blend_mode = c.blend;
    s.path = paint_pages::kBox;
    const auto r = paint_pages::build({paint_pages::fill(f), s});
    std::vector<std::string> got;
    for (const auto& d : r.ext_gstates) {
      ASSERT_EQ(d.entries.size(), 2u);
      Bytes v;
      d.entries[1].second.write_to(v);
      got.push_back(paint_pages::text(d.entries[1].first) + "=" + paint_pages::text(v));
    }
    EXPECT_EQ(got, c.entries) << c.fill_alpha << " " << int(c.blend);
  }
}

// A group with an opacity, blend mode, isolation or knockout of its own is
// a transparency-group form painted under its alpha and blend mode; a plain
// group stays inline.
TEST(PdfPaint, GroupsWithTheirOwnCompositingAreForms) {
  using F = vorn_graphics::ColorFamily;
  const struct {
    const char* what;
    double alpha;
    std::uint8_t blend;
    bool isolated, knockout;
    F family;
    std::vector<std::string> ops;  // the page's lines around the group
    std::string group;             // the form's /Group, empty when inline
  } cases[] = {
      {"plain", 1, 0, false, false, F::Rgb, {"q", "0 g", "Q"}, ""},
      {"unknown blend mode", 1, 200, false, false, F::Unspecified, {"q", "0 g", "Q"}, ""},
      {"quarter", 0.25, 0, false, false, F::Rgb, {"q", "/GS0 gs", "/GS1 gs", "/Fm0 Do", "Q"},
       "<</S /Transparency\n/I false\n/K false\n/CS /DeviceRGB\n>>"},
      {"multiply", 1, kBlendMultiply, false, false, F::Unspecified, {"q", "/GS0 gs", "/Fm0 Do", "Q"},
       "<</S /Transparency\n/I false\n/K false\n>>"},
      {"isolated", 1, 0, true, false, F::Gray, {"q", "/Fm0 Do", "Q"},
       "<</S /Transparency\n/I true\n/K false\n/CS /DeviceGray\n>>"},
      {"knockout", 1, 0, false, true, F::Cmyk, {"q", "/Fm0 Do", "Q"},
       "<</S /Transparency\n/I false\n/K true\n/CS /DeviceCMYK\n>>"},
  };
  for (const auto& c : cases) {
    DisplayElement::Group g;
    g.params.alpha = c.alpha;
    g.params.blend_mode = c.blend;
    g.params.isolated = c.isolated;
    g.params.knockout = c.knockout;
    g.params.color_family = c.family;
    g.params.bbox = {2, 3, 8, 9};
    g.content.push(paint_pages::fill(FillParams{}));
    const auto r = paint_pages::build({g});
    EXPECT_EQ(paint_pages::ops(r), c.ops) << c.what;
    ASSERT_EQ(r.group_forms.size(), c.group.empty() ? 0u : 1u) << c.what;
    if (c.group.empty()) continue;
    // The form paints the content from the start values of alpha and
    // blend mode; the page selects the group's own.
    const auto& form = *r.group_forms[0].form;
    EXPECT_EQ(paint_pages::text(form.content), "/RelativeColorimetric ri\n0 g\n0 0 m\n1 0 l\n1 1 l\nh\nf\n") << c.what;
    for (const auto& d : r.ext_gstates) {
      Bytes v;
      d.entries.at(1).second.write_to(v);
      const std::string key = paint_pages::text(d.entries.at(1).first);
      if (key == "ca" || key == "CA") {
        EXPECT_EQ(paint_pages::text(v), "0.25") << c.what;
      } else {
        EXPECT_EQ(key + "=" + paint_pages::text(v), "BM=/Multiply") << c.what;
      }
    }
    PdfWriter w;
    Bytes rb;
    vorn_pdf_writer::PdfObj::dict(dev::build_resources(w, r)).write_to(rb);
    const std::string rs = paint_pages::text(rb);
    const auto m = vorn_test::TextPattern("/XObject <</Fm0 (\\d+) 0 R").first_match(rs);
    ASSERT_FALSE(m.empty()) << rs;
    const std::string body = paint_pages::body_of(w, std::stoul(m[1]));
    EXPECT_NE(body.find("/Subtype /Form\n/BBox [2 3 8 9]\n/Group " + c.group + "\n/Resources <<>>\n/Length "),
              std::string::npos)
          << c.what << "\n" << body;
  }
  // Without a box of its own the group covers the page.
  DisplayElement::Group g;
  g.params.alpha = 0.5;
  g.content.push(paint_pages::fill(FillParams{}));
  PdfWriter w;
  Bytes rb;
  vorn_pdf_writer::PdfObj::dict(dev::build_resources(w, paint_pages::build({g}))).write_to(rb);
  EXPECT_NE(paint_pages::text(rb).find("/Fm0 "), std::string::npos);
  bool boxed = false;
  for (std::uint32_t id = 1; id < 10; ++id)
    if (const auto b = w.body(id); b && paint_pages::text(**b).find("/BBox [0 0 10 10]\n/Group") != std::string::npos)
      boxed = true;
  EXPECT_TRUE(boxed);
}

// A mask whose transfer turns its values around writes that transfer, a
// two-sample function from 1 to 0.
TEST(PdfPaint, SoftMaskTransfer) {
  for (const bool invert : {false, true}) {
    DisplayElement::SoftMasked sm;
    sm.params.luminosity = true;
    sm.params.invert_transfer = invert;
    sm.mask.push(paint_pages::fill(FillParams{}));
    sm.content.push(paint_pages::fill(FillParams{}));
    const auto r = paint_pages::build({sm});
    ASSERT_EQ(r.soft_masks.size(), 1u);
    PdfWriter w;
    Bytes rb;
    vorn_pdf_writer::PdfObj::dict(dev::build_resources(w, r)).write_to(rb);
    const std::string rs = paint_pages::text(rb);
    const auto m = vorn_test::TextPattern("/GS0 (\\d+) 0 R").first_match(rs);
    ASSERT_FALSE(m.empty()) << rs;
    const std::string gs = paint_pages::body_of(w, std::stoul(m[1]));
    const auto tr = vorn_test::TextPattern("/G \\d+ 0 R\n/TR (\\d+) 0 R\n>>").first_match(gs);
    const bool has_tr = !tr.empty();
    EXPECT_EQ(has_tr, invert) << gs;
    if (!has_tr) continue;
    const std::uint32_t fn = std::stoul(tr[1]);
    EXPECT_NE(paint_pages::body_of(w, fn).find("/FunctionType 0\n/Domain [0 1]\n/Range [0 1]\n/Size [2]\n"),
              std::string::npos)
        << paint_pages::body_of(w, fn);
    EXPECT_EQ(paint_pages::stream_data(w, fn), "\xFF\x00"s);
  }
}

// A mask's form is clipped to the mask's own box, in the space the
// ExtGState is selected in (device pixels on a page, the cell's space in a
// pattern cell); only a mask without a usable box covers the page, or in a
// cell everything the cell can reach.
TEST(PdfPaint, SoftMaskFormsTakeTheMasksBox) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    Rect4 bbox;
    bool in_cell;
    const char* written;
  } cases[] = {
      {"own box", {2, 3, 8, 9}, false, "[2 3 8 9]"},
      {"corners swapped", {8, 9, 2, 3}, false, "[2 3 8 9]"},
      {"partly off the page", {-4, 5, 30, 6.5}, false, "[-4 5 30 6.5]"},
      {"no box", {0, 0, 0, 0}, false, "[0 0 10 10]"},
      {"flat box", {2, 3, 8, 3}, false, "[0 0 10 10]"},
      {"endless box", {0, 0, inf, 5}, false, "[0 0 10 10]"},
      {"own box in a cell", {1, 2, 3, 4}, true, "[1 2 3 4]"},
      {"no box in a cell", {0, 0, 0, 0}, true, "[-1000000 -1000000 1000000 1000000]"},
  };
  for (const auto& c : cases) {
    DisplayElement::SoftMasked sm;
    sm.params.luminosity = true;
    sm.params.bbox = c.bbox;
    sm.mask.push(paint_pages::fill(FillParams{}));
    sm.content.push(paint_pages::fill(FillParams{}));
    vorn_pdf_writer::ContentStreamResult r;
    vorn_pdf_writer::FontTracker t;
    if (c.in_cell) {
      vorn_pdf_writer::PatternRef p;
      p.cell.push(sm);
      r = cs::build_tile_content_stream(p, t);
    } else {
      r = paint_pages::build({sm});
    }
    ASSERT_EQ(r.soft_masks.size(), 1u) << c.what;
    PdfWriter w;
    Bytes rb;
    vorn_pdf_writer::PdfObj::dict(dev::build_resources(w, r)).write_to(rb);
    const std::string rs = paint_pages::text(rb);
    const auto m = vorn_test::TextPattern("/GS0 (\\d+) 0 R").first_match(rs);
    ASSERT_FALSE(m.empty()) << c.what << "\n" << rs;
    const std::string gs = paint_pages::body_of(w, std::stoul(m[1]));
    const auto g = vorn_test::TextPattern("/G (\\d+) 0 R").first_match(gs);
    ASSERT_FALSE(g.empty()) << c.what << "\n" << gs;
    const std::string form = paint_pages::body_of(w, std::stoul(g[1]));
    EXPECT_NE(form.find("/Subtype /Form\n/BBox " + std::string(c.written) + "\n/Group "), std::string::npos)
        << c.what << "\n" << form;
  }
}

// An uncoloured pattern's cell paints in the colour of the fill that uses
// it: its own colour operators are left out, the rest is written.
TEST(PdfPaint, UncolouredCellsCarryNoColour) {
  FillParams green;
  green.color = DeviceColor::from_rgb(0, 0.5, 0);
  FillParams spot;
  spot.spot = SpotColor{};
  spot.spot->space.names = std::string("Gold");
  spot.spot->tints = {0.5};
  spot.alpha = 0.5;
  DisplayElement::Stroke s;
  s.params.color = DeviceColor::from_rgb(0, 0, 1);
  s.params.line_width = 3;
  s.path = paint_pages::kBox;
  DisplayElement::Image stencil;
  stencil.params.width = 1;
  stencil.params.height = 1;
  stencil.params.color_space.v = ImageColorSpace::StencilMask{DeviceColor::from_rgb(1, 0, 0), true};
  stencil.samples = std::make_shared<std::vector<std::uint8_t>>(1, 0);
  // The stencil, and text filled in red, then text of a stroked font in
  // blue, at the spot fill's alpha so that no further ExtGState is needed.
  stencil.params.alpha = 0.5;
  auto run = [](const DeviceColor& colour, std::uint32_t font_paint_type) {
    DisplayElement::Text e;
    e.params->codes = "A";
    e.params->font_name = "Helvetica";
    e.params->font_dict = 7;
    e.params->font_type = 1;
    e.params->font_size = 12;
    e.params->font_matrix = {12, 0, 0, 12, 0, 0};
    e.params->color = colour;
    e.params->paint_type = font_paint_type;
    e.params->stroke_width = 2;
    e.params->fill_alpha = 0.5;
    return DisplayElement(std::move(e));
  };
  vorn_pdf_writer::PatternRef p;
  for (const auto& e :
       std::vector<DisplayElement>{paint_pages::fill(green), paint_pages::fill(spot), s, stencil,
                                   run(DeviceColor::from_rgb(1, 0, 0), 1), run(DeviceColor::from_rgb(0, 0, 1), 2)})
    p.cell.push(e);
  const vorn_test::TextPattern colour("(^|\n)[^\n]*( (rg|g|k|RG|G|K|cs|CS|scn|SCN)| rg )(\n|$)");
  for (const int paint_type : {1, 2}) {
    p.paint_type = paint_type;
    vorn_pdf_writer::FontTracker t;
    const auto r = cs::build_tile_content_stream(p, t);
    const std::string c = paint_pages::text(r.content);
    EXPECT_EQ(colour.found_in(c), paint_type == 1) << c;
    EXPECT_NE(c.find("3 w\n"), std::string::npos) << c;
    // Both runs are written, the stroked one still stroked at its width.
    EXPECT_EQ(vorn_test::TextPattern("BT\n/F0 1 Tf\n(1 0 0 rg\n)?[^\n]* Tm\n<41> Tj\nET\n").found_in(c), true) << c;
    EXPECT_NE(c.find("2 w\n1 Tr\n"), std::string::npos) << c;
    EXPECT_EQ(c.find("1 0 0 rg\n") != std::string::npos, paint_type == 1) << c;
    EXPECT_EQ(c.find("0 0 1 RG\n") != std::string::npos, paint_type == 1) << c;
    EXPECT_NE(c.find("/Im0 Do"), std::string::npos) << c;
    EXPECT_EQ(r.ext_gstates.size(), 1u) << c;  // the alpha stays
    EXPECT_EQ(r.spot_color_spaces.size(), paint_type == 1 ? 1u : 0u);
  }
}

TEST(PdfPaint, HalftoneValues) {
  auto screen = [](double f) {
    auto s = std::make_shared<HalftoneScreen>();
    s->frequency = f;
    s->angle = 45.5;
    return SharedScreen(s);
  };
  const struct {
    std::array<bool, 4> present;
    bool single;
    const char* default_freq;  // the screen behind /Default, or "" for /HT /Default
  } cases[] = {
      {{true, true, true, true}, false, "4"},
      {{true, true, true, false}, true, "9"},    // the single (gray) screen
      {{false, true, true, false}, false, "2"},  // the first present one
      {{false, false, false, false}, false, ""},
  };
  for (const auto& c : cases) {
    vorn_pdf_writer::HalftoneRef ref;
    ref.per_colorant.emplace();
    for (std::size_t i = 0; i < 4; ++i)
      if (c.present[i]) (*ref.per_colorant)[i] = screen(static_cast<double>(i + 1));
    if (c.single) ref.screen = screen(9);
    PdfWriter w;
    const auto v = dev::build_halftone_ht(ref, w);
    Bytes out;
    v.write_to(out);
    if (!*c.default_freq) {
      EXPECT_EQ(paint_pages::text(out), "/Default");
      continue;
    }
    const std::string dict = paint_pages::body_of(w, std::get<vorn_pdf_writer::PdfObj::Ref>(v.v).number);
    EXPECT_NE(dict.find("/HalftoneType 5\n"), std::string::npos);
    const auto at = dict.find("/Default ");
    ASSERT_NE(at, std::string::npos) << dict;
    const auto def = static_cast<std::uint32_t>(std::stoul(dict.substr(at + 9)));
    EXPECT_NE(paint_pages::body_of(w, def).find("/Frequency " + std::string(c.default_freq) + "\n/Angle 45.5\n"),
              std::string::npos);
  }
}

namespace paint_pages {

ImageParams image(ImageColorSpace space, std::uint32_t w, std::uint32_t h) {
  ImageParams p;
  p.color_space = std::move(space);
  p.width = w;
  p.height = h;
  return p;
}

}  // namespace paint_pages

TEST(PdfPaint, ImageMatrix) {
  const struct {
    Matrix6 image_matrix, ctm;
    std::uint32_t w, h;
    std::array<double, 6> want;
  } cases[] = {
      {{64, 0, 0, -32, 0, 32}, kIdentity6, 64, 32, {1, 0, 0, 1, 0, 0}},
      {{3, 0, 0, -3, 0, 3}, kIdentity6, 3, 3, {1, 0, 0, 1, 0, 0}},
      {{2, 0, 0, -2, 0, 2}, {40, 0, 0, -40, 10, 782}, 2, 2, {40, 0, 0, -40, 10, 782}},
      // Singular: the identity as inverse.
      {{0, 0, 0, 0, 0, 0}, kIdentity6, 4, 5, {4, 0, 0, -5, 0, 5}},
      {{1, 0, 0, 1, 0, 0}, {2, 0, 0, 2, 10, 10}, 4, 5, {8, 0, 0, -10, 10, 20}},
  };
  for (const auto& c : cases) {
    ImageParams p = paint_pages::image(ImageColorSpace::DeviceGray{}, c.w, c.h);
    p.image_matrix = c.image_matrix;
    p.ctm = c.ctm;
    const auto m = cs::compute_image_matrix(p);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(m[i], c.want[i], 1e-9) << i;
    Bytes out;
    cs::emit_matrix(out, m);
    Bytes want;
    cs::emit_matrix(want, c.want);
    EXPECT_EQ(paint_pages::text(out), paint_pages::text(want));
  }
}

TEST(PdfPaint, ImageConversion) {
  const Bytes rgba{1, 2, 3, 255, 4, 5, 6, 255, 7};
  auto x = vorn_pdf_writer::image_ops::convert_image(rgba, paint_pages::image(ImageColorSpace::Rgba{}, 2, 1));
  EXPECT_EQ(x.samples, (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_FALSE(x.smask);
  x = vorn_pdf_writer::image_ops::convert_image(Bytes{1, 2, 3, 255, 4, 5, 6, 0},
                                                paint_pages::image(ImageColorSpace::Rgba{}, 2, 1));
  EXPECT_EQ(x.smask, (Bytes{255, 0}));
  // A stencil of polarity false is inverted, padding bits too.
  ImageColorSpace::StencilMask st;
  st.color = DeviceColor::from_rgb(1, 0, 0);
  x = vorn_pdf_writer::image_ops::convert_image(Bytes{0x80, 0x0F}, paint_pages::image(st, 3, 2));
  EXPECT_EQ(x.samples, (Bytes{0x7F, 0xF0}));
  EXPECT_TRUE(x.is_mask);
  EXPECT_EQ(x.bits_per_component, 1u);
  // Lab to RGB: one RGB triple a pixel; a short input converts only the
  // pixels it backs, whatever W and H say.
  x = vorn_pdf_writer::image_ops::convert_image(Bytes{255, 128, 128}, paint_pages::image(ImageColorSpace::Lab{}, 1, 1));
  ASSERT_EQ(x.samples.size(), 3u);
  EXPECT_GE(x.samples[0], 250);
  x = vorn_pdf_writer::image_ops::convert_image(Bytes{255, 128, 128},
                                                paint_pages::image(ImageColorSpace::Lab{}, 60000, 60000));
  EXPECT_EQ(x.samples.size(), 3u);
  // An Indexed image over an ICC base names DeviceRGB as base.
  ImageColorSpace::Indexed ix;
  ix.base = ImageColorSpace{ImageColorSpace::IccBased{}};
  ix.hival = 1;
  ix.lookup = {1, 2, 3, 4, 5, 6};
  x = vorn_pdf_writer::image_ops::convert_image(Bytes{0, 1}, paint_pages::image(ix, 2, 1));
  PdfWriter w;
  Bytes out;
  dev::build_pdf_colorspace(x.color_space, false, 0, w).write_to(out);
  EXPECT_TRUE(paint_pages::text(out).starts_with("[/Indexed /DeviceRGB 1 ")) << paint_pages::text(out);
  // A colour key of k values is written as k ranges; of 2k, as it is.
  for (const auto& [key, want] : std::vector<std::pair<Bytes, std::string>>{
           {{1, 2, 3}, "/Mask [1 1 2 2 3 3]"}, {{1, 2, 3, 4, 5, 6}, "/Mask [1 2 3 4 5 6]"}}) {
    vorn_pdf_writer::ImageXObject im;
    im.color_space = vorn_pdf_writer::PdfColorSpace::DeviceRGB{};
    im.width = im.height = 1;
    im.samples = {0, 0, 0};
    im.mask_color = key;
    PdfWriter w2;
    const auto id = vorn_pdf_writer::PdfDevice::build_image_xobject(w2, im);
    EXPECT_NE(paint_pages::body_of(w2, id).find(want), std::string::npos) << paint_pages::body_of(w2, id);
  }
}

TEST(PdfPaint, ImagesAsTheirJpegData) {
  namespace io = vorn_pdf_writer::image_ops;
  auto jpeg = std::make_shared<vorn_graphics::ImageJpeg>();
  jpeg->data = std::make_shared<const Bytes>(Bytes{0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9});
  // Written as the data came, in its device space; the Decode and the
  // ColorTransform only where the record asks for them.
  struct Case {
    ImageColorSpace space;
    bool inverted;
    std::optional<std::uint8_t> color_transform;
    std::vector<std::string> has, lacks;
  };
  const Case cases[] = {
      {ImageColorSpace::DeviceRGB{}, false, std::nullopt,
       {"/ColorSpace /DeviceRGB", "/BitsPerComponent 8", "/Filter /DCTDecode", "/Length 7"},
       {"/Decode", "/DecodeParms", "FlateDecode"}},
      {ImageColorSpace::DeviceCMYK{}, true, std::nullopt, {"/Decode [1 0 1 0 1 0 1 0]"}, {"/DecodeParms"}},
      {ImageColorSpace::DeviceRGB{}, false, 0, {"/DecodeParms <</ColorTransform 0"}, {"/Decode "}},
      {ImageColorSpace::DeviceGray{}, false, std::nullopt, {"/ColorSpace /DeviceGray"}, {"/Decode"}},
  };
  for (const Case& c : cases) {
    jpeg->inverted = c.inverted;
    jpeg->color_transform = c.color_transform;
    const auto x = io::convert_jpeg_image(jpeg, paint_pages::image(c.space, 4, 2));
    ASSERT_TRUE(x);
    EXPECT_TRUE(x->samples.empty());
    PdfWriter w;
    const std::string body = paint_pages::body_of(w, vorn_pdf_writer::PdfDevice::build_image_xobject(w, *x));
    for (const std::string& has : c.has) EXPECT_NE(body.find(has), std::string::npos) << has << " in " << body;
    for (const std::string& lacks : c.lacks) EXPECT_EQ(body.find(lacks), std::string::npos) << lacks << " in " << body;
    EXPECT_NE(body.find(std::string("stream\n\xFF\xD8\x01\x02\x03\xFF\xD9\nendstream")), std::string::npos);
  }
  // Samples in any other space, or under a colour key, are written as
  // samples.
  EXPECT_FALSE(io::convert_jpeg_image(jpeg, paint_pages::image(ImageColorSpace::Rgba{}, 4, 2)));
  ImageParams keyed = paint_pages::image(ImageColorSpace::DeviceRGB{}, 4, 2);
  keyed.mask_color = Bytes{0, 0, 0};
  EXPECT_FALSE(io::convert_jpeg_image(jpeg, keyed));
  EXPECT_FALSE(io::convert_jpeg_image(nullptr, paint_pages::image(ImageColorSpace::DeviceRGB{}, 4, 2)));
}

TEST(PdfPaint, ShadingObjects) {
  ColorStop red, blue;
  red.color = DeviceColor::from_rgb(1, 0, 0);
  blue.color = DeviceColor::from_rgb(0, 0, 1);
  blue.position = 1;
  PdfWriter w;
  const std::vector<ColorStop> stops{red, blue};
  const auto fn = sh::build_sampled_function(w, stops, 3);
  EXPECT_NE(paint_pages::body_of(w, fn).find("/Range [0 1 0 1 0 1]\n/Size [256]"), std::string::npos);
  // Empty meshes and patch sets still make streams with full dictionaries.
  MeshShadingParams mesh;
  const auto m = sh::build_mesh_shading(w, mesh);
  EXPECT_NE(paint_pages::body_of(w, m).find(
                "/ShadingType 4\n/ColorSpace /DeviceGray\n/BitsPerCoordinate 16\n"
                "/BitsPerComponent 8\n/BitsPerFlag 8\n/Decode [0 1 0 1 0 1]\n/Length 0\n>>\nstream\n"),
            std::string::npos)
      << paint_pages::body_of(w, m);
  PatchShadingParams none;
  EXPECT_NE(paint_pages::body_of(w, sh::build_patch_shading(w, none)).find("/ShadingType 6\n"), std::string::npos);
  // A type 7 set whose second patch has 12 points still gives 16 a patch.
  PatchShadingParams pp;
  pp.color_space = ShadingColorSpace::DeviceRGB{};
  ShadingPatch p16, p12;
  p16.points.assign(16, {0, 0});
  p12.points.assign(12, {10, 10});
  pp.patches = {p16, p12};
  const auto pid = sh::build_patch_shading(w, pp);
  const std::string b = paint_pages::body_of(w, pid);
  EXPECT_NE(b.find("/ShadingType 7\n"), std::string::npos);
  EXPECT_EQ(paint_pages::inflate(w, pid).size(), 2u * (1 + 16 * 4 + 4 * 3));
  // A mesh on a vertical line is still 2 * (0.001 h + 1) wide.
  ShadingTriangle t;
  t.vertices[0].point = {5, 0};
  t.vertices[1].point = {5, 100};
  t.vertices[2].point = {5, 50};
  mesh.triangles = {t};
  const std::string mb = paint_pages::body_of(w, sh::build_mesh_shading(w, mesh));
  EXPECT_NE(mb.find("/Decode [3.9 6.1 -1.1 101.1 0 1]"), std::string::npos) << mb;
}

TEST(PdfPaint, ExtGStatesAreCompletedByPageAssembly) {
  // Transfer for all four components with only the second table.
  vorn_pdf_writer::TransferFunctionRef t;
  t.per_component = true;
  t.functions = {nullptr, std::make_shared<std::vector<double>>(2, 1.0), nullptr, nullptr};
  PdfWriter w;
  Bytes out;
  dev::build_transfer_tr2(t, w).write_to(out);
  EXPECT_TRUE(vorn_test::TextPattern("\\[/Identity \\d+ 0 R /Identity /Identity\\]").matches(paint_pages::text(out)))
      << paint_pages::text(out);
  // GS1 gains its HT after its own entries, numbered after the halftone.
  vorn_pdf_writer::ContentStreamResult r;
  r.ext_gstates.resize(2);
  for (auto& d : r.ext_gstates) vorn_pdf_writer::push_entry(d.entries, "Type", vorn_pdf_writer::PdfObj::name("ExtGState"));
  r.halftones.push_back(vorn_pdf_writer::HalftoneRef{std::nullopt, std::make_shared<HalftoneScreen>(), 1});
  PdfWriter pw;
  const auto res = dev::build_resources(pw, r);
  Bytes rb;
  vorn_pdf_writer::PdfObj::dict(res).write_to(rb);
  const std::string rs = paint_pages::text(rb);
  const auto m = vorn_test::TextPattern("/GS0 (\\d+) 0 R\n/GS1 (\\d+) 0 R").first_match(rs);
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(paint_pages::body_of(pw, std::stoul(m[1])), "<</Type /ExtGState\n>>");
  const auto gs1_id = std::stoul(m[2]);
  const std::string gs1 = paint_pages::body_of(pw, gs1_id);
  const auto ht = vorn_test::TextPattern("^<</Type /ExtGState\n/HT (\\d+) 0 R\n>>$").first_match(gs1);
  ASSERT_FALSE(ht.empty()) << gs1;
  EXPECT_LT(std::stoul(ht[1]), gs1_id);
}

}  // namespace
