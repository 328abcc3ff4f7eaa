#include "pdf_writer/pdf_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "codecs/deflate_pieces.h"
#include "codecs/flate.h"
#include "codecs/predictors.h"
#include "codecs/sha256.h"
#include "common/fatal.h"

namespace vorn_pdf_writer {

namespace {
namespace file_structure {

void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

void append_uint(Bytes& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.insert(out.end(), buf, r.ptr);
}

constexpr std::uint8_t kPdfHeader[] = {'%', 'P', 'D', 'F', '-', '1', '.', '7', '\n', '%', 0xE2, 0xE3, 0xCF, 0xD3, '\n'};
constexpr std::uint8_t kEndObject[] = {'\n', 'e', 'n', 'd', 'o', 'b', 'j', '\n'};

// One entry of the cross-reference table: where the object starts, or a
// free entry for a number without a body (no object starts at 0).
void append_entry(Bytes& out, std::uint64_t offset) {
  if (offset == 0) {
    append(out, "0000000000 00000 f\r\n");
    return;
  }
  char entry[32];
  std::snprintf(entry, sizeof entry, "%010llu 00000 n\r\n", static_cast<unsigned long long>(offset));
  append(out, entry);
}

void append_trailer(Bytes& out, std::uint32_t max_id, std::uint32_t root, std::optional<std::uint32_t> info,
                    std::uint64_t xref_at) {
  append(out, "trailer\n<</Size ");
  append_uint(out, std::uint64_t{max_id} + 1);
  append(out, " /Root ");
  append_uint(out, root);
  append(out, " 0 R");
  if (info) {
    append(out, " /Info ");
    append_uint(out, *info);
    append(out, " 0 R");
  }
  append(out, ">>\nstartxref\n");
  append_uint(out, xref_at);
  append(out, "\n%%EOF\n");
}

// One deflater a level and thread, begun again for each stream: setting
// zlib up takes longer than deflating a small stream (a short page's
// content, a font's maps), and its memory, given back at each end, came
// back as fresh pages.
vorn_codecs::Deflater& kept_deflater(int level) {
  struct Kept {
    int level;
    std::optional<vorn_codecs::Deflater> deflater;
  };
  thread_local std::array<Kept, 2> kept{Kept{6, std::nullopt}, Kept{1, std::nullopt}};
  Kept& k = level == kept[0].level ? kept[0] : kept[1];
  if (!k.deflater || !k.deflater->reset()) k.deflater.emplace(level);
  return *k.deflater;
}

// Counts what went out so that the cross-reference offsets need no seeking.
class CountingSink {
 public:
  explicit CountingSink(ByteSink& out) : out_(out) {}
  std::expected<void, std::string> put(std::span<const std::uint8_t> bytes) {
    offset_ += bytes.size();
    return out_.write(bytes);
  }
  std::expected<void, std::string> put(std::string_view s) {
    return put(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }
  std::uint64_t offset() const { return offset_; }

 private:
  ByteSink& out_;
  std::uint64_t offset_ = 0;
};

// How much of a large image's samples is deflated both ways to choose.
constexpr std::size_t kPredictorSampleBytes = 128 * 1024;

// Rows [first, first + count) of the samples through the PNG predictors.
Bytes predicted_rows(std::span<const std::uint8_t> samples, const vorn_codecs::PredictorGeometry& g, std::size_t first,
                     std::size_t count) {
  const auto row = static_cast<std::size_t>(g.row_length);
  Bytes out;
  out.reserve(count * (row + 1));
  const std::span<const std::uint8_t> above =
      first == 0 ? std::span<const std::uint8_t>() : samples.subspan((first - 1) * row, row);
  vorn_codecs::predictors::encode_png_rows(samples.subspan(first * row, count * row), row,
                                           static_cast<std::size_t>(g.pixel_distance), above, out);
  return out;
}

// The samples deflated with their rows through the PNG predictors, when
// that makes them smaller than deflated as they are: decided on the whole
// of a small image, and on a band of rows from the middle of a large one,
// so that a large image is deflated whole once. Nothing for samples that
// are no whole number of rows.
std::optional<Bytes> deflated_predicted_rows(std::span<const std::uint8_t> samples, const SampleRows& rows) {
  const auto g = vorn_codecs::predictors::predictor_geometry(rows.columns, rows.colors, rows.bits_per_component);
  if (!g || g->row_length == 0 || samples.size() < 64 || samples.size() % g->row_length != 0) return std::nullopt;
  const auto row = static_cast<std::size_t>(g->row_length);
  const std::size_t count = samples.size() / row;
  const std::size_t band = std::clamp<std::size_t>(kPredictorSampleBytes / row, 1, count);
  const std::size_t first = (count - band) / 2;
  const std::size_t plain = deflate_stream(samples.subspan(first * row, band * row), StreamContent::Samples).size();
  if (band == count) {
    Bytes predicted = deflate_stream(predicted_rows(samples, *g, 0, count), StreamContent::Samples);
    if (predicted.size() >= plain || predicted.size() >= samples.size()) return std::nullopt;
    return predicted;
  }
  if (deflate_stream(predicted_rows(samples, *g, first, band), StreamContent::Samples).size() >= plain)
    return std::nullopt;
  Bytes predicted = deflate_stream(predicted_rows(samples, *g, 0, count), StreamContent::Samples);
  if (predicted.size() >= samples.size()) return std::nullopt;
  return predicted;
}

}  // namespace file_structure
}  // namespace

Bytes deflate_stream(std::span<const std::uint8_t> data, StreamContent content) {
  const bool samples = content == StreamContent::Samples;
  if (data.size() >= 4096 && (data.size() <= kSmallStreamBytes || samples)) {
    // A zlib stream around one raw deflate stream of the whole buffer,
    // which libdeflate makes at level 6 in about half of zlib's time at
    // that level, and a little smaller for text pages (below 4 KiB zlib's
    // come out a few bytes shorter). Its level 4 takes a third of zlib's
    // time but makes vector pages 5 % larger than zlib does; text it
    // makes 3.5 % larger than its level 6. The header's level field says
    // which (default or fast). Samples, which may be large, are written
    // straight into the stream.
    const bool text = content == StreamContent::MostlyText;
    Bytes out{0x78, static_cast<std::uint8_t>(text ? 0x5E : 0x9C)};
    if (samples ? vorn_codecs::deflate_pieces::append_whole(data, 6, out)
                : vorn_codecs::deflate_pieces::append_piece(data, text ? 4 : 6, true, out)) {
      const std::uint32_t adler = vorn_codecs::deflate_pieces::adler32(1, data);
      for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(adler >> shift));
      return out;
    }
  }
  vorn_codecs::Deflater& deflater = file_structure::kept_deflater(samples || data.size() <= kSmallStreamBytes ? 6 : 1);
  Bytes out;
  std::uint8_t chunk[16384];
  std::size_t at = 0;
  for (;;) {
    const auto r = deflater.deflate(data.data() + at, data.size() - at, chunk, sizeof chunk, true);
    at += r.consumed;
    out.insert(out.end(), chunk, chunk + r.produced);
    if (r.status == vorn_codecs::FlateStatus::StreamEnd) break;
    if (r.status == vorn_codecs::FlateStatus::Error) vorn_common::fatal("deflate of a PDF stream failed");
  }
  return out;
}

PdfWriter::PdfWriter() { objects_.resize(1); }

std::size_t PdfWriter::DigestHash::operator()(const Digest& d) const noexcept {
  std::size_t h = 0;
  std::memcpy(&h, d.data(), sizeof h);
  return h;
}

void PdfWriter::ensure_slot(std::uint32_t number) {
  if (objects_.size() <= number) objects_.resize(std::size_t{number} + 1);
}

void PdfWriter::store(std::uint32_t number, Bytes body) {
  ensure_slot(number);
  if (!objects_[number]) pending_.push_back(number);
  objects_[number] = std::move(body);
  max_filled_ = std::max(max_filled_, number);
}

std::uint32_t PdfWriter::alloc_id() {
  const std::uint32_t id = next_id_++;
  ensure_slot(id);
  return id;
}

void PdfWriter::set_object(std::uint32_t number, const PdfObj& value) {
  Bytes body;
  value.write_to(body);
  store(number, std::move(body));
}

std::uint32_t PdfWriter::add_object(const PdfObj& value) {
  Bytes body;
  value.write_to(body);
  std::optional<Digest> key;
  if (sharing_) {
    vorn_codecs::Sha256 h;
    static constexpr std::uint8_t kObject[] = {'o'};
    h.update(kObject);
    h.update(body);
    key = h.finish();
    if (const auto it = shared_.find(*key); it != shared_.end()) return it->second;
  }
  const std::uint32_t id = alloc_id();
  store(id, std::move(body));
  if (key) shared_.emplace(*key, id);
  return id;
}

std::optional<PdfWriter::Digest> PdfWriter::stream_key(std::uint8_t kind, const PdfDictEntries& entries,
                                                       std::span<const std::uint8_t> data,
                                                       std::span<const std::uint8_t> shape) const {
  if (!sharing_) return std::nullopt;
  // Known by the caller's entries and the data before compression, so
  // that a stream seen before is not compressed again.
  Bytes head;
  PdfObj::dict(entries).write_to(head);
  vorn_codecs::Sha256 h;
  const std::uint8_t kinds[] = {kind};
  h.update(kinds);
  const std::uint64_t head_size = head.size();
  h.update(std::span(reinterpret_cast<const std::uint8_t*>(&head_size), sizeof head_size));
  h.update(head);
  // (An empty span may carry no pointer, which the hasher must not see.)
  if (!shape.empty()) h.update(shape);
  if (!data.empty()) h.update(data);
  return h.finish();
}

std::uint32_t PdfWriter::add_stream(PdfDictEntries entries, std::span<const std::uint8_t> data, bool compress,
                                    StreamContent content) {
  const std::optional<Digest> key = stream_key(compress ? 'z' : 's', entries, data);
  if (key)
    if (const auto it = shared_.find(*key); it != shared_.end()) return it->second;
  const std::uint32_t id = alloc_id();
  set_stream(id, std::move(entries), data, compress, content);
  if (key) shared_.emplace(*key, id);
  return id;
}

std::uint32_t PdfWriter::add_image_stream(PdfDictEntries entries, std::span<const std::uint8_t> samples,
                                          const SampleRows& rows) {
  // The rows' shape is part of what the stream is: it decides how it is coded.
  const std::uint32_t shape[] = {rows.columns, rows.colors, rows.bits_per_component};
  const std::optional<Digest> key =
      stream_key('i', entries, samples, std::span(reinterpret_cast<const std::uint8_t*>(shape), sizeof shape));
  if (key)
    if (const auto it = shared_.find(*key); it != shared_.end()) return it->second;
  const std::uint32_t id = alloc_id();
  if (std::optional<Bytes> predicted = file_structure::deflated_predicted_rows(samples, rows)) {
    PdfDictEntries filter;
    push_entry(filter, "Filter", PdfObj::name("FlateDecode"));
    PdfDictEntries parms;
    push_entry(parms, "Predictor", PdfObj::integer(15));
    push_entry(parms, "Colors", PdfObj::integer(rows.colors));
    push_entry(parms, "BitsPerComponent", PdfObj::integer(rows.bits_per_component));
    push_entry(parms, "Columns", PdfObj::integer(rows.columns));
    push_entry(filter, "DecodeParms", PdfObj::dict(std::move(parms)));
    store_stream(id, std::move(entries), *predicted, std::move(filter));
  } else {
    set_stream(id, std::move(entries), samples, true, StreamContent::Samples);
  }
  if (key) shared_.emplace(*key, id);
  return id;
}

std::optional<std::uint32_t> PdfWriter::carried_number(const vorn_graphics::CarriedSource& source) const {
  if (const auto it = carried_.find(source); it != carried_.end()) return it->second;
  return std::nullopt;
}

void PdfWriter::note_carried(const vorn_graphics::CarriedSource& source, std::uint32_t number) {
  carried_.insert_or_assign(source, number);
}

void PdfWriter::set_stream(std::uint32_t id, PdfDictEntries entries, std::span<const std::uint8_t> data,
                           bool compress, StreamContent content) {
  Bytes packed;
  bool use_packed = false;
  if (compress) {
    packed = deflate_stream(data, content);
    use_packed = packed.size() < data.size();
  }
  PdfDictEntries filter;
  if (use_packed) push_entry(filter, "Filter", PdfObj::name("FlateDecode"));
  store_stream(id, std::move(entries), use_packed ? std::span<const std::uint8_t>(packed) : data, std::move(filter));
}

void PdfWriter::store_stream(std::uint32_t id, PdfDictEntries entries, std::span<const std::uint8_t> payload,
                             PdfDictEntries filter) {
  push_entry(entries, "Length", PdfObj::integer(static_cast<std::int64_t>(payload.size())));
  for (auto& entry : filter) entries.push_back(std::move(entry));
  Bytes body;
  PdfObj::dict(std::move(entries)).write_to(body);
  file_structure::append(body, "\nstream\n");
  body.insert(body.end(), payload.begin(), payload.end());
  file_structure::append(body, "\nendstream");
  store(id, std::move(body));
}

const std::optional<Bytes>* PdfWriter::body(std::uint32_t number) const {
  if (number >= objects_.size()) return nullptr;
  return &objects_[number];
}

std::expected<void, std::string> PdfWriter::put(std::span<const std::uint8_t> bytes) {
  if (error_) return std::unexpected(*error_);
  if (!sink_) return {};
  if (auto r = sink_->write(bytes); !r) {
    error_ = r.error();
    return r;
  }
  written_ += bytes.size();
  return {};
}

std::expected<void, std::string> PdfWriter::begin_file(ByteSink& out) {
  sink_ = &out;
  written_ = 0;
  return put(std::span(file_structure::kPdfHeader));
}

std::expected<void, std::string> PdfWriter::flush_objects() {
  // Without a file of its own the writer keeps its bodies for write_pdf.
  if (!sink_) return {};
  std::sort(pending_.begin(), pending_.end());
  std::vector<std::uint32_t> numbers = std::move(pending_);
  pending_.clear();
  if (offsets_.size() < objects_.size()) offsets_.resize(objects_.size(), 0);
  Bytes line;
  for (const std::uint32_t n : numbers) {
    // Let go of the body whatever becomes of the writing: a file that
    // failed keeps no memory either.
    const Bytes body = std::move(*objects_[n]);
    objects_[n].reset();
    if (error_) continue;
    offsets_[n] = written_;
    line.clear();
    file_structure::append_uint(line, n);
    file_structure::append(line, " 0 obj\n");
    if (put(line) && put(body)) (void)put(std::span(file_structure::kEndObject));
  }
  if (error_) return std::unexpected(*error_);
  return {};
}

std::expected<void, std::string> PdfWriter::finish_file(std::uint32_t root, std::optional<std::uint32_t> info) {
  if (auto r = flush_objects(); !r) return r;
  return put_table(root, info);
}

std::expected<void, std::string> PdfWriter::put_table(std::uint32_t root, std::optional<std::uint32_t> info) {
  const std::uint64_t xref_at = written_;
  const std::uint32_t max_id = max_filled_;
  Bytes line;
  file_structure::append(line, "xref\n0 ");
  file_structure::append_uint(line, std::uint64_t{max_id} + 1);
  file_structure::append(line, "\n0000000000 65535 f\r\n");
  for (std::uint32_t n = 1; n <= max_id; ++n) {
    file_structure::append_entry(line, n < offsets_.size() ? offsets_[n] : 0);
    if (line.size() >= 8192) {
      if (auto r = put(line); !r) return r;
      line.clear();
    }
  }
  file_structure::append_trailer(line, max_id, root, info, xref_at);
  return put(line);
}

std::expected<void, std::string> PdfWriter::write_pdf(ByteSink& out, std::uint32_t root,
                                                      std::optional<std::uint32_t> info) const {
  file_structure::CountingSink sink(out);
  if (auto r = sink.put(std::span(file_structure::kPdfHeader)); !r) return r;

  std::vector<std::uint64_t> offsets(objects_.size(), 0);
  std::uint32_t max_id = 0;
  Bytes line;
  for (std::uint32_t n = 1; n < objects_.size(); ++n) {
    if (!objects_[n]) continue;
    offsets[n] = sink.offset();
    max_id = n;
    line.clear();
    file_structure::append_uint(line, n);
    file_structure::append(line, " 0 obj\n");
    if (auto r = sink.put(line); !r) return r;
    if (auto r = sink.put(*objects_[n]); !r) return r;
    if (auto r = sink.put(std::span(file_structure::kEndObject)); !r) return r;
  }

  const std::uint64_t xref_at = sink.offset();
  line.clear();
  file_structure::append(line, "xref\n0 ");
  file_structure::append_uint(line, std::uint64_t{max_id} + 1);
  file_structure::append(line, "\n0000000000 65535 f\r\n");
  for (std::uint32_t n = 1; n <= max_id; ++n) {
    file_structure::append_entry(line, offsets[n]);
    // The table of a large document goes out in pieces.
    if (line.size() >= 8192) {
      if (auto r = sink.put(line); !r) return r;
      line.clear();
    }
  }
  file_structure::append_trailer(line, max_id, root, info, xref_at);
  return sink.put(line);
}

}  // namespace vorn_pdf_writer
