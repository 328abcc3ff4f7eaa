// PDF functions: parsing and its messages, sampled tables of every sample
// width in one and several dimensions, exponential and stitching functions,
// sample needs and discontinuities, sub-functions shared through indirect
// objects and the bounds of one parse, and calculator programs (every
// operator, the block and stray-word rules, the bounds on hostile input).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pdf_reader/function.h"
#include "pdf_reader/test_doc.h"

namespace {

using namespace vorn_pdf_reader;
using vorn_test::TestDoc;

std::string parse_error(TestDoc& d, const PdfObj& obj) {
  auto f = PdfFunction::parse(obj, d.resolver());
  return f ? "parsed" : f.error().message();
}

PdfFunction must_parse(TestDoc& d, const PdfObj& obj) {
  auto f = PdfFunction::parse(obj, d.resolver());
  EXPECT_TRUE(f) << (f ? "" : f.error().message());
  return f ? std::move(*f) : PdfFunction{PdfFunction::Array{}};
}

// A type 0 function of `data` (raw bytes) as object 1.
PdfFunction sampled(std::string_view entries, std::string_view data) {
  TestDoc d;
  d.stream(1, "/FunctionType 0 " + std::string(entries), data);
  return must_parse(d, TestDoc::ref(1));
}

std::vector<double> eval(const PdfFunction& f, std::vector<double> in) { return f.evaluate(in); }

void expect_near(const std::vector<double>& got, const std::vector<double>& want, double eps = 1e-9) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], eps) << "output " << i;
}

// Samples packed most significant bit first, `bits` wide.
std::string pack(const std::vector<std::uint64_t>& samples, unsigned bits) {
  std::string out;
  std::uint64_t acc = 0;
  unsigned have = 0;
  for (std::uint64_t s : samples)
    for (unsigned k = bits; k-- > 0;) {
      acc = (acc << 1) | ((s >> k) & 1u);
      if (++have == 8) {
        out += char(acc);
        acc = 0, have = 0;
      }
    }
  if (have) out += char(acc << (8 - have));
  return out;
}

// ---------------------------------------------------------------------------
// Parsing

TEST(PdfFunctionParse, Pairs) {
  PdfDict d;
  d.insert("Domain", TestDoc::parse("[0 1 2 (x) 3 4 5]"));
  d.insert("Ref", TestDoc::parse("5 0 R"));
  const auto p = function::parse_domain_range(d, "Domain");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (std::vector<FnPair>{{0, 1}, {2, 3}, {4, 5}}));
  d.insert("Odd", TestDoc::parse("[1 2 7]"));
  EXPECT_EQ(*function::parse_domain_range(d, "Odd"), (std::vector<FnPair>{{1, 2}, {7, 7}}));
  EXPECT_EQ(function::parse_domain_range(d, "Ref").error().message(), "missing /Ref");
  EXPECT_EQ(function::parse_domain_range(d, "None").error().message(), "missing /None");
}

TEST(PdfFunctionParse, Messages) {
  TestDoc d;
  d.object(2, "[0 1]");
  d.stream(3, "/FunctionType 4 /Domain [0 1] /Range [0 1]", "\xFF\xFE");
  d.stream(4, "/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ 1 { 2 }");
  d.object(5, "7");
  const struct {
    const char* obj;
    const char* message;
  } cases[] = {
      {"[1 2]", "function is not a dict/stream"},
      {"<< /Domain [0 1] >>", "function missing FunctionType"},
      {"<< /FunctionType 2.0 /Domain [0 1] /N 1 >>", "function missing FunctionType"},
      {"<< /FunctionType 2 /N 1 >>", "missing /Domain"},
      {"<< /FunctionType 2 /Domain 2 0 R /N 1 >>", "missing /Domain"},
      {"<< /FunctionType 7 /Domain [0 1] >>", "unsupported function type 7"},
      {"<< /FunctionType 0 /Domain [0 1] /BitsPerSample 8 >>", "sampled function missing Size"},
      {"<< /FunctionType 0 /Domain [0 1] /Size [2] >>", "missing BitsPerSample"},
      {"<< /FunctionType 0 /Domain [0 1] /Size [2] /BitsPerSample 8 >>", "expected a stream object"},
      {"<< /FunctionType 2 /Domain [0 1] >>", "exponential function missing N"},
      {"<< /FunctionType 3 /Domain [0 1] /Bounds [] >>", "stitching missing Functions"},
      {"<< /FunctionType 3 /Domain [0 1] /Functions 5 0 R /Bounds [] >>", "stitching Functions is not an array"},
      {"<< /FunctionType 3 /Domain [0 1] /Functions 9 0 R /Bounds [] >>", "object 9 0 not found"},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [] >>", "stitching missing Bounds"},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [5] /Bounds [] >>", "function is not a dict/stream"},
      {"3 0 R", "calculator function: invalid UTF-8"},
      {"4 0 R", "unterminated { in calculator function"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(d, TestDoc::parse(c.obj)), c.message) << c.obj;
}

