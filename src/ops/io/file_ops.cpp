#include "ops/io/file_ops.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "common/text.h"
#include "core/file_store.h"
#include "core/filters.h"
#include "ops/language/dict_ops.h"
#include "ops/language/text_forms.h"
#include "ops/op_helpers.h"

namespace vorn_ops::file_ops {

namespace attr = vorn_core::attr;
using vorn_core::FileKind;
using vorn_core::IoErrorKind;
using vorn_common::is_valid_utf8;

namespace {
namespace file_access {

constexpr Status kIoError = fail(PsError::IOError);
constexpr Status kUndefinedFilename = fail(PsError::UndefinedFilename);
constexpr Status kInvalidFileAccess = fail(PsError::InvalidFileAccess);

// A file operand names a slot of the table; a slot index past the table
// (which no operator makes) is treated as a closed file.
bool slot_exists(const Context& ctx, const PsObject& f) { return f.index() < ctx.files.size(); }

std::string_view as_text(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The modes in which `file` could change a file on disk.
bool mode_writes(std::string_view mode) {
  return mode == "w" || mode == "a" || mode == "r+" || mode == "w+" || mode == "a+";
}

// The modes in which `file` reads what is on disk.
bool mode_reads(std::string_view mode) { return mode == "r" || mode == "r+" || mode == "w+" || mode == "a+"; }

// A new file object for a slot: literal, unlimited, in the VM of the
// current allocation mode.
PsObject file_operand(Context& ctx, std::uint32_t slot) {
  ctx.files.entry(slot).global = ctx.vm_global;
  return PsObject::file(slot, ctx.vm_global);
}

Status write_output(Context& ctx, std::span<const std::uint8_t> bytes) {
  if (!ctx.output) return kStatusOk;
  if (!ctx.output->write(bytes)) return kIoError;
  if (!ctx.output->flush()) return kIoError;
  return kStatusOk;
}

// The result substring of readline and readhexstring: literal, unlimited,
// over the operand's storage.
PsObject result_substring(const PsObject& s, std::uint32_t count) {
  return PsObject::string(s.entity(), s.view_offset(), count);
}

// Copies the bytes into the first bytes of the string operand, after its
// copy-on-write step.
Status store_into(Context& ctx, const PsObject& s, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return kStatusOk;
  if (auto r = ctx.cow_check_string(s.entity(), s.view_offset(), static_cast<std::uint32_t>(bytes.size())); !r)
    return fail(r.error());
  auto dst = ctx.strings.view_mut(s);
  std::copy(bytes.begin(), bytes.end(), dst.begin());
  return kStatusOk;
}

// The common checks of readstring, readline and readhexstring: file
// string on top; both typed, the file readable and the string writable.
Status check_read_into(const Context& ctx) {
  const Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject s = st.peek(0);
  const PsObject f = st.peek(1);
  if (!s.is(ObjType::String) || !f.is(ObjType::File)) return kTypeCheck;
  if (!f.readable() || !s.writable()) return kInvalidAccess;
  return kStatusOk;
}

// The error a failed read answers: ioerror, or what a procedure data
// source behind the file ended with (its error, stop, exit or quit).
Status read_failure(const vorn_core::IoError& e) { return fail(vorn_core::read_error(e)); }

// Operands of a read whose file may run a procedure data source are taken
// before it reads: the procedure runs on the program's stack, below them,
// as an image's data-source procedure does. The other reads take them
// after (on a failure, before the error).
struct ReadOperands {
  Context& ctx;
  std::size_t count;
  bool taken = false;

  ReadOperands(Context& c, const PsObject& f, std::size_t n) : ctx(c), count(n) {
    if (f.index() < ctx.files.size() && ctx.files.runs_procedures(f.index())) take();
  }
  void take() {
    if (taken) return;
    ctx.op_stack.pop_n(count);
    taken = true;
  }
};

// Replaces the two operands by the substring and the flag.
Status push_read_result(ReadOperands& operands, const PsObject& sub, bool flag) {
  operands.take();
  Context& ctx = operands.ctx;
  if (!ctx.op_stack.push(sub)) return kStackOverflow;
  return ctx.op_stack.push(PsObject::boolean(flag)) ? kStatusOk : kStackOverflow;
}
Status push_read_result(Context& ctx, const PsObject& sub, bool flag) {
  ctx.op_stack.pop_n(2);
  (void)ctx.op_stack.push(sub);
  return ctx.op_stack.push(PsObject::boolean(flag)) ? kStatusOk : kStackOverflow;
}

int hex_digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Status check_write_string(const Context& ctx) {
  const Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject s = st.peek(0);
  const PsObject f = st.peek(1);
  if (!s.is(ObjType::String) || !f.is(ObjType::File)) return kTypeCheck;
  if (!f.writable() || !s.readable()) return kInvalidAccess;
  return kStatusOk;
}

}  // namespace file_access
}  // namespace

// ---------------------------------------------------------------------------
// Text helpers

bool is_special_file_name(std::string_view n) noexcept {
  return n == "%stdin" || n == "%stdout" || n == "%stderr" || n == "%lineedit" || n == "%statementedit";
}

// ---------------------------------------------------------------------------
// Text output

Status op_print(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject s = ctx.op_stack.peek();
  if (!s.is(ObjType::String)) return kTypeCheck;
  if (!s.readable()) return kInvalidAccess;
  ctx.op_stack.pop_n(1);
  return file_access::write_output(ctx, ctx.strings.view(s));
}

Status op_equal_sign(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject o = ctx.op_stack.pop();
  std::string text;
  text_forms::write_obj_equal(ctx, o, text);
  text.push_back('\n');
  return file_access::write_output(ctx, vorn_core::DualStringStore::as_bytes(text));
}

Status op_double_equal(Context& ctx) { return op_equal_sign(ctx); }

Status op_flush(Context& ctx) {
  if (ctx.output && !ctx.output->flush()) return file_access::kIoError;
  return kStatusOk;
}

Status op_pstack(Context& ctx) {
  std::string text;
  const auto items = ctx.op_stack.items();
  for (std::size_t i = items.size(); i > 0; --i) {
    text_forms::write_obj_equal(ctx, items[i - 1], text);
    text.push_back('\n');
  }
  if (text.empty()) return op_flush(ctx);
  return file_access::write_output(ctx, vorn_core::DualStringStore::as_bytes(text));
}

// ---------------------------------------------------------------------------
// Opening and closing

Status op_file(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject mode = st.peek(0);
  const PsObject name = st.peek(1);
  if (!mode.readable() || !name.readable()) return kInvalidAccess;
  if (!mode.is(ObjType::String)) return kTypeCheck;
  const auto mode_bytes = ctx.strings.view(mode);
  if (!is_valid_utf8(mode_bytes) || !name.is(ObjType::String)) return kTypeCheck;
  const auto name_bytes = ctx.strings.view(name);
  if (!is_valid_utf8(name_bytes)) return kTypeCheck;
  const std::string mode_text(file_access::as_text(mode_bytes));
  const std::string path = resolve_filename(ctx, file_access::as_text(ctx.strings.view(name)));

  // The special files and the built-in ones stay open to every document;
  // changing a file on disk needs the user's leave, and so does reading one
  // from outside the places the run was given.
  if (!is_special_file_name(path)) {
    if (!ctx.allow_file_writes && file_access::mode_writes(mode_text)) return file_access::kInvalidFileAccess;
    const bool builtin = mode_text == "r" && ctx.files.opens_embedded_file(path);
    if (file_access::mode_reads(mode_text) && !builtin && !may_read_file(ctx, path))
      return file_access::kInvalidFileAccess;
  }

  auto slot = ctx.files.open(path, mode_text);
  if (!slot && slot.error().kind == IoErrorKind::TooManyOpenFiles) {
    // Files that nothing reaches any more hold their descriptors until a
    // collection closes them: one runs now, and the open is tried again.
    // The operands stay on the stack meanwhile, and nothing else of them
    // is held here.
    ctx.collect_garbage(true);
    slot = ctx.files.open(path, mode_text);
    if (!slot && slot.error().kind == IoErrorKind::TooManyOpenFiles && !ctx.warned_open_files) {
      ctx.warned_open_files = true;
      write_stderr(ctx, "warning: the document holds " + std::to_string(ctx.files.open_descriptors()) +
                            " files open, as many as its descriptor budget (" +
                            std::to_string(ctx.files.descriptor_budget()) +
                            ") allows; file fails with invalidfileaccess\n");
    }
  }
  if (!slot)
    return slot.error().kind == IoErrorKind::NotFound ? file_access::kUndefinedFilename
                                                      : file_access::kInvalidFileAccess;
  st.pop_n(2);
  (void)st.push(file_access::file_operand(ctx, *slot));
  return kStatusOk;
}

Status op_closefile(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject f = ctx.op_stack.peek();
  if (!f.is(ObjType::File)) return kTypeCheck;
  ctx.op_stack.pop_n(1);
  if (!file_access::slot_exists(ctx, f)) return kStatusOk;
  return ctx.files.close(f.index()) ? kStatusOk : file_access::kIoError;
}

// ---------------------------------------------------------------------------
// Reading

Status op_read(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.empty()) return kStackUnderflow;
  const PsObject f = st.peek();
  if (!f.is(ObjType::File)) return kTypeCheck;
  if (!f.readable()) return kInvalidAccess;
  if (!file_access::slot_exists(ctx, f)) {
    st.pop_n(1);
    return st.push(PsObject::boolean(false)) ? kStatusOk : kStackOverflow;
  }
  file_access::ReadOperands operands(ctx, f, 1);
  auto b = ctx.files.read_byte(f.index());
  if (!b) return file_access::read_failure(b.error());
  operands.take();
  if (*b == vorn_core::kEof) return st.push(PsObject::boolean(false)) ? kStatusOk : kStackOverflow;
  if (!st.push(PsObject::integer(*b))) return kStackOverflow;
  return st.push(PsObject::boolean(true)) ? kStatusOk : kStackOverflow;
}

Status op_readstring(Context& ctx) {
  VORN_TRY(file_access::check_read_into(ctx));
  const PsObject s = ctx.op_stack.peek(0);
  const PsObject f = ctx.op_stack.peek(1);
  const std::uint32_t n = s.view_length();
  if (n == 0 || !file_access::slot_exists(ctx, f)) return file_access::push_read_result(ctx, s.subview(0, 0), n == 0);
  if (auto r = ctx.cow_check_string(s); !r) return fail(r.error());
  file_access::ReadOperands operands(ctx, f, 2);
  std::size_t got = 0;
  if (!operands.taken) {
    // Straight into the string's storage: a large read holds its data
    // once. This file runs no PostScript and allocates nothing in VM, so
    // the view stays valid while the file fills it.
    while (got < n) {
      auto r = ctx.files.read_into(f.index(), ctx.strings.view_mut(s).subspan(got));
      if (!r) {
        operands.take();
        return file_access::read_failure(r.error());
      }
      if (*r == 0) break;
      got += *r;
    }
  } else {
    // A procedure behind the file may allocate, collect, save or write the
    // string: each piece is stored through a fresh view, after its
    // copy-on-write check.
    std::array<std::uint8_t, 4096> piece;
    while (got < n) {
      auto r = ctx.files.read_into(f.index(), std::span(piece).first(std::min<std::size_t>(piece.size(), n - got)));
      if (!r) return file_access::read_failure(r.error());
      if (*r == 0) break;
      if (auto c = ctx.cow_check_string(s.entity(), s.view_offset() + static_cast<std::uint32_t>(got),
                                        static_cast<std::uint32_t>(*r));
          !c)
        return fail(c.error());
      std::copy_n(piece.begin(), *r, ctx.strings.view_mut(s).begin() + static_cast<std::ptrdiff_t>(got));
      got += *r;
    }
  }
  return file_access::push_read_result(operands, s.subview(0, static_cast<std::uint32_t>(got)), got == n);
}

Status op_readline(Context& ctx) {
  VORN_TRY(file_access::check_read_into(ctx));
  const PsObject s = ctx.op_stack.peek(0);
  const PsObject f = ctx.op_stack.peek(1);
  const std::uint32_t n = s.view_length();
  if (n == 0 || !file_access::slot_exists(ctx, f))
    return file_access::push_read_result(ctx, file_access::result_substring(s, 0), false);
  file_access::ReadOperands operands(ctx, f, 2);
  std::vector<std::uint8_t> buf(n);
  auto r = ctx.files.readline(f.index(), buf);
  if (!r) {
    operands.take();
    return file_access::read_failure(r.error());
  }
  VORN_TRY(file_access::store_into(ctx, s, std::span(buf).first(r->count)));
  return file_access::push_read_result(operands, file_access::result_substring(s, static_cast<std::uint32_t>(r->count)),
                                       r->line_end);
}

Status op_readhexstring(Context& ctx) {
  VORN_TRY(file_access::check_read_into(ctx));
  const PsObject s = ctx.op_stack.peek(0);
  const PsObject f = ctx.op_stack.peek(1);
  const std::uint32_t n = s.view_length();
  if (n == 0) return file_access::push_read_result(ctx, file_access::result_substring(s, 0), true);
  if (!file_access::slot_exists(ctx, f))
    return file_access::push_read_result(ctx, file_access::result_substring(s, 0), false);
  file_access::ReadOperands operands(ctx, f, 2);
  std::vector<std::uint8_t> buf;
  buf.reserve(n);
  int high = -1;
  bool eof = false;
  while (buf.size() < n) {
    auto b = ctx.files.read_byte(f.index());
    if (!b) {
      operands.take();
      return file_access::read_failure(b.error());
    }
    if (*b == vorn_core::kEof) {
      eof = true;
      break;
    }
    const int d = file_access::hex_digit(*b);
    if (d < 0) continue;
    if (high < 0) {
      high = d;
    } else {
      buf.push_back(static_cast<std::uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  // A lone last digit is the high half of one more byte.
  if (eof && high >= 0) buf.push_back(static_cast<std::uint8_t>(high << 4));
  VORN_TRY(file_access::store_into(ctx, s, buf));
  const PsObject sub = file_access::result_substring(s, static_cast<std::uint32_t>(buf.size()));
  return file_access::push_read_result(operands, sub, !eof);
}

// ---------------------------------------------------------------------------
// Writing

Status op_write(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject v = st.peek(0);
  const PsObject f = st.peek(1);
  if (!v.is(ObjType::Integer)) return kTypeCheck;
  if (v.as_int() < 0 || v.as_int() > 255) return kRangeCheck;
  if (!f.is(ObjType::File)) return kTypeCheck;
  if (!f.writable()) return kInvalidAccess;
  st.pop_n(2);
  if (!file_access::slot_exists(ctx, f)) return file_access::kIoError;
  return ctx.files.write_byte(f.index(), static_cast<std::uint8_t>(v.as_int())) ? kStatusOk : file_access::kIoError;
}

Status op_writestring(Context& ctx) {
  VORN_TRY(file_access::check_write_string(ctx));
  const PsObject s = ctx.op_stack.peek(0);
  const PsObject f = ctx.op_stack.peek(1);
  ctx.op_stack.pop_n(2);
  if (!file_access::slot_exists(ctx, f)) return file_access::kIoError;
  // Writing touches files only, never the VM, so the view stays valid.
  return ctx.files.write_from(f.index(), ctx.strings.view(s)) ? kStatusOk : file_access::kIoError;
}

Status op_writehexstring(Context& ctx) {
  VORN_TRY(file_access::check_write_string(ctx));
  const PsObject s = ctx.op_stack.peek(0);
  const PsObject f = ctx.op_stack.peek(1);
  ctx.op_stack.pop_n(2);
  if (!file_access::slot_exists(ctx, f)) return file_access::kIoError;
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto b = ctx.strings.view(s);
  std::vector<std::uint8_t> hex;
  hex.reserve(b.size() * 2);
  for (std::uint8_t c : b) {
    hex.push_back(static_cast<std::uint8_t>(kDigits[c >> 4]));
    hex.push_back(static_cast<std::uint8_t>(kDigits[c & 15]));
  }
  return ctx.files.write_from(f.index(), hex) ? kStatusOk : file_access::kIoError;
}

// ---------------------------------------------------------------------------
// Flushing, positions and status

Status op_flushfile(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject f = ctx.op_stack.peek();
  if (!f.is(ObjType::File)) return kTypeCheck;
  ctx.op_stack.pop_n(1);
  if (!file_access::slot_exists(ctx, f)) return kStatusOk;
  auto flushed = ctx.files.flush(f.index());
  return flushed ? kStatusOk : file_access::read_failure(flushed.error());
}

Status op_bytesavailable(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject f = ctx.op_stack.peek();
  if (!f.is(ObjType::File)) return kTypeCheck;
  const std::int32_t n = file_access::slot_exists(ctx, f) ? ctx.files.bytes_available(f.index()) : -1;
  ctx.op_stack.peek_mut() = PsObject::integer(n);
  return kStatusOk;
}

Status op_fileposition(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject f = ctx.op_stack.peek();
  if (!f.is(ObjType::File)) return kTypeCheck;
  if (!file_access::slot_exists(ctx, f)) return file_access::kIoError;
  auto p = ctx.files.position(f.index());
  if (!p || *p > static_cast<std::uint64_t>(INT32_MAX)) return file_access::kIoError;
  ctx.op_stack.peek_mut() = PsObject::integer(static_cast<std::int32_t>(*p));
  return kStatusOk;
}

Status op_setfileposition(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject pos = st.peek(0);
  const PsObject f = st.peek(1);
  if (!pos.is(ObjType::Integer)) return kTypeCheck;
  if (pos.as_int() < 0) return kRangeCheck;
  if (!f.is(ObjType::File)) return kTypeCheck;
  if (!file_access::slot_exists(ctx, f)) return file_access::kIoError;
  // Disk files, and data held in memory (a ReusableStreamDecode filter,
  // program text), can be positioned.
  const FileKind k = ctx.files.entry(f.index()).kind();
  if (k != FileKind::Disk && k != FileKind::Memory) return file_access::kIoError;
  if (!ctx.files.set_position(f.index(), static_cast<std::uint64_t>(pos.as_int()))) return file_access::kIoError;
  st.pop_n(2);
  return kStatusOk;
}

// A literal copy of the file being run: a program that stores it and names
// it later (an image's DataSource, say) gets the file as data, not the rest
// of the file executed.
Status op_currentfile(Context& ctx) {
  if (!ctx.op_stack.has_room()) return kStackOverflow;
  const auto items = ctx.exec_stack.items();
  for (std::size_t i = items.size(); i > 0; --i) {
    if (items[i - 1].is(ObjType::File)) {
      (void)ctx.op_stack.push(items[i - 1].cvlit());
      return kStatusOk;
    }
  }
  (void)ctx.op_stack.push(PsObject::file(vorn_core::FileStore::kStdin));
  return kStatusOk;
}

Status op_status(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.empty()) return kStackUnderflow;
  const PsObject o = st.peek();
  if (o.is(ObjType::File)) {
    const bool open = file_access::slot_exists(ctx, o) && ctx.files.entry(o.index()).kind() != FileKind::Closed;
    st.peek_mut() = PsObject::boolean(open);
    return kStatusOk;
  }
  if (!o.is(ObjType::String)) return kTypeCheck;
  const auto bytes = ctx.strings.view(o);
  if (!is_valid_utf8(bytes)) return kTypeCheck;
  const std::string name(file_access::as_text(bytes));
  std::optional<FileFacts> facts;
  // A built-in file has its length and no times.
  if (const auto embedded = ctx.files.get_embedded_file(name)) {
    facts = FileFacts{static_cast<std::int64_t>(embedded->size())};
  } else {
    const std::string path = resolve_filename(ctx, name);
    facts = file_facts(path);
    if (facts && !may_read_file(ctx, path)) facts.reset();
  }
  if (!facts) {
    st.peek_mut() = PsObject::boolean(false);
    return kStatusOk;
  }
  if (!st.has_room(4)) return kStackOverflow;
  // Pages of 1,024 bytes, a part page counting as one.
  constexpr std::int64_t kPageBytes = 1024;
  const auto integer = [](std::int64_t v) {
    return PsObject::integer(static_cast<std::int32_t>(
        std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())));
  };
  st.peek_mut() = integer(facts->bytes / kPageBytes + (facts->bytes % kPageBytes != 0));
  (void)st.push(integer(facts->bytes));
  (void)st.push(integer(facts->modified));
  (void)st.push(integer(facts->created));
  (void)st.push(PsObject::boolean(true));
  return kStatusOk;
}

Status op_filename(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject f = ctx.op_stack.peek();
  if (!f.is(ObjType::File)) return kTypeCheck;
  const std::string name = file_access::slot_exists(ctx, f) ? ctx.files.entry(f.index()).name : std::string();
  ctx.op_stack.peek_mut() = PsObject::name(ctx.names.intern(name));
  return kStatusOk;
}

Status op_line(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject o = ctx.op_stack.peek();
  std::uint32_t line = 0;
  if (o.is(ObjType::File)) {
    line = file_access::slot_exists(ctx, o) ? ctx.files.entry(o.index()).line : 0;
  } else if (o.is(ObjType::String)) {
    line = ctx.line_count;
  } else {
    return kTypeCheck;
  }
  ctx.op_stack.peek_mut() = PsObject::integer(static_cast<std::int32_t>(std::min<std::uint32_t>(line, INT32_MAX)));
  return kStatusOk;
}

Status op_eexec(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.empty()) return kStackUnderflow;
  const PsObject o = st.peek();
  if (!o.is(ObjType::File) && !o.is(ObjType::String)) return kTypeCheck;
  if (!ctx.exec_stack.has_room(2)) return kStackOverflow;
  if (ctx.dict_stack.size() >= dict_ops::kMaxDictStack || ctx.dict_stack.empty()) return fail(PsError::DictStackOverflow);
  std::uint32_t source;
  if (o.is(ObjType::String)) {
    const auto b = ctx.strings.view(o);
    source = ctx.files.create_string_source(std::vector<std::uint8_t>(b.begin(), b.end()));
  } else {
    source = o.index();
    if (!file_access::slot_exists(ctx, o)) return file_access::kIoError;
  }
  st.pop_n(1);
  const std::uint32_t filter = ctx.files.create_filter(source, vorn_core::FilterKind::eexec_decode());
  const EntityId systemdict = ctx.dict_stack.front();
  ctx.dict_stack.push_back(systemdict);
  ctx.bump_generation();
  PsObject f = PsObject::file(filter);
  f.set_attrs(attr::kExecutable | attr::kUnlimited | attr::kVmComposite);
  (void)ctx.exec_stack.push(PsObject::dict_pop(systemdict));
  (void)ctx.exec_stack.push(f);
  return kStatusOk;
}

namespace {
constexpr OpDef kFileDefs[] = {
    {"print", op_print},
    {"=", op_equal_sign},
    {"==", op_double_equal},
    {"flush", op_flush},
    {"pstack", op_pstack},
    {"file", op_file},
    {"closefile", op_closefile},
    {"read", op_read},
    {"write", op_write},
    {"readstring", op_readstring},
    {"writestring", op_writestring},
    {"readline", op_readline},
    {"readhexstring", op_readhexstring},
    {"writehexstring", op_writehexstring},
    {"bytesavailable", op_bytesavailable},
    {"flushfile", op_flushfile},
    {"currentfile", op_currentfile},
    {"line", op_line},
    {"filename", op_filename},
    {"fileposition", op_fileposition},
    {"setfileposition", op_setfileposition},
    {"status", op_status},
    {"eexec", op_eexec},
    {"token", op_token},
    {"deletefile", op_deletefile},
    {"renamefile", op_renamefile},
    {"filenameforall", op_filenameforall},
    {"run", op_run},
};
}  // namespace

std::span<const OpDef> definitions() { return kFileDefs; }

}  // namespace vorn_ops::file_ops

namespace vorn_ops {

void write_stderr(const Context& ctx, std::string_view text) {
  const auto& err = ctx.files.std_streams().err;
  if (!err) return;
  (void)err->write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  (void)err->flush();
}

}  // namespace vorn_ops
