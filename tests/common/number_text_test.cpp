/*
 * Runs the number parsers over tables and single cases of text, where nullopt means the text must
 * be refused. The whole text has to be a number: one leading plus is allowed, but spaces, a second
 * sign or trailing characters are not, and a value outside the target type is refused rather than
 * clamped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>

#include "common/number_text.h"

namespace {

using vorn_common::parse_hex;
using vorn_common::parse_int;
using vorn_common::parse_real;

TEST(NumberText, Integers) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  };
  const Case cases[] = {
      {"0", 0},          {"42", 42},        {"+42", 42},           {"-42", -42},
      {"007", 7},        {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN}, {"2147483648", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},  {"++1", std::nullopt},
      {"+-1", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"0x10", std::nullopt},
      {"1.0", std::nullopt}, {"1e3", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_int<std::int32_t>(c.text), c.value) << '"' << c.text << '"';
  EXPECT_EQ(parse_int<std::uint32_t>("-1"), std::nullopt);
  // An unsigned type takes a plus sign too, here with its largest value; one step past the range
  // is tried below, 256 for eight bits.
  EXPECT_EQ(parse_int<std::uint32_t>("+4294967295"), UINT32_MAX);
  EXPECT_EQ(parse_int<std::uint8_t>("256"), std::nullopt);
}

TEST(NumberText, Hexadecimal) {
  EXPECT_EQ(parse_hex<std::uint16_t>("20AC"), 0x20AC);
  EXPECT_EQ(parse_hex<std::uint16_t>("20ac"), 0x20AC);
  EXPECT_EQ(parse_hex<std::uint16_t>("+41A"), 0x41A);
  // Five digits make 0x1F600, which needs 17 bits.
  EXPECT_EQ(parse_hex<std::uint16_t>("1F600"), std::nullopt);
  EXPECT_EQ(parse_hex<std::uint16_t>("0x41"), std::nullopt);
  EXPECT_EQ(parse_hex<std::uint16_t>("-41"), std::nullopt);
  EXPECT_EQ(parse_hex<std::uint16_t>("+-41"), std::nullopt);
  EXPECT_EQ(parse_hex<std::uint16_t>("XYZW"), std::nullopt);
}

TEST(NumberText, Reals) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"1", 1.0},        {"-2.5", -2.5},     {"+0.001", 0.001},    {".5", 0.5},
      {"5.", 5.0},       {"1e-3", 0.001},    {"1E+2", 100.0},      {"-0", -0.0},
      {"", std::nullopt}, {".", std::nullopt}, {"+", std::nullopt}, {"+-1", std::nullopt},
      {" 1", std::nullopt}, {"1 ", std::nullopt}, {"0x1p3", std::nullopt}, {"1,5", std::nullopt},
      {"1e400", std::nullopt}, {"e5", std::nullopt},
  };
  // Compared exactly, so "+0.001" and "1e-3" must both give the same double as the literal 0.001.
  for (const Case& c : cases) EXPECT_EQ(parse_real(c.text), c.value) << '"' << c.text << '"';
  // The word is accepted although the overflowing "1e400" is not. NaN equals nothing, itself
  // included, so it cannot stand in the table.
  EXPECT_TRUE(std::isinf(*parse_real("inf")));
  EXPECT_TRUE(std::isnan(*parse_real("nan")));
}

}  // namespace
