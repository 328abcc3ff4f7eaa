#include "render/png_sink.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "codecs/deflate_pieces.h"
#include "codecs/run_deflate.h"
#include "codecs/zlib_stream.h"
#include "common/numeric.h"
#include "graphics/output_file.h"
#include "render/pool_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn_render {

// libpng reports errors by longjmp; the message is kept here first. Only
// plain data lives in the frames that libpng may jump out of.
struct PngErrorSlot {
  char text[256] = {0};
};

namespace {

namespace png_writing {

constexpr std::size_t kPngFileBuffer = 262144;

void on_error(png_structp png, png_const_charp message) {
  auto* slot = static_cast<PngErrorSlot*>(png_get_error_ptr(png));
  if (slot) std::snprintf(slot->text, sizeof slot->text, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

}  // namespace png_writing
}  // namespace

struct PngSink::Writer {
  // The file being written, renamed over the page's name when the page is
  // finished and removed when it is not: a reader would take an empty or
  // cut PNG for a page.
  std::optional<vorn_graphics::OutputFile> output;
  std::FILE* file = nullptr;  // output's stream
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngErrorSlot error;
  std::uint32_t width = 0, height = 0;
  std::uint32_t rows_written = 0;
  std::vector<std::uint8_t> partial;  // the bytes of a row not yet complete
  std::vector<std::uint8_t> converted;  // a row taken into the output profile
  std::vector<char> file_buffer;
  // Set once the first encoded band is written: the image data is then the
  // sink's own deflate stream, and end_page closes it.
  bool banded = false;
  std::uint32_t adler = 1;

