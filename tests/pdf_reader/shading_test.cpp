// Shading dictionaries into display elements, and sh and patterns in the
// content interpreter, on hand-written objects.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "pdf_reader/content/interpreter.h"
#include "pdf_reader/lexer.h"
#include "pdf_reader/resolver.h"
#include "pdf_reader/shading.h"
#include "pdf_reader/test_doc.h"
#include "pdf_reader/zlib_test_data.h"

namespace {

using namespace vorn_pdf_reader;
using vorn_graphics::DisplayElement;
using vorn_test::TestDoc;
using K = DisplayElement::Kind;

// The span borrows the text without copying it, so the string behind it must outlive the call that
// reads the span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Returns a copy, since the parsed object dies with this call. Text that does not parse to a
// dictionary gives an empty one, so a slip in a case's resources shows up as resources that are
// not found.
PdfDict dict_of(std::string_view text) {
  PdfObj o = TestDoc::parse(text);
  return o.as_dict() ? *o.as_dict() : PdfDict{};
}

// Looks at the top level only: the contents of a group or of a pattern cell need a call of their
// own.
std::vector<std::size_t> kinds(const std::vector<DisplayElement>& els) {
  std::vector<std::size_t> k;
  for (const auto& e : els) k.push_back(e.kind());
  return k;
}
using Kinds = std::vector<std::size_t>;

// Takes ints so that cases can write values above 127, and appends one at a time so that zero
// bytes are kept. A plain string literal would end at its first zero.
std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// With N 1 the colour at t is (1 - t, 0, t), so t = 0.8 gives (0.2, 0, 0.8), the value the mesh
// case expects.
constexpr std::string_view kRedToBlue = "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";

// One call of handle_shading on a document the case has filled.
struct Shade {
  TestDoc doc;
  vorn_graphics::IccCache icc;
  // Set before run(): the fields a case changes here are the ones it expects to find in the
  // element's parameters.
  PdfGraphicsState gs;
  vorn_graphics::DisplayList out;
  // Empty after a success. It also stays as it was when run() finds no dictionary, so a false
  // result with an empty error means the object did not resolve to one.
  std::string error;

