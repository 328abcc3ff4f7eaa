#include "codecs/lzw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace vorn_codecs {

namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEnd = 257;
constexpr uint32_t kFirstFree = 258;
constexpr uint32_t kTableMax = 4096;

// Width of the next code for a table of `len` entries. Writer and reader
// both use this, with the reader's table length, so they always agree.
inline uint32_t code_width(uint32_t len, uint32_t early) {
  uint32_t v = len + early;
  return v < 512 ? 9 : v < 1024 ? 10 : v < 2048 ? 11 : 12;
}

}  // namespace

// ---------------------------------------------------------------------------
// Decoder

struct LzwDecoder::State {
  // String of code c: the string of prefix[c] followed by suffix[c]; first[c]
  // is its first byte and length[c] its length (at most 4096 - 255).
  std::array<uint16_t, kTableMax> prefix;
  std::array<uint16_t, kTableMax> length;
  std::array<uint8_t, kTableMax> suffix;
  std::array<uint8_t, kTableMax> first;
  uint32_t early = 1;
  uint32_t table_len = kFirstFree;
  uint32_t width = 9;
  int32_t prev = -1;
  uint32_t acc = 0;     // low `nbits` bits are unread input
  uint32_t nbits = 0;
  bool done = false;
  bool failed = false;
  // Decoded bytes that did not fit into the caller's buffer.
  std::array<uint8_t, kTableMax> pending;
  uint32_t pending_pos = 0;
  uint32_t pending_len = 0;
  std::string message;

  explicit State(bool early_change) : early(early_change ? 1 : 0) {
    for (uint32_t c = 0; c < 256; ++c) {
      prefix[c] = 0;
      length[c] = 1;
      suffix[c] = uint8_t(c);
      first[c] = uint8_t(c);
    }
    for (uint32_t c = 256; c < kFirstFree; ++c) {
      prefix[c] = 0;
      length[c] = 0;
      suffix[c] = 0;
      first[c] = 0;
    }
  }

  void clear_table() {
    table_len = kFirstFree;
    width = code_width(table_len, early);
    prev = -1;
  }

  // Writes the string of `code` backwards from dst + length - 1.
  void write_string(uint32_t code, uint8_t* dst) const {
    uint32_t n = length[code];
    uint8_t* p = dst + n;
    while (n-- > 0) {
      *--p = suffix[code];
      code = prefix[code];
    }
  }
};

LzwDecoder::LzwDecoder(bool early_change) : s_(std::make_unique<State>(early_change)) {}
LzwDecoder::LzwDecoder(const LzwDecoder& other) : s_(std::make_unique<State>(*other.s_)) {}
LzwDecoder& LzwDecoder::operator=(const LzwDecoder& other) {
  if (this != &other) s_ = std::make_unique<State>(*other.s_);
  return *this;
}
LzwDecoder::LzwDecoder(LzwDecoder&&) noexcept = default;
LzwDecoder& LzwDecoder::operator=(LzwDecoder&&) noexcept = default;
LzwDecoder::~LzwDecoder() = default;

std::string_view LzwDecoder::message() const { return s_ ? std::string_view(s_->message) : ""; }

void LzwDecoder::reset() {
  bool early = s_ ? s_->early != 0 : true;
  s_ = std::make_unique<State>(early);
}

