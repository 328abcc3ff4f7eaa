/*
 * Builds small JPEG, JPEG 2000, JP2 and JBIG2 streams in memory. JPEG and JPEG 2000 samples go
 * through the libraries' encoders, while JP2 boxes and JBIG2 segments are put together byte by
 * byte with the big-endian put helpers. Containers are built from the inside out, because each
 * length field is taken from a body that is already complete. Setup failures on the JPEG 2000 side
 * abort the process instead of returning a broken fixture.
 */
#include "codecs/image_test_fixtures.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <openjpeg.h>

#include <cstdlib>
#include <cstring>

namespace vorn_test {

// Values wrap modulo 256: in component 0, x + y = 118 gives 256, stored as 0.
ImageBytes gradient(std::uint32_t w, std::uint32_t h, std::uint32_t comps) {
  ImageBytes s(std::size_t(w) * h * comps);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t c = 0; c < comps; ++c) s[(y * w + x) * comps + c] = std::uint8_t(20 + 2 * x + 2 * y + 25 * c);
  return s;
}

// `samples` must hold w * h * comps bytes, as rows are read straight from it. The error manager is
// libjpeg's standard one, which exits the process on a fatal error.
ImageBytes make_jpeg(std::uint32_t w, std::uint32_t h, int comps, const ImageBytes& samples, bool progressive,
                     JpegStored stored, int restart_rows) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = comps;
  c.in_color_space = comps == 1 ? JCS_GRAYSCALE : comps == 3 ? JCS_RGB : JCS_CMYK;
  // The defaults are derived from in_color_space, so that must be set first. Choosing a colour
  // space sets the sampling factors again, so the loop that makes them 1 has to follow it, and the
  // progressive script is built for the components chosen by then.
  jpeg_set_defaults(&c);
  if (stored == JpegStored::Rgb) jpeg_set_colorspace(&c, JCS_RGB);
  if (stored == JpegStored::Ycck) jpeg_set_colorspace(&c, JCS_YCCK);
  jpeg_set_quality(&c, 95, TRUE);
  // Full resolution everywhere, so that colours come back closely.
  for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  if (progressive) jpeg_simple_progression(&c);
  c.restart_in_rows = restart_rows;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(samples.data() + std::size_t(c.next_scanline) * w * std::size_t(comps));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  // buf and size are final only once jpeg_finish_compress has run. The buffer comes from malloc
  // and belongs to the caller; destroying the compressor does not free it.
  ImageBytes out(buf, buf + size);
  std::free(buf);
  jpeg_destroy_compress(&c);
  return out;
}

// Compares raw byte pairs without following segment lengths, so a pair inside a segment's data
// matches too.
std::size_t find_marker(const ImageBytes& b, std::uint8_t second, std::size_t from) {
  for (std::size_t i = from; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == second) return i;
  return std::string::npos;
}

// Starts after the two-byte start marker and walks from segment to segment. The length field
// counts itself but not the marker, so a length of 16 spans 18 bytes. The walk stops at the scan
// header (DA), since the coded data after it has no lengths to follow.
void remove_segments(ImageBytes& jpeg, std::uint8_t marker) {
  std::size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
    const std::size_t len = std::size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
    // After an erase the next segment has moved to pos, so pos must not advance; this also catches
    // neighbouring segments with the same marker.
    if (jpeg[pos + 1] == marker)
      jpeg.erase(jpeg.begin() + std::ptrdiff_t(pos), jpeg.begin() + std::ptrdiff_t(pos + len + 2));
    else
      pos += len + 2;
  }
}

void put32(ImageBytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
}
void put16(ImageBytes& b, std::uint32_t v) {
  b.push_back(std::uint8_t(v >> 8));
  b.push_back(std::uint8_t(v));
}
// Overwrites bytes that must already exist; unlike the put functions, it does not grow the buffer.
void set16(ImageBytes& b, std::size_t at, std::uint32_t v) {
  b[at] = std::uint8_t(v >> 8);
  b[at + 1] = std::uint8_t(v);
}
void set32(ImageBytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
}

