/*
 * Gathers the sample bytes of an image from a string, a file or a procedure, whole, through a
 * window or plane by plane, and brings them into the layout the operators expect. Plain readers
 * fetch one stream; the multiple-source reader fetches one plane per source and merges them; the
 * type 3 readers build on both and hand back colour and mask as separate buffers. Sources are
 * consumed strictly in order, and procedures run PostScript in the middle of a read, so objects
 * needed across such calls are copied first. The composite readers check sizes before they read
 * anything.
 */
#include "ops/image/image_sources.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/file_store.h"
#include "ops/image/image_samples.h"
#include "ops/op_helpers.h"

namespace vorn_ops::image_sources {

using image_samples::image_size;
using image_samples::row_size;

namespace {
namespace source_reading {

// Lets a return statement hand back a plain error code whatever value type the function's expected
// holds.
std::unexpected<PsError> failure(PsError e) { return std::unexpected(e); }

// Runs a source procedure; its failure, also stop or exit, is the error.
std::expected<void, PsError> call(Context& ctx, const PsObject& proc) {
  const Status s = ctx.exec_sync(proc);
  if (s != kStatusOk) return std::unexpected(status_error(s));
  return {};
}

// The error of a failed file read: ioerror, or the failure of a procedure
// data source behind the file.
std::unexpected<PsError> read_failure(const vorn_core::IoError& e) { return failure(vorn_core::read_error(e)); }

// Bits [bit, bit + count) of the data, most significant first; past the end 0.
std::uint32_t get_bits(std::span<const std::uint8_t> data, std::uint64_t bit, std::uint32_t count) {
  // Bits shift in from the right, so the first bit read ends up highest. With bytes 0x03 0x80, bit
  // 6 and count 4, the bits 1, 1, 1, 0 give 14, crossing the byte boundary.
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < count; ++i, ++bit) {
    const std::uint64_t byte = bit >> 3;
    v = (v << 1) | (byte < data.size() ? (data[byte] >> (7 - (bit & 7))) & 1u : 0u);
  }
  return v;
}

// Writes the low `count` bits of v at bit offset `bit` of zeroed data.
void put_bits(Bytes& data, std::uint64_t bit, std::uint32_t count, std::uint32_t v) {
  // Only ones are written, by OR, so bits already set would stay set. Unlike get_bits there is no
  // bounds check: the buffer must already cover bit + count. Writing 5 in four bits at offset 4
  // sets bits 5 and 7, which gives 0x05.
  for (std::uint32_t i = 0; i < count; ++i, ++bit)
    if ((v >> (count - 1 - i)) & 1u) data[bit >> 3] |= static_cast<std::uint8_t>(0x80u >> (bit & 7));
}

// The whole data of one source: collected from a procedure, else read.
std::expected<Bytes, PsError> read_all(Context& ctx, const PsObject& source, std::size_t count) {
  // The length of the result depends on the source: a procedure's data is padded to count, a
  // file's may be shorter, and a string comes back whole, even when longer. Callers must go by the
  // size they get.
  if (is_procedure(source)) return collect_proc_data(ctx, source, count);
  return read_image_data(ctx, source, count);
}

// Copies up to `limit` bytes of the range starting at `from` into out.
void take(std::span<const std::uint8_t> data, std::size_t from, std::size_t limit, Bytes& out) {
  // A start beyond the data is allowed and adds nothing, so a caller can keep advancing its offset
  // through truncated data.
  if (from >= data.size()) return;
  const std::size_t k = std::min(limit, data.size() - from);
  out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
             data.begin() + static_cast<std::ptrdiff_t>(from + k));
}

// Keeps the bytes of a window of the data handed to it in order, piece by
// piece, and drops the rest.
class WindowKeeper {
 public:
  // The window's buffer is allocated in full and zeroed here, so whatever the source fails to
  // deliver reads as zero.
  WindowKeeper(std::size_t row_bytes, const SampleWindow& window)
      : row_bytes_(row_bytes), window_(window), kept_(static_cast<std::size_t>(window.rows) * window.bytes, 0) {}

