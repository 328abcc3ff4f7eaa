#pragma once
// The object store of one document and the file layout: object numbers are
// handed out in order, each body is kept as its finished bytes, and the
// file is written in one pass with a classic cross-reference table.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pdf/pdf_objects.h"

namespace vorn_pdf {

// Where a written file goes. The first failure ends the writing; its text
// is the system's error text.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) = 0;
};

class MemorySink final : public ByteSink {
 public:
  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return {};
  }
  Bytes data;
};

class PdfWriter {
 public:
  PdfWriter();

  std::uint32_t alloc_id();
  // Serialises the value into slot `number`, replacing what it held.
  void set_object(std::uint32_t number, const PdfObj& value);
  // A new number holding a stream: the caller's entries, then Length and,
  // when compression is asked for and makes the data shorter, Filter.
  std::uint32_t add_stream(PdfDictEntries entries, std::span<const std::uint8_t> data, bool compress);
  // The same stream under a number taken before.
  void set_stream(std::uint32_t number, PdfDictEntries entries, std::span<const std::uint8_t> data, bool compress);
  // Writes the whole file; does not flush the sink.
  std::expected<void, std::string> write_pdf(ByteSink& out, std::uint32_t root,
                                             std::optional<std::uint32_t> info) const;

  // The body stored for a number, if any (for tests and checks).
  const std::optional<Bytes>* body(std::uint32_t number) const;
  std::uint32_t next_id() const { return next_id_; }

 private:
  void ensure_slot(std::uint32_t number);

  std::vector<std::optional<Bytes>> objects_;
  std::uint32_t next_id_ = 1;
};

// Deflate in the zlib format at level 1.
Bytes deflate_level1(std::span<const std::uint8_t> data);

}  // namespace vorn_pdf
