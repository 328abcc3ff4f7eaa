// Rows coded with the PNG predictors, each row's filter chosen by its
// coded bytes, decode back to the rows through the predictors' decoder,
// and each row takes the filter that leaves it least to code.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codecs/predictors.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace predictors = vorn_codecs::predictors;

// The coded rows decoded again, and the type byte of each.
struct Decoded {
  Bytes rows;
  Bytes types;
};

Decoded decode(const Bytes& coded, std::size_t row_length, std::size_t d, const Bytes& above) {
  Decoded out;
  Bytes prev = above;
  for (std::size_t at = 0; at < coded.size();) {
    const std::size_t n = std::min(row_length, coded.size() - at - 1);
    out.types.push_back(coded[at]);
    Bytes row(coded.begin() + static_cast<std::ptrdiff_t>(at + 1),
              coded.begin() + static_cast<std::ptrdiff_t>(at + 1 + n));
    predictors::apply_png_predictor(coded[at], row, prev, d);
    out.rows.insert(out.rows.end(), row.begin(), row.end());
    prev = row;
    at += n + 1;
  }
  return out;
}

TEST(PngPredictorCoding, RowsComeBackThroughTheDecoder) {
  std::mt19937 random(7);
  struct Case {
    const char* what;
    std::size_t row_length, d, rows;
    bool above;  // a row before the first
  };
  const Case cases[] = {{"grey", 17, 1, 9, false},     {"rgb", 30, 3, 7, false},  {"cmyk", 32, 4, 5, true},
                        {"one row", 12, 3, 1, false},   {"one byte a row", 1, 1, 6, false},
                        {"a partial last row", 10, 2, 3, false}, {"long rows", 1003, 3, 40, false},
                        {"long rows of four", 996, 4, 40, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes rows(c.row_length * c.rows);
    // Smooth with noise, so that every filter is chosen somewhere.
    for (std::size_t i = 0; i < rows.size(); ++i)
      rows[i] = static_cast<std::uint8_t>((i % c.row_length) * 3 + (i / c.row_length) * 5 + random() % 9);
    if (std::string_view(c.what) == "a partial last row") rows.resize(rows.size() - 4);
    Bytes above;
    if (c.above)
      for (std::size_t i = 0; i < c.row_length; ++i) above.push_back(static_cast<std::uint8_t>(random()));
    Bytes coded;
    predictors::encode_png_rows(rows, c.row_length, c.d, above, coded);
    EXPECT_EQ(coded.size(), rows.size() + (rows.size() + c.row_length - 1) / c.row_length);
    EXPECT_EQ(decode(coded, c.row_length, c.d, above).rows, rows);
  }
}

TEST(PngPredictorCoding, EachRowTakesTheFilterThatLeavesLeast) {
  // Long enough for several blocks of sixteen and a tail.
  constexpr std::size_t kRow = 101, kRows = 4;
  const auto coded_types = [&](auto sample) {
    Bytes rows;
    for (std::size_t y = 0; y < kRows; ++y)
      for (std::size_t x = 0; x < kRow; ++x) rows.push_back(static_cast<std::uint8_t>(sample(x, y)));
    Bytes coded;
    predictors::encode_png_rows(rows, kRow, 1, {}, coded);
    return decode(coded, kRow, 1, {}).types;
  };
  // Zeros stay as they are; a ramp along the row is coded by the left
  // neighbour, the same ramp again by the row above; rows of noise that
  // repeat the first by the row above too.
  EXPECT_EQ(coded_types([](std::size_t, std::size_t) { return 0; }), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(coded_types([](std::size_t x, std::size_t) { return 7 * x; }), (Bytes{1, 2, 2, 2}));
  const Bytes noise = coded_types([](std::size_t x, std::size_t) { return (x * 2654435761u) >> 13; });
  // Which filter the row's shape favours, wherever it lies in the row.
  EXPECT_EQ(coded_types([](std::size_t x, std::size_t y) { return x < 50 ? 0 : 3 * x + 40 * y; }), (Bytes{1, 1, 1, 1}));
  EXPECT_EQ(Bytes(noise.begin() + 1, noise.end()), (Bytes{2, 2, 2}));
}

}  // namespace