TEST(PdfFunctionParse, RangeByReferenceIsIgnored) {
  TestDoc d;
  d.object(2, "[0 1]");
  d.stream(1, "/FunctionType 0 /Domain [0 1] /Range 2 0 R /Size [2] /BitsPerSample 8", "\x00\xFF");
  d.stream(3, "/FunctionType 4 /Domain [0 1] /Range 2 0 R", "{ dup }");
  EXPECT_TRUE(eval(must_parse(d, TestDoc::ref(1)), {0.5}).empty());
  EXPECT_TRUE(eval(must_parse(d, TestDoc::ref(3)), {0.5}).empty());
}

TEST(PdfFunctionParse, NestingIsBounded) {
  // A stitching function that names itself, and chains around the limit.
  TestDoc d;
  d.object(1, "<< /FunctionType 3 /Domain [0 1] /Functions [1 0 R] /Bounds [] >>");
  auto chain = [](int n) {
    std::string s = "<< /FunctionType 2 /Domain [0 1] /N 1 >>";
    for (int i = 0; i < n; ++i) s = "<< /FunctionType 3 /Domain [0 1] /Bounds [] /Functions [" + s + "] >>";
    return s;
  };
  EXPECT_EQ(parse_error(d, TestDoc::ref(1)), "functions nested too deeply");
  EXPECT_EQ(parse_error(d, TestDoc::parse(chain(16))), "parsed");
  EXPECT_EQ(parse_error(d, TestDoc::parse(chain(17))), "functions nested too deeply");
  TestDoc d2;
  expect_near(eval(must_parse(d2, TestDoc::parse(chain(16))), {0.25}), {0.25});
}

// ---------------------------------------------------------------------------
// Sampled

TEST(PdfFunctionSampled, PartExamples) {
  const PdfFunction f = sampled("/Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8", std::string("\x00\xFF", 2));
  expect_near(eval(f, {0.25}), {0.25});
  expect_near(eval(f, {2}), {1});
  expect_near(eval(f, {1}), {1});
  expect_near(eval(f, {-3}), {0});
  const auto& s = std::get<PdfFunction::Sampled>(f.v);
  EXPECT_EQ(s.encode, (std::vector<FnPair>{{0, 1}}));
  EXPECT_EQ(s.decode, (std::vector<FnPair>{{0, 1}}));
}

TEST(PdfFunctionSampled, EveryBitsPerSample) {
  for (unsigned b : {1u, 2u, 4u, 8u, 12u, 16u, 24u, 32u}) {
    const std::uint64_t max = (std::uint64_t{1} << b) - 1;
    // Five samples 0, max, max/3 (rounded down), max, 0 over Domain [0 4].
    const std::vector<std::uint64_t> raw = {0, max, max / 3, max, 0};
    const PdfFunction f =
        sampled("/Domain [0 4] /Range [0 1] /Size [5] /BitsPerSample " + std::to_string(b), pack(raw, b));
    SCOPED_TRACE(b);
    const double third = double(max / 3) / double(max);
    expect_near(eval(f, {0}), {0});
    expect_near(eval(f, {1}), {1});
    expect_near(eval(f, {2}), {third});
    expect_near(eval(f, {1.5}), {(1 + third) / 2});
    expect_near(eval(f, {3.25}), {0.75});
    expect_near(eval(f, {4}), {0});
  }
}

TEST(PdfFunctionSampled, ShortDataAndDecode) {
  // 12-bit samples FFF and F.. cut after 4 bits: the second is the 4 bits
  // read (15 / 4095); the third starts past the data and reads 0.
  const PdfFunction f = sampled("/Domain [0 2] /Range [0 1] /Size [3] /BitsPerSample 12", "\xFF\xFF");
  const auto& s = std::get<PdfFunction::Sampled>(f.v);
  EXPECT_EQ(s.samples.size(), 2u);
  expect_near(eval(f, {0}), {1});
  expect_near(eval(f, {1}), {15.0 / 4095});
  expect_near(eval(f, {2}), {0});
  // Decode maps the normalised sample, Range clamps afterwards; Encode
  // [1 0] reverses the table.
  const PdfFunction g = sampled("/Domain [0 1] /Range [0 10] /Decode [2 12] /Encode [1 0] /Size [2] /BitsPerSample 8",
                                std::string("\x00\xFF", 2));
  expect_near(eval(g, {0}), {10});
  expect_near(eval(g, {1}), {2});
}

TEST(PdfFunctionSampled, ZeroBitsGiveTheRangeLow) {
  const PdfFunction f = sampled("/Domain [0 1] /Range [0.2 1 0.3 1] /Size [2] /BitsPerSample 0", "\x12\x34");
  expect_near(eval(f, {0.5}), {0.2, 0.3});
  // 64 is 0 too, modulo 64.
  const PdfFunction g = sampled("/Domain [0 1] /Range [0.2 1] /Size [2] /BitsPerSample 64", "\x12\x34");
  expect_near(eval(g, {0.7}), {0.2});
}