LzwResult LzwDecoder::decode(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_cap) {
  LzwResult r;
  if (!s_) s_ = std::make_unique<State>(true);
  State& s = *s_;
  if (s.failed) {
    r.status = LzwStatus::Error;
    return r;
  }
  size_t ip = 0;
  size_t op = 0;
  uint32_t acc = s.acc;
  uint32_t nbits = s.nbits;
  for (;;) {
    if (s.pending_len > 0) {
      size_t n = std::min<size_t>(s.pending_len, out_cap - op);
      std::memcpy(out + op, s.pending.data() + s.pending_pos, n);
      op += n;
      s.pending_pos += uint32_t(n);
      s.pending_len -= uint32_t(n);
      if (s.pending_len > 0) break;  // output full
    }
    if (s.done) break;
    if (op == out_cap) break;
    const uint32_t width = s.width;
    while (nbits < width && ip < in_len) {
      acc = (acc << 8) | in[ip++];
      nbits += 8;
    }
    if (nbits < width) break;  // wait for more input
    nbits -= width;
    const uint32_t code = (acc >> nbits) & ((1u << width) - 1);

    if (code == kClear) {
      s.clear_table();
      continue;
    }
    if (code == kEnd) {
      s.done = true;
      continue;
    }
    uint32_t str;
    if (code < s.table_len) {
      str = code;
      if (s.prev >= 0 && s.table_len < kTableMax) {
        uint32_t t = s.table_len++;
        s.prefix[t] = uint16_t(s.prev);
        s.suffix[t] = s.first[code];
        s.first[t] = s.first[s.prev];
        s.length[t] = uint16_t(s.length[s.prev] + 1);
      }
    } else if (code == s.table_len && s.prev >= 0) {
      // The code just being defined: the previous string plus its own first
      // byte. A full table cannot get here (the code would be 4096).
      uint32_t t = s.table_len++;
      s.prefix[t] = uint16_t(s.prev);
      s.suffix[t] = s.first[s.prev];
      s.first[t] = s.first[s.prev];
      s.length[t] = uint16_t(s.length[s.prev] + 1);
      str = t;
    } else {
      s.failed = true;
      s.message = "invalid code " + std::to_string(code) + " with " +
                  std::to_string(s.table_len) + " table entries";
      break;
    }
    s.prev = int32_t(code);
    s.width = code_width(s.table_len, s.early);

    uint32_t len = s.length[str];
    if (len == 1) {
      out[op++] = s.suffix[str];
    } else if (len <= out_cap - op) {
      s.write_string(str, out + op);
      op += len;
    } else {
      s.write_string(str, s.pending.data());
      s.pending_pos = 0;
      s.pending_len = len;
    }
  }
  s.acc = acc & ((nbits >= 32) ? ~0u : ((1u << nbits) - 1));
  s.nbits = nbits;
  r.consumed = ip;
  r.produced = op;
  if (s.failed)
    r.status = LzwStatus::Error;
  else if (s.done && s.pending_len == 0)
    r.status = LzwStatus::Done;
  else if (ip > 0 || op > 0)
    r.status = LzwStatus::Ok;
  else
    r.status = LzwStatus::NoProgress;
  return r;
}

// ---------------------------------------------------------------------------
// Encoder

namespace {

// Emitting a clear once this many codes are in use keeps the reader's table
// below 4095 entries, so even readers that would widen to 13 bits at a full
// table with early change never get there.
constexpr uint32_t kResetAt = 4094;
constexpr uint32_t kHashBits = 13;
constexpr uint32_t kHashSize = 1u << kHashBits;

}  // namespace

struct LzwEncoder::State {
  // Open-addressed map from (prefix code << 8 | byte) + 1 to the code of
  // that string; a key of 0 marks an empty slot.
  std::array<uint32_t, kHashSize> keys;
  std::array<uint16_t, kHashSize> codes;
  uint32_t early = 1;
  uint32_t next = kFirstFree;      // next code this side assigns
  uint32_t reader_len = kFirstFree;  // table length the reader will have
  bool first_after_clear = true;   // the reader adds no entry for this code
  int32_t cur = -1;                // code of the string matched so far
  bool started = false;
  bool finishing = false;
  bool tail_written = false;
  uint64_t acc = 0;  // low `nbits` bits are output not yet written
  uint32_t nbits = 0;

  explicit State(bool early_change) : early(early_change ? 1 : 0) { keys.fill(0); }

  static uint32_t slot_of(uint32_t key) { return (key * 2654435761u) >> (32 - kHashBits); }

  int32_t find(uint32_t key) const {
    for (uint32_t i = slot_of(key);; i = (i + 1) & (kHashSize - 1)) {
      if (keys[i] == key) return codes[i];
      if (keys[i] == 0) return -1;
    }
  }
  void insert(uint32_t key, uint32_t code) {
    uint32_t i = slot_of(key);
    while (keys[i] != 0) i = (i + 1) & (kHashSize - 1);
    keys[i] = key;
    codes[i] = uint16_t(code);
  }

  void emit(uint32_t code) {
    uint32_t w = code_width(reader_len, early);
    acc = (acc << w) | code;
    nbits += w;
    if (code == kClear) {
      reader_len = kFirstFree;
      first_after_clear = true;
    } else if (code != kEnd) {
      if (!first_after_clear && reader_len < kTableMax) ++reader_len;
      first_after_clear = false;
    }
  }

  void clear_table() {
    keys.fill(0);
    next = kFirstFree;
  }
};

LzwEncoder::LzwEncoder(bool early_change) : s_(std::make_unique<State>(early_change)) {}
LzwEncoder::LzwEncoder(const LzwEncoder& other) : s_(std::make_unique<State>(*other.s_)) {}
LzwEncoder& LzwEncoder::operator=(const LzwEncoder& other) {
  if (this != &other) s_ = std::make_unique<State>(*other.s_);
  return *this;
}
LzwEncoder::LzwEncoder(LzwEncoder&&) noexcept = default;
LzwEncoder& LzwEncoder::operator=(LzwEncoder&&) noexcept = default;
LzwEncoder::~LzwEncoder() = default;

