#include "pdf_reader/filters.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "codecs/ascii85.h"
#include "codecs/flate.h"
#include "codecs/lzw.h"
#include "codecs/predictors.h"
#include "common/text.h"
#include "pdf_reader/diagnostics.h"

namespace vorn_pdf_reader::filters {

namespace {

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
  std::optional<PdfObj> held;
  const PdfObj* direct = nullptr;
  const PdfObj* get() const { return held ? &*held : direct; }
};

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

PdfResult<std::vector<std::uint8_t>> flate_stage(std::span<const std::uint8_t> in, ChainLimit& limit) {
  FlateAttempt zlib = decode_flate_inner(in, true, limit.max);
  if (zlib.capped) limit.reached(Filter::FlateDecode);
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
  if (raw.data && !raw.data->empty()) {
    if (raw.capped) limit.reached(Filter::FlateDecode);
    return std::move(*raw.data);
  }
  return pdf_fail(flate_failed());
}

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

bool pdf_text_space(std::uint8_t c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

int hex_digit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

PdfResult<std::vector<std::uint8_t>> ascii_hex_stage(std::span<const std::uint8_t> in) {
  std::vector<std::uint8_t> out;
  out.reserve(in.size() / 2);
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
  if (high >= 0) out.push_back(std::uint8_t(high << 4));
  return out;
}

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
  put(tail, vorn_codecs::ascii85::decode_partial(digits, count, tail));
  return out;
}

std::vector<std::uint8_t> run_length_stage(std::span<const std::uint8_t> in, ChainLimit& limit) {
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  while (i < in.size()) {
    const std::uint8_t len = in[i++];
    if (len == 128) break;
    const std::size_t count = len < 128 ? std::size_t(len) + 1 : 257 - std::size_t(len);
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
  if (predictor != 2 && predictor < 10) return;
  const std::int64_t colors = params.get_int("Colors").value_or(1);
  const std::int64_t bits = params.get_int("BitsPerComponent").value_or(8);
  const std::int64_t columns = params.get_int("Columns").value_or(1);
  if (colors < 0 || bits < 0 || columns < 0) return;
  const auto geometry = vorn_codecs::predictors::predictor_geometry(std::uint64_t(columns), std::uint64_t(colors),
                                                                    std::uint64_t(bits));
  if (!geometry) return;
  const std::uint64_t row = geometry->row_length;
  const std::size_t len = data.size();
  if (predictor == 2) {
    if (row == 0) return;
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
  const std::size_t rows = len / std::size_t(row + 1);
  const std::size_t n = std::size_t(row);
  const std::size_t bpp = std::size_t(geometry->pixel_distance);
  std::uint8_t* p = data.data();
  for (std::size_t k = 0; k < rows; ++k) {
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

void apply_stage_predictor(std::vector<std::uint8_t>& data, const PdfDict* params) {
  if (!params) return;
  const auto predictor = params->get_int("Predictor");
  if (predictor && *predictor > 1) predict_in_place(data, *params, *predictor);
}

// The image stages come with the image codec glue; until then the chain
// reports them as filters it cannot decode.
PdfResult<std::vector<std::uint8_t>> image_stage(Filter f, std::span<const std::uint8_t>, const PdfDict*,
                                                 std::optional<std::span<const std::uint8_t>>) {
  return pdf_fail(PdfError::unsupported_filter(filter_name(f)));
}

}  // namespace

std::string_view filter_name(Filter f) noexcept {
  switch (f) {
#define VORN_PDF_FILTER_NAME(k) \
  case Filter::k: return #k;
    VORN_PDF_FILTERS(VORN_PDF_FILTER_NAME)
#undef VORN_PDF_FILTER_NAME
  }
  return {};
}

PdfResult<FilterList> parse_filters(const PdfDict& dict, const ObjectDeref* deref) {
  FilterList out;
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
      out.params.emplace_back(*d);
    } else if (const PdfArray* list = parms->as_array()) {
      for (const PdfObj& e : *list) {
        const Followed item = follow(&e, deref);
        const PdfDict* d = item.get() ? item.get()->dict_or_stream_dict() : nullptr;
        out.params.push_back(d ? std::optional<PdfDict>(*d) : std::nullopt);
      }
    }
  }
  if (out.params.size() < out.filters.size()) out.params.resize(out.filters.size());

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
                                                   std::size_t max_output) {
  if (filter_list.empty()) return std::vector<std::uint8_t>(data.begin(), data.end());
  ChainLimit limit{max_output};
  // The first stage reads the caller's bytes in place; later ones the
  // output of the stage before.
  std::vector<std::uint8_t> current;
  for (std::size_t i = 0; i < filter_list.size(); ++i) {
    const std::span<const std::uint8_t> in = i == 0 ? data : std::span<const std::uint8_t>(current);
    const PdfDict* p = i < params.size() && params[i] ? &*params[i] : nullptr;
    PdfResult<std::vector<std::uint8_t>> out;
    switch (filter_list[i]) {
      case Filter::FlateDecode:
        out = flate_stage(in, limit);
        if (out) apply_stage_predictor(*out, p);
        break;
      case Filter::LZWDecode:
        out = lzw_stage(in, p, limit);
        if (out) apply_stage_predictor(*out, p);
        break;
      case Filter::ASCIIHexDecode: out = ascii_hex_stage(in); break;
      case Filter::ASCII85Decode: out = ascii85_stage(in, limit); break;
      case Filter::RunLengthDecode: out = run_length_stage(in, limit); break;
      case Filter::DCTDecode:
      case Filter::CCITTFaxDecode:
      case Filter::JPXDecode:
      case Filter::JBIG2Decode: out = image_stage(filter_list[i], in, p, jbig2_globals); break;
    }
    if (!out) return pdf_fail(std::move(out.error()));
    current = std::move(*out);
  }
  return current;
}

std::vector<std::uint8_t> apply_predictor(std::span<const std::uint8_t> data, const PdfDict& params,
                                          std::int64_t predictor) {
  std::vector<std::uint8_t> out(data.begin(), data.end());
  predict_in_place(out, params, predictor);
  return out;
}

bool raw_flate_extends(std::span<const std::uint8_t> partial, std::span<const std::uint8_t> raw) {
  if (raw.size() <= partial.size() || !std::equal(partial.begin(), partial.end(), raw.begin())) return false;
  const std::size_t w = std::min<std::size_t>(64, raw.size() - partial.size());
  const auto more = raw.subspan(partial.size(), w);
  const std::size_t text = std::size_t(std::count_if(more.begin(), more.end(), looks_like_text));
  return text * 5 >= w * 4;
}

FlateAttempt decode_flate_inner(std::span<const std::uint8_t> data, bool zlib_header, std::size_t max_output) {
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
  const std::size_t guess = data.size() <= SIZE_MAX / 3 ? data.size() * 3 : SIZE_MAX;
  std::vector<std::uint8_t> out(std::min(hard, std::max(kMinFirst, guess)));
  struct Piece {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t cap = 0, used = 0;
  };
  std::vector<Piece> pieces;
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
    if (r.consumed == 0 && r.produced == 0) break;
  }
  if (!pieces.empty()) {
    out.reserve(used);
    for (const Piece& p : pieces) out.insert(out.end(), p.bytes.get(), p.bytes.get() + p.used);
  }
  FlateAttempt a;
  if (used > max_output) {
    used = max_output;
    a.capped = true;
  }
  out.resize(used);
  a.clean = !error;
  if (error && used == 0) {
    a.data = pdf_fail(PdfError::decompression("flate: " + inflater.message()));
  } else {
    a.data = std::move(out);
  }
  return a;
}

}  // namespace vorn_pdf_reader::filters
