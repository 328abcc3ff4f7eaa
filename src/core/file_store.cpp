/*
 * Keeps the open files in a table and reads, writes, seeks and closes them by index, with one
 * handle type per kind of file. A slot can expose a window, base_ to end_, over bytes its handle
 * already holds; a read there moves only cur_, so methods call sync before they use the handle's
 * own position and open_window after they change it. An empty window leads to read_byte_slow,
 * which reads the disk, refills a filter from its source slot or calls a procedure. Such a call
 * can grow the table or close slots, so entries are looked up again afterwards.
 */
#include "core/file_store.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>

#include "core/fd_io.h"
#include "core/filters.h"

namespace vorn_core {

namespace {

constexpr const char* kFileClosed = "file closed";
constexpr const char* kNotReadable = "not readable";
constexpr const char* kNotWritable = "not writable";
constexpr const char* kNotSeekable = "not seekable";
// Pieces in which the whole-content readers grow their result, so memory
// follows the bytes that really arrive, not a count taken from data.
constexpr std::size_t kReadPiece = 64 * 1024;

// The descriptors kept out of the documents' reach: a quarter of the
// process's limit, at least 16 and at most 256.
std::size_t descriptor_budget_of_limit() noexcept {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY ||
      r.rlim_cur > std::numeric_limits<std::size_t>::max() / 2)
    return std::numeric_limits<std::size_t>::max();
  const auto limit = static_cast<std::size_t>(r.rlim_cur);
  // A limit of 1024 reserves 256 and leaves 768; a limit of 40 reserves 16 and leaves 24. A limit
  // of 16 or less leaves nothing, and the test below keeps the subtraction from wrapping.
  const std::size_t reserve = std::clamp<std::size_t>(limit / 4, 16, 256);
  return limit > reserve ? limit - reserve : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Handles

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  // Moving a handle onto itself must not close the descriptor it keeps. Otherwise the old
  // descriptor is closed and the source is left at -1, so that just one owner closes the new one.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

FileHandle::Filter::Filter() = default;
FileHandle::Filter::Filter(std::unique_ptr<FilterState> s) : state(std::move(s)) {}
FileHandle::Filter::Filter(Filter&&) noexcept = default;
FileHandle::Filter& FileHandle::Filter::operator=(Filter&&) noexcept = default;
FileHandle::Filter::~Filter() = default;

// ---------------------------------------------------------------------------
// The table

FileStore::FileStore() : FileStore(StdStreams::process()) {}

FileStore::FileStore(StdStreams streams)
    : streams_(std::move(streams)), descriptor_budget_(descriptor_budget_of_limit()) {
  // Later code uses the three streams without a null test, so gaps are filled here.
  if (!streams_.in) streams_.in = process_stdin();
  if (!streams_.out) streams_.out = process_stdout();
  if (!streams_.err) streams_.err = process_stderr();
  entries_.reserve(16);
  // These three take slots 0, 1 and 2, and the order matters: open answers with kStdin, kStdout
  // and kStderr without a search, and close_local_since spares the indexes below 3.
  append("%stdin", "r", FileHandle::Stdin{});
  append("%stdout", "w", FileHandle::Stdout{});
  append("%stderr", "w", FileHandle::Stderr{});
}

FileStore::~FileStore() = default;
FileStore::FileStore(FileStore&&) noexcept = default;
FileStore& FileStore::operator=(FileStore&&) noexcept = default;

// Slots are added at the end and not reused here, so indexes grow with age and a filter's source
// has a lower index than the filter. The window is opened once the handle is in its slot, since it
// points into the handle's buffers.
std::uint32_t FileStore::append(std::string_view name, std::string_view mode, FileHandle::Variant handle) {
  FileEntry& e = entries_.emplace_back();
  e.name.assign(name);
  e.mode.assign(mode);
  e.handle_.v = std::move(handle);
  open_window(e);
  const auto index = std::uint32_t(entries_.size() - 1);
  if (e.kind() != FileKind::Closed) maybe_open_.push_back(index);
  return index;
}

// Closing a slot does not touch this list; closed entries are dropped when it is asked for. The
// order stays ascending, which close_local_since depends on.
const std::vector<std::uint32_t>& FileStore::open_slots() {
  std::erase_if(maybe_open_, [&](std::uint32_t i) { return entries_[i].kind() == FileKind::Closed; });
  return maybe_open_;
}

// Adds the bytes taken through the window to the handle's position and moves base_ up to cur_, so
// a second call adds nothing. With pos 100 and five bytes taken, pos becomes 105. The window stays
// open over the rest.
void FileStore::sync(FileEntry& e) {
  const std::size_t n = std::size_t(e.cur_ - e.base_);
  if (n == 0) return;
  switch (e.handle_.kind()) {
    case FileKind::Disk: std::get<FileHandle::Disk>(e.handle_.v).pos += std::uint32_t(n); break;
    case FileKind::Memory: std::get<FileHandle::Memory>(e.handle_.v).pos += n; break;
    case FileKind::Filter: {
      FilterState& st = *std::get<FileHandle::Filter>(e.handle_.v).state;
      st.read_pos += n;
      st.delivered += n;
      break;
    }
    case FileKind::Procedure: std::get<FileHandle::Procedure>(e.handle_.v).pos += n; break;
    default: break;
  }
  e.base_ = e.cur_;
}

void FileStore::close_window(FileEntry& e) {
  sync(e);
  e.base_ = e.cur_ = e.end_ = nullptr;
}

// Resets the pointers without a sync, so the handle's position must be current before the call.
// Standard streams and closed files keep null pointers, and reads of them find no bytes in a
// window.
void FileStore::open_window(FileEntry& e) {
  e.base_ = e.cur_ = e.end_ = nullptr;
  switch (e.handle_.kind()) {
    case FileKind::Disk: {
      auto& d = std::get<FileHandle::Disk>(e.handle_.v);
      e.base_ = e.cur_ = d.buffer.get() + d.pos;
      e.end_ = d.buffer.get() + d.fill;
      break;
    }
    case FileKind::Memory: {
      auto& m = std::get<FileHandle::Memory>(e.handle_.v);
      e.base_ = e.cur_ = m.data.data() + m.pos;
      e.end_ = m.data.data() + m.data.size();
      break;
    }
    case FileKind::Filter: {
      FilterState* st = std::get<FileHandle::Filter>(e.handle_.v).state.get();
      // Put-back bytes come before the output, so no window opens over the output until they are
      // used up.
      if (st && st->pushback.empty()) {
        e.base_ = e.cur_ = st->output.data() + st->read_pos;
        e.end_ = st->output.data() + st->output.size();
      }
      break;
    }
    case FileKind::Procedure: {
      auto& p = std::get<FileHandle::Procedure>(e.handle_.v);
      e.base_ = e.cur_ = p.piece.data() + p.pos;
      e.end_ = p.piece.data() + p.piece.size();
      break;
    }
    default: break;
  }
}

FileEntry& FileStore::entry(std::uint32_t index) {
  FileEntry& e = entries_[index];
  sync(e);
  return e;
}

void FileStore::set_name(std::uint32_t index, std::string name) { entries_[index].name = std::move(name); }

bool FileStore::is_encode_filter(std::uint32_t index) const {
  const FileEntry& e = entries_[index];
  if (e.handle_.kind() != FileKind::Filter) return false;
  const FilterState* st = std::get<FileHandle::Filter>(e.handle_.v).state.get();
  return st && st->kind.is_encode();
}

bool FileStore::is_decode_filter(std::uint32_t index) const {
  const FileEntry& e = entries_[index];
  if (e.handle_.kind() != FileKind::Filter) return false;
  const FilterState* st = std::get<FileHandle::Filter>(e.handle_.v).state.get();
  return st && !st->kind.is_encode();
}

// ---------------------------------------------------------------------------
// Opening

std::uint32_t FileStore::create_string_source(std::vector<std::uint8_t> bytes) {
  return append("%stringsource", "r", FileHandle::Memory{std::move(bytes), 0});
}

std::uint32_t FileStore::create_filter(std::uint32_t source, FilterKind kind) {
  auto st = std::make_unique<FilterState>();
  const bool encode = kind.is_encode();
  st->kind = std::move(kind);
  st->slot = source;
  return append("%filter", encode ? "w" : "r", FileHandle::Filter(std::move(st)));
}

std::uint32_t FileStore::create_procedure_source(PsObject proc) {
  FileHandle::Procedure p;
  p.proc = proc;
  return append("%procedure", "r", std::move(p));
}

std::optional<PsObject> FileStore::source_procedure(std::uint32_t index) const {
  const FileEntry& e = entries_[index];
  if (e.handle_.kind() != FileKind::Procedure) return std::nullopt;
  const auto& p = std::get<FileHandle::Procedure>(e.handle_.v);
  if (p.ended) return std::nullopt;
  return p.proc;
}

// Tells whether a read of this file may still call a procedure, by following decode filters down
// to their source. Filter 6 over filter 5 over procedure source 4 gives true until 4 has ended or
// a filter on the way is at its end.
bool FileStore::runs_procedures(std::uint32_t index) const {
  // Sources are older than their filters: the walk goes down and ends.
  for (;;) {
    const FileEntry& e = entries_[index];
    if (e.handle_.kind() == FileKind::Procedure) return !std::get<FileHandle::Procedure>(e.handle_.v).ended;
    if (e.handle_.kind() != FileKind::Filter) return false;
    const FilterState* st = std::get<FileHandle::Filter>(e.handle_.v).state.get();
    if (!st || st->kind.is_encode() || st->at_end || st->slot >= index) return false;
    index = st->slot;
  }
}

// True when the next byte needs a new call; the entry must be a procedure source. Nothing is
// synced here, so bytes taken through the window are added by hand: pos 4, six bytes taken and a
// piece of ten give 10 >= 10.
bool FileStore::procedure_spent(const FileEntry& e) {
  const auto& p = std::get<FileHandle::Procedure>(e.handle_.v);
  return !p.ended && p.pos + std::size_t(e.cur_ - e.base_) >= p.piece.size();
}

void FileStore::add_embedded_file(std::string name, std::span<const std::uint8_t> bytes) {
  embedded_.insert_or_assign(std::move(name), bytes);
}

bool FileStore::opens_embedded_file(std::string_view name) const { return embedded_.find(name) != embedded_.end(); }

std::optional<std::span<const std::uint8_t>> FileStore::get_embedded_file(std::string_view name) const {
  if (embedded_.empty()) return std::nullopt;
  if (auto it = embedded_.find(name); it != embedded_.end()) return it->second;
  // Second try: leading slashes go and each pair of slashes becomes one, so "/lib//a.ps" is looked
  // up as "lib/a.ps".
  std::size_t start = 0;
  while (start < name.size() && name[start] == '/') ++start;
  std::string norm;
  norm.reserve(name.size());
  for (std::size_t i = start; i < name.size(); ++i) {
    norm.push_back(name[i]);
    if (name[i] == '/' && i + 1 < name.size() && name[i + 1] == '/') ++i;
  }
  if (norm == name) return std::nullopt;
  if (auto it = embedded_.find(norm); it != embedded_.end()) return it->second;
  return std::nullopt;
}

std::vector<std::string> FileStore::embedded_names(std::string_view prefix) const {
  std::vector<std::string> out;
  for (auto it = embedded_.lower_bound(prefix); it != embedded_.end() && it->first.starts_with(prefix); ++it)
    out.push_back(it->first.substr(prefix.size()));
  return out;
}

// Reads one line from standard input and wraps it in a memory source, so reads of that slot do not
// touch the stream.
IoResult<std::uint32_t> FileStore::open_line_source() {
  // A prompt written just before must be visible while we wait.
  (void)streams_.out->flush();
  std::vector<std::uint8_t> line;
  auto r = streams_.in->read_line(line);
  if (!r) return std::unexpected(std::move(r.error()));
  // A blank line still holds its newline, so an empty result can only mean the end of input.
  if (line.empty()) return io_fail(IoErrorKind::NotFound, "EOF on stdin");
  if (line.back() == '\n') {
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return create_string_source(std::move(line));
}

// Special names are settled before the mode becomes flags, as they take one mode each. The
// standard three give back their fixed slots, while other names get a new slot on each successful
// call.
IoResult<std::uint32_t> FileStore::open(std::string_view name, std::string_view mode) {
  if (name == "%stdin") {
    if (mode != "r") return io_fail(IoErrorKind::PermissionDenied, "%stdin is read-only");
    return kStdin;
  }
  if (name == "%stdout" || name == "%stderr") {
    const bool out = name == "%stdout";
    if (mode != "w")
      return io_fail(IoErrorKind::PermissionDenied, out ? "%stdout is write-only" : "%stderr is write-only");
    return out ? kStdout : kStderr;
  }
  if (name == "%lineedit" || name == "%statementedit") {
    if (mode != "r") return io_fail(IoErrorKind::PermissionDenied, "read-only special file");
    return open_line_source();
  }
  int flags = 0;
  if (mode == "r")
    flags = O_RDONLY;
  else if (mode == "w")
    flags = O_WRONLY | O_CREAT | O_TRUNC;
  else if (mode == "a")
    flags = O_WRONLY | O_CREAT | O_APPEND;
  else if (mode == "r+")
    flags = O_RDWR;
  else
    return io_fail(IoErrorKind::InvalidInput, "invalid mode");

  // An embedded file shadows a disk file of the same name for reading alone. Its bytes are copied
  // into the slot, and it uses no descriptor.
  if (mode == "r" && !embedded_.empty()) {
    if (auto it = embedded_.find(name); it != embedded_.end()) {
      return append(name, "r",
                    FileHandle::Memory{std::vector<std::uint8_t>(it->second.begin(), it->second.end()), 0});
    }
  }
  // The system takes the name up to its first NUL: a name holding one would
  // open some other file.
  if (name.find('\0') != std::string_view::npos)
    return io_fail(IoErrorKind::InvalidInput, "file name contains a NUL byte");
  const std::string path(name);
  // Tested before the open call, so that a refused "w" does not truncate the file.
  if (open_descriptors_ >= descriptor_budget_)
    return io_fail(IoErrorKind::TooManyOpenFiles, "too many open files");
  int fd;
  do {
    // A signal can interrupt the open, which is then tried again. O_CLOEXEC keeps the descriptor
    // out of programs started with exec.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return io_fail_errno(errno);

  FileHandle::Disk d{};
  // The descriptor has an owner before the buffer is allocated, so an exception there still closes
  // it. It is counted after both, and close takes it off the count.
  d.fd = UniqueFd(fd);
  d.buffer.reset(new std::uint8_t[kDiskBufferSize]);
  ++open_descriptors_;
  return append(path, mode, std::move(d));
}

std::optional<std::uint32_t> FileStore::filter_link(std::uint32_t index) const {
  const FileEntry& e = entries_[index];
  if (e.handle_.kind() != FileKind::Filter) return std::nullopt;
  const auto& f = std::get<FileHandle::Filter>(e.handle_.v);
  if (!f.state) return std::nullopt;
  return f.state->slot;
}

// ---------------------------------------------------------------------------
// Reading

ByteResult FileStore::read_byte_slow(std::uint32_t index, std::size_t wanted) {
  FileEntry& e = entries_[index];
  close_window(e);
  switch (e.handle_.kind()) {
    case FileKind::Disk: {
      auto& d = std::get<FileHandle::Disk>(e.handle_.v);
      if (d.pos == d.fill) {
        auto n = fd_io::read_some(d.fd.get(), {d.buffer.get(), kDiskBufferSize});
        if (!n) return std::unexpected(std::move(n.error()));
        d.pos = 0;
        d.fill = std::uint32_t(*n);
        // The end is not remembered: pos and fill are both 0, so the next read asks the system
        // again and sees a file that has grown.
        if (*n == 0) return kEof;
      }
      const int b = d.buffer[d.pos++];
      open_window(e);
      return b;
    }
    case FileKind::Stdin: {
      auto& s = std::get<FileHandle::Stdin>(e.handle_.v);
      if (!s.pushback.empty()) {
        const int b = s.pushback.back();
        s.pushback.pop_back();
        return b;
      }
      if (streams_.in->is_terminal()) return kEof;
      return streams_.in->get();
    }
    case FileKind::Stdout:
    case FileKind::Stderr: return io_fail(IoErrorKind::Other, kNotReadable);
    case FileKind::Closed: return kEof;
    case FileKind::Memory: {
      auto& m = std::get<FileHandle::Memory>(e.handle_.v);
      if (m.pos >= m.data.size()) return kEof;
      const int b = m.data[m.pos++];
      open_window(e);
      return b;
    }
    case FileKind::Procedure: return read_procedure_source(index);
    case FileKind::Filter: {
      FilterState* st = std::get<FileHandle::Filter>(e.handle_.v).state.get();
      // Put-back bytes lie as on a stack, next byte last. The window opens over the output when
      // the last one is gone.
      if (!st->pushback.empty()) {
        const int b = st->pushback.back();
        st->pushback.pop_back();
        ++st->delivered;
        open_window(e);
        return b;
      }
      if (st->read_pos < st->output.size()) {
        const int b = st->output[st->read_pos++];
        ++st->delivered;
        open_window(e);
        return b;
      }
      if (st->at_end) return kEof;
      // Only a procedure data source can lead back here while the filter
      // refills; its state is in the middle of a change.
      if (st->refilling) return io_fail(IoErrorKind::Other, "filter read by its own data source");
      IoResult<void> r;
      // A filter reading a filter nests calls of this method, so the depth limit bounds the use of
      // the machine stack.
      if (filter_depth_ >= kMaxFilterDepth) {
        r = io_fail(IoErrorKind::Other, "filter chain too deep");
      } else {
        ++filter_depth_;
        st->refilling = true;
        r = refill_filter(*st, wanted);
        st->refilling = false;
        --filter_depth_;
      }
      // The procedure a refill called may have opened files (the table
      // grew) or closed this one.
      FileEntry& again = entries_[index];
      // The state is compared, not just the kind, and st is still valid here: close parks a
      // refilling state in retired_ rather than freeing it. It is freed now that the refill is
      // done, and an error is still reported.
      if (again.handle_.kind() != FileKind::Filter || std::get<FileHandle::Filter>(again.handle_.v).state.get() != st) {
        std::erase_if(retired_, [st](const std::unique_ptr<FilterState>& kept) { return kept.get() == st; });
        if (!r) return std::unexpected(std::move(r.error()));
        return kEof;
      }
      if (!r) {
        // A failed filter is given up: this read reports why, every later
        // one finds a closed slot.
        again.handle_.v = FileHandle::Closed{};
        return std::unexpected(std::move(r.error()));
      }
      // A refill that succeeds without output has reached the end.
      if (st->output.empty()) return kEof;
      st->read_pos = 1;
      ++st->delivered;
      open_window(again);
      return st->output[0];
    }
  }
  return kEof;
}

// Serves the present piece first, then calls the procedure for the next one. After a false answer,
// an empty piece or an error the source is ended, and later reads give kEof.
ByteResult FileStore::read_procedure_source(std::uint32_t index) {
  FileEntry& e = entries_[index];
  auto& p = std::get<FileHandle::Procedure>(e.handle_.v);
  if (p.pos < p.piece.size()) {
    const int b = p.piece[p.pos++];
    open_window(e);
    return b;
  }
  if (p.ended) return kEof;
  // Set while the procedure runs, calling catches one that reads its own source, which would
  // otherwise recurse.
  if (p.calling) return io_fail(IoErrorKind::Other, "procedure data source read by itself");
  if (procedure_caller_ == nullptr) return io_fail(IoErrorKind::Other, "no interpreter runs the data source procedure");
  // Out of the slot while the procedure runs: the table may grow, and the
  // slot be closed, under it.
  const PsObject proc = p.proc;
  std::vector<std::uint8_t> piece = std::move(p.piece);
  piece.clear();
  p.pos = 0;
  p.calling = true;
  IoResult<bool> got = procedure_caller_(procedure_owner_, proc, piece);
  FileEntry& again = entries_[index];
  if (again.handle_.kind() != FileKind::Procedure) {
    if (!got) return std::unexpected(std::move(got.error()));
    return kEof;
  }
  auto& q = std::get<FileHandle::Procedure>(again.handle_.v);
  q.calling = false;
  if (!got || !*got || piece.empty()) {
    // The end of the data, or a failure, which gives up the filter that
    // reads the source: the procedure is not called again.
    q.ended = true;
    q.proc = PsObject{};
    if (!got) return std::unexpected(std::move(got.error()));
    return kEof;
  }
  q.piece = std::move(piece);
  q.pos = 1;
  open_window(again);
  return q.piece[0];
}

// Returns fewer than n bytes only at the end of the source, which read_n_bytes and read_all rely
// on.
IoResult<std::size_t> FileStore::read_source(std::uint32_t index, std::uint8_t* dst, std::size_t n) {
  return pull_source(index, dst, n, false);
}

IoResult<std::size_t> FileStore::read_source_some(std::uint32_t index, std::uint8_t* dst, std::size_t n) {
  return pull_source(index, dst, n, true);
}

// Copies whole windows and uses read_byte_slow to get past an empty one; that call returns one
// byte and may open a window for the next round. On an error the caller gets no count of the bytes
// already copied.
IoResult<std::size_t> FileStore::pull_source(std::uint32_t index, std::uint8_t* dst, std::size_t n, bool before_calls) {
  std::size_t got = 0;
  while (got < n) {
    FileEntry& e = entries_[index];
    const std::size_t avail = std::size_t(e.end_ - e.cur_);
    if (avail > 0) {
      const std::size_t k = std::min(avail, n - got);
      std::memcpy(dst + got, e.cur_, k);
      e.cur_ += k;
      got += k;
      continue;
    }
    // With nothing read yet the call must go ahead, or a count of 0 would pass for the end.
    if (before_calls && got > 0 && next_byte_calls(index)) break;
    auto b = read_byte_slow(index, n - got);
    if (!b) return std::unexpected(std::move(b.error()));
    if (*b == kEof) break;
    dst[got++] = std::uint8_t(*b);
  }
  return got;
}

// Makes one step for disk and standard input, so a short count is not the end; 0 is, for a buffer
// that is not empty. Filters and procedures go through read_source and fill the buffer if they
// can.
IoResult<std::size_t> FileStore::read_into(std::uint32_t index, std::span<std::uint8_t> buf) {
  FileEntry& e = entries_[index];
  sync(e);
  switch (e.handle_.kind()) {
    case FileKind::Disk: {
      auto& d = std::get<FileHandle::Disk>(e.handle_.v);
      if (d.pos == d.fill) {
        // A large request skips the buffer and saves a copy. Leaving pos and fill at 0 keeps the
        // system's position equal to the reader's.
        if (buf.size() >= kDiskBufferSize) {
          close_window(e);
          d.pos = d.fill = 0;
          auto n = fd_io::read_some(d.fd.get(), buf);
          open_window(e);
          return n;
        }
        auto n = fd_io::read_some(d.fd.get(), {d.buffer.get(), kDiskBufferSize});
        if (!n) return std::unexpected(std::move(n.error()));
        d.pos = 0;
        d.fill = std::uint32_t(*n);
      }
      const std::size_t k = std::min<std::size_t>(buf.size(), d.fill - d.pos);
      std::memcpy(buf.data(), d.buffer.get() + d.pos, k);
      d.pos += std::uint32_t(k);
      open_window(e);
      return k;
    }
    case FileKind::Stdin: {
      if (streams_.in->is_terminal()) return 0;
      auto& s = std::get<FileHandle::Stdin>(e.handle_.v);
      if (!s.pushback.empty()) {
        // Put-back bytes alone answer the call: reading on could block
        // although bytes are at hand.
        std::size_t k = 0;
        while (k < buf.size() && !s.pushback.empty()) {
          buf[k++] = s.pushback.back();
          s.pushback.pop_back();
        }
        return k;
      }
      return streams_.in->read(buf);
    }
    case FileKind::Memory: {
      auto& m = std::get<FileHandle::Memory>(e.handle_.v);
      const std::size_t k = std::min<std::size_t>(buf.size(), m.data.size() - m.pos);
      if (k) std::memcpy(buf.data(), m.data.data() + m.pos, k);
      m.pos += k;
      open_window(e);
      return k;
    }
    case FileKind::Filter:
    case FileKind::Procedure: return read_source(index, buf.data(), buf.size());
    case FileKind::Closed: return io_fail(IoErrorKind::Other, kFileClosed);
    case FileKind::Stdout:
    case FileKind::Stderr: return io_fail(IoErrorKind::Other, kNotReadable);
  }
  return 0;
}

// Gives exactly n bytes or an error. A false count of a billion over a ten-byte source costs one
// 64 KiB piece before the short read ends it.
IoResult<std::vector<std::uint8_t>> FileStore::read_n_bytes(std::uint32_t index, std::size_t n) {
  std::vector<std::uint8_t> out;
  while (out.size() < n) {
    const std::size_t old = out.size();
    const std::size_t want = std::min(kReadPiece, n - old);
    out.resize(old + want);
    auto got = read_source(index, out.data() + old, want);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got < want) return io_fail(IoErrorKind::Other, "unexpected EOF");
  }
  return out;
}

// Cuts the result to what came and goes on after a short read, which read_into may give in the
// middle of a file; without an error, only a read of 0 or a full count ends the loop.
IoResult<std::vector<std::uint8_t>> FileStore::read_up_to(std::uint32_t index, std::size_t n) {
  std::vector<std::uint8_t> out;
  while (out.size() < n) {
    const std::size_t old = out.size();
    const std::size_t want = std::min(kReadPiece, n - old);
    out.resize(old + want);
    auto got = read_into(index, std::span(out).subspan(old, want));
    if (!got) return std::unexpected(std::move(got.error()));
    out.resize(old + *got);
    if (*got == 0) break;
  }
  return out;
}

IoResult<std::vector<std::uint8_t>> FileStore::read_all(std::uint32_t index) {
  std::vector<std::uint8_t> out;
  for (;;) {
    const std::size_t old = out.size();
    out.resize(old + kReadPiece);
    auto got = read_source(index, out.data() + old, kReadPiece);
    if (!got) return std::unexpected(std::move(got.error()));
    out.resize(old + *got);
    if (*got < kReadPiece) break;
  }
  return out;
}

// Ends a line at LF, CR or CR LF and does not store the ending. A full buffer returns with
// line_end false and the ending unread, so a five-byte line in a five-byte buffer needs another
// call. At the end of the file line_end is false too, with count holding the bytes of an
// unfinished last line.
IoResult<FileStore::LineRead> FileStore::readline(std::uint32_t index, std::span<std::uint8_t> buf) {
  LineRead res;
  while (res.count < buf.size()) {
    auto b = read_byte(index);
    if (!b) return std::unexpected(std::move(b.error()));
    if (*b == kEof) return res;
    if (*b == '\n') {
      res.line_end = true;
      return res;
    }
    if (*b == '\r') {
      auto c = read_byte(index);
      if (!c) return std::unexpected(std::move(c.error()));
      if (*c != kEof && *c != '\n') {
        const std::uint8_t back = std::uint8_t(*c);
        putback_bytes(index, std::span(&back, 1));
      }
      res.line_end = true;
      return res;
    }
    buf[res.count++] = std::uint8_t(*b);
  }
  return res;
}

// Undoes reads: bytes are given in the order they were read. Disk and memory files only step their
// position back and do not store the bytes, so these must be the ones last read.
void FileStore::putback_bytes(std::uint32_t index, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  FileEntry& e = entries_[index];
  sync(e);
  switch (e.handle_.kind()) {
    case FileKind::Disk: {
      auto& d = std::get<FileHandle::Disk>(e.handle_.v);
      if (bytes.size() <= d.pos) {
        // Still in the buffer: step back in it rather than in the file.
        d.pos -= std::uint32_t(bytes.size());
      } else {
        // The system stands at the end of the buffer, so the way back covers the unread bytes as
        // well. Putting back 5 bytes with pos 2 and fill 10 seeks 5 + 8 = 13 back. If the seek
        // fails, the position is unchanged.
        const off_t back = off_t(bytes.size()) + off_t(d.fill - d.pos);
        if (::lseek(d.fd.get(), -back, SEEK_CUR) >= 0) d.pos = d.fill = 0;
      }
      open_window(e);
      break;
    }
    case FileKind::Memory: {
      auto& m = std::get<FileHandle::Memory>(e.handle_.v);
      m.pos -= std::min<std::uint64_t>(bytes.size(), m.pos);
      open_window(e);
      break;
    }
    case FileKind::Stdin: {
      auto& s = std::get<FileHandle::Stdin>(e.handle_.v);
      // Stored in reverse, as readers pop from the back: "ab" is kept as b, a and read as a, b.
      s.pushback.insert(s.pushback.end(), bytes.rbegin(), bytes.rend());
      break;
    }
    case FileKind::Filter: {
      FilterState& st = *std::get<FileHandle::Filter>(e.handle_.v).state;
      st.pushback.insert(st.pushback.end(), bytes.rbegin(), bytes.rend());
      close_window(e);
      break;
    }
    case FileKind::Procedure: {
      // Ahead of what is unread of the last piece (a decoder hands back
      // what it read past its end, from this piece and earlier ones).
      auto& p = std::get<FileHandle::Procedure>(e.handle_.v);
      p.piece.erase(p.piece.begin(), p.piece.begin() + std::ptrdiff_t(p.pos));
      p.piece.insert(p.piece.begin(), bytes.begin(), bytes.end());
      p.pos = 0;
      open_window(e);
      break;
    }
    default: break;
  }
}

std::optional<std::span<const std::uint8_t>> FileStore::get_remaining_bytes(std::uint32_t index) {
  FileEntry& e = entries_[index];
  if (e.handle_.kind() != FileKind::Memory) return std::nullopt;
  sync(e);
  auto& m = std::get<FileHandle::Memory>(e.handle_.v);
  return std::span<const std::uint8_t>(m.data.data() + m.pos, m.data.size() - m.pos);
}

void FileStore::advance_string_source(std::uint32_t index, std::size_t count) {
  FileEntry& e = entries_[index];
  if (e.handle_.kind() != FileKind::Memory) return;
  sync(e);
  auto& m = std::get<FileHandle::Memory>(e.handle_.v);
  m.pos += std::min<std::uint64_t>(count, m.data.size() - m.pos);
  open_window(e);
}

// ---------------------------------------------------------------------------
// Writing, flushing, closing, positions

IoResult<void> FileStore::write_byte(std::uint32_t index, std::uint8_t byte) {
  return write_from(index, std::span(&byte, 1));
}

IoResult<void> FileStore::write_from(std::uint32_t index, std::span<const std::uint8_t> bytes) {
  FileEntry& e = entries_[index];
  sync(e);
  switch (e.handle_.kind()) {
    case FileKind::Disk: {
      auto& d = std::get<FileHandle::Disk>(e.handle_.v);
      if (d.fill > 0) {
        // The system's position is ahead of the reader by the unread bytes
        // of the buffer ("r+"): write where the reader stands, then read
        // from the file again.
        const off_t unread = off_t(d.fill - d.pos);
        // The buffer is dropped only when the positions agree, with no unread bytes or after the
        // seek. With fill 4096 and pos 100 the seek goes back 3996 bytes.
        if (unread == 0 || ::lseek(d.fd.get(), -unread, SEEK_CUR) >= 0) {
          d.pos = d.fill = 0;
          open_window(e);
        }
      }
      return fd_io::write_all(d.fd.get(), bytes);
    }
    case FileKind::Stdout: return streams_.out->write(bytes);
    case FileKind::Stderr: return streams_.err->write(bytes);
    case FileKind::Closed: return io_fail(IoErrorKind::Other, kFileClosed);
    case FileKind::Stdin:
    case FileKind::Memory:
    case FileKind::Procedure: return io_fail(IoErrorKind::Other, kNotWritable);
    case FileKind::Filter:
      if (is_encode_filter(index)) return encode_write(index, bytes);
      return io_fail(IoErrorKind::Other, kNotWritable);
  }
  return {};
}

IoResult<void> FileStore::flush(std::uint32_t index) {
  FileEntry& e = entries_[index];
  sync(e);
  switch (e.handle_.kind()) {
    case FileKind::Disk:
      // Flushing an input file discards what is left by closing it; "r+" counts as input here.
      if (!e.mode.empty() && e.mode[0] == 'r') return close(index);
      return {};
    case FileKind::Stdout: return streams_.out->flush();
    case FileKind::Stderr: return streams_.err->flush();
    case FileKind::Memory: {
      auto& m = std::get<FileHandle::Memory>(e.handle_.v);
      m.pos = m.data.size();
      open_window(e);
      return {};
    }
    case FileKind::Filter: {
      if (is_encode_filter(index)) return {};
      std::uint8_t sink[4096];
      for (;;) {
        auto n = read_into(index, sink);
        // A failing data source procedure is not the filter's read error,
        // which flushing drops: its stop, exit, quit or error goes on.
        if (!n && n.error().kind == IoErrorKind::Procedure) return std::unexpected(std::move(n.error()));
        if (!n || *n == 0) break;
      }
      return {};
    }
    default: return {};
  }
}

// A second close does nothing more, and standard streams stay open, as both fall to the default.
// For the rest the window goes first, because replacing the handle frees the buffers it points
// into and, for a disk file, closes the descriptor.
IoResult<void> FileStore::close(std::uint32_t index) {
  FileEntry& e = entries_[index];
  switch (e.handle_.kind()) {
    case FileKind::Disk:
      --open_descriptors_;
      [[fallthrough]];
    case FileKind::Memory:
    case FileKind::Procedure:
      close_window(e);
      e.handle_.v = FileHandle::Closed{};
      return {};
    case FileKind::Filter: {
      if (is_encode_filter(index)) return close_encode_filter(index);
      close_window(e);
      auto& state = std::get<FileHandle::Filter>(e.handle_.v).state;
      // Closed by what its own refill runs: the refill goes on in the
      // state, which the read that started it frees.
      if (state && state->refilling) retired_.push_back(std::move(state));
      e.handle_.v = FileHandle::Closed{};
      return {};
    }
    default: return {};
  }
}

// Closes slots from the newest down, so a filter goes before the older file it is tied to.
// Standard streams, global files and those in keep stay open. Because the list is ascending, the
// first index below the bound ends the loop.
void FileStore::close_local_since(std::uint32_t first, std::span<const std::uint32_t> keep) {
  const std::vector<std::uint32_t>& open = open_slots();
  for (auto it = open.rbegin(); it != open.rend() && *it >= std::max<std::uint32_t>(first, 3); ++it) {
    const std::uint32_t index = *it;
    FileEntry& e = entries_[index];
    if (e.global || e.kind() == FileKind::Closed) continue;
    if (std::find(keep.begin(), keep.end(), index) != keep.end()) continue;
    (void)close(index);
  }
}

IoResult<std::uint64_t> FileStore::position(std::uint32_t index) {
  FileEntry& e = entries_[index];
  sync(e);
  switch (e.handle_.kind()) {
    case FileKind::Disk: {
      auto& d = std::get<FileHandle::Disk>(e.handle_.v);
      // The system's offset runs ahead by the unread bytes: offset 4096, fill 4096 and pos 100
      // give 4096 - 3996 = 100. A descriptor that cannot seek, such as a pipe, gives an error.
      const off_t os = ::lseek(d.fd.get(), 0, SEEK_CUR);
      if (os < 0) return io_fail_errno(errno);
      const std::uint64_t unread = d.fill - d.pos;
      return std::uint64_t(os) >= unread ? std::uint64_t(os) - unread : 0;
    }
    case FileKind::Memory: return std::get<FileHandle::Memory>(e.handle_.v).pos;
    case FileKind::Filter: return std::get<FileHandle::Filter>(e.handle_.v).state->delivered;
    default: return io_fail(IoErrorKind::Other, kNotSeekable);
  }
}

IoResult<void> FileStore::set_position(std::uint32_t index, std::uint64_t pos) {
  FileEntry& e = entries_[index];
  sync(e);
  switch (e.handle_.kind()) {
    case FileKind::Disk: {
      auto& d = std::get<FileHandle::Disk>(e.handle_.v);
      if (pos > std::uint64_t(std::numeric_limits<off_t>::max()))
        return io_fail(IoErrorKind::InvalidInput, "invalid seek to a position beyond the file's range");
      if (::lseek(d.fd.get(), off_t(pos), SEEK_SET) < 0) return io_fail_errno(errno);
      // Dropped only after a successful seek; a failed one leaves the reader where it was.
      d.pos = d.fill = 0;
      open_window(e);
      return {};
    }
    case FileKind::Memory: {
      auto& m = std::get<FileHandle::Memory>(e.handle_.v);
      m.pos = std::min<std::uint64_t>(pos, m.data.size());
      open_window(e);
      return {};
    }
    default: return io_fail(IoErrorKind::Other, kNotSeekable);
  }
}

// The number of bytes left, or -1 when there are none or the number is not known, as for filters
// and procedures. Counts are capped at INT32_MAX to fit the result.
std::int32_t FileStore::bytes_available(std::uint32_t index) {
  FileEntry& e = entries_[index];
  sync(e);
  if (!e.mode.empty() && (e.mode[0] == 'a' || e.mode[0] == 'w')) return -1;
  switch (e.handle_.kind()) {
    case FileKind::Memory: {
      auto& m = std::get<FileHandle::Memory>(e.handle_.v);
      const std::uint64_t left = m.data.size() - m.pos;
      if (left == 0) return -1;
      return std::int32_t(std::min<std::uint64_t>(left, INT32_MAX));
    }
    case FileKind::Disk: {
      auto& d = std::get<FileHandle::Disk>(e.handle_.v);
      const int fd = d.fd.get();
      const off_t os = ::lseek(fd, 0, SEEK_CUR);
      if (os < 0) return -1;
      // The size comes from seeking to the end, so the old offset must be restored before anything
      // else is read.
      const off_t size = ::lseek(fd, 0, SEEK_END);
      if (::lseek(fd, os, SEEK_SET) < 0) {
        // The file's position is lost: the buffer no longer matches it.
        d.pos = d.fill = 0;
        open_window(e);
        return -1;
      }
      if (size < 0) return -1;
      // In a file of 5000 bytes with fill 4096 and pos 100, the reader stands at 4096 - 3996 = 100
      // and 4900 bytes are left.
      const std::uint64_t logical = std::uint64_t(os) - std::min<std::uint64_t>(std::uint64_t(os), d.fill - d.pos);
      if (std::uint64_t(size) <= logical) return -1;
      return std::int32_t(std::min<std::uint64_t>(std::uint64_t(size) - logical, INT32_MAX));
    }
    default: return -1;
  }
}

}  // namespace vorn_core