void LzwEncoder::finish() {
  if (!s_) s_ = std::make_unique<State>(true);
  s_->finishing = true;
}

LzwResult LzwEncoder::encode(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_cap) {
  LzwResult r;
  if (!s_) s_ = std::make_unique<State>(true);
  State& s = *s_;
  if (!s.started) {
    s.started = true;
    s.emit(kClear);
  }
  size_t ip = 0;
  size_t op = 0;
  auto flush = [&] {
    while (s.nbits >= 8 && op < out_cap) {
      s.nbits -= 8;
      out[op++] = uint8_t(s.acc >> s.nbits);
    }
  };
  // Input is taken only while the held output is below one byte, so the
  // holder never grows past 7 + 2 * 12 bits.
  for (;;) {
    flush();
    if (s.nbits >= 8 || ip == in_len || s.tail_written) break;
    const uint8_t b = in[ip++];
    if (s.cur < 0) {
      s.cur = b;
      continue;
    }
    const uint32_t key = ((uint32_t(s.cur) << 8) | b) + 1;
    const int32_t hit = s.find(key);
    if (hit >= 0) {
      s.cur = hit;
      continue;
    }
    s.emit(uint32_t(s.cur));
    s.insert(key, s.next++);
    if (s.next >= kResetAt) {
      s.emit(kClear);
      s.clear_table();
    }
    s.cur = b;
  }
  if (s.finishing && ip == in_len && !s.tail_written && s.nbits < 8) {
    if (s.cur >= 0) s.emit(uint32_t(s.cur));
    s.cur = -1;
    s.emit(kEnd);
    if (s.nbits % 8 != 0) {
      uint32_t pad = 8 - s.nbits % 8;
      s.acc <<= pad;
      s.nbits += pad;
    }
    s.tail_written = true;
    flush();
  }
  r.consumed = ip;
  r.produced = op;
  if (s.tail_written && s.nbits == 0 && op == 0 && ip == 0)
    r.status = LzwStatus::Done;
  else if (ip > 0 || op > 0)
    r.status = LzwStatus::Ok;
  else
    r.status = LzwStatus::NoProgress;
  return r;
}

// ---------------------------------------------------------------------------
// One-shot forms

namespace lzw {

DecodeAllResult decode_all(std::span<const uint8_t> data, bool early_change, size_t max_output) {
  DecodeAllResult res;
  LzwDecoder dec(early_change);
  std::vector<uint8_t>& out = res.data;
  constexpr size_t kStep = size_t(1) << 16;
  size_t used = 0;
  size_t ip = 0;
  out.resize(std::min(max_output, std::max(kStep, data.size() * 3)));
  for (;;) {
    if (used == out.size()) {
      if (out.size() >= max_output) {
        // Full: the data is cut only if it had more to give.
        uint8_t probe;
        LzwResult r = dec.decode(data.data() + ip, data.size() - ip, &probe, 1);
        res.end = r.produced > 0                   ? DecodeEnd::OutputCap
                  : r.status == LzwStatus::Done  ? DecodeEnd::EndCode
                  : r.status == LzwStatus::Error ? DecodeEnd::InvalidCode
                                                 : DecodeEnd::EndOfInput;
        break;
      }
      out.resize(std::min(max_output, std::max(out.size() * 2, kStep)));
    }
    LzwResult r = dec.decode(data.data() + ip, data.size() - ip, out.data() + used, out.size() - used);
    ip += r.consumed;
    used += r.produced;
    if (r.status == LzwStatus::Done) {
      res.end = DecodeEnd::EndCode;
      break;
    }
    if (r.status == LzwStatus::Error) {
      res.end = DecodeEnd::InvalidCode;
      break;
    }
    if (r.status == LzwStatus::NoProgress && used < out.size()) {
      res.end = DecodeEnd::EndOfInput;
      break;
    }
  }
  out.resize(used);
  out.shrink_to_fit();
  return res;
}

std::vector<uint8_t> encode_all(std::span<const uint8_t> data, bool early_change) {
  LzwEncoder enc(early_change);
  std::vector<uint8_t> out(data.size() * 2 + 64);
  LzwResult r = enc.encode(data.data(), data.size(), out.data(), out.size());
  size_t used = r.produced;
  enc.finish();
  for (;;) {
    if (out.size() - used < 64) out.resize(out.size() + 256);
    r = enc.encode(nullptr, 0, out.data() + used, out.size() - used);
    used += r.produced;
    if (r.produced == 0) break;
  }
  out.resize(used);
  return out;
}

}  // namespace lzw
}  // namespace vorn_codecs