  void take(std::span<const std::uint8_t> piece) {
    // Each round handles the part of the piece that lies in one row, since pieces may start and
    // end anywhere. With rows of 10 bytes, a window of 4 bytes from byte 3 of row 1, and 8 bytes
    // arriving after the first 8, round one skips 2 bytes of row 0; round two covers columns 0 to
    // 5 of row 1 and copies columns 3 to 5 to the start of the buffer.
    while (!piece.empty()) {
      const std::uint64_t row = seen_ / row_bytes_;
      const std::size_t column = static_cast<std::size_t>(seen_ % row_bytes_);
      const std::size_t in_row = std::min(piece.size(), row_bytes_ - column);
      // The lower bound is tested first so that the unsigned subtraction cannot wrap; comparing
      // the difference also avoids summing first_row and rows.
      if (row >= window_.first_row && row - window_.first_row < window_.rows) {
        const std::size_t from = std::max(column, window_.first_byte);
        const std::size_t to = std::min(column + in_row, window_.first_byte + window_.bytes);
        // The row's part may end before the window or begin after it; then from is not below to
        // and nothing is copied.
        if (from < to)
          std::memcpy(kept_.data() + static_cast<std::size_t>(row - window_.first_row) * window_.bytes +
                          (from - window_.first_byte),
                      piece.data() + (from - column), to - from);
      }
      seen_ += in_row;
      piece = piece.subspan(in_row);
    }
  }
  // Moves the buffer out, so it is the last call on a keeper.
  Bytes take_kept() { return std::move(kept_); }

 private:
  std::size_t row_bytes_;
  SampleWindow window_;
  Bytes kept_;
  // Bytes handed over so far, kept or dropped; row and column of the next byte are derived from
  // it.
  std::uint64_t seen_ = 0;
};

}  // namespace source_reading
}  // namespace

// A file counts too when the store says that reading it runs procedures. The index is checked
// against the store's size before the store is asked.
bool reading_runs_postscript(const Context& ctx, const PsObject& source) {
  if (is_procedure(source)) return true;
  return source.is(ObjType::File) && source.index() < ctx.files.size() && ctx.files.runs_procedures(source.index());
}

// Streams the whole image through a WindowKeeper, so a file or procedure source needs memory for
// the window and one piece, not for the image. Reading goes on past the window's last row until
// row_bytes × height bytes are consumed, which leaves the source where a full read would. A string
// that is too short is an ioerror, while a file or procedure that ends early leaves zeros.
std::expected<Bytes, PsError> read_image_window(Context& ctx, PsObject source, std::size_t row_bytes,
                                                std::uint32_t height, const SampleWindow& window) {
  const std::uint64_t count = static_cast<std::uint64_t>(row_bytes) * height;
  source_reading::WindowKeeper keeper(row_bytes, window);
  if (source.is(ObjType::String)) {
    const auto bytes = ctx.strings.view(source);
    if (bytes.size() < count) return source_reading::failure(PsError::IOError);
    keeper.take(bytes.first(static_cast<std::size_t>(count)));
    return keeper.take_kept();
  }
  if (source.is(ObjType::File)) {
    Bytes piece(64 * 1024);
    for (std::uint64_t got = 0; got < count;) {
      // Capped by what the image still needs, so bytes following the image stay in the file.
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), count - got));
      auto n = ctx.files.read_into(source.index(), std::span(piece).first(want));
      if (!n) return source_reading::read_failure(n.error());
      if (*n == 0) break;
      keeper.take(std::span(piece).first(*n));
      got += *n;
    }
    return keeper.take_kept();
  }
  if (!is_procedure(source)) return source_reading::failure(PsError::TypeCheck);
  for (std::uint64_t got = 0; got < count;) {
    auto piece = ctx.call_data_source(source);
    if (!piece) return std::unexpected(piece.error());
    if (!*piece) break;
    const auto bytes = ctx.strings.view(**piece);
    // The last piece may run past the image; its surplus is dropped here.
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), count - got));
    keeper.take(bytes.first(k));
    got += k;
  }
  return keeper.take_kept();
}

