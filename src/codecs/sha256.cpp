/*
 * Computes SHA-256 digests, either over data fed in pieces or in one call. `update` gathers bytes
 * into 64-byte blocks and hands full ones to `compress`, which runs either the processor's SHA
 * instructions or portable rounds on the same eight-word state. `finish` pads what is left, writes
 * the digest out and returns the hasher to its starting state. The one-shot functions wrap that
 * sequence, and a thread-local flag lets one of them force the portable rounds.
 */
#include "codecs/sha256.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string.h>  // explicit_bzero

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vorn_codecs {

namespace {

constexpr std::array<std::uint32_t, 64> kSha256K = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// `n` must be 1 to 31: at 0 the left shift would be by 32, which is undefined for a 32-bit value.
constexpr std::uint32_t sha256_rotr(std::uint32_t x, unsigned n) noexcept { return (x >> n) | (x << (32 - n)); }

// Advances `state` over `blocks` consecutive 64-byte blocks at `p`; with zero blocks the state is
// unchanged. Words are assembled byte by byte as big-endian, so neither the alignment of `p` nor
// the host's byte order matters.
void sha256_portable_blocks(std::array<std::uint32_t, 8>& state, const std::uint8_t* p, std::size_t blocks) noexcept {
  // The schedule starts as a copy of the input block.
  std::uint32_t w[64];
  for (; blocks != 0; --blocks, p += 64) {
    for (int i = 0; i < 16; ++i)
      w[i] = std::uint32_t(p[4 * i]) << 24 | std::uint32_t(p[4 * i + 1]) << 16 | std::uint32_t(p[4 * i + 2]) << 8 |
             std::uint32_t(p[4 * i + 3]);
    // Each further word depends only on earlier ones: w[16], for example, is w[0] + s0(w[1]) +
    // w[9] + s1(w[14]), with sums wrapping modulo 2^32.
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = sha256_rotr(w[i - 15], 7) ^ sha256_rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = sha256_rotr(w[i - 2], 17) ^ sha256_rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6],
                  h = state[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = h + (sha256_rotr(e, 6) ^ sha256_rotr(e, 11) ^ sha256_rotr(e, 25)) +
                               ((e & f) ^ (~e & g)) + kSha256K[i] + w[i];
      const std::uint32_t t2 =
          (sha256_rotr(a, 2) ^ sha256_rotr(a, 13) ^ sha256_rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The order matters: each variable takes its neighbour's old value before that neighbour is
      // overwritten, and `a` comes last because `b` needs its old value.
      h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    state[0] += a, state[1] += b, state[2] += c, state[3] += d, state[4] += e, state[5] += f, state[6] += g,
        state[7] += h;
  }
  explicit_bzero(w, sizeof w);
}

#if defined(__x86_64__)
// The processor's SHA rounds: profiles of a megabyte and more are hashed
// at every start-up, where the portable rounds cost tens of milliseconds.
__attribute__((target("sha,sse4.1,ssse3"))) void sha256_hardware_blocks(std::array<std::uint32_t, 8>& state,
                                                                        const std::uint8_t* p,
                                                                        std::size_t blocks) noexcept {
  // Reverses the bytes within each 32-bit lane, since message words are big-endian and the loads
  // are little-endian.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);  // CDAB
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);  // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH
  for (; blocks != 0; --blocks, p += 64) {
    // Kept because the block's result is the rounds' output added to the state from before them.
    const __m128i abef = state0, cdgh = state1;
    __m128i w[4];
    // Each pass does four rounds, so 16 passes make 64. `w` is a ring of the last four groups of
    // schedule words: group 4 (W[16..19]) is built from groups 0 to 3 and then replaces group 0.
    for (int i = 0; i < 16; ++i) {
      __m128i m;
      if (i < 4) {
        m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), byte_swap);
      } else {
        // W[i..i+3] from the four groups before it.
        const __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(w[i & 3], w[(i + 1) & 3]),
                                        _mm_alignr_epi8(w[(i + 3) & 3], w[(i + 2) & 3], 4));
        m = _mm_sha256msg2_epu32(t, w[(i + 3) & 3]);
      }
      w[i & 3] = m;
      __m128i msg = _mm_add_epi32(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kSha256K[4 * i])));
      // One instruction does two rounds with the low two words of `msg` and returns the new ABEF;
      // the old ABEF serves as the new CDGH. So the two registers swap roles here and swap back in
      // the second call, after the shuffle has moved the upper two words down.
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      msg = _mm_shuffle_epi32(msg, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    }
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }
  // Undoes the register layout from the top of the function, so that `state` is again in the plain
  // word order the portable rounds use.
  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // ABEF
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

