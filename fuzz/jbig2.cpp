// The program's own JBIG2 decoder (refinement, intermediate regions and
// all they refer to): the first two bytes give the length of the global
// segments, which come next, and the rest is the page's data, as the PDF
// reader hands them over. Every input is decoded by it, whether or not the
// image codec would hand it to the library (the images entry point runs
// that path), and a page is checked for the layout it promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "codecs/jbig2_segments.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn_codecs;
  // Well below the decoder's own budget, so that each input stays quick:
  // four times this many decoded pixels at most.
  constexpr std::size_t kMaxBytes = std::size_t(1) << 22;
  vorn_fuzz::FuzzInput in(data, size);
  const std::size_t global_bytes = in.u16();
  const auto rest = in.rest();
  const std::size_t split = global_bytes < rest.size() ? global_bytes : rest.size();
  const auto globals = rest.first(split), page_data = rest.subspan(split);
  if (auto page = jbig2::decode_page(page_data, globals, kMaxBytes)) {
    const std::size_t stride = (std::size_t(page->width) + 7) / 8;
    if (page->rows.size() != stride * page->height) std::abort();
    // The bits after each row's last pixel stay clear.
    if (page->width % 8 != 0)
      for (std::size_t y = 0; y < page->height; ++y)
        if (page->rows[y * stride + stride - 1] & (0xFF >> (page->width % 8))) std::abort();
  }
  (void)jbig2::choose_decoder(page_data, globals, kMaxBytes);
  return 0;
}
