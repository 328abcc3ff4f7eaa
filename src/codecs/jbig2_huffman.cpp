/*
 * Turns lists of prefix-code lines into decoding tables and reads integers through them from a bit
 * stream. The lines come either from the fifteen built-in lists, which standard_table builds on
 * its first call, or from a code table segment parsed by read_table_segment. Both go through
 * Jbig2HuffmanTable::make, which derives the codes from the prefix lengths and the order of the
 * lines. Jbig2HuffmanTable::decode then takes one code bit by bit from a Jbig2BitReader, and the
 * line it finds says how many offset bits follow. Decoding moves the reader's position and leaves
 * the table unchanged.
 */
#include "codecs/jbig2_huffman.h"

#include <algorithm>

namespace vorn_codecs {

namespace {
namespace huffman_tables {

using Kind = Jbig2HuffmanLine::Kind;

// Prefix length, range length, lowest value, kind: the standard tables'
// lines in the order their codes are assigned in, the lower and upper
// range lines and the out-of-band line last.
struct StandardLine {
  std::uint8_t prefix_length;
  std::uint8_t range_length;
  // For a Lower line this is the highest value instead: decode subtracts the offset from it.
  std::int32_t range_low;
  Kind kind;
};

constexpr Kind N = Kind::Normal, L = Kind::Lower, U = Kind::Upper, O = Kind::OutOfBand;

// The prefix lengths 1, 2, 3, 3 give the codes 0, 10, 110 and 111. The bits 10 00000101 pick the
// second line and read 8 offset bits, so the value is 16 + 5 = 21.
constexpr StandardLine kB1[] = {{1, 4, 0, N}, {2, 8, 16, N}, {3, 16, 272, N}, {3, 32, 65808, U}};
constexpr StandardLine kB2[] = {{1, 0, 0, N}, {2, 0, 1, N}, {3, 0, 2, N}, {4, 3, 3, N},
                                {5, 6, 11, N}, {6, 32, 75, U}, {6, 0, 0, O}};
// Line order decides between codes of equal length: the line at -256 gets 11111110 and the Lower
// line at -257, listed later, gets 11111111. Sorting the lines by value would swap the two and
// decode both wrongly.
constexpr StandardLine kB3[] = {{8, 8, -256, N}, {1, 0, 0, N},   {2, 0, 1, N},    {3, 0, 2, N}, {4, 3, 3, N},
                                {5, 6, 11, N},   {8, 32, -257, L}, {7, 32, 75, U}, {6, 0, 0, O}};
constexpr StandardLine kB4[] = {{1, 0, 1, N}, {2, 0, 2, N}, {3, 0, 3, N}, {4, 3, 4, N}, {5, 6, 12, N}, {5, 32, 76, U}};
constexpr StandardLine kB5[] = {{7, 8, -255, N}, {1, 0, 1, N},      {2, 0, 2, N},    {3, 0, 3, N},
                                {4, 3, 4, N},    {5, 6, 12, N},     {7, 32, -256, L}, {6, 32, 76, U}};
constexpr StandardLine kB6[] = {{5, 10, -2048, N}, {4, 9, -1024, N}, {4, 8, -512, N},  {4, 7, -256, N},
                                {5, 6, -128, N},   {5, 5, -64, N},   {4, 5, -32, N},   {2, 7, 0, N},
                                {3, 7, 128, N},    {3, 8, 256, N},   {4, 9, 512, N},   {4, 10, 1024, N},
                                {6, 32, -2049, L}, {6, 32, 2048, U}};
constexpr StandardLine kB7[] = {{4, 9, -1024, N}, {3, 8, -512, N}, {4, 7, -256, N},   {5, 6, -128, N},
                                {5, 5, -64, N},   {4, 5, -32, N},  {4, 5, 0, N},      {5, 5, 32, N},
                                {5, 6, 64, N},    {4, 7, 128, N},  {3, 8, 256, N},    {3, 9, 512, N},
                                {4, 10, 1024, N}, {5, 32, -1025, L}, {5, 32, 2048, U}};
constexpr StandardLine kB8[] = {{8, 3, -15, N}, {9, 1, -7, N},  {8, 1, -5, N},   {9, 0, -3, N},    {7, 0, -2, N},
                                {4, 0, -1, N},  {2, 1, 0, N},   {5, 0, 2, N},    {6, 0, 3, N},     {3, 4, 4, N},
                                {6, 1, 20, N},  {4, 4, 22, N},  {4, 5, 38, N},   {5, 6, 70, N},    {5, 7, 134, N},
                                {6, 7, 262, N}, {7, 8, 390, N}, {6, 10, 646, N}, {9, 32, -16, L}, {9, 32, 1670, U},
                                {2, 0, 0, O}};
constexpr StandardLine kB9[] = {{8, 4, -31, N},  {9, 2, -15, N},  {8, 2, -11, N},  {9, 1, -7, N},     {7, 1, -5, N},
                                {4, 1, -3, N},   {3, 1, -1, N},   {3, 1, 1, N},    {5, 1, 3, N},      {6, 1, 5, N},
                                {3, 5, 7, N},    {6, 2, 39, N},   {4, 5, 43, N},   {4, 6, 75, N},     {5, 7, 139, N},
                                {5, 8, 267, N},  {6, 8, 523, N},  {7, 9, 779, N},  {6, 11, 1291, N},  {9, 32, -32, L},
                                {9, 32, 3339, U}, {2, 0, 0, O}};
constexpr StandardLine kB10[] = {{7, 4, -21, N},  {8, 0, -5, N},   {7, 0, -4, N},    {5, 0, -3, N},   {2, 2, -2, N},
                                 {5, 0, 2, N},    {6, 0, 3, N},    {7, 0, 4, N},     {8, 0, 5, N},    {2, 6, 6, N},
                                 {5, 5, 70, N},   {6, 5, 102, N},  {6, 6, 134, N},   {6, 7, 198, N},  {6, 8, 326, N},
                                 {6, 9, 582, N},  {6, 10, 1094, N}, {7, 11, 2118, N}, {8, 32, -22, L}, {8, 32, 4166, U},
                                 {2, 0, 0, O}};
constexpr StandardLine kB11[] = {{1, 0, 1, N},  {2, 1, 2, N},  {4, 0, 4, N},  {4, 1, 5, N},  {5, 1, 7, N},
                                 {5, 2, 9, N},  {6, 2, 13, N}, {7, 2, 17, N}, {7, 3, 21, N}, {7, 4, 29, N},
                                 {7, 5, 45, N}, {7, 6, 77, N}, {7, 32, 141, U}};
constexpr StandardLine kB12[] = {{1, 0, 1, N},  {2, 0, 2, N},  {3, 1, 3, N},  {5, 0, 5, N},  {5, 1, 6, N},
                                 {6, 1, 8, N},  {7, 0, 10, N}, {7, 1, 11, N}, {7, 2, 13, N}, {7, 3, 17, N},
                                 {7, 4, 25, N}, {8, 5, 41, N}, {8, 32, 73, U}};
constexpr StandardLine kB13[] = {{1, 0, 1, N},  {3, 0, 2, N},  {4, 0, 3, N},  {5, 0, 4, N},  {4, 1, 5, N},
                                 {3, 3, 7, N},  {6, 1, 15, N}, {6, 2, 17, N}, {6, 3, 21, N}, {6, 4, 29, N},
                                 {6, 5, 45, N}, {7, 6, 77, N}, {7, 32, 141, U}};
// With neither a Lower nor an Upper line, this table can give just the values -2 to 2, and no
// offset bits are read.
constexpr StandardLine kB14[] = {{3, 0, -2, N}, {3, 0, -1, N}, {1, 0, 0, N}, {3, 0, 1, N}, {3, 0, 2, N}};
constexpr StandardLine kB15[] = {{7, 4, -24, N}, {6, 2, -8, N}, {5, 1, -4, N}, {4, 0, -2, N}, {3, 0, -1, N},
                                 {1, 0, 0, N},   {3, 0, 1, N},  {4, 0, 2, N},  {5, 1, 3, N},  {6, 2, 5, N},
                                 {7, 4, 9, N},   {7, 32, -25, L}, {7, 32, 25, U}};

// The result of make is dereferenced without a test, so a list passed here must meet make's
// conditions: lengths of at most 32 and no more codes than fit.
template <std::size_t K>
Jbig2HuffmanTable build(const StandardLine (&lines)[K]) {
  std::vector<Jbig2HuffmanLine> out;
  for (const StandardLine& s : lines) out.push_back({s.prefix_length, s.range_length, s.range_low, s.kind});
  // The standard tables are sound.
  return *Jbig2HuffmanTable::make(out);
}

}  // namespace huffman_tables
}  // namespace

// Reads up to 32 bits, the first one ending up most significant. The length is checked before
// anything is read, so a failed call leaves the position where it was; a count of 0 gives 0.
std::optional<std::uint32_t> Jbig2BitReader::bits(unsigned count) {
  if (bit_ + count > std::uint64_t(data_.size()) * 8) return std::nullopt;
  std::uint32_t v = 0;
  for (unsigned i = 0; i < count; ++i, ++bit_)
    v = v << 1 | ((data_[std::size_t(bit_ >> 3)] >> (7 - (bit_ & 7))) & 1u);
  return v;
}

std::span<const std::uint8_t> Jbig2BitReader::rest() const {
  // Rounds a partly read byte up to the next one: at bit 8 the rest starts at byte 1, at bit 9 at
  // byte 2.
  const std::uint64_t at = (bit_ + 7) / 8;
  return at >= data_.size() ? std::span<const std::uint8_t>() : data_.subspan(std::size_t(at));
}

// When too few bytes remain, none are skipped, but align() has already run by then.
bool Jbig2BitReader::skip_bytes(std::size_t count) {
  align();
  if (count > rest().size()) return false;
  bit_ += std::uint64_t(count) * 8;
  return true;
}

std::expected<Jbig2HuffmanTable, std::string> Jbig2HuffmanTable::make(std::span<const Jbig2HuffmanLine> lines) {
  Jbig2HuffmanTable t;
  for (const Jbig2HuffmanLine& line : lines) {
    if (line.prefix_length > 32 || line.range_length > 32)
      return std::unexpected(std::string("a Huffman table line longer than 32 bits"));
    // A prefix length of 0 means the line has no code. It is left out of the counts and of lines_,
    // and an out-of-band line of this kind does not set has_out_of_band_.
    if (line.prefix_length == 0) continue;
    ++t.count_[line.prefix_length];
    t.longest_ = std::max<unsigned>(t.longest_, line.prefix_length);
    t.has_out_of_band_ |= line.kind == Jbig2HuffmanLine::Kind::OutOfBand;
  }
  std::uint64_t code = 0;
  std::uint32_t at = 0;
  for (unsigned len = 1; len <= t.longest_; ++len) {
    // The first code of a length is the one after the last code of the length before, with a 0 bit
    // appended. For lengths 1, 2, 3, 3 that gives 0, then (0 + 1) * 2 = 2, then (2 + 1) * 2 = 6.
    code = (code + (len > 1 ? t.count_[len - 1] : 0)) << 1;
    // A length of len bits has room for 2^len codes. Three lines of length 1 are refused, as 0 + 3
    // > 2. Leaving codes unused is accepted, and decode reports an error if the data holds one of
    // them. The 64-bit sum keeps the test exact at length 32.
    if (code + t.count_[len] > (std::uint64_t(1) << len))
      return std::unexpected(std::string("a Huffman table with more codes than room for them"));
    t.first_code_[len] = std::uint32_t(code);
    t.first_line_[len] = at;
    at += t.count_[len];
  }
  // By prefix length, in line order within one length: the codes' order.
  t.lines_.resize(at);
  // One write position per length, starting at that length's first slot, so
  // lines_[first_line_[len] + i] is the line with the code first_code_[len] + i, which decode
  // relies on.
  std::array<std::uint32_t, 33> next = t.first_line_;
  for (const Jbig2HuffmanLine& line : lines)
    if (line.prefix_length != 0) t.lines_[next[line.prefix_length]++] = line;
  return t;
}

// There are three outcomes: an error for data that ends early or matches no line, an empty
// optional for the out-of-band value, and otherwise the number. Callers must test both layers.
// Bits read before an error stay consumed.
std::expected<std::optional<std::int64_t>, std::string> Jbig2HuffmanTable::decode(Jbig2BitReader& bits) const {
  std::uint64_t code = 0;
  for (unsigned len = 1; len <= longest_; ++len) {
    const auto b = bits.bits(1);
    if (!b) return std::unexpected(std::string("Huffman-coded data ends early"));
    code = code << 1 | *b;
    // Codes of one length are consecutive, so a match is a range test and the distance from the
    // first code is the line's index within that length. No code is the start of a longer one, so
    // the first match is the right one.
    if (code - first_code_[len] >= count_[len] || code < first_code_[len]) continue;
    const Jbig2HuffmanLine& line = lines_[first_line_[len] + std::size_t(code - first_code_[len])];
    using Kind = Jbig2HuffmanLine::Kind;
    // Returns before any offset is read, since an out-of-band line carries no value.
    if (line.kind == Kind::OutOfBand) return std::optional<std::int64_t>();
    const auto offset = bits.bits(line.range_length);
    if (!offset) return std::unexpected(std::string("Huffman-coded data ends early"));
    // Lower lines run downwards: from -257, an offset of 5 gives -262. The sums are 64-bit because
    // a 32-bit offset can carry the value outside the 32-bit range.
    if (line.kind == Kind::Lower) return std::optional<std::int64_t>(line.range_low - std::int64_t(*offset));
    return std::optional<std::int64_t>(line.range_low + std::int64_t(*offset));
  }
  return std::unexpected(std::string("a Huffman code that no table line has"));
}

namespace jbig2 {

// The tables are built once, on the first call, and the reference stays valid afterwards. A number
// outside 1 to 15 is clamped, not reported: 0 gives table 1 and 20 gives table 15.
const Jbig2HuffmanTable& standard_table(int number) {
  using namespace huffman_tables;
  static const std::array<Jbig2HuffmanTable, 15> tables = {build(kB1),  build(kB2),  build(kB3),  build(kB4),
                                                           build(kB5),  build(kB6),  build(kB7),  build(kB8),
                                                           build(kB9),  build(kB10), build(kB11), build(kB12),
                                                           build(kB13), build(kB14), build(kB15)};
  return tables[std::size_t(std::clamp(number, 1, 15) - 1)];
}

std::expected<Jbig2HuffmanTable, std::string> read_table_segment(std::span<const std::uint8_t> data) {
  if (data.size() < 9) return std::unexpected(std::string("a code table segment shorter than its header"));
  const std::uint8_t flags = data[0];
  const bool out_of_band = flags & 1;
  // Both field widths are stored less one and so lie between 1 and 8. Flags of 0x42 mean 2-bit
  // prefix lengths, 5-bit range lengths and no out-of-band line.
  const unsigned prefix_bits = ((flags >> 1) & 7) + 1, range_bits = ((flags >> 4) & 7) + 1;
  const auto i32 = [&](std::size_t at) {
    return std::int32_t(std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 |
                        std::uint32_t(data[at + 2]) << 8 | data[at + 3]);
  };
  // Held in 64 bits so that low - 1 below, and stepping current past high, cannot overflow at the
  // ends of the 32-bit range.
  const std::int64_t low = i32(1), high = i32(5);
  Jbig2BitReader bits(data.subspan(9));
  std::vector<Jbig2HuffmanLine> lines;
  const auto ended = [] { return std::unexpected(std::string("a code table segment ends early")); };
  // Each line takes bits of the data, so the data bounds their count.
  for (std::int64_t current = low; current < high;) {
    const auto prefix = bits.bits(prefix_bits);
    const auto range = bits.bits(range_bits);
    if (!prefix || !range) return ended();
    // An 8-bit field can hold up to 255, and the shift below is undefined from 64 on, so this must
    // be tested before current moves. Too long a prefix is left for make to refuse.
    if (*range > 32) return std::unexpected(std::string("a code table line of more than 32 range bits"));
    lines.push_back({std::uint8_t(*prefix), std::uint8_t(*range), current, Jbig2HuffmanLine::Kind::Normal});
    // Each line starts where the one before ends, so the segment stores no low values: from 0, a
    // range length of 4 covers 0 to 15 and the next line starts at 16. If low is not below high,
    // no normal lines are read.
    current += std::int64_t(1) << *range;
  }
  const auto lower = bits.bits(prefix_bits);
  const auto upper = bits.bits(prefix_bits);
  if (!lower || !upper) return ended();
  // The open-ended lines store just a prefix length; their range length is fixed at 32. They are
  // read after the normal lines and pushed in this order, which settles their codes among equal
  // lengths.
  lines.push_back({std::uint8_t(*lower), 32, low - 1, Jbig2HuffmanLine::Kind::Lower});
  lines.push_back({std::uint8_t(*upper), 32, high, Jbig2HuffmanLine::Kind::Upper});
  if (out_of_band) {
    const auto oob = bits.bits(prefix_bits);
    if (!oob) return ended();
    lines.push_back({std::uint8_t(*oob), 0, 0, Jbig2HuffmanLine::Kind::OutOfBand});
  }
  return Jbig2HuffmanTable::make(lines);
}

}  // namespace jbig2
}  // namespace vorn_codecs