bool sha256_has_hardware() noexcept {
  // The processor is queried once, on the first call; later calls read the stored answer.
  static const bool has = __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1");
  return has;
}
#endif

// Set only while digest_portable runs, on its own thread.
thread_local bool t_sha256_portable_only = false;

constexpr std::array<std::uint32_t, 8> kSha256Initial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

}  // namespace

Sha256::Sha256() noexcept : s_{kSha256Initial, {}, 0, 0} {}

// explicit_bzero, because stores to an object about to die may otherwise
// be dropped as dead. A finished hasher was wiped by `finish`.
Sha256::~Sha256() {
  if (s_.total != 0) explicit_bzero(&s_, sizeof s_);
}

void Sha256::compress(const std::uint8_t* data, std::size_t blocks) noexcept {
#if defined(__x86_64__)
  if (!t_sha256_portable_only && sha256_has_hardware()) {
    sha256_hardware_blocks(s_.h, data, blocks);
    return;
  }
#endif
  sha256_portable_blocks(s_.h, data, blocks);
}

void Sha256::update(std::span<const std::uint8_t> data) noexcept {
  // An empty span may have no storage at all, which memcpy may not be given.
  if (data.empty()) return;
  // `finish` derives the message length from this total, and a nonzero total is also what makes
  // the destructor wipe the state.
  s_.total += data.size();
  std::size_t i = 0;
  // A partly filled buffer must be completed first to keep the bytes in order. With 60 bytes
  // buffered and 100 arriving, 4 complete the buffer, 64 are hashed straight from the input and 32
  // are buffered, so `buffered` is below 64 again on return.
  if (s_.buffered != 0) {
    const std::size_t take = std::min(data.size(), 64 - s_.buffered);
    std::memcpy(s_.buf.data() + s_.buffered, data.data(), take);
    s_.buffered += take;
    i = take;
    if (s_.buffered < 64) return;
    compress(s_.buf.data(), 1);
    s_.buffered = 0;
  }
  const std::size_t blocks = (data.size() - i) / 64;
  if (blocks != 0) compress(data.data() + i, blocks);
  i += blocks * 64;
  if (i < data.size()) {
    std::memcpy(s_.buf.data(), data.data() + i, data.size() - i);
    s_.buffered = data.size() - i;
  }
}

Sha256Digest Sha256::finish() noexcept {
  const std::uint64_t bits = s_.total * 8;
  // There is always room for this byte, because `update` never leaves a full buffer behind.
  s_.buf[s_.buffered++] = 0x80;
  // The last 8 bytes of the final block hold the length. A 55-byte tail plus the marker just fits
  // in 56; a 56-byte tail makes 57, so that block is zero-filled and hashed, and the length goes
  // into another.
  if (s_.buffered > 56) {
    std::memset(s_.buf.data() + s_.buffered, 0, 64 - s_.buffered);
    compress(s_.buf.data(), 1);
    s_.buffered = 0;
  }
  std::memset(s_.buf.data() + s_.buffered, 0, 56 - s_.buffered);
  // Length in bits, most significant byte first: a 3-byte message gives 24, so only the last byte
  // is nonzero, 0x18.
  for (int i = 0; i < 8; ++i) s_.buf[56 + i] = std::uint8_t(bits >> (56 - 8 * i));
  compress(s_.buf.data(), 1);
  Sha256Digest out;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = std::uint8_t(s_.h[i] >> (24 - 8 * j));
  // Clears the buffered input along with both counters; restoring the initial words afterwards
  // leaves the object ready for a new message.
  explicit_bzero(&s_, sizeof s_);
  s_.h = kSha256Initial;
  return out;
}

namespace sha256 {

Sha256Digest digest(std::span<const std::uint8_t> data) noexcept {
  Sha256 s;
  s.update(data);
  return s.finish();
}

// Gives the same digest as `digest` without the SHA instructions. The flag is per thread, so
// hashing on other threads keeps its own choice, and it must be cleared before returning or this
// thread would stay on the portable rounds.
Sha256Digest digest_portable(std::span<const std::uint8_t> data) noexcept {
  t_sha256_portable_only = true;
  const Sha256Digest d = digest(data);
  t_sha256_portable_only = false;
  return d;
}

}  // namespace sha256
}  // namespace vorn_codecs