// The caller must have bounded count, because the file branch allocates it at once. A short string
// is an ioerror and a longer one is returned uncut; a file that ends early gives a shorter result
// without an error.
std::expected<Bytes, PsError> read_image_data(Context& ctx, PsObject source, std::size_t count) {
  if (source.is(ObjType::String)) {
    const auto bytes = ctx.strings.view(source);
    if (bytes.size() < count) return source_reading::failure(PsError::IOError);
    return Bytes(bytes.begin(), bytes.end());
  }
  if (source.is(ObjType::File)) {
    // Straight from the file (a filter decodes into the buffer): one request
    // for all the bytes, which the store may answer in parts before the end.
    Bytes buf(count, 0);
    std::size_t got = 0;
    while (got < count) {
      auto n = ctx.files.read_into(source.index(), std::span(buf).subspan(got));
      if (!n) return source_reading::read_failure(n.error());
      if (*n == 0) break;
      got += *n;
    }
    buf.resize(got);
    return buf;
  }
  if (is_procedure(source)) return collect_proc_data(ctx, source, count);
  return source_reading::failure(PsError::TypeCheck);
}

// Calls the procedure until count bytes are there or it delivers no piece, then pads with zeros to
// exactly count. The test comes after the call, so the procedure runs once even for a count of 0.
std::expected<Bytes, PsError> collect_proc_data(Context& ctx, PsObject proc, std::size_t count) {
  Bytes out;
  out.reserve(count);
  do {
    auto piece = ctx.call_data_source(proc);
    if (!piece) return std::unexpected(piece.error());
    if (!*piece) break;
    const auto bytes = ctx.strings.view(**piece);
    const std::size_t k = std::min(bytes.size(), count - out.size());
    out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(k));
  } while (out.size() < count);
  out.resize(count, 0);
  return out;
}

// Calls the procedures in turn, one round per row: with three sources the order is 0, 1, 2, 0, 1,
// 2. Strings are appended without aligning them to rows, so a short one lets the next follow
// directly. Planes can therefore end up shorter than plane_bytes and of unequal length.
std::expected<std::vector<Bytes>, PsError> read_planes_by_rows(Context& ctx, std::span<const PsObject> procs,
                                                               std::uint32_t rows, std::size_t plane_bytes) {
  // Copies: the procedures may write where the caller's objects live.
  const std::vector<PsObject> sources(procs.begin(), procs.end());
  std::vector<Bytes> planes(sources.size());
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::size_t j = 0; j < sources.size(); ++j) {
      if (auto c = source_reading::call(ctx, sources[j]); !c) return std::unexpected(c.error());
      // A call that leaves nothing, or something other than a string, adds no bytes but still uses
      // up its turn. The non-string object has been popped by then.
      if (ctx.op_stack.empty()) continue;
      const PsObject top = ctx.op_stack.pop();
      if (!top.is(ObjType::String)) continue;
      // Bytes past the plane are never read: they are not kept, so that a
      // procedure cannot grow a plane without bound.
      const auto bytes = ctx.strings.view(top);
      Bytes& plane = planes[j];
      // With a plane of 10 bytes already holding 8, a string of 4 bytes contributes 2.
      const std::size_t k = std::min(bytes.size(), plane_bytes - std::min(plane_bytes, plane.size()));
      plane.insert(plane.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(k));
    }
  return planes;
}

