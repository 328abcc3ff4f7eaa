#pragma once
// LZW as PostScript and PDF use it: codes written most significant bit first
// over 8-bit symbols, clear code 256, end code 257, widths 9 to 12 bits, and
// a selectable "early change" that widens codes one code sooner.
//
// Both coders work buffer to buffer and keep all their state between calls,
// so a filter can feed them chunk by chunk; `lzw::decode_all` and
// `lzw::encode_all` are the one-shot forms. Memory is fixed per coder (a few
// tens of kilobytes); the one-shot decoder also stops at an output cap.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace vorn_codecs {

enum class LzwStatus : uint8_t {
  // Something was consumed or produced; call again.
  Ok,
  // Nothing was consumed or produced: the coder needs more input (the
  // decoder holds any incomplete code itself) or more output room.
  NoProgress,
  // Decoder: the end code was read. Encoder: after `finish`, the last byte
  // has been written. Later calls produce nothing.
  Done,
  // Decoder only: an impossible code was read; `message()` says which. The
  // decoder stays in this state.
  Error,
};

struct LzwResult {
  size_t consumed = 0;  // input bytes taken
  size_t produced = 0;  // output bytes written
  LzwStatus status = LzwStatus::NoProgress;
};

class LzwDecoder {
 public:
  explicit LzwDecoder(bool early_change = true);
  LzwDecoder(const LzwDecoder& other);
  LzwDecoder& operator=(const LzwDecoder& other);
  LzwDecoder(LzwDecoder&&) noexcept;
  LzwDecoder& operator=(LzwDecoder&&) noexcept;
  ~LzwDecoder();

  // Decodes from `in` into `out`. Every input byte is consumed unless the
  // output fills up first; bits of an incomplete code are held for the next
  // call. Decoded text that does not fit is held too and delivered first by
  // the next call, so any output size (even 1) works.
  LzwResult decode(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_cap);

  // The reason for `LzwStatus::Error`; empty otherwise.
  std::string_view message() const;

  // Back to the state after construction.
  void reset();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

class LzwEncoder {
 public:
  explicit LzwEncoder(bool early_change = true);
  LzwEncoder(const LzwEncoder& other);
  LzwEncoder& operator=(const LzwEncoder& other);
  LzwEncoder(LzwEncoder&&) noexcept;
  LzwEncoder& operator=(LzwEncoder&&) noexcept;
  ~LzwEncoder();

  // Encodes from `in` into `out`. The output starts with a clear code. All
  // input is consumed unless the output fills up; a buffer of
  // 2 * in_len + 64 bytes always takes everything in one call.
  LzwResult encode(const uint8_t* in, size_t in_len, uint8_t* out, size_t out_cap);

  // Marks the end of the input. Later `encode` calls (normally with no
  // input) write the pending code, the end code and the last partial byte,
  // then report `LzwStatus::Done` with nothing produced.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

namespace lzw {

// Decoded-size limit of `decode_all` unless the caller gives another.
inline constexpr size_t kDefaultOutputCap = size_t(1) << 30;

enum class DecodeEnd : uint8_t {
  EndCode,      // the end code was read
  EndOfInput,   // the data ran out (an incomplete final code is ignored)
  InvalidCode,  // a code beyond the table; the output holds what came before
  OutputCap,    // the output reached the cap and was cut there
};

struct DecodeAllResult {
  std::vector<uint8_t> data;
  DecodeEnd end = DecodeEnd::EndOfInput;
};

DecodeAllResult decode_all(std::span<const uint8_t> data, bool early_change,
                           size_t max_output = kDefaultOutputCap);

std::vector<uint8_t> encode_all(std::span<const uint8_t> data, bool early_change);

}  // namespace lzw
}  // namespace vorn_codecs