TEST(PdfFunctionSampled, Multilinear) {
  // 2 x 2, two outputs: corners (0,0) (1,0) (0,1) (1,1), first input fastest.
  const std::string data = pack({0, 255, 255, 0, 0, 255, 255, 255}, 8);
  const PdfFunction f = sampled("/Domain [0 1 0 1] /Range [0 1 0 1] /Size [2 2] /BitsPerSample 8", data);
  expect_near(eval(f, {0, 0}), {0, 1});
  expect_near(eval(f, {1, 0}), {1, 0});
  expect_near(eval(f, {0, 1}), {0, 1});
  expect_near(eval(f, {1, 1}), {1, 1});
  expect_near(eval(f, {0.5, 0.5}), {0.5, 0.75});
  expect_near(eval(f, {0.25, 0}), {0.25, 0.75});
  // 3 x 2 with the top row past the data: a cut table reads 0 beyond it.
  const PdfFunction g = sampled("/Domain [0 2 0 1] /Range [0 1] /Size [3 2] /BitsPerSample 8", pack({0, 128, 255}, 8));
  expect_near(eval(g, {2, 0}), {1});
  expect_near(eval(g, {1.5, 0}), {(128 + 255) / 2.0 / 255});
  expect_near(eval(g, {2, 1}), {0});
  expect_near(eval(g, {2, 0.5}), {0.5});
  // A size of 1 on an axis: size - 2 is held at 0 and the axis adds nothing.
  const PdfFunction h = sampled("/Domain [0 1 0 1] /Range [0 1] /Size [1 2] /BitsPerSample 8", pack({51, 255}, 8));
  expect_near(eval(h, {0.7, 0}), {0.2});
  expect_near(eval(h, {0.7, 0.5}), {0.6});
  // Three inputs, 2 x 2 x 2, value = x + 2y + 4z over 7.
  std::vector<std::uint64_t> cube;
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) cube.push_back((x + 2 * y + 4 * z) * 36);
  const PdfFunction c = sampled("/Domain [0 1 0 1 0 1] /Range [0 1] /Size [2 2 2] /BitsPerSample 8", pack(cube, 8));
  const double unit = 36.0 / 255;
  expect_near(eval(c, {0.5, 0.5, 0.5}), {3.5 * unit});
  expect_near(eval(c, {1, 0, 1}), {5 * unit});
  expect_near(eval(c, {0.25, 1, 0}), {2.25 * unit});
}

// Two inputs take a road of their own (a function shading evaluates them
// at every device pixel): it must give, to the last bit, what the walk of
// any number of inputs gives. A third axis of size 1 adds nothing to the
// walk, so the same samples as a 2-in and a 3-in function agree exactly,
// on a whole table, a cut one, and axes of size 1, at positions on and
// between the samples and outside the domain.
TEST(PdfFunctionSampled, TwoInputsAgreeWithTheWalkToTheBit) {
  std::vector<std::uint64_t> samples;
  for (int i = 0; i < 3 * 4 * 2; ++i) samples.push_back((i * 97 + 13) % 256);
  const std::string data = pack(samples, 8);
  const std::string cut = pack({10, 200, 30, 250, 90}, 8);
  const struct {
    const char* size2;
    const char* size3;
    const std::string& data;
  } tables[] = {
      {"/Size [3 4]", "/Size [3 4 1]", data},
      {"/Size [3 4]", "/Size [3 4 1]", cut},
      {"/Size [1 4]", "/Size [1 4 1]", data},
      {"/Size [3 1]", "/Size [3 1 1]", data},
  };
  const std::vector<std::vector<double>> at = {{0, 0}, {1, 1}, {0.5, 0.5}, {0.3, 0.7}, {0.999, 0.001},
                                               {1.0 / 3, 2.0 / 3}, {-2, 5}, {0.75, 0.25}, {0.123456789, 0.987654321}};
  for (const auto& t : tables) {
    const PdfFunction two =
        sampled(std::string("/Domain [0 1 0 1] /Range [0 1 0 1] /BitsPerSample 8 ") + t.size2, t.data);
    const PdfFunction three =
        sampled(std::string("/Domain [0 1 0 1 0 1] /Range [0 1 0 1] /BitsPerSample 8 ") + t.size3, t.data);
    for (const auto& in : at) {
      std::vector<double> in3 = in;
      in3.push_back(0.5);
      EXPECT_EQ(eval(two, in), eval(three, in3)) << t.size2 << " at " << in[0] << " " << in[1];
    }
  }
}