  ~Writer() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
};

namespace {

namespace png_writing {

// A resolution as PNG's pixels per metre, round(dpi / 0.0254); 0 for none
// (a resolution that is not a positive number) and at most PNG's 2^31 - 1.
std::uint32_t pixels_per_metre(double dots_per_inch) {
  if (!(dots_per_inch > 0)) return 0;
  constexpr double kMetresPerInch = 0.0254;
  return std::min(vorn_common::sat_cast<std::uint32_t>(std::round(dots_per_inch / kMetresPerInch)),
                  std::uint32_t{0x7FFFFFFF});
}

// Each returns false after a libpng error, whose text is then in w.error.
bool write_header(PngSink::Writer& w, int level, int filter, int strategy, const vorn_graphics::Bytes* icc,
                  std::uint32_t pixels_per_metre) {
  if (setjmp(png_jmpbuf(w.png))) return false;
  // A profile libpng finds fault with is left out of the file with a
  // warning, rather than failing the page.
  png_set_benign_errors(w.png, 1);
  png_init_io(w.png, w.file);
  png_set_compression_level(w.png, level);
  png_set_compression_strategy(w.png, strategy);
  static constexpr int kFilters[5] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                                      PNG_FILTER_PAETH};
  png_set_filter(w.png, PNG_FILTER_TYPE_BASE, kFilters[filter]);
  png_set_IHDR(w.png, w.info, w.width, w.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (icc && !icc->empty() && icc->size() <= 0xFFFFFFFFu)
    png_set_iCCP(w.png, w.info, "output", PNG_COMPRESSION_TYPE_BASE, icc->data(),
                 static_cast<png_uint_32>(icc->size()));
  if (pixels_per_metre) png_set_pHYs(w.png, w.info, pixels_per_metre, pixels_per_metre, PNG_RESOLUTION_METER);
  png_write_info(w.png, w.info);
  return true;
}

bool write_row(PngSink::Writer& w, const std::uint8_t* row) {
  if (setjmp(png_jmpbuf(w.png))) return false;
  png_write_row(w.png, row);
  return true;
}

bool write_chunk(PngSink::Writer& w, const char* name, const std::uint8_t* data, std::size_t size) {
  if (setjmp(png_jmpbuf(w.png))) return false;
  png_write_chunk(w.png, reinterpret_cast<png_const_bytep>(name), data, size);
  return true;
}

// CRC-32 of a band's bytes, worked out on the band's thread, so that the
// thread writing the bands in order only combines it with the chunk's own.
std::uint32_t bytes_crc(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  for (std::size_t at = 0; at < bytes.size();) {
    const auto n = static_cast<uInt>(std::min<std::size_t>(bytes.size() - at, 1u << 30));
    crc = static_cast<std::uint32_t>(crc32(crc, bytes.data() + at, n));
    at += n;
  }
  return crc;
}

void put_be32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
}

// An IDAT chunk of `prefix` then a band's bytes, whose CRC-32 is given:
// written straight to the file, which holds what libpng wrote before it.
// Returns errno's value on failure, 0 on success.
int write_band_chunk(PngSink::Writer& w, std::span<const std::uint8_t> prefix,
                     const BandEncodingSink::EncodedBand& band) {
  const std::uint64_t length = std::uint64_t{prefix.size()} + band.size;
  if (length > 0x7FFFFFFFu) return EFBIG;
  std::uint8_t head[8];
  put_be32(head, static_cast<std::uint32_t>(length));
  std::memcpy(head + 4, "IDAT", 4);
  auto crc = static_cast<std::uint32_t>(crc32(0, head + 4, 4));
  // (zlib answers its initial value for no buffer.)
  if (!prefix.empty()) crc = static_cast<std::uint32_t>(crc32(crc, prefix.data(), static_cast<uInt>(prefix.size())));
  crc = static_cast<std::uint32_t>(crc32_combine(crc, band.crc, static_cast<z_off_t>(band.size)));
  std::uint8_t tail[4];
  put_be32(tail, crc);
  auto put = [&](std::span<const std::uint8_t> part) {
    return part.empty() || std::fwrite(part.data(), 1, part.size(), w.file) == part.size();
  };
  errno = 0;
  if (!put(head) || !put(prefix)) return errno != 0 ? errno : EIO;
  for (const std::vector<std::uint8_t>& piece : band.pieces) {
    if (!put(piece)) return errno != 0 ? errno : EIO;
  }
  if (put(tail)) return 0;
  return errno != 0 ? errno : EIO;
}

// One row of a band filtered for the PNG image data, its filter byte
// first: the first row of a band unfiltered, so that the band needs no row
// of another band.
void filter_row(const std::uint8_t* row, std::size_t row_bytes, int filter, bool first, std::uint8_t* o) {
  const int f = first && filter == 2 ? 0 : filter;
  *o++ = static_cast<std::uint8_t>(f);
  if (f == 0) {
    std::memcpy(o, row, row_bytes);
    return;
  }
  // Sub takes the pixel to the left (none for the first), up the row above:
  // byte differences, sixteen at a time where the machine can.
  const std::uint8_t* other = f == 1 ? row - 4 : row - row_bytes;
  std::size_t i = f == 1 ? 4 : 0;
  if (f == 1) std::memcpy(o, row, std::min<std::size_t>(4, row_bytes));
#if defined(__SSE2__)
  for (; i + 16 <= row_bytes; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(other + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_sub_epi8(x, y));
  }
#endif
  for (; i < row_bytes; ++i) o[i] = static_cast<std::uint8_t>(row[i] - other[i]);
}

// The filtered rows of a chunk of a band, kept by each worker for its next
// chunk (a chunk of a very wide page, one row, may be larger: that one is
// not kept).
}  // namespace png_writing

namespace png_band_scratch {
constexpr std::size_t kChunkBytes = std::size_t{256} << 10;
constexpr std::size_t kKeptBytes = std::size_t{4} << 20;
constexpr std::size_t kMostlyZeroPercent = 90;
// The level whose chunks go to the run encoder: its files are
// no larger than zlib's at this level (a dvips text page at 72 dpi: 128 KB
// against 131 KB, in a sixth of the time); zlib's higher levels make
// smaller files, which is what they are chosen for.
constexpr int kRunLevel = 1;
thread_local std::vector<std::uint8_t> filtered;
// Whether filtered rows are mostly zero bytes, as white areas and the
// rows of text pages are: zlib's fastest level and the run encoder deflate
// those in less time than libdeflate's, which hashes every byte of its
// long matches.
bool mostly_unchanged(std::span<const std::uint8_t> bytes) {
  std::size_t zeros = 0, i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: each lane counts down by one per zero byte
  // for up to 255 steps, then the lanes are summed.
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= bytes.size()) {
    __m128i lanes = zero;
    for (unsigned step = 0; step < 255 && i + 16 <= bytes.size(); ++step, i += 16)
      lanes = _mm_add_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i)), zero));
    const __m128i sums = _mm_sad_epu8(_mm_sub_epi8(zero, lanes), zero);
    zeros += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < bytes.size(); ++i) zeros += bytes[i] == 0;
  return zeros * 100 >= bytes.size() * kMostlyZeroPercent;
}
// Whether libdeflate, not the run encoder, takes a chunk that is not
// mostly zero bytes (those go to the run encoder untried: sampling them
// cost text pages at 300 dpi a tenth of their time): decided on a sample
// of the chunk's middle, which both deflate. Where the run encoder codes
// the sample to almost nothing, libdeflate can gain nothing worth its
// time; elsewhere the chunk goes to libdeflate where its piece of the
// sample is a third smaller than the run encoder's. On the pages measured
// (BM_DeflateBandRows, and whole pages of photographs, scans, noise,
// gradients, cairo and TeX producers and dvips text at 72 and 300 dpi) a
// sample's ratio of sizes was below the chunk's and followed it: cairo's
// translucent shapes, photographs and noise came to 0.8 - 1.0 of
// libdeflate's sizes on the samples and on the chunks, and stay with the
// run encoder; scans of few grey levels (1.5 - 1.8 on the samples, 1.75 on
// the chunks) and tiled textures (over 2, 25 - 48) go to libdeflate.
constexpr std::size_t kSampleBytes = std::size_t{32} << 10;
constexpr std::size_t kAlmostNothingPercent = 3;
constexpr std::size_t kRunToLibdeflatePercent = 150;
thread_local std::vector<std::uint8_t> sample_run, sample_libdeflate;
bool libdeflate_codes_better(std::span<const std::uint8_t> chunk) {
  const std::size_t size = std::min(kSampleBytes, chunk.size());
  const std::span<const std::uint8_t> sample = chunk.subspan((chunk.size() - size) / 2, size);
  sample_run.clear();
  vorn_codecs::RunDeflate encoder;
  encoder.append(sample, vorn_codecs::RunDeflateEnd::Piece, sample_run);
  if (sample_run.size() * 100 <= sample.size() * kAlmostNothingPercent) return false;
  sample_libdeflate.clear();
  // As the last piece, so that libdeflate's piece is not walked: only its
  // size is wanted.
  if (!vorn_codecs::deflate_pieces::append_piece(sample, kRunLevel, true, sample_libdeflate)) return false;
  return sample_run.size() * 100 > sample_libdeflate.size() * kRunToLibdeflatePercent;
}
void release_if_large() {
  if (filtered.capacity() > kKeptBytes) std::vector<std::uint8_t>().swap(filtered);
}
}  // namespace png_band_scratch

