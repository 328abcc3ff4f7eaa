// Writing to and closing the encode filters of the file table. A write
// encodes the bytes and hands what comes out to the target slot; closing
// writes the end of the encoding and closes the target in turn.

#include <algorithm>
#include <cstring>
#include <string>

#include "core/file_store.h"
#include "core/filters.h"
#include "codecs/image_codecs.h"

namespace vorn_core {

namespace {

namespace encoder_steps {

// Output gathered before a write to the target, for the coders whose output
// per call is not bounded by the call's input alone.
constexpr std::size_t kOutputPiece = 64 * 1024;
constexpr const char kHexDigits[] = "0123456789ABCDEF";

// Coders call this even when a step yields nothing, such as an ASCII85 write that only fills part
// of a group; the target then sees no write at all.
IoResult<void> put(FileStore& fs, std::uint32_t target, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  return fs.write_from(target, bytes);
}

// The five base-85 digits of `v`, most significant first, each plus 33.
void ascii85_digits(std::uint32_t v, std::uint8_t out[5]) {
  // The remainders come out least significant first, so the array is filled from its end. The
  // bytes "Man " are 0x4D616E20, whose last remainder is 61, stored as '^' in out[4]; the full
  // result is "9jqo^".
  for (int i = 4; i >= 0; --i) {
    out[i] = std::uint8_t(v % 85 + 33);
    v /= 85;
  }
}

// Packs the group big-endian and counts absent bytes as zero, so the short group left at closing
// can use it too: a lone 0x41 gives 0x41000000.
std::uint32_t ascii85_value(const std::vector<std::uint8_t>& g) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | (i < g.size() ? g[i] : 0);
  return v;
}

IoResult<void> write_ascii_hex(FileStore& fs, std::uint32_t target, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // High nibble first: 0xAF becomes 'A' then 'F'. No line breaks are added, so the output is
    // exactly twice the input.
    out[2 * i] = std::uint8_t(kHexDigits[bytes[i] >> 4]);
    out[2 * i + 1] = std::uint8_t(kHexDigits[bytes[i] & 15]);
  }
  return put(fs, target, out);
}

IoResult<void> write_ascii85(FileStore& fs, std::uint32_t target, FilterKind::Ascii85Encode& k,
                             std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  // An estimate: five digits for four bytes, a newline for 60 bytes (15 groups fill 75 columns),
  // and some room for a group begun by an earlier write.
  out.reserve(bytes.size() / 4 * 5 + bytes.size() / 60 + 8);
  for (std::uint8_t b : bytes) {
    // The group outlives the call, so how the caller splits its bytes does not change the output.
    // One to three left-over bytes wait for the next write or for close_encode_filter.
    k.group.push_back(b);
    if (k.group.size() < 4) continue;
    const std::uint32_t v = ascii85_value(k.group);
    k.group.clear();
    // The short form stands for four whole zero bytes. Only complete groups get here; the partial
    // group at closing is written as digits even when it is zero.
    if (v == 0) {
      out.push_back('z');
      k.column += 1;
    } else {
      std::uint8_t d[5];
      ascii85_digits(v, d);
      out.insert(out.end(), d, d + 5);
      k.column += 5;
    }
    // Checked after a whole group, so a group's digits are never split. A group starts at column
    // 74 at the latest and adds at most 5, which keeps lines within 79 characters. The column
    // carries over to the next write.
    if (k.column > 74) {
      out.push_back('\n');
      k.column = 0;
    }
  }
  return put(fs, target, out);
}

// ---- RunLengthEncode ----

void run_length_add_literal(FilterKind::RunLengthEncode& k, std::uint8_t b, std::vector<std::uint8_t>& out) {
  k.literals.push_back(b);
  // 128 is the longest literal group the format can express, since its length byte is the count
  // less one, here 127.
  if (k.literals.size() == 128) {
    filters::rle_emit_literals(k.literals, out);
    k.literals.clear();
  }
}

void run_length_flush_literals(FilterKind::RunLengthEncode& k, std::vector<std::uint8_t>& out) {
  // Literals never wait in a group of 128 or more: the group is written
  // the moment it reaches 128.
  if (k.literals.empty()) return;
  filters::rle_emit_literals(k.literals, out);
  k.literals.clear();
}

IoResult<void> write_run_length(FileStore& fs, std::uint32_t target, FilterKind::RunLengthEncode& k,
                                std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  for (std::uint8_t b : bytes) {
    // Taken for the first byte and again after a run was closed at 128. The byte is only counted
    // here; it is written once the run's end is known.
    if (!k.in_run) {
      k.in_run = true;
      k.run_byte = b;
      k.run_count = 1;
    } else if (b == k.run_byte) {
      if (++k.run_count == 128) {
        // Waiting literals precede the run in the data, so they must go out before it. The same
        // order is kept wherever a run is written.
        run_length_flush_literals(k, out);
        // 257 - 128 = 129, the code of the longest run. The run is closed here, so a further equal
        // byte starts a new one with count 1.
        out.push_back(129);
        out.push_back(b);
        k.in_run = false;
        k.run_count = 0;
      }
    } else {
      // A run takes two bytes, so only three or more repeats become one; shorter ones join the
      // literals. For "abbbc", 'a' goes to the literals, and the arrival of 'c' writes 0 'a' and
      // then 254 'b', leaving 'c' as the new run of 1.
      if (k.run_count >= 3) {
        run_length_flush_literals(k, out);
        out.push_back(std::uint8_t(257 - k.run_count));
        out.push_back(k.run_byte);
      } else {
        for (std::uint64_t i = 0; i < k.run_count; ++i) run_length_add_literal(k, k.run_byte, out);
      }
      k.run_byte = b;
      k.run_count = 1;
    }
    // Keeps the gathered output near one piece however large the caller's write is. The coder's
    // state is in `k`, so emptying `out` loses nothing.
    if (out.size() >= kOutputPiece) {
      if (auto r = put(fs, target, out); !r) return r;
      out.clear();
    }
  }
  return put(fs, target, out);
}

void run_length_finish(FilterKind::RunLengthEncode& k, std::vector<std::uint8_t>& out) {
  // The last run has seen no differing byte to end it, so it is settled here by the same rule of
  // three.
  if (k.in_run && k.run_count >= 3) {
    run_length_flush_literals(k, out);
    out.push_back(std::uint8_t(257 - k.run_count));
    out.push_back(k.run_byte);
  } else {
    // The short run is added behind the waiting literals before they are flushed, which keeps the
    // data in order. With no input at all, just the end mark below is written.
    if (k.in_run)
      for (std::uint64_t i = 0; i < k.run_count; ++i) run_length_add_literal(k, k.run_byte, out);
    run_length_flush_literals(k, out);
  }
  k.in_run = false;
  k.run_count = 0;
  // End of data. No group can be mistaken for it: literal groups start with 0 to 127 and runs with
  // 129 to 254.
  out.push_back(128);
}

// ---- FlateEncode ----

bool flate_predicts(const FilterKind::FlateEncode& f) { return f.predictor >= 2; }

// Predictor rows must be of some bytes and fit in memory, as for decoding.
IoResult<void> flate_check_rows(const FilterKind::FlateEncode& f) {
  auto params = [&] {
    return "Columns " + std::to_string(f.columns) + ", Colors " + std::to_string(f.colors) + ", BitsPerComponent " +
           std::to_string(f.bits_per_component);
  };
  // This also catches the UINT64_MAX that flate_encode stores when the geometry cannot be counted.
  if (f.row_length > kMaxPredictorRow) return io_fail(IoErrorKind::Other, "predictor row too long: " + params());
  // A row length of zero would keep the row loop in write_flate from ever ending, as it would take
  // no bytes on each turn.
  if (f.row_length == 0) return io_fail(IoErrorKind::Other, "predictor row of no bytes: " + params());
  return {};
}

void flate_encode_row(const FilterKind::FlateEncode& f, std::span<const std::uint8_t> row,
                      std::vector<std::uint8_t>& out) {
  // Predictors from 10 up give PNG rows, one byte longer than the input for the tag; 2 to 9 give
  // TIFF rows of unchanged length.
  if (f.predictor >= 10)
    filters::encode_png_row(row, std::size_t(f.pixel_distance), out);
  else
    filters::encode_tiff_row(row, std::size_t(f.pixel_distance), out);
}

IoResult<void> write_flate(FileStore& fs, std::uint32_t target, FilterKind::FlateEncode& f,
                           std::span<const std::uint8_t> bytes) {
  // Without a predictor the bytes have no row structure, so nothing waits in `pending_row` and the
  // row length is not looked at.
  if (!flate_predicts(f)) return filters::flate_compress_data(f.deflater, bytes, fs, target);
  // Rows are encoded straight from the caller's bytes where they are
  // whole; only the incomplete row at either end waits in `pending_row`.
  // Sub prediction never looks at the row above, so no previous row is
  // kept.
  const std::size_t n = std::size_t(f.row_length);
  std::vector<std::uint8_t> encoded;
  if (!f.pending_row.empty()) {
    // `pending_row` is always shorter than a row between writes, so the difference is above zero.
    // With rows of 10, 7 waiting and 5 arriving, 3 complete the row and 2 go on to the code below.
    const std::size_t take = std::min(n - f.pending_row.size(), bytes.size());
    f.pending_row.insert(f.pending_row.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(take));
    bytes = bytes.subspan(take);
    // Still short of a row, so all the bytes were taken and there is nothing to compress yet.
    if (f.pending_row.size() < n) return {};
    flate_encode_row(f, f.pending_row, encoded);
    f.pending_row.clear();
  }
  while (bytes.size() >= n) {
    flate_encode_row(f, bytes.first(n), encoded);
    bytes = bytes.subspan(n);
    // Compresses in pieces, so that a large write does not build up a second, encoded copy of
    // itself in memory.
    if (encoded.size() >= kOutputPiece) {
      if (auto r = filters::flate_compress_data(f.deflater, encoded, fs, target); !r) return r;
      encoded.clear();
    }
  }
  // Fewer than `n` bytes remain here, possibly none, which restores the rule that a waiting row is
  // incomplete.
  f.pending_row.assign(bytes.begin(), bytes.end());
  return filters::flate_compress_data(f.deflater, encoded, fs, target);
}

IoResult<void> finish_flate(FileStore& fs, std::uint32_t target, FilterKind::FlateEncode& f) {
  if (flate_predicts(f) && !f.pending_row.empty()) {
    // A last incomplete row is filled with zeros, since the row is encoded whole: 4 bytes waiting
    // for a row of 10 get 6 zeros. Bytes wait only after flate_check_rows passed, so the length is
    // within the limit.
    f.pending_row.resize(std::size_t(f.row_length), 0);
    std::vector<std::uint8_t> encoded;
    flate_encode_row(f, f.pending_row, encoded);
    f.pending_row.clear();
    if (auto r = filters::flate_compress_data(f.deflater, encoded, fs, target); !r) return r;
  }
  std::vector<std::uint8_t> buf(16 * 1024);
  // The ending may be larger than the buffer, so the finishing call is repeated, with no input,
  // until the compressor reports the end of its stream.
  for (;;) {
    const FlateResult r = f.deflater.deflate(nullptr, 0, buf.data(), buf.size(), true);
    if (r.status == FlateStatus::Error)
      return io_fail(IoErrorKind::Other, "zlib compress error: " + f.deflater.message());
    // Written before the status is looked at, because the call that reports the end can also
    // deliver the last bytes.
    if (auto w = put(fs, target, std::span(buf.data(), r.produced)); !w) return w;
    if (r.status == FlateStatus::StreamEnd) return {};
    // No output and no end means another call would bring nothing new; failing here keeps the loop
    // from spinning.
    if (r.produced == 0) return io_fail(IoErrorKind::Other, "zlib compress error: the stream cannot be finished");
  }
}

// ---- LZWEncode ----

IoResult<void> write_lzw(FileStore& fs, std::uint32_t target, FilterKind::LzwEncode& z,
                         std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out(2 * bytes.size() + 64);
  // The encoder may take only part of the input at a time; each turn writes its output and goes on
  // after the consumed bytes.
  while (!bytes.empty()) {
    const LzwResult r = z.encoder.encode(bytes.data(), bytes.size(), out.data(), out.size());
    if (auto w = put(fs, target, std::span(out.data(), r.produced)); !w) return w;
    if (r.consumed == 0 && r.produced == 0) break;  // cannot happen with this buffer size
    bytes = bytes.subspan(r.consumed);
  }
  return {};
}

IoResult<void> finish_lzw(FileStore& fs, std::uint32_t target, FilterKind::LzwEncode& z) {
  // Must come before the draining loop: it tells the encoder that no input follows. The calls
  // below pass none and only collect output until there is none left.
  z.encoder.finish();
  std::uint8_t buf[256];
  for (;;) {
    const LzwResult r = z.encoder.encode(nullptr, 0, buf, sizeof buf);
    if (r.produced == 0) return {};
    if (auto w = put(fs, target, std::span(buf, r.produced)); !w) return w;
  }
}

// ---- DCTEncode ----

// Samples the image takes: Columns, Rows and Colors reduced as the encoder
// sees them.
std::uint64_t dct_sample_count(const FilterKind::DctEncode& k) {
  // The masks match the narrowing casts in finish_dct, so the count agrees with what the encoder
  // is told: 65537 columns count as 1. The first factor is widened so that the product is formed
  // in 64 bits.
  return std::uint64_t(k.columns & 0xFFFF) * (k.rows & 0xFFFF) * (k.colors & 0xFF);
}

void write_dct(FilterKind::DctEncode& k, std::span<const std::uint8_t> bytes) {
  // Bytes beyond the image are never encoded, so they are not kept either.
  const std::uint64_t keep = std::min<std::uint64_t>(dct_sample_count(k), kMaxWholeDataBytes);
  // Returning here also keeps the subtraction below from wrapping. Samples gather until the filter
  // is closed, because the JPEG encoder takes the whole image at once.
  if (k.samples.size() >= keep) return;
  const std::size_t take = std::size_t(std::min<std::uint64_t>(bytes.size(), keep - k.samples.size()));
  k.samples.insert(k.samples.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(take));
}

IoResult<void> finish_dct(FileStore& fs, std::uint32_t target, FilterKind::DctEncode& k) {
  const std::uint64_t count = dct_sample_count(k);
  // Checked before the resize, so an oversized image fails without its memory being asked for.
  if (count > kMaxWholeDataBytes)
    return io_fail(IoErrorKind::Other, "JPEG encode error: image too large: " + std::to_string(count) +
                                           " samples, more than the limit of " +
                                           std::to_string(kMaxWholeDataBytes));
  // An image cut short is filled with zeros: 10 by 10 by 3 needs 300 samples, so 240 written ones
  // get 60 more.
  k.samples.resize(std::size_t(count), 0);
  auto jpeg = vorn_codecs::image_codecs::encode_jpeg(k.samples, std::uint16_t(k.columns), std::uint16_t(k.rows),
                                        int(k.colors & 0xFF), k.quality);
  // Swapping with an empty vector releases the memory, which clear() would keep, before the result
  // is written on.
  std::vector<std::uint8_t>().swap(k.samples);
  if (!jpeg) return io_fail(IoErrorKind::Other, "JPEG encode error: " + jpeg.error());
  return put(fs, target, *jpeg);
}

}  // namespace encoder_steps
}  // namespace