// One source per component, merged into pixel order at the end. If all are procedures they are
// called in rotation, row by row; if even one is not, each source is read to its end before the
// next begins.
std::expected<Bytes, PsError> read_multi_source_data(Context& ctx, PsObject sources, std::uint32_t n,
                                                     std::uint32_t w, std::uint32_t h, std::uint32_t bits) {
  if (!sources.is(ObjType::Array)) return source_reading::failure(PsError::TypeCheck);
  if (sources.view_length() < n) return source_reading::failure(PsError::RangeCheck);
  const auto plane_bytes = image_size(h, w, 1, bits);
  if (!plane_bytes) return std::unexpected(plane_bytes.error());
  // The merged buffer is n planes large, so it needs its own check besides that of a single plane.
  if (auto total = image_size(h, w, n, bits); !total) return std::unexpected(total.error());
  const auto view = ctx.arrays.view(sources);
  // Copied out of the array because reading a source can run PostScript, which could change the
  // array's elements.
  const std::vector<PsObject> list(view.begin(), view.begin() + n);
  std::vector<Bytes> planes;
  if (std::all_of(list.begin(), list.end(), is_procedure)) {
    auto by_rows = read_planes_by_rows(ctx, list, h, *plane_bytes);
    if (!by_rows) return std::unexpected(by_rows.error());
    planes = std::move(*by_rows);
  } else {
    planes.reserve(n);
    for (const PsObject& s : list) {
      auto plane = source_reading::read_all(ctx, s, *plane_bytes);
      if (!plane) return std::unexpected(plane.error());
      planes.push_back(std::move(*plane));
    }
  }
  return image_samples::interleave_components(planes, w, h, bits, n);
}

// Splits data in which every pixel carries its mask sample ahead of its n colour samples. With
// multiple set, the mask is the first of n + 1 sources, and merging them yields the same layout.
// Both outputs have their full size from the start, so truncated data leaves zeros.
std::expected<ColorAndMask, PsError> read_type3_interleave1(Context& ctx, PsObject source, bool multiple,
                                                            std::uint32_t w, std::uint32_t h, std::uint32_t bits,
                                                            std::uint32_t n) {
  const auto total = image_size(h, w, std::int64_t{n} + 1, bits);
  const auto color_bytes = image_size(h, w, n, bits);
  const auto mask_bytes = image_size(h, w, 1, bits);
  if (!total || !color_bytes || !mask_bytes) return source_reading::failure(PsError::LimitCheck);
  auto stream =
      multiple ? read_multi_source_data(ctx, source, n + 1, w, h, bits) : source_reading::read_all(ctx, source, *total);
  if (!stream) return std::unexpected(stream.error());
  const std::span<const std::uint8_t> s = *stream;
  ColorAndMask out{Bytes(*color_bytes, 0), Bytes(*mask_bytes, 0)};
  if (bits == 8) {
    const std::size_t pixels = std::size_t{w} * h;
    for (std::size_t p = 0; p < pixels; ++p) {
      // For n = 3, pixel 2 starts at byte 8: the mask comes from s[8] and the colour from s[9] to
      // s[11], which go to color[6] to color[8].
      const std::size_t at = p * (n + 1);
      if (at >= s.size()) break;
      out.mask[p] = s[at];
      for (std::uint32_t j = 0; j < n; ++j) out.color[p * n + j] = at + 1 + j < s.size() ? s[at + 1 + j] : 0;
    }
    return out;
  }
  // Rows are padded to whole bytes separately in the input and in each output, so offsets restart
  // from a stride per row. With w = 3, n = 3 and 4 bits, the strides are 6, 5 and 2 bytes; pixel 1
  // of row 1 is read at bit 64, its mask goes to bit 20 and its colour to bit 52.
  const std::uint64_t stride = *row_size(w, std::int64_t{n} + 1, bits);
  const std::uint64_t cstride = *row_size(w, n, bits), mstride = *row_size(w, 1, bits);
  for (std::uint64_t r = 0; r < h; ++r) {
    if (r * stride >= s.size()) break;
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::uint64_t at = r * stride * 8 + x * (n + 1) * bits;
      source_reading::put_bits(out.mask, r * mstride * 8 + x * bits, bits, source_reading::get_bits(s, at, bits));
      for (std::uint32_t j = 0; j < n; ++j)
        source_reading::put_bits(out.color, r * cstride * 8 + (x * n + j) * bits, bits,
                                 source_reading::get_bits(s, at + std::uint64_t{j + 1} * bits, bits));
    }
  }
  return out;
}

