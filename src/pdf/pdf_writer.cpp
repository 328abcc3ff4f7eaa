/*
 * Collects the numbered objects of a PDF document as serialized bytes and writes them out as one
 * file with its cross-reference table. A number is taken first and its body may be set later, so
 * objects can refer to one another before they exist. Each body sits in the slot of its own
 * number, and write_pdf walks the slots in ascending order, noting where each object starts. It
 * changes nothing in the writer, and it stops at the first write that fails.
 */
#include "pdf/pdf_writer.h"

#include <charconv>
#include <cstdio>

#include "codecs/flate.h"
#include "core/fatal.h"

namespace vorn_pdf {

namespace {

void writer_append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// The longest 64-bit value has 20 digits, so the buffer always suffices. to_chars adds no
// terminating zero, hence the end taken from r.ptr.
void writer_append_uint(Bytes& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.insert(out.end(), buf, r.ptr);
}

// Counts what went out so that the cross-reference offsets need no seeking.
class CountingSink {
 public:
  explicit CountingSink(ByteSink& out) : out_(out) {}
  std::expected<void, std::string> put(std::span<const std::uint8_t> bytes) {
    // Counts before the write, so the offset holds only while writes succeed; write_pdf returns on
    // the first failure and never uses it afterwards.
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

}  // namespace

// Packs in rounds through a fixed chunk until the stream's end is reported. Running out of input
// is not enough to stop, since packed bytes may still be waiting for room in the next chunk.
Bytes deflate_level1(std::span<const std::uint8_t> data) {
  vorn_codecs::Deflater deflater(1);
  Bytes out;
  std::uint8_t chunk[16384];
  std::size_t at = 0;
  for (;;) {
    const auto r = deflater.deflate(data.data() + at, data.size() - at, chunk, sizeof chunk, true);
    at += r.consumed;
    out.insert(out.end(), chunk, chunk + r.produced);
    if (r.status == vorn_codecs::FlateStatus::StreamEnd) break;
    if (r.status == vorn_codecs::FlateStatus::Error) vorn_core::fatal("deflate of a PDF stream failed");
  }
  return out;
}

// Slot 0 stays empty, because object number 0 is the head of the free list in the cross-reference
// table.
PdfWriter::PdfWriter() { objects_.resize(1); }

void PdfWriter::ensure_slot(std::uint32_t number) {
  if (objects_.size() <= number) objects_.resize(std::size_t{number} + 1);
}

// Reserves the number with an empty slot. If no body follows, write_pdf emits no object for it.
std::uint32_t PdfWriter::alloc_id() {
  const std::uint32_t id = next_id_++;
  ensure_slot(id);
  return id;
}

// Serializes at once, so later changes to the value have no effect here. A second call for the
// same number replaces the body.
void PdfWriter::set_object(std::uint32_t number, const PdfObj& value) {
  ensure_slot(number);
  Bytes body;
  value.write_to(body);
  objects_[number] = std::move(body);
}

std::uint32_t PdfWriter::add_stream(PdfDictEntries entries, std::span<const std::uint8_t> data, bool compress) {
  const std::uint32_t id = alloc_id();
  set_stream(id, std::move(entries), data, compress);
  return id;
}

void PdfWriter::set_stream(std::uint32_t id, PdfDictEntries entries, std::span<const std::uint8_t> data,
                           bool compress) {
  ensure_slot(id);
  Bytes packed;
  bool use_packed = false;
  if (compress) {
    packed = deflate_level1(data);
    // Very short or dense data can grow when packed; it is then stored as it is, without a Filter
    // entry.
    use_packed = packed.size() < data.size();
  }
  const std::span<const std::uint8_t> payload = use_packed ? std::span<const std::uint8_t>(packed) : data;
  // Length counts the payload as stored, after packing, and leaves out the line break before
  // "endstream".
  push_entry(entries, "Length", PdfObj::integer(static_cast<std::int64_t>(payload.size())));
  if (use_packed) push_entry(entries, "Filter", PdfObj::name("FlateDecode"));
  Bytes body;
  PdfObj::dict(std::move(entries)).write_to(body);
  writer_append(body, "\nstream\n");
  body.insert(body.end(), payload.begin(), payload.end());
  writer_append(body, "\nendstream");
  objects_[id] = std::move(body);
}

// Null means the number lies beyond the slots, while an empty optional means it is reserved
// without a body. The pointer leads into the slot vector, so adding objects can invalidate it.
const std::optional<Bytes>* PdfWriter::body(std::uint32_t number) const {
  if (number >= objects_.size()) return nullptr;
  return &objects_[number];
}

std::expected<void, std::string> PdfWriter::write_pdf(ByteSink& out, std::uint32_t root,
                                                      std::optional<std::uint32_t> info) const {
  CountingSink sink(out);
  // The four bytes above 0x7F in the second line tell transfer tools that the file is binary.
  static constexpr std::uint8_t kHeader[] = {'%', 'P', 'D', 'F', '-', '1', '.', '7', '\n',
                                             '%', 0xE2, 0xE3, 0xCF, 0xD3, '\n'};
  if (auto r = sink.put(std::span(kHeader)); !r) return r;

  std::vector<std::uint64_t> offsets(objects_.size(), 0);
  std::uint32_t max_id = 0;
  Bytes line;
  for (std::uint32_t n = 1; n < objects_.size(); ++n) {
    if (!objects_[n]) continue;
    offsets[n] = sink.offset();
    // Ends as the highest number with a body. With 1, 2 and 4 set and 3 and 5 only reserved it is
    // 4: Size becomes 5, 3 is listed as free and 5 does not appear.
    max_id = n;
    line.clear();
    writer_append_uint(line, n);
    writer_append(line, " 0 obj\n");
    if (auto r = sink.put(line); !r) return r;
    if (auto r = sink.put(*objects_[n]); !r) return r;
    if (auto r = sink.put(std::string_view("\nendobj\n")); !r) return r;
  }

  // Must be taken before any table text goes out, as startxref has to point at the word "xref".
  const std::uint64_t xref_at = sink.offset();
  line.clear();
  writer_append(line, "xref\n0 ");
  writer_append_uint(line, std::uint64_t{max_id} + 1);
  writer_append(line, "\n0000000000 65535 f\r\n");
  for (std::uint32_t n = 1; n <= max_id; ++n) {
    if (objects_[n]) {
      char entry[24];
      // Readers find an entry by its position, so each must be exactly 20 bytes: ten digits, a
      // space, five digits, a space, the letter and a two-byte line end.
      std::snprintf(entry, sizeof entry, "%010llu 00000 n\r\n", static_cast<unsigned long long>(offsets[n]));
      writer_append(line, entry);
    } else {
      writer_append(line, "0000000000 00000 f\r\n");
    }
    // The table of a large document goes out in pieces.
    if (line.size() >= 8192) {
      if (auto r = sink.put(line); !r) return r;
      line.clear();
    }
  }
  // Joins whatever part of the table is still in the buffer, and the last put sends both together.
  writer_append(line, "trailer\n<</Size ");
  writer_append_uint(line, std::uint64_t{max_id} + 1);
  writer_append(line, " /Root ");
  writer_append_uint(line, root);
  writer_append(line, " 0 R");
  if (info) {
    writer_append(line, " /Info ");
    writer_append_uint(line, *info);
    writer_append(line, " 0 R");
  }
  writer_append(line, ">>\nstartxref\n");
  writer_append_uint(line, xref_at);
  writer_append(line, "\n%%EOF\n");
  return sink.put(line);
}

}  // namespace vorn_pdf