// ---------------------------------------------------------------------------
// Constructors and helpers

FilterKind FilterKind::ascii85_encode() {
  Ascii85Encode a;
  a.group.reserve(4);
  return FilterKind(std::move(a));
}

FilterKind FilterKind::flate_encode(std::uint8_t predictor, std::uint32_t columns, std::uint32_t colors,
                                    std::uint32_t bits_per_component) {
  FlateEncode f;
  f.predictor = predictor;
  f.columns = columns;
  f.colors = colors;
  f.bits_per_component = bits_per_component;
  const auto g = filters::predictor_geometry(columns, colors, bits_per_component);
  // A row too long to count is as unusable as one too long to hold.
  f.row_length = g ? g->row_length : UINT64_MAX;
  // At least 1, because at distance 0 the row encoders would subtract each byte from itself and
  // write only zeros.
  f.pixel_distance = (g && g->pixel_distance > 0) ? g->pixel_distance : 1;
  return FilterKind(std::move(f));
}

FilterKind FilterKind::lzw_encode(bool early_change) {
  LzwEncode z;
  z.encoder = LzwEncoder(early_change);
  return FilterKind(std::move(z));
}

namespace filters {

void encode_png_row(std::span<const std::uint8_t> row, std::size_t d, std::vector<std::uint8_t>& out) {
  const std::size_t old = out.size();
  out.resize(old + 1 + row.size());
  std::uint8_t* dst = out.data() + old;
  // Tag 1 names PNG's Sub filter, which needs just the current row; that is why write_flate can do
  // without the previous one.
  dst[0] = 1;
  // Subtracts the original byte `d` places to the left, modulo 256; the first `d` bytes have no
  // such neighbour and stay as they are. With d = 1, the row 10 12 9 becomes 1 (the tag), 10, 2,
  // 253.
  for (std::size_t i = 0; i < row.size(); ++i) dst[1 + i] = std::uint8_t(i < d ? row[i] : row[i] - row[i - d]);
}

void encode_tiff_row(std::span<const std::uint8_t> row, std::size_t d, std::vector<std::uint8_t>& out) {
  const std::size_t old = out.size();
  out.resize(old + row.size());
  std::uint8_t* dst = out.data() + old;
  // The same difference without a tag. With d = 3, the bytes 10 20 30 12 20 29 become 10 20 30 2 0
  // 255.
  for (std::size_t i = 0; i < row.size(); ++i) dst[i] = std::uint8_t(i < d ? row[i] : row[i] - row[i - d]);
}

void rle_emit_literals(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
  // With no bytes the length byte would wrap to 255, a run code. Callers pass at most 128, as 129
  // would produce 128, the end mark.
  if (bytes.empty()) return;
  out.push_back(std::uint8_t(bytes.size() - 1));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

IoResult<void> flate_compress_data(Deflater& deflater, std::span<const std::uint8_t> bytes, FileStore& files,
                                   std::uint32_t target) {
  if (bytes.empty()) return {};
  std::vector<std::uint8_t> buf(bytes.size() + 64);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Called without the finish flag, so the compressor may take input and hold its output back;
    // finish_flate fetches what is left.
    const FlateResult r = deflater.deflate(bytes.data() + pos, bytes.size() - pos, buf.data(), buf.size(), false);
    pos += r.consumed;
    if (r.status == FlateStatus::Error)
      return io_fail(IoErrorKind::Other, "zlib compress error: " + deflater.message());
    if (auto w = encoder_steps::put(files, target, std::span(buf.data(), r.produced)); !w) return w;
    if (r.status == FlateStatus::StreamEnd) break;
    // Taking input without output is normal; neither one would repeat the same call forever.
    if (r.consumed == 0 && r.produced == 0)
      return io_fail(IoErrorKind::Other, "zlib compress error: no progress");
  }
  return {};
}

}  // namespace filters