  // `object` is the shading as the resources hold it: a dictionary's text
  // or "N 0 R".
  bool run(std::string_view object) {
    // Both forms go to handle_shading: the object as written, which may be a reference to a
    // stream, and the dictionary found behind it. A mesh needs the first, because its vertex data
    // are in the stream and not in the dictionary.
    const PdfObj obj = TestDoc::parse(object);
    auto target = doc.resolver().deref(obj);
    const PdfDict* dict = target ? target->dict_or_stream_dict() : nullptr;
    if (!dict) return false;
    auto r = shading::handle_shading(obj, *dict, gs, doc.resolver(), out, icc);
    error = r ? "" : r.error().message();
    return r.has_value();
  }
  const std::vector<DisplayElement>& elements() const { return out.elements; }
  template <class T>
  const T& at(std::size_t i) const {
    // The element must exist and hold a T. at() throws on a bad index, but the pointer from get_if
    // is dereferenced as it is, so check the result of run() and be sure of the kind first.
    return *out.elements.at(i).get_if<T>();
  }
};

// ---- the prologue and its errors ----

TEST(Shading, ErrorsAndBackground) {
  struct Case {
    std::string_view dict;
    std::string_view error;
    // What the display list holds after the call, failed or not. An error does not take back a
    // background that was already pushed.
    Kinds pushed;
  };
  const std::string ramp = std::string("/Function ") + std::string(kRedToBlue);
  // The rows fix the order of the checks. The type is read first, so a real 2.0 or a reference to
  // no object fails before the background is painted. Then comes the background, then Coords, then
  // Function: a type 2 without either reports Coords. The unknown types 0 and 8 are no error and
  // leave just the background, if there is one.
  const std::vector<Case> cases = {
      {"<< /ShadingType 2.0 /Background [1 0 0] >>", "shading missing ShadingType", {}},
      {"<< /ShadingType 5 0 R >>", "shading missing ShadingType", {}},
      {"<< /ShadingType 8 /Background [1 0 0] >>", "", {K::kFill}},
      {"<< /ShadingType 0 >>", "", {}},
      {"<< /ShadingType 2 /Background [0 1 0] >>", "axial shading missing Coords", {K::kFill}},
      {"<< /ShadingType 2 /Coords [0 0 1] >>", "axial Coords needs 4 values", {}},
      {"<< /ShadingType 3 >>", "radial shading missing Coords", {}},
      {"<< /ShadingType 3 /Coords [0 0 1 1 1] >>", "radial Coords needs 6 values", {}},
      {"<< /ShadingType 2 /Coords [0 0 1 1] >>", "shading missing Function", {}},
      {"<< /ShadingType 2 /Coords [0 0 1 1] /Function null >>", "shading Function is null", {}},
      {"<< /ShadingType 1 >>", "shading missing Function", {}},
  };
  for (const Case& c : cases) {
    // A fresh document and list for each row, so that elements of one row are not counted in the
    // next.
    Shade s;
    EXPECT_EQ(s.run(c.dict), c.error.empty()) << c.dict;
    EXPECT_EQ(s.error, c.error) << c.dict;
    EXPECT_EQ(kinds(s.elements()), c.pushed) << c.dict;
  }

  // The background covers the device in the shading's space.
  Shade s;
  // Type 8 paints nothing of its own, so element 0 can only be the background. One component in
  // DeviceGray must come out as a gray, not as an RGB colour.
  ASSERT_TRUE(s.run("<< /ShadingType 8 /ColorSpace /DeviceGray /Background [0.5] >>"));
  const auto& bg = s.at<DisplayElement::Fill>(0);
  EXPECT_EQ(bg.params.color, DeviceColor::from_gray(0.5));
  EXPECT_EQ(bg.params.fill_rule, vorn_graphics::kNonZero);
  // Points 0 and 2 are opposite corners of the rectangle, which reaches from -1e6 to 1e6. std::get
  // throws if the path is built from other segments.
  EXPECT_EQ(std::get<vorn_geometry::MoveTo>(bg.path[0]).x, -1e6);
  EXPECT_EQ(std::get<vorn_geometry::LineTo>(bg.path[2]).y, 1e6);
}

// ---- ramps ----

TEST(Shading, AxialAndRadialFields) {
  Shade s;
  // These three values differ from what a plain page would have, so the checks below can tell
  // copied state from defaults.
  s.gs.ctm = {2, 0, 0, 2, 5, 5};
  s.gs.fill_alpha = 0.5;
  s.gs.blend_mode = 3;
  // Coords has a fifth number here. The first four are used and the 99 is dropped, while a BBox of
  // five numbers is refused altogether.
  const std::string dict = "<< /ShadingType 2 /Coords [0 0 100 0 99] /Extend [true 1] /BBox [0 0 1 1 1] "
                           "/ColorSpace /NoSuchSpace /Function " + std::string(kRedToBlue) + " >>";
  ASSERT_TRUE(s.run(dict)) << s.error;
  const auto& a = s.at<DisplayElement::AxialShading>(0).params;
  EXPECT_EQ(a.stops.size(), 64u) << "an exponential function needs no samples: the floor";
  // 64 stops make 63 equal intervals, with a stop at either end, so stop 1 is at 1/63 and the last
  // one has the colour at t = 1.
  EXPECT_DOUBLE_EQ(a.stops[1].position, 1.0 / 63);
  EXPECT_EQ(a.stops.back().color, DeviceColor::from_rgb(0, 0, 1));
  EXPECT_EQ(a.coords, (std::array<double, 4>{0, 0, 100, 0}));
  EXPECT_TRUE(a.extend_start);
  EXPECT_FALSE(a.extend_end) << "only booleans count";
  EXPECT_FALSE(a.bbox) << "five numbers are no box";
  EXPECT_EQ(a.ctm, (Matrix6{2, 0, 0, 2, 5, 5}));
  EXPECT_EQ(a.alpha, 0.5);
  EXPECT_EQ(a.blend_mode, 3);
  EXPECT_EQ(a.color_space.kind(), 1u) << "an unresolvable space is painted as DeviceRGB";

  Shade r;
  ASSERT_TRUE(r.run("<< /ShadingType 3 /Coords [0 0 0 10 10 5] /Extend [true] /BBox [0 0 10 10] /Function " +
                    std::string(kRedToBlue) + " >>"));
  const auto& p = r.at<DisplayElement::RadialShading>(0).params;
  EXPECT_EQ(p.coords, (std::array<double, 6>{0, 0, 0, 10, 10, 5}));
  EXPECT_FALSE(p.extend_start) << "one element counts as none";
  EXPECT_EQ(p.bbox, (vorn_graphics::Rect4{0, 0, 10, 10}));
}

TEST(Shading, StopsFollowSamplesAndDiscontinuities) {
  // A sampled function of 5000 samples asks for more stops than the cap.
  Shade big;
  // 5000 samples of 8 bits with one output are exactly 5000 bytes of data.
  big.doc.stream(4, "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [5000] /BitsPerSample 8",
                 std::string(5000, '\x80'));
  ASSERT_TRUE(big.run("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] /Function 4 0 R >>"))
      << big.error;
  EXPECT_EQ(big.at<DisplayElement::AxialShading>(0).params.stops.size(), 1024u);

  // Red up to 3, blue from 3, over the Domain [2 4]: a hard step at t 0.5.
  Shade s;
  // The shading gives no Domain of its own, so positions run over the function's: (3 - 2) / (4 -
  // 2) = 0.5.
  ASSERT_TRUE(s.run("<< /ShadingType 2 /Coords [0 0 1 0] /Function << /FunctionType 3 /Domain [2 4] "
                    "/Bounds [3] /Encode [0 1 0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] "
                    "/C1 [1 0 0] /N 1 >> << /FunctionType 2 /Domain [0 1] /C0 [0 0 1] /C1 [0 0 1] /N 1 >>] >> >>"))
      << s.error;
  const auto& stops = s.at<DisplayElement::AxialShading>(0).params.stops;
  // The floor of 64 plus two stops for the step, one just below 0.5 and one at it. No regular stop
  // falls on 0.5, since that would be 31.5 / 63, so nothing coincides.
  ASSERT_EQ(stops.size(), 66u);
  // Comparing for equality is sound because 0.5 is exact in binary and (3 - 2) / 2 has no
  // rounding.
  const auto step = std::find_if(stops.begin(), stops.end(), [](const auto& st) { return st.position == 0.5; });
  ASSERT_NE(step, stops.end());
  // The bound itself belongs to the second function, so the stop at 0.5 is already blue and the
  // one 1e-10 before it is still red.
  EXPECT_EQ(step->color, DeviceColor::from_rgb(0, 0, 1));
  EXPECT_DOUBLE_EQ((step - 1)->position, 0.5 - 1e-10);
  EXPECT_EQ((step - 1)->color, DeviceColor::from_rgb(1, 0, 0));
  // The extra stops must be merged into their place and not appended after the regular ones.
  EXPECT_TRUE(std::is_sorted(stops.begin(), stops.end(),
                             [](const auto& a, const auto& b) { return a.position < b.position; }));
}

// ---- function-based ----

TEST(Shading, FunctionImageSizeAndSamples) {
  struct Case {
    std::string_view matrix;
    std::uint32_t cols, rows;
  };
  // The matrix scales the unit square, and the image takes its size from that: 0.5 is raised to
  // the floor of 2, 10000 is cut to the cap of 2048, and 3 is kept. Columns and rows are limited
  // separately.
  for (const Case& c : {Case{"[0.5 0 0 0.5 0 0]", 2, 2}, Case{"[10000 0 0 3 0 0]", 2048, 3}}) {
    Shade s;
    // The function gets x and y, pops y and pushes two zeros, which leaves (x, 0, 0).
    s.doc.stream(4, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ pop 0 0 }");
    ASSERT_TRUE(s.run("<< /ShadingType 1 /Matrix " + std::string(c.matrix) + " /Function 4 0 R >>")) << s.error;
    const auto& img = s.at<DisplayElement::Image>(0);
    EXPECT_EQ(img.params.width, c.cols) << c.matrix;
    EXPECT_EQ(img.params.height, c.rows) << c.matrix;
    // The negative fourth entry with the offset turns the rows over: y = 0 goes to rows and y = 1
    // goes to 0.
    EXPECT_EQ(img.params.image_matrix, (Matrix6{double(c.cols), 0, 0, -double(c.rows), 0, double(c.rows)}));
    // Four bytes a pixel. This is an ASSERT because the lines below index into the samples.
    ASSERT_EQ(img.samples->size(), std::size_t{c.cols} * c.rows * 4);
    // Red is x: the first column at x = 0.5 / cols, the last near 1.
    EXPECT_EQ((*img.samples)[0], static_cast<std::uint8_t>(0.5 / c.cols * 255 + 0.5)) << c.matrix;
    // Samples are taken at pixel centres and rounded by adding 0.5 before the cut to a byte. With
    // 2 columns the centres are 0.25 and 0.75, giving 64 and 191.
    EXPECT_EQ((*img.samples)[(c.cols - 1) * 4], static_cast<std::uint8_t>((c.cols - 0.5) / c.cols * 255 + 0.5));
    // The fourth byte of a pixel is full, so the image is opaque.
    EXPECT_EQ((*img.samples)[3], 255);
  }
}

// ---- meshes ----

TEST(Shading, ParametricMeshAndCtm) {
  Shade s;
  s.gs.ctm = {1, 0, 0, 1, 10, 20};
  // Three vertices with flag 0; the parameter decodes over [1 0], so raw 51
  // is t = 0.8 and u = 0.2.
  s.doc.stream(4, "/ShadingType 4 /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
                  "/Decode [0 255 0 255 1 0] /BBox [0 0 10 10] /Function " + std::string(kRedToBlue),
               bytes({0, 0, 0, 51, 0, 100, 0, 51, 0, 0, 100, 51}));
  // Each vertex is four bytes: flag, x, y, parameter. The points are (0, 0), (100, 0) and (0,
  // 100), all with raw 51. 51 / 255 = 0.2, and over [1 0] that decodes to t = 1 - 0.2 = 0.8.
  ASSERT_TRUE(s.run("4 0 R")) << s.error;
  const auto& m = s.at<DisplayElement::MeshShading>(0).params;
  ASSERT_EQ(m.triangles.size(), 1u);
  const auto& v = m.triangles[0].vertices[1];
  ASSERT_EQ(v.components.size(), 1u);
  // The component kept is not t but its place between the ends of the Decode range: (0.8 - 1) / (0
  // - 1) = 0.2. The colour table runs in the same direction.
  EXPECT_NEAR(v.components[0], 0.2, 1e-9);
  EXPECT_NEAR(v.color.rgb[0], 0.2, 1e-9) << "the function at t = 0.8";
  EXPECT_NEAR(v.color.rgb[2], 0.8, 1e-9);
  EXPECT_EQ(v.point, (std::array<double, 2>{110, 20})) << "in device space";
  // The points and the box have already been through the CTM, so the element carries the identity.
  // Keeping the CTM here would move the mesh twice.
  EXPECT_EQ(m.ctm, vorn_graphics::kIdentity6);
  EXPECT_EQ(m.bbox, (vorn_graphics::Rect4{10, 20, 20, 30}));
  ASSERT_TRUE(m.color_table);
  EXPECT_EQ(m.color_table->size(), 256u);
  EXPECT_EQ(m.color_table->front(), DeviceColor::from_rgb(0, 0, 1)) << "entry 0 is t0 = 1";
}

TEST(Shading, MeshCasesWithoutFunction) {
  // RGB components of 8 bits over [0 1]; two vertices per row by default.
  const std::string rgb = "/BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 255 0 255 0 1 0 1 0 1]";
  // A lattice vertex has no flag: five bytes for x, y, red, green and blue. The four are (0, 0)
  // red, (10, 0) green, (0, 10) blue and (10, 10) white, which make one cell of two triangles.
  const std::string lattice = bytes({0, 0, 255, 0, 0, 10, 0, 0, 255, 0, 0, 10, 0, 0, 255, 10, 10, 255, 255, 255});
  struct Case {
    std::string name, dict, data;
    std::size_t triangles;
    std::string error;
  };
  // A Function that is a name is treated as absent and the components are read as colour. A short
  // or missing Decode is no error either: the mesh comes out empty.
  const std::vector<Case> cases = {
      {"lattice of two rows", "/ShadingType 5 " + rgb, lattice, 2, ""},
      {"Function a name", "/ShadingType 5 /Function /Foo " + rgb, lattice, 2, ""},
      {"Decode of two numbers", "/ShadingType 5 /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 255]", lattice,
       0, ""},
      {"no Decode", "/ShadingType 6 /BitsPerCoordinate 8 /BitsPerComponent 8", lattice, 0, ""},
  };
  for (const Case& c : cases) {
    Shade s;
    s.doc.stream(4, c.dict, c.data);
    EXPECT_EQ(s.run("4 0 R"), c.error.empty()) << c.name;
    // The element is pushed even when the mesh is empty, and the lines below rely on there being
    // one.
    ASSERT_EQ(s.elements().size(), 1u) << c.name;
    if (const auto* m = s.elements()[0].get_if<DisplayElement::MeshShading>()) {
      EXPECT_EQ(m->params.triangles.size(), c.triangles) << c.name;
      if (c.triangles) {
        EXPECT_EQ(m->params.triangles[0].vertices[0].color, DeviceColor::from_rgb(1, 0, 0)) << c.name;
        // A colour table goes with a function. Here the vertices have real colours and there is
        // nothing to look up.
        EXPECT_FALSE(m->params.color_table) << c.name;
      }
    } else {
      EXPECT_TRUE(s.elements()[0].get_if<DisplayElement::PatchShading>()->params.patches.empty()) << c.name;
    }
  }

  // A mesh that is no stream fails after its background.
  Shade d;
  // The entries are the same as above, but a direct dictionary has no data to read. As with the
  // axial case, the background stays in the list after the failure.
  EXPECT_FALSE(d.run("<< /ShadingType 4 /Background [1 1 1] " + rgb + " >>"));
  EXPECT_EQ(d.error, "expected a stream object");
  EXPECT_EQ(kinds(d.elements()), (Kinds{K::kFill}));
}

TEST(Shading, TransformBbox) {
  EXPECT_FALSE(shading::transform_bbox(std::nullopt, kIdentityMatrix));
  // This matrix sends (x, y) to (-y, x), so the corner (10, 20) lands on (-20, 10). The result is
  // put in order again, with the smaller value first on each axis.
  EXPECT_EQ(shading::transform_bbox(vorn_graphics::Rect4{0, 0, 10, 20}, Matrix6{0, 1, -1, 0, 0, 0}),
            (vorn_graphics::Rect4{-20, 0, 0, 10}));
  // Even under the identity, 0 * NaN is NaN, so both coordinates of the two corners with the NaN x
  // are lost. The corners (10, 0) and (10, 20) are left, and they make a box of no width.
  const double nan = std::nan("");
  EXPECT_EQ(shading::transform_bbox(vorn_graphics::Rect4{nan, 0, 10, 20}, kIdentityMatrix),
            (vorn_graphics::Rect4{10, 0, 10, 20}))
      << "a NaN corner never wins";
}

// ---- sh and patterns in the interpreter ----

// A page over a document whose objects the test adds first.
struct Page {
  TestDoc doc;
  vorn_graphics::IccCache icc;
  std::unordered_set<std::uint32_t> off;
  // Null until make() is called. It is declared last so that it is destroyed first, before the
  // document, the cache and the set it was built with.
  std::unique_ptr<ContentInterpreter> in;