namespace {

namespace memory_stream {

// The position is kept apart from the size so that the encoder can go back and overwrite bytes it
// has already written.
struct MemoryOut {
  ImageBytes data;
  std::size_t pos = 0;
};

OPJ_SIZE_T write_bytes(void* buf, OPJ_SIZE_T n, void* user) {
  auto* m = static_cast<MemoryOut*>(user);
  // Grows only past the end: with 8 bytes held, writing 10 at position 4 resizes to 14, while
  // writing 2 there leaves the size alone.
  if (m->pos + n > m->data.size()) m->data.resize(m->pos + n);
  std::memcpy(m->data.data() + m->pos, buf, n);
  m->pos += n;
  return n;
}
OPJ_OFF_T skip_bytes(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<MemoryOut*>(user);
  m->pos = std::size_t(OPJ_OFF_T(m->pos) + n);
  if (m->pos > m->data.size()) m->data.resize(m->pos);
  return n;
}
OPJ_BOOL seek_to(OPJ_OFF_T to, void* user) {
  auto* m = static_cast<MemoryOut*>(user);
  m->pos = std::size_t(to);
  if (m->pos > m->data.size()) m->data.resize(m->pos);
  return OPJ_TRUE;
}

}  // namespace memory_stream
}  // namespace

// Each plane must hold exactly the samples its step implies, rounded up: w = 5 with step 2 needs 3
// columns. A different count aborts before encoding.
ImageBytes make_j2k_planes(std::uint32_t w, std::uint32_t h, const std::vector<J2kPlane>& planes, bool gray) {
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = 1;
  // A rate of 0 for the single layer means no rate limit, which together with the default
  // reversible transform keeps the samples exact.
  p.tcp_rates[0] = 0;
  p.cp_disto_alloc = 1;
  p.numresolution = 2;
  // No transform across components, since that would need planes of equal size and these may
  // differ in step.
  p.tcp_mct = 0;
  std::vector<opj_image_cmptparm_t> cp(planes.size());
  for (std::size_t i = 0; i < planes.size(); ++i) {
    auto& c = cp[i];
    std::memset(&c, 0, sizeof c);
    c.dx = c.dy = planes[i].step;
    c.w = (w + planes[i].step - 1) / planes[i].step;
    c.h = (h + planes[i].step - 1) / planes[i].step;
    c.prec = planes[i].prec;
    c.sgnd = planes[i].sgnd;
  }
  opj_image_t* img =
      opj_image_create(std::uint32_t(planes.size()), cp.data(), gray ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
  if (!img) std::abort();
  img->x0 = img->y0 = 0;
  img->x1 = w;
  img->y1 = h;
  for (std::size_t c = 0; c < planes.size(); ++c) {
    if (planes[c].samples.size() != std::size_t(cp[c].w) * cp[c].h) std::abort();
    for (std::size_t i = 0; i < planes[c].samples.size(); ++i) img->comps[c].data[i] = planes[c].samples[i];
  }
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  if (!opj_setup_encoder(codec, &p, img)) std::abort();
  memory_stream::MemoryOut out;
  opj_stream_t* s = opj_stream_create(1 << 16, OPJ_FALSE);
  // The stream only borrows `out`, hence no free function; it is destroyed before `out` is
  // returned.
  opj_stream_set_user_data(s, &out, nullptr);
  opj_stream_set_write_function(s, memory_stream::write_bytes);
  opj_stream_set_skip_function(s, memory_stream::skip_bytes);
  opj_stream_set_seek_function(s, memory_stream::seek_to);
  if (!opj_start_compress(codec, img, s) || !opj_encode(codec, s) || !opj_end_compress(codec, s)) std::abort();
  opj_stream_destroy(s);
  opj_destroy_codec(codec);
  opj_image_destroy(img);
  return out.data;
}

// Splits the interleaved samples into planes with J2kPlane's defaults; one or two components count
// as gray.
ImageBytes make_j2k(std::uint32_t w, std::uint32_t h, std::uint32_t comps, const ImageBytes& samples) {
  std::vector<J2kPlane> planes(comps);
  for (std::uint32_t c = 0; c < comps; ++c)
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) planes[c].samples.push_back(samples[i * comps + c]);
  return make_j2k_planes(w, h, planes, comps < 3);
}

