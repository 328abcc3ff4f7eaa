#pragma once
// The reader's one access to the objects of an opened file: references
// resolved through the cross-reference table or object streams, stream
// data raw, decrypted or decoded. It is tolerant of damaged files (wrong
// offsets are corrected by a short backward search and then by one scan of
// the whole file for object headers; wrong stream lengths by searching for
// "endstream"), guards against reference cycles and runaway nesting, and
// caches what it has parsed and decoded. Failures are not cached, so a
// later call tries again, except a stream's data that its filters could
// not decode, which fails alike at every use.
//
// One thread uses a Resolver at a time; its caches change behind shared
// access, without locks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf_reader/error.h"
#include "pdf_reader/filter_list.h"
#include "pdf_reader/objects.h"
#include "pdf_reader/xref.h"

namespace vorn_pdf_reader {

class ByteSource;
class EncryptionState;

// The decoded contents of one object stream.
struct ObjStmCache {
  std::vector<std::uint8_t> data;
  // (object number, offset after `first`) from the stream's header.
  std::vector<std::pair<std::uint32_t, std::size_t>> objects;
  std::size_t first = 0;
  // (object number, place in `objects`) sorted, made when an object is
  // first not found at the place the cross-reference table gives: a 2-byte
  // index field wraps in a stream of more than 65,536 objects.
  std::optional<std::vector<std::pair<std::uint32_t, std::size_t>>> places_by_number;
};

// How much work the resolver has done, for tests and benchmarks.
struct ResolverStats {
  std::size_t objects_parsed = 0;  // objects read from the file or an object stream
  std::size_t streams_decoded = 0;  // stream_data reads not served by the cache
  std::size_t objstms_decoded = 0;
  std::size_t header_scans = 0;  // whole-file scans for object headers
};

struct RawStream {
  std::vector<std::uint8_t> bytes;  // decrypted, not decoded
  std::vector<Filter> filters;
};

class Resolver {
 public:
  // Stream data up to this size is cached at its first decode; larger data
  // at its second.
  static constexpr std::size_t kStreamCacheLimit = std::size_t(1) << 20;
  // Decoded data the stream cache holds at most in all: beyond it streams
  // are decoded each time they are read.
  static constexpr std::size_t kStreamCacheBudget = std::size_t(1) << 29;
  // How deep resolutions may nest (an object stream whose /Length lies in
  // another object stream, ...): each level is a native call.
  static constexpr unsigned kMaxNesting = 64;

  // The bytes must outlive the Resolver.
  Resolver(std::span<const std::uint8_t> data, const XrefTable& table);
  Resolver(std::span<const std::uint8_t> data, XrefTable&& table, std::unique_ptr<EncryptionState> encryption);

  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  Resolver(Resolver&&) noexcept;
  Resolver& operator=(Resolver&&) noexcept;
  ~Resolver();

  std::span<const std::uint8_t> data() const noexcept { return data_; }
  const XrefTable& xref() const noexcept { return xref_; }
  const EncryptionState* encryption() const noexcept { return encryption_.get(); }
  const ResolverStats& stats() const noexcept { return stats_; }

  [[nodiscard]] PdfResult<PdfObj> resolve(std::uint32_t num, std::uint16_t gen) const;
  // A reference's object, or a copy of any other value.
  [[nodiscard]] PdfResult<PdfObj> deref(const PdfObj& obj) const;
  // The reference follower the filters take: the object, or nothing when
  // it cannot be resolved.
  ObjectDeref object_deref() const;

  // Decrypted and decoded data of the stream (num, gen).
  [[nodiscard]] PdfResult<std::vector<std::uint8_t>> stream_data(std::uint32_t num, std::uint16_t gen) const;
  // The decrypted data of the stream (num, gen) read piece by piece through
  // its filters (see stream_reader.h); a chain that cannot be read so is
  // decoded whole, as stream_data does it.
  [[nodiscard]] PdfResult<std::unique_ptr<ByteSource>> stream_reader(std::uint32_t num, std::uint16_t gen) const;
  // For a reference: stream_data. For a stream value: its bytes decoded
  // without decryption (a direct value carries no object number), not
  // cached.
  [[nodiscard]] PdfResult<std::vector<std::uint8_t>> stream_data_from_obj(const PdfObj& obj) const;
  // The first max_bytes decoded bytes of a stream given as stream_data_from_obj
  // takes it, read piece by piece where the chain allows, so that data
  // inflating far beyond them is never decoded.
  [[nodiscard]] PdfResult<std::vector<std::uint8_t>> stream_prefix_from_obj(const PdfObj& obj,
                                                                           std::size_t max_bytes) const;
  // A reference's stream bytes as stored in the file.
  std::optional<std::span<const std::uint8_t>> raw_stream_bytes(const PdfObj& obj) const;
  [[nodiscard]] PdfResult<RawStream> raw_stream_and_filters(const PdfObj& obj) const;

