#pragma once
// The file table: every file an interpreter has opened, by slot index. A
// PostScript file value carries only its slot index; every file operation
// goes through the table. Slots are only ever appended and never reused: a
// closed slot stays, kind Closed, with its name and mode.
//
// Reading one byte is an inline fast path: each slot keeps a window over the
// bytes it can hand out without work (the disk read buffer, the unread part
// of a string source, a filter's decoded chunk), and only an empty window
// takes the out-of-line path, which refills it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/io_error.h"
#include "core/object.h"
#include "core/std_streams.h"

namespace vorn_core {

struct FilterKind;
struct FilterState;
struct KeptJpeg;

// Size of a disk slot's read buffer.
inline constexpr std::size_t kDiskBufferSize = 8192;
// Deepest chain of filters a read may pull through (a filter over a filter
// over ...); a read that would go deeper fails with an I/O error. Refills
// that procedure data sources start while a refill runs count too.
inline constexpr std::uint32_t kMaxFilterDepth = 100;

// A byte (0 to 255), kEof, or an error.
using ByteResult = IoResult<int>;

// An operating-system descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

enum class FileKind : std::uint8_t {
  Disk = 0,
  Stdin = 1,
  Stdout = 2,
  Stderr = 3,
  Closed = 4,
  Filter = 5,
  Memory = 6,
  Procedure = 7,
};

struct FileHandle {
  // No member initializers on the first alternative: the variant's default
  // construction value-initializes it (no file, empty buffer).
  struct Disk {
    UniqueFd fd;
    std::unique_ptr<std::uint8_t[]> buffer;  // kDiskBufferSize bytes
    std::uint32_t pos;                       // next unread byte of the buffer
    std::uint32_t fill;                      // bytes in the buffer
  };
  struct Stdin {
    std::vector<std::uint8_t> pushback;  // delivered from its end first
  };
  struct Stdout {};
  struct Stderr {};
  struct Closed {};
  struct Filter {
    std::unique_ptr<FilterState> state;
    Filter();
    explicit Filter(std::unique_ptr<FilterState> s);
    Filter(Filter&&) noexcept;
    Filter& operator=(Filter&&) noexcept;
    ~Filter();
  };
  struct Memory {
    std::vector<std::uint8_t> data;
    std::uint64_t pos = 0;  // 0 <= pos <= data.size()
  };
  // The data source of a filter given as a procedure: each call gives the
  // next piece of the data, made when the filter needs more and has none
  // (FileStore::ProcedureCaller runs it). No file object names the slot:
  // only its filter reads it.
  struct Procedure {
    PsObject proc;                    // null once the data ended
    std::vector<std::uint8_t> piece;  // the last piece, after bytes put back
    std::size_t pos = 0;              // next unread byte of `piece`
    bool calling = false;             // the procedure runs now
    bool ended = false;               // it gave the end of its data, or failed
  };
  using Variant = std::variant<Disk, Stdin, Stdout, Stderr, Closed, Filter, Memory, Procedure>;
  Variant v;

  FileKind kind() const { return FileKind(v.index()); }
};

struct FileEntry {
  std::string name;
  std::string mode;
  std::uint32_t line = 1;           // line being read, for the `line` operator
  bool global = false;              // opened in global VM: a restore leaves it open
  std::uint32_t pending_lines = 0;  // line ends the scanner counted, not yet in `line`

  // The source or sink. Its read positions are current only after a
  // FileStore call (FileStore::entry syncs them).
  const FileHandle& handle() const { return handle_; }
  FileKind kind() const { return handle_.kind(); }