// The length includes the 8 bytes of length and type, so a 14-byte body is marked 22. `type` must
// have at least four characters.
ImageBytes jp2_box(const char* type, const ImageBytes& body) {
  ImageBytes b;
  put32(b, std::uint32_t(body.size() + 8));
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

ImageBytes make_jp2(std::uint32_t w, std::uint32_t h, std::uint32_t comps, std::uint32_t prec,
                    const ImageBytes& codestream, const std::vector<std::array<std::uint8_t, 3>>& palette,
                    std::optional<std::uint32_t> opacity_channel) {
  ImageBytes file = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  ImageBytes ftyp = {'j', 'p', '2', ' '};
  put32(ftyp, 0);
  ftyp.insert(ftyp.end(), {'j', 'p', '2', ' '});
  ImageBytes ihdr;
  put32(ihdr, h);
  put32(ihdr, w);
  put16(ihdr, comps);
  ihdr.insert(ihdr.end(), {std::uint8_t(prec - 1), 7, 0, 0});
  ImageBytes colr = {1, 0, 0};
  put32(colr, 16);  // sRGB
  // The image header has to be the first box inside jp2h; the others are appended after it.
  ImageBytes jp2h = jp2_box("ihdr", ihdr);
  const ImageBytes colr_box = jp2_box("colr", colr);
  jp2h.insert(jp2h.end(), colr_box.begin(), colr_box.end());
  if (!palette.empty()) {
    ImageBytes pclr;
    put16(pclr, std::uint32_t(palette.size()));
    pclr.insert(pclr.end(), {3, 7, 7, 7});
    for (const auto& e : palette) pclr.insert(pclr.end(), e.begin(), e.end());
    ImageBytes cmap;
    // Each of the three output channels takes component 0 through its own palette column.
    for (std::uint8_t i = 0; i < 3; ++i) {
      put16(cmap, 0);
      cmap.insert(cmap.end(), {1, i});
    }
    for (const ImageBytes& b : {jp2_box("pclr", pclr), jp2_box("cmap", cmap)}) jp2h.insert(jp2h.end(), b.begin(), b.end());
  }
  if (opacity_channel) {
    ImageBytes cdef;
    put16(cdef, comps);
    // Each entry is channel, type, association. With 4 components and opacity channel 3, the
    // colours are (0, 0, 1), (1, 0, 2), (2, 0, 3) and the opacity is (3, 1, 0), where association
    // 0 means the whole image.
    for (std::uint32_t i = 0; i < comps; ++i) {
      put16(cdef, i);
      put16(cdef, i == *opacity_channel ? 1 : 0);
      put16(cdef, i == *opacity_channel ? 0 : i + 1);
    }
    const ImageBytes b = jp2_box("cdef", cdef);
    jp2h.insert(jp2h.end(), b.begin(), b.end());
  }
  for (const ImageBytes& b : {jp2_box("ftyp", ftyp), jp2_box("jp2h", jp2h), jp2_box("jp2c", codestream)})
    file.insert(file.end(), b.begin(), b.end());
  return file;
}

// `type` is written as the whole flags byte, so a value below 64 leaves the flag for a four-byte
// page number clear, matching the single page byte.
ImageBytes jbig2_segment(std::uint32_t number, std::uint8_t type, const ImageBytes& data, std::uint8_t page) {
  ImageBytes s;
  put32(s, number);
  s.push_back(type);
  s.push_back(0);  // no referred-to segments
  s.push_back(page);
  put32(s, std::uint32_t(data.size()));
  s.insert(s.end(), data.begin(), data.end());
  return s;
}

ImageBytes jbig2_page_info(std::uint32_t w, std::uint32_t h) {
  ImageBytes d;
  put32(d, w);
  put32(d, h);
  put32(d, 0);
  put32(d, 0);
  d.push_back(0);
  put16(d, 0);
  return d;
}

// Every row must have w pixels, or fax_encode throws. The page information comes first because the
// region is drawn onto the page it sets up.
ImageBytes jbig2_mmr_page(const FaxImage& rows, std::uint32_t w) {
  const auto h = std::uint32_t(rows.size());
  ImageBytes region;
  put32(region, w);
  put32(region, h);
  put32(region, 0);
  put32(region, 0);
  region.push_back(0);  // combination OR
  region.push_back(1);  // MMR
  // MMR is Group 4 coding, hence k = -1. The data follows the flags directly, as adaptive pixels
  // are stored only for arithmetic coding.
  const ImageBytes mmr = fax_encode(rows, FaxEncodeOptions{.k = -1, .columns = w});
  region.insert(region.end(), mmr.begin(), mmr.end());
  ImageBytes out = jbig2_segment(0, 48, jbig2_page_info(w, h));
  const ImageBytes gen = jbig2_segment(1, 38, region);
  out.insert(out.end(), gen.begin(), gen.end());
  return out;
}

}  // namespace vorn_test
