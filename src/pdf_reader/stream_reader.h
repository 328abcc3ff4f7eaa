#pragma once
// Stream data read piece by piece: a content stream that inflates to far
// more than it stores is decoded only as far as its reader gets, in memory
// bounded by the pieces it asks for. Flate and LZW stages run
// incrementally; the stages written before the first of them (ASCII
// encodings, run lengths), whose output is at most a few times their
// input, are decoded whole first. Any other chain (image filters,
// predictors) is decoded whole by the one-shot chain, with its size limit.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "pdf_reader/error.h"

namespace vorn_pdf_reader {

struct FilterList;
class PdfObj;
class Resolver;

// A source of decoded bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Writes up to out.size() bytes and returns how many; 0 only at the end
  // of the data.
  virtual std::size_t read(std::span<std::uint8_t> out) = 0;
};

namespace stream_reader {

// Whether the chain can be read piece by piece.
bool can_stream(const FilterList& filters);

// The stored bytes (already decrypted) through the filters: bytes the
// caller keeps alive for the source's life, or bytes the source keeps. A
// chain that cannot be read piece by piece is decoded whole here, and its
// failure is returned.
[[nodiscard]] PdfResult<std::unique_ptr<ByteSource>> open(std::span<const std::uint8_t> stored,
                                                          const FilterList& filters);
[[nodiscard]] PdfResult<std::unique_ptr<ByteSource>> open(std::vector<std::uint8_t> stored,
                                                          const FilterList& filters);

// A source over bytes already decoded, which it keeps.
std::unique_ptr<ByteSource> from_bytes(std::vector<std::uint8_t> bytes);
// Up to `max_bytes` of what the source gives, read in pieces: the buffer
// grows with what arrives, not with a count the file claims.
std::vector<std::uint8_t> read_up_to(ByteSource& source, std::size_t max_bytes);
// The bytes, then what `rest` gives.
std::unique_ptr<ByteSource> after_bytes(std::vector<std::uint8_t> first, std::unique_ptr<ByteSource> rest);

// A content stream of the document (a form's, a pattern cell's, a
// group's, an appearance's) read piece by piece: a reference as
// Resolver::stream_reader reads it (small streams cached), a stream value
// decoded whole.
[[nodiscard]] PdfResult<std::unique_ptr<ByteSource>> open_object(const Resolver& resolver, const PdfObj& stream);

}  // namespace stream_reader
}  // namespace vorn_pdf_reader
