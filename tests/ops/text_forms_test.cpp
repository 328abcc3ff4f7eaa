// The shared text forms: the three real forms, radix digits, and the
// one-line and printarray forms of objects, with self-containing
// and deeply nested arrays.

#include "core/context.h"
#include "ops/language/text_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "core/shared_writer.h"
#include "ops/ps_test_util.h"

namespace {

using namespace vorn_core;
using namespace vorn_ops::text_forms;
using vorn_test::Ps;

TEST(TextForms, FormatReal) {
  const struct {
    double x;
    const char* text;
  } cases[] = {
      {3.0, "3.0"},
      {-2.0, "-2.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {-1.5, "-1.5"},
      {123.456, "123.456"},
      {-0.000001, "-0.000001"},
      {1.23456789, "1.234568"},
      {1e-7, "0.0"},
      {2.5e-6, "0.000003"},   // halves away from zero
      {-2.5e-6, "-0.000003"},
      {1e20, "100000000000000000000.0"},
      {9999999999.0, "9999999999.0"},
      {10000000000.0, "10000000000.0"},  // eleven digits: the positional branch
      {123456789012.5, "123456789012.5"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_real(c.x), c.text) << c.x;
  // So large that scaling by a million overflows: the digits, not "inf".
  const double big = std::ldexp(1.0, 1000);
  char digits[400];
  std::snprintf(digits, sizeof digits, "%.0f", big);
  EXPECT_EQ(format_real(big), std::string(digits) + ".0");
  EXPECT_EQ(format_real(-std::numeric_limits<double>::max()).substr(0, 4), "-179");
}

// The six-decimal form as printf writes it: the reference the faster
// formatter must agree with byte for byte.
std::string format_real_by_printf(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  const double scaled = x * 1000000.0;
  const double r = std::isfinite(scaled) ? std::round(scaled) / 1000000.0 : x;
  char buf[400];
  if (std::fabs(r) < 10000000000.0 && r == std::trunc(r)) {
    std::snprintf(buf, sizeof buf, "%.1f", r);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%.6f", r);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.push_back('0');
  return s;
}

TEST(TextForms, FormatRealMatchesPrintf) {
  std::vector<double> values = {
      0.0, -0.0, 1.0, -1.0, 0.1, 0.2, 0.3, 0.7, 1.1, 2.675, 1.0000005, 1.0000015, 0.0000005, -0.0000005,
      0.0000015, 0.0000025, 0.0000035, 4.4999995, 123456.7890125, 999999.9999995, 9999999999.4999995,
      9999999999.9999995, 9999999999.5, 10000000000.5, 2147483647.5, -2147483648.25, 4294967296.000001,
      8589934591.999999, 1e15 + 0.3, 4503599627370495.5, 9007199254740993.0, 1e21, 1.7976931348623157e308,
      -1.7976931348623157e308, 4.9e-324, 2.2250738585072014e-308, 1e-6, 1e-7, 5e-7, 4.9999999e-7,
      0.37 * 12345, 0.37 * 99999, 1.0 / 3.0, 2.0 / 3.0, -2.0 / 3.0, 3.14159265358979, 1e10 - 0.0000004,
  };
  // A deterministic sweep over magnitudes and fractions, including the
  // products a program makes in a loop.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const double unit = static_cast<double>(state >> 11) / 9007199254740992.0;
    const int exponent = static_cast<int>((state >> 3) % 40) - 12;
    values.push_back((i % 2 ? -1 : 1) * unit * std::pow(10.0, exponent));
    values.push_back(0.37 * i);
    values.push_back(i / 1000000.0 + 0.0000005);
  }
  for (const double x : values) {
    const std::string want = format_real_by_printf(x);
    ASSERT_EQ(format_real(x), want) << x;
    char buf[kRealTextCapacity];
    ASSERT_EQ(std::string(buf, format_real_to(x, buf)), want) << x;
  }
}

TEST(TextForms, FormatRealShortest) {
  const struct {
    double x;
    const char* text;
  } cases[] = {
      {2.0, "2"},       {0.1, "0.1"}, {-0.0, "-0"}, {612.0, "612"}, {-18.0, "-18"}, {0.5, "0.5"},
      {2.5, "2.5"},     {1e20, "100000000000000000000"}, {1e-7, "0.0000001"},
      {1.0 / 3.0, "0.3333333333333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_real_shortest(c.x), c.text) << c.x;
  // The smallest subnormal still reads back.
  const double tiny = std::numeric_limits<double>::denorm_min();
  EXPECT_EQ(std::strtod(format_real_shortest(tiny).c_str(), nullptr), tiny);
}

TEST(TextForms, FormatRadix) {
  EXPECT_EQ(format_radix(0, 16), "0");
  EXPECT_EQ(format_radix(255, 16), "FF");
  EXPECT_EQ(format_radix(0xFFFFFFFFu, 2), std::string(32, '1'));
  EXPECT_EQ(format_radix(0xFFFFFFFFu, 16), "FFFFFFFF");
  EXPECT_EQ(format_radix(35, 36), "Z");
  EXPECT_EQ(format_radix(8, 8), "10");
}

TEST(TextForms, ObjEqualForms) {
  Ps ps;
  Context& ctx = ps.ctx();
  auto text_of = [&](std::string_view program) {
    EXPECT_EQ(ps.result(program).find('!'), std::string::npos) << program;
    return obj_equal_text(ctx, ctx.op_stack.peek());
  };
  EXPECT_EQ(text_of("[1 (a) /b {c} 2.0]"), "[1 (a) /b {c} 2.0]");
  EXPECT_EQ(text_of("{}"), "{}");
  EXPECT_EQ(text_of("(a\\)b)"), "(a)b)");
  EXPECT_EQ(text_of("null"), "null");
  EXPECT_EQ(text_of("mark"), "-mark-");
  EXPECT_EQ(text_of("<<"), "-mark-");
  EXPECT_EQ(text_of("true"), "true");
  EXPECT_EQ(text_of("-12"), "-12");
  EXPECT_EQ(text_of("1e20"), "100000000000000000000.0");
  EXPECT_EQ(text_of("/add load"), "--add--");
  EXPECT_EQ(text_of("userdict"), "-dict-");
  EXPECT_EQ(text_of("[[1 [2]] {x {y}}]"), "[[1 [2]] {x {y}}]");
  EXPECT_EQ(text_of("1 2 3 3 packedarray"), "--nostringval--");
  EXPECT_EQ(text_of(".nextfid"), "-fontID:0-");
  EXPECT_EQ(text_of(".nextfid"), "-fontID:1-");
  // Bytes are written raw, not through the lossy conversion.
  EXPECT_EQ(text_of("(\\377)"), "(\xFF)");
}

TEST(TextForms, SelfContainingArraysAreWrittenOnce) {
  Ps ps;
  Context& ctx = ps.ctx();
  ps.result("/a [1 null] def a 1 a put a");
  EXPECT_EQ(obj_equal_text(ctx, ctx.op_stack.peek()), "[1 [...]]");
  // Through a nested procedure, and a sibling that is not a cycle is
  // written in full.
  ps.result("/p {x {y null}} def /p load 1 get 1 /p load put [/p load [3]]");
  EXPECT_EQ(obj_equal_text(ctx, ctx.op_stack.peek()), "[{x {y {...}}} [3]]");
  // The same array twice side by side is no cycle.
  ps.result("/s [7] def [s s]");
  EXPECT_EQ(obj_equal_text(ctx, ctx.op_stack.peek()), "[[7] [7]]");
}

TEST(TextForms, DeepNestingAndSharingStayBounded) {
  Ps ps;
  Context& ctx = ps.ctx();
  // 100000 levels: no recursion on the machine stack.
  ps.result("[] 100000 { 1 array astore } repeat");
  const std::string deep = obj_equal_text(ctx, ctx.op_stack.peek());
  EXPECT_EQ(deep.size(), 200002u);
  EXPECT_EQ(deep.substr(0, 3), "[[[");
  // Each level holds the one below twice: 2^60 leaves, cut at the limit.
  ps.result("[0] 60 { dup 2 array astore } repeat");
  std::string wide;
  write_obj_equal(ctx, ctx.op_stack.peek(), wide, 10000);
  EXPECT_LE(wide.size(), 10000u + 64);
  EXPECT_EQ(wide.substr(0, 4), "[[[[");
  EXPECT_EQ(wide.substr(wide.size() - 3), "...");
}

TEST(TextForms, WritesToASink) {
  Ps ps;
  SharedWriter sink;
  ps.result("[1 /x]");
  write_obj_equal(ps.ctx(), ps.ctx().op_stack.peek(), sink);
  const auto bytes = sink.contents();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[1 /x]");
}

TEST(TextForms, CvsAndPrintarrayText) {
  Ps ps;
  Context& ctx = ps.ctx();
  auto cvs_of = [&](std::string_view program) {
    ps.result(program);
    return cvs_text(ctx, ctx.op_stack.peek());
  };
  EXPECT_EQ(cvs_of("/add load"), "add");
  EXPECT_EQ(cvs_of("[1]"), "--nostringval--");
  EXPECT_EQ(cvs_of("(\\377a)"), "\xFF" "a");  // bytes as they stand
  EXPECT_EQ(cvs_of("2.0"), "2.0");
  ps.result("[1 /a (s) {x} 2.5 null 2.0 0.1 1e20 << userdict 0 packedarray /add load [2] true]");
  EXPECT_EQ(printarray_text(ctx, ctx.op_stack.peek()),
            "[1 /a (s) {...} 2.5 null 2 0.1 100000000000000000000 -mark- -dicttype- -packedarraytype- "
            "-operatortype- [...] true]");
}

}  // namespace