// ---------------------------------------------------------------------------
// Slots

std::uint32_t FileStore::create_encode_filter(std::uint32_t target, FilterKind kind) {
  return create_filter(target, std::move(kind));
}

std::uint32_t FileStore::create_dct_encode_filter(std::uint32_t target, std::uint32_t columns, std::uint32_t rows,
                                                  std::uint32_t colors, std::uint8_t quality, bool color_transform) {
  FilterKind::DctEncode k;
  k.columns = columns;
  k.rows = rows;
  k.colors = colors;
  k.quality = quality;
  k.color_transform = color_transform;
  return create_encode_filter(target, FilterKind(std::move(k)));
}

IoResult<void> FileStore::encode_write(std::uint32_t index, std::span<const std::uint8_t> bytes) {
  FileEntry& e = entries_[index];
  close_window(e);
  // Looked at in place: refusing a bad row shape must happen before the state is moved out of the
  // entry, or the return would destroy the filter.
  FilterState& peek = *std::get<FileHandle::Filter>(e.handle_.v).state;
  if (auto* f = std::get_if<FilterKind::FlateEncode>(&peek.kind.v); f && encoder_steps::flate_predicts(*f))
    if (auto r = encoder_steps::flate_check_rows(*f); !r) return r;
  // A chain of encoders writes through every link: its depth is bounded
  // like that of a chain of decoders.
  if (filter_depth_ >= kMaxFilterDepth) return io_fail(IoErrorKind::Other, "filter chain too deep");

  // The state is held here during the write and the slot reads as closed, so the coder's
  // references stay valid even if the target's write changes the entries.
  std::unique_ptr<FilterState> st = std::move(std::get<FileHandle::Filter>(e.handle_.v).state);
  e.handle_.v = FileHandle::Closed{};
  const std::uint32_t target = st->slot;
  ++filter_depth_;
  IoResult<void> r;
  bool drop_on_error = false;
  std::visit(
      [&](auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, FilterKind::AsciiHexEncode>) {
          r = encoder_steps::write_ascii_hex(*this, target, bytes);
        } else if constexpr (std::is_same_v<K, FilterKind::Ascii85Encode>) {
          r = encoder_steps::write_ascii85(*this, target, k, bytes);
        } else if constexpr (std::is_same_v<K, FilterKind::RunLengthEncode>) {
          drop_on_error = true;
          r = encoder_steps::write_run_length(*this, target, k, bytes);
        } else if constexpr (std::is_same_v<K, FilterKind::FlateEncode>) {
          // With a predictor, rows are already consumed when output fails. Plain Flate keeps its
          // slot on an error, as do the ASCII coders and NullEncode.
          drop_on_error = encoder_steps::flate_predicts(k);
          r = encoder_steps::write_flate(*this, target, k, bytes);
        } else if constexpr (std::is_same_v<K, FilterKind::LzwEncode>) {
          drop_on_error = true;
          r = encoder_steps::write_lzw(*this, target, k, bytes);
        } else if constexpr (std::is_same_v<K, FilterKind::NullEncode>) {
          r = encoder_steps::put(*this, target, bytes);
        } else if constexpr (std::is_same_v<K, FilterKind::DctEncode>) {
          // Only gathers samples: nothing reaches the target before closing, and `r` stays a
          // success.
          encoder_steps::write_dct(k, bytes);
        }
      },
      st->kind.v);
  // Lowered ahead of the error return below, so that each way out after the increment leaves the
  // depth balanced.
  --filter_depth_;
  // These coders cannot carry on consistently after losing output: the
  // filter is given up and its slot stays closed.
  if (!r && drop_on_error) return r;
  // Looked up afresh, since the write to the target may have moved the entries and left `e`
  // dangling. An error that does not drop the filter also comes through here and is returned with
  // the slot restored.
  FileEntry& again = entries_[index];
  again.handle_.v = FileHandle::Filter(std::move(st));
  open_window(again);
  return r;
}