  // The object with its strings deciphered for (num, gen); names are not.
  PdfObj decrypt_object(PdfObj obj, std::uint32_t num, std::uint16_t gen) const;

  // The object whose header is at or up to 20 bytes before `offset`.
  [[nodiscard]] PdfResult<PdfObj> parse_object_at(std::uint64_t offset, bool verify, std::uint32_t expected) const;
  // "N G obj" at the offset, white space and comments allowed between.
  bool try_parse_obj_header_relaxed(std::uint64_t offset) const;
  [[nodiscard]] std::expected<void, PdfError> ensure_objstm_cached(std::uint32_t stream) const;
  [[nodiscard]] PdfResult<std::int64_t> resolve_stream_length(const PdfDict& dict) const;
  // The length up to the next "endstream" and the end-of-line bytes in
  // front of it.
  [[nodiscard]] PdfResult<std::size_t> recover_stream_length(std::size_t start) const;
  // Whether "endstream" or "endsteam" begins at the offset or up to two
  // bytes after it.
  bool check_endstream_at(std::uint64_t offset) const;

  // Says, once for the resolver's document, in one warning line, that the
  // file is damaged and how it was repaired (by scanning it, unless
  // `remedy` says otherwise); `what` is what was wrong. A resolver made
  // with notes off says nothing, and keeps the first note it would have
  // made for whoever passes it on.
  void note_repair(std::string_view what, std::string_view remedy = "repaired by scanning the file") const;
  void set_repair_notes(bool on) noexcept { repair_notes_ = on; }
  bool repair_noted() const noexcept { return repair_noted_; }
  struct RepairNote {
    std::string what, remedy;
  };
  const std::optional<RepairNote>& withheld_repair() const noexcept { return withheld_repair_; }

  bool is_stream_cached(std::uint32_t num) const;
  bool is_objstm_cached(std::uint32_t num) const;
  bool is_object_cached(std::uint32_t num) const;

 private:
  struct NestingGuard;
  // An object read at an offset, with the generation and the place of the
  // header it was read behind, and whether it ends as an object ends (by
  // "endobj", a stream by its end keyword).
  struct PlacedObject {
    PdfObj obj;
    std::uint16_t generation = 0;
    std::size_t header = 0;
    bool complete = false;
  };
  // An object header the scan of the whole file found.
  struct ScannedHeader {
    std::uint32_t num = 0;
    std::uint16_t gen = 0;
    std::size_t offset = 0;
  };
  // What the resolver has parsed and decoded, apart on the heap: the
  // sources that only resolve objects never see its maps.
  struct Caches;

  PdfResult<PdfObj> resolve_uncached(std::uint32_t num, std::uint16_t gen) const;
  // The object whose header is at or up to 20 bytes before `offset`, its
  // header and dictionary read from the bytes before `end`.
  PdfResult<PlacedObject> read_object_at(std::uint64_t offset, bool verify, std::uint32_t expected,
                                         std::size_t end = SIZE_MAX) const;
  // The best of the file's definitions of `num` for generation `gen` (see
  // resolver.cpp), the last of them where several are as good; `skip` is
  // the header of one already read. None when the file holds no other
  // header of the number; the error of the last one when none reads.
  std::optional<PdfResult<PlacedObject>> best_definition(std::uint32_t num, std::uint16_t gen,
                                                         std::optional<std::size_t> skip) const;
  PdfResult<PdfObj> resolve_compressed(std::uint32_t num, std::uint16_t gen, std::uint32_t stream,
                                       std::uint16_t index) const;
  PdfResult<std::vector<std::uint8_t>> decode_with_filters(std::span<const std::uint8_t> bytes,
                                                           const PdfDict& dict) const;
  std::span<const std::uint8_t> raw_bytes(const PdfStream& s) const;
  // Every object header of the file, by object number and then in file
  // order.
  std::span<const ScannedHeader> scanned_offsets() const;
  std::expected<void, PdfError> enter() const;

  std::span<const std::uint8_t> data_;
  XrefTable xref_;
  std::unique_ptr<EncryptionState> encryption_;

  // Never null but in a resolver moved from.
  std::unique_ptr<Caches> caches_;
  mutable unsigned nesting_ = 0;
  mutable ResolverStats stats_;
  bool repair_notes_ = true;
  mutable bool repair_noted_ = false;
  mutable std::optional<RepairNote> withheld_repair_;
};

}  // namespace vorn_pdf_reader
