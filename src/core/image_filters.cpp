// The whole-data decoders of the file table: DCTDecode, JPXDecode,
// JBIG2Decode and CCITTFaxDecode read their whole source on the first read
// (DCTDecode up to the end of its JPEG data), decode it in one call and
// deliver the result.

#include <algorithm>
#include <string>

#include "codecs/ccitt_fax.h"
#include "core/file_store.h"
#include "core/filters.h"
#include "codecs/image_codecs.h"
#include "codecs/jbig2_segments.h"

namespace vorn_core {

namespace {

constexpr std::size_t kSourcePiece = 64 * 1024;

std::unexpected<IoError> codec_error(const char* prefix, std::string message) {
  return std::unexpected(IoError::other(prefix + std::move(message)));
}

namespace whole_data {

// What the filter keeps of JPEG data that decoded to `decoded_bytes` as
// `decoded` says (its samples taken out): the data only within the budget
// it was given (its size is told either way).
KeptJpeg kept_jpeg(vorn_codecs::image_codecs::Image decoded, std::size_t decoded_bytes, std::vector<std::uint8_t> data,
                   const FilterKind::DctDecode& filter) {
  KeptJpeg kept;
  kept.bytes = data.size();
  kept.decoded_bytes = decoded_bytes;
  if (data.size() <= filter.keep_up_to) kept.data = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
  kept.decoded = std::move(decoded);
  kept.decoded.samples = {};
  kept.color_transform = filter.color_transform;
  return kept;
}

// The DCTDecode filter of a slot, with its state, when the slot is one.
struct DctSlot {
  FilterState* state = nullptr;
  FilterKind::DctDecode* filter = nullptr;
};

DctSlot dct_slot(FileEntry& e) {
  if (e.kind() != FileKind::Filter) return {};
  FilterState* st = std::get<FileHandle::Filter>(e.handle().v).state.get();
  if (!st) return {};
  return {st, std::get_if<FilterKind::DctDecode>(&st->kind.v)};
}

}  // namespace whole_data

}  // namespace

std::uint32_t FileStore::create_dct_filter(std::uint32_t source, std::uint8_t color_transform) {
  FilterKind::DctDecode k;
  k.color_transform = color_transform;
  return create_filter(source, FilterKind(k));
}

bool FileStore::keep_jpeg_data(std::uint32_t index, std::size_t budget) {
  if (index >= entries_.size()) return false;
  const whole_data::DctSlot slot = whole_data::dct_slot(entry(index));
  if (!slot.filter) return false;
  const FilterState& st = *slot.state;
  if (slot.filter->done || st.at_end || st.delivered != 0 || !st.pushback.empty()) return false;
  slot.filter->keep_up_to = budget;
  slot.filter->kept.reset();
  return true;
}

std::optional<KeptJpeg> FileStore::take_kept_jpeg(std::uint32_t index) {
  if (index >= entries_.size()) return std::nullopt;
  const whole_data::DctSlot slot = whole_data::dct_slot(entry(index));
  if (!slot.filter) return std::nullopt;
  std::optional<KeptJpeg> kept = std::move(slot.filter->kept);
  slot.filter->kept.reset();
  slot.filter->keep_up_to = 0;
  // Every decoded byte was read once, in order, and nothing else.
  const FilterState& st = *slot.state;
  if (!kept || !st.pushback.empty() || st.delivered != kept->decoded_bytes) return std::nullopt;
  return kept;
}

IoResult<void> FileStore::refill_whole_data(FilterState& st) {
  bool* done = nullptr;
  const char* prefix = "";
  std::visit(
      [&](auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, FilterKind::DctDecode>) {
          done = &k.done;
          prefix = "JPEG decode error: ";
        } else if constexpr (std::is_same_v<K, FilterKind::JpxDecode>) {
          done = &k.done;
          prefix = "JPXDecode error: ";
        } else if constexpr (std::is_same_v<K, FilterKind::Jbig2Decode>) {
          done = &k.done;
          prefix = "JBIG2 decode error: ";
        } else if constexpr (std::is_same_v<K, FilterKind::CcittFaxDecode>) {
          done = &k.done;
        }
      },
      st.kind.v);
  if (done == nullptr || *done) {
    st.at_end = true;
    return {};
  }
  const bool fax = std::holds_alternative<FilterKind::CcittFaxDecode>(st.kind.v);
  const bool dct = std::holds_alternative<FilterKind::DctDecode>(st.kind.v);

