/*
 * Turns a stream's filter names and parameters into a FilterList and runs its bytes through those
 * filters in order, each stage handing a fresh buffer to the next. Damaged data is kept where
 * possible: several stages return what they decoded so far or try a second way before they give an
 * error. One size limit goes to every stage but ASCIIHex, and the Flate, LZW, ASCII85 and
 * run-length stages share a single warning about it. The JPEG, CCITT, JBIG2 and JPX parts wrap the
 * codecs with header checks, fallbacks and, for JBIG2, a time limit.
 */
#include "pdf_reader/filters.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "codecs/ascii85.h"
#include "codecs/flate.h"
#include "codecs/lzw.h"
#include "codecs/predictors.h"
#include "common/channel.h"
#include "common/text.h"
#include "pdf_reader/diagnostics.h"

namespace vorn_pdf_reader::filters {

namespace {

// Both tables use this row: in kExactFilterNames the name must match as a whole, in
// kFilterPrefixes it need only begin the filter name.
struct FilterAlias {
  std::string_view name;
  Filter filter;
};

// Exact names and abbreviations first; then leading parts (none for DCT).
constexpr FilterAlias kExactFilterNames[] = {
    {"FlateDecode", Filter::FlateDecode},       {"Fl", Filter::FlateDecode},
    {"LZWDecode", Filter::LZWDecode},           {"LZW", Filter::LZWDecode},
    {"ASCIIHexDecode", Filter::ASCIIHexDecode}, {"AHx", Filter::ASCIIHexDecode},
    {"ASCII85Decode", Filter::ASCII85Decode},   {"A85", Filter::ASCII85Decode},
    {"RunLengthDecode", Filter::RunLengthDecode}, {"RL", Filter::RunLengthDecode},
    {"DCTDecode", Filter::DCTDecode},           {"DCT", Filter::DCTDecode},
    {"CCITTFaxDecode", Filter::CCITTFaxDecode}, {"CCF", Filter::CCITTFaxDecode},
    {"JPXDecode", Filter::JPXDecode},           {"JPX", Filter::JPXDecode},
    {"JBIG2Decode", Filter::JBIG2Decode},       {"JBIG2", Filter::JBIG2Decode},
};
constexpr FilterAlias kFilterPrefixes[] = {
    {"Flate", Filter::FlateDecode},       {"LZW", Filter::LZWDecode},      {"ASCIIHex", Filter::ASCIIHexDecode},
    {"ASCII85", Filter::ASCII85Decode},   {"RunLength", Filter::RunLengthDecode},
    {"CCITT", Filter::CCITTFaxDecode},    {"JPX", Filter::JPXDecode},      {"JBIG2", Filter::JBIG2Decode},
};

// Case counts in both passes. "Fl" is found in the first table, "FlateDecodeX" only by its leading
// "Flate", and "DCTDecodeX" in neither, so parse_filters reports it as unsupported.
std::optional<Filter> filter_by_name(std::string_view name) {
  for (const FilterAlias& a : kExactFilterNames)
    if (name == a.name) return a.filter;
  for (const FilterAlias& a : kFilterPrefixes)
    if (name.starts_with(a.name)) return a.filter;
  return std::nullopt;
}

// An object as it stands, or the one a reference names (held here), or
// nothing for an absent or unresolvable reference.
struct Followed {
  // When this is set, get() points into it, so the Followed must stay alive and in place as long
  // as that pointer is used.
  std::optional<PdfObj> held;
  const PdfObj* direct = nullptr;
  const PdfObj* get() const { return held ? &*held : direct; }
};

// Without a deref function a reference counts as absent, just like a null v. A direct object is
// only pointed at, so its owner must outlive the result.
Followed follow(const PdfObj* v, const ObjectDeref* deref) {
  Followed f;
  if (!v) return f;
  if (!v->as_ref()) {
    f.direct = v;
  } else if (deref) {
    f.held = (*deref)(*v);
  }
  return f;
}

// The decode chain's size limit, and its one warning.
struct ChainLimit {
  // Holds for each stage's output on its own, not for the sum over the chain. The flag below spans
  // the chain, so a second stage that hits the limit stays silent.
  std::size_t max;
  bool warned = false;