// A shading evaluates its function into one vector for all its pixels:
// whatever that vector held before, and whatever the kind of function,
// the outputs are those of evaluate.
TEST(PdfFunctionEvaluation, IntoAReusedVectorGivesWhatEvaluateGives) {
  TestDoc d;
  d.stream(1, "/FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Size [2 2] /BitsPerSample 8",
           pack({255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255}, 8));
  d.stream(2, "/FunctionType 0 /Domain [0 1] /Range [0 1 0 1] /Size [3] /BitsPerSample 8", pack({0, 9, 200, 40, 255, 255}, 8));
  d.object(3, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0.5] /C1 [1 0.25] /N 2 >>");
  d.object(4, "<< /FunctionType 3 /Domain [0 1] /Functions [3 0 R 2 0 R] /Bounds [0.4] /Encode [0 1 0 1] >>");
  d.stream(5, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ 2 copy add 2 div 3 1 roll mul exch }");
  const std::vector<std::vector<double>> inputs = {{0, 0}, {0.3, 0.9}, {0.5, 0.5}, {1, 0.2}, {0.77, 1}, {-1, 2}};
  for (int object = 1; object <= 5; ++object) {
    const PdfFunction f = must_parse(d, TestDoc::ref(object));
    std::vector<double> reused(40, 7.0);
    for (const auto& in : inputs) {
      f.evaluate_into(in, reused);
      EXPECT_EQ(reused, f.evaluate(in)) << "function " << object << " at " << in[0] << ", " << in[1];
    }
  }
  // An array of functions, one output group each.
  const PdfFunction array{PdfFunction::Array{{must_parse(d, TestDoc::ref(2)), must_parse(d, TestDoc::ref(3))}}};
  std::vector<double> reused = {1, 2, 3, 4, 5, 6, 7};
  array.evaluate_into(std::vector<double>{0.6}, reused);
  EXPECT_EQ(reused.size(), 4u);
  EXPECT_EQ(reused, array.evaluate(std::vector<double>{0.6}));
}

TEST(PdfFunctionSampled, HostileSizesStayBounded) {
  // 40 inputs of 2^32 - 1 points each: the product saturates, the table
  // keeps the eight samples the data holds, and evaluation visits only
  // corners inside it.
  std::string domain, size;
  for (int i = 0; i < 40; ++i) domain += "0 1 ", size += "4294967295 ";
  const PdfFunction f = sampled("/Domain [" + domain + "] /Range [0 1] /Size [" + size + "] /BitsPerSample 8",
                                pack({0, 255, 255, 255, 255, 255, 255, 255}, 8));
  EXPECT_EQ(std::get<PdfFunction::Sampled>(f.v).samples.size(), 8u);
  std::vector<double> in(40, 0.5);
  const auto out = eval(f, in);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(std::isfinite(out[0]));
  std::vector<double> zero(40, 0.0);
  expect_near(eval(f, zero), {0});
  // A negative size is read as its low 32 bits.
  const PdfFunction g = sampled("/Domain [0 1] /Range [0 1] /Size [-1] /BitsPerSample 8", pack({0, 255}, 8));
  EXPECT_EQ(std::get<PdfFunction::Sampled>(g.v).size[0], 4294967295u);
  expect_near(eval(g, {0}), {0});
  expect_near(eval(g, {1}), {0});
}

// ---------------------------------------------------------------------------
// Exponential and stitching

TEST(PdfFunctionExponential, Outputs) {
  TestDoc d;
  expect_near(eval(must_parse(d, TestDoc::parse("<< /FunctionType 2 /Domain [0 1] /Range [0 1 0 1] /N 2 >>")), {0.5}),
              {0.25, 0.25});
  // C0/C1 of unequal length: the missing C1 entry is 1; Domain clamps.
  expect_near(eval(must_parse(d, TestDoc::parse("<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [0.2 0.4] /C1 [0.6] >>")),
                   {2}),
              {0.6, 1});
  expect_near(eval(must_parse(d, TestDoc::parse("<< /FunctionType 2 /Domain [0 1] /N 1 >>")), {0.3}), {0.3});
  // Range clamps; an odd exponent of a negative domain keeps its sign.
  expect_near(
      eval(must_parse(d, TestDoc::parse("<< /FunctionType 2 /Domain [-1 1] /Range [-0.5 1] /N 3 >>")), {-1}), {-0.5});
  EXPECT_TRUE(std::isnan(
      eval(must_parse(d, TestDoc::parse("<< /FunctionType 2 /Domain [-1 1] /N 0.5 >>")), {-1})[0]));
}

