// The stream decoders of the file table's filter slots. Each refill empties
// the filter's output and fills it with the next chunk of decoded bytes, or
// sets `at_end`; sources are pulled through `read_byte` (and its bulk forms
// `read_source` and `read_source_some`), so a filter over a filter pulls on
// demand. A refill that has output ends where its next source byte would
// take a call of a procedure data source: the procedure is called when the
// filter needs more and has none, in the reader's context.

#include <algorithm>
#include <cstring>
#include <string>

#include "codecs/ascii85.h"
#include "core/file_store.h"
#include "core/filters.h"

namespace vorn_core {

namespace {

inline int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The white space eexec's hexadecimal form skips.
inline bool eexec_space(int c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::unexpected<IoError> decoder_error(std::string message) {
  return std::unexpected(IoError::other(std::move(message)));
}

// A decoder at the end of its data gives its buffers back: a filter stays
// in the table until it is closed or a collection finds it unreached, and
// a document may leave thousands (a filter in every glyph of a font).
void release(std::vector<std::uint8_t>& buffer) { std::vector<std::uint8_t>().swap(buffer); }

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers

FilterKind FilterKind::flate_decode(std::uint32_t predictor, std::uint32_t columns, std::uint32_t colors,
                                    std::uint32_t bits_per_component) {
  FlateDecode f;
  f.predictor = predictor;
  f.columns = columns;
  f.colors = colors;
  f.bits_per_component = bits_per_component;
  return FilterKind(std::move(f));
}

FilterKind FilterKind::lzw_decode(bool early_change) {
  LzwDecode z;
  z.decoder = LzwDecoder(early_change);
  return FilterKind(std::move(z));
}

FilterKind FilterKind::subfile_decode(std::int32_t eod_count, std::vector<std::uint8_t> eod_string) {
  SubFileDecode s;
  s.count_set = eod_string.empty() && eod_count > 0;
  s.left = eod_count;
  s.eod_count = eod_count;
  s.eod_string = std::move(eod_string);
  return FilterKind(std::move(s));
}

// ---------------------------------------------------------------------------
// Dispatch

IoResult<void> FileStore::refill_filter(FilterState& st, std::size_t wanted) {
  st.output.clear();
  st.read_pos = 0;
  switch (st.kind.index()) {
    case 0: return refill_ascii_hex(st);
    case 1: return refill_ascii85(st);
    case 2: return refill_run_length(st);
    case 3: return refill_flate(st);
    case 4: return refill_lzw(st);
    case 5:  // DCT
    case 6:  // JBIG2
    case 7:  // JPX
    case 9:  // CCITT fax
      return refill_whole_data(st);
    case 8: return refill_subfile(st);
    case 10: return refill_eexec(st, wanted);
    default:
      // Encode filters read as end of file.
      st.at_end = true;
      return {};
  }
}

// ---------------------------------------------------------------------------
// Text decoders

IoResult<void> FileStore::refill_ascii_hex(FilterState& st) {
  auto& out = st.output;
  int held = -1;
  for (;;) {
    if (held < 0 && !out.empty() && next_byte_calls(st.slot)) return {};
    auto b = read_byte(st.slot);
    if (!b) return std::unexpected(std::move(b.error()));
    if (*b == kEof || *b == '>') {
      if (held >= 0) out.push_back(std::uint8_t(held << 4));
      st.at_end = true;
      return {};
    }
    const int d = hex_value(*b);
    if (d < 0) continue;
    if (held < 0) {
      held = d;
      continue;
    }
    out.push_back(std::uint8_t(held * 16 + d));
    held = -1;
    if (out.size() >= kTextFilterChunk) return {};
  }
}

IoResult<void> FileStore::refill_ascii85(FilterState& st) {
  auto& k = std::get<FilterKind::Ascii85Decode>(st.kind.v);
  auto& out = st.output;
  while (out.size() < kTextFilterChunk) {
    if (!out.empty() && next_byte_calls(st.slot)) return {};
    auto b = read_byte(st.slot);
    if (!b) return std::unexpected(std::move(b.error()));
    if (*b == kEof) break;
    const int c = *b;
    if (c == 'z') {
      out.insert(out.end(), 4, 0);
      continue;
    }
    if (c == '~') {
      // The byte after "~" is taken whatever it is: the data ends here.
      auto after = read_byte(st.slot);
      if (!after) return std::unexpected(std::move(after.error()));
      break;
    }
    if (c < '!' || c > 'u') continue;
    k.digits[k.count++] = std::uint8_t(c - '!');
    if (k.count == 5) {
      std::uint8_t bytes[4];
      vorn_codecs::ascii85::decode_group(k.digits, bytes);
      out.insert(out.end(), bytes, bytes + 4);
      k.count = 0;
    }
  }
  if (out.size() >= kTextFilterChunk) return {};
  std::uint8_t tail[4];
  const std::size_t n = vorn_codecs::ascii85::decode_partial(k.digits, k.count, tail);
  out.insert(out.end(), tail, tail + n);
  k.count = 0;
  st.at_end = true;
  return {};
}

IoResult<void> FileStore::refill_run_length(FilterState& st) {
  auto& k = std::get<FilterKind::RunLengthDecode>(st.kind.v);
  using Phase = FilterKind::RunLengthDecode::Phase;
  auto& out = st.output;
  auto finish = [&] {
    k.phase = Phase::Ended;
    st.at_end = true;
  };
  while (out.size() < kTextFilterChunk) {
    if (!out.empty() && next_byte_calls(st.slot)) return {};
    switch (k.phase) {
      case Phase::LengthNext: {
        auto b = read_byte(st.slot);
        if (!b) return std::unexpected(std::move(b.error()));
        if (*b == kEof || *b == 128) {
          finish();
          return {};
        }
        if (*b < 128) {
          k.phase = Phase::CopyingLiterals;
          k.left = std::uint16_t(*b + 1);
        } else {
          auto r = read_byte(st.slot);
          if (!r) return std::unexpected(std::move(r.error()));
          if (*r == kEof) {
            finish();
            return {};
          }
          k.phase = Phase::Repeating;
          k.byte = std::uint8_t(*r);
          k.left = std::uint16_t(257 - *b);
        }
        break;
      }
      case Phase::CopyingLiterals: {
        const std::size_t want = std::min<std::size_t>(k.left, kTextFilterChunk - out.size());
        const std::size_t old = out.size();
        out.resize(old + want);
        auto got = read_source_some(st.slot, out.data() + old, want);
        if (!got) return std::unexpected(std::move(got.error()));
        out.resize(old + *got);
        k.left = std::uint16_t(k.left - *got);
        if (*got < want && !next_byte_calls(st.slot)) {
          finish();
          return {};
        }
        if (k.left == 0) k.phase = Phase::LengthNext;
        break;
      }
      case Phase::Repeating: {
        const std::size_t n = std::min<std::size_t>(k.left, kTextFilterChunk - out.size());
        out.insert(out.end(), n, k.byte);
        k.left = std::uint16_t(k.left - n);
        if (k.left == 0) k.phase = Phase::LengthNext;
        break;
      }
      case Phase::Ended:
        st.at_end = true;
        return {};
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// Flate with predictors

namespace {

// Decodes the PNG rows of `data` (type byte + n bytes each, continuing a row
// held from the last chunk) onto `out`.
void png_rows(FilterKind::FlateDecode& f, const std::uint8_t* data, std::size_t len, std::vector<std::uint8_t>& out) {
  const std::size_t n = std::size_t(f.row_length);
  const std::size_t d = std::size_t(f.pixel_distance);
  const std::size_t row_size = n + 1;
  auto decode_row = [&](std::uint8_t type, const std::uint8_t* src) {
    const std::size_t old = out.size();
    out.resize(old + n);
    std::memcpy(out.data() + old, src, n);
    std::span<std::uint8_t> row(out.data() + old, n);
    filters::apply_png_predictor(type, row, f.prev_row, d);
    f.prev_row.assign(row.begin(), row.end());
  };
  while (len > 0) {
    if (f.partial_row.empty() && len >= row_size) {
      decode_row(data[0], data + 1);
      data += row_size;
      len -= row_size;
      continue;
    }
    const std::size_t take = std::min(row_size - f.partial_row.size(), len);
    f.partial_row.insert(f.partial_row.end(), data, data + take);
    data += take;
    len -= take;
    if (f.partial_row.size() == row_size) {
      decode_row(f.partial_row[0], f.partial_row.data() + 1);
      f.partial_row.clear();
    }
  }
}

// Byte i of a row becomes x + byte i - d of the same row; rows run on from
// chunk to chunk, the decoded part of the current row kept in `partial_row`.
void tiff_rows(FilterKind::FlateDecode& f, const std::uint8_t* data, std::size_t len, std::vector<std::uint8_t>& out) {
  const std::size_t n = std::size_t(f.row_length);
  const std::size_t d = std::size_t(f.pixel_distance);
  auto& row = f.partial_row;
  const std::size_t old = out.size();
  out.resize(old + len);
  std::uint8_t* dst = out.data() + old;
  for (std::size_t i = 0; i < len; ++i) {
    const std::size_t col = row.size();
    const std::uint8_t v = col >= d ? std::uint8_t(data[i] + row[col - d]) : data[i];
    dst[i] = v;
    row.push_back(v);
    if (row.size() == n) row.clear();
  }
}

}  // namespace

IoResult<void> FileStore::refill_flate(FilterState& st) {
  auto& f = std::get<FilterKind::FlateDecode>(st.kind.v);
  auto& out = st.output;
  const std::uint8_t pred = std::uint8_t(f.predictor & 0xFF);
  const bool png = pred >= 10 && pred <= 15;
  const bool tiff = pred == 2;
  if ((png || tiff) && !f.geometry_ready) {
    auto g = filters::predictor_geometry(f.columns, f.colors, f.bits_per_component);
    if (!g || g->row_length > kMaxPredictorRow)
      return decoder_error("predictor row too long: Columns " + std::to_string(f.columns) + ", Colors " +
                           std::to_string(f.colors) + ", BitsPerComponent " +
                           std::to_string(f.bits_per_component));
    if (g->row_length == 0 || g->pixel_distance == 0)
      return decoder_error("predictor row of no bytes: Columns " + std::to_string(f.columns) + ", Colors " +
                           std::to_string(f.colors) + ", BitsPerComponent " +
                           std::to_string(f.bits_per_component));
    f.row_length = g->row_length;
    f.pixel_distance = g->pixel_distance;
    f.geometry_ready = true;
  }
  // At the end of the data, an incomplete PNG row is handed out as it came.
  auto finish = [&] {
    if (png && !f.partial_row.empty()) {
      out.insert(out.end(), f.partial_row.begin(), f.partial_row.end());
      f.partial_row.clear();
    }
    release(f.input);
    release(f.chunk);
    f.input_pos = f.input_end = 0;
    st.at_end = true;
  };
  for (;;) {
    if (f.input_pos == f.input_end && !f.inflater_full) {
      f.input.resize(kCodecFilterInput);
      f.input_pos = f.input_end = 0;
      auto got = read_source_some(st.slot, f.input.data(), kCodecFilterInput);
      if (!got) return std::unexpected(std::move(got.error()));
      f.input_end = *got;
      if (*got == 0) {
        finish();
        return {};
      }
    }
    f.chunk.resize(kCodecFilterChunk);
    std::uint8_t* const dst = f.chunk.data();
    const FlateResult r =
        f.inflater.inflate(f.input.data() + f.input_pos, f.input_end - f.input_pos, dst, kCodecFilterChunk);
    f.input_pos += r.consumed;
    f.inflater_full = r.produced == kCodecFilterChunk;
    if (png)
      png_rows(f, dst, r.produced, out);
    else if (tiff)
      tiff_rows(f, dst, r.produced, out);
    else
      out.insert(out.end(), dst, dst + r.produced);
    if (r.status == FlateStatus::Error) return decoder_error("zlib decompress error: " + f.inflater.message());
    if (r.status == FlateStatus::StreamEnd) {
      // Bytes read past the end of the compressed data belong to whatever
      // follows it in the source: hand them back.
      if (f.input_pos < f.input_end)
        putback_bytes(st.slot, std::span(f.input.data() + f.input_pos, f.input_end - f.input_pos));
      f.input_pos = f.input_end = 0;
      finish();
      return {};
    }
    if (r.status == FlateStatus::NeedMore && f.input_pos < f.input_end) {
      // Input the inflater will not take: nothing more can come.
      finish();
      return {};
    }
    if (!out.empty()) return {};
  }
}

// ---------------------------------------------------------------------------
// LZW

IoResult<void> FileStore::refill_lzw(FilterState& st) {
  auto& z = std::get<FilterKind::LzwDecode>(st.kind.v);
  auto& out = st.output;
  z.chunk.resize(kCodecFilterChunk);
  for (;;) {
    if (z.input_pos == z.input_end) {
      z.input.resize(kCodecFilterInput);
      z.input_pos = z.input_end = 0;
      auto got = read_source_some(st.slot, z.input.data(), kCodecFilterInput);
      if (!got) return std::unexpected(std::move(got.error()));
      z.input_end = *got;
      if (*got == 0) {
        // Let the decoder hand out what it still holds.
        const LzwResult r = z.decoder.decode(nullptr, 0, z.chunk.data(), z.chunk.size());
        out.insert(out.end(), z.chunk.data(), z.chunk.data() + r.produced);
        release(z.input);
        release(z.chunk);
        st.at_end = true;
        return {};
      }
    }
    const LzwResult r = z.decoder.decode(z.input.data() + z.input_pos, z.input_end - z.input_pos, z.chunk.data(),
                                         kCodecFilterChunk);
    z.input_pos += r.consumed;
    out.insert(out.end(), z.chunk.data(), z.chunk.data() + r.produced);
    switch (r.status) {
      case LzwStatus::Done:
        if (z.input_pos < z.input_end)
          putback_bytes(st.slot, std::span(z.input.data() + z.input_pos, z.input_end - z.input_pos));
        z.input_pos = z.input_end = 0;
        release(z.input);
        release(z.chunk);
        st.at_end = true;
        return {};
      case LzwStatus::Error: return decoder_error("LZW decode error: " + std::string(z.decoder.message()));
      case LzwStatus::NoProgress:
        if (!out.empty()) return {};
        if (z.input_pos < z.input_end) {
          st.at_end = true;
          return {};
        }
        break;
      case LzwStatus::Ok:
        if (!out.empty()) return {};
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// SubFileDecode

IoResult<void> FileStore::refill_subfile(FilterState& st) {
  auto& k = std::get<FilterKind::SubFileDecode>(st.kind.v);
  auto& out = st.output;
  if (k.eod_string.empty()) {
    if (!k.count_set || k.left <= 0) {
      st.at_end = true;
      return {};
    }
    const std::size_t want = std::size_t(std::min<std::int64_t>(std::int64_t(kTextFilterChunk), k.left));
    out.resize(want);
    auto got = read_source_some(st.slot, out.data(), want);
    if (!got) return std::unexpected(std::move(got.error()));
    out.resize(*got);
    k.left -= std::int64_t(*got);
    if ((*got < want && !next_byte_calls(st.slot)) || k.left == 0) st.at_end = true;
    return {};
  }
  const std::vector<std::uint8_t>& eod = k.eod_string;
  // EODCount occurrences pass through; the next one ends the data and is
  // not passed on (embedded EPS data relies on that).
  const std::int64_t needed = std::int64_t{std::max(k.eod_count, 0)} + 1;
  // A long EOD string can swallow a whole piece as a partial match: go on
  // until there is a byte to hand out, so no read sees a false end.
  while (out.empty()) {
    for (std::size_t i = 0; i < kTextFilterChunk; ++i) {
      if (!out.empty() && next_byte_calls(st.slot)) return {};
      auto b = read_byte(st.slot);
      if (!b) return std::unexpected(std::move(b.error()));
      if (*b == kEof) {
        out.insert(out.end(), eod.begin(), eod.begin() + std::ptrdiff_t(k.match_len));
        k.match_len = 0;
        st.at_end = true;
        return {};
      }
      const std::uint8_t c = std::uint8_t(*b);
      if (c == eod[k.match_len]) {
        if (++k.match_len == eod.size()) {
          k.match_len = 0;
          if (++k.occurrences >= needed) {
            st.at_end = true;
            return {};
          }
          out.insert(out.end(), eod.begin(), eod.end());
        }
      } else {
        out.insert(out.end(), eod.begin(), eod.begin() + std::ptrdiff_t(k.match_len));
        out.push_back(c);
        k.match_len = 0;
      }
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// eexec

IoResult<void> FileStore::refill_eexec(FilterState& st, std::size_t wanted) {
  auto& k = std::get<FilterKind::EexecDecode>(st.kind.v);
  using Form = FilterKind::EexecDecode::Form;
  auto& out = st.output;
  auto decrypt = [&](std::uint8_t c) {
    const std::uint8_t p = filters::eexec_decrypt(c, k.r);
    if (k.skipped < 4)
      ++k.skipped;
    else
      out.push_back(p);
  };
  if (k.form == Form::Undecided) {
    std::uint8_t first[8];
    auto got = read_source(st.slot, first, sizeof first);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) {
      st.at_end = true;
      return {};
    }
    const bool hex =
        std::all_of(first, first + *got, [](std::uint8_t c) { return hex_value(c) >= 0 || eexec_space(c); });
    k.form = hex ? Form::Hexadecimal : Form::Raw;
    for (std::size_t i = 0; i < *got; ++i) {
      if (!hex) {
        decrypt(first[i]);
        continue;
      }
      const int d = hex_value(first[i]);
      if (d < 0) continue;
      if (k.held) {
        decrypt(std::uint8_t(k.held_digit * 16 + d));
        k.held = false;
      } else {
        k.held = true;
        k.held_digit = std::uint8_t(d);
      }
    }
  }
  while (out.empty() && !st.at_end) {
    if (k.form == Form::Raw) {
      auto b = read_byte(st.slot);
      if (!b) return std::unexpected(std::move(b.error()));
      if (*b == kEof) {
        st.at_end = true;
        break;
      }
      decrypt(std::uint8_t(*b));
      continue;
    }
    int hi = -1;
    if (k.held) {
      hi = k.held_digit;
      k.held = false;
    } else {
      for (;;) {
        auto b = read_byte(st.slot);
        if (!b) return std::unexpected(std::move(b.error()));
        if (*b == kEof) break;
        if (eexec_space(*b)) continue;
        hi = hex_value(*b);
        break;
      }
      if (hi < 0) {
        st.at_end = true;
        break;
      }
    }
    int lo = 0;
    for (;;) {
      auto b = read_byte(st.slot);
      if (!b) return std::unexpected(std::move(b.error()));
      if (*b == kEof) break;
      if (eexec_space(*b)) continue;
      lo = std::max(hex_value(*b), 0);
      break;
    }
    decrypt(std::uint8_t(hi * 16 + lo));
  }
  if (!st.at_end && out.size() < wanted) decrypt_eexec_window(st, std::min(wanted, kTextFilterChunk));
  return {};
}

// Byte for byte what the loop above does, for as long as the source's
// window has bytes and the reader wants more: a readstring of a charstring
// is decoded in one refill instead of one per byte.
void FileStore::decrypt_eexec_window(FilterState& st, std::size_t wanted) {
  auto& k = std::get<FilterKind::EexecDecode>(st.kind.v);
  using Form = FilterKind::EexecDecode::Form;
  auto& out = st.output;
  FileEntry& source = entries_[st.slot];
  const std::uint8_t* p = source.cur_;
  const std::uint8_t* const end = source.end_;
  if (k.form == Form::Raw) {
    for (; p != end && out.size() < wanted; ++p) {
      const std::uint8_t plain = filters::eexec_decrypt(*p, k.r);
      if (k.skipped < 4)
        ++k.skipped;
      else
        out.push_back(plain);
    }
  } else {
    while (p != end && out.size() < wanted) {
      const std::uint8_t c = *p++;
      if (eexec_space(c)) continue;
      if (!k.held) {
        const int hi = hex_value(c);
        if (hi < 0) {
          // As above: a high digit that is none ends the data.
          st.at_end = true;
          break;
        }
        k.held = true;
        k.held_digit = std::uint8_t(hi);
        continue;
      }
      k.held = false;
      const std::uint8_t plain = filters::eexec_decrypt(std::uint8_t(k.held_digit * 16 + std::max(hex_value(c), 0)), k.r);
      if (k.skipped < 4)
        ++k.skipped;
      else
        out.push_back(plain);
    }
  }
  source.cur_ = p;
}

}  // namespace vorn_core