namespace png_writing {

bool write_end(PngSink::Writer& w) {
  if (setjmp(png_jmpbuf(w.png))) return false;
  png_write_end(w.png, nullptr);
  return true;
}

}  // namespace png_writing
}  // namespace

// The buffers of the pieces of bands written, which the bands encoded after
// them take again: a page's pieces come from the few buffers in flight
// instead of fresh memory for every band (on every thread of its own, and
// on one thread whenever the allocator had handed its memory back).
struct PngSink::SparePieces {
  static constexpr std::size_t kMaxBytes = std::size_t{16} << 20;

  std::vector<std::uint8_t> take() {
    const std::lock_guard<std::mutex> lock(mutex);
    if (buffers.empty()) return {};
    std::vector<std::uint8_t> buffer = std::move(buffers.back());
    buffers.pop_back();
    bytes -= buffer.capacity();
    buffer.clear();
    return buffer;
  }
  void give(std::vector<std::uint8_t>&& buffer) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (buffer.capacity() == 0 || bytes + buffer.capacity() > kMaxBytes) return;
    bytes += buffer.capacity();
    buffers.push_back(std::move(buffer));
  }

  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> buffers;  // guarded by mutex
  std::size_t bytes = 0;                           // their capacity, guarded by mutex
};

PngSink::PngSink(std::string path, PngOptions options)
    : path_(std::move(path)), options_(options), spares_(std::make_unique<SparePieces>()) {
  const PngOptions defaults;
  if (options_.compression_level < 0 || options_.compression_level > 9) {
    options_.compression_level = defaults.compression_level;
  }
  if (options_.filter < 0 || options_.filter > 4) options_.filter = defaults.filter;
  if (options_.strategy < 0 || options_.strategy > 3) options_.strategy = defaults.strategy;
}