IoResult<void> FileStore::close_encode_filter(std::uint32_t index) {
  // Closing finishes a filter and then closes its target, which may be an
  // encoder in turn: the chain is walked here rather than by recursion.
  std::uint32_t cur = index;
  for (;;) {
    FileEntry& e = entries_[cur];
    close_window(e);
    // The slot is closed before the ending is written, so it stays closed whether or not that
    // succeeds.
    std::unique_ptr<FilterState> st = std::move(std::get<FileHandle::Filter>(e.handle_.v).state);
    e.handle_.v = FileHandle::Closed{};
    const std::uint32_t target = st->slot;
    IoResult<void> r;
    std::vector<std::uint8_t> end;
    std::visit(
        [&](auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, FilterKind::AsciiHexEncode>) {
            end.push_back('>');
          } else if constexpr (std::is_same_v<K, FilterKind::Ascii85Encode>) {
            if (!k.group.empty()) {
              std::uint8_t d[5];
              encoder_steps::ascii85_digits(encoder_steps::ascii85_value(k.group), d);
              // A group of n bytes, 1 to 3 here, is written as n + 1 digits. A lone 'A' has the
              // value 0x41000000, whose first two digits are '5' and 'l', so the output ends in
              // "5l~>".
              end.insert(end.end(), d, d + k.group.size() + 1);
            }
            end.push_back('~');
            end.push_back('>');
          } else if constexpr (std::is_same_v<K, FilterKind::RunLengthEncode>) {
            encoder_steps::run_length_finish(k, end);
          } else if constexpr (std::is_same_v<K, FilterKind::FlateEncode>) {
            r = encoder_steps::finish_flate(*this, target, k);
          } else if constexpr (std::is_same_v<K, FilterKind::LzwEncode>) {
            r = encoder_steps::finish_lzw(*this, target, k);
          } else if constexpr (std::is_same_v<K, FilterKind::DctEncode>) {
            r = encoder_steps::finish_dct(*this, target, k);
          }
        },
        st->kind.v);
    // Only the ASCII and run-length endings are gathered in `end`; Flate, LZW and DCT have written
    // theirs to the target already.
    if (r && !end.empty()) r = encoder_steps::put(*this, target, end);
    // Frees this coder's state before the walk goes on, so a long chain does not hold them all
    // until its end.
    st.reset();
    // A failed ending stops the walk, and this call does not close the links further down.
    if (!r) return r;
    // The first target that is not an encoder ends the chain; its own close gives the result of
    // the whole walk.
    if (!is_encode_filter(target)) return close(target);
    cur = target;
  }
}

}  // namespace vorn_core
