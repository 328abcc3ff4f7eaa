// File names: how a name given to the interpreter becomes a path, `run`,
// and the operators that work on the file system itself.

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/text.h"
#include "core/eps.h"
#include "core/file_store.h"
#include "core/filters.h"
#include "fonts/system_fonts.h"
#include "ops/io/file_ops.h"
#include "ops/op_helpers.h"

namespace vorn_ops::file_ops {

namespace attr = vorn_core::attr;
using vorn_common::is_valid_utf8;

namespace {
namespace file_system {

constexpr Status kUndefinedFilename = fail(PsError::UndefinedFilename);
constexpr Status kInvalidFileAccess = fail(PsError::InvalidFileAccess);

// Most bytes `run` reads from one file: the whole file is held in memory.
constexpr std::size_t kRunMaxFileBytes = vorn_core::kMaxWholeDataBytes;

std::string_view as_text(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::string join(std::string_view dir, std::string_view name) {
  std::string p(dir);
  if (!p.empty() && p.back() != '/') p.push_back('/');
  p.append(name);
  return p;
}

// The directory part of a slot name ("/a/b" of "/a/b/c.ps", "/" of
// "/c.ps"), or nothing when the name has none.
std::optional<std::string_view> parent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

// The whole content of a regular file, or nothing when it cannot be read.
// Devices and pipes are refused: their data need not end. Opening does not
// wait (a named pipe's open would block until a writer comes); regular
// files read the same either way.
std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  struct stat sb {};
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  constexpr std::size_t kPiece = 64 * 1024;
  for (;;) {
    if (out.size() > kRunMaxFileBytes) {
      ::close(fd);
      return std::nullopt;
    }
    const std::size_t old = out.size();
    out.resize(old + kPiece);
    const ssize_t got = ::read(fd, out.data() + old, kPiece);
    if (got < 0) {
      if (errno == EINTR) {
        out.resize(old);
        continue;
      }
      ::close(fd);
      return std::nullopt;
    }
    out.resize(old + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  ::close(fd);
  return out;
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The path with every symbolic link, "." and ".." resolved as far as it
// exists, the rest normalized by its text; relative paths are taken from
// the current directory. Nothing when no such form can be made.
std::optional<std::string> canonical(std::string_view path) {
  if (path.empty() || has_nul(path)) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(std::string(path)), ec);
  if (ec) return std::nullopt;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) return std::nullopt;
  std::string text = canonical.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Whether the canonical path is the canonical folder or lies below it.
bool inside(std::string_view path, std::string_view folder) {
  if (folder == "/") return !path.empty() && path.front() == '/';
  if (path.size() < folder.size() || path.substr(0, folder.size()) != folder) return false;
  return path.size() == folder.size() || path[folder.size()] == '/';
}

bool inside_canonical_of(std::string_view path, std::string_view folder) {
  const auto canonical_folder = canonical(folder);
  return canonical_folder && inside(path, *canonical_folder);
}

// Whether a document may see that the path exists.
bool visible(Context& ctx, std::string_view path) { return path_exists(path) && may_read_file(ctx, path); }

}  // namespace file_system
}  // namespace

bool may_read_file(Context& ctx, std::string_view path) {
  if (ctx.allow_file_reads) return true;
  const auto canonical = file_system::canonical(path);
  if (!canonical) return false;
  for (const std::string& folder : ctx.readable_folders)
    if (file_system::inside(*canonical, folder)) return true;
  // The resource folders count only as the absolute paths they are made:
  // a relative one would open whatever the current directory holds.
  for (const auto* folder : {&ctx.resource_dir, &ctx.font_resource_dir})
    if (*folder && !(*folder)->empty() && (*folder)->front() == '/' &&
        file_system::inside_canonical_of(*canonical, **folder))
      return true;
  const auto fonts = vorn_fonts::IndexSettings::from_environment();
  for (const auto* list : {&fonts.system_folders, &fonts.user_folders})
    for (const std::string& folder : *list)
      if (file_system::inside_canonical_of(*canonical, folder)) return true;
  return false;
}

void allow_reading_below(Context& ctx, std::string_view folder) {
  auto canonical = file_system::canonical(folder);
  if (!canonical) return;
  if (std::find(ctx.readable_folders.begin(), ctx.readable_folders.end(), *canonical) != ctx.readable_folders.end())
    return;
  ctx.readable_folders.push_back(std::move(*canonical));
}

bool path_exists(std::string_view path) { return file_facts(path).has_value(); }

std::optional<FileFacts> file_facts(std::string_view path) {
  if (path.empty() || file_system::has_nul(path)) return std::nullopt;
  struct stat sb {};
  if (::stat(std::string(path).c_str(), &sb) != 0) return std::nullopt;
  return FileFacts{static_cast<std::int64_t>(sb.st_size), static_cast<std::int64_t>(sb.st_mtime),
                   static_cast<std::int64_t>(sb.st_ctime)};
}

std::string resolve_filename(Context& ctx, std::string_view name) {
  // Files the document may not read are passed over as if absent: they
  // neither show through nor hide a later candidate.
  if (!name.empty() && name.front() == '/') return std::string(name);
  if (file_system::visible(ctx, name)) return std::string(name);

  // Beside the innermost file being executed that was read from disk.
  const auto items = ctx.exec_stack.items();
  for (std::size_t i = items.size(); i > 0; --i) {
    const PsObject& e = items[i - 1];
    if (!e.is(ObjType::File) || e.index() >= ctx.files.size()) continue;
    const std::string& slot_name = ctx.files.entry(e.index()).name;
    if (!slot_name.empty() && slot_name.front() == '%') continue;
    if (const auto dir = file_system::parent(slot_name)) {
      std::string joined = file_system::join(*dir, name);
      if (file_system::visible(ctx, joined)) return joined;
    }
    break;
  }

  if (ctx.resource_dir) {
    constexpr std::string_view kPrefix = "resources/";
    std::string_view rest = name;
    if (rest.size() >= kPrefix.size() && rest.substr(0, kPrefix.size()) == kPrefix) rest.remove_prefix(kPrefix.size());
    std::string joined = file_system::join(*ctx.resource_dir, rest);
    if (file_system::visible(ctx, joined)) return joined;
  }
  return std::string(name);
}

// ---------------------------------------------------------------------------
// run

Status op_run(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.empty()) return kStackUnderflow;
  const PsObject s = st.peek();
  if (!s.is(ObjType::String)) return kTypeCheck;
  if (!s.readable()) return kInvalidAccess;
  const auto bytes = ctx.strings.view(s);
  if (!is_valid_utf8(bytes)) return fail(PsError::SyntaxError);
  const std::string name(file_system::as_text(bytes));