TEST(PdfFunctionStitching, SelectionAndEncode) {
  TestDoc d;
  d.object(2, "[0.5]");
  d.object(3, "[1 0 0 1]");
  const std::string lin = "<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [0] /C1 [1] >>";
  const std::string konst = "<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [7] /C1 [7] >>";
  const PdfFunction f = must_parse(
      d, TestDoc::parse("<< /FunctionType 3 /Domain [0 1] /Functions [" + konst + lin + "] /Bounds [0.5] >>"));
  expect_near(eval(f, {0.49}), {7});
  expect_near(eval(f, {0.5}), {0});
  expect_near(eval(f, {0.75}), {0.5});
  expect_near(eval(f, {5}), {1});
  // Encode by reference, reversing each half; Bounds by reference.
  const PdfFunction g = must_parse(
      d, TestDoc::parse("<< /FunctionType 3 /Domain [0 1] /Functions [" + lin + lin + "] /Bounds 2 0 R /Encode 3 0 R >>"));
  expect_near(eval(g, {0.25}), {0.5});
  expect_near(eval(g, {0}), {1});
  expect_near(eval(g, {0.75}), {0.5});
  // An Encode that is no array: [0 1] for each function.
  const PdfFunction h = must_parse(
      d, TestDoc::parse("<< /FunctionType 3 /Domain [0 1] /Functions [" + lin + lin + "] /Bounds [0.5] /Encode 5 >>"));
  EXPECT_EQ(std::get<PdfFunction::Stitching>(h.v).encode, (std::vector<FnPair>{{0, 1}, {0, 1}}));
  expect_near(eval(h, {0.75}), {0.5});
  // No functions: [0]. More bounds than functions: the last one serves.
  expect_near(eval(must_parse(d, TestDoc::parse("<< /FunctionType 3 /Domain [0 1] /Functions [] /Bounds [] >>")), {0.5}),
              {0});
  const PdfFunction k = must_parse(
      d, TestDoc::parse("<< /FunctionType 3 /Domain [0 1] /Functions [" + konst + "] /Bounds [0.2 0.4] >>"));
  expect_near(eval(k, {0.9}), {7});
}

TEST(PdfFunctionStitching, MinSamplesAndDiscontinuities) {
  TestDoc d;
  d.stream(1, "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [1] /BitsPerSample 8", "\x00");
  d.stream(2, "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [10] /BitsPerSample 8", "0123456789");
  d.stream(3, "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8", "01");
  const PdfFunction f = must_parse(
      d, TestDoc::parse("<< /FunctionType 3 /Domain [0 1] /Functions [1 0 R 2 0 R 3 0 R] /Bounds [0.3 0.6] >>"));
  EXPECT_EQ(f.min_samples(), 14u);
  EXPECT_EQ(must_parse(d, TestDoc::ref(2)).min_samples(), 10u);
  EXPECT_EQ(must_parse(d, TestDoc::parse("<< /FunctionType 2 /Domain [0 1] /N 1 >>")).min_samples(), 0u);

  const std::string e = "<< /FunctionType 2 /Domain [0 1] /N 1 >>";
  const PdfFunction g = must_parse(
      d, TestDoc::parse("<< /FunctionType 3 /Domain [0 1] /Functions [" + e + e + e + e + "] /Bounds [0 0.3 1] >>"));
  std::vector<double> pos;
  g.collect_discontinuities(pos);
  EXPECT_EQ(pos, (std::vector<double>{0.3}));
  // A nested stitching function's jump at 0.5 of its own domain lands at
  // 0.5 + 0.25 of the outer second half (Encode [0 1]), and at 0.75 when
  // the half is encoded reversed.
  const std::string inner = "<< /FunctionType 3 /Domain [0 1] /Functions [" + e + e + "] /Bounds [0.5] >>";
  const PdfFunction h = must_parse(
      d, TestDoc::parse("<< /FunctionType 3 /Domain [0 1] /Functions [" + e + inner + "] /Bounds [0.5] /Encode [0 1 1 0] >>"));
  pos.clear();
  h.collect_discontinuities(pos);
  EXPECT_EQ(pos, (std::vector<double>{0.5, 0.75}));
  PdfFunction arr{PdfFunction::Array{}};
  std::get<PdfFunction::Array>(arr.v).functions.push_back(g);
  std::get<PdfFunction::Array>(arr.v).functions.push_back(f);
  EXPECT_EQ(arr.min_samples(), 14u);
  pos.clear();
  arr.collect_discontinuities(pos);
  EXPECT_EQ(pos, (std::vector<double>{0.3, 0.3, 0.6}));
  expect_near(arr.evaluate(std::vector<double>{0.1}), {1.0 / 3, 0.0});
}

// The functions of a tree, each shared one counted once.
std::size_t distinct_functions(const PdfFunction& top) {
  std::set<const PdfFunction*> seen{&top};
  std::vector<const PdfFunction*> todo{&top};
  while (!todo.empty()) {
    const PdfFunction* f = todo.back();
    todo.pop_back();
    if (const auto* st = std::get_if<PdfFunction::Stitching>(&f->v))
      for (const auto& g : st->functions)
        if (seen.insert(g.get()).second) todo.push_back(g.get());
  }
  return seen.size();
}

// Stitching functions as objects 2 to depth + 1, each naming the one below
// it four times (the quarters of [0 1], each stretched back to [0 1]), over
// the identity as object 1: depth + 1 objects whose tree has 4^depth leaves.
void shared_quarters(TestDoc& d, int depth) {
  d.object(1, "<< /FunctionType 2 /Domain [0 1] /N 1 >>");
  for (int k = 2; k <= depth + 1; ++k) {
    const std::string r = std::to_string(k - 1) + " 0 R ";
    d.object(k, "<< /FunctionType 3 /Domain [0 1] /Functions [" + r + r + r + r +
                    "] /Bounds [0.25 0.5 0.75] /Encode [0 1 0 1 0 1 0 1] >>");
  }
}

