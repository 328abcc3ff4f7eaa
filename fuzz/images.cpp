// The image decoders: JPEG (with the colour overrides and outputs the
// readers ask for), JPEG 2000 (files and bare codestreams), JBIG2 (with
// global segments) and CCITT fax, the first byte picking the decoder and
// the next ones its options.
#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/ccitt_fax.h"
#include "codecs/image_codecs.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn_codecs;
  // Well below the decoders' own cap, so that each input stays quick.
  constexpr std::size_t kMaxOutput = std::size_t(1) << 26;
  vorn_fuzz::FuzzInput in(data, size);
  const std::uint8_t which = in.byte() % 4;
  const std::uint8_t options = in.byte();
  switch (which) {
    case 0: {
      image_codecs::JpegOptions jpeg;
      jpeg.strict = options & 1;
      jpeg.color = static_cast<image_codecs::JpegColorOverride>((options >> 1) % 3);
      jpeg.output = static_cast<image_codecs::JpegOutput>((options >> 3) % 4);
      jpeg.max_bytes = kMaxOutput;
      (void)image_codecs::decode_jpeg(in.rest(), jpeg);
      break;
    }
    case 1: {
      (void)image_codecs::read_jpx_header(in.rest());
      image_codecs::JpxOptions jpx;
      jpx.resolve_palette = options & 1;
      jpx.max_bytes = kMaxOutput;
      (void)image_codecs::decode_jpx(in.rest(), jpx);
      break;
    }
    case 2: {
      const std::size_t global_bytes = in.u16();
      const auto rest = in.rest();
      const std::size_t split = global_bytes < rest.size() ? global_bytes : rest.size();
      (void)image_codecs::decode_jbig2(rest.subspan(split), rest.first(split), kMaxOutput);
      break;
    }
    default: {
      CcittParams fax;
      fax.k = static_cast<std::int8_t>(in.byte());
      fax.columns = in.u16();
      fax.rows = in.u16();
      fax.end_of_line = options & 1;
      fax.encoded_byte_align = options & 2;
      fax.end_of_block = options & 4;
      fax.black_is_1 = options & 8;
      fax.damaged_rows_before_error = (options >> 4);
      fax.max_decoded_bytes = kMaxOutput;
      (void)ccitt_fax::decode_packed(in.rest(), fax, options & 128 ? CcittMode::Strict : CcittMode::Tolerant);
      (void)ccitt_fax::decode_filter_data(in.rest(), fax);
      break;
    }
  }
  return 0;
}
