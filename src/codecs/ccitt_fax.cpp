/*
 * Decodes CCITT fax bits into rows of colour-change positions and hands them to a sink, which
 * packs them into bytes or reports pixels. Code lists written as bit strings are expanded once
 * into direct lookup tables. For each row the decoder works out what stands before it, reads runs
 * or two-dimensional modes against the reference row, delivers the result and makes it the next
 * reference. A row that fails either resynchronises at an end-of-line code or ends decoding with a
 * status. Rows stay lists of positions until a sink expands them, so both output forms share one
 * decoder.
 */
#include "codecs/ccitt_fax.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "codecs/ccitt_fax_codes.h"

namespace vorn_codecs {
namespace ccitt_fax {
namespace codes {

namespace {

// Entries of 64 and more are make-up codes and must be followed by a code below 64. A white run of
// 200 is 192 ("010111") then 8 ("10011"); a run of exactly 64 still needs the code for 0.
constexpr RunCode kWhite[] = {
    {0, "00110101"},   {1, "000111"},     {2, "0111"},       {3, "1000"},
    {4, "1011"},       {5, "1100"},       {6, "1110"},       {7, "1111"},
    {8, "10011"},      {9, "10100"},      {10, "00111"},     {11, "01000"},
    {12, "001000"},    {13, "000011"},    {14, "110100"},    {15, "110101"},
    {16, "101010"},    {17, "101011"},    {18, "0100111"},   {19, "0001100"},
    {20, "0001000"},   {21, "0010111"},   {22, "0000011"},   {23, "0000100"},
    {24, "0101000"},   {25, "0101011"},   {26, "0010011"},   {27, "0100100"},
    {28, "0011000"},   {29, "00000010"},  {30, "00000011"},  {31, "00011010"},
    {32, "00011011"},  {33, "00010010"},  {34, "00010011"},  {35, "00010100"},
    {36, "00010101"},  {37, "00010110"},  {38, "00010111"},  {39, "00101000"},
    {40, "00101001"},  {41, "00101010"},  {42, "00101011"},  {43, "00101100"},
    {44, "00101101"},  {45, "00000100"},  {46, "00000101"},  {47, "00001010"},
    {48, "00001011"},  {49, "01010010"},  {50, "01010011"},  {51, "01010100"},
    {52, "01010101"},  {53, "00100100"},  {54, "00100101"},  {55, "01011000"},
    {56, "01011001"},  {57, "01011010"},  {58, "01011011"},  {59, "01001010"},
    {60, "01001011"},  {61, "00110010"},  {62, "00110011"},  {63, "00110100"},
    {64, "11011"},     {128, "10010"},    {192, "010111"},   {256, "0110111"},
    {320, "00110110"}, {384, "00110111"}, {448, "01100100"}, {512, "01100101"},
    {576, "01101000"}, {640, "01100111"}, {704, "011001100"}, {768, "011001101"},
    {832, "011010010"}, {896, "011010011"}, {960, "011010100"}, {1024, "011010101"},
    {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"},
    {1344, "011011010"}, {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"},
    {1600, "010011010"}, {1664, "011000"},  {1728, "010011011"},
};

constexpr RunCode kBlack[] = {
    {0, "0000110111"},    {1, "010"},           {2, "11"},            {3, "10"},
    {4, "011"},           {5, "0011"},          {6, "0010"},          {7, "00011"},
    {8, "000101"},        {9, "000100"},        {10, "0000100"},      {11, "0000101"},
    {12, "0000111"},      {13, "00000100"},     {14, "00000111"},     {15, "000011000"},
    {16, "0000010111"},   {17, "0000011000"},   {18, "0000001000"},   {19, "00001100111"},
    {20, "00001101000"},  {21, "00001101100"},  {22, "00000110111"},  {23, "00000101000"},
    {24, "00000010111"},  {25, "00000011000"},  {26, "000011001010"}, {27, "000011001011"},
    {28, "000011001100"}, {29, "000011001101"}, {30, "000001101000"}, {31, "000001101001"},
    {32, "000001101010"}, {33, "000001101011"}, {34, "000011010010"}, {35, "000011010011"},
    {36, "000011010100"}, {37, "000011010101"}, {38, "000011010110"}, {39, "000011010111"},
    {40, "000001101100"}, {41, "000001101101"}, {42, "000011011010"}, {43, "000011011011"},
    {44, "000001010100"}, {45, "000001010101"}, {46, "000001010110"}, {47, "000001010111"},
    {48, "000001100100"}, {49, "000001100101"}, {50, "000001010010"}, {51, "000001010011"},
    {52, "000000100100"}, {53, "000000110111"}, {54, "000000111000"}, {55, "000000100111"},
    {56, "000000101000"}, {57, "000001011000"}, {58, "000001011001"}, {59, "000000101011"},
    {60, "000000101100"}, {61, "000001011010"}, {62, "000001100110"}, {63, "000001100111"},
    {64, "0000001111"},     {128, "000011001000"},  {192, "000011001001"},
    {256, "000001011011"},  {320, "000000110011"},  {384, "000000110100"},
    {448, "000000110101"},  {512, "0000001101100"}, {576, "0000001101101"},
    {640, "0000001001010"}, {704, "0000001001011"}, {768, "0000001001100"},
    {832, "0000001001101"}, {896, "0000001110010"}, {960, "0000001110011"},
    {1024, "0000001110100"}, {1088, "0000001110101"}, {1152, "0000001110110"},
    {1216, "0000001110111"}, {1280, "0000001010010"}, {1344, "0000001010011"},
    {1408, "0000001010100"}, {1472, "0000001010101"}, {1536, "0000001011010"},
    {1600, "0000001011011"}, {1664, "0000001100100"}, {1728, "0000001100101"},
};

// Make-up codes that mean the same in either colour; build_tables adds them to both run tables.
constexpr RunCode kSharedMakeup[] = {
    {1792, "00000001000"},  {1856, "00000001100"},  {1920, "00000001101"},
    {1984, "000000010010"}, {2048, "000000010011"}, {2112, "000000010100"},
    {2176, "000000010101"}, {2240, "000000010110"}, {2304, "000000010111"},
    {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
};

// For Vertical the number is the offset added to b1: "010" puts the change one pixel left of it,
// "011" one pixel right.
constexpr ModeCode kModes[] = {
    {ModeKind::Pass, 0, "0001"},          {ModeKind::Horizontal, 0, "001"},
    {ModeKind::Vertical, 0, "1"},         {ModeKind::Vertical, 1, "011"},
    {ModeKind::Vertical, 2, "000011"},    {ModeKind::Vertical, 3, "0000011"},
    {ModeKind::Vertical, -1, "010"},      {ModeKind::Vertical, -2, "000010"},
    {ModeKind::Vertical, -3, "0000010"},  {ModeKind::Extension, 0, "0000001"},
};

}  // namespace

std::span<const RunCode> white_codes() { return kWhite; }
std::span<const RunCode> black_codes() { return kBlack; }
std::span<const RunCode> shared_makeup_codes() { return kSharedMakeup; }
std::span<const ModeCode> mode_codes() { return kModes; }

}  // namespace codes

namespace {

using codes::ModeKind;

// Run codes are at most 13 bits and mode codes (up to the extension
// prefix) at most 7, so one lookup of that many bits finds any code.
constexpr unsigned kRunBits = 13;
constexpr unsigned kModeBits = 7;

// One slot per 13-bit pattern. `len` says how many of those bits belong to the code, so the rest
// stay unread.
struct RunEntry {
  uint16_t run = 0;
  uint8_t len = 0;  // 0: no code starts with these bits
};

struct ModeEntry {
  ModeKind kind = ModeKind::Extension;
  int8_t delta = 0;
  uint8_t len = 0;  // 0: seven zero bits, an end-of-line or damage
};

struct Tables {
  std::array<RunEntry, 1u << kRunBits> white;
  std::array<RunEntry, 1u << kRunBits> black;
  std::array<ModeEntry, 1u << kModeBits> mode;
};

// The length is reported apart from the value because leading zeros vanish in the number: "0111"
// gives 7 with length 4, while "000111" also gives 7 but with length 6.
uint32_t code_value(const char* bits, unsigned& len) {
  uint32_t v = 0;
  len = 0;
  for (const char* p = bits; *p; ++p, ++len) v = (v << 1) | uint32_t(*p == '1');
  return v;
}

// Fills every slot whose leading bits are the code, whatever follows them. "0111" (run 2) has
// value 7 and length 4, so it takes slots 7 << 9 = 3584 up to 4095. No code may be a prefix of
// another, or later entries would overwrite earlier ones.
void add_runs(std::array<RunEntry, 1u << kRunBits>& t, std::span<const codes::RunCode> list) {
  for (const auto& c : list) {
    unsigned len;
    uint32_t v = code_value(c.bits, len);
    uint32_t lo = v << (kRunBits - len), hi = (v + 1) << (kRunBits - len);
    for (uint32_t i = lo; i < hi; ++i) t[i] = RunEntry{c.run, uint8_t(len)};
  }
}

Tables build_tables() {
  Tables t;
  add_runs(t.white, codes::white_codes());
  add_runs(t.white, codes::shared_makeup_codes());
  add_runs(t.black, codes::black_codes());
  add_runs(t.black, codes::shared_makeup_codes());
  for (const auto& c : codes::mode_codes()) {
    unsigned len;
    uint32_t v = code_value(c.bits, len);
    uint32_t lo = v << (kModeBits - len), hi = (v + 1) << (kModeBits - len);
    for (uint32_t i = lo; i < hi; ++i) t.mode[i] = ModeEntry{c.kind, c.delta, uint8_t(len)};
  }
  return t;
}

// Built on first use; the language makes initialisation of a local static safe across threads, and
// the tables are only read afterwards.
const Tables& tables() {
  static const Tables t = build_tables();
  return t;
}

// Most-significant-bit-first reader. Bits past the end read as 0; callers
// compare code lengths with `remaining()`.
class BitReader {
 public:
  // Holds a pointer to the caller's bytes, which must outlive the reader. Copying a reader is
  // cheap and gives an independent position, which the decoder uses to look ahead.
  explicit BitReader(std::span<const uint8_t> d) : data_(d.data()), size_(d.size()) {}

  // The next bit is the top bit of buf_, so a right shift yields the n bits as a number. Bits
  // below the held ones are zero, which is what makes reads past the end come out as 0.
  uint32_t peek(unsigned n) {  // 1 <= n <= 32
    if (cnt_ < n) fill();
    return uint32_t(buf_ >> (64 - n));
  }
  void skip(unsigned n) {  // n <= bits held after a peek of at least n
    if (cnt_ < n) fill();
    // Near the end fewer than n bits may be held; without the clamp cnt_ would wrap below zero.
    n = std::min(n, cnt_);
    // A full buffer holds 64 bits, and shifting a 64-bit value by 64 is undefined, hence the
    // separate case.
    buf_ = n >= 64 ? 0 : buf_ << n;
    cnt_ -= n;
  }
  uint64_t remaining() const { return cnt_ + uint64_t(size_ - pos_) * 8; }
  // Bits loaded so far less those still held, that is, the bits consumed.
  uint64_t position() const { return uint64_t(pos_) * 8 - cnt_; }
  // Bytes are loaded whole, so the held count modulo 8 is the distance to the next byte boundary.
  // At position 13 with 8 bytes loaded, 51 bits are held and 51 % 8 = 3 are skipped, reaching 16.
  void align() { skip(cnt_ % 8); }

  // Skips zero bits up to the next 1 bit or the end; returns how many.
  uint64_t skip_zeros() {
    uint64_t z = 0;
    for (;;) {
      fill();
      if (cnt_ == 0) return z;
      // An all-zero buffer may hold fewer than 64 real bits, so cnt_ is added rather than a
      // leading-zero count, which would include the padding.
      if (buf_ == 0) {
        z += cnt_;
        skip(cnt_);
        continue;
      }
      // The 1 bit found here is left unread; callers skip it themselves when they want it
      // consumed.
      unsigned lz = unsigned(std::countl_zero(buf_));
      z += lz;
      skip(lz);
      return z;
    }
  }

 private:
  void fill() {
    // Tops the buffer up to at least 57 bits while data lasts, enough for a peek of 32. The limit
    // of 56 also keeps the shift below from going negative.
    while (cnt_ <= 56 && pos_ < size_) {
      buf_ |= uint64_t(data_[pos_++]) << (56 - cnt_);
      cnt_ += 8;
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint64_t buf_ = 0;  // the next `cnt_` bits, left-aligned
  unsigned cnt_ = 0;
};

// Premature means the data ended within a code or too near the end to tell; Invalid means real
// damage, which run may step over.
enum class Step : uint8_t { Ok, Premature, Invalid };
enum class RowStart : uint8_t { OneD, TwoD, EndOfData, EndOfBlock, Invalid };

// Serves a single run: finish moves the outcome out of the object. The parameters and the sink are
// held by reference and must outlive it.
class Decoder {
 public:
  Decoder(std::span<const uint8_t> data, const CcittParams& p, CcittMode mode, CcittLineSink& sink)
      : bits_(data), p_(p), tolerant_(mode == CcittMode::Tolerant), sink_(sink),
        t_(tables()), cols_(p.columns) {}

  CcittOutcome run();

 private:
  Step read_run(const std::array<RunEntry, 1u << kRunBits>& table, uint32_t& run);
  // With fewer than 13 bits left, the failed lookup may be due to the zeros read past the end, so
  // it counts as data running out instead of as damage.
  Step fail() { return bits_.remaining() < kRunBits ? Step::Premature : Step::Invalid; }
  Step decode_1d();
  Step decode_2d();
  RowStart start_row();
  bool find_eol();
  // Eleven zeros and a 1 read as the 12-bit number 1. The reader is taken by value, so the
  // caller's position does not move.
  static bool end_mark_at(BitReader r) { return r.remaining() >= 12 && r.peek(12) == 1; }
  void set_reference(std::span<const uint32_t> row);
  // Both row decoders record changes that land on Columns; dropping them here keeps the sink's
  // rule that each position is below Columns.
  void trim_cur() {
    while (!cur_.empty() && cur_.back() >= cols_) cur_.pop_back();
  }
  bool deliver(std::span<const uint32_t> row) {
    // Counted before the sink is asked, so a row on which the sink stops is included in the total.
    ++out_.rows;
    return sink_.line(row);
  }
  void deliver_partial(uint64_t row_start);
  CcittOutcome finish(CcittStatus s, std::string msg = {}) {
    out_.status = s;
    out_.message = std::move(msg);
    // Taken from the reader at the moment of stopping, so callers must not move it further before
    // finishing than they want reported.
    out_.bits_read = bits_.position();
    return std::move(out_);
  }
  std::string where() const {
    return "row " + std::to_string(out_.rows + 1) + ", bit " + std::to_string(bits_.position());
  }

  BitReader bits_;
  const CcittParams& p_;
  bool tolerant_;
  CcittLineSink& sink_;
  const Tables& t_;
  uint32_t cols_;
  std::vector<uint32_t> ref_;  // previous row's changes and three sentinels
  // Changes of the row being decoded; a failed row leaves its partial list here for
  // deliver_partial.
  std::vector<uint32_t> cur_;
  int64_t a0_ = 0;  // where decoding of the current row stands
  // Set when find_eol has already consumed the end-of-line code before the next row, so start_row
  // does not look for it again.
  bool eol_taken_ = false;
  CcittOutcome out_;
};

// Adds up make-up codes until a code below 64 closes the run: 128 then 5 gives 133. `run` is
// written only on Ok.
Step Decoder::read_run(const std::array<RunEntry, 1u << kRunBits>& table, uint32_t& run) {
  uint32_t total = 0;
  for (;;) {
    const RunEntry e = table[bits_.peek(kRunBits)];
    if (e.len == 0) return fail();
    // The lookup may have matched with the help of zeros past the end, so the code must fit in the
    // bits really left.
    if (e.len > bits_.remaining()) return Step::Premature;
    bits_.skip(e.len);
    // Make-up codes may repeat; the sum only needs to reach past a row.
    total = std::min<uint32_t>(total + e.run, 1u << 20);
    if (e.run < 64) {
      run = total;
      return Step::Ok;
    }
  }
}

// Runs alternate from white, so a row that starts black opens with a white run of 0 and records a
// change at 0. With 10 columns, runs 3, 4, 3 record 3, 7, 10, and the 10 is trimmed. Zero-length
// runs still consume bits, so the loop ends on bad data too.
Step Decoder::decode_1d() {
  cur_.clear();
  a0_ = 0;
  uint32_t colour = 0;
  while (a0_ < cols_) {
    uint32_t run;
    Step s = read_run(colour ? t_.black : t_.white, run);
    if (s != Step::Ok) return s;
    a0_ = std::min<int64_t>(a0_ + run, cols_);
    cur_.push_back(uint32_t(a0_));
    colour ^= 1;
  }
  trim_cur();
  return Step::Ok;
}

Step Decoder::decode_2d() {
  cur_.clear();
  // Starting left of the first pixel lets a reference change at column 0 count as lying to the
  // right of a0.
  a0_ = -1;
  uint32_t colour = 0;
  size_t bi = 0;
  const uint32_t* b = ref_.data();
  while (a0_ < cols_) {
    // b1: the first change on the reference row right of a0 that turns to
    // the colour opposite a0's; even indices turn to black. The sentinels
    // (Columns, three times) end the search and give b2.
    size_t i = bi;
    // Puts the index on the parity of the wanted change, even while the colour is white and odd
    // while it is black; steps of 2 then keep it there.
    if ((i & 1) != colour) ++i;
    while (int64_t(b[i]) <= a0_) i += 2;
    // With n real changes, i stops at n + 1 at the latest, so b2 reads no further than the third
    // sentinel at n + 2.
    const uint32_t b1 = b[i], b2 = b[i + 1];
    // Backs up one entry because a Vertical code with a negative offset can leave a0 short of the
    // preceding change, which has the parity needed after the colour flips. Earlier entries are
    // already at or left of a0 and need no second look.
    bi = i > 0 ? i - 1 : 0;

    const ModeEntry m = t_.mode[bits_.peek(kModeBits)];
    if (m.len == 0 || m.kind == ModeKind::Extension) return fail();
    if (m.len > bits_.remaining()) return Step::Premature;
    bits_.skip(m.len);
    switch (m.kind) {
      case ModeKind::Pass:
        // Moves on without recording a change: the colour simply continues under b2.
        a0_ = b2;
        break;
      case ModeKind::Horizontal: {
        uint32_t r1, r2;
        Step s = read_run(colour ? t_.black : t_.white, r1);
        if (s != Step::Ok) return s;
        s = read_run(colour ? t_.white : t_.black, r2);
        if (s != Step::Ok) return s;
        // The initial a0 of -1 counts as column 0 here, or the first run would end one pixel
        // early. Two runs are read, so the colour is the same afterwards.
        int64_t a1 = std::min<int64_t>(std::max<int64_t>(a0_, 0) + r1, cols_);
        int64_t a2 = std::min<int64_t>(a1 + r2, cols_);
        cur_.push_back(uint32_t(a1));
        cur_.push_back(uint32_t(a2));
        a0_ = a2;
        break;
      }
      case ModeKind::Vertical: {
        // With b1 = 40 and offset -2, the change lands on 38. Landing exactly on a0 is accepted in
        // both modes; landing left of it would make the positions decrease.
        int64_t a1 = int64_t(b1) + m.delta;
        int64_t lo = std::max<int64_t>(a0_, 0);
        if (a1 < lo) {
          if (!tolerant_) return Step::Invalid;
          a1 = lo;
        }
        a1 = std::min<int64_t>(a1, cols_);
        cur_.push_back(uint32_t(a1));
        a0_ = a1;
        colour ^= 1;
        break;
      }
      case ModeKind::Extension:
        return Step::Invalid;
    }
  }
  trim_cur();
  return Step::Ok;
}

// Reads what may stand before a row: alignment, fill, an end-of-line code,
// the one/two-dimensional tag; recognises the end marks. No row can start
// with 7 (Group 4) or 8 (Group 3) zero bits, so that many mean fill, an
// end-of-line code or damage.
RowStart Decoder::start_row() {
  if (p_.k < 0) {
    // Must come before the zero test, since the padding bits would otherwise be read as the start
    // of a code.
    if (p_.encoded_byte_align) bits_.align();
    if (bits_.remaining() == 0) return RowStart::EndOfData;
    if (bits_.peek(7) == 0) {
      uint64_t z = bits_.skip_zeros();
      if (bits_.remaining() == 0) return RowStart::EndOfData;
      // One end-of-line code is enough to end Group 4 data; the second half of the mark is not
      // waited for.
      if (z >= 11) return RowStart::EndOfBlock;
      return RowStart::Invalid;
    }
    return RowStart::TwoD;
  }
  bool eol = eol_taken_;
  // The flag stands for one end-of-line code only, so it is cleared as soon as it is used.
  eol_taken_ = false;
  if (!eol) {
    // When end-of-line codes are expected, the zero fill that aligns them is absorbed by
    // skip_zeros below, so no explicit alignment is made.
    if (p_.encoded_byte_align && !p_.end_of_line) bits_.align();
    if (bits_.remaining() == 0) return RowStart::EndOfData;
    if (bits_.peek(8) == 0) {
      uint64_t z = bits_.skip_zeros();
      if (bits_.remaining() == 0) return RowStart::EndOfData;
      if (z < 11) return RowStart::Invalid;
      // Consumes the 1 that closes the end-of-line code, leaving the reader on the tag bit or the
      // row itself.
      bits_.skip(1);
      eol = true;
    }
  }
  // With K = 0 there is no tag bit. With K > 0 one is read whether or not an end-of-line code came
  // first; 1 selects one-dimensional coding and 0 two-dimensional.
  uint32_t tag = 1;
  if (p_.k > 0) {
    if (bits_.remaining() == 0) return RowStart::EndOfData;
    tag = bits_.peek(1);
    bits_.skip(1);
  }
  if (eol) {
    // A second end-of-line right away is the return-to-control mark.
    if (bits_.remaining() == 0) return RowStart::EndOfData;
    if (bits_.peek(8) == 0) {
      uint64_t z = bits_.skip_zeros();
      if (bits_.remaining() == 0) return RowStart::EndOfData;
      if (z >= 11) return RowStart::EndOfBlock;
      return RowStart::Invalid;
    }
  }
  return (p_.k == 0 || tag == 1) ? RowStart::OneD : RowStart::TwoD;
}

// Moves past the next end-of-line code (at least 11 zero bits and a 1).
bool Decoder::find_eol() {
  for (;;) {
    uint64_t z = bits_.skip_zeros();
    if (bits_.remaining() == 0) return false;
    bits_.skip(1);
    if (z >= 11) return true;
  }
}

// An empty `row` leaves just the sentinels, which is an all-white reference. decode_2d relies on
// all three being there.
void Decoder::set_reference(std::span<const uint32_t> row) {
  // Assigning a vector from its own storage is not allowed, so a span that begins at ref_ is
  // handled by shortening alone.
  if (row.data() != ref_.data()) ref_.assign(row.begin(), row.end());
  else ref_.resize(row.size());
  ref_.insert(ref_.end(), 3, cols_);
}

void Decoder::deliver_partial(uint64_t row_start) {
  if (bits_.position() <= row_start) return;  // nothing of the row was read
  trim_cur();
  // An odd count means the row broke off in black. A change at a0 closes that run so the rest is
  // white: changes {10} with a0 at 30 become {10, 30}.
  if (cur_.size() & 1) {
    int64_t end = std::clamp<int64_t>(a0_, 0, cols_);
    if (end < cols_) cur_.push_back(uint32_t(end));
  }
  deliver(cur_);
}

// The limits are tested before any bits of the next row are read, so a stop there leaves the
// reader just after the last row.
CcittOutcome Decoder::run() {
  if (cols_ == 0 || cols_ > kMaxColumns)
    return finish(CcittStatus::BadParameters, "Columns " + std::to_string(cols_) + " out of range");
  const uint64_t row_bytes = (cols_ + 7) / 8;
  set_reference({});
  bool prev_damaged = false;
  uint32_t damaged = 0;
  for (;;) {
    if (p_.rows > 0 && out_.rows >= p_.rows) return finish(CcittStatus::RowLimit);
    // The product is formed in 64 bits, where the largest row count times the largest row size
    // cannot overflow.
    if ((uint64_t(out_.rows) + 1) * row_bytes > p_.max_decoded_bytes)
      return finish(CcittStatus::SizeCap);

    // Kept because start_row may align past an end mark that begins right after the last row;
    // end_mark_at tests this earlier position.
    const BitReader before = bits_;
    RowStart rs = start_row();
    if (rs == RowStart::EndOfData) return finish(CcittStatus::EndOfData);
    if (rs == RowStart::EndOfBlock) return finish(CcittStatus::EndOfBlock);
    // Measured after the prefix, so an end-of-line code or tag alone does not count as part of a
    // row.
    const uint64_t row_start = bits_.position();
    Step step = Step::Invalid;
    if (rs != RowStart::Invalid) {
      step = rs == RowStart::OneD ? decode_1d() : decode_2d();
    } else {
      // A failed find_eol moves the reader on, and deliver_partial would then send the previous
      // row's changes if they were still here.
      cur_.clear();
      a0_ = 0;
    }
    if (step == Step::Ok) {
      if (!deliver(cur_)) return finish(CcittStatus::Stopped);
      // Done after delivery, and for one-dimensional rows too, since the next row may be coded
      // against this one.
      set_reference(cur_);
      prev_damaged = false;
      continue;
    }
    // An end mark written without the alignment the rows have.
    if (p_.encoded_byte_align && end_mark_at(before)) return finish(CcittStatus::EndOfBlock);
    if (step == Step::Premature) {
      deliver_partial(row_start);
      return finish(CcittStatus::PrematureEnd, "data ended inside " + where());
    }
    // Built before find_eol moves the reader, so the text names the bit where decoding failed.
    std::string msg = "invalid code at " + where();
    // The damaged-row count covers the whole decode and is not reset by sound rows; in tolerant
    // mode it sets no limit.
    bool may_skip = p_.k >= 0 &&
                    (tolerant_ || (p_.end_of_line && damaged < p_.damaged_rows_before_error));
    if (may_skip && find_eol()) {
      ++damaged;
      eol_taken_ = true;
      // After one damaged row ref_ still holds the last sound row, so a second in succession
      // switches to white instead of repeating it again. Whatever is delivered also serves as
      // reference for the next row.
      if (prev_damaged || out_.rows == 0) set_reference({});
      // else the reference row (the previous row) stands in for this one
      if (!deliver(std::span<const uint32_t>(ref_.data(), ref_.size() - 3)))
        return finish(CcittStatus::Stopped);
      prev_damaged = true;
      continue;
    }
    deliver_partial(row_start);
    return finish(CcittStatus::InvalidCode, std::move(msg));
  }
}

// Sets bits [from, to) of a row to `value`.
void fill_bits(uint8_t* row, uint32_t from, uint32_t to, bool value) {
  // Also keeps to - 1 from wrapping round when `to` is 0.
  if (from >= to) return;
  uint32_t fb = from >> 3, lb = (to - 1) >> 3;
  // The masks cover the part of the first byte from `from` on and the part of the last byte up to
  // to - 1. Bits 3 to 13 give head 0x1F and tail 0xF8.
  uint8_t head = uint8_t(0xFFu >> (from & 7));
  uint8_t tail = uint8_t(0xFFu << (7 - ((to - 1) & 7)));
  // Within one byte only the bits common to both masks belong to the range.
  if (fb == lb) {
    uint8_t m = head & tail;
    row[fb] = value ? (row[fb] | m) : (row[fb] & ~m);
    return;
  }
  row[fb] = value ? (row[fb] | head) : (row[fb] & ~head);
  if (lb > fb + 1) std::memset(row + fb + 1, value ? 0xFF : 0x00, lb - fb - 1);
  row[lb] = value ? (row[lb] | tail) : (row[lb] & ~tail);
}

class PackingSink : public CcittLineSink {
 public:
  PackingSink(std::vector<uint8_t>& out, uint32_t columns, bool black_is_1)
      : out_(out), columns_(columns), black_is_1_(black_is_1), row_bytes_((columns + 7) / 8) {}
  bool line(std::span<const uint32_t> changes) override {
    size_t at = out_.size();
    // The row's address is taken after the resize, which may move the storage.
    out_.resize(at + row_bytes_);
    pack_row(changes, columns_, black_is_1_, out_.data() + at);
    return true;
  }

 private:
  std::vector<uint8_t>& out_;
  uint32_t columns_;
  bool black_is_1_;
  size_t row_bytes_;
};

// Turns rows of colour changes into pixels: single pixels up to a byte
// boundary of the row, whole bytes of one colour, single pixels again.
class PixelAdapter : public CcittLineSink {
 public:
  PixelAdapter(CcittPixelSink& out, uint32_t columns) : out_(out), columns_(columns) {}
  bool line(std::span<const uint32_t> changes) override {
    uint32_t at = 0;
    bool black = false;
    // Goes one round past the last change so that the final colour is carried to the end of the
    // row.
    for (size_t i = 0; i <= changes.size(); ++i) {
      const uint32_t to = i < changes.size() ? std::min(changes[i], columns_) : columns_;
      // Taking the larger value stops the position from moving back, so the pixels reported add up
      // to exactly one row.
      run(at, std::max(at, to), black);
      at = std::max(at, to);
      black = !black;
    }
    out_.end_row();
    return true;
  }

 private:
  // From 5 to 30 this reports pixels 5 to 7, two whole bytes for 8 to 23, then pixels 24 to 29.
  // Byte boundaries are counted from the start of the row.
  void run(uint32_t from, uint32_t to, bool black) {
    while (from < to && (from & 7) != 0) {
      out_.pixel(black);
      ++from;
    }
    if (const uint32_t bytes = (to - from) / 8; bytes > 0) {
      out_.byte_run(black, bytes);
      from += bytes * 8;
    }
    for (; from < to; ++from) out_.pixel(black);
  }

  CcittPixelSink& out_;
  uint32_t columns_;
};

}  // namespace

CcittOutcome decode_pixels(std::span<const uint8_t> data, const CcittParams& params, CcittPixelSink& sink) {
  PixelAdapter adapter(sink, params.columns);
  return decode(data, params, CcittMode::Strict, adapter);
}

CcittOutcome decode(std::span<const uint8_t> data, const CcittParams& params, CcittMode mode,
                    CcittLineSink& sink) {
  Decoder d(data, params, mode, sink);
  return d.run();
}

// The row is first filled with white, padding bits included, and then the black runs are drawn.
// With 10 columns, changes {3, 7} and black as 1 the bytes are 0x1E 0x00. `out` must have room for
// the whole row.
void pack_row(std::span<const uint32_t> changes, uint32_t columns, bool black_is_1, uint8_t* out) {
  const size_t n = (size_t(columns) + 7) / 8;
  std::memset(out, black_is_1 ? 0x00 : 0xFF, n);
  for (size_t i = 0; i < changes.size(); i += 2) {
    uint32_t from = std::min(changes[i], columns);
    // An odd number of changes leaves the last black run open, so it extends to the end of the
    // row.
    uint32_t to = i + 1 < changes.size() ? std::min(changes[i + 1], columns) : columns;
    fill_bits(out, from, to, black_is_1);
  }
}

CcittPackedRows decode_packed(std::span<const uint8_t> data, const CcittParams& params,
                              CcittMode mode) {
  CcittPackedRows res;
  if (params.rows > 0 && params.columns > 0 && params.columns <= kMaxColumns) {
    // A million rows of 1728 columns claimed for 10 bytes of data reserve only 10 * 8 * 216 + 64 =
    // 17344 bytes. This is just a head start; the vector still grows as rows arrive.
    uint64_t want = uint64_t(params.rows) * ((params.columns + 7) / 8);
    // Rows come from the caller's parameters, not the data: reserve only
    // what the data could plausibly give (Group 4 can code a row in 1 bit).
    want = std::min<uint64_t>({want, params.max_decoded_bytes,
                               uint64_t(data.size()) * 8 * ((params.columns + 7) / 8) + 64,
                               uint64_t(64) << 20});
    res.data.reserve(size_t(want));
  }
  PackingSink sink(res.data, params.columns, params.black_is_1);
  CcittOutcome o = decode(data, params, mode, sink);
  res.rows = o.rows;
  res.status = o.status;
  res.message = std::move(o.message);
  return res;
}

std::vector<uint8_t> decode_filter_data(std::span<const uint8_t> data, const CcittParams& params) {
  CcittParams p = params;
  // 70000 becomes 4464, while 65536 becomes 0, which decode refuses, so the result is empty.
  p.columns &= 0xFFFF;
  // With EndOfBlock the data ends at its end-of-block mark and Rows is no
  // more than a hint: rows past it are kept, in every coding.
  if (p.end_of_block) p.rows = 0;
  // Status and message are dropped here, so a caller sees damage only as fewer, repeated or white
  // rows.
  return decode_packed(data, p, CcittMode::Tolerant).data;
}

}  // namespace ccitt_fax
}  // namespace vorn_codecs