// The same graph made of /Functions arrays named by reference, whose
// elements are direct: array 100 holds four identities, array 100 + k four
// stitching functions over array 100 + k - 1.
void shared_quarter_arrays(TestDoc& d, int depth) {
  const std::string leaf = "<< /FunctionType 2 /Domain [0 1] /N 1 >>";
  d.object(100, "[" + leaf + leaf + leaf + leaf + "]");
  for (int k = 1; k < depth; ++k) {
    const std::string s = "<< /FunctionType 3 /Domain [0 1] /Functions " + std::to_string(100 + k - 1) +
                          " 0 R /Bounds [0.25 0.5 0.75] >>";
    d.object(100 + k, "[" + s + s + s + s + "]");
  }
  d.object(99, "<< /FunctionType 3 /Domain [0 1] /Functions " + std::to_string(100 + depth - 1) +
                   " 0 R /Bounds [0.25 0.5 0.75] >>");
}

TEST(PdfFunctionStitching, SharedSubFunctionsAreParsedOnce) {
  // Each level picks one quarter and stretches it to [0 1], so sixteen of
  // them take x to the fraction of 2^32 x.
  const double q = std::ldexp(1.0, -34);
  const struct {
    double in, out;
  } points[] = {{0.375 + q, 0.25}, {3 * q, 0.75}, {1 - q, 0.75}, {0.5, 0}, {1, 1}, {-2, 0}};
  const struct {
    const char* name;
    void (*build)(TestDoc&, int);
    std::uint32_t top;
    std::size_t built;
  } graphs[] = {
      {"objects", shared_quarters, 17, 17},
      {"arrays", shared_quarter_arrays, 99, 1 + 15 * 4 + 4},
  };
  for (const auto& g : graphs) {
    TestDoc d;
    g.build(d, 16);
    PdfFunction::ParseStats stats;
    auto f = PdfFunction::parse(TestDoc::ref(g.top), d.resolver(), &stats);
    ASSERT_TRUE(f) << g.name << ": " << f.error().message();
    EXPECT_EQ(stats.functions_built, g.built) << g.name;
    // Sixteen levels of four sub-functions each, every function built once
    // and shared wherever its object is named.
    EXPECT_EQ(distinct_functions(*f), g.built) << g.name;
    const PdfFunction* level = &*f;
    for (int k = 0; k < 16; ++k) {
      const auto& st = std::get<PdfFunction::Stitching>(level->v);
      ASSERT_EQ(st.functions.size(), 4u) << g.name;
      level = st.functions[0].get();
    }
    EXPECT_TRUE(std::holds_alternative<PdfFunction::Exponential>(level->v)) << g.name;
    for (const auto& p : points) expect_near(eval(*f, {p.in}), {p.out});
    // 2 x 4^16 samples: the need saturates.
    EXPECT_EQ(f->min_samples(), std::numeric_limits<unsigned>::max()) << g.name;
    // The unfolded tree has 4^16 - 1 jumps: the walk stops, in tree order.
    std::vector<double> pos;
    f->collect_discontinuities(pos);
    ASSERT_GE(pos.size(), 9u) << g.name;
    EXPECT_LE(pos.size(), PdfFunction::kMaxParseEntries) << g.name;
    EXPECT_EQ(std::vector<double>(pos.begin(), pos.begin() + 9),
              (std::vector<double>{0.25, 0.5, 0.75, 0.0625, 0.125, 0.1875, 0.015625, 0.03125, 0.046875}))
        << g.name;
  }

  // A smaller graph is walked whole: the jumps at k / 4^4, each once.
  TestDoc d;
  shared_quarters(d, 4);
  const PdfFunction f = must_parse(d, TestDoc::ref(5));
  EXPECT_EQ(f.min_samples(), 2u * 256u);
  std::vector<double> pos;
  f.collect_discontinuities(pos);
  std::sort(pos.begin(), pos.end());
  std::vector<double> want;
  for (int k = 1; k < 256; ++k) want.push_back(k / 256.0);
  EXPECT_EQ(pos, want);
}

TEST(PdfFunctionStitching, SharedSubFunctionsKeepTheDepthLimit) {
  // Object 11 nests 10 levels deep; objects 12 to 17 wrap it once more
  // each. A shared function is as deep wherever it is named: met first
  // near the top, it still fails under six wrappers.
  TestDoc d;
  d.object(1, "<< /FunctionType 2 /Domain [0 1] /N 1 >>");
  for (int k = 2; k <= 17; ++k)
    d.object(k, "<< /FunctionType 3 /Domain [0 1] /Bounds [] /Functions [" + std::to_string(k - 1) + " 0 R] >>");
  const struct {
    const char* functions;
    const char* result;
    std::size_t built;
  } cases[] = {
      {"[11 0 R 16 0 R]", "parsed", 17},
      {"[16 0 R 11 0 R]", "parsed", 17},
      {"[11 0 R 17 0 R]", "functions nested too deeply", 0},
      {"[17 0 R 11 0 R]", "functions nested too deeply", 0},
      {"[11 0 R 11 0 R 11 0 R]", "parsed", 12},
  };
  for (const auto& c : cases) {
    const PdfObj top = TestDoc::parse(std::string("<< /FunctionType 3 /Domain [0 1] /Bounds [0.3 0.6] /Functions ") +
                                      c.functions + " >>");
    PdfFunction::ParseStats stats;
    auto f = PdfFunction::parse(top, d.resolver(), &stats);
    EXPECT_EQ(f ? "parsed" : f.error().message(), c.result) << c.functions;
    if (f) {
      EXPECT_EQ(stats.functions_built, c.built) << c.functions;
    }
  }
}