  // The whole source, grown as bytes arrive. A source without end (a
  // device file, an endless procedure) stops at the limit: fax data is
  // decoded as far as it was read, the other kinds fail. JPEG data ends
  // at its end-of-image marker, and what the source holds after it is
  // given back unread: a program that reads an image through currentfile
  // goes on after the image's data.
  std::vector<std::uint8_t> data;
  vorn_codecs::image_codecs::JpegEnd jpeg_end;
  const std::size_t cap = fax ? kMaxWholeDataBytes : kMaxWholeDataBytes + 1;
  while (data.size() < cap) {
    const std::size_t old = data.size();
    const std::size_t want = std::min(kSourcePiece, cap - old);
    data.resize(old + want);
    // A procedure source gives a piece a call: JPEG data are tested for
    // their end before the next call.
    auto got = read_source_some(st.slot, data.data() + old, want);
    if (!got) return std::unexpected(std::move(got.error()));
    data.resize(old + *got);
    if (dct)
      if (const auto in_data = jpeg_end.feed(std::span(data).subspan(old))) {
        putback_bytes(st.slot, std::span(data).subspan(old + *in_data));
        data.resize(old + *in_data);
        break;
      }
    if (*got < want && !next_byte_calls(st.slot)) break;
  }
  if (data.size() > kMaxWholeDataBytes)
    return codec_error(prefix, "data too large: more than the limit of " + std::to_string(kMaxWholeDataBytes) +
                                   " bytes");

  std::vector<std::uint8_t> result;
  IoResult<void> failure;
  std::visit(
      [&](auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, FilterKind::DctDecode>) {
          auto img = vorn_codecs::image_codecs::decode_jpeg(data, kMaxWholeDataBytes);
          if (img) {
            result = std::move(img->samples);
            if (k.keep_up_to > 0) k.kept = whole_data::kept_jpeg(std::move(*img), result.size(), std::move(data), k);
          } else {
            failure = codec_error(prefix, std::move(img.error()));
          }
        } else if constexpr (std::is_same_v<K, FilterKind::JpxDecode>) {
          auto img = vorn_codecs::image_codecs::decode_jpx(data, kMaxWholeDataBytes);
          if (img)
            result = std::move(img->samples);
          else
            failure = codec_error(prefix, std::move(img.error()));
        } else if constexpr (std::is_same_v<K, FilterKind::Jbig2Decode>) {
          std::span<const std::uint8_t> globals;
          if (k.globals) globals = *k.globals;
          // Decoded here on the interpreter's thread, which no time-out
          // frees: the work is what the data can stand for.
          const std::uint64_t work =
              vorn_codecs::jbig2::work_for_input(data.size() + globals.size(), kMaxWholeDataBytes);
          auto page = vorn_codecs::image_codecs::decode_jbig2(data, globals, kMaxWholeDataBytes, nullptr, work);
          if (page)
            result = std::move(page->rows);
          else
            failure = codec_error(prefix, std::move(page.error()));
        } else if constexpr (std::is_same_v<K, FilterKind::CcittFaxDecode>) {
          vorn_codecs::CcittParams p;
          p.k = k.k;
          p.columns = std::uint32_t(k.columns);
          p.rows = k.rows > 0 ? std::uint32_t(k.rows) : 0;
          p.end_of_line = k.end_of_line;
          p.encoded_byte_align = k.encoded_byte_align;
          p.end_of_block = k.end_of_block;
          p.black_is_1 = k.black_is_1;
          p.max_decoded_bytes = kMaxWholeDataBytes;
          result = vorn_codecs::ccitt_fax::decode_filter_data(data, p);
        }
      },
      st.kind.v);
  if (!failure) return failure;
  std::vector<std::uint8_t>().swap(data);
  st.output = std::move(result);
  st.read_pos = 0;
  *done = true;
  return {};
}

}  // namespace vorn_core