  void reached(Filter f) {
    if (warned) return;
    warned = true;
    diagnostics::print_warning(std::string(filter_name(f)) + " output reached the limit of " + std::to_string(max) +
                               " bytes; rest of the stream dropped");
  }
};

PdfError flate_failed() { return PdfError::decompression("flate: decompression failed"); }

// Printable ASCII or PDF white space other than NUL.
bool looks_like_text(std::uint8_t c) { return (c >= 33 && c <= 126) || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

// Tries in turn: the data as zlib; the body behind two header bytes as bare deflate, if that
// extends the partial zlib output with text; the partial output; the bare output even if it is not
// text. Only when all of these give nothing is it an error.
PdfResult<std::vector<std::uint8_t>> flate_stage(std::span<const std::uint8_t> in, ChainLimit& limit,
                                                 std::size_t expected_size) {
  FlateAttempt zlib = decode_flate_inner(in, true, limit.max, expected_size);
  if (zlib.capped) limit.reached(Filter::FlateDecode);
  // clean also covers data that just ends early, since decode_flate_inner flags only a decoder
  // error. A capped result already fills the limit, so a second attempt could not be longer.
  if (zlib.clean || zlib.capped) return std::move(zlib.data);
  std::vector<std::uint8_t> partial = zlib.data ? std::move(*zlib.data) : std::vector<std::uint8_t>{};
  if (in.size() < 3) {
    if (!partial.empty()) return partial;
    return pdf_fail(flate_failed());
  }
  // Some writers put a zlib header in front of data that is not quite a
  // zlib stream: try the body as bare deflate data.
  FlateAttempt raw = decode_flate_inner(in.subspan(2), false, limit.max);
  if (raw.data && raw_flate_extends(partial, *raw.data)) {
    if (raw.capped) limit.reached(Filter::FlateDecode);
    return std::move(*raw.data);
  }
  if (!partial.empty()) return partial;
  // Reached only with an empty partial, so any bare output is better than an error, whether or not
  // it reads as text.
  if (raw.data && !raw.data->empty()) {
    if (raw.capped) limit.reached(Filter::FlateDecode);
    return std::move(*raw.data);
  }
  return pdf_fail(flate_failed());
}

// An invalid code is an error only if nothing was decoded before it; otherwise the bytes up to it
// are the result. Early change is on unless EarlyChange is the integer 0.
PdfResult<std::vector<std::uint8_t>> lzw_stage(std::span<const std::uint8_t> in, const PdfDict* params,
                                               ChainLimit& limit) {
  bool early = true;
  if (params)
    if (auto e = params->get_int("EarlyChange")) early = *e != 0;
  auto r = vorn_codecs::lzw::decode_all(in, early, limit.max);
  if (r.end == vorn_codecs::lzw::DecodeEnd::OutputCap) limit.reached(Filter::LZWDecode);
  if (r.end == vorn_codecs::lzw::DecodeEnd::InvalidCode && r.data.empty())
    return pdf_fail(PdfError::decompression("lzw: decode failed"));
  return std::move(r.data);
}

// NUL is left out, so the hex stage rejects it as a digit, while the ASCII85 stage skips it with
// the other characters outside its range.
bool pdf_text_space(std::uint8_t c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

int hex_digit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes no ChainLimit: two digits make one byte, so the output is at most half the input, rounded
// up. A character before '>' that is neither digit nor white space fails the whole stage, and the
// bytes decoded so far go with it.
PdfResult<std::vector<std::uint8_t>> ascii_hex_stage(std::span<const std::uint8_t> in) {
  std::vector<std::uint8_t> out;
  out.reserve(in.size() / 2);
  // Holds the first digit of a pair, or -1 between pairs; 0 cannot mark the empty state because it
  // is a valid digit.
  int high = -1;
  for (const std::uint8_t c : in) {
    if (pdf_text_space(c)) continue;
    if (c == '>') break;
    const int d = hex_digit(c);
    if (d < 0) {
      static constexpr char kDigits[] = "0123456789abcdef";
      std::string msg = "invalid hex digit: 0x";
      msg += kDigits[c >> 4];
      msg += kDigits[c & 15];
      return pdf_fail(PdfError::decompression(msg));
    }
    if (high < 0) {
      high = d;
    } else {
      out.push_back(std::uint8_t(high << 4 | d));
      high = -1;
    }
  }
  // A lone last digit is taken as followed by 0: "4A7>" gives 4A 70.
  if (high >= 0) out.push_back(std::uint8_t(high << 4));
  return out;
}

// Has no error result: apart from 'z' and '~', characters outside '!' to 'u' are skipped, and the
// limit ends the stage with what fits. Groups go in whole, so a limit of 10 bytes stops the output
// at 8.
std::vector<std::uint8_t> ascii85_stage(std::span<const std::uint8_t> in, ChainLimit& limit) {
  std::vector<std::uint8_t> out;
  out.reserve(in.size() / 5 * 4);
  std::uint8_t digits[5];
  std::size_t count = 0;
  // Appends the bytes unless that passes the limit.
  auto put = [&](const std::uint8_t* bytes, std::size_t n) {
    if (out.size() + n > limit.max) {
      limit.reached(Filter::ASCII85Decode);
      return false;
    }
    out.insert(out.end(), bytes, bytes + n);
    return true;
  };
  static constexpr std::uint8_t kZeros[4] = {};
  for (const std::uint8_t c : in) {
    if (pdf_text_space(c)) continue;
    if (c == '~') break;
    if (c == 'z') {
      // Four zero bytes at the start of a group; ignored inside one.
      if (count == 0 && !put(kZeros, 4)) return out;
      continue;
    }
    if (c < '!' || c > 'u') continue;
    digits[count++] = std::uint8_t(c - '!');
    if (count == 5) {
      std::uint8_t bytes[4];
      vorn_codecs::ascii85::decode_group(digits, bytes);
      if (!put(bytes, 4)) return out;
      count = 0;
    }
  }
  std::uint8_t tail[4];
  // A group cut short by the end of the data, count being 0 to 4 here, still yields its bytes. The
  // inner call fills tail before put copies from it.
  put(tail, vorn_codecs::ascii85::decode_partial(digits, count, tail));
  return out;
}

std::vector<std::uint8_t> run_length_stage(std::span<const std::uint8_t> in, ChainLimit& limit) {
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  while (i < in.size()) {
    const std::uint8_t len = in[i++];
    if (len == 128) break;
    // Lengths 0 to 127 copy the next length + 1 bytes, 129 to 255 repeat one byte 257 - length
    // times: 2 copies three bytes, 254 repeats one byte three times.
    const std::size_t count = len < 128 ? std::size_t(len) + 1 : 257 - std::size_t(len);
    // A run whose bytes are not all there ends the stage; a cut literal run is dropped whole, not
    // copied in part.
    if (len < 128 ? in.size() - i < count : i >= in.size()) break;
    if (out.size() + count > limit.max) {
      limit.reached(Filter::RunLengthDecode);
      break;
    }
    if (len < 128) {
      out.insert(out.end(), in.begin() + std::ptrdiff_t(i), in.begin() + std::ptrdiff_t(i + count));
      i += count;
    } else {
      out.insert(out.end(), count, in[i++]);
    }
  }
  return out;
}

// Undoes the predictor in place (PNG output is shorter than its input).
void predict_in_place(std::vector<std::uint8_t>& data, const PdfDict& params, std::int64_t predictor) {
  // 2 is the TIFF predictor and 10 upward are the PNG ones; with any other value the data stays as
  // it is. PNG rows carry their own type byte, which is why 10 and 15 take the same path.
  if (predictor != 2 && predictor < 10) return;
  const std::int64_t colors = params.get_int("Colors").value_or(1);
  const std::int64_t bits = params.get_int("BitsPerComponent").value_or(8);
  const std::int64_t columns = params.get_int("Columns").value_or(1);
  // Checked before the casts to unsigned below, where a negative value would turn into a huge
  // size.
  if (colors < 0 || bits < 0 || columns < 0) return;
  const auto geometry = vorn_codecs::predictors::predictor_geometry(std::uint64_t(columns), std::uint64_t(colors),
                                                                    std::uint64_t(bits));
  if (!geometry) return;
  const std::uint64_t row = geometry->row_length;
  const std::size_t len = data.size();
  if (predictor == 2) {
    // With a row of 0 the loop below would advance by 0 bytes and not end.
    if (row == 0) return;
    // The last row may be short: 10 bytes in rows of 4 are handled as 4, 4 and 2.
    for (std::size_t off = 0; off < len; off += std::size_t(std::min<std::uint64_t>(row, len - off)))
      vorn_codecs::predictors::apply_tiff_predictor(
          std::span(data.data() + off, std::size_t(std::min<std::uint64_t>(row, len - off))), std::uint64_t(columns),
          std::uint64_t(colors), std::uint64_t(bits));
    return;
  }
  if (len == 0) return;
  if (row >= len) {
    // No whole row with its type byte; exactly one row without it passes.
    if (row != len) data.clear();
    return;
  }
  // Rows that fit the data exactly without type bytes carry none. A row of
  // no bytes leaves nothing.
  if (row != 0 && len % row == 0 && len % (row + 1) != 0) return;
  // Only rows complete with their type byte count. With row 4, 13 bytes give 13 / 5 = 2 rows and 8
  // bytes out; the 3 left over are dropped. A length that fits both ways, such as 20, is read as 4
  // rows with type bytes.
  const std::size_t rows = len / std::size_t(row + 1);
  const std::size_t n = std::size_t(row);
  const std::size_t bpp = std::size_t(geometry->pixel_distance);
  std::uint8_t* p = data.data();
  for (std::size_t k = 0; k < rows; ++k) {
    // Must be read before the memmove: for n = 4 and k = 1 the type byte is at 5 and the row moves
    // to 4 to 7, over it.
    const std::uint8_t type = p[k * (n + 1)];
    std::uint8_t* dst = p + k * n;
    // dst lies before the row's bytes, and the previous decoded row before
    // dst, so moving the rows down in order overwrites nothing still needed.
    std::memmove(dst, p + k * (n + 1) + 1, n);
    const std::span<const std::uint8_t> prev = k == 0 ? std::span<const std::uint8_t>() : std::span(dst - n, n);
    vorn_codecs::predictors::apply_png_predictor(type, std::span(dst, n), prev, bpp);
  }
  data.resize(rows * n);
}

// Predictor 1 and an absent entry both mean that the data is final. decode_stream calls this for
// Flate and LZW alone; behind the other filters a Predictor entry has no effect.
void apply_stage_predictor(std::vector<std::uint8_t>& data, const PdfDict* params) {
  if (!params) return;
  const auto predictor = params->get_int("Predictor");
  if (predictor && *predictor > 1) predict_in_place(data, *params, *predictor);
}

// Empty input gives empty output here, not a decoder error.
PdfResult<std::vector<std::uint8_t>> jpx_stage(std::span<const std::uint8_t> in, std::size_t max) {
  if (in.empty()) return std::vector<std::uint8_t>{};
  auto img = vorn_codecs::image_codecs::decode_jpx(in, max);
  if (!img) return pdf_fail(PdfError::decompression("JPXDecode: " + img.error()));
  return std::move(img->samples);
}

}  // namespace

// Expands to one case per entry of VORN_PDF_FILTERS, so a new filter needs no change here. A value
// outside the enum gives an empty name.
std::string_view filter_name(Filter f) noexcept {
  switch (f) {
#define VORN_PDF_FILTER_NAME(k) \
  case Filter::k: return #k;
    VORN_PDF_FILTERS(VORN_PDF_FILTER_NAME)
#undef VORN_PDF_FILTER_NAME
  }
  return {};
}

// A missing Filter entry, or one that is neither a name nor an array, gives an empty list, which
// decode_stream answers with a plain copy. One unknown name fails the whole list, since the stages
// behind it would have nothing to read.
PdfResult<FilterList> parse_filters(const PdfDict& dict, const ObjectDeref* deref) {
  FilterList out;
  // Kept in a named variable because filter_value may point into it.
  const Followed filter_entry = follow(dict.get("Filter"), deref);
  const PdfObj* filter_value = filter_entry.get();
  if (!filter_value) return out;
  auto add = [&](const Bytes& name) -> bool {
    const auto f = filter_by_name(name.view());
    if (!f) return false;
    out.filters.push_back(*f);
    return true;
  };
  if (const Bytes* name = filter_value->as_name()) {
    if (!add(*name)) return pdf_fail(PdfError::unsupported_filter(vorn_common::lossy_utf8(name->span())));
  } else if (const PdfArray* names = filter_value->as_array()) {
    for (const PdfObj& e : *names)
      if (const Bytes* name = e.as_name())
        if (!add(*name)) return pdf_fail(PdfError::unsupported_filter(vorn_common::lossy_utf8(name->span())));
  } else {
    return out;
  }

  const Followed parms_entry = follow(dict.get("DecodeParms"), deref);
  if (const PdfObj* parms = parms_entry.get()) {
    if (const PdfDict* d = parms->as_dict()) {
      // A lone dictionary belongs to the first filter; the resize below leaves the rest without
      // parameters.
      out.params.emplace_back(*d);
    } else if (const PdfArray* list = parms->as_array()) {
      for (const PdfObj& e : *list) {
        const Followed item = follow(&e, deref);
        const PdfDict* d = item.get() ? item.get()->dict_or_stream_dict() : nullptr;
        // An entry that is no dictionary still takes its place, so that the later ones keep their
        // index.
        out.params.push_back(d ? std::optional<PdfDict>(*d) : std::nullopt);
      }
    }
  }
  // Keeps the rule of FilterList that params is at least as long as filters; the CCITT loop below
  // relies on it when it indexes params by filter.
  if (out.params.size() < out.filters.size()) out.params.resize(out.filters.size());

  // The image's own Width and Height stand in for absent Columns and Rows; explicit values win.
  // Without them decode_ccitt_stage would fall back to 1728 columns and an unknown height.
  for (std::size_t i = 0; i < out.filters.size(); ++i) {
    if (out.filters[i] != Filter::CCITTFaxDecode) continue;
    PdfDict& p = out.params[i] ? *out.params[i] : out.params[i].emplace();
    if (!p.get_int("Columns"))
      if (const auto w = dict.get_int("Width")) p.insert("Columns", PdfObj::make_int(*w));
    if (!p.get_int("Rows"))
      if (const auto h = dict.get_int("Height")) p.insert("Rows", PdfObj::make_int(*h));
  }
  return out;
}

PdfResult<std::vector<std::uint8_t>> decode_stream(std::span<const std::uint8_t> data,
                                                   std::span<const Filter> filter_list,
                                                   std::span<const std::optional<PdfDict>> params,
                                                   std::optional<std::span<const std::uint8_t>> jbig2_globals,
                                                   std::size_t max_output, std::size_t expected_size) {
  // Without filters the caller gets a copy of the raw bytes; max_output bounds decoded output
  // only.
  if (filter_list.empty()) return std::vector<std::uint8_t>(data.begin(), data.end());
  ChainLimit limit{max_output};
  // The first stage reads the caller's bytes in place; later ones the
  // output of the stage before.
  std::vector<std::uint8_t> current;
  for (std::size_t i = 0; i < filter_list.size(); ++i) {
    const std::span<const std::uint8_t> in = i == 0 ? data : std::span<const std::uint8_t>(current);
    // A caller may pass fewer params than filters; a missing entry counts as no parameters.
    const PdfDict* p = i < params.size() && params[i] ? &*params[i] : nullptr;
    PdfResult<std::vector<std::uint8_t>> out;
    switch (filter_list[i]) {
      case Filter::FlateDecode:
        // expected_size describes the end of the chain, so an earlier Flate stage gets 0, which
        // means unknown.
        out = flate_stage(in, limit, i + 1 == filter_list.size() ? expected_size : 0);
        if (out) apply_stage_predictor(*out, p);
        break;
      case Filter::LZWDecode:
        out = lzw_stage(in, p, limit);
        if (out) apply_stage_predictor(*out, p);
        break;
      case Filter::ASCIIHexDecode: out = ascii_hex_stage(in); break;
      case Filter::ASCII85Decode: out = ascii85_stage(in, limit); break;
      case Filter::RunLengthDecode: out = run_length_stage(in, limit); break;
      case Filter::DCTDecode: out = decode_dct(in, limit.max); break;
      case Filter::CCITTFaxDecode: out = decode_ccitt_stage(in, p, limit.max); break;
      case Filter::JPXDecode: out = jpx_stage(in, limit.max); break;
      case Filter::JBIG2Decode:
        // The image shows as many rows as its height: a page of more, the
        // rows its stripes add without end, is made with those alone.
        out = decode_jbig2_stage(in, jbig2_globals,
                                 default_jbig2_worker(limit.max, i + 1 == filter_list.size() ? expected_size : 0));
        break;
    }
    if (!out) return pdf_fail(std::move(out.error()));
    // Replaces the buffer that in points to, so it must wait until the stage has finished reading.
    current = std::move(*out);
  }
  return current;
}

// Works on a copy and leaves data alone. The predictor comes from the argument; a Predictor entry
// in params is not looked at.
std::vector<std::uint8_t> apply_predictor(std::span<const std::uint8_t> data, const PdfDict& params,
                                          std::int64_t predictor) {
  std::vector<std::uint8_t> out(data.begin(), data.end());
  predict_in_place(out, params, predictor);
  return out;
}

// Decides whether the bare deflate output is a fuller version of the zlib one: it must begin with
// the same bytes, be longer, and go on with text. At most 64 bytes of the extra part are looked
// at.
bool raw_flate_extends(std::span<const std::uint8_t> partial, std::span<const std::uint8_t> raw) {
  if (raw.size() <= partial.size() || !std::equal(partial.begin(), partial.end(), raw.begin())) return false;
  return mostly_text(raw.subspan(partial.size(), std::min<std::size_t>(64, raw.size() - partial.size())));
}

// At least four of five bytes must be text: of 64 bytes 52 are enough (260 >= 256), 51 are not
// (255). An empty span counts as text; raw_flate_extends never passes one, as raw is longer there.
bool mostly_text(std::span<const std::uint8_t> bytes) {
  const std::size_t text = std::size_t(std::count_if(bytes.begin(), bytes.end(), looks_like_text));
  return text * 5 >= bytes.size() * 4;
}

// Reports the bytes, whether the decoder met no error (clean) and whether the limit cut them
// (capped). An error after some output still returns that output with clean false, which
// flate_stage needs for its fallbacks.
FlateAttempt decode_flate_inner(std::span<const std::uint8_t> data, bool zlib_header, std::size_t max_output,
                                std::size_t expected_size) {
  using vorn_codecs::FlateStatus;
  vorn_codecs::Inflater inflater(zlib_header ? vorn_codecs::FlateFormat::Zlib : vorn_codecs::FlateFormat::Raw);
  // One byte of room past the limit tells a stream that ends exactly at it
  // from one that goes on.
  const std::size_t hard = max_output == SIZE_MAX ? max_output : max_output + 1;
  // Most streams fit three times their size and are inflated straight into
  // the result. Output beyond that goes into pieces of growing size, joined
  // once at the end: the result is written once and never cleared or
  // copied while it grows.
  constexpr std::size_t kMinFirst = 8192;
  constexpr std::size_t kMinPiece = std::size_t(1) << 18;
  // An expected size the caller knows is taken when deflate could give
  // that much from the data (at most 1032 bytes a byte) and it is not
  // huge, so that a stream claiming more than it holds costs little.
  constexpr std::size_t kMaxRatio = 1032;
  constexpr std::size_t kMaxExpected = std::size_t(1) << 28;
  // The test keeps the product within size_t. 10,000 bytes of input give a bound of 10,321,024, so
  // an expected size of 1,000,000 is taken in full, as 1,000,064.
  const std::size_t deflate_bound = data.size() <= (SIZE_MAX - 1024) / kMaxRatio ? data.size() * kMaxRatio + 1024
                                                                                  : SIZE_MAX;
  // A few bytes beyond it let the stream's end be read without a piece
  // more.
  const std::size_t expected = expected_size == 0 ? 0 : std::min({expected_size + 64, deflate_bound, kMaxExpected});
  const std::size_t guess = data.size() <= SIZE_MAX / 3 ? data.size() * 3 : SIZE_MAX;
  // Not larger than hard, so a small limit means a small buffer. 10,000 input bytes with no
  // expected size give 30,000 bytes here.
  std::vector<std::uint8_t> out(std::min(hard, std::max({kMinFirst, guess, expected})));
  struct Piece {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t cap = 0, used = 0;
  };
  std::vector<Piece> pieces;
  // used counts the output over out and all pieces together, while Piece::used counts within one
  // piece.
  std::size_t used = 0, consumed = 0;
  bool error = false;
  while (used < hard) {
    std::uint8_t* dst;
    std::size_t room;
    if (pieces.empty() && used < out.size()) {
      dst = out.data() + used;
      room = out.size() - used;
    } else {
      if (pieces.empty() || pieces.back().used == pieces.back().cap) {
        // Each piece is at least as large as all output so far, so the room doubles or more each
        // time and the pieces stay few. After 30,000 bytes the first piece has 262,144 and the
        // second 292,144, unless less is left up to hard.
        const std::size_t cap = std::min(std::max(kMinPiece, used), hard - used);
        pieces.push_back(Piece{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[cap]), cap, 0});
      }
      Piece& p = pieces.back();
      dst = p.bytes.get() + p.used;
      room = p.cap - p.used;
    }
    const auto r = inflater.inflate(data.data() + consumed, data.size() - consumed, dst, room);
    consumed += r.consumed;
    used += r.produced;
    if (!pieces.empty()) pieces.back().used += r.produced;
    if (r.status == FlateStatus::StreamEnd) break;
    if (r.status == FlateStatus::Error) {
      error = true;
      break;
    }
    // No progress although there was room means that the input ended before the stream did. This
    // is not flagged as an error, and without the break the loop would go on forever.
    if (r.consumed == 0 && r.produced == 0) break;
  }
  // Pieces exist only once out is filled to its last byte, so appending them continues the output
  // without a gap.
  if (!pieces.empty()) {
    out.reserve(used);
    for (const Piece& p : pieces) out.insert(out.end(), p.bytes.get(), p.bytes.get() + p.used);
  }
  FlateAttempt a;
  // The byte past the limit only proves that more follows: with a limit of 100, 101 bytes mean
  // capped and are cut to 100, while exactly 100 are complete.
  if (used > max_output) {
    used = max_output;
    a.capped = true;
  }
  // Also cuts off the unused end of the first buffer, whose zeros would otherwise pass for data.
  out.resize(used);
  a.clean = !error;
  if (error && used == 0) {
    a.data = pdf_fail(PdfError::decompression("flate: " + inflater.message()));
  } else {
    a.data = std::move(out);
  }
  return a;
}


// ---------------------------------------------------------------------------
// Image codec glue

namespace {

namespace jcodecs = vorn_codecs::image_codecs;

// Big-endian, as JPEG stores its numbers. There is no bounds check, so the caller must know that
// at + 1 lies inside d.
std::uint16_t be16_at(std::span<const std::uint8_t> d, std::size_t at) {
  return std::uint16_t(std::uint16_t(d[at]) << 8 | d[at + 1]);
}

// JPEG's frame headers lie in C0 to CF; C4, C8 and CC are in the same range but are DHT, JPG and
// DAC.
bool is_frame_marker(std::uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

bool starts_jpeg(std::span<const std::uint8_t> d) { return d.size() > 6 && d[0] == 0xFF && d[1] == 0xD8; }

bool jpeg_text_at(std::span<const std::uint8_t> d, std::size_t at, std::string_view text) {
  return at + text.size() <= d.size() && std::equal(text.begin(), text.end(), d.begin() + std::ptrdiff_t(at));
}

// The segment walk of the marker tests: calls fn(marker, position, length)
// for each whole segment from offset 2 until a byte that is not FF, SOS, a
// segment running past the end, or fewer than five bytes left.
template <class Fn>
void walk_marker_segments(std::span<const std::uint8_t> d, Fn&& fn) {
  if (d.size() < 7) return;
  std::size_t pos = 2;
  while (pos + 4 < d.size()) {
    if (d[pos] != 0xFF) return;
    const std::uint8_t m = d[pos + 1];
    if (m == 0xDA) return;
    // The length counts its own two bytes but not the marker's, hence the + 2 below: with a length
    // of 17 the next marker is at pos + 19.
    const std::size_t len = be16_at(d, pos + 2);
    if (pos + len + 2 > d.size()) return;
    fn(m, pos, len);
    pos += len + 2;
  }
}

// A three-component SOF0 or SOF2 frame whose components share one sampling
// factor byte.
bool three_even_components(std::span<const std::uint8_t> d, std::size_t pos) {
  // Offsets count from the FF of the marker: 9 holds the component count, and from 10 on each
  // component takes three bytes, id, sampling and table. Three of them end at 18, hence the check
  // for 19 bytes.
  return pos + 19 <= d.size() && d[pos + 9] == 3 && d[pos + 11] == d[pos + 14] && d[pos + 11] == d[pos + 17];
}

// The first-frame walk of the image operations: a byte that is not FF
// advances by one, SOS ends it; fn(marker, position) returns true to stop.
template <class Fn>
void walk_frames(std::span<const std::uint8_t> d, std::size_t room, Fn&& fn) {
  // More lenient than walk_marker_segments: stray bytes are skipped and a segment may run past the
  // end, so fn has to check the offsets it reads. room must be at least 3 for the marker and
  // length to be readable; the callers pass 4.
  std::size_t pos = 2;
  while (pos + room < d.size()) {
    if (d[pos] != 0xFF) {
      ++pos;
      continue;
    }
    const std::uint8_t m = d[pos + 1];
    if (m == 0xDA) return;
    if (fn(m, pos)) return;
    // Moves on by at least 2 even for a length of 0, so the walk comes to an end.
    pos += std::size_t(be16_at(d, pos + 2)) + 2;
  }
}

jcodecs::JpegColorOverride dct_override(std::span<const std::uint8_t> d) {
  if (has_adobe_rgb_marker(d) || is_raw_rgb_jpeg(d)) return jcodecs::JpegColorOverride::Rgb;
  if (needs_ycck_override(d)) return jcodecs::JpegColorOverride::Ycck;
  return jcodecs::JpegColorOverride::None;
}

// The data with the height of its first DNL marker written into the frame
// header and the DNL segment removed; nothing when there is no usable DNL.
std::optional<std::vector<std::uint8_t>> dnl_repaired(std::span<const std::uint8_t> d) {
  // Searches byte by byte, not by segment, because a DNL segment follows scan data, which has no
  // lengths to walk by.
  std::size_t i = 0;
  for (; i + 1 < d.size(); ++i)
    if (d[i] == 0xFF && d[i + 1] == 0xDC) break;
  if (i + 5 >= d.size()) return std::nullopt;
  const std::uint8_t hi = d[i + 4], lo = d[i + 5];
  if (hi == 0 && lo == 0) return std::nullopt;
  std::vector<std::uint8_t> copy(d.begin(), d.end());
  std::size_t pos = 2;
  while (pos + 8 < copy.size()) {
    if (copy[pos] != 0xFF) {
      ++pos;
      continue;
    }
    const std::uint8_t m = copy[pos + 1];
    // Only the first SOF0 to SOF3 header is patched. The height is at offset 5, behind the marker,
    // the length and the precision byte.
    if (m >= 0xC0 && m <= 0xC3) {
      copy[pos + 5] = hi;
      copy[pos + 6] = lo;
      break;
    }
    if (m == 0xDA) break;
    pos += std::size_t(be16_at(copy, pos + 2)) + 2;
  }
  // Six bytes: marker, length and height. i still fits, since the patch above overwrites bytes
  // without moving any.
  copy.erase(copy.begin() + std::ptrdiff_t(i), copy.begin() + std::ptrdiff_t(i + 6));
  return copy;
}

// Component count of the first frame header, 3 when none is found.
unsigned dct_frame_components(std::span<const std::uint8_t> d) {
  // Stays 3 for data without a readable frame header, which output_for_components turns into RGB.
  unsigned count = 3;
  if (!starts_jpeg(d)) return count;
  walk_frames(d, 4, [&](std::uint8_t m, std::size_t pos) {
    if (!is_frame_marker(m)) return false;
    if (pos + 9 < d.size()) count = d[pos + 9];
    return true;
  });
  return count;
}

std::optional<std::vector<std::uint8_t>> second_dct(const DctDecoders& dec, std::span<const std::uint8_t> d,
                                                    jcodecs::JpegOutput out) {
  // The decoder gets a copy of its own.
  const std::vector<std::uint8_t> copy(d.begin(), d.end());
  auto r = catch_silent([&] { return dec.second(copy, out); });
  if (!r) return std::nullopt;
  return std::move(*r);
}

jcodecs::JpegOutput output_for_components(unsigned n) {
  return n == 1 ? jcodecs::JpegOutput::Gray : n == 4 ? jcodecs::JpegOutput::Cmyk : jcodecs::JpegOutput::Rgb;
}

// Returns the first success of five attempts: the first decoder, the second with native output, a
// copy with its height repaired from a DNL marker, the second decoder with output chosen by
// component count, and the first decoder on data with an end marker added. If a repair is
// possible, the outcome for the repaired copy is final, even a failure. Otherwise the error
// reported is that of the first attempt.
PdfResult<std::vector<std::uint8_t>> dct_chain(std::span<const std::uint8_t> d, const DctDecoders& dec,
                                               bool may_repair_height) {
  auto first = dec.first(d, dct_override(d));
  if (first) return std::move(first->samples);
  if (auto alt = second_dct(dec, d, jcodecs::JpegOutput::Native)) return std::move(*alt);
  // Repaired once per stage: the repaired copy may hold further DNL
  // markers, and repairing each in turn would copy the data again for each.
  if (may_repair_height)
    if (auto repaired = dnl_repaired(d)) return dct_chain(*repaired, dec, false);
  if (auto tol = second_dct(dec, d, output_for_components(dct_frame_components(d)))) return std::move(*tol);
  std::vector<std::uint8_t> closed(d.begin(), d.end());
  // A lone FF at the end is half a marker. It is dropped before FF D9, JPEG's end-of-image marker,
  // is added, so data ending in 12 FF ends in 12 FF D9.
  if (!closed.empty() && closed.back() == 0xFF) closed.pop_back();
  closed.push_back(0xFF);
  closed.push_back(0xD9);
  if (auto last = dec.first(closed, dct_override(closed))) return std::move(last->samples);
  return pdf_fail(PdfError::decompression("DCTDecode: " + first.error()));
}

// ---- CCITT ----

std::atomic<bool> g_ccitt_warned{false};

// One notice per process, not per image: exchange returns the old value, so even with several
// threads only one finds false and prints.
void print_ccitt_notice(const std::string& line) {
  if (g_ccitt_warned.exchange(true)) return;
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// ---- JBIG2 ----

PdfError jbig2_timed_out() { return PdfError::decompression("JBIG2: decode timed out"); }

// "5 s", "0.02 s".
std::string jbig2_limit_text(std::chrono::milliseconds limit) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", double(limit.count()) / 1000);
  return text;
}

}  // namespace

// first is strict, takes the colour override and keeps its error text; second takes the wanted
// output form and reduces a failure to nothing. The limit is captured by value, so both stay
// usable after this call.
DctDecoders default_dct_decoders(std::size_t max_output) {
  DctDecoders d;
  d.first = [max_output](std::span<const std::uint8_t> data, jcodecs::JpegColorOverride color) {
    jcodecs::JpegOptions o;
    o.strict = true;
    o.color = color;
    o.max_bytes = max_output;
    return jcodecs::decode_jpeg(data, o);
  };
  d.second = [max_output](std::span<const std::uint8_t> data,
                          jcodecs::JpegOutput out) -> std::optional<std::vector<std::uint8_t>> {
    jcodecs::JpegOptions o;
    o.output = out;
    o.max_bytes = max_output;
    auto img = jcodecs::decode_jpeg(data, o);
    if (!img) return std::nullopt;
    return std::move(img->samples);
  };
  return d;
}

PdfResult<std::vector<std::uint8_t>> decode_dct_with(std::span<const std::uint8_t> jpeg, const DctDecoders& decoders) {
  return dct_chain(jpeg, decoders, true);
}

PdfResult<std::vector<std::uint8_t>> decode_dct(std::span<const std::uint8_t> jpeg, std::size_t max_output) {
  return dct_chain(jpeg, default_dct_decoders(max_output), true);
}

// The second attempt of dct_chain on its own, without the first decoder or a repair.
std::optional<std::vector<std::uint8_t>> decode_dct_alternate(std::span<const std::uint8_t> jpeg,
                                                              std::size_t max_output) {
  return second_dct(default_dct_decoders(max_output), jpeg, jcodecs::JpegOutput::Native);
}

// The fourth attempt of dct_chain on its own: the output form follows the component count of the
// first frame header.
std::optional<std::vector<std::uint8_t>> decode_dct_tolerant(std::span<const std::uint8_t> jpeg,
                                                             std::size_t max_output) {
  return second_dct(default_dct_decoders(max_output), jpeg, output_for_components(dct_frame_components(jpeg)));
}

// The two signs sit in different segments and may come in either order, so both flags are
// collected over the whole walk before they are judged.
bool has_adobe_rgb_marker(std::span<const std::uint8_t> d) noexcept {
  bool untransformed = false, even_rgb = false;
  walk_marker_segments(d, [&](std::uint8_t m, std::size_t pos, std::size_t len) {
    // A length above 13 puts offset 15, the transform byte of an Adobe segment, inside the
    // segment; 0 there means no colour transform.
    if (m == 0xEE && len > 13 && d[pos + 15] == 0) untransformed = true;
    if ((m == 0xC0 || m == 0xC2) && three_even_components(d, pos)) even_rgb = true;
  });
  return untransformed && even_rgb;
}

bool is_raw_rgb_jpeg(std::span<const std::uint8_t> d) noexcept {
  std::optional<std::size_t> last_frame;
  bool jfif = false, adobe = false;
  walk_marker_segments(d, [&](std::uint8_t m, std::size_t pos, std::size_t len) {
    if (m == 0xC0 || m == 0xC2) last_frame = pos;
    if (m == 0xE0 && len > 6 && jpeg_text_at(d, pos + 4, std::string_view("JFIF\0", 5))) jfif = true;
    if (m == 0xEE && len > 6 && jpeg_text_at(d, pos + 4, "Adobe")) adobe = true;
  });
  // JFIF data has YCbCr colours by definition and an Adobe segment states its own transform, so
  // either one rules out a guess from the component ids.
  if (!last_frame || jfif || adobe) return false;
  const std::size_t f = *last_frame;
  if (!three_even_components(d, f)) return false;
  // Ids 1, 2, 3 are the usual ones of YCbCr; other ids, such as the letters R, G, B, are taken as
  // raw RGB.
  return !(d[f + 10] == 1 && d[f + 13] == 2 && d[f + 16] == 3);
}

bool needs_ycck_override(std::span<const std::uint8_t> d) noexcept {
  std::optional<std::size_t> last_frame;
  bool ycck = false;
  walk_marker_segments(d, [&](std::uint8_t m, std::size_t pos, std::size_t len) {
    if (m == 0xC0 || m == 0xC2) last_frame = pos;
    if (m == 0xEE && len > 13 && jpeg_text_at(d, pos + 4, "Adobe") && d[pos + 9] != 0 && d[pos + 15] == 2) ycck = true;
  });
  // Judged by the last frame header of the walk. The size check is needed because a segment can be
  // whole and still too short to hold a component count.
  return ycck && last_frame && *last_frame + 9 < d.size() && d[*last_frame + 9] == 4;
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> jpeg_dimensions(std::span<const std::uint8_t> d) noexcept {
  if (!starts_jpeg(d)) return std::nullopt;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> out;
  walk_frames(d, 4, [&](std::uint8_t m, std::size_t pos) {
    if (!is_frame_marker(m) || pos + 9 >= d.size()) return false;
    std::uint16_t height = be16_at(d, pos + 5);
    // A height of 0 leaves it open until a DNL marker, and 0xFFFF is treated alike. Without such a
    // marker the value stays as read, so a caller can get 0 or 0xFFFF.
    if (height == 0 || height == 0xFFFF) {
      for (std::size_t i = 0; i + 5 < d.size(); ++i)
        if (d[i] == 0xFF && d[i + 1] == 0xDC) {
          height = be16_at(d, i + 4);
          break;
        }
    }
    // Width comes first in the pair, though the header stores the height before it.
    out.emplace(be16_at(d, pos + 7), height);
    return true;
  });
  return out;
}

// Changes the first frame header in place and leaves data without one as it is. A height of 1100,
// 0x044C, is written as 04 4C, high byte first.
void patch_jpeg_sof_height(std::span<std::uint8_t> d, std::uint16_t height) noexcept {
  if (!starts_jpeg(d)) return;
  walk_frames(d, 4, [&](std::uint8_t m, std::size_t pos) {
    if (!is_frame_marker(m)) return false;
    if (pos + 6 < d.size()) {
      d[pos + 5] = std::uint8_t(height >> 8);
      d[pos + 6] = std::uint8_t(height);
    }
    return true;
  });
}

// Undoes the filters in front of JPXDecode, so that the JPX data itself can be read. A failure
// returns raw as it came, without an error. No deref is passed, so a Filter entry that is a
// reference counts as absent.
std::vector<std::uint8_t> decode_pre_jpx(std::span<const std::uint8_t> raw, const PdfDict& stream_dict) {
  const std::vector<std::uint8_t> unchanged(raw.begin(), raw.end());
  auto list = parse_filters(stream_dict, nullptr);
  if (!list) return unchanged;
  const auto jpx = std::find(list->filters.begin(), list->filters.end(), Filter::JPXDecode);
  // For Flate followed by JPX this is 1. With JPX first, or no filters, it is 0 and nothing needs
  // undoing; without a JPX entry it is the whole list, and everything is decoded.
  const std::size_t n = std::size_t(jpx - list->filters.begin());
  if (n == 0) return unchanged;
  auto out = decode_stream(raw, std::span(list->filters).first(n), list->params, std::nullopt);
  if (!out) return unchanged;
  return std::move(*out);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> jpx_dimensions(std::span<const std::uint8_t> jpx) {
  auto h = jcodecs::read_jpx_header(jpx);
  if (!h) return std::nullopt;
  return std::pair{h->width, h->height};
}

// Asks the decoder not to resolve a palette and returns the depth beside the samples. Empty input
// gives no samples and a depth of 8 instead of an error.
PdfResult<std::pair<std::vector<std::uint8_t>, std::uint8_t>> decode_jpx_no_palette(std::span<const std::uint8_t> jpx,
                                                                                    std::size_t max_output) {
  if (jpx.empty()) return std::pair{std::vector<std::uint8_t>{}, std::uint8_t(8)};
  jcodecs::JpxOptions o;
  o.resolve_palette = false;
  o.max_bytes = max_output;
  auto img = jcodecs::decode_jpx(jpx, o);
  if (!img) return pdf_fail(PdfError::decompression("JPXDecode: " + img.error()));
  return std::pair{std::move(img->samples), img->depth};
}

bool jpx_is_rgba(std::span<const std::uint8_t> jpx) {
  auto h = jcodecs::read_jpx_header(jpx);
  return h && h->channels == 4 && h->has_alpha;
}

// The sizes are captured by value because the worker thread runs a copy of decode that may outlive
// the caller. The time settings stay at the defaults of Jbig2Worker.
Jbig2Worker default_jbig2_worker(std::size_t max_output, std::size_t shown_bytes) {
  Jbig2Worker w;
  w.decode = [max_output, shown_bytes](std::span<const std::uint8_t> data, std::span<const std::uint8_t> globals,
                                       const std::atomic<bool>& stop) {
    return jcodecs::decode_jbig2(data, globals, max_output, &stop, std::nullopt, shown_bytes);
  };
  return w;
}

// The integer division counts whole MiB: input below 1 MiB gets base alone, 2.5 MiB gets base plus
// twice per_mib.
std::chrono::milliseconds jbig2_time_limit(std::size_t input_bytes, const Jbig2Worker& worker) {
  return worker.base + worker.per_mib * std::int64_t(input_bytes / (std::size_t(1) << 20));
}

// Runs the decoder on a thread of its own and waits on a channel up to the time limit, because a
// running decode cannot be broken off from outside. After a time-out the caller goes on at once,
// while the worker may run on until the decoder heeds stop. A thread that cannot be started gives
// the same time-out error.
PdfResult<std::vector<std::uint8_t>> decode_jbig2_stage(std::span<const std::uint8_t> data,
                                                        std::optional<std::span<const std::uint8_t>> globals,
                                                        const Jbig2Worker& worker) {
  using Result = std::expected<Jbig2Worker::Bitmap, std::string>;
  auto channel = vorn_common::unbounded_channel<Result>();
  // Everything the worker reads is its own: it may outlive this call and
  // everything the caller holds.
  std::vector<std::uint8_t> input(data.begin(), data.end());
  std::vector<std::uint8_t> global_segments;
  if (globals) global_segments.assign(globals->begin(), globals->end());
  // Owned by this call and the worker together; a plain local would be gone while a late worker
  // still reads it.
  const auto stop = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread([tx = std::move(channel.sender), input = std::move(input), global_segments = std::move(global_segments),
                 decode = worker.decode, stop]() mutable {
      try {
        Result r = decode(input, global_segments, *stop);
        (void)tx.send(std::move(r));
      } catch (...) {
        // Ends without a result: the stage reports a time-out.
      }
    }).detach();
  } catch (const std::system_error&) {
    return pdf_fail(jbig2_timed_out());
  }
  const std::chrono::milliseconds limit = jbig2_time_limit(data.size(), worker);
  auto got = channel.receiver.recv_timeout(limit);
  if (!got) {
    // Relaxed order is enough: the flag guards no other data, it only asks the worker to stop.
    stop->store(true, std::memory_order_relaxed);
    // As for a decode that fails: the page would not say why the image
    // is missing.
    diagnostics::print_warning("JBIG2: the decode ran past its time limit of " + jbig2_limit_text(limit) +
                               "; the image is not drawn");
    return pdf_fail(jbig2_timed_out());
  }
  // got has two layers: the outer one says whether a result came in time, the inner one whether
  // the decode succeeded.
  if (!*got) {
    // The image is then not drawn, and the page would not say why.
    diagnostics::print_warning("JBIG2: " + got->error() + "; the image is not drawn");
    return pdf_fail(PdfError::decompression("JBIG2: " + got->error()));
  }
  // What the decoder passed over is missing from the image: said once, so
  // that a page that shows less than it should says why.
  if (!(*got)->warning.empty())
    diagnostics::print_warning("JBIG2: " + (*got)->warning + "; the image may miss what that part held");
  // The decoder's rows already have set pixels as 0 bits and the padding
  // as 1 bits.
  return std::move((*got)->rows);
}

std::vector<std::uint8_t> decode_ccitt_stage(std::span<const std::uint8_t> data, const PdfDict* params,
                                             std::size_t max_output) {
  std::int32_t k = 0;
  // These are the PDF format's defaults for entries the dictionary lacks; 0 rows means that the
  // height is not known.
  std::uint32_t columns = 1728, rows = 0;
  bool end_of_block = true, byte_align = false, black_is_1 = false;
  if (params) {
    if (auto v = params->get_int("K")) k = std::int32_t(std::uint32_t(std::uint64_t(*v)));
    // Keeps the low 16 bits, so the width lies in 0 to 65,535. A Rows value below is cut to 32
    // bits, and zero or a negative number counts as not given.
    if (auto v = params->get_int("Columns")) columns = std::uint32_t(std::uint64_t(*v) & 0xFFFF);
    if (auto v = params->get_int("Rows")) {
      const auto r = std::int32_t(std::uint32_t(std::uint64_t(*v)));
      rows = r > 0 ? std::uint32_t(r) : 0;
    }
    end_of_block = params->get_bool("EndOfBlock").value_or(true);
    byte_align = params->get_bool("EncodedByteAlign").value_or(false);
    black_is_1 = params->get_bool("BlackIs1").value_or(false);
  }
  vorn_codecs::CcittParams p;
  p.k = k;
  p.columns = columns;
  p.rows = rows;
  p.end_of_block = end_of_block;
  p.encoded_byte_align = byte_align;
  p.black_is_1 = black_is_1;
  p.max_decoded_bytes = max_output;
  CcittByteDecoder sink(black_is_1);
  const vorn_codecs::CcittOutcome first = vorn_codecs::ccitt_fax::decode_pixels(data, p, sink);
  // Only these two results lead to the second decoder; with any other status the first output is
  // taken as it is.
  const bool failed = first.status == vorn_codecs::CcittStatus::InvalidCode ||
                      first.status == vorn_codecs::CcittStatus::BadParameters;
  if (!failed) return std::move(sink.output);

  vorn_codecs::CcittParams q = p;
  q.rows = rows > 0 ? std::min<std::uint32_t>(rows, 65535) : 0;
  vorn_codecs::CcittPackedRows second = vorn_codecs::ccitt_fax::decode_packed(data, q, vorn_codecs::CcittMode::Tolerant);
  if (q.rows > 0 && columns > 0) {
    // Rows the tolerant decoder did not give are added as white, up to the full image but not past
    // max_output. 1728 columns take 216 bytes a row, so 100 rows want 21,600 bytes. White is 0x00
    // when black is 1 and 0xFF otherwise.
    const std::uint64_t want =
        std::min<std::uint64_t>(std::uint64_t(q.rows) * ((columns + 7) / 8), std::uint64_t(max_output));
    if (second.data.size() < want) second.data.resize(std::size_t(want), black_is_1 ? 0x00 : 0xFF);
  }
  // The longer output wins, with the padding above counted in, and a tie keeps the first
  // decoder's.
  if (second.data.size() > sink.output.size()) {
    print_ccitt_notice("[CCITT] " + first.message + "; decoded with the second CCITT decoder instead\n");
    return std::move(second.data);
  }
  print_ccitt_notice("[CCITT] decode warning: " + first.message + " (using partial data)\n");
  return std::move(sink.output);
}

void reset_ccitt_notice_for_tests() noexcept { g_ccitt_warned.store(false); }

}  // namespace vorn_pdf_reader::filters

namespace vorn_pdf_reader {

// Bits enter from the right, so the first pixel of eight ends up in the highest bit. White, white,
// black gives 110 with black_is_1 false and 001 with it true.
void CcittByteDecoder::pixel(bool black) {
  bits = std::uint8_t(bits << 1 | (black == black_is_1 ? 1 : 0));
  if (++bit_count == 8) {
    output.push_back(bits);
    bits = 0;
    bit_count = 0;
  }
}

// On a byte boundary whole bytes can be appended at once; inside a begun byte each pixel has to be
// shifted in. The loop counts in 64 bits because bytes * 8 can pass the range of uint32_t.
void CcittByteDecoder::byte_run(bool black, std::uint32_t bytes) {
  if (bit_count == 0) {
    output.insert(output.end(), bytes, black == black_is_1 ? 0xFF : 0x00);
    return;
  }
  for (std::uint64_t i = 0; i < std::uint64_t(bytes) * 8; ++i) pixel(black);
}

// Each row starts on a new byte, so a begun one is filled up with white on the right. After white,
// white, black with black_is_1 false, bits is 110, free_bits 5 and white 11111, which gives 0xDF.
// Without this call the next row would go on in the same byte.
void CcittByteDecoder::end_row() {
  if (bit_count == 0) return;
  const unsigned free_bits = 8u - bit_count;
  const std::uint8_t white = black_is_1 ? 0 : std::uint8_t((1u << free_bits) - 1);
  output.push_back(std::uint8_t(std::uint8_t(bits << free_bits) | white));
  bits = 0;
  bit_count = 0;
}

}  // namespace vorn_pdf_reader