// Splits data made of blocks, each holding some 1-bit mask rows followed by some colour rows. The
// outputs grow only by what was read, so truncated data leaves them short instead of zero-filled.
std::expected<ColorAndMask, PsError> read_type3_interleave2(Context& ctx, PsObject source, std::uint32_t w,
                                                            std::uint32_t h, std::uint32_t bits, std::uint32_t n,
                                                            std::uint32_t mw, std::uint32_t mh) {
  const auto mrow = row_size(mw, 1, 1);
  const auto crow = row_size(w, n, bits);
  if (!mrow || !crow) return source_reading::failure(PsError::LimitCheck);
  std::uint64_t blocks = 0, mrows = 0, crows = 0;
  // The smaller height sets the number of blocks, and the other image supplies several rows to
  // each. For h = 4 and mh = 8 there are 4 blocks of 2 mask rows and 1 colour row; for h = 6 and
  // mh = 3 there are 3 blocks of 1 mask row and 2 colour rows. Heights of 0 are kept away from the
  // divisions.
  if (h == 0) {
    blocks = 0;
  } else if (h < mh) {
    blocks = h, mrows = mh / h, crows = 1;
  } else {
    blocks = mh, mrows = 1, crows = mh == 0 ? 1 : h / mh;
  }
  // Each block is at most one image's worth of rows of either kind.
  const auto block_mask = image_size(static_cast<std::int64_t>(mrows), mw, 1, 1);
  const auto block_color = image_size(static_cast<std::int64_t>(crows), w, n, bits);
  if (!block_mask || !block_color) return source_reading::failure(PsError::LimitCheck);
  const std::uint64_t block = *block_mask + *block_color;
  // Treats a block as a row of 8-bit samples, which puts the product through the same overflow and
  // limit checks.
  const auto total = image_size(static_cast<std::int64_t>(blocks), static_cast<std::int64_t>(block), 1, 8);
  if (!total) return std::unexpected(total.error());
  auto data = source_reading::read_all(ctx, source, *total);
  if (!data) return std::unexpected(data.error());
  const std::span<const std::uint8_t> s = *data;
  ColorAndMask out;
  out.mask.reserve(static_cast<std::size_t>(blocks * *block_mask));
  out.color.reserve(static_cast<std::size_t>(blocks * *block_color));
  std::size_t at = 0;
  for (std::uint64_t b = 0; b < blocks && at < s.size(); ++b) {
    source_reading::take(s, at, *block_mask, out.mask);
    at += *block_mask;
    source_reading::take(s, at, *block_color, out.color);
    at += *block_color;
  }
  return out;
}

// Colour and mask come from separate sources, the mask with its own size and depth. The colour is
// read completely before the mask, an order that matters when both draw on the same file or on
// shared PostScript state.
std::expected<ColorAndMask, PsError> read_type3_interleave3(Context& ctx, PsObject source, bool multiple,
                                                            PsObject mask_source, std::uint32_t w, std::uint32_t h,
                                                            std::uint32_t bits, std::uint32_t n, std::uint32_t mw,
                                                            std::uint32_t mh, std::int64_t mbits) {
  const auto color_bytes = image_size(h, w, n, bits);
  const auto mask_bytes = image_size(mh, mw, 1, mbits);
  if (!color_bytes || !mask_bytes) return source_reading::failure(PsError::LimitCheck);
  auto color = multiple ? read_multi_source_data(ctx, source, n, w, h, bits)
                        : source_reading::read_all(ctx, source, *color_bytes);
  if (!color) return std::unexpected(color.error());
  auto mask = source_reading::read_all(ctx, mask_source, *mask_bytes);
  if (!mask) return std::unexpected(mask.error());
  return ColorAndMask{std::move(*color), std::move(*mask)};
}

}  // namespace vorn_ops::image_sources
