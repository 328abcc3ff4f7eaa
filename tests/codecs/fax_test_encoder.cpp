/*
 * Codes rows of black and white pixels as CCITT fax data. Each row is reduced to the positions
 * where its colour changes, and these are written either as run lengths or relative to the row
 * above, so one row's change list is kept as the reference for the next. Bits are gathered as '0'
 * and '1' characters and packed into bytes at the end.
 */
#include "codecs/fax_test_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <stdexcept>

#include "codecs/ccitt_fax_codes.h"

namespace vorn_test {
namespace {

namespace codes = vorn_codecs::ccitt_fax::codes;

class BitWriter {
 public:
  void put(const char* bits) { bits_ += bits; }
  void put_bit(bool b) { bits_ += b ? '1' : '0'; }
  // mod_bits must be below 8, or the loop would not end. From 13 bits, pad_to(4) adds 7 zeros and
  // stops at 20.
  void pad_to(unsigned mod_bits) {  // zero bits until size % 8 == mod_bits
    while (bits_.size() % 8 != mod_bits) bits_ += '0';
  }
  std::string take() { return std::move(bits_); }

 private:
  std::string bits_;
};

const char* find_code(std::span<const codes::RunCode> list, uint32_t run) {
  for (const auto& c : list)
    if (c.run == run) return c.bits;
  return nullptr;
}

// A run is any make-up codes it needs, then one terminating code of 0 to 63, written even when it
// is 0 because it ends the run. 5000 becomes 2560, 2432 and 8.
void put_run(BitWriter& w, bool black, uint32_t run) {
  auto own = black ? codes::black_codes() : codes::white_codes();
  while (run >= 2560) {
    w.put(find_code(codes::shared_makeup_codes(), 2560));
    run -= 2560;
  }
  if (run >= 64) {
    uint32_t m = run / 64 * 64;
    w.put(m >= 1792 ? find_code(codes::shared_makeup_codes(), m) : find_code(own, m));
    run -= m;
  }
  w.put(find_code(own, run));
}

const char* mode_code(codes::ModeKind kind, int delta = 0) {
  for (const auto& m : codes::mode_codes())
    if (m.kind == kind && m.delta == delta) return m.bits;
  throw std::logic_error("no mode code");
}

// Rows count as white before their first pixel, so "#..#" gives 0, 1, 3. Even entries turn black
// and odd ones white, the parity find_right selects by.
std::vector<uint32_t> changes_of(const std::vector<uint8_t>& row, uint32_t columns) {
  if (row.size() != columns) throw std::invalid_argument("row width differs from columns");
  std::vector<uint32_t> c;
  bool colour = false;
  for (uint32_t i = 0; i < columns; ++i) {
    bool black = row[i] != 0;
    if (black != colour) {
      c.push_back(i);
      colour = black;
    }
  }
  return c;
}

void encode_1d(BitWriter& w, const std::vector<uint32_t>& ch, uint32_t columns) {
  uint32_t pos = 0;
  bool black = false;
  for (uint32_t c : ch) {
    put_run(w, black, c - pos);
    pos = c;
    black = !black;
  }
  put_run(w, black, columns - pos);
}

// First element right of a0 (any element at the start, a0 = -1) whose index
// has the parity of `colour`; the list ends with Columns three times.
size_t find_right(const std::vector<uint32_t>& v, int64_t a0, uint32_t colour) {
  size_t i = colour;
  while (int64_t(v[i]) <= a0) i += 2;
  return i;
}

void encode_2d(BitWriter& w, std::vector<uint32_t> cur, std::vector<uint32_t> ref,
               uint32_t columns) {
  // find_right can stop on the second end entry and the one after it is read too, hence three.
  // Both lists are copies, so the caller's stay without them.
  cur.insert(cur.end(), 3, columns);
  ref.insert(ref.end(), 3, columns);
  int64_t a0 = -1;
  uint32_t colour = 0;
  // With 8 columns, a white reference and changes at 2 and 4, b1 = 8 is too far from a1 = 2:
  // horizontal mode writes white 2, black 2 and moves a0 to 4. Then a1 = b1 = 8 gives vertical 0
  // and ends the row.
  while (a0 < int64_t(columns)) {
    size_t j = find_right(cur, a0, colour);
    int64_t a1 = cur[j], a2 = cur[j + 1];
    size_t i = find_right(ref, a0, colour);
    int64_t b1 = ref[i], b2 = ref[i + 1];
    if (b2 < a1) {
      w.put(mode_code(codes::ModeKind::Pass));
      a0 = b2;
    } else if (std::llabs(a1 - b1) <= 3) {
      w.put(mode_code(codes::ModeKind::Vertical, int(a1 - b1)));
      a0 = a1;
      colour ^= 1;
    } else {
      w.put(mode_code(codes::ModeKind::Horizontal));
      put_run(w, colour != 0, uint32_t(a1 - std::max<int64_t>(a0, 0)));
      put_run(w, colour == 0, uint32_t(a2 - a1));
      a0 = a2;
    }
  }
}

}  // namespace

std::string fax_encode_bits(const FaxImage& rows, const FaxEncodeOptions& opt) {
  BitWriter w;
  std::vector<uint32_t> ref;  // white
  for (size_t r = 0; r < rows.size(); ++r) {
    std::vector<uint32_t> cur = changes_of(rows[r], opt.columns);
    // With k = 4, rows 0, 4, 8 and so on are one-dimensional; the tag bit written below is 1 for
    // them.
    bool two_d = opt.k < 0 || (opt.k > 0 && r % size_t(opt.k) != 0);
    if (opt.k >= 0 && opt.end_of_line) {
      if (opt.byte_align) w.pad_to(4);  // the code then ends on a byte boundary
      w.put(codes::kEndOfLine);
    } else if (opt.byte_align) {
      w.pad_to(0);
    }
    if (opt.k > 0) w.put_bit(!two_d);
    if (two_d)
      encode_2d(w, cur, ref, opt.columns);
    else
      encode_1d(w, cur, opt.columns);
    ref = std::move(cur);
  }
  if (opt.end_of_block) {
    // The mark stands where the next row would, aligned like one.
    if (opt.byte_align) w.pad_to(opt.k >= 0 && opt.end_of_line ? 4 : 0);
    int marks = opt.k < 0 ? 2 : 6;
    for (int i = 0; i < marks; ++i) {
      w.put(codes::kEndOfLine);
      if (opt.k > 0) w.put_bit(true);
    }
  }
  return w.take();
}

std::vector<uint8_t> fax_encode(const FaxImage& rows, const FaxEncodeOptions& opt) {
  return bits_to_bytes(fax_encode_bits(rows, opt));
}

std::vector<uint8_t> pack_image(const FaxImage& rows, uint32_t columns, bool black_is_1) {
  size_t rb = (columns + 7) / 8;
  // The buffer starts all white, so flipping a bit makes it black in either polarity and the
  // padding stays white.
  std::vector<uint8_t> out(rows.size() * rb, black_is_1 ? 0x00 : 0xFF);
  for (size_t r = 0; r < rows.size(); ++r)
    for (uint32_t x = 0; x < columns; ++x)
      if (rows[r][x]) out[r * rb + x / 8] ^= uint8_t(0x80 >> (x % 8));
  return out;
}

FaxImage image_from_text(const std::vector<std::string>& lines) {
  FaxImage img;
  for (const auto& l : lines) {
    std::vector<uint8_t> row;
    for (char c : l) row.push_back(c == '#' ? 1 : 0);
    img.push_back(std::move(row));
  }
  return img;
}

std::vector<uint8_t> bits_to_bytes(const std::string& bits) {
  std::vector<uint8_t> out;
  size_t n = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= uint8_t(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

}  // namespace vorn_test