 private:
  friend class FileStore;
  FileHandle handle_;
  // Read window: bytes [cur_, end_) can be handed out by the fast path;
  // [base_, cur_) have been handed out since the handle was last synced.
  const std::uint8_t* base_ = nullptr;
  const std::uint8_t* cur_ = nullptr;
  const std::uint8_t* end_ = nullptr;
};

class FileStore {
 public:
  // Slots 0, 1 and 2 over the process's standard streams.
  FileStore();
  // Slots 0, 1 and 2 over the given streams (tests inject pipes).
  explicit FileStore(StdStreams streams);
  ~FileStore();
  FileStore(FileStore&&) noexcept;
  FileStore& operator=(FileStore&&) noexcept;
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;

  static constexpr std::uint32_t kStdin = 0;
  static constexpr std::uint32_t kStdout = 1;
  static constexpr std::uint32_t kStderr = 2;

  // ---- slots ----
  IoResult<std::uint32_t> open(std::string_view name, std::string_view mode);
  std::uint32_t create_string_source(std::vector<std::uint8_t> bytes);
  // A decode filter reading `source`. Encode kinds belong to
  // create_encode_filter.
  std::uint32_t create_filter(std::uint32_t source, FilterKind kind);
  // DCTDecode over `source`; ColorTransform 0, 1, or 2 when not given.
  std::uint32_t create_dct_filter(std::uint32_t source, std::uint8_t color_transform);
  // A DCTDecode filter that nothing has read from yet keeps the JPEG data
  // it will decode, up to `budget` bytes; false for any other slot.
  bool keep_jpeg_data(std::uint32_t index, std::size_t budget);
  // What such a filter kept, taken out of it, once its decoded image has
  // been read to its last byte, each byte once; none otherwise.
  std::optional<KeptJpeg> take_kept_jpeg(std::uint32_t index);
  // An encode filter writing to `target`.
  std::uint32_t create_encode_filter(std::uint32_t target, FilterKind kind);
  // A procedure data source (FileHandle::Procedure), for a filter to read.
  std::uint32_t create_procedure_source(PsObject proc);

  // Runs a procedure data source once for its next piece of data: true
  // with the piece's bytes in `piece` (which it fills from empty); false
  // at the end of the data; or the procedure's failure, an error of kind
  // Procedure. The table cannot run the interpreter: the Context, which
  // can, installs this. Without it a procedure source fails every read.
  using ProcedureCaller = IoResult<bool> (*)(void* owner, PsObject proc, std::vector<std::uint8_t>& piece);
  void set_procedure_caller(ProcedureCaller call, void* owner) noexcept {
    procedure_caller_ = call;
    procedure_owner_ = owner;
  }
  // The procedure of a procedure source that may still be called: what
  // the collector keeps and a restore must not drop while the slot is
  // open. None for every other slot.
  std::optional<PsObject> source_procedure(std::uint32_t index) const;
  // Whether reading the slot may run a procedure: a procedure source whose
  // data have not ended, or a decode filter reading one, at any depth.
  // Readers that keep operands on the stack while they read take them off
  // first for these: the procedure runs on the program's stack.
  bool runs_procedures(std::uint32_t index) const;
  std::uint32_t create_dct_encode_filter(std::uint32_t target, std::uint32_t columns, std::uint32_t rows,
                                         std::uint32_t colors, std::uint8_t quality, bool color_transform);

  std::size_t size() const { return entries_.size(); }
  // The slots that may still be open, ascending: every slot is kept, so a
  // long job has many more closed ones, and what walks the open files (a
  // collection, a restore) walks these instead. Closed ones are dropped
  // from the list first. Valid until the next slot is appended.
  const std::vector<std::uint32_t>& open_slots();
  // Descriptors of the operating system that the table's disk files hold,
  // and how many they may hold: the process's limit less a reserve, so
  // that a page's output file, and the fonts and profiles read whole on
  // the way, always find a descriptor however many files a document keeps
  // open. An open past the budget fails with TooManyOpenFiles.
  std::size_t open_descriptors() const { return open_descriptors_; }
  std::size_t descriptor_budget() const noexcept { return descriptor_budget_; }
  // The slot a filter reads (decode) or writes (encode); none for other
  // kinds.
  std::optional<std::uint32_t> filter_link(std::uint32_t index) const;
  // The slot, its handle synced with the fast path. The reference is valid
  // until the next slot is appended.
  FileEntry& entry(std::uint32_t index);
  void set_name(std::uint32_t index, std::string name);
  bool is_encode_filter(std::uint32_t index) const;
  bool is_decode_filter(std::uint32_t index) const;

