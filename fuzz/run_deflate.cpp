// The run encoder and libdeflate's pieces joined into one raw deflate
// stream as the PNG sink joins a band's chunks: the data is cut into
// pieces at places the input chooses, each piece deflated by the run
// encoder (in parts at places the input chooses, ending a piece or the
// stream) or by libdeflate at a level the input chooses; zlib must inflate
// the joined stream back to the data. The data may be given as runs (a
// byte and a count), so that short inputs make rows of long runs.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "codecs/deflate_pieces.h"
#include "codecs/run_deflate.h"
#include "fuzz_input.h"

namespace {
namespace run_deflate_fuzz {

std::vector<std::uint8_t> inflate_raw(std::span<const std::uint8_t> stream, std::size_t expected) {
  std::vector<std::uint8_t> out(expected + 64);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  // The stream must end, with no bytes past its end.
  if (rc != Z_STREAM_END || z.avail_in != 0) std::abort();
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

}  // namespace run_deflate_fuzz
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn_codecs;
  vorn_fuzz::FuzzInput in(data, size);
  const std::uint8_t mode = in.byte();
  if (mode & 0x80) {
    // The code lengths for counts the input gives, skewed by powers of
    // two: no longer than the limit, and a complete prefix code for two or
    // more symbols.
    const unsigned max_length = (mode & 0x40) ? 7 : 15;
    const std::size_t symbols = (mode & 0x40) ? 19 : 286;
    std::vector<std::uint32_t> counts(symbols);
    unsigned used = 0;
    for (auto& c : counts) {
      const unsigned shift = in.byte() % 17;
      c = static_cast<std::uint32_t>(in.byte()) << shift;
      used += c != 0;
    }
    std::vector<std::uint8_t> lengths(symbols, 0xEE);
    run_deflate::limited_code_lengths(counts, max_length, lengths);
    std::uint64_t kraft = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
      if ((counts[i] == 0) != (lengths[i] == 0) || lengths[i] > max_length) std::abort();
      if (lengths[i]) kraft += std::uint64_t{1} << (max_length - lengths[i]);
    }
    if (used == 1 && kraft != std::uint64_t{1} << (max_length - 1)) std::abort();
    if (used >= 2 && kraft != std::uint64_t{1} << max_length) std::abort();
    return 0;
  }
  const unsigned pieces = 1 + in.byte() % 8;
  struct Piece {
    std::uint8_t how;
    std::uint8_t parts;
    std::uint32_t cuts[4];
  };
  std::vector<Piece> plan(pieces);
  // Cuts scale by the top bits of mode, so that pieces and parts may pass
  // the 64 KiB of libdeflate's parts and the run encoder's blocks.
  const unsigned scale = 1u << ((mode >> 1) & 7);
  for (auto& p : plan) {
    p.how = in.byte();
    p.parts = in.byte() % 5;
    for (auto& c : p.cuts) c = static_cast<std::uint32_t>(in.u16()) * scale;
  }
  std::vector<std::uint8_t> bytes;
  const auto rest = in.rest();
  if (mode & 1) {
    // Runs: a byte, then its count in units of 64 bytes plus up to 63.
    for (std::size_t i = 0; i + 1 < rest.size() && bytes.size() < (std::size_t{1} << 21); i += 2) {
      const std::size_t count = 1 + (rest[i + 1] & 63) * ((rest[i + 1] & 64) ? 64 : 1);
      bytes.insert(bytes.end(), count, rest[i]);
    }
  } else {
    bytes.assign(rest.begin(), rest.end());
  }

  std::vector<std::uint8_t> stream;
  std::size_t at = 0;
  for (unsigned k = 0; k < pieces; ++k) {
    const Piece& p = plan[k];
    const bool last = k + 1 == pieces;
    std::size_t length = bytes.size() - at;
    if (!last) length = std::min<std::size_t>(length, p.cuts[0] % (bytes.size() + 1));
    const std::span<const std::uint8_t> piece(bytes.data() + at, length);
    at += length;
    if (p.how & 1) {
      // libdeflate at levels 0 .. 12.
      if (!deflate_pieces::append_piece(piece, (p.how >> 1) % 13, last, stream)) std::abort();
      continue;
    }
    RunDeflate encoder;
    std::size_t done = 0;
    for (unsigned part = 0; part < p.parts; ++part) {
      const std::size_t n = std::min<std::size_t>(piece.size() - done, p.cuts[1 + part % 3] % (piece.size() + 1));
      encoder.append(piece.subspan(done, n), RunDeflateEnd::More, stream);
      done += n;
    }
    encoder.append(piece.subspan(done), last ? RunDeflateEnd::Stream : RunDeflateEnd::Piece, stream);
  }
  if (run_deflate_fuzz::inflate_raw(stream, bytes.size()) != bytes) std::abort();
  return 0;
}
