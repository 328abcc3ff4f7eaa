#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/eps.h"

namespace eps = vorn_core::eps;
using Box = eps::BoundingBox;

namespace {

std::span<const std::uint8_t> span_of(const std::string& s) {
  return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

std::string dos_header(std::uint32_t offset, std::uint32_t length) {
  std::string h = "\xC5\xD0\xD3\xC6";
  for (std::uint32_t v : {offset, length})
    for (int i = 0; i < 4; ++i) h.push_back(char((v >> (8 * i)) & 0xFF));
  return h;
}

TEST(EpsHelpers, DosHeader) {
  // 40 bytes: the header, then filler; the section is cut to the input.
  std::string file = dos_header(30, 100) + std::string(18, 'x') + "0123456789";
  ASSERT_EQ(file.size(), 40u);
  auto s = eps::strip_dos_eps_header(span_of(file));
  EXPECT_EQ(std::string(s.begin(), s.end()), "0123456789");
  s = eps::strip_dos_eps_header(span_of(dos_header(50, 10) + std::string(28, 'x')));
  EXPECT_TRUE(s.empty());
  // Offset and length near 2^32 do not wrap around.
  s = eps::strip_dos_eps_header(span_of(dos_header(20, 0xFFFFFFFFu) + std::string(28, 'y')));
  EXPECT_EQ(s.size(), 20u);
  const std::string exact = dos_header(12, 3) + "%!PS-rest";
  s = eps::strip_dos_eps_header(span_of(exact));
  EXPECT_EQ(std::string(s.begin(), s.end()), "%!P");
  // Too short, or no magic: unchanged.
  for (const std::string& in : {std::string("\xC5\xD0\xD3\xC6", 4) + "1234567", std::string("%!PS-Adobe-3.0 EPSF-3.0"),
                                std::string()}) {
    s = eps::strip_dos_eps_header(span_of(in));
    EXPECT_EQ(s.data(), reinterpret_cast<const std::uint8_t*>(in.data()));
    EXPECT_EQ(s.size(), in.size());
  }
}

TEST(EpsHelpers, FirstLineDeclaresEpsf) {
  std::string no_end(300, 'x');
  no_end.replace(260, 4, "EPSF");
  std::string early = no_end;
  early.replace(100, 4, "EPSF");
  const std::pair<std::string, bool> cases[] = {
      {"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 1 1\n", true},
      {"%!PS-Adobe-3.0\n%%Creator: EPSF\n", false},  // only the first line counts
      {"%!PS-Adobe-3.0 EPSF-3.0\r%%Title", true},
      {"EPS", false},
      {"EPSF", true},
      {"epsf-3.0\n", false},
      {"", false},
      {no_end, false},  // without a line end only 256 bytes count
      {early, true},
      {std::string(1000, 'y') + "EPSF\n", true},  // a line that does end is taken whole
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in.substr(0, 40));
    EXPECT_EQ(eps::content_is_epsf(span_of(in)), want);
  }
}

TEST(EpsHelpers, BoundingBoxComments) {
  const std::optional<Box> none;
  const std::pair<std::string, std::optional<Box>> cases[] = {
      {"%!PS\n%%BoundingBox: 0 0 612 792\n", Box{0, 0, 612, 792}},
      {"%%BoundingBox: 10.5 -3 1e2 200", Box{10.5, -3, 100, 200}},
      {"%%BoundingBox: 0 0 abc 612 792\n", Box{0, 0, 612, 792}},  // words that are not numbers are skipped
      {"%%BoundingBox: 0 0 612\n", none},
      {"%%BoundingBox:1 2 3 4 5 6\n", Box{1, 2, 3, 4}},
      {"%%BoundingBox: +1 .5 5. -0.25E+1\n", Box{1, 0.5, 5, -2.5}},
      {"%%BoundingBox: 1 2 3 4\r\n%%BoundingBox: 5 6 7 8\r\n", Box{5, 6, 7, 8}},  // the last one wins
      {"%%BoundingBox: 1 2 3 4\n%%BoundingBox: 5 6 7\n", Box{1, 2, 3, 4}},       // a bad later line keeps it
      {"%%BoundingBox: 0 0 612 792\n%%HiResBoundingBox: 0 0 611.5 791.25\n", Box{0, 0, 611.5, 791.25}},
      {"%%HiResBoundingBox: 0 0 611.5 791.25\n%%BoundingBox: 0 0 612 792\n", Box{0, 0, 611.5, 791.25}},
      {"%%HiResBoundingBox: 1 2 3\n%%BoundingBox: 0 0 612 792\n", Box{0, 0, 612, 792}},
      {" %%BoundingBox: 0 0 612 792\n", none},     // not at the start of the line
      {"%%boundingbox: 0 0 612 792\n", none},      // letter case matters
      {"%%BoundingBox: 1\xC2\xA0" "2\xE2\x80\x83" "3\t4", Box{1, 2, 3, 4}},  // Unicode white space separates
      {"%%BoundingBox: 1 2 3 4 \xFF\n", none},     // the rest must be UTF-8
      {"%%BoundingBox: 1 2 3 4\n", Box{1, 2, 3, 4}},
      // Non-finite values are no numbers: a box never holds them.
      {"%%BoundingBox: 0 0 inf 792\n", none},
      {"%%BoundingBox: 0 0 NaN 612 792 1\n", Box{0, 0, 612, 792}},
      {"%%BoundingBox: 0 0 1e999 792\n", none},
      {"%%HiResBoundingBox: -Infinity 0 1 2\n%%BoundingBox: 0 0 1 2\n", Box{0, 0, 1, 2}},
      {"%%BoundingBox: 1e-999 0 1 2\n", Box{0, 0, 1, 2}},
      {"%%BoundingBox: 0x10 1,5 . - 1 2 3 4\n", Box{1, 2, 3, 4}},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    auto got = eps::read_eps_bounding_box(span_of(in));
    ASSERT_EQ(got.has_value(), want.has_value());
    if (want) {
      EXPECT_EQ(*got, *want);
    }
  }
}

TEST(EpsHelpers, AtendLooksInTheLastWindow) {
  const std::string head = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: (atend)\n";
  std::string body(10000 - head.size() - 40, '%');
  for (std::size_t i = 80; i < body.size(); i += 80) body[i] = '\n';
  const std::string trailer = "\n%%Trailer\n%%BoundingBox: 1 2 3 4\n";
  std::string file = head + body + trailer;
  auto box = eps::read_eps_bounding_box(span_of(file));
  ASSERT_TRUE(box);
  EXPECT_EQ(*box, (Box{1, 2, 3, 4}));

  // Without the (atend) line the trailer is not scanned.
  std::string plain = "%!PS-Adobe-3.0 EPSF-3.0\n%%Title: x    \n" + body + trailer;
  EXPECT_FALSE(eps::read_eps_bounding_box(span_of(plain)));

  // An (atend) with space around it, and a box in the first window that the
  // trailer replaces.
  std::string both = "%%BoundingBox: 9 9 9 9\n%%BoundingBox:  (atend) \t\n" + body + trailer;
  EXPECT_EQ(*eps::read_eps_bounding_box(span_of(both)), (Box{1, 2, 3, 4}));

  // A small file is scanned once, trailer included.
  std::string small = head + "%%Trailer\n%%BoundingBox: 5 6 7 8\n";
  EXPECT_EQ(*eps::read_eps_bounding_box(span_of(small)), (Box{5, 6, 7, 8}));

  // Comments beyond the first window, without (atend), are not found.
  std::string late = std::string(5000, '\n') + "%%BoundingBox: 1 1 2 2\n";
  EXPECT_FALSE(eps::read_eps_bounding_box(span_of(late)));
}

TEST(EpsHelpers, ParseFourNumbers) {
  EXPECT_EQ(*eps::parse_four_numbers(" 1 2 3 4 "), (Box{1, 2, 3, 4}));
  EXPECT_FALSE(eps::parse_four_numbers("1 2 3"));
  EXPECT_FALSE(eps::parse_four_numbers(""));
  // Correctly rounded.
  EXPECT_EQ((*eps::parse_four_numbers("0.1 0.2 0.3 1e-5"))[2], 0.3);
  EXPECT_EQ((*eps::parse_four_numbers("1.7976931348623157e308 0 0 0"))[0], 1.7976931348623157e308);
}

}  // namespace