  // ---- built-in resource files ----
  void add_embedded_file(std::string name, std::span<const std::uint8_t> bytes);
  std::optional<std::span<const std::uint8_t>> get_embedded_file(std::string_view name) const;
  // Whether `open` in mode "r" serves the name from the built-in files (the
  // exact name only).
  bool opens_embedded_file(std::string_view name) const;
  // The names of the built-in files that begin with the prefix, without
  // it, in byte order.
  std::vector<std::string> embedded_names(std::string_view prefix) const;

  // ---- reading ----
  ByteResult read_byte(std::uint32_t index) {
    FileEntry& e = entries_[index];
    if (e.cur_ != e.end_) [[likely]]
      return *e.cur_++;
    return read_byte_slow(index);
  }
  IoResult<std::size_t> read_into(std::uint32_t index, std::span<std::uint8_t> buf);
  IoResult<std::vector<std::uint8_t>> read_n_bytes(std::uint32_t index, std::size_t n);
  // Up to `n` bytes, as read_into gives them (a procedure source may run
  // between the pieces); fewer only at the end of the data.
  IoResult<std::vector<std::uint8_t>> read_up_to(std::uint32_t index, std::size_t n);
  IoResult<std::vector<std::uint8_t>> read_all(std::uint32_t index);
  struct LineRead {
    std::size_t count = 0;
    bool line_end = false;
  };
  IoResult<LineRead> readline(std::uint32_t index, std::span<std::uint8_t> buf);
  // `bytes` must be the bytes last read from the slot, in reading order.
  void putback_bytes(std::uint32_t index, std::span<const std::uint8_t> bytes);

  // The unread bytes of a string source, for scanning in place; the caller
  // then advances the slot with `advance_string_source`. Nothing for other
  // kinds. Valid until the slot is next used.
  std::optional<std::span<const std::uint8_t>> get_remaining_bytes(std::uint32_t index);
  void advance_string_source(std::uint32_t index, std::size_t count);
  // The same, as the read window of a string source holds them: without
  // a sync, for the scanner's commonest tokens. Empty when the window is
  // (or the slot is not a string source); `consume_window` then takes
  // `count` of them (no more than there are).
  std::span<const std::uint8_t> string_source_window(std::uint32_t index) const {
    const FileEntry& e = entries_[index];
    if (e.handle_.kind() != FileKind::Memory) return {};
    return {e.cur_, static_cast<std::size_t>(e.end_ - e.cur_)};
  }
  void consume_window(std::uint32_t index, std::size_t count) { entries_[index].cur_ += count; }

  // ---- writing and the rest ----
  IoResult<void> write_byte(std::uint32_t index, std::uint8_t byte);
  IoResult<void> write_from(std::uint32_t index, std::span<const std::uint8_t> bytes);
  IoResult<void> flush(std::uint32_t index);
  IoResult<void> close(std::uint32_t index);
  // Closes, newest first (filters before what they read or write), every
  // slot from `first` on that was opened in local VM; encode filters pass
  // on what they hold. For the restore that discards them; failures are
  // ignored.
  // Slots in `keep` (files being executed) stay open.
  void close_local_since(std::uint32_t first, std::span<const std::uint32_t> keep);
  IoResult<std::uint64_t> position(std::uint32_t index);
  IoResult<void> set_position(std::uint32_t index, std::uint64_t pos);
  std::int32_t bytes_available(std::uint32_t index);

  // The streams behind slots 0 to 2. The interpreter's text output is a
  // StreamSink over `std_streams().out`, so both reach one buffer.
  const StdStreams& std_streams() const { return streams_; }

