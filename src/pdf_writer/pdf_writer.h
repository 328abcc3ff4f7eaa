#pragma once
// The object store of one document and the file layout: object numbers are
// handed out in order, each body is kept as its finished bytes until it is
// written, and the file goes out in one pass with a classic cross-reference
// table. A document can be written whole at the end (write_pdf) or in
// pieces as it grows (begin_file, flush_objects, finish_file), so that what
// is written no longer takes memory.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "graphics/carried_object.h"
#include "pdf_writer/pdf_objects.h"

namespace vorn_pdf_writer {

// Where a written file goes. The first failure ends the writing; its text
// is the system's error text.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) = 0;
  // What was written so far reaches its place (a file's buffer is written
  // out).
  virtual std::expected<void, std::string> flush() { return {}; }
  // Flushes and ends the writing (a file is closed).
  virtual std::expected<void, std::string> close() { return flush(); }
};

class MemorySink final : public ByteSink {
 public:
  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return {};
  }
  Bytes data;
};

// What a stream holds, for how hard its data is deflated. The text of a
// page (hex strings and TJ arrays) comes within 4 % of the lazy parse of
// level 6 by the greedy one of level 4 in three quarters of its time;
// paths, images and font programs lose more, and keep level 6. Image
// samples are deflated at level 6 whatever their size.
enum class StreamContent : std::uint8_t { Mixed, MostlyText, Samples };

// How an image's samples lie in rows, for the PNG predictors.
struct SampleRows {
  std::uint32_t columns = 0;
  std::uint32_t colors = 1;
  std::uint32_t bits_per_component = 8;
};

class PdfWriter {
 public:
  PdfWriter();

  std::uint32_t alloc_id();
  // Serialises the value into slot `number`, replacing what it held.
  void set_object(std::uint32_t number, const PdfObj& value);
  // A new number holding the value (while sharing, see SharingScope).
  std::uint32_t add_object(const PdfObj& value);
  // A new number holding a stream: the caller's entries, then Length and,
  // when compression is asked for and makes the data shorter, Filter.
  std::uint32_t add_stream(PdfDictEntries entries, std::span<const std::uint8_t> data, bool compress,
                           StreamContent content = StreamContent::Mixed);
  // The same stream under a number taken before.
  void set_stream(std::uint32_t number, PdfDictEntries entries, std::span<const std::uint8_t> data, bool compress,
                  StreamContent content = StreamContent::Mixed);
  // A new number holding an image's samples, compressed as add_stream
  // compresses Samples; their rows go through the PNG predictors (with
  // the DecodeParms that say so) when a part of them deflates smaller so.
  std::uint32_t add_image_stream(PdfDictEntries entries, std::span<const std::uint8_t> samples, const SampleRows& rows);

  // Writes the whole file from the bodies held; does not flush the sink.
  // For a writer that has not begun a file of its own.
  std::expected<void, std::string> write_pdf(ByteSink& out, std::uint32_t root,
                                             std::optional<std::uint32_t> info) const;

  // The file in pieces: the header goes out now; every body stored, before
  // or after, goes out at the next flush_objects, which lets go of it;
  // finish_file writes what is left, the table and the trailer. Bodies go
  // out in number order within each flush, so the file holds its objects
  // in the order of the flushes. After the sink's first failure nothing
  // more is written and every call returns that failure.
  std::expected<void, std::string> begin_file(ByteSink& out);
  std::expected<void, std::string> flush_objects();
  std::expected<void, std::string> finish_file(std::uint32_t root, std::optional<std::uint32_t> info);

  // The body held for a number, if any (for tests and checks); a body
  // already written is no longer held.
  const std::optional<Bytes>* body(std::uint32_t number) const;
  std::uint32_t next_id() const { return next_id_; }
  // How many bytes the file has so far.
  std::uint64_t file_size() const { return written_; }

  // The number an object taken over from an input file (a carried
  // object, graphics/carried_object.h) was given in this file, and the
  // noting of one: each is written once, however many pages hold it.
  std::optional<std::uint32_t> carried_number(const vorn_graphics::CarriedSource& source) const;
  void note_carried(const vorn_graphics::CarriedSource& source, std::uint32_t number);

  // While a scope is open, a stream or object added (add_stream,
  // add_object) whose bytes equal those of one added under a scope before
  // is that one: no number is taken and nothing is stored. Resources are
  // known by what they are, so one that many pages use is written once.
  class SharingScope {
   public:
    explicit SharingScope(PdfWriter& writer) : writer_(writer), was_(writer.sharing_) { writer.sharing_ = true; }
    ~SharingScope() { writer_.sharing_ = was_; }
    SharingScope(const SharingScope&) = delete;
    SharingScope& operator=(const SharingScope&) = delete;

   private:
    PdfWriter& writer_;
    bool was_;
  };

 private:
  using Digest = std::array<std::uint8_t, 32>;
  struct DigestHash {
    std::size_t operator()(const Digest& d) const noexcept;
  };

  void ensure_slot(std::uint32_t number);
  void store(std::uint32_t number, Bytes body);
  // The stream's body: the caller's entries, Length, then the filter's.
  void store_stream(std::uint32_t number, PdfDictEntries entries, std::span<const std::uint8_t> payload,
                    PdfDictEntries filter = {});
  // The sharing key of a stream of the kind, entries and data (and the
  // shape of its rows, where that decides how it is coded); none outside a
  // sharing scope.
  std::optional<Digest> stream_key(std::uint8_t kind, const PdfDictEntries& entries, std::span<const std::uint8_t> data,
                                   std::span<const std::uint8_t> shape = {}) const;
  std::expected<void, std::string> put(std::span<const std::uint8_t> bytes);
  std::expected<void, std::string> put_table(std::uint32_t root, std::optional<std::uint32_t> info);

  std::vector<std::optional<Bytes>> objects_;
  // Where each written object starts in the file; 0 for one not written
  // (no object starts in the header).
  std::vector<std::uint64_t> offsets_;
  // Numbers whose bodies are held and not yet written.
  std::vector<std::uint32_t> pending_;
  std::uint32_t next_id_ = 1;
  // The number of the largest number that ever had a body.
  std::uint32_t max_filled_ = 0;

  ByteSink* sink_ = nullptr;
  std::uint64_t written_ = 0;
  std::optional<std::string> error_;

  bool sharing_ = false;
  std::unordered_map<Digest, std::uint32_t, DigestHash> shared_;
  std::map<vorn_graphics::CarriedSource, std::uint32_t> carried_;
};

// Streams up to this size (page contents, forms, font programs, maps)
// are deflated at level 6, which makes text pages a fifth smaller than
// level 1 for little time (pages mostly of text at level 4, see
// StreamContent); larger ones at level 1, except image samples, which
// are deflated at level 6 whatever their size.
inline constexpr std::size_t kSmallStreamBytes = 256 * 1024;

// Deflate in the zlib format, at the level the data's size and content
// call for.
Bytes deflate_stream(std::span<const std::uint8_t> data, StreamContent content = StreamContent::Mixed);

}  // namespace vorn_pdf_writer
