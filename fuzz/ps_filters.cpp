// The PostScript decode filters over a string source: the first byte picks
// the filter, the next ones its parameters, the rest is the encoded data,
// read back in uneven pieces. Or over a procedure source, whose calls (a
// stand-in for the interpreter) hand the data out in pieces and, as the
// input asks, read the filter from inside its refill, grow the file table,
// close the filter or fail.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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

// What the calls of the procedure source do: give the data in pieces of
// `step` bytes, and what `mischief`'s bits ask on some calls.
struct Pieces {
  vorn_core::FileStore* files = nullptr;
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
  std::size_t step = 1;
  std::uint8_t mischief = 0;
  std::uint32_t filter = 0;
  unsigned calls = 0;
};

vorn_core::IoResult<bool> next_piece(void* owner, vorn_core::PsObject, std::vector<std::uint8_t>& piece) {
  Pieces& p = *static_cast<Pieces*>(owner);
  ++p.calls;
  if ((p.mischief & 1) && p.calls % 3 == 0) (void)p.files->read_byte(p.filter);
  if ((p.mischief & 2) && p.calls % 5 == 0)
    for (int i = 0; i < 40; ++i) (void)p.files->create_string_source({1, 2, 3});
  if ((p.mischief & 4) && p.calls == 7) (void)p.files->close(p.filter);
  if ((p.mischief & 8) && p.calls == 11)
    return std::unexpected(vorn_core::IoError::of_procedure(vorn_core::PsError::Stop));
  if ((p.mischief & 16) && p.calls % 4 == 0) {
    std::vector<std::uint8_t> some(5);
    (void)p.files->read_into(p.filter, some);
  }
  if (p.pos >= p.data.size()) return false;
  const std::size_t n = std::min(p.step, p.data.size() - p.pos);
  const auto from = p.data.subspan(p.pos, n);
  piece.assign(from.begin(), from.end());
  p.pos += n;
  return true;
}

}  // namespace ps_filter_fuzz
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn_fuzz::FuzzInput in(data, size);
  vorn_core::FilterKind kind = ps_filter_fuzz::pick_filter(in);
  // A second filter stacked on the first, now and then; a procedure
  // source now and then.
  const std::uint8_t how = in.byte();
  const bool stacked = how == 0xA5 || how == 0xA6;
  const bool procedure = how == 0x5A || how == 0xA6;
  std::optional<vorn_core::FilterKind> second;
  if (stacked) second = ps_filter_fuzz::pick_filter(in);
  ps_filter_fuzz::Pieces pieces;
  if (procedure) {
    pieces.step = std::size_t{in.byte()} * 16 + 1;
    pieces.mischief = in.byte();
  }
  const auto rest = in.rest();
  vorn_core::FileStore files(vorn_core::StdStreams::process());
  std::uint32_t slot = 0;
  if (procedure) {
    pieces.files = &files;
    pieces.data = rest;
    files.set_procedure_caller(&ps_filter_fuzz::next_piece, &pieces);
    slot = files.create_procedure_source(vorn_core::PsObject{});
  } else {
    slot = files.create_string_source(std::vector<std::uint8_t>(rest.begin(), rest.end()));
  }
  slot = files.create_filter(slot, std::move(kind));
  if (second) slot = files.create_filter(slot, std::move(*second));
  pieces.filter = slot;
  std::vector<std::uint8_t> buf;
  for (std::size_t step = 1;; step = step * 7 % 4099 + 1) {
    buf.resize(step);
    const auto n = files.read_into(slot, buf);
    if (!n || *n == 0) break;
  }
  return 0;
}