PngSink::~PngSink() = default;

vorn_graphics::SinkResult PngSink::begin_page(std::uint32_t width, std::uint32_t height) {
  writer_.reset();
  auto w = std::make_unique<Writer>();
  auto output = vorn_graphics::OutputFile::create(path_);
  if (output) w->file = output->stream();
  if (!w->file) {
    const int err = output ? errno : output.error();
    return std::unexpected("Failed to create PNG '" + path_ + "': " + std::strerror(err));
  }
  w->output = std::move(*output);
  w->file_buffer.resize(png_writing::kPngFileBuffer);
  std::setvbuf(w->file, w->file_buffer.data(), _IOFBF, w->file_buffer.size());
  w->width = width;
  w->height = height;
  w->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w->error, png_writing::on_error, png_writing::on_warning);
  if (w->png) w->info = png_create_info_struct(w->png);
  if (!w->png || !w->info) {
    return std::unexpected("Failed to write PNG header '" + path_ + "': out of memory");
  }
  if (width == 0 || height == 0) {
    return std::unexpected("Failed to write PNG header '" + path_ + "': the image has no pixels");
  }
  if (!png_writing::write_header(*w, options_.compression_level, options_.filter, options_.strategy,
                                 options_.output_profile.bytes.get(), png_writing::pixels_per_metre(dots_per_inch_))) {
    return std::unexpected("Failed to write PNG header '" + path_ + "': " + w->error.text);
  }
  writer_ = std::move(w);
  return {};
}

bool PngSink::encodes_bands() const { return options_.filter <= 2; }