 private:
  // `wanted` is how many bytes the reader asks for (at least this one): a
  // filter that must not read its source ahead of its reader (eexec, whose
  // source goes on after it is closed) decodes that many at most.
  ByteResult read_byte_slow(std::uint32_t index, std::size_t wanted = 1);
  ByteResult read_procedure_source(std::uint32_t index);
  // Reads like `n` calls of read_byte, stopping at end of file: the count
  // stored. Used by the decoders to pull their sources.
  IoResult<std::size_t> read_source(std::uint32_t index, std::uint8_t* dst, std::size_t n);
  // The same, but once it holds a byte it stops where the next one would
  // take a call of a procedure source (0 only at end of file): decoders
  // that gather input ahead of their work take it this way, so that one
  // that finds the end of its data in what it holds has not called the
  // procedure for what follows it (a procedure that reads the program's
  // own file would have eaten the program).
  IoResult<std::size_t> read_source_some(std::uint32_t index, std::uint8_t* dst, std::size_t n);
  IoResult<std::size_t> pull_source(std::uint32_t index, std::uint8_t* dst, std::size_t n, bool before_calls);
  // Whether the next byte of the slot takes a call of a procedure source:
  // the byte-by-byte decoders end a refill there once they have output.
  // Inline: they ask before every byte.
  bool next_byte_calls(std::uint32_t index) const {
    const FileEntry& e = entries_[index];
    if (e.cur_ != e.end_ || e.handle_.kind() != FileKind::Procedure) return false;
    return procedure_spent(e);
  }
  // A procedure source's window is empty: whether its last piece is spent
  // (or the window closed over bytes not yet synced) and its data go on.
  static bool procedure_spent(const FileEntry& e);
  std::uint32_t append(std::string_view name, std::string_view mode, FileHandle::Variant handle);
  void sync(FileEntry& e);
  void close_window(FileEntry& e);
  void open_window(FileEntry& e);
  IoResult<std::uint32_t> open_line_source();

  // Decoding (decode_filters.cpp).
  IoResult<void> refill_filter(FilterState& st, std::size_t wanted = 1);
  IoResult<void> refill_ascii_hex(FilterState& st);
  IoResult<void> refill_ascii85(FilterState& st);
  IoResult<void> refill_run_length(FilterState& st);
  IoResult<void> refill_flate(FilterState& st);
  IoResult<void> refill_lzw(FilterState& st);
  IoResult<void> refill_subfile(FilterState& st);
  IoResult<void> refill_eexec(FilterState& st, std::size_t wanted);
  // The rest of what an eexec reader asked for, from the bytes its source's
  // read window already holds (no read that could fail or block).
  void decrypt_eexec_window(FilterState& st, std::size_t wanted);
  // The whole-data decoders: DCT, JPX, JBIG2, CCITT fax (image_filters.cpp).
  IoResult<void> refill_whole_data(FilterState& st);
  // Encode filters (encode_filters.cpp).
  IoResult<void> encode_write(std::uint32_t index, std::span<const std::uint8_t> bytes);
  IoResult<void> close_encode_filter(std::uint32_t index);

  std::vector<FileEntry> entries_;
  // Every slot appended open, ascending; those closed since are dropped
  // when the list is asked for.
  std::vector<std::uint32_t> maybe_open_;
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> embedded_;
  StdStreams streams_;
  std::uint32_t filter_depth_ = 0;
  // The states of filters closed while they refilled (by a procedure data
  // source they called, or a restore it ran): the refill runs on in them,
  // and the read that started it frees them.
  std::vector<std::unique_ptr<FilterState>> retired_;
  ProcedureCaller procedure_caller_ = nullptr;
  void* procedure_owner_ = nullptr;
  std::size_t open_descriptors_ = 0;
  std::size_t descriptor_budget_ = 0;
};

}  // namespace vorn_core