  // Starts a new interpreter, with a fresh graphics state and an empty display list.
  void make(std::string_view resources, Matrix6 page = kIdentityMatrix) {
    in = std::make_unique<ContentInterpreter>(doc.resolver(), dict_of(resources), page, icc, true, off);
  }
  // Calls run on the same interpreter, so graphics state and elements carry over from one to the
  // next. The stream as a whole must succeed, also when an operator in it fails or the page's
  // budget runs out: tests of those cases look at the state, the list or stderr instead.
  ContentInterpreter& operator()(std::string_view content) {
    EXPECT_TRUE(in->interpret_stream(bytes_of(content)).has_value()) << content;
    return *in;
  }
  // The error of one operator's handler with these operands: names,
  // integers and reals separated by spaces.
  std::string error_of(ContentOp op, std::string_view operands) {
    // Cleared before and after, so that the handler sees just these operands and the next content
    // stream does not inherit them.
    in->operands.clear();
    for (std::size_t i = 0; i < operands.size();) {
      // For the last word find() gives npos, which min() brings back to the end of the text. Words
      // must be separated by exactly one space: an empty word would reach stoll, which throws.
      const std::size_t end = std::min(operands.find(' ', i), operands.size());
      const std::string_view word = operands.substr(i, end - i);
      // The name is stored without its slash. Whether a number has a point decides between real
      // and integer, so "1" and "1.0" are different operands.
      if (word.starts_with('/')) in->operands.push_back(Operand{Operand::Variant(std::in_place_index<Operand::kName>, Bytes(word.substr(1)))});
      else if (word.find('.') != std::string_view::npos) in->operands.push_back(Operand{std::stod(std::string(word))});
      else in->operands.push_back(Operand{std::int64_t{std::stoll(std::string(word))}});
      i = end + 1;
    }
    const auto& t = content_ops::operator_table();
    ContentOpHandler h = t.handlers[static_cast<std::size_t>(op)];
    // scn and SCN are sent straight to the pattern handlers, so a case can reach them whatever the
    // current colour space is.
    if (op == ContentOp::scn) h = t.pattern_fill;
    if (op == ContentOp::SCN) h = t.pattern_stroke;
    // The handler's signature asks for a lexer. An empty one will do, as the operands are already
    // in place.
    Lexer none;
    auto r = h(*in, none);
    in->operands.clear();
    return r ? "" : r.error().message();
  }
  const std::vector<DisplayElement>& elements() const { return in->display_list.elements; }
};

TEST(ShadingOperator, ErrorsAndElements) {
  Page p;
  p.make("<< >>");
  EXPECT_EQ(p.error_of(ContentOp::sh, "/Sh0"), "no Shading resources");
  // There are still no Shading resources here, so this error shows that the operand is checked
  // before the resources are looked at.
  EXPECT_EQ(p.error_of(ContentOp::sh, "5"), "sh: expected name");

  Page q;
  q.doc.stream(4, "/ShadingType 4 /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 255 0 255 0 1] "
                  "/ColorSpace /DeviceGray", bytes({0, 0, 0, 0, 0, 9, 0, 255, 0, 0, 9, 255}));
  // An unknown type paints nothing and gives no error. Had the first /S entry been taken, the list
  // below would be empty.
  q.doc.object(5, "<< /ShadingType 9 >>");
  q.make("<< /Shading << /S 5 0 R /S 4 0 R /A [1] >> >>", Matrix6{1, 0, 0, -1, 0, 100});
  EXPECT_EQ(q.error_of(ContentOp::sh, "/Nope"), "Shading /Nope not found");
  EXPECT_EQ(q.error_of(ContentOp::sh, "/A"), "Shading is not a dict");
  q("/S sh");
  ASSERT_EQ(kinds(q.elements()), (Kinds{K::kMeshShading})) << "the later of two entries, through its reference";
  const auto& m = q.elements()[0].get_if<DisplayElement::MeshShading>()->params;
  // The second vertex is (9, 0), and the page matrix turns y into 100 - y.
  EXPECT_EQ(m.triangles.at(0).vertices[1].point, (std::array<double, 2>{9, 100})) << "under the CTM";
}

// A shading painted again takes the stops and the colour space its first
// use made, shared with it, and its own matrix; a shading written straight
// into the resources is sampled at each use, to the same stops.
TEST(ShadingOperator, AShadingPaintedAgainIsSampledOnce) {
  Page p;
  // The stack holds t 0 0 0, and the roll by -1 brings the lowest value to the top: 0 0 0 t. A
  // tint therefore becomes that much black.
  p.doc.stream(4, "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]", "{ 0 0 0 4 -1 roll }");
  const std::string ramp =
      "<< /ShadingType 2 /Coords [0 0 1 0] /Extend [true true] /ColorSpace [/Separation /Gold /DeviceCMYK 4 0 R] "
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [0.2] /C1 [0.9] /N 1 >> >>";
  p.doc.object(5, ramp);
  // The same ramp twice: /S through a reference, /D written in place. Elements 0 and 1 come from
  // /S, 2 and 3 from /D.
  p.make("<< /Shading << /S 5 0 R /D " + ramp + " >> >>");
  p("/S sh q 2 0 0 2 10 10 cm /S sh Q /D sh /D sh");
  ASSERT_EQ(kinds(p.elements()), (Kinds{K::kAxialShading, K::kAxialShading, K::kAxialShading, K::kAxialShading}));
  const auto& first = p.elements()[0].get_if<DisplayElement::AxialShading>()->params;
  const auto& again = p.elements()[1].get_if<DisplayElement::AxialShading>()->params;
  // Equal begin() means the same storage, not just equal values. The direct shading is checked the
  // other way round further down.
  EXPECT_EQ(first.stops.begin(), again.stops.begin());
  EXPECT_EQ(first.ctm, kIdentityMatrix);
  EXPECT_EQ(again.ctm, (Matrix6{2, 0, 0, 2, 10, 10}));
  EXPECT_EQ(first.color_space.kind(), again.color_space.kind());
  EXPECT_TRUE(again.cmyk_source);
  const auto& direct = p.elements()[2].get_if<DisplayElement::AxialShading>()->params;
  const auto& direct_again = p.elements()[3].get_if<DisplayElement::AxialShading>()->params;
  EXPECT_NE(direct.stops.begin(), direct_again.stops.begin());
  // The stops a single call samples, and a ramp of 0.2 to 0.9 of a spot colour through black.
  Shade fresh;
  fresh.doc.stream(4, "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]", "{ 0 0 0 4 -1 roll }");
  fresh.doc.object(5, ramp);
  // A separate document and cache give stops that cannot have come from the page's reuse, so they
  // serve as the reference.
  ASSERT_TRUE(fresh.run("5 0 R")) << fresh.error;
  const auto& sampled = fresh.at<DisplayElement::AxialShading>(0).params.stops;
  for (const auto* s : {&again.stops, &direct.stops, &direct_again.stops}) {
    ASSERT_EQ(s->size(), sampled.size());
    for (std::size_t i = 0; i < sampled.size(); ++i) {
      // Compared without tolerance: a shared ramp and one sampled again must come out the same to
      // the last bit.
      EXPECT_EQ((*s)[i].position, sampled[i].position);
      EXPECT_EQ((*s)[i].color, sampled[i].color);
      EXPECT_EQ((*s)[i].components, sampled[i].components);
    }
  }
  EXPECT_EQ(sampled.front().components, (std::vector<double>{0, 0, 0, 0.2}));
  // The last value is worked out from C0 and C1 and may be off by rounding, hence the tolerance
  // here but not for the first stop.
  EXPECT_NEAR(sampled.back().components[3], 0.9, 1e-12);
  EXPECT_TRUE(sampled.ordered());
}

// A function-based shading is paid for by its samples (one unit for 16),
// so repeating it cannot keep a page busy without end.
TEST(ShadingOperator, SamplesArePaidFor) {
  Page p;
  p.doc.stream(4, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ pop 0 0 }");
  p.make("<< /Shading << /S << /ShadingType 1 /Matrix [250 0 0 250 0 0] /Function 4 0 R >> >> >>");
  // 250 * 250 / 16 is 3906 in whole units. The first image leaves about 2,090 units. The second is
  // still painted, though it costs more than that, and spends the budget; the other four are
  // skipped.
  p.in->work_budget = 6'000;  // a 250 x 250 image costs 3,906
  testing::internal::CaptureStderr();
  p("/S sh /S sh /S sh /S sh /S sh /S sh");
  (void)testing::internal::GetCapturedStderr();
  EXPECT_TRUE(p.in->budget_spent());
  EXPECT_EQ(kinds(p.elements()), (Kinds{K::kImage, K::kImage}));
}

// A mesh whose data inflates to far more parts than the budget pays for
// holds one part more than what is left of it, and spends it; one within
// it is whole.
TEST(ShadingOperator, MeshesEndWhereTheBudgetEnds) {
  // A megabyte of zeros packs into very little. Read as a mesh, zero flags start a new part each
  // time: a free-form triangle takes 3 * 4 = 12 bytes, so there are over 87,000 of them, and the
  // other types also give far more than 1000 parts.
  const std::string zeros(std::size_t(1) << 20, '\0');
  const auto packed = vorn_test::zlib_compress(bytes_of(zeros));
  const std::string flate(reinterpret_cast<const char*>(packed.data()), packed.size());
  struct Case {
    std::string_view name;
    int type;
    // What one triangle or patch costs, so that the budget below can be given as a number of
    // parts.
    std::uint64_t part_work;
  };
  for (const Case c : {Case{"free-form triangles", 4, shading::kTriangleWork},
                       Case{"lattice", 5, shading::kTriangleWork}, Case{"Coons patches", 6, shading::kPatchWork},
                       Case{"tensor patches", 7, shading::kPatchWork}}) {
    Page p;
    p.doc.stream(4, "/ShadingType " + std::to_string(c.type) +
                        " /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
                        "/VerticesPerRow 4 /Decode [0 255 0 255 0 1] /Filter /FlateDecode",
                 flate);
    p.make("<< /Shading << /S 4 0 R >> >>");
    // Enough for 1000 parts, less what the content stream itself costs.
    p.in->work_budget = 1000 * c.part_work;
    testing::internal::CaptureStderr();
    p("/S sh");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(p.in->budget_spent()) << c.name;
    // work_budget is the limit and is not counted down, so it still has the number the warning
    // prints.
    EXPECT_EQ(err, "warning: page content exceeds its work limit (" + std::to_string(p.in->work_budget) +
                       " units); the rest of the page is skipped\n")
        << c.name;
    ASSERT_EQ(p.elements().size(), 1u) << c.name;
    // Types 4 and 5 give a mesh element, 6 and 7 a patch element. One of the two must be there,
    // since the other branch dereferences its pointer unchecked.
    const auto* m = p.elements()[0].get_if<DisplayElement::MeshShading>();
    const std::size_t parts =
        m ? m->params.triangles.size() : p.elements()[0].get_if<DisplayElement::PatchShading>()->params.patches.size();
    // The operator's own bytes took a little of the budget first.
    EXPECT_LE(parts, 1001u) << c.name;
    EXPECT_GE(parts, 995u) << c.name;
  }
  // Ten triangles well within the budget: all of them, nothing spent.
  Page q;
  // 120 zero bytes at 4 a vertex and 3 vertices a triangle are ten triangles. The 100 units on top
  // of their cost in the budget below pay for the operator.
  q.doc.stream(4, "/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                  "/BitsPerFlag 8 /Decode [0 255 0 255 0 1]",
               std::string(120, '\0'));
  q.make("<< /Shading << /S 4 0 R >> >>");
  q.in->work_budget = 10 * shading::kTriangleWork + 100;
  q("/S sh");
  EXPECT_FALSE(q.in->budget_spent());
  ASSERT_EQ(q.elements().size(), 1u);
  EXPECT_EQ(q.elements()[0].get_if<DisplayElement::MeshShading>()->params.triangles.size(), 10u);
}

// A mesh with more parts than the page may still hold keeps those that
// fit (each triangle or patch counts as an element and by its memory) and
// ends the page with the warning of the limit that cut it.
TEST(ShadingOperator, MeshesEndWhereTheListBudgetsEnd) {
  const std::string zeros(std::size_t(1) << 20, '\0');
  const auto packed = vorn_test::zlib_compress(bytes_of(zeros));
  const std::string flate(reinterpret_cast<const char*>(packed.data()), packed.size());
  for (const int type : {4, 5, 6, 7}) {
    for (const bool by_elements : {true, false}) {
      Page p;
      p.doc.stream(4, "/ShadingType " + std::to_string(type) +
                          " /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
                          "/VerticesPerRow 4 /Decode [0 255 0 255 0 1] /Filter /FlateDecode",
                   flate);
      p.make("<< /Shading << /S 4 0 R >> >>");
      // Painted before the limit is set, to show that what the page already holds counts towards
      // it.
      p("0 0 1 1 re f");
      const std::uint64_t budget = by_elements ? 1000 : std::uint64_t{1} << 20;
      if (by_elements) p.in->element_budget = budget;
      else p.in->list_byte_budget = budget;
      testing::internal::CaptureStderr();
      // The second fill must not appear: the mesh is cut, and the page ends with it.
      p("/S sh 0 0 1 1 re f");
      const std::string err = testing::internal::GetCapturedStderr();
      const std::string name = std::to_string(type) + (by_elements ? " elements" : " bytes");
      EXPECT_TRUE(p.in->budget_spent()) << name;
      EXPECT_EQ(err, by_elements ? "warning: page content exceeds its element limit (1000 elements); the rest of "
                                   "the page is skipped\n"
                                 : "warning: page content exceeds its memory limit (1048576 bytes of display "
                                   "list); the rest of the page is skipped\n")
          << name;
      ASSERT_EQ(kinds(p.elements()), (Kinds{K::kFill, type <= 5 ? K::kMeshShading : K::kPatchShading})) << name;
      // Counts the parts inside the mesh as well as the top-level elements, which is why a list of
      // two elements can come close to 1000.
      const auto held = vorn_graphics::held_by(p.in->display_list);
      if (by_elements) {
        // Room is kept for a background the shading does not have.
        EXPECT_LE(held.elements, 1000u) << name;
        EXPECT_GE(held.elements, 998u) << name;
      } else {
        EXPECT_LE(held.bytes, budget) << name;
        // A part is kept whole or left out, so the total may stop a little short of the limit.
        EXPECT_GT(held.bytes, budget - 8192) << name;
      }
    }
  }
}

TEST(ShadingPattern, MatrixOverprintAndPaint) {
  Page p;
  p.doc.object(4, "<< /PatternType 2 /Matrix [2 0 0 2 10 20] /Shading << /ShadingType 2 /Coords [0 0 1 0] "
                  "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >>");
  // The Matrix is malformed too, but the error the selection reports is the missing Coords.
  p.doc.object(5, "<< /PatternType 2 /Matrix [2 0 /x 0 2 0 0] /Shading << /ShadingType 2 >> >>");
  p.make("<< /Pattern << /P 4 0 R /Bad 5 0 R /Odd << /PatternType 2.0 >> >> >>", Matrix6{1, 0, 0, -1, 0, 792});
  // Overprint is on for the page but must be off in the painted shading and on again afterwards,
  // so both the element and the state are checked.
  p.in->gstate.fill_overprint = true;
  p("/Pattern cs /P scn 0 0 10 10 re f /P SCN 5 w 0 0 m 10 0 l S");
  EXPECT_TRUE(p.in->gstate.fill_overprint) << "put back after the pattern";
  // The fill and the stroke each become a group of their own: a clip, then the shading over it.
  ASSERT_EQ(kinds(p.elements()), (Kinds{K::kGroup, K::kGroup}));
  for (const auto& e : p.elements()) {
    const auto& g = *e.get_if<DisplayElement::Group>();
    ASSERT_EQ(kinds(g.content.elements), (Kinds{K::kClip, K::kAxialShading}));
    const auto& a = g.content.elements[1].get_if<DisplayElement::AxialShading>()->params;
    // The pattern's matrix goes first, then the page's: the offset 20 becomes 792 - 20 = 772 and
    // the y scale changes sign.
    EXPECT_EQ(a.ctm, (Matrix6{2, 0, 0, -2, 10, 772}));
    EXPECT_FALSE(a.overprint);
  }
  EXPECT_TRUE(p.in->gstate.stroke_shading);
  EXPECT_FALSE(p.in->gstate.stroke_pattern);

  // A failing selection leaves the slots as they were.
  EXPECT_EQ(p.error_of(ContentOp::scn, "/Bad"), "axial shading missing Coords");
  // The shading is still that of /P, selected before the failure, and the overprint flag is
  // restored on the error path too.
  EXPECT_TRUE(p.in->gstate.fill_shading);
  EXPECT_TRUE(p.in->gstate.fill_overprint);
  EXPECT_EQ(p.error_of(ContentOp::scn, "/Odd"), "expected a stream object") << "2.0 goes the tiling way";
  EXPECT_EQ(p.error_of(ContentOp::scn, "/Q"), "Pattern /Q not found");
  EXPECT_EQ(p.error_of(ContentOp::scn, "1"), "pattern: expected name");
  p("0 g");
  EXPECT_FALSE(p.in->gstate.fill_shading) << "a colour clears the pattern";
}

TEST(TilingPattern, RecordedOncePlacedFromTheBaseMatrix) {
  Page p;
  // Paints a 5 x 5 square and leaves a q open.
  p.doc.stream(4, "/PatternType 1 /PaintType 1 /BBox [10 20 110 70] /XStep 100 /YStep 50 /Matrix [1 0 0 1 3 4]",
               "q 1 0 0 rg 5 0 0 5 0 0 cm 0 0 1 1 re f");
  // No BBox and no Matrix: the check on the element further down finds the unit square as its box.
  p.doc.stream(5, "/PatternType 1 /PaintType 2 /XStep 1 /YStep 1", "0 0 1 1 re f");
  p.doc.object(6, "<< /PatternType 3 >>");
  p.doc.object(7, "[/Pattern /DeviceRGB]");
  p.make("<< /Pattern << /P 4 0 R /U 5 0 R /T3 6 0 R >> /ColorSpace << /CS 7 0 R >> >>", Matrix6{1, 0, 0, 1, 0, 0});
  p("/Pattern cs /P scn 0 0 10 10 re f");
  EXPECT_EQ(p.in->gstate.ctm, kIdentityMatrix) << "the cell's q and cm stay in the cell";
  EXPECT_EQ(p.in->gstate_stack.size(), 0u);
  // The cell sets red with rg. The page's own fill colour must still be black.
  EXPECT_EQ(p.in->gstate.fill_color, DeviceColor::from_rgb(0, 0, 0));
  // The same pattern from a base matrix moved by (100, 0), as in a form.
  p.in->pattern_base_matrix = Matrix6{1, 0, 0, 1, 100, 0};
  p("/P scn 0 0 10 10 re f");
  ASSERT_EQ(kinds(p.elements()), (Kinds{K::kPatternFill, K::kPatternFill}));
  const auto& a = p.elements()[0].get_if<DisplayElement::PatternFill>()->params;
  const auto& b = p.elements()[1].get_if<DisplayElement::PatternFill>()->params;
  EXPECT_EQ(p.in->tiling_patterns.size(), 1u) << "recorded once";
  EXPECT_EQ(a.cell.elements.size(), 1u);
  EXPECT_EQ(b.cell.elements.size(), a.cell.elements.size());
  EXPECT_EQ(a.x_step, 100);
  EXPECT_EQ(a.y_step, 50);
  EXPECT_EQ(a.matrix, (Matrix6{1, 0, 0, 1, 3, 4}));
  // The pattern's own offset 3 plus the 100 of the base matrix gives 103. The element made earlier
  // keeps its matrix.
  EXPECT_EQ(b.matrix, (Matrix6{1, 0, 0, 1, 103, 4})) << "the cached cell placed from the base matrix in force";
  EXPECT_FALSE(a.color) << "a coloured pattern carries no colour";

  // Uncoloured: the components before the name are the colour.
  p("/CS cs 0.2 0.4 0.6 /U scn 0 0 1 1 re f");
  const auto& u = p.elements().back().get_if<DisplayElement::PatternFill>()->params;
  ASSERT_TRUE(u.color);
  EXPECT_EQ(*u.color, DeviceColor::from_rgb(0.2, 0.4, 0.6));
  EXPECT_EQ(u.bbox, (std::array<double, 4>{0, 0, 1, 1}));
  EXPECT_EQ(u.x_step, 1);
  EXPECT_EQ(p.error_of(ContentOp::scn, "1 0 0 /T3"), "Unsupported PatternType 3");
  EXPECT_EQ(p.in->gstate.fill_color, DeviceColor::from_rgb(1, 0, 0)) << "the colour is set before the lookup";
}

TEST(PatternSelection, StrokeSideColourAndSlots) {
  Page p;
  p.doc.stream(4, "/PatternType 1 /PaintType 2 /BBox [0 0 1 1] /XStep 1 /YStep 1", "0 0 1 1 re f");
  // Type 8 paints nothing, yet selecting it succeeds and fills the shading slot.
  p.doc.object(5, "<< /PatternType 2 /Shading << /ShadingType 8 >> >>");
  p.doc.object(7, "[/Pattern /DeviceRGB]");
  p.make("<< /Pattern << /P1 4 0 R /S 5 0 R >> /ColorSpace << /CS 7 0 R /NP /DeviceRGB >> >>");
  struct Case {
    std::string_view space, operands, error;
    DeviceColor color;
  };
  const DeviceColor black = DeviceColor::from_rgb(0, 0, 0);
  // Components count only in a Pattern space that has an underlying space. With plain /Pattern, or
  // with /NP, which is no Pattern space, they are ignored and the colour stays black. A name among
  // them counts as 0, and a pattern that is not found still leaves the colour set.
  const std::vector<Case> cases = {
      {"/CS", "/P1", "", black},
      {"/CS", "0.2 0.4 0.6 /P1", "", DeviceColor::from_rgb(0.2, 0.4, 0.6)},
      {"/CS", "/x 1 0.5 /P1", "", DeviceColor::from_rgb(0, 1, 0.5)},
      {"/CS", "1 0 0 /P9", "Pattern /P9 not found", DeviceColor::from_rgb(1, 0, 0)},
      {"/Pattern", "1 0 0 /P1", "", black},
      {"/NP", "1 0 0 /P1", "", black},
  };
  for (const Case& c : cases) {
    // RG puts the colour back to black so that no row sees the last one's, but it also changes the
    // colour space, so the space has to be selected again.
    p(std::string(c.space) + " CS 0 0 0 RG " + std::string(c.space) + " CS");
    EXPECT_EQ(p.error_of(ContentOp::SCN, c.operands), c.error) << c.operands;
    EXPECT_EQ(p.in->gstate.stroke_color, c.color) << c.space << " " << c.operands;
  }
  // One slot of a side at a time; the fill side is not touched.
  EXPECT_EQ(p.error_of(ContentOp::SCN, "/S"), "");
  EXPECT_TRUE(p.in->gstate.stroke_shading);
  EXPECT_FALSE(p.in->gstate.stroke_pattern);
  EXPECT_EQ(p.error_of(ContentOp::SCN, "/P1"), "");
  EXPECT_FALSE(p.in->gstate.stroke_shading);
  EXPECT_TRUE(p.in->gstate.stroke_pattern);
  EXPECT_FALSE(p.in->gstate.fill_pattern || p.in->gstate.fill_shading);
}

TEST(TilingPattern, CellEndingInAnErrorKeepsWhatItPainted) {
  Page p;
  // The cell ends inside an open array, which is an error. The two squares before it must still be
  // in the recorded cell.
  p.doc.stream(4, "/PatternType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1", "0 0 1 1 re f 0 0 2 2 re f [ 1 2");
  p.doc.stream(5, "/PatternType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1", "ET 0 0 1 1 re f");
  p.make("<< /Pattern << /P 4 0 R /T 5 0 R >> >>");
  p("/Pattern cs /P scn 0 0 1 1 re f 1 0 0 rg 0 0 1 1 re f");
  ASSERT_EQ(kinds(p.elements()), (Kinds{K::kPatternFill, K::kFill})) << "the page goes on";
  EXPECT_EQ(kinds(p.elements()[0].get_if<DisplayElement::PatternFill>()->params.cell.elements),
            (Kinds{K::kFill, K::kFill}));

  // Selected inside a text object with a text clip pending: the cell's ET
  // neither takes that clip nor ends the object.
  p.in->text_clip = PsPath{vorn_geometry::MoveTo{0, 0}, vorn_geometry::LineTo{1, 0}, vorn_geometry::LineTo{1, 1}};
  p.in->in_text_object = true;
  EXPECT_EQ(p.error_of(ContentOp::scn, "/T"), "");
  EXPECT_TRUE(p.in->in_text_object);
  EXPECT_TRUE(p.in->text_clip);
  // Just the square: a clip element here would mean that the ET had used the page's pending text
  // clip.
  EXPECT_EQ(kinds(p.in->gstate.fill_pattern->cell.elements), (Kinds{K::kFill}));
}

TEST(TilingPattern, NestingStopsAtTwenty) {
  Page p;
  // A tiling pattern needs a stream for its cell, so a plain dictionary is refused.
  p.make("<< /Pattern << /P << /PatternType 1 >> >> >>");
  EXPECT_EQ(p.error_of(ContentOp::scn, "/P"), "expected a stream object");
  // Each cell paints a square, then fills with the next pattern of a chain
  // of 30.
  Page q;
  std::string names;
  // Pattern k is object 10 + k, and its cell selects pattern k + 1. The last one names /P30, which
  // does not exist, but the limit of twenty ends the chain long before that.
  for (int k = 0; k < 30; ++k) {
    q.doc.stream(10 + k, "/PatternType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1",
                 "0 0 1 1 re f /Pattern cs /P" + std::to_string(k + 1) + " scn 0 0 1 1 re f");
    names += " /P" + std::to_string(k) + " " + std::to_string(10 + k) + " 0 R";
  }
  q.doc.object(5, "<<" + names + " >>");
  q.make("<< /Pattern 5 0 R >>");
  // The cells' resources are the page's, so each pattern finds the next.
  q("/Pattern cs /P0 scn 0 0 1 1 re f");
  ASSERT_EQ(kinds(q.elements()), (Kinds{K::kPatternFill}));
  std::size_t depth = 0;
  const vorn_graphics::DisplayList* cell = &q.elements()[0].get_if<DisplayElement::PatternFill>()->params.cell;
  // Goes down one cell at a time. Each has its square and a second fill. Where the selection
  // failed, that second element is an ordinary fill, so get_if gives null and the loop ends at the
  // innermost cell.
  for (;;) {
    ++depth;
    ASSERT_EQ(cell->elements.size(), 2u);
    EXPECT_EQ(cell->elements[0].kind(), K::kFill) << "each cell keeps its own square";
    const auto* inner = cell->elements[1].get_if<DisplayElement::PatternFill>();
    if (!inner) break;
    cell = &inner->params.cell;
  }
  EXPECT_EQ(depth, 20u) << "twenty nested cells, the innermost with a failed selection";
  // The count must return to zero after a refused level too, or later patterns on the page would
  // have less depth left.
  EXPECT_EQ(q.in->nesting_depth, 0u);
}

TEST(TilingPattern, PatternsThatCannotTilePaintNothing) {
  // Steps missing, zero or not numbers, and a cell that uses its own
  // pattern (directly, or through a second pattern): the fill paints
  // nothing instead of the side's colour, with one warning a pattern.
  Page p;
  p.doc.stream(4, "/PatternType 1 /BBox [0 0 1 1]", "0 0 1 1 re f");
  p.doc.stream(5, "/PatternType 1 /BBox [0 0 1 1] /XStep 1 /YStep 0", "0 0 1 1 re f");
  p.doc.stream(6, "/PatternType 1 /BBox [0 0 1 1] /XStep (1) /YStep 1", "0 0 1 1 re f");
  p.doc.stream(7, "/PatternType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1", "0 0 1 1 re f /Pattern cs /S scn 0 0 1 1 re f");
  p.doc.stream(8, "/PatternType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1", "/Pattern cs /B scn 0 0 1 1 re f");
  p.doc.stream(9, "/PatternType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1", "/Pattern cs /A scn 0 0 1 1 re f");
  // One fault for each name: /N has no steps, /Z a zero YStep, /T a string as XStep, /S selects
  // itself, and /A and /B select each other.
  p.doc.object(10, "<< /N 4 0 R /Z 5 0 R /T 6 0 R /S 7 0 R /A 8 0 R /B 9 0 R >>");
  p.make("<< /Pattern 10 0 R >>");
  // /N lacks both steps, but just the first one checked, XStep, is named. For the pair, the
  // warning names /A, where the selection began, and not /B.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/N", "warning: tiling pattern /N has no usable /XStep; it paints nothing\n"},
      {"/Z", "warning: tiling pattern /Z has no usable /YStep; it paints nothing\n"},
      {"/T", "warning: tiling pattern /T has no usable /XStep; it paints nothing\n"},
      {"/S", "warning: tiling pattern /S uses itself in its cell; it paints nothing\n"},
      {"/A", "warning: tiling pattern /A uses itself in its cell; it paints nothing\n"},
  };
  for (const auto& [name, warning] : cases) {
    // Gives the side a visible colour, so that falling back to it would be noticed.
    p("1 0 0 rg");
    testing::internal::CaptureStderr();
    // The pattern is selected twice, here and in the content below, and the captured text must
    // still be a single warning.
    EXPECT_EQ(p.error_of(ContentOp::scn, std::string(name)), "") << name;
    p("/Pattern cs " + std::string(name) + " scn");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), warning) << name;
    EXPECT_FALSE(p.in->gstate.fill_pattern) << name;
    EXPECT_TRUE(p.in->gstate.fill_none) << name;
    // Painting nothing is done through the alpha: fill_params gives 0 while fill_none is set.
    EXPECT_EQ(p.in->gstate.fill_params(vorn_graphics::kNonZero).alpha, 0.0) << name;
  }
  // A sound pattern after one that paints nothing paints again.
  Page q;
  q.doc.stream(4, "/PatternType 1 /BBox [0 0 1 1]", "0 0 1 1 re f");
  q.doc.stream(5, "/PatternType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1", "0 0 1 1 re f");
  q.make("<< /Pattern << /N 4 0 R /G 5 0 R >> >>");
  testing::internal::CaptureStderr();
  // /G directly follows /N with no colour operator between them, so the selection itself must
  // clear fill_none.
  q("/Pattern cs /N scn /G scn 0 0 1 1 re f");
  (void)testing::internal::GetCapturedStderr();
  EXPECT_FALSE(q.in->gstate.fill_none);
  ASSERT_EQ(kinds(q.elements()), (Kinds{K::kPatternFill}));
}

