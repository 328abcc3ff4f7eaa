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
class Sha256 {
 public:
  Sha256() noexcept;
  void update(std::span<const std::uint8_t> data) noexcept;
  Sha256Digest finish() noexcept;

 private:
  // Runs `blocks` whole 64-byte blocks through the compression function.
  void compress(const std::uint8_t* data, std::size_t blocks) noexcept;

  std::array<std::uint32_t, 8> h_;
  std::array<std::uint8_t, 64> buf_{};
  std::size_t buffered_ = 0;
  std::uint64_t total_ = 0;
};

namespace sha256 {

Sha256Digest digest(std::span<const std::uint8_t> data) noexcept;

// The same digest by the portable rounds alone, whatever the processor
// offers (for checking the two against each other).
Sha256Digest digest_portable(std::span<const std::uint8_t> data) noexcept;

}  // namespace sha256
}  // namespace vorn_codecs