std::optional<BandEncodingSink::EncodedBand> PngSink::encode_band(std::span<const std::uint8_t> rows,
                                                                 bool last) const {
  if (!encodes_bands() || !writer_) return std::nullopt;
  const std::size_t row_bytes = std::size_t{writer_->width} * 4;
  if (row_bytes == 0 || rows.size() % row_bytes != 0) return std::nullopt;
  const std::size_t n = rows.size() / row_bytes;
  std::vector<std::uint8_t> converted;
  if (options_.output_profile.from_srgb) {
    converted.assign(rows.begin(), rows.end());
    if (!vorn_graphics::icc::apply_output_profile(options_.output_profile, converted)) return std::nullopt;
    rows = converted;
  }
  EncodedBand out;
  out.rows = static_cast<std::uint32_t>(n);
  out.length = std::uint64_t{n} * (row_bytes + 1);
  if (n == 0) return std::nullopt;
  if (options_.strategy == 0) {
    // libdeflate compresses whole buffers: the band goes in chunks of rows,
    // each filtered into a buffer of the thread's and compressed in one
    // call as a piece of the band's stream. Chunks of a fixed size keep
    // that buffer small and in cache whatever the page's width; each
    // starts without the window of the one before, which costs little at
    // this size. On photographs libdeflate takes half zlib's time, on
    // vector art as long, always for smaller data; on bands that are
    // mostly white (text, sparse marks) zlib's fastest level is up to
    // 1.7 times faster, and the run encoder five to six times faster than
    // that, for files no larger. So at the fastest level every chunk goes
    // to the run encoder first, each a piece of its own: its pieces stay
    // close to libdeflate's on all but textures (on the anti-aliased text of
    // a dvips manual 19 % larger, four times as fast; on cairo's pages of
    // translucent shapes, photographs, shadings and noise as small or
    // smaller), and a chunk whose sample libdeflate codes much smaller goes
    // to libdeflate.
    // At the other levels a band whose first chunk is mostly zero bytes goes
    // to zlib below, as do zlib's other strategies (figures with
    // BM_PngEncodeBands and BM_DeflateBandRows in
    // bench/raster_device_bench.cpp).
    // The chunks are pieces of their own, so that they are coded on the
    // pool and joined in order: the threads that have no band left take
    // the chunks of the page's last bands instead of waiting for them.
    const bool run_level = options_.compression_level == png_band_scratch::kRunLevel;
    const std::size_t line = row_bytes + 1;
    const std::size_t chunk_rows = std::max<std::size_t>(1, png_band_scratch::kChunkBytes / line);
    const std::size_t chunks = (n + chunk_rows - 1) / chunk_rows;
    struct Piece {
      bool ok = false;
      bool to_zlib = false;  // a first chunk of mostly zero bytes, at a level zlib takes those at
      std::uint32_t adler = 1;
      std::uint32_t crc = 0;  // of the bytes
      std::size_t length = 0;  // of the filtered rows
      std::vector<std::uint8_t> bytes;
    };
    std::vector<Piece> pieces(chunks);
    auto code_chunk = [&](std::size_t k) {
      Piece& piece = pieces[k];
      std::vector<std::uint8_t>& filtered = png_band_scratch::filtered;
      const std::size_t r0 = k * chunk_rows;
      const std::size_t count = std::min(chunk_rows, n - r0);
      filtered.resize(count * line);
      for (std::size_t r = 0; r < count; ++r)
        png_writing::filter_row(rows.data() + (r0 + r) * row_bytes, row_bytes, options_.filter, r0 + r == 0,
                                filtered.data() + r * line);
      if (!run_level && k == 0 && png_band_scratch::mostly_unchanged(filtered)) {
        piece.to_zlib = true;
        return;
      }
      piece.adler = vorn_codecs::deflate_pieces::adler32(1, filtered);
      piece.length = filtered.size();
      const bool final = last && r0 + count == n;
      piece.bytes = spares_->take();
      piece.bytes.reserve(filtered.size() / 8);
      if (run_level &&
          (png_band_scratch::mostly_unchanged(filtered) || !png_band_scratch::libdeflate_codes_better(filtered))) {
        vorn_codecs::RunDeflate encoder;
        encoder.append(filtered, final ? vorn_codecs::RunDeflateEnd::Stream : vorn_codecs::RunDeflateEnd::Piece,
                       piece.bytes);
        piece.ok = true;
      } else {
        piece.ok = vorn_codecs::deflate_pieces::append_piece(filtered, options_.compression_level, final, piece.bytes);
      }
      if (piece.ok) piece.crc = png_writing::bytes_crc(piece.bytes);
      png_band_scratch::release_if_large();
    };
    // The first chunk decides whether zlib takes the band at the other
    // levels: coded first, alone.
    std::size_t from = 0;
    if (!run_level) {
      code_chunk(0);
      from = 1;
    }
    if (!pieces[0].to_zlib) {
      thread_pool::parallel_for_index_isolated(chunks - from, [&](std::size_t k) { code_chunk(from + k); });
      std::size_t total = 0;
      for (const Piece& piece : pieces) {
        if (!piece.ok) return std::nullopt;
        total += piece.bytes.size();
      }
      if (total != 0) {
        std::uint32_t adler = 1, crc = 0;  // (0 is the CRC-32 of no bytes)
        out.pieces.reserve(pieces.size());
        for (Piece& piece : pieces) {
          adler = static_cast<std::uint32_t>(adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.length)));
          crc = static_cast<std::uint32_t>(crc32_combine(crc, piece.crc, static_cast<z_off_t>(piece.bytes.size())));
          if (!piece.bytes.empty()) out.pieces.push_back(std::move(piece.bytes));
        }
        out.size = total;
        out.adler = adler;
        out.crc = crc;
        return out;
      }
    }
  }
  // One piece of the page's deflate stream: raw, ending on a byte boundary
  // (sync flush) so that the next band's piece can follow, or with the final
  // block for the last band. Rows are filtered one at a time into a line
  // buffer, so that a band costs little memory beyond its output.
  vorn_codecs::ZlibStream stream(vorn_codecs::DeflateSetup{options_.compression_level, -15, 8, options_.strategy});
  if (!stream.ready()) return std::nullopt;
  z_stream& z = stream.get();
  std::vector<std::uint8_t> line(row_bytes + 1);
  std::vector<std::uint8_t> bytes = spares_->take();
  bytes.resize(std::max<std::size_t>(4096, rows.size() / 8));
  z.next_out = bytes.data();
  z.avail_out = static_cast<uInt>(bytes.size());
  std::uint32_t adler = 1;
  bool ok = true;
  for (std::size_t r = 0; r < n && ok; ++r) {
    png_writing::filter_row(rows.data() + r * row_bytes, row_bytes, options_.filter, r == 0, line.data());
    adler = vorn_codecs::deflate_pieces::adler32(adler, line);
    z.next_in = line.data();
    z.avail_in = static_cast<uInt>(line.size());
    const int flush = r + 1 < n ? Z_NO_FLUSH : (last ? Z_FINISH : Z_SYNC_FLUSH);
    for (;;) {
      const int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) {
        ok = false;
        break;
      }
      if (z.avail_out == 0) {
        // Out of room: more, and the same call again.
        const std::size_t used = bytes.size();
        bytes.resize(used * 2);
        z.next_out = bytes.data() + used;
        z.avail_out = static_cast<uInt>(bytes.size() - used);
        continue;
      }
      // Room to spare: the input is taken and a flush is complete.
      if (flush == Z_FINISH && rc != Z_STREAM_END) ok = false;
      break;
    }
  }
  bytes.resize(bytes.size() - z.avail_out);
  if (!ok || z.avail_in != 0) return std::nullopt;
  out.adler = adler;
  out.crc = png_writing::bytes_crc(bytes);
  out.size = bytes.size();
  out.pieces.push_back(std::move(bytes));
  return out;
}

