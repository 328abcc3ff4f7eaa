#include "codecs/image_codecs.h"

#include "codecs/jbig2_coding.h"
#include "codecs/jbig2_segments.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <openjpeg.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

// Last: for compilers it takes for C it defines `inline` away.
#include <jbig2.h>
#undef inline

namespace vorn_codecs {
namespace image_codecs {

namespace {

namespace library_bridges {

std::string too_large(std::uint64_t width, std::uint64_t height, std::uint64_t components, std::size_t limit) {
  return "image too large: " + std::to_string(width) + " x " + std::to_string(height) + " x " +
         std::to_string(components) + " samples, more than the limit of " + std::to_string(limit) + " bytes";
}

// Sizes the result before a decoder writes into it. Kept out of the frames
// that libjpeg may jump over, and answers false rather than throwing.
[[gnu::noinline]] bool allocate(std::vector<std::uint8_t>& v, std::size_t n, std::uint8_t fill) noexcept {
  try {
    v.assign(n, fill);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// `rows` rows of `row_bytes` each, taken from rows `stride` apart; false
// when memory runs out. Copied, not filled and then overwritten: the fill
// alone of a page of hundreds of megabytes costs as much as the copy. Rows
// back to back, as the library lays them out, are copied at once: a page
// a few pixels wide has tens of millions of rows.
bool copy_rows(std::vector<std::uint8_t>& v, const std::uint8_t* data, std::size_t stride, std::size_t row_bytes,
               std::size_t rows) noexcept {
  try {
    if (stride == row_bytes) {
      v.assign(data, data + row_bytes * rows);
      return true;
    }
    v.clear();
    v.reserve(row_bytes * rows);
    for (std::size_t y = 0; y < rows; ++y) v.insert(v.end(), data + y * stride, data + y * stride + row_bytes);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// JPEG through libjpeg. Its errors arrive in `jpeg_fail`, which jumps back to
// the setjmp of the running call: the frames in between (libjpeg's and the
// callbacks here) and the frames holding the setjmp hold only plain C
// objects, so nothing is left undestroyed by the jump.

struct JpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX + 96];
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrors*>(cinfo->err);
  err->pub.format_message(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

[[noreturn]] void jpeg_fail_with(j_common_ptr cinfo, const char* text) {
  auto* err = reinterpret_cast<JpegErrors*>(cinfo->err);
  std::snprintf(err->message, sizeof err->message, "%s", text);
  std::longjmp(err->jump, 1);
}

// libjpeg's warnings (damaged data it steps over) would go to standard error.
void jpeg_quiet(j_common_ptr) {}

// Strict decoding: a warning about the data (level -1) is a failure, so
// that a damaged image is not taken for a sound one; trace messages
// (levels 0 and up) are ignored.
void jpeg_strict_emit(j_common_ptr cinfo, int level) {
  if (level < 0) jpeg_fail(cinfo);
}

void jpeg_install_errors(JpegErrors& err, bool strict = false) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = jpeg_fail;
  err.pub.output_message = jpeg_quiet;
  if (strict) err.pub.emit_message = jpeg_strict_emit;
  err.message[0] = '\0';
}

void jpeg_scan_limit(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxJpegScans) jpeg_fail_with(cinfo, "too many scans in a progressive image");
}

struct JpegDecodeJob {
  const std::uint8_t* data;
  std::size_t size;
  const JpegOptions* options;
  std::size_t max_bytes;
  Image* image;
  std::uint64_t width, height, components;  // as declared, once the header is read
  bool too_large;
  bool out_of_memory;
};

bool jpeg_decode_run(JpegDecodeJob* job, JpegErrors* err) {
  jpeg_decompress_struct cinfo;
  jpeg_progress_mgr progress;
  const JpegOptions& opt = *job->options;
  jpeg_install_errors(*err, opt.strict);
  cinfo.err = &err->pub;
  if (setjmp(err->jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // Whole-image coefficient buffers (progressive and multi-scan data) are
  // the library's big allocations; past this limit it fails instead.
  cinfo.mem->max_memory_to_use = long(std::min<std::size_t>(job->max_bytes, std::size_t(LONG_MAX)));
  progress.progress_monitor = jpeg_scan_limit;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, job->data, static_cast<unsigned long>(job->size));
  jpeg_read_header(&cinfo, TRUE);
  if (opt.color == JpegColorOverride::Rgb && cinfo.num_components == 3) {
    cinfo.jpeg_color_space = JCS_RGB;
    cinfo.out_color_space = JCS_RGB;
  } else if (opt.color == JpegColorOverride::Ycck && cinfo.num_components == 4) {
    cinfo.jpeg_color_space = JCS_YCCK;
    cinfo.out_color_space = JCS_CMYK;
  }
  switch (opt.output) {
    case JpegOutput::Native: break;
    case JpegOutput::Gray: cinfo.out_color_space = JCS_GRAYSCALE; break;
    case JpegOutput::Rgb: cinfo.out_color_space = JCS_RGB; break;
    case JpegOutput::Cmyk: cinfo.out_color_space = JCS_CMYK; break;
  }
  // Checked before anything of the image's size is allocated, by us or by
  // the library.
  jpeg_calc_output_dimensions(&cinfo);
  const std::uint64_t w = cinfo.output_width, h = cinfo.output_height, c = std::uint64_t(cinfo.output_components);
  job->width = w;
  job->height = h;
  job->components = c;
  if (w * h * c > job->max_bytes) {
    job->too_large = true;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  Image& img = *job->image;
  if (!allocate(img.samples, std::size_t(w * h * c), 0)) {
    job->out_of_memory = true;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  img.width = std::uint32_t(w);
  img.height = std::uint32_t(h);
  img.components = std::uint32_t(c);
  img.depth = std::uint8_t(cinfo.data_precision);
  img.color_transformed = cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_YCCK;
  img.adobe_segment = cinfo.saw_Adobe_marker;
  jpeg_start_decompress(&cinfo);
  const std::size_t stride = std::size_t(w * c);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = img.samples.data() + std::size_t(cinfo.output_scanline) * stride;
    // A memory source never suspends; a call that delivers nothing would
    // only repeat itself.
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
  }
  if (cinfo.output_scanline < cinfo.output_height) {
    if (opt.strict) jpeg_fail_with(reinterpret_cast<j_common_ptr>(&cinfo), "image data ended early");
    jpeg_abort_decompress(&cinfo);
  } else {
    jpeg_finish_decompress(&cinfo);
  }
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// The encoder's output grows in one malloc'ed block the caller frees.
struct JpegSink {
  jpeg_destination_mgr pub;
  unsigned char* buf;
  std::size_t cap;
  std::size_t len;
};

void sink_init(j_compress_ptr cinfo) {
  auto* s = reinterpret_cast<JpegSink*>(cinfo->dest);
  s->cap = 64 * 1024;
  s->buf = static_cast<unsigned char*>(std::malloc(s->cap));
  if (s->buf == nullptr) jpeg_fail_with(reinterpret_cast<j_common_ptr>(cinfo), "out of memory");
  s->pub.next_output_byte = s->buf;
  s->pub.free_in_buffer = s->cap;
}

boolean sink_grow(j_compress_ptr cinfo) {
  // Called with the buffer full: keep it all and add room.
  auto* s = reinterpret_cast<JpegSink*>(cinfo->dest);
  const std::size_t grown = s->cap * 2;
  auto* p = static_cast<unsigned char*>(std::realloc(s->buf, grown));
  if (p == nullptr) jpeg_fail_with(reinterpret_cast<j_common_ptr>(cinfo), "out of memory");
  s->buf = p;
  s->pub.next_output_byte = p + s->cap;
  s->pub.free_in_buffer = grown - s->cap;
  s->cap = grown;
  return TRUE;
}

void sink_term(j_compress_ptr cinfo) {
  auto* s = reinterpret_cast<JpegSink*>(cinfo->dest);
  s->len = s->cap - s->pub.free_in_buffer;
}

struct JpegEncodeJob {
  const std::uint8_t* samples;
  unsigned width;
  unsigned height;
  int components;
  int quality;
};

bool jpeg_encode_run(const JpegEncodeJob* job, JpegSink* sink, JpegErrors* err) {
  jpeg_compress_struct cinfo;
  jpeg_install_errors(*err);
  cinfo.err = &err->pub;
  if (setjmp(err->jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  sink->pub.init_destination = sink_init;
  sink->pub.empty_output_buffer = sink_grow;
  sink->pub.term_destination = sink_term;
  cinfo.dest = &sink->pub;
  cinfo.image_width = job->width;
  cinfo.image_height = job->height;
  cinfo.input_components = job->components;
  switch (job->components) {
    case 1: cinfo.in_color_space = JCS_GRAYSCALE; break;
    case 3: cinfo.in_color_space = JCS_RGB; break;
    case 4: cinfo.in_color_space = JCS_CMYK; break;
    default: cinfo.in_color_space = JCS_UNKNOWN; break;
  }
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, job->quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = std::size_t(job->width) * std::size_t(job->components);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(job->samples + std::size_t(cinfo.next_scanline) * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// ---------------------------------------------------------------------------
// JPEG 2000 through OpenJPEG, reading from memory.

struct JpxSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

OPJ_SIZE_T jpx_read(void* buf, OPJ_SIZE_T n, void* user) {
  auto* s = static_cast<JpxSource*>(user);
  if (s->pos >= s->size) return OPJ_SIZE_T(-1);
  const std::size_t k = std::min<std::size_t>(n, s->size - s->pos);
  std::memcpy(buf, s->data + s->pos, k);
  s->pos += k;
  return k;
}

OPJ_OFF_T jpx_skip(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<JpxSource*>(user);
  if (n < 0) {
    const std::uint64_t back = std::uint64_t(-(n + 1)) + 1;
    if (back > s->pos) return -1;
    s->pos -= std::size_t(back);
    return n;
  }
  const std::size_t k = std::size_t(std::min<std::uint64_t>(std::uint64_t(n), s->size - s->pos));
  if (k == 0) return -1;
  s->pos += k;
  return OPJ_OFF_T(k);
}

OPJ_BOOL jpx_seek(OPJ_OFF_T to, void* user) {
  auto* s = static_cast<JpxSource*>(user);
  if (to < 0 || std::uint64_t(to) > s->size) return OPJ_FALSE;
  s->pos = std::size_t(to);
  return OPJ_TRUE;
}

// The first error OpenJPEG reports; it tends to report the cause first and
// its consequences after.
struct JpxErrors {
  char message[512];
};

void jpx_error(const char* msg, void* user) {
  auto* e = static_cast<JpxErrors*>(user);
  if (e->message[0] != '\0' || msg == nullptr) return;
  std::snprintf(e->message, sizeof e->message, "%s", msg);
  std::size_t n = std::strlen(e->message);
  while (n > 0 && (e->message[n - 1] == '\n' || e->message[n - 1] == '\r' || e->message[n - 1] == ' '))
    e->message[--n] = '\0';
}

void jpx_quiet(const char*, void*) {}

constexpr std::uint8_t kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Calls `fn(type, content, length)` for each box in [p, p + n); stops at a
// malformed box.
template <class Fn>
void each_box(const std::uint8_t* p, std::size_t n, Fn&& fn) {
  std::size_t pos = 0;
  while (n - pos >= 8) {
    std::uint64_t len = be32(p + pos);
    const std::uint32_t type = be32(p + pos + 4);
    std::size_t header = 8;
    if (len == 1) {
      if (n - pos < 16) return;
      len = std::uint64_t(be32(p + pos + 8)) << 32 | be32(p + pos + 12);
      header = 16;
    } else if (len == 0) {
      len = n - pos;
    }
    if (len < header || len > n - pos) return;
    fn(type, p + pos + header, std::size_t(len - header));
    pos += std::size_t(len);
  }
}

constexpr std::uint32_t box_type(const char (&t)[5]) {
  return std::uint32_t(std::uint8_t(t[0])) << 24 | std::uint32_t(std::uint8_t(t[1])) << 16 |
         std::uint32_t(std::uint8_t(t[2])) << 8 | std::uint8_t(t[3]);
}

// Channels a JP2 palette turns each index into, or 0 without a palette.
// OpenJPEG makes them during decoding, after the header has been read.
unsigned jp2_palette_channels(std::span<const std::uint8_t> data) {
  unsigned channels = 0;
  each_box(data.data(), data.size(), [&](std::uint32_t type, const std::uint8_t* body, std::size_t len) {
    if (type != box_type("jp2h")) return;
    each_box(body, len, [&](std::uint32_t sub, const std::uint8_t* b, std::size_t l) {
      if (sub == box_type("pclr") && l >= 3) channels = std::max<unsigned>(channels, b[2]);
    });
  });
  return channels;
}

// OpenJPEG builds a coding record for every tile and tile-component while it
// reads the main header, before any size can be checked: about this many
// bytes each (measured with OpenJPEG 2.5). A header of a few hundred bytes
// can ask for 65535 tiles of hundreds of components.
constexpr std::uint64_t kJpxTileRecord = 10 * 1024;
constexpr std::uint64_t kJpxTileComponentRecord = 1100;

struct JpxTiling {
  std::uint64_t tiles = 0;
  std::uint64_t components = 0;
};

// Tile and component counts from the SIZ segment of the codestream (inside
// the jp2c box of a JP2 file), or nothing when there is no such segment to
// read; OpenJPEG then reports what is wrong.
std::optional<JpxTiling> jpx_tiling(std::span<const std::uint8_t> data, bool jp2) {
  const std::uint8_t* cs = data.data();
  std::size_t len = data.size();
  if (jp2) {
    cs = nullptr;
    each_box(data.data(), data.size(), [&](std::uint32_t type, const std::uint8_t* body, std::size_t l) {
      if (type == box_type("jp2c") && cs == nullptr) {
        cs = body;
        len = l;
      }
    });
    if (cs == nullptr) return std::nullopt;
  }
  // SOC, then SIZ: Lsiz, Rsiz, Xsiz, Ysiz, XOsiz, YOsiz, XTsiz, YTsiz,
  // XTOsiz, YTOsiz, Csiz.
  if (len < 4 + 38 + 2 || cs[0] != 0xFF || cs[1] != 0x4F || cs[2] != 0xFF || cs[3] != 0x51) return std::nullopt;
  const std::uint8_t* siz = cs + 6;
  const std::uint64_t xsiz = be32(siz + 2), ysiz = be32(siz + 6);
  const std::uint64_t xt = be32(siz + 18), yt = be32(siz + 22);
  const std::uint64_t xto = be32(siz + 26), yto = be32(siz + 30);
  const std::uint64_t csiz = std::uint64_t(siz[34]) << 8 | siz[35];
  if (xt == 0 || yt == 0 || xto > xsiz || yto > ysiz) return std::nullopt;
  JpxTiling t;
  t.tiles = ((xsiz - xto + xt - 1) / xt) * ((ysiz - yto + yt - 1) / yt);
  t.components = csiz;
  return t;
}

struct OpjCodecFree {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct OpjStreamFree {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct OpjImageFree {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

std::string jpx_message(const JpxErrors& e, const char* fallback) {
  return e.message[0] != '\0' ? std::string(e.message) : std::string(fallback);
}

inline std::uint8_t clamp_byte(std::int32_t v) { return std::uint8_t(std::clamp(v, 0, 255)); }

// sYCC to RGB in 16.16 fixed point, on 8-bit values.
void sycc_to_rgb(std::uint8_t* px) {
  const std::int32_t y = px[0], cb = std::int32_t(px[1]) - 128, cr = std::int32_t(px[2]) - 128;
  px[0] = clamp_byte(y + ((91881 * cr + 32768) >> 16));
  px[1] = clamp_byte(y - ((22554 * cb + 46802 * cr + 32768) >> 16));
  px[2] = clamp_byte(y + ((116130 * cb + 32768) >> 16));
}

// ---------------------------------------------------------------------------
// JBIG2 through jbig2dec, with an allocator that keeps a running total
// and refuses everything once the caller has asked the decode to stop.

struct Jbig2Budget {
  Jbig2Allocator base;
  std::size_t used;
  std::size_t limit;
  bool refused;
  const std::atomic<bool>* stop;

  bool stopped() const { return stop != nullptr && stop->load(std::memory_order_relaxed); }
};

// Each block carries its size in front, aligned for any type.
constexpr std::size_t kBlockHeader = 16;

void* budget_allocate(Jbig2Allocator* a, std::size_t size) {
  auto* b = reinterpret_cast<Jbig2Budget*>(a);
  if (b->stopped()) return nullptr;
  if (size > b->limit - b->used) {
    b->refused = true;
    return nullptr;
  }
  void* p = std::malloc(size + kBlockHeader);
  if (p == nullptr) return nullptr;
  std::memcpy(p, &size, sizeof size);
  b->used += size;
  return static_cast<char*>(p) + kBlockHeader;
}

void budget_free(Jbig2Allocator* a, void* p) {
  if (p == nullptr) return;
  auto* b = reinterpret_cast<Jbig2Budget*>(a);
  char* block = static_cast<char*>(p) - kBlockHeader;
  std::size_t size;
  std::memcpy(&size, block, sizeof size);
  b->used -= size;
  std::free(block);
}

void* budget_reallocate(Jbig2Allocator* a, void* p, std::size_t size) {
  if (p == nullptr) return budget_allocate(a, size);
  auto* b = reinterpret_cast<Jbig2Budget*>(a);
  char* block = static_cast<char*>(p) - kBlockHeader;
  std::size_t old;
  std::memcpy(&old, block, sizeof old);
  if (b->stopped()) return nullptr;
  if (size > old && size - old > b->limit - b->used) {
    b->refused = true;
    return nullptr;
  }
  void* grown = std::realloc(block, size + kBlockHeader);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, &size, sizeof size);
  b->used = b->used - old + size;
  return static_cast<char*>(grown) + kBlockHeader;
}

// jbig2dec's own handler would print; keep the first fatal message, or the
// last warning when there is none.
struct Jbig2Report {
  char fatal[512];
  char warning[512];
  char first_warning[512];
};

void keep_report(void* data, const char* msg, Jbig2Severity severity, uint32_t) {
  auto* r = static_cast<Jbig2Report*>(data);
  if (msg == nullptr) return;
  if (severity == JBIG2_SEVERITY_FATAL) {
    if (r->fatal[0] == '\0') std::snprintf(r->fatal, sizeof r->fatal, "%s", msg);
  } else if (severity == JBIG2_SEVERITY_WARNING) {
    std::snprintf(r->warning, sizeof r->warning, "%s", msg);
    if (r->first_warning[0] == '\0') std::snprintf(r->first_warning, sizeof r->first_warning, "%s", msg);
  }
}

// Packed one-bit rows with 1 for black turned in place into the result's
// rows: 0 black, the bits after the last pixel 1. A word at a time: a page
// can be hundreds of megabytes.
Bitmap page_from_own_rows(std::vector<std::uint8_t>&& black_rows, std::uint64_t w, std::uint64_t h) {
  Bitmap out;
  const std::uint64_t row_bytes = (w + 7) / 8;
  if (w == 0 || h == 0) return out;
  out.rows = std::move(black_rows);
  out.rows.resize(std::size_t(row_bytes * h));
  std::uint8_t* rows = out.rows.data();
  const std::size_t size = out.rows.size();
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, rows + i, 8);
    word = ~word;
    std::memcpy(rows + i, &word, 8);
  }
  for (; i < size; ++i) rows[i] = std::uint8_t(~rows[i]);
  if (const std::uint8_t pad = (w % 8) ? std::uint8_t(0xFF >> (w % 8)) : 0)
    for (std::uint64_t y = 1; y <= h; ++y) rows[std::size_t(y * row_bytes) - 1] |= pad;
  out.width = std::uint32_t(w);
  out.height = std::uint32_t(h);
  return out;
}

// The same of rows `stride` bytes apart that another holds: a copy.
std::expected<Bitmap, std::string> page_from_black_rows(const std::uint8_t* data, std::size_t stride,
                                                        std::uint64_t w, std::uint64_t h, std::size_t max_bytes) {
  const std::uint64_t row_bytes = (w + 7) / 8;
  if (w == 0 || h == 0) return Bitmap{};
  if (row_bytes * h > max_bytes) return std::unexpected(too_large(w, h, 1, max_bytes));
  if (stride < row_bytes || data == nullptr) return std::unexpected(std::string("malformed page image"));
  std::vector<std::uint8_t> copied;
  if (!copy_rows(copied, data, stride, std::size_t(row_bytes), std::size_t(h)))
    return std::unexpected(std::string("out of memory"));
  return page_from_own_rows(std::move(copied), w, h);
}

struct Jbig2CtxFree {
  void operator()(Jbig2Ctx* c) const { jbig2_ctx_free(c); }
};
struct Jbig2GlobalFree {
  void operator()(Jbig2GlobalCtx* g) const { jbig2_global_ctx_free(g); }
};

}  // namespace library_bridges
}  // namespace

// ---------------------------------------------------------------------------

std::expected<Image, std::string> decode_jpeg(std::span<const std::uint8_t> data, const JpegOptions& options) {
  Image img;
  library_bridges::JpegErrors err;
  const std::size_t max_bytes = options.max_bytes;
  library_bridges::JpegDecodeJob job{data.data(), data.size(), &options, max_bytes, &img, 0, 0, 0, false, false};
  if (!library_bridges::jpeg_decode_run(&job, &err)) {
    if (job.too_large)
      return std::unexpected(library_bridges::too_large(job.width, job.height, job.components, max_bytes));
    if (job.out_of_memory) return std::unexpected(std::string("out of memory"));
    return std::unexpected(std::string(err.message[0] ? err.message : "decoding failed"));
  }
  return img;
}

std::expected<Image, std::string> decode_jpeg(std::span<const std::uint8_t> data, std::size_t max_bytes) {
  JpegOptions options;
  options.max_bytes = max_bytes;
  return decode_jpeg(data, options);
}

JpegEnd::Step JpegEnd::after_marker(std::uint8_t code) {
  // EOI ends the data; SOI, the restart markers and TEM stand alone; FF
  // is fill before a code; every other marker has a segment.
  if (code == 0xD9) return Step::Found;
  if (code == 0xFF) return Step::MarkerCode;
  if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD8)) return Step::Between;
  marker_ = code;
  return Step::LengthHigh;
}

namespace {
namespace jpeg_scanning {

// Moves `i` past the next FF byte of `bytes`; false when there is none.
bool past_next_ff(std::span<const std::uint8_t> bytes, std::size_t& i) {
  const void* ff = std::memchr(bytes.data() + i, 0xFF, bytes.size() - i);
  if (!ff) return false;
  i = std::size_t(static_cast<const std::uint8_t*>(ff) - bytes.data()) + 1;
  return true;
}

}  // namespace jpeg_scanning
}  // namespace

std::optional<std::size_t> JpegEnd::feed(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    switch (step_) {
      case Step::Found:
      case Step::Lost: return std::nullopt;
      case Step::SoiFirst: step_ = bytes[i++] == 0xFF ? Step::SoiSecond : Step::Lost; break;
      case Step::SoiSecond: step_ = bytes[i++] == 0xD8 ? Step::Between : Step::Lost; break;
      case Step::Between:
        // Bytes between segments that are no marker are stepped over, as
        // decoders step over them.
        if (!jpeg_scanning::past_next_ff(bytes, i)) return std::nullopt;
        step_ = Step::MarkerCode;
        break;
      case Step::MarkerCode: step_ = after_marker(bytes[i++]); break;
      case Step::LengthHigh: length_high_ = bytes[i++]; step_ = Step::LengthLow; break;
      case Step::LengthLow: {
        const std::uint32_t length = std::uint32_t(length_high_) << 8 | bytes[i++];
        if (length < 2) {
          step_ = Step::Lost;
          break;
        }
        left_ = length - 2;
        step_ = Step::Segment;
        break;
      }
      case Step::Segment: {
        const std::size_t k = std::min<std::size_t>(left_, n - i);
        i += k;
        left_ -= std::uint32_t(k);
        if (left_ == 0) step_ = marker_ == 0xDA ? Step::Entropy : Step::Between;
        break;
      }
      case Step::Entropy:
        if (!jpeg_scanning::past_next_ff(bytes, i)) return std::nullopt;
        step_ = Step::EntropyMarker;
        break;
      case Step::EntropyMarker: {
        const std::uint8_t code = bytes[i++];
        // A stuffed zero or a restart marker goes on with the scan's data.
        if (code == 0x00 || (code >= 0xD0 && code <= 0xD7)) step_ = Step::Entropy;
        else if (code != 0xFF) step_ = after_marker(code);
        break;
      }
    }
    if (step_ == Step::Found) return i;
  }
  return std::nullopt;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(std::span<const std::uint8_t> samples,
                                                                   std::uint16_t width, std::uint16_t height,
                                                                   int components, int quality) {
  if (components < 1 || components > 4) return std::unexpected(std::string("Colors must be 1 to 4"));
  const std::uint64_t needed = std::uint64_t(width) * height * std::uint64_t(components);
  if (samples.size() < needed) return std::unexpected(std::string("too few samples"));
  library_bridges::JpegErrors err;
  library_bridges::JpegSink sink{};
  const library_bridges::JpegEncodeJob job{samples.data(), width, height, components, std::clamp(quality, 1, 100)};
  const bool ok = library_bridges::jpeg_encode_run(&job, &sink, &err);
  std::expected<std::vector<std::uint8_t>, std::string> result;
  if (ok) {
    std::vector<std::uint8_t> out;
    if (library_bridges::allocate(out, sink.len, 0)) {
      if (sink.len) std::memcpy(out.data(), sink.buf, sink.len);
      result = std::move(out);
    } else {
      result = std::unexpected(std::string("out of memory"));
    }
  } else {
    result = std::unexpected(std::string(err.message[0] ? err.message : "encoding failed"));
  }
  std::free(sink.buf);
  return result;
}

namespace {

namespace library_bridges {

// A codestream opened and its header read, with everything OpenJPEG reads
// from kept alive beside it.
struct JpxOpened {
  JpxErrors errs{};
  JpxSource src{};
  bool jp2 = false;
  std::unique_ptr<opj_codec_t, OpjCodecFree> codec;
  std::unique_ptr<opj_stream_t, OpjStreamFree> stream;
  std::unique_ptr<opj_image_t, OpjImageFree> image;
  std::uint64_t width = 0, height = 0;
};

// Opens the data and reads its header; refuses, before OpenJPEG is asked to
// hold them, tilings whose records and images whose samples pass the limit.
std::expected<void, std::string> jpx_open(JpxOpened& o, std::span<const std::uint8_t> data, bool resolve_palette,
                                          std::size_t max_bytes) {
  o.jp2 = data.size() >= sizeof kJp2Signature && std::memcmp(data.data(), kJp2Signature, 12) == 0;
  if (auto t = jpx_tiling(data, o.jp2)) {
    // Counts beyond 2^32 are refused whatever the records cost.
    const bool huge = t->tiles > UINT32_MAX;
    if (huge || t->tiles * kJpxTileRecord + t->tiles * t->components * kJpxTileComponentRecord > max_bytes)
      return std::unexpected("image too large: " + std::to_string(t->tiles) + " tiles of " +
                             std::to_string(t->components) + " components need more than the limit of " +
                             std::to_string(max_bytes) + " bytes");
  }
  o.codec.reset(opj_create_decompress(o.jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!o.codec) return std::unexpected(std::string("cannot create the decoder"));
  opj_set_error_handler(o.codec.get(), jpx_error, &o.errs);
  opj_set_warning_handler(o.codec.get(), jpx_quiet, nullptr);
  opj_set_info_handler(o.codec.get(), jpx_quiet, nullptr);
  // The default parameters resolve palettes; the flag leaves indices (and
  // channel definitions) as they are.
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  if (!resolve_palette) params.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
  if (!opj_setup_decoder(o.codec.get(), &params)) return std::unexpected(jpx_message(o.errs, "bad decoder setup"));

  o.src = JpxSource{data.data(), data.size(), 0};
  o.stream.reset(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
  if (!o.stream) return std::unexpected(std::string("cannot create the input stream"));
  opj_stream_set_user_data(o.stream.get(), &o.src, nullptr);
  opj_stream_set_user_data_length(o.stream.get(), data.size());
  opj_stream_set_read_function(o.stream.get(), jpx_read);
  opj_stream_set_skip_function(o.stream.get(), jpx_skip);
  opj_stream_set_seek_function(o.stream.get(), jpx_seek);

  opj_image_t* raw = nullptr;
  const bool header_ok = opj_read_header(o.stream.get(), o.codec.get(), &raw);
  o.image.reset(raw);
  if (!header_ok || !o.image) return std::unexpected(jpx_message(o.errs, "cannot read the header"));
  const opj_image_t& image = *o.image;
  o.width = image.x1 > image.x0 ? image.x1 - image.x0 : 0;
  o.height = image.y1 > image.y0 ? image.y1 - image.y0 : 0;
  if (o.width == 0 || o.height == 0 || image.numcomps == 0) return std::unexpected(std::string("empty image"));
  // The header's width x height x components, palette channels included,
  // against the limit: OpenJPEG allocates the components in full.
  const std::uint64_t declared =
      std::max<std::uint64_t>(image.numcomps, o.jp2 && resolve_palette ? jp2_palette_channels(data) : 0);
  if (o.width * o.height > max_bytes || o.width * o.height * declared > max_bytes)
    return std::unexpected(too_large(o.width, o.height, declared, max_bytes));
  return {};
}

// The channel definitions of a JP2 header: entries of the cdef box, and
// whether one is opacity (type 1) or premultiplied opacity (type 2); the
// cmap box's entry count gives the channels a palette makes.
struct Jp2Channels {
  std::uint32_t mapped = 0;  // cmap entries, 0 without a cmap box
  bool alpha = false;
};

Jp2Channels jp2_channels(std::span<const std::uint8_t> data) {
  Jp2Channels c;
  each_box(data.data(), data.size(), [&](std::uint32_t type, const std::uint8_t* body, std::size_t len) {
    if (type != box_type("jp2h")) return;
    each_box(body, len, [&](std::uint32_t sub, const std::uint8_t* b, std::size_t l) {
      if (sub == box_type("cmap")) c.mapped = std::uint32_t(l / 4);
      if (sub == box_type("cdef") && l >= 2) {
        const std::size_t n = std::min<std::size_t>(std::size_t(b[0]) << 8 | b[1], (l - 2) / 6);
        for (std::size_t i = 0; i < n; ++i) {
          const std::uint32_t typ = std::uint32_t(b[2 + i * 6 + 2]) << 8 | b[2 + i * 6 + 3];
          if (typ == 1 || typ == 2) c.alpha = true;
        }
      }
    });
  });
  return c;
}

}  // namespace library_bridges
}  // namespace

std::expected<JpxHeader, std::string> read_jpx_header(std::span<const std::uint8_t> data) {
  library_bridges::JpxOpened o;
  if (auto r = library_bridges::jpx_open(o, data, true, kMaxDecodedBytes); !r)
    return std::unexpected(std::move(r.error()));
  JpxHeader h;
  h.width = std::uint32_t(o.width);
  h.height = std::uint32_t(o.height);
  h.channels = o.image->numcomps;
  h.depth = std::uint8_t(std::min<std::uint32_t>(o.image->comps[0].prec, 255));
  if (o.jp2) {
    const library_bridges::Jp2Channels c = library_bridges::jp2_channels(data);
    if (c.mapped > 0) h.channels = c.mapped;
    h.has_alpha = c.alpha;
  }
  return h;
}

std::expected<Image, std::string> decode_jpx(std::span<const std::uint8_t> data, std::size_t max_bytes) {
  JpxOptions options;
  options.max_bytes = max_bytes;
  return decode_jpx(data, options);
}

std::expected<Image, std::string> decode_jpx(std::span<const std::uint8_t> data, const JpxOptions& options) {
  const std::size_t max_bytes = options.max_bytes;
  library_bridges::JpxOpened o;
  if (auto r = library_bridges::jpx_open(o, data, options.resolve_palette, max_bytes); !r)
    return std::unexpected(std::move(r.error()));
  auto& codec = o.codec;
  auto& stream = o.stream;
  auto& image = o.image;
  auto& errs = o.errs;
  const std::uint64_t width = o.width, height = o.height;

  if (!opj_decode(codec.get(), stream.get(), image.get()))
    return std::unexpected(library_bridges::jpx_message(errs, "cannot decode"));
  // A damaged end after complete image data is no reason to give the
  // image up.
  (void)opj_end_decompress(codec.get(), stream.get());

  const std::uint32_t n = image->numcomps;
  if (n == 0 || width * height * n > max_bytes)
    return std::unexpected(library_bridges::too_large(width, height, n, max_bytes));
  for (std::uint32_t c = 0; c < n; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    if (comp.data == nullptr || comp.w == 0 || comp.h == 0 || comp.dx == 0 || comp.dy == 0)
      return std::unexpected(std::string("component ") + std::to_string(c) + " has no data");
  }
  Image out;
  if (!library_bridges::allocate(out.samples, std::size_t(width * height * n), 0))
    return std::unexpected(std::string("out of memory"));
  out.width = std::uint32_t(width);
  out.height = std::uint32_t(height);
  out.components = n;
  out.depth = std::uint8_t(std::min<std::uint32_t>(image->comps[0].prec, 255));
  std::vector<std::uint32_t> col_index;
  for (std::uint32_t c = 0; c < n; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    const std::uint32_t prec = std::clamp<std::uint32_t>(comp.prec, 1, 31);
    const std::int64_t maxv = (std::int64_t(1) << prec) - 1;
    const std::int64_t offset = comp.sgnd ? std::int64_t(1) << (prec - 1) : 0;
    // Which sample of the component covers each image column and row.
    auto place = [](std::uint64_t origin, std::uint64_t i, std::uint32_t step, std::uint32_t comp_origin,
                    std::uint32_t comp_len) {
      const std::uint64_t p = (origin + i) / step;
      const std::uint64_t rel = p > comp_origin ? p - comp_origin : 0;
      return std::uint32_t(std::min<std::uint64_t>(rel, comp_len - 1));
    };
    col_index.resize(std::size_t(width));
    for (std::uint64_t x = 0; x < width; ++x)
      col_index[std::size_t(x)] = place(image->x0, x, comp.dx, comp.x0, comp.w);
    for (std::uint64_t y = 0; y < height; ++y) {
      const std::uint32_t cy = place(image->y0, y, comp.dy, comp.y0, comp.h);
      const OPJ_INT32* src = comp.data + std::size_t(cy) * comp.w;
      std::uint8_t* dst = out.samples.data() + std::size_t(y * width * n) + c;
      for (std::uint64_t x = 0; x < width; ++x, dst += n) {
        std::int64_t v = std::clamp<std::int64_t>(std::int64_t(src[col_index[std::size_t(x)]]) + offset, 0, maxv);
        if (prec > 8)
          v >>= (prec - 8);
        else if (prec < 8)
          v = (v * 255 + maxv / 2) / maxv;
        *dst = std::uint8_t(v);
      }
    }
  }
  // Three components whose second is subsampled are luma and chroma even
  // when the file does not say so.
  const bool sycc = n >= 3 && (image->color_space == OPJ_CLRSPC_SYCC ||
                               (image->color_space != OPJ_CLRSPC_SRGB && image->color_space != OPJ_CLRSPC_CMYK &&
                                image->color_space != OPJ_CLRSPC_GRAY && n == 3 &&
                                (image->comps[1].dx > 1 || image->comps[1].dy > 1)));
  if (sycc)
    for (std::size_t i = 0; i + n <= out.samples.size(); i += n) library_bridges::sycc_to_rgb(out.samples.data() + i);
  return out;
}

std::expected<Bitmap, std::string> decode_jbig2(std::span<const std::uint8_t> data,
                                                std::span<const std::uint8_t> globals, std::size_t max_bytes,
                                                const std::atomic<bool>* stop, std::optional<std::uint64_t> max_work,
                                                std::size_t shown_bytes) {
  // The library does not decode refinement and intermediate regions, and
  // bounds its work by its memory alone: the streams that hold them, and
  // those that ask for more work than the budget, are decoded here.
  if (auto own = jbig2::decode_if_own(data, globals, max_bytes, stop, max_work, shown_bytes)) {
    auto& page = *own;
    if (!page) return std::unexpected(std::move(page.error()));
    const std::uint64_t row_bytes = (std::uint64_t(page->width) + 7) / 8;
    if (row_bytes * page->height > max_bytes)
      return std::unexpected(library_bridges::too_large(page->width, page->height, 1, max_bytes));
    if (page->rows.size() < row_bytes * page->height) return std::unexpected(std::string("malformed page image"));
    Bitmap out = library_bridges::page_from_own_rows(std::move(page->rows), page->width, page->height);
    out.warning = std::move(page->warning);
    return out;
  }
  library_bridges::Jbig2Budget budget{
      {library_bridges::budget_allocate, library_bridges::budget_free, library_bridges::budget_reallocate},
      0,
      max_bytes,
      false,
      stop};
  library_bridges::Jbig2Report report{};
  auto failure = [&](const char* fallback) {
    if (budget.stopped()) return std::string(jbig2::kStoppedMessage);
    if (budget.refused)
      return std::string("image too large: decoding needs more than the limit of ") + std::to_string(max_bytes) +
             " bytes";
    if (report.fatal[0]) return std::string(report.fatal);
    if (report.warning[0]) return std::string(report.warning);
    return std::string(fallback);
  };

  std::unique_ptr<Jbig2GlobalCtx, library_bridges::Jbig2GlobalFree> global;
  if (!globals.empty()) {
    Jbig2Ctx* g = jbig2_ctx_new(&budget.base, JBIG2_OPTIONS_EMBEDDED, nullptr, library_bridges::keep_report, &report);
    if (g == nullptr) return std::unexpected(failure("cannot create the decoder"));
    if (jbig2_data_in(g, globals.data(), globals.size()) < 0) {
      jbig2_ctx_free(g);
      return std::unexpected(failure("cannot read the global segments"));
    }
    // The global context takes the context over and frees it.
    global.reset(jbig2_make_global_ctx(g));
  }
  std::unique_ptr<Jbig2Ctx, library_bridges::Jbig2CtxFree> ctx(
      jbig2_ctx_new(&budget.base, JBIG2_OPTIONS_EMBEDDED, global.get(), library_bridges::keep_report, &report));
  if (!ctx) return std::unexpected(failure("cannot create the decoder"));
  if (jbig2_data_in(ctx.get(), data.data(), data.size()) < 0) return std::unexpected(failure("cannot decode"));
  // Embedded data has no end-of-page segment: the page is finished here.
  if (jbig2_complete_page(ctx.get()) < 0) return std::unexpected(failure("cannot complete the page"));
  if (budget.stopped()) return std::unexpected(failure(""));
  Jbig2Image* page = jbig2_page_out(ctx.get());
  if (page == nullptr) return std::unexpected(failure("the data holds no page"));
  // The library makes the page as its segments say: only the rows shown
  // are copied out of it.
  std::uint64_t rows = page->height;
  const std::uint64_t row_bytes = (std::uint64_t(page->width) + 7) / 8;
  if (shown_bytes != 0 && row_bytes != 0) rows = std::min(rows, std::max<std::uint64_t>(1, (shown_bytes + row_bytes - 1) / row_bytes));
  auto out = library_bridges::page_from_black_rows(page->data, page->stride, page->width, rows, max_bytes);
  jbig2_release_page(ctx.get(), page);
  if (out) out->warning = report.first_warning;
  return out;
}

}  // namespace image_codecs
}  // namespace vorn_codecs