TEST(PdfFunctionStitching, OneParseIsBounded) {
  // Distinct functions that each hold a copy of a large shared array: every
  // copy counts.
  TestDoc d;
  d.object(1, "<< /FunctionType 2 /Domain [0 1] /N 1 >>");
  std::string bounds = "[";
  std::string functions = "[";
  for (int i = 0; i < 10000; ++i) bounds += "0.5 ", functions += "1 0 R ";
  d.object(2, bounds + "]");
  d.object(3, functions + "]");
  for (int k = 0; k < 40; ++k) {
    d.object(10 + k, "<< /FunctionType 3 /Domain [0 1] /Functions [1 0 R] /Bounds 2 0 R >>");
    d.object(60 + k, "<< /FunctionType 3 /Domain [0 1] /Functions 3 0 R /Bounds [] /Encode [0 1] >>");
  }
  const auto top = [](int first, int count) {
    std::string s = "<< /FunctionType 3 /Domain [0 1] /Bounds [] /Functions [";
    for (int k = 0; k < count; ++k) s += std::to_string(first + k) + " 0 R ";
    return TestDoc::parse(s + "] >>");
  };
  EXPECT_EQ(parse_error(d, top(10, 10)), "parsed");
  EXPECT_EQ(parse_error(d, top(10, 40)), "functions too large");
  EXPECT_EQ(parse_error(d, top(60, 10)), "parsed");
  EXPECT_EQ(parse_error(d, top(60, 40)), "functions too large");
}

// ---------------------------------------------------------------------------
// Calculator

std::string run(std::string_view program) {
  auto tokens = calc::parse_token_sequence(program);
  if (!tokens) return "!" + tokens.error().message();
  std::vector<double> stack;
  calc::execute_calc_tokens(stack, *tokens);
  std::ostringstream out;
  for (std::size_t i = 0; i < stack.size(); ++i) out << (i ? " " : "") << stack[i];
  return out.str();
}

TEST(PdfCalculator, Programs) {
  const struct {
    const char* program;
    const char* result;
  } cases[] = {
      {"1 2 exch", "2 1"},
      {"1 2 add 5 sub 3 mul", "-6"},
      {"7 2 div", "3.5"},
      {"7 0 div", "0"},
      {"7 -0 div", "0"},
      {"7 2 idiv -7 2 idiv", "3 -3"},
      {"0 1 idiv", "0"},
      {"7 0.5 idiv", "0"},
      {"-7 2 mod 7 -2 mod", "-1 1"},
      {"7 0 mod", "0"},
      {"3 neg 0 neg -2 abs", "-3 -0 2"},
      {"1.5 ceiling 1.5 floor -1.5 ceiling -1.5 floor", "2 1 -1 -2"},
      {"0.5 round -0.5 round -2.5 round 2.4 round", "1 -1 -3 2"},
      {"-2.7 truncate 2.7 cvi 2.5 cvr", "-2 2 2.5"},
      {"9 sqrt -1 sqrt dup 0 gt exch 0 le", "3 0 0"},
      {"2 10 exp", "1024"},
      {"1 ln 100 log", "0 2"},
      {"90 sin 0 cos", "1 1"},
      {"0 1 atan -1 0 atan 1 0 atan", "0 270 90"},
      {"1 1.00000000001 eq 1 1.001 eq", "1 0"},
      {"1 1.00000000001 ne 1 1.001 ne", "0 1"},
      {"2 1 gt 1 1 gt 1 1 ge 1 2 lt 2 2 le 3 2 le", "1 0 1 1 1 0"},
      {"nan 1 gt nan nan eq", "0 0"},
      {"12 10 and 12 10 or 12 10 xor", "8 14 6"},
      {"true false and true false or", "0 1"},
      {"0 not 5 not", "1 0"},
      {"1 3 bitshift 16 -2 bitshift -16 -2 bitshift 1 65 bitshift", "8 4 -4 2"},
      {"5 dup pop 6 pop", "5"},
      {"1 2 3 2 copy", "1 2 3 2 3"},
      {"1 2 3 0 copy", "1 2 3"},
      {"1 2 3 4 copy", "1 2 3"},
      {"1 2 3 1 index", "1 2 3 2"},
      {"1 2 3 7 index", "1 2 3"},
      {"1 2 3 3 1 roll", "3 1 2"},
      {"1 2 3 3 -1 roll", "2 3 1"},
      {"1 2 3 5 1 roll", "1 2 3"},
      {"1 2 3 3 4 roll", "3 1 2"},
      {"true false", "1 0"},
      // Operators short of operands do nothing at all.
      {"add", ""},
      {"1 add", "1"},
      {"5 roll", "5"},
      {"1 2 roll", ""},
      {"pop", ""},
      // Numbers: decimal forms and inf/nan; radix forms are words.
      {"5. .5 -2e1 +3 1E-1", "5 0.5 -20 3 0.1"},
      {"INF -Infinity NaN", "inf -inf nan"},
      {"16#FF 1", "1"},
      {"1e999 -1e999 1e-999", "inf -inf 0"},
      // Conditionals and the block rules.
      {"1 { 5 } if", "5"},
      {"0 { 5 } if", ""},
      {"{ 5 } if { 1 } { 2 } ifelse", ""},
      {"0 { 1 } { 2 } ifelse", "2"},
      {"nan { 1 } { 2 } ifelse", "1"},
      {"1 { 1 } { 2 } if", "2"},
      {"1 0 { 1 } { 2 } add", "2"},
      {"3 { 2 } 3", "2"},
      {"1 { 2 } dup", "2 2"},
      {"1 { 2 } ifelse", "2"},
      {"1 { 0 { 7 } { 8 } ifelse } if", "8"},
      {"foo 1 2 add }", "3"},
      {"1 { 2", "!unterminated { in calculator function"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.program), c.result) << c.program;
}

