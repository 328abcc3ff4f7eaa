#pragma once
// SHA-256, the program's one implementation: the colour-management cache
// keys profiles with it and the PDF security handler checks passwords
// with it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorn_codecs {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental form, for digests over several pieces without joining them.
// What it hashes may be secret (a password), so nothing of the input or
// of the chaining state is left behind: `finish` wipes the state and
// starts afresh, and the destructor wipes a hasher never finished.
class Sha256 {
 public:
  Sha256() noexcept;
  Sha256(const Sha256&) noexcept = default;
  Sha256& operator=(const Sha256&) noexcept = default;
  ~Sha256();
  void update(std::span<const std::uint8_t> data) noexcept;
  Sha256Digest finish() noexcept;

 private:
  // Runs `blocks` whole 64-byte blocks through the compression function.
  void compress(const std::uint8_t* data, std::size_t blocks) noexcept;

  // Everything that depends on the input, in one piece to be wiped in one
  // call.
  struct State {
    std::array<std::uint32_t, 8> h;
    std::array<std::uint8_t, 64> buf;
    std::size_t buffered;
    std::uint64_t total;
  };
  State s_;
};

namespace sha256 {

Sha256Digest digest(std::span<const std::uint8_t> data) noexcept;

// The same digest by the portable rounds alone, whatever the processor
// offers (for checking the two against each other).
Sha256Digest digest_portable(std::span<const std::uint8_t> data) noexcept;

}  // namespace sha256
}  // namespace vorn_codecs
