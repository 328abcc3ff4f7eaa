// Binary object output: printobject and writeobject in the four object
// formats.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops/io/binary_object_ops.h"
#include "ops/file_ops_test_util.h"

namespace {

using namespace vorn_core;
using vorn_test::Ps;

namespace object_printing {

std::string spaced_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string printed(Ps& ps, std::string_view program) {
  ps.take_output();
  EXPECT_EQ(ps.run(program), vorn_core::kStatusOk);
  return spaced_hex(ps.take_output());
}

}  // namespace object_printing

TEST(BinaryObject, TheFormatsExamples) {
  Ps ps;
  EXPECT_EQ(object_printing::printed(ps, "1 setobjectformat 5 1 printobject"), "80 01 00 0C 01 01 00 00 00 00 00 05");
  EXPECT_EQ(object_printing::printed(ps, "2 setobjectformat /ab 0 printobject"),
            "81 01 0E 00 03 00 02 00 08 00 00 00 61 62");
  EXPECT_EQ(object_printing::printed(ps, "1 setobjectformat {1 2} 0 printobject"),
            "80 01 00 1C 89 00 00 02 00 00 00 08 01 00 00 00 00 00 00 01 01 00 00 00 00 00 00 02");
  EXPECT_EQ(object_printing::printed(ps, "3 setobjectformat 1.5 7 printobject"), "82 01 00 0C 02 07 00 00 3F C0 00 00");
  EXPECT_EQ(object_printing::printed(ps, "4 setobjectformat true 0 printobject"),
            "83 01 0C 00 04 00 00 00 01 00 00 00");
  EXPECT_EQ(ps.stack(), "");
  EXPECT_EQ(ps.result("currentobjectformat"), "4");
}

TEST(BinaryObject, NestedArraysStringsAndNames) {
  Ps ps;
  // [ (xy) [/n] null true ]: the top array's records, then the inner
  // array's, then the strings in the order met.
  EXPECT_EQ(object_printing::printed(ps, "1 setobjectformat [ (xy) [ /n ] null true ] 0 printobject"),
            "80 01 00 37 "
            "09 00 00 04 00 00 00 08 "  // the top array: 4 elements from record 1
            "05 00 00 02 00 00 00 30 "  // (xy) at 48
            "09 00 00 01 00 00 00 28 "  // [/n] at record 5
            "00 00 00 00 00 00 00 00 "  // null
            "04 00 00 00 00 00 00 01 "  // true
            "03 00 00 01 00 00 00 32 "  // /n at 50
            "78 79 6E");
  // The normal header holds lengths up to 65535 in bytes 2-3; a longer
  // sequence gets the 8-byte header.
  EXPECT_EQ(ps.run("/s 300 string def"), vorn_core::kStatusOk);
  const std::string mid_form = object_printing::printed(ps, "1 setobjectformat s 0 printobject");
  EXPECT_EQ(mid_form.substr(0, 11), "80 01 01 38");  // total 312
  EXPECT_EQ(mid_form.size(), 312u * 3 - 1);
  EXPECT_EQ(ps.run("/s 65530 string def"), vorn_core::kStatusOk);
  const std::string long_form = object_printing::printed(ps, "1 setobjectformat s 0 printobject");
  EXPECT_EQ(long_form.substr(0, 23), "80 00 00 01 00 01 00 0A");  // total 65546
  EXPECT_EQ(long_form.size(), 65546u * 3 - 1);
  const std::string low = object_printing::printed(ps, "2 setobjectformat s 0 printobject");
  EXPECT_EQ(low.substr(0, 23), "81 00 01 00 0A 00 01 00");
}

TEST(BinaryObject, Errors) {
  Ps ps;
  const vorn_test::PsCase cases[] = {
      {"(a) 0 printobject", "(a) 0 !undefined"},
      {"5 setobjectformat", "5 !rangecheck"},
      {"-1 setobjectformat", "-1 !rangecheck"},
      {"(1) setobjectformat", "(1) !typecheck"},
      {"setobjectformat", "!stackunderflow"},
      {"1 setobjectformat 1 256 printobject", "1 256 !rangecheck"},
      {"1 setobjectformat 1 (a) printobject", "1 (a) !typecheck"},
      {"1 setobjectformat 1 printobject", "1 !stackunderflow"},
      {"1 setobjectformat [ 1 dict ] 0 printobject", "[<<>>] 0 !typecheck"},
      {"1 setobjectformat /add load 0 printobject", "--add-- 0 !typecheck"},
      {"1 setobjectformat 5 1 0 writeobject", "5 1 0 !typecheck"},
      {"1 setobjectformat (%stdout) (w) file 5 -1 writeobject", "-file- 5 -1 !rangecheck"},
      {"0 setobjectformat (%stdout) (w) file 5 0 writeobject", "-file- 5 0 !undefined"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;

  // Nesting: 100 levels below the top are fine, 102 are not.
  Context& ctx = ps.ctx();
  auto nest = [&](int levels) {
    PsObject inner = *ctx.new_array_nulls(0);
    for (int i = 0; i < levels; ++i) inner = *ctx.new_array(std::span(&inner, 1));
    return inner;
  };
  EXPECT_TRUE(vorn_ops::binary_object_ops::serialize_binary_object(ctx, nest(100), 0, 1).has_value());
  EXPECT_EQ(vorn_ops::binary_object_ops::serialize_binary_object(ctx, nest(102), 0, 1).error(), PsError::LimitCheck);

  // An array that holds itself twice would double at every level: the
  // size limit ends it.
  PsObject self = *ctx.new_array_nulls(2);
  ctx.arrays.set_element(self.entity(), 0, self);
  ctx.arrays.set_element(self.entity(), 1, self);
  EXPECT_EQ(vorn_ops::binary_object_ops::serialize_binary_object(ctx, self, 0, 1).error(), PsError::LimitCheck);
  // So do strings past the 16-bit length.
  EXPECT_EQ(vorn_ops::binary_object_ops::serialize_binary_object(ctx, *ctx.new_string_zeroed(70000), 0, 1).error(),
            PsError::LimitCheck);
}

TEST(BinaryObject, WriteObjectToAFile) {
  vorn_test::ScratchDir dir;
  Ps ps;
  ps.ctx().allow_file_writes = true;
  const std::string p = dir.file("obj.bin");
  EXPECT_EQ(ps.result("1 setobjectformat /f " + vorn_test::ps_literal(p) + " (w) file def f 5 1 writeobject f closefile"),
            "");
  EXPECT_EQ(object_printing::spaced_hex(vorn_test::text_of(vorn_test::ScratchDir::read(p))),
            "80 01 00 0C 01 01 00 00 00 00 00 05");
  // Read back through the scanner.
  EXPECT_EQ(ps.result(vorn_test::ps_literal(p) + " (r) file token"), "{5} true");
}

}  // namespace
