// Function dictionaries evaluated natively, and shfill: its checks, the
// colour space it records, the ramps, the function-based image and the
// meshes with their tint conversion.

#include "core/context.h"
#include "ops/shading/shading_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/graphics_state.h"
#include "graphics/display_list.h"
#include "ops/ps_test_util.h"
#include "ops/shading/ps_function.h"

namespace {

using namespace vorn_core;
using vorn_graphics::DisplayElement;
using vorn_graphics::ShadingColorSpace;
using vorn_test::Ps;
using vorn_test::PsCase;

// Evaluates the function dictionary the program leaves on the stack.
std::expected<std::vector<double>, PsError> eval(Ps& ps, const std::string& dict, std::vector<double> in) {
  ps.ctx().op_stack.clear();
  EXPECT_EQ(ps.result(dict), "<<>>") << dict;
  const PsObject d = ps.ctx().op_stack.peek();
  return vorn_ops::shading_ops::evaluate_ps_function(ps.ctx(), d.entity(), in);
}

void expect_values(const std::expected<std::vector<double>, PsError>& got, const std::vector<double>& want,
                   const std::string& what) {
  ASSERT_TRUE(got) << what << ": error " << static_cast<int>(got.error());
  ASSERT_EQ(got->size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR((*got)[i], want[i], 1e-9) << what << " [" << i << "]";
}

TEST(PsFunctions, Exponential) {
  Ps ps;
  expect_values(eval(ps, "<< /FunctionType 2 /Domain [0 1] /N 2 /C0 [0 0 0] /C1 [1 0.5 0] >>", {0.5}),
                {0.25, 0.125, 0}, "N 2");
  // 0 to a negative power: the factor is 0, so C0.
  expect_values(eval(ps, "<< /FunctionType 2 /Domain [0 1] /N -1 /C0 [0.3] /C1 [1] >>", {0}), {0.3}, "N -1");
  expect_values(eval(ps, "<< /FunctionType 2 /N 0 >>", {0}), {1}, "N 0");
  // Inputs are clamped into the Domain; a reversed pair gives its upper bound.
  expect_values(eval(ps, "<< /FunctionType 2 /Domain [0.5 1] /N 1 >>", {-3}), {0.5}, "below the Domain");
  expect_values(eval(ps, "<< /FunctionType 2 /Domain [1 0] /N 1 >>", {0.7}), {0}, "reversed Domain");
  // Range clamps the outputs; pairs past it clamp into [0, 1].
  expect_values(eval(ps, "<< /FunctionType 2 /N 1 /C0 [0 0] /C1 [4 -4] /Range [0 2] >>", {1}), {2, 0}, "Range");
}

TEST(PsFunctions, Stitching) {
  Ps ps;
  const std::string two = "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions "
                          "[<< /FunctionType 2 /N 1 /C0 [0] /C1 [1] >> << /FunctionType 2 /N 1 /C0 [10] /C1 [20] >>] >>";
  // The comparison is strict: 0.5 selects the second function.
  expect_values(eval(ps, two, {0.5}), {10}, "at the bound");
  expect_values(eval(ps, two, {0.49}), {0.98}, "below the bound");
  expect_values(eval(ps, two, {0.75}), {15}, "second half");
  const std::string bad = "<< /FunctionType 3 /Bounds [0.5] /Encode [0 1 0 1] /Functions "
                          "[<< /FunctionType 2 >> 5] >>";
  EXPECT_EQ(eval(ps, bad, {0.7}).error(), PsError::TypeCheck);
  expect_values(eval(ps, bad, {0.2}), {0.4}, "the good entry");
  EXPECT_EQ(eval(ps, "<< /FunctionType 3 /Encode [] /Functions [] >>", {0}).error(), PsError::Undefined);
  EXPECT_EQ(eval(ps, "<< /FunctionType 3 /Bounds [] /Encode [] /Functions [] >>", {0}).error(), PsError::RangeCheck);
  EXPECT_EQ(eval(ps, "<< /FunctionType 3 /Bounds [] /Encode [] /Functions 1 >>", {0}).error(), PsError::TypeCheck);
  // A stitching function that lists itself ends with limitcheck.
  ps.ctx().op_stack.clear();
  ASSERT_EQ(ps.result("/f << /FunctionType 3 /Bounds [] /Encode [0 1] >> def f /Functions [f] put f"), "<<>>");
  const PsObject self = ps.ctx().op_stack.peek();
  const double in[1] = {0.5};
  EXPECT_EQ(vorn_ops::shading_ops::evaluate_ps_function(ps.ctx(), self.entity(), in).error(), PsError::LimitCheck);
}

// Samples packed most significant bit first with no padding, as hex: each
// entry of `full` is 0 (the sample 0) or 1 (the largest value of the width).
std::string packed_hex(std::initializer_list<int> full, int bits) {
  std::vector<int> bitv;
  for (const int f : full)
    for (int i = 0; i < bits; ++i) bitv.push_back(f);
  bitv.resize((bitv.size() + 7) / 8 * 8, 0);
  std::string hex;
  for (std::size_t b = 0; b < bitv.size(); b += 4)
    hex += "0123456789ABCDEF"[bitv[b] * 8 + bitv[b + 1] * 4 + bitv[b + 2] * 2 + bitv[b + 3]];
  return hex;
}

TEST(PsFunctions, Sampled) {
  Ps ps;
  expect_values(eval(ps, "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 "
                         "/DataSource <00FF> >>",
                     {0.25}),
                {0.25}, "8 bits");
  // Every width, in one and two dimensions. In one, two samples 0 and max
  // and the value between them. In two, a 2 x 2 grid whose only nonzero
  // sample is at (1, 0), so that f(x, y) = x(1 - y): swapped strides or a
  // sample read from the wrong bit offset show at once.
  for (int bits : {1, 2, 4, 8, 12, 16, 24, 32}) {
    const std::string width = " /BitsPerSample " + std::to_string(bits) + " /DataSource <";
    const std::string line = "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2]" + width +
                             packed_hex({0, 1}, bits) + "> >>";
    expect_values(eval(ps, line, {0.5}), {0.5}, line);
    expect_values(eval(ps, line, {1}), {1}, line);
    const std::string grid = "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2]" + width +
                             packed_hex({0, 1, 0, 0}, bits) + "> >>";
    expect_values(eval(ps, grid, {1, 0}), {1}, grid);
    expect_values(eval(ps, grid, {0, 1}), {0}, grid);
    expect_values(eval(ps, grid, {0.5, 0.5}), {0.25}, grid);
    expect_values(eval(ps, grid, {0.75, 0.25}), {0.5625}, grid);
  }
  // 12-bit samples straddle bytes: 0x123, 0xFFF.
  expect_values(eval(ps, "<< /FunctionType 0 /Range [0 4095] /Size [2] /BitsPerSample 12 /DataSource <123FFF> >>",
                     {0}),
                {0x123}, "12 bits");
  // Two inputs: bilinear over a 2 x 2 grid of three outputs.
  expect_values(eval(ps, "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [2 2] /BitsPerSample 8 "
                         "/DataSource <000000 FF0000 00FF00 0000FF> >>",
                     {0.5, 0.5}),
                {0.25, 0.25, 0.25}, "bilinear");
  // Decode over the Range.
  expect_values(eval(ps, "<< /FunctionType 0 /Range [0 10] /Decode [2 4] /Size [2] /BitsPerSample 8 "
                         "/DataSource <00FF> >>",
                     {1}),
                {4}, "Decode");
  // Encode maps the domain onto part of the table.
  expect_values(eval(ps, "<< /FunctionType 0 /Range [0 1] /Encode [1 2] /Size [3] /BitsPerSample 8 "
                         "/DataSource <0080FF> >>",
                     {0}),
                {128 / 255.0}, "Encode");
  // An Encode of one number: it starts there, and ends at the last sample.
  expect_values(eval(ps, "<< /FunctionType 0 /Range [0 1] /Encode [1] /Size [3] /BitsPerSample 8 "
                         "/DataSource <0080FF> >>",
                     {0}),
                {128 / 255.0}, "short Encode");
  expect_values(eval(ps, "<< /FunctionType 0 /Size [2] /BitsPerSample 8 /DataSource <00FF> >>", {0.5}), {0},
                "no Range");
  expect_values(eval(ps, "<< /FunctionType 0 /Range [0 1 0 1] /Size [2 2 2] /BitsPerSample 8 /DataSource <00> >>",
                     {0, 0, 0}),
                {0, 0}, "three inputs");
  // A width of 0 (or 64, taken modulo 64) has no values: 0.
  expect_values(eval(ps, "<< /FunctionType 0 /Range [0 1] /Size [2] /BitsPerSample 0 /DataSource <FF> >>", {1}), {0},
                "0 bits");
  expect_values(eval(ps, "<< /FunctionType 0 /Range [0 1] /Size [2] /BitsPerSample 64 /DataSource <FFFF> >>", {1}),
                {0}, "64 bits");
  // Short data reads as 0.
  expect_values(eval(ps, "<< /FunctionType 0 /Range [0 1] /Size [4] /BitsPerSample 8 /DataSource <FF> >>", {1}),
                {0}, "short data");
  EXPECT_EQ(eval(ps, "<< /FunctionType 0 /Range [0 1] /BitsPerSample 8 /DataSource <FF> >>", {1}).error(),
            PsError::Undefined);
  EXPECT_EQ(eval(ps, "<< /FunctionType 0 /Range [0 1] /Size [2] /BitsPerSample 8.0 /DataSource <FF> >>", {1}).error(),
            PsError::Undefined);
  EXPECT_EQ(eval(ps, "<< /FunctionType 0 /Range [0 1] /Size [2] /BitsPerSample 8 /DataSource [1] >>", {1}).error(),
            PsError::TypeCheck);
  EXPECT_EQ(eval(ps, "<< /FunctionType 4 >>", {1}).error(), PsError::RangeCheck);
  EXPECT_EQ(eval(ps, "<< /FunctionType 2.0 >>", {1}).error(), PsError::Undefined);
}

std::size_t element_count(Ps& ps) { return ps.ctx().display_list.size(); }

template <class T>
const T& last(Ps& ps) {
  const auto* e = ps.ctx().display_list.elements.back().get_if<T>();
  if (!e) {
    ADD_FAILURE() << "the last element is of another kind";
    static const T kNone{};
    return kNone;
  }
  return *e;
}

const std::string kRedToBlue = "/Function << /FunctionType 2 /Domain [0 1] /N 1 /C0 [1 0 0] /C1 [0 0 1] >> ";

TEST(Shfill, ChecksLeaveTheDictionary) {
  Ps ps;
  const PsCase cases[] = {
      {"shfill", "!stackunderflow"},
      {"5 shfill", "5 !typecheck"},
      {"<< /ShadingType 8 >> shfill", "<<>> !rangecheck"},
      {"<< /ShadingType 0 >> shfill", "<<>> !rangecheck"},
      {"<< /ShadingType 2.0 >> shfill", "<<>> !rangecheck"},
      {"<< /ShadingType 2 >> shfill", "<<>> !undefined"},
      {"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] >> shfill", "<<>> !undefined"},
      {"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1] /Function 1 >> shfill", "<<>> !rangecheck"},
      {"<< /ShadingType 2 /ColorSpace /DeviceRGB /Function 1 >> shfill", "<<>> !undefined"},
      {"<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [0 0 1 0 0] /Function 1 >> shfill", "<<>> !rangecheck"},
      {"<< /ShadingType 2 /ColorSpace /Nonsense /Coords [0 0 1 0] >> shfill", "<<>> !undefined"},
      {"<< /ShadingType 1 /ColorSpace /DeviceGray >> shfill", "<<>> !undefined"},
      {"<< /ShadingType 5 /ColorSpace /DeviceGray /DataSource [0 0 0] >> shfill", "<<>> !undefined"},
      {"<< /ShadingType 4 /ColorSpace /DeviceGray /DataSource <00> >> shfill", "<<>> !undefined"},
      {"<< /ShadingType 4 /ColorSpace /DeviceGray /DataSource <00> /BitsPerCoordinate 8 /BitsPerComponent 8 "
       "/BitsPerFlag 8 >> shfill",
       "<<>> !undefined"},
      {"<< /ShadingType 4 /ColorSpace /DeviceGray /DataSource 5 >> shfill", "<<>> !typecheck"},
      {"<< /ShadingType 6 /ColorSpace /DeviceGray /DataSource <00> /BitsPerCoordinate 8.0 >> shfill",
       "<<>> !undefined"},
      // A failing ramp function: its error, the dictionary stays.
      {"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function << /FunctionType 9 >> >> shfill",
       "<<>> !rangecheck"},
      // A mesh with no triangle paints nothing and succeeds.
      {"<< /ShadingType 4 /ColorSpace /DeviceGray /DataSource [0 0 0 0] >> shfill", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
  EXPECT_EQ(element_count(ps), 0u);
}

TEST(Shfill, AxialRampFromRedToBlue) {
  Ps ps;
  ASSERT_EQ(ps.result("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Extend [true false] /BBox [0 0 "
                      "10 10] " +
                      kRedToBlue + ">> shfill"),
            "");
  const auto& p = last<DisplayElement::AxialShading>(ps).params;
  ASSERT_EQ(p.stops.size(), 65u);
  EXPECT_DOUBLE_EQ(p.stops[32].position, 0.5);
  EXPECT_DOUBLE_EQ(p.stops[32].color.rgb[0], 0.5);
  EXPECT_DOUBLE_EQ(p.stops[32].color.rgb[1], 0);
  EXPECT_DOUBLE_EQ(p.stops[32].color.rgb[2], 0.5);
  EXPECT_EQ(p.stops[64].components, (std::vector<double>{0, 0, 1}));
  EXPECT_EQ(p.coords, (std::array<double, 4>{0, 0, 100, 0}));
  EXPECT_TRUE(p.extend_start);
  EXPECT_FALSE(p.extend_end);
  ASSERT_TRUE(p.bbox);
  EXPECT_TRUE(std::holds_alternative<ShadingColorSpace::DeviceRGB>(p.color_space.v));
  // Extend with one element: both false. A procedure function.
  ASSERT_EQ(ps.result("<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [0 0 0 0 0 10] /Extend [true] /Domain [2 4] "
                      "/Function {4 div} >> shfill"),
            "");
  const auto& r = last<DisplayElement::RadialShading>(ps).params;
  EXPECT_FALSE(r.extend_start);
  EXPECT_FALSE(r.extend_end);
  EXPECT_DOUBLE_EQ(r.stops[0].color.rgb[0], 0.5);
  EXPECT_DOUBLE_EQ(r.stops[64].color.rgb[0], 1.0);
}

TEST(Shfill, SeparationStopsCarryTheAlternate) {
  Ps ps;
  ASSERT_EQ(ps.result("<< /ShadingType 2 /ColorSpace [/Separation /Spot /DeviceCMYK {dup 0.5 mul 0 0}] "
                      "/Coords [0 0 1 0] /Function << /FunctionType 2 /N 1 >> >> shfill"),
            "");
  const auto& p = last<DisplayElement::AxialShading>(ps).params;
  EXPECT_TRUE(std::holds_alternative<ShadingColorSpace::DeviceCMYK>(p.color_space.v));
  EXPECT_EQ(p.stops[64].components, (std::vector<double>{1, 0.5, 0, 0}));
  ASSERT_TRUE(p.stops[64].color.cmyk);
  // A tint transform that leaves nothing: its results are taken from what
  // is below (the dictionary, read as 0), until the stack runs empty.
  EXPECT_EQ(ps.result("<< /ShadingType 2 /ColorSpace [/Separation /Spot /DeviceGray {pop}] "
                      "/Coords [0 0 1 0] /Function << /FunctionType 2 /N 1 >> >> shfill"),
            "!stackunderflow");
}

TEST(Shfill, RecordedColourSpaces) {
  Ps ps;
  // DecodeABC tables of x^2.2 and identity matrices: CalRGB with gamma 2.2.
  ASSERT_EQ(ps.result("<< /ShadingType 2 /ColorSpace [/CIEBasedABC << /WhitePoint [0.9505 1 1.089] /DecodeABC "
                      "[{2.2 exp} {2.2 exp} {2.2 exp}] >>] /Coords [0 0 1 0] " +
                      kRedToBlue + ">> shfill"),
            "");
  {
    const auto& cs = last<DisplayElement::AxialShading>(ps).params.color_space;
    const auto* cal = std::get_if<ShadingColorSpace::CalRGB>(&cs.v);
    ASSERT_TRUE(cal);
    ASSERT_TRUE(cal->gamma);
    EXPECT_NEAR((*cal->gamma)[0], 2.2, 1e-9);
    EXPECT_FALSE(cal->matrix);
    EXPECT_EQ(cal->white_point, (std::array<double, 3>{0.9505, 1, 1.089}));
  }
  ASSERT_EQ(ps.result("<< /ShadingType 2 /ColorSpace [/CIEBasedA << /WhitePoint [0.9505 1 1.089] /DecodeLMN "
                      "[{} {} {}] >>] /Coords [0 0 1 0] /Function << /FunctionType 2 /N 1 >> >> shfill"),
            "");
  EXPECT_TRUE(std::holds_alternative<ShadingColorSpace::DeviceGray>(
      last<DisplayElement::AxialShading>(ps).params.color_space.v));
  ASSERT_EQ(ps.result("<< /ShadingType 2 /ColorSpace [/CIEBasedA << /WhitePoint [0.9505 1 1.089] >>] "
                      "/Coords [0 0 1 0] /Function << /FunctionType 2 /N 1 >> >> shfill"),
            "");
  {
    const auto* cal = std::get_if<ShadingColorSpace::CalGray>(&last<DisplayElement::AxialShading>(ps).params.color_space.v);
    ASSERT_TRUE(cal);
    EXPECT_FALSE(cal->gamma);
  }
  ASSERT_EQ(ps.result("<< /ShadingType 2 /ColorSpace [/Indexed /DeviceCMYK 0 <00000000>] /Coords [0 0 1 0] "
                      "/Function << /FunctionType 2 /N 1 >> >> shfill"),
            "");
  EXPECT_TRUE(std::holds_alternative<ShadingColorSpace::DeviceCMYK>(
      last<DisplayElement::AxialShading>(ps).params.color_space.v));
  ASSERT_EQ(ps.result("<< /ShadingType 2 /ColorSpace [/ICCBased << /N 4 >>] /Coords [0 0 1 0] "
                      "/Function << /FunctionType 2 /N 1 /C1 [1 1 1 1] >> >> shfill"),
            "");
  EXPECT_TRUE(std::holds_alternative<ShadingColorSpace::DeviceCMYK>(
      last<DisplayElement::AxialShading>(ps).params.color_space.v));
}

TEST(Shfill, FunctionBasedShadingIsAnImage) {
  Ps ps;
  // Red is half of x, green y; Domain [0 2 0 1] under a matrix.
  ASSERT_EQ(ps.result("<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 2 0 1] /Matrix [10 0 0 20 5 6] "
                      "/Function {exch 2 div exch 0} >> shfill count"),
            "0");
  const auto& im = last<DisplayElement::Image>(ps);
  ASSERT_EQ(im.samples->size(), 196608u);
  EXPECT_EQ(im.params.width, 256u);
  EXPECT_TRUE(std::holds_alternative<vorn_graphics::ImageColorSpace::DeviceRGB>(im.params.color_space.v));
  // Row 128, column 64: x = 64.5 × 2/256, y = 128.5/256.
  const std::size_t at = (128 * 256 + 64) * 3;
  EXPECT_EQ((*im.samples)[at], 64);
  EXPECT_EQ((*im.samples)[at + 1], 128);
  EXPECT_EQ((*im.samples)[at + 2], 0);
  // The image matrix inverts [dx·a 0 0 dy·d  e f]: dx = 2/256, dy = 1/256.
  EXPECT_NEAR(im.params.image_matrix[0], 256.0 / 20, 1e-9);
  EXPECT_NEAR(im.params.image_matrix[3], 256.0 / 20, 1e-9);
  EXPECT_NEAR(im.params.image_matrix[4], -5 * 256.0 / 20, 1e-9);
  // A degenerate matrix paints nothing and succeeds.
  const std::size_t before = element_count(ps);
  EXPECT_EQ(ps.result("<< /ShadingType 1 /ColorSpace /DeviceGray /Matrix [0 0 0 0 0 0] /Function {pop pop 0} >> "
                      "shfill"),
            "");
  EXPECT_EQ(element_count(ps), before);
  // A procedure that fails every time: a white image, and shfill succeeds.
  ASSERT_EQ(ps.result("<< /ShadingType 1 /ColorSpace /DeviceGray /Function {pop pop stop} >> shfill"), "");
  const auto& white = last<DisplayElement::Image>(ps);
  EXPECT_TRUE(std::all_of(white.samples->begin(), white.samples->end(), [](auto b) { return b == 255; }));
}

TEST(Shfill, MeshesAndTheirTints) {
  Ps ps;
  ASSERT_EQ(ps.result("<< /ShadingType 4 /ColorSpace /DeviceRGB /Function 5 /DataSource [0 0 0 1 0 0  0 10 0 0 1 0  "
                      "0 0 10 0 0 1] >> shfill"),
            "");
  {
    const auto& m = last<DisplayElement::MeshShading>(ps).params;
    ASSERT_EQ(m.triangles.size(), 1u);
    EXPECT_EQ(m.triangles[0].vertices[1].components, (std::vector<double>{0, 1, 0}));
  }
  // Separation vertex data: 7 numbers are one vertex of 4 and 3 left over.
  const std::string sep = "[/Separation /S /DeviceRGB {dup dup}]";
  ASSERT_EQ(ps.result(sep + " setcolorspace"), "");
  {
    const auto converted = vorn_ops::shading_ops::convert_vertex_array_colors(
        ps.ctx(), std::vector<double>{0, 1, 2, 0.5, 9, 9, 9}, 1, ps.ctx().gstate.color_space, 3);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->first, (std::vector<double>{0, 1, 2, 0.5, 0.5, 0.5}));
    EXPECT_EQ(converted->second, 3u);
  }
  ASSERT_EQ(ps.result("<< /ShadingType 4 /ColorSpace " + sep +
                      " /DataSource [0 0 0 1  0 10 0 0.5  0 0 10 0.25  7 7 7] >> shfill"),
            "");
  {
    const auto& m = last<DisplayElement::MeshShading>(ps).params;
    ASSERT_EQ(m.triangles.size(), 1u);
    EXPECT_EQ(m.triangles[0].vertices[1].components, (std::vector<double>{0.5, 0.5, 0.5}));
    EXPECT_TRUE(std::holds_alternative<ShadingColorSpace::DeviceRGB>(m.color_space.v));
  }
  // Type 5 needs VerticesPerRow, even with good data.
  EXPECT_EQ(ps.result("<< /ShadingType 5 /ColorSpace /DeviceGray /DataSource [0 0 0 1 0 0 0 1 0 1 1 1] >> shfill"),
            "<<>> !undefined");
  ASSERT_EQ(ps.result("<< /ShadingType 5 /ColorSpace /DeviceGray /VerticesPerRow 2 "
                      "/DataSource [0 0 0 1 0 0 0 1 0 1 1 1] >> shfill"),
            "");
  EXPECT_EQ(last<DisplayElement::MeshShading>(ps).params.triangles.size(), 2u);
}

// Packed mesh data from a file (a filter over the program, as drawing
// drivers write it, or over a procedure) is read when the shading is made
// and decodes as the same bytes from a string do, for every mesh type.
TEST(Shfill, MeshDataFromAFileDecodesAsFromAString) {
  struct Case {
    const char* what;
    const char* keys;
    const char* hex;
  };
  const Case cases[] = {
      {"free-form", "/ShadingType 4 /BitsPerFlag 8", "000000FF 00FF00FF 0000FF80 02FFFF00"},
      {"lattice", "/ShadingType 5 /VerticesPerRow 2", "0000FF FF0000 00FF00 FFFF80"},
      {"Coons", "/ShadingType 6 /BitsPerFlag 8",
       "00 0000 0055 00AA 00FF 55FF AAFF FFFF FFAA FF55 FF00 AA00 5500 00 40 80 FF"},
      {"tensor", "/ShadingType 7 /BitsPerFlag 8",
       "00 0000 0055 00AA 00FF 55FF AAFF FFFF FFAA FF55 FF00 AA00 5500 5555 55AA AAAA AA55 00 40 80 FF"},
  };
  for (const Case& c : cases) {
    Ps ps;
    const std::string dict = std::string("<< ") + c.keys +
                             " /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                             "/Decode [0 255 0 255 0 1] /DataSource ";
    ASSERT_EQ(ps.result(dict + "<" + c.hex + "> >> shfill"), "") << c.what;
    ASSERT_EQ(element_count(ps), 1u) << c.what;
    const DisplayElement from_string = ps.ctx().display_list.elements.back();
    // The file's data is read at shfill: what the program does after it
    // does not change the shading.
    ASSERT_EQ(ps.result("/data (" + std::string(c.hex) + ">) def /source data /ASCIIHexDecode filter def " + dict +
                        "source >> shfill data 0 (FF) putinterval"),
              "")
        << c.what;
    ASSERT_EQ(element_count(ps), 2u) << c.what;
    const DisplayElement& from_file = ps.ctx().display_list.elements.back();
    if (const auto* m = from_string.get_if<DisplayElement::MeshShading>()) {
      const auto* f = from_file.get_if<DisplayElement::MeshShading>();
      ASSERT_TRUE(f) << c.what;
      ASSERT_EQ(f->params.triangles.size(), m->params.triangles.size()) << c.what;
      EXPECT_GE(m->params.triangles.size(), 2u) << c.what;
      for (std::size_t t = 0; t < m->params.triangles.size(); ++t)
        for (std::size_t v = 0; v < 3; ++v) {
          EXPECT_EQ(f->params.triangles[t].vertices[v].point, m->params.triangles[t].vertices[v].point) << c.what;
          EXPECT_EQ(f->params.triangles[t].vertices[v].components, m->params.triangles[t].vertices[v].components)
              << c.what;
        }
    } else {
      const auto* mp = from_string.get_if<DisplayElement::PatchShading>();
      const auto* fp = from_file.get_if<DisplayElement::PatchShading>();
      ASSERT_TRUE(mp && fp) << c.what;
      ASSERT_EQ(fp->params.patches.size(), 1u) << c.what;
      EXPECT_EQ(fp->params.patches[0].points, mp->params.patches[0].points) << c.what;
      EXPECT_EQ(fp->params.patches[0].components, mp->params.patches[0].components) << c.what;
    }
  }
  // The data of a procedure behind a filter.
  Ps ps;
  ASSERT_EQ(ps.result("/parts [<000000FF> <00FF00FF> <0000FF80> ()] def /next 0 def "
                      "<< /ShadingType 4 /BitsPerFlag 8 /ColorSpace /DeviceGray /BitsPerCoordinate 8 "
                      "/BitsPerComponent 8 /Decode [0 255 0 255 0 1] /DataSource "
                      "{ parts next get /next next 1 add def } /ReusableStreamDecode filter >> shfill"),
            "");
  EXPECT_EQ(last<DisplayElement::MeshShading>(ps).params.triangles.size(), 1u);
}

// With a Function, each vertex carries one value t: the vertices keep t as
// a fraction of the range the mesh spans, the element the function's
// colours over that range, and each vertex the colour of its t.
TEST(Shfill, MeshesWithAFunctionCarryOneValueEach) {
  Ps ps;
  // Packed: t is decoded from its pair of Decode (0 to 10 here).
  ASSERT_EQ(ps.result("<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerFlag 8 /BitsPerCoordinate 8 "
                      "/BitsPerComponent 8 /Decode [0 255 0 255 0 10] " +
                      kRedToBlue +
                      "/DataSource <00000000 00FF00FF 0000FF80 02FFFF00> >> shfill"),
            "");
  {
    const auto& m = last<DisplayElement::MeshShading>(ps).params;
    ASSERT_EQ(m.triangles.size(), 2u);
    ASSERT_TRUE(m.color_table);
    ASSERT_EQ(m.color_table->size(), 256u);
    // The vertices span t 0 to 10 (the third is 10, the last 10 x 128/255),
    // which the function maps over its own Domain [0 1], clamped.
    EXPECT_EQ(m.triangles[0].vertices[0].components, std::vector<double>{0.0});
    EXPECT_EQ(m.triangles[0].vertices[1].components, std::vector<double>{1.0});
    EXPECT_EQ(m.triangles[0].vertices[0].color.rgb, (vorn_graphics::Rgb{1, 0, 0}));
    EXPECT_EQ(m.triangles[0].vertices[1].color.rgb, (vorn_graphics::Rgb{0, 0, 1}));
    EXPECT_EQ(m.color_table->front().rgb, (vorn_graphics::Rgb{1, 0, 0}));
    EXPECT_EQ(m.color_table->back().rgb, (vorn_graphics::Rgb{0, 0, 1}));
  }
  // Arrays: t as it stands (0.25 to 0.75 of a gray ramp), a procedure as the function.
  ASSERT_EQ(ps.result("<< /ShadingType 5 /ColorSpace /DeviceGray /VerticesPerRow 2 /Function { } "
                      "/DataSource [0 0 0.25  10 0 0.5  0 10 0.5  10 10 0.75] >> shfill"),
            "");
  {
    const auto& m = last<DisplayElement::MeshShading>(ps).params;
    ASSERT_EQ(m.triangles.size(), 2u);
    ASSERT_TRUE(m.color_table);
    EXPECT_EQ(m.triangles[0].vertices[1].components, std::vector<double>{0.5});
    EXPECT_NEAR(m.triangles[0].vertices[1].color.rgb[0], 0.5, 0.003);
    EXPECT_DOUBLE_EQ(m.color_table->front().rgb[0], 0.25);
    EXPECT_DOUBLE_EQ(m.color_table->back().rgb[0], 0.75);
  }
  // Through a Separation: the function gives the tint, the tint transform the colour.
  ASSERT_EQ(ps.result("<< /ShadingType 6 /ColorSpace [/Separation /S /DeviceGray {1 exch sub}] "
                      "/Function << /FunctionType 2 /Domain [0 1] /N 1 /C0 [0] /C1 [1] >> /DataSource [0 "
                      "0 0  0 1  0 2  0 3  1 3  2 3  3 3  3 2  3 1  3 0  2 0  1 0  0 1 1 0] >> shfill"),
            "");
  {
    const auto& p = last<DisplayElement::PatchShading>(ps).params;
    ASSERT_EQ(p.patches.size(), 1u);
    ASSERT_TRUE(p.color_table);
    EXPECT_EQ(p.patches[0].colors[0].rgb, (vorn_graphics::Rgb{1, 1, 1}));  // tint 0
    EXPECT_EQ(p.patches[0].colors[1].rgb, (vorn_graphics::Rgb{0, 0, 0}));  // tint 1
  }
  // A function that fails: its error, the dictionary stays, nothing is painted.
  const std::size_t before = element_count(ps);
  EXPECT_EQ(ps.result("<< /ShadingType 4 /ColorSpace /DeviceGray /Function << /FunctionType 9 >> "
                      "/DataSource [0 0 0 0  0 1 0 0  0 0 1 0] >> shfill"),
            "<<>> !rangecheck");
  EXPECT_EQ(element_count(ps), before);
}

// Array patches in tint spaces: a full patch (four colours), then one with
// flag 1 (the coordinates of the new edge and two colours), every colour
// converted to the alternate space before the patches are formed.
TEST(Shfill, PatchTintsReachTheDecoderConverted) {
  struct Case {
    int type;
    const char* space;
    std::size_t full_coords, next_coords;
    const char* full_tints;  // the four colours of the full patch
    const char* next_tints;  // the two of the continuing one
    // Converted corner colours: [1] of the full patch, [2] and [3] of the
    // continuing one (its new edge).
    std::vector<double> full_1, next_2, next_3;
  };
  const Case cases[] = {
      {6, "[/Separation /S /DeviceRGB {dup dup}]", 24, 16, "0 0.25 0.5 1", "0.1 0.2", {0.25, 0.25, 0.25},
       {0.1, 0.1, 0.1}, {0.2, 0.2, 0.2}},
      // Two inks to RGB as (a, b, a + b).
      {7, "[/DeviceN [/A /B] /DeviceRGB {2 copy add}]", 32, 24, "0 0  0.25 0.5  0.5 0  1 0", "0.125 0.25  0 0.75",
       {0.25, 0.5, 0.75}, {0.125, 0.25, 0.375}, {0, 0.75, 0.75}},
  };
  for (const Case& c : cases) {
    Ps ps;
    std::string full = "0";
    for (std::size_t i = 0; i < c.full_coords; ++i) full += " " + std::to_string(i % 5);
    std::string next = "1";
    for (std::size_t i = 0; i < c.next_coords; ++i) next += " " + std::to_string(i % 3);
    const std::string program = "<< /ShadingType " + std::to_string(c.type) + " /ColorSpace " + c.space +
                                " /DataSource [" + full + " " + c.full_tints + " " + next + " " + c.next_tints +
                                "] >> shfill";
    ASSERT_EQ(ps.result(program), "") << program;
    const auto& p = last<DisplayElement::PatchShading>(ps).params;
    EXPECT_TRUE(std::holds_alternative<ShadingColorSpace::DeviceRGB>(p.color_space.v)) << program;
    ASSERT_EQ(p.patches.size(), 2u) << program;
    EXPECT_EQ(p.patches[0].points.size(), c.full_coords / 2) << program;
    EXPECT_EQ(p.patches[0].components[1], c.full_1) << program;
    EXPECT_EQ(p.patches[1].components[2], c.next_2) << program;
    EXPECT_EQ(p.patches[1].components[3], c.next_3) << program;
  }
}

}  // namespace