vorn_graphics::SinkResult PngSink::write_band(EncodedBand band) {
  if (!writer_) return std::unexpected(std::string("PngSink: begin_page not called"));
  Writer& w = *writer_;
  if (!w.banded && (w.rows_written != 0 || !w.partial.empty())) {
    return std::unexpected(std::string("Failed to write PNG data: bands after rows"));
  }
  if (band.rows > w.height - w.rows_written) {
    return std::unexpected(std::string("Failed to write PNG data: more rows than the image holds"));
  }
  // The zlib header (deflate, 32 KiB window, check bits) before the first
  // piece.
  static constexpr std::uint8_t kStreamHeader[2] = {0x78, 0x01};
  const std::span<const std::uint8_t> prefix = w.banded ? std::span<const std::uint8_t>() : kStreamHeader;
  if (const int err = png_writing::write_band_chunk(w, prefix, band); err != 0) {
    return std::unexpected(std::string("Failed to write PNG data: ") + std::strerror(err));
  }
  w.banded = true;
  w.adler = static_cast<std::uint32_t>(adler32_combine(w.adler, band.adler, static_cast<z_off_t>(band.length)));
  w.rows_written += band.rows;
  for (std::vector<std::uint8_t>& piece : band.pieces) spares_->give(std::move(piece));
  return {};
}