  std::vector<std::uint8_t> data;
  std::optional<std::string> slot_name;
  if (const auto builtin = ctx.files.get_embedded_file(name)) {
    data.assign(builtin->begin(), builtin->end());
  } else {
    const std::string path = resolve_filename(ctx, name);
    if (!may_read_file(ctx, path)) return file_system::kInvalidFileAccess;
    auto content = file_system::read_whole_file(path);
    if (!content) return file_system::kUndefinedFilename;
    data = std::move(*content);
    std::string canonical = path;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      canonical = real;
      std::free(real);
    }
    slot_name = canonical;
  }
  if (!ctx.exec_stack.has_room()) return kStackOverflow;

  const auto section = vorn_core::eps::strip_dos_eps_header(data);
  if (section.size() != data.size() || section.data() != data.data())
    data = std::vector<std::uint8_t>(section.begin(), section.end());
  const std::uint32_t slot = ctx.files.create_string_source(std::move(data));
  if (slot_name) ctx.files.set_name(slot, std::move(*slot_name));
  st.pop_n(1);
  PsObject f = PsObject::file(slot);
  f.set_attrs(attr::kExecutable | attr::kUnlimited | attr::kVmComposite);
  (void)ctx.exec_stack.push(f);
  return kStatusOk;
}

// ---------------------------------------------------------------------------
// deletefile, renamefile

Status op_deletefile(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.empty()) return kStackUnderflow;
  const PsObject s = st.peek();
  if (!s.is(ObjType::String) || !is_valid_utf8(ctx.strings.view(s))) return kTypeCheck;
  const std::string name(file_system::as_text(ctx.strings.view(s)));
  if (is_special_file_name(name)) return file_system::kInvalidFileAccess;
  if (!ctx.allow_file_writes) return file_system::kInvalidFileAccess;
  st.pop_n(1);
  // The system takes a name up to its first NUL: such a name would remove
  // some other file.
  if (name.empty() || file_system::has_nul(name) || ::unlink(name.c_str()) != 0) return file_system::kUndefinedFilename;
  return kStatusOk;
}