// A chain of cells each of which uses the next ten times: each level's
// cached cell holds ten copies of the one below, so copies grow tenfold a
// level. Every copy is paid for, and the page ends at its budget instead
// of filling memory.
TEST(TilingPattern, CopiesOfCellsArePaidFor) {
  Page q;
  std::string names;
  // The cell of pattern k selects pattern k + 1 and fills with it ten times. Unpaid, the page
  // would hold 10 copies of /P0, 100 of /P1, 1000 of /P2 and so on for twelve levels.
  for (int k = 0; k < 12; ++k) {
    std::string fan = "/Pattern cs";
    for (int i = 0; i < 10; ++i) fan += " /P" + std::to_string(k + 1) + " scn 0 0 1 1 re f";
    q.doc.stream(10 + k, "/PatternType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1", fan);
    names += " /P" + std::to_string(k) + " " + std::to_string(10 + k) + " 0 R";
  }
  q.doc.object(5, "<<" + names + " >>");
  q.make("<< /Pattern 5 0 R >>");
  q.in->work_budget = 200'000;
  std::string fan = "/Pattern cs";
  for (int i = 0; i < 10; ++i) fan += " /P0 scn 0 0 1 1 re f";
  testing::internal::CaptureStderr();
  q(fan);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(q.in->budget_spent());
  EXPECT_NE(err.find("exceeds its work limit"), std::string::npos) << err;
  // The work in the finished list may go somewhat past the budget, because the limit is noticed
  // only once it is crossed. Twice the budget allows for that, while copies that were not paid for
  // would go far beyond it.
  EXPECT_LT(content::list_work(q.in->display_list), 2 * q.in->work_budget);
}

}  // namespace
