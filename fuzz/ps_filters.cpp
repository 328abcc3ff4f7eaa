// The PostScript decode filters over a string source: the first byte picks
// the filter, the next ones its parameters, the rest is the encoded data,
// read back in uneven pieces.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/file_store.h"
#include "core/filters.h"
#include "core/std_streams.h"
#include "fuzz_input.h"

namespace {
namespace ps_filter_fuzz {

using vorn_core::FilterKind;

FilterKind pick_filter(vorn_fuzz::FuzzInput& in) {
  switch (in.byte() % 11) {
    case 0: return FilterKind::AsciiHexDecode{};
    case 1: return FilterKind::Ascii85Decode{};
    case 2: return FilterKind::RunLengthDecode{};
    case 3: {
      const std::uint32_t predictor = in.byte();
      const std::uint32_t columns = in.u16(), colors = in.byte() % 64, bits = in.byte() % 33;
      return FilterKind::flate_decode(predictor, columns, colors, bits);
    }
    case 4: return FilterKind::lzw_decode(in.flag());
    case 5: {
      FilterKind::DctDecode dct;
      dct.color_transform = in.byte() % 3;
      return dct;
    }
    case 6: return FilterKind::Jbig2Decode{};
    case 7: return FilterKind::JpxDecode{};
    case 8: {
      const std::int32_t count = in.byte();
      std::vector<std::uint8_t> eod(in.byte() % 8);
      for (auto& b : eod) b = in.byte();
      return FilterKind::subfile_decode(count, std::move(eod));
    }
    case 9: {
      FilterKind::CcittFaxDecode fax;
      fax.k = static_cast<std::int8_t>(in.byte());
      fax.columns = in.u16();
      fax.rows = in.u16();
      const std::uint8_t flags = in.byte();
      fax.end_of_line = flags & 1;
      fax.encoded_byte_align = flags & 2;
      fax.end_of_block = flags & 4;
      fax.black_is_1 = flags & 8;
      return fax;
    }
    default: return FilterKind::eexec_decode();
  }
}

}  // namespace ps_filter_fuzz
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn_fuzz::FuzzInput in(data, size);
  vorn_core::FilterKind kind = ps_filter_fuzz::pick_filter(in);
  // A second filter stacked on the first, now and then.
  const bool stacked = in.byte() == 0xA5;
  std::optional<vorn_core::FilterKind> second;
  if (stacked) second = ps_filter_fuzz::pick_filter(in);
  const auto rest = in.rest();
  vorn_core::FileStore files(vorn_core::StdStreams::process());
  std::uint32_t slot = files.create_string_source(std::vector<std::uint8_t>(rest.begin(), rest.end()));
  slot = files.create_filter(slot, std::move(kind));
  if (second) slot = files.create_filter(slot, std::move(*second));
  std::vector<std::uint8_t> buf;
  for (std::size_t step = 1;; step = step * 7 % 4099 + 1) {
    buf.resize(step);
    const auto n = files.read_into(slot, buf);
    if (!n || *n == 0) break;
  }
  return 0;
}