TEST(PdfCalculator, Tokens) {
  using K = CalcKind;
  const auto toks = *calc::parse_token_sequence("0 { 1 } { 2 } add");
  ASSERT_EQ(toks.size(), 4u);
  EXPECT_EQ(toks[1].kind, K::If);
  EXPECT_EQ(toks[2].kind, K::If);
  EXPECT_EQ(toks[3].kind, K::Add);
  const auto stray = *calc::parse_token_sequence("1 { 2 } 3");
  ASSERT_EQ(stray.size(), 2u);
  EXPECT_EQ(stray[1].kind, K::If);
  EXPECT_EQ(stray[1].block, (std::vector<CalcToken>{CalcToken::number(2)}));
  // Unicode white space separates words.
  EXPECT_EQ(*calc::parse_token_sequence("1\u00A02\u3000add"),
            (std::vector<CalcToken>{CalcToken::number(1), CalcToken::number(2), CalcToken::op(K::Add)}));
  EXPECT_EQ(calc::word_to_token("roll"), K::Roll);
  EXPECT_EQ(calc::word_to_token("false"), K::False);
  EXPECT_FALSE(calc::word_to_token("if"));
  EXPECT_FALSE(calc::word_to_token("Add"));
}

TEST(PdfCalculator, HostileProgramsAreBounded) {
  // Block nesting: 100 deep parses, 101 does not.
  auto nested = [](int n) { return std::string(n, '{') + "1" + std::string(n, '}'); };
  EXPECT_TRUE(calc::parse_token_sequence(nested(100)));
  EXPECT_EQ(calc::parse_token_sequence(nested(101)).error().message(), "calculator function nested too deeply");
  // The stack stops at 1000 values; pushes, dup and copy past it do nothing.
  std::string many;
  for (int i = 0; i < 1200; ++i) many += "1 ";
  auto toks = *calc::parse_token_sequence(many + " dup 2 copy");
  std::vector<double> stack;
  calc::execute_calc_tokens(stack, toks);
  EXPECT_EQ(stack.size(), calc::kMaxStack);
  stack.assign(999, 1.0);
  calc::execute_calc_tokens(stack, *calc::parse_token_sequence("2 copy"));
  EXPECT_EQ(stack.size(), 1000u);
  EXPECT_EQ(stack.back(), 2.0);  // the count stayed: the copy did nothing
}

TEST(PdfCalculator, AsFunction) {
  TestDoc d;
  d.stream(1, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 10]", "  { exch 2 mul }\n");
  d.stream(2, "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]", "{ 0.5 }");
  d.stream(3, "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1]", "{ pop }");
  d.stream(4, "/FunctionType 4 /Domain [0 1] /Range [0 1]", "2 mul");
  const PdfFunction f = must_parse(d, TestDoc::ref(1));
  // Inputs clamped to the Domain, outputs to the Range.
  expect_near(eval(f, {0.75, 3}), {1, 1.5});
  // Fewer values than outputs: the values left fill the first outputs.
  expect_near(eval(must_parse(d, TestDoc::ref(2)), {0.2}), {0.2, 0.5, 0});
  expect_near(eval(must_parse(d, TestDoc::ref(3)), {0.2}), {0, 0});
  // Outer braces are optional.
  expect_near(eval(must_parse(d, TestDoc::ref(4)), {0.25}), {0.5});
}

}  // namespace
