#pragma once
// The facsimile code tables the decoder is built from, exposed so that tests
// can check them and encode fixtures with exactly the same codes.

#include <cstdint>
#include <span>

namespace vorn_codecs::ccitt_fax::codes {

struct RunCode {
  uint16_t run;      // run length: 0-63 terminating, multiples of 64 make-up
  const char* bits;  // the code, most significant bit first
};

enum class ModeKind : uint8_t { Pass, Horizontal, Vertical, Extension };

struct ModeCode {
  ModeKind kind;
  int8_t delta;  // Vertical: a1 - b1, from -3 to 3
  const char* bits;
};

// Terminating and make-up codes of one colour, without the make-up codes
// from 1792 up that both colours share.
std::span<const RunCode> white_codes();
std::span<const RunCode> black_codes();
std::span<const RunCode> shared_makeup_codes();
std::span<const ModeCode> mode_codes();

inline constexpr const char* kEndOfLine = "000000000001";

}  // namespace vorn_codecs::ccitt_fax::codes
