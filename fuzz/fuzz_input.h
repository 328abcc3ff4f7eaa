#pragma once
// The bytes a fuzz entry point is given, read from the front: a few
// parameter bytes first, the rest the data under test. Past the end every
// read gives 0, so that any input is a complete case.
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorn_fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  std::uint8_t byte() { return pos_ < bytes_.size() ? bytes_[pos_++] : 0; }
  std::uint16_t u16() {
    const std::uint16_t hi = byte();
    return static_cast<std::uint16_t>(hi << 8 | byte());
  }
  bool flag() { return byte() & 1; }
  // The bytes not read yet.
  std::span<const std::uint8_t> rest() const { return bytes_.subspan(pos_ < bytes_.size() ? pos_ : bytes_.size()); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Most objects one input visits, so that an input of a few bytes that
// declares millions of them costs a bounded time.
inline constexpr std::size_t kMaxVisits = 2000;
// Most glyphs one font input draws: each glyph may spend its whole budget
// (a quarter of a million points, 16 MiB of components), so a few hundred
// show every kind of glyph and keep an input within seconds.
inline constexpr std::size_t kMaxGlyphs = 256;

}  // namespace vorn_fuzz
