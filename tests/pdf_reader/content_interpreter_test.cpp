// The content interpreter on hand-written content: the display lists it
// makes, the state it leaves, and the guards against hostile content.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "pdf_reader/content/interpreter.h"
#include "pdf_reader/test_doc.h"

namespace {

using namespace vorn_pdf_reader;
using vorn_geometry::ClosePath;
using vorn_geometry::CurveTo;
using vorn_geometry::LineTo;
using vorn_geometry::MoveTo;
using vorn_geometry::PsPath;
using vorn_graphics::DisplayElement;
using vorn_test::TestDoc;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

PdfDict dict_of(std::string_view text) {
  PdfObj o = TestDoc::parse(text);
  return o.as_dict() ? *o.as_dict() : PdfDict{};
}

// An interpreter over a small document, identity page matrix unless given.
struct Page {
  TestDoc doc;
  vorn_graphics::IccCache icc;
  std::unordered_set<std::uint32_t> off;
  std::unique_ptr<ContentInterpreter> in;

  explicit Page(std::string_view resources = "<< >>", Matrix6 page = kIdentityMatrix) { make(resources, page); }
  void make(std::string_view resources, Matrix6 page = kIdentityMatrix) {
    in = std::make_unique<ContentInterpreter>(doc.resolver(), dict_of(resources), page, icc, true, off);
  }
  ContentInterpreter& operator()(std::string_view content) {
    EXPECT_TRUE(in->interpret_stream(bytes_of(content)).has_value()) << content;
    return *in;
  }
  const std::vector<DisplayElement>& elements() const { return in->display_list.elements; }
};

std::vector<std::size_t> kinds(const std::vector<DisplayElement>& els) {
  std::vector<std::size_t> k;
  for (const auto& e : els) k.push_back(e.kind());
  return k;
}

const PsPath& fill_path(const DisplayElement& e) { return e.get_if<DisplayElement::Fill>()->path; }

TEST(ContentLoop, EmptyAndCommentOnlyStreamsDrawNothing) {
  for (std::string_view s : {"", "   \n\t", "% only a comment\n  % another"}) {
    Page r;
    r(s);
    EXPECT_TRUE(r.elements().empty()) << s;
    EXPECT_TRUE(r.in->operands.empty());
  }
}

TEST(ContentLoop, FreshStateDefaults) {
  Page r;
  const PdfGraphicsState& g = r.in->gstate;
  EXPECT_EQ(g.fill_color, DeviceColor::from_rgb(0, 0, 0));
  EXPECT_EQ(g.line_width, 1.0);
  EXPECT_EQ(g.miter_limit, 10.0);
  EXPECT_EQ(g.flatness, 1.0);
  EXPECT_EQ(g.fill_alpha, 1.0);
  EXPECT_EQ(g.stroke_alpha, 1.0);
  EXPECT_EQ(g.blend_mode, 0);
  EXPECT_TRUE(g.dash_array.empty());
  EXPECT_TRUE(g.text_knockout);
  EXPECT_EQ(g.horizontal_scaling, 1.0);
  EXPECT_EQ(g.font_size, 0.0);
}

TEST(ContentLoop, RectangleFillsInDeviceSpace) {
  Page r("<< >>", Matrix6{2, 0, 0, -2, 0, 100});
  r("10 10 5 5 re f");
  ASSERT_EQ(kinds(r.elements()), (std::vector<std::size_t>{DisplayElement::kFill}));
  EXPECT_EQ(fill_path(r.elements()[0]),
            (PsPath{MoveTo{20, 80}, LineTo{30, 80}, LineTo{30, 70}, LineTo{20, 70}, ClosePath{}}));
}

}  // namespace