Status op_renamefile(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject to = st.peek(0);
  const PsObject from = st.peek(1);
  if (!to.is(ObjType::String)) return kTypeCheck;
  if (!is_valid_utf8(ctx.strings.view(to)) || !from.is(ObjType::String)) return kTypeCheck;
  if (!is_valid_utf8(ctx.strings.view(from))) return kTypeCheck;
  const std::string old_name(file_system::as_text(ctx.strings.view(from)));
  const std::string new_name(file_system::as_text(ctx.strings.view(to)));
  if (is_special_file_name(old_name)) return file_system::kInvalidFileAccess;
  if (is_special_file_name(new_name)) return file_system::kInvalidFileAccess;
  if (!ctx.allow_file_writes) return file_system::kInvalidFileAccess;
  if (!path_exists(old_name)) return file_system::kUndefinedFilename;
  st.pop_n(2);
  if (new_name.empty() || file_system::has_nul(new_name) || std::rename(old_name.c_str(), new_name.c_str()) != 0)
    return file_system::kUndefinedFilename;
  return kStatusOk;
}

// ---------------------------------------------------------------------------
// filenameforall

Status op_filenameforall(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 3) return kStackUnderflow;
  const PsObject scratch = st.peek(0);
  const PsObject proc = st.peek(1);
  const PsObject templ = st.peek(2);
  if (!scratch.is(ObjType::String) || !proc.is_array_like() || !proc.executable() || !templ.is(ObjType::String))
    return kTypeCheck;
  // File names are bytes: the pattern and the names found are taken as they
  // stand, so every name handed out opens the file it names.
  const auto templ_bytes = ctx.strings.view(templ);
  const std::string pattern(reinterpret_cast<const char*>(templ_bytes.data()), templ_bytes.size());
  st.pop_n(3);

  // The names are taken once, before the procedure first runs.
  std::vector<std::string> names;
  if (!file_system::has_nul(pattern)) {
    glob_t g{};
    if (::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g) == 0) {
      names.reserve(g.gl_pathc);
      for (std::size_t i = 0; i < g.gl_pathc; ++i) {
        if (may_read_file(ctx, g.gl_pathv[i])) names.emplace_back(g.gl_pathv[i]);
      }
    }
    ::globfree(&g);
  }
  std::sort(names.begin(), names.end());

  for (const std::string& n : names) {
    const auto len = static_cast<std::uint32_t>(std::min<std::size_t>(n.size(), scratch.view_length()));
    if (len > 0) {
      if (auto r = ctx.cow_check_string(scratch.entity(), scratch.view_offset(), len); !r)
        return fail(r.error());
      auto dst = ctx.strings.view_mut(scratch);
      std::copy_n(n.begin(), len, dst.begin());
    }
    if (!st.push(PsObject::string(scratch.entity(), scratch.view_offset(), len))) return kStackOverflow;
    const Status r = ctx.exec_sync(proc);
    if (r == fail(PsError::Exit)) return kStatusOk;
    if (r != kStatusOk) return r;
  }
  return kStatusOk;
}

}  // namespace vorn_ops::file_ops