vorn_graphics::SinkResult PngSink::write_rows(std::span<const std::uint8_t> rows) {
  if (!writer_) return std::unexpected(std::string("PngSink: begin_page not called"));
  Writer& w = *writer_;
  if (w.banded) return std::unexpected(std::string("Failed to write PNG data: rows after bands"));
  const std::size_t row_bytes = std::size_t{w.width} * 4;
  auto emit = [&](const std::uint8_t* row) -> vorn_graphics::SinkResult {
    if (w.rows_written >= w.height) {
      return std::unexpected(std::string("Failed to write PNG data: more rows than the image holds"));
    }
    if (options_.output_profile.from_srgb) {
      w.converted.assign(row, row + row_bytes);
      if (!vorn_graphics::icc::apply_output_profile(options_.output_profile, w.converted))
        return std::unexpected(std::string("Failed to write PNG data: the output profile's transform failed"));
      row = w.converted.data();
    }
    if (!png_writing::write_row(w, row))
      return std::unexpected(std::string("Failed to write PNG data: ") + w.error.text);
    ++w.rows_written;
    return {};
  };
  std::size_t at = 0;
  if (!w.partial.empty()) {
    const std::size_t need = std::min(row_bytes - w.partial.size(), rows.size());
    w.partial.insert(w.partial.end(), rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(need));
    at = need;
    if (w.partial.size() < row_bytes) return {};
    if (auto r = emit(w.partial.data()); !r) return r;
    w.partial.clear();
  }
  for (; at + row_bytes <= rows.size(); at += row_bytes) {
    if (auto r = emit(rows.data() + at); !r) return r;
  }
  if (at < rows.size()) w.partial.assign(rows.begin() + static_cast<std::ptrdiff_t>(at), rows.end());
  return {};
}

vorn_graphics::SinkResult PngSink::end_page() {
  std::unique_ptr<Writer> w = std::move(writer_);
  if (!w) return std::unexpected(std::string("PngSink: begin_page not called"));
  // A short image would leave a file that readers reject.
  if (w->rows_written != w->height || !w->partial.empty()) {
    return std::unexpected("Failed to finish PNG: " + std::to_string(w->rows_written) + " of " +
                           std::to_string(w->height) + " rows were written");
  }
  if (w->banded) {
    // The stream's check value, then the end of the file (libpng's own end
    // would insist on image data it wrote itself).
    const std::uint8_t check[4] = {static_cast<std::uint8_t>(w->adler >> 24), static_cast<std::uint8_t>(w->adler >> 16),
                                   static_cast<std::uint8_t>(w->adler >> 8), static_cast<std::uint8_t>(w->adler)};
    if (!png_writing::write_chunk(*w, "IDAT", check, 4) || !png_writing::write_chunk(*w, "IEND", nullptr, 0)) {
      return std::unexpected(std::string("Failed to finish PNG: ") + w->error.text);
    }
  } else if (!png_writing::write_end(*w)) {
    return std::unexpected(std::string("Failed to finish PNG: ") + w->error.text);
  }
  png_destroy_write_struct(&w->png, &w->info);
  w->png = nullptr;
  w->info = nullptr;
  w->file = nullptr;
  if (auto committed = w->output->commit(); !committed)
    return std::unexpected(std::string("Failed to finish PNG: ") + std::strerror(committed.error()));
  return {};
}

std::expected<std::unique_ptr<vorn_graphics::PageSink>, std::string> PngSinkFactory::create_sink(
    const std::string& output_name) {
  return std::unique_ptr<vorn_graphics::PageSink>(std::make_unique<PngSink>(output_name, options_));
}

}  // namespace vorn_render
