#pragma once
// SipHash-1-3 with the key (0, 0), fed 64-bit words one at a time: the
// digest caches key their entries by when two inputs that differ must not
// meet by chance (the masks made of clip paths). Not a defence against
// inputs made to collide.

#include <bit>
#include <cstdint>

namespace vorn_common {

class SipHash13 {
 public:
  void word(std::uint64_t m) noexcept {
    v3_ ^= m;
    round();
    v0_ ^= m;
    ++words_;
  }
  void f64(double v) noexcept { word(std::bit_cast<std::uint64_t>(v)); }

  // The digest of the words fed so far, their count folded in as the last
  // block; the state is left as it was.
  std::uint64_t finish() const noexcept {
    SipHash13 s = *this;
    const std::uint64_t last = words_ << 56;
    s.v3_ ^= last;
    s.round();
    s.v0_ ^= last;
    s.v2_ ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
  }

 private:
  void round() noexcept {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = std::rotl(v2_, 32);
  }

  std::uint64_t v0_ = 0x736f6d6570736575ULL;
  std::uint64_t v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
  std::uint64_t words_ = 0;
};

}  // namespace vorn_common
