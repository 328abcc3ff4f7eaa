// A deflate stream's end found from its last set bit against the one its
// blocks walk to: on libdeflate's output of the data at the level the
// first byte chooses, on that output with bytes the input changes, and on
// the bytes themselves. On libdeflate's output both must find the same end;
// on other bytes the search may only claim an end where the walk finds a
// single final block followed by zero bits to the last byte, and then the
// walk's end, and must read nothing past the bytes.
#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "codecs/deflate_pieces.h"
#include "fuzz_input.h"

namespace {
namespace deflate_ends_fuzz {

void check(std::span<const std::uint8_t> stream) {
  using namespace vorn_codecs::deflate_pieces;
  // A copy of its own, so that the sanitizer sees any read past its end.
  const std::vector<std::uint8_t> exact(stream.begin(), stream.end());
  const auto found = find_single_block_end(exact);
  if (!found) return;
  const auto walked = find_stream_end(exact);
  if (!walked || walked->final_header_bit != 0 || (walked->end_bit + 7) / 8 != exact.size()) return;
  if (walked->end_bit % 8 != 0 && exact.back() >> (walked->end_bit % 8) != 0) return;
  if (walked->end_bit != found->end_bit || found->final_header_bit != 0) std::abort();
}

}  // namespace deflate_ends_fuzz
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn_fuzz::FuzzInput in(data, size);
  const int level = in.byte() % 13;
  const std::size_t flip_at = in.u16();
  const std::uint8_t flip = in.byte();
  const auto rest = in.rest();
  deflate_ends_fuzz::check(rest);
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  if (!compressor) std::abort();
  std::vector<std::uint8_t> out(libdeflate_deflate_compress_bound(compressor, rest.size()));
  const std::size_t n = libdeflate_deflate_compress(compressor, rest.data(), rest.size(), out.data(), out.size());
  libdeflate_free_compressor(compressor);
  if (n == 0) std::abort();
  out.resize(n);
  const auto found = vorn_codecs::deflate_pieces::find_single_block_end(out);
  const auto walked = vorn_codecs::deflate_pieces::find_stream_end(out);
  if (!walked || walked->decoded_length != rest.size() || (walked->end_bit + 7) / 8 != out.size()) std::abort();
  if (found && (found->end_bit != walked->end_bit || walked->final_header_bit != 0)) std::abort();
  deflate_ends_fuzz::check(out);
  if (!out.empty()) {
    out[flip_at % out.size()] ^= flip;
    deflate_ends_fuzz::check(out);
    out.pop_back();
    deflate_ends_fuzz::check(out);
  }
  return 0;
}
