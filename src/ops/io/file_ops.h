#pragma once
// File operators: opening files by name and mode, reading and writing bytes,
// strings, lines and hexadecimal text, positions and status, the text
// output operators, `currentfile`, `line`, `filename`, `eexec`, `token`,
// and the operators on file names (`run`, `deletefile`, `renamefile`,
// `filenameforall`). All file data goes through the Context's file table,
// all text output through the Context's text output.
//
// Documents may not change the user's files unless the user allows it:
// while Context::allow_file_writes is false, `deletefile`, `renamefile` and
// `file` with a writing mode on an operating-system path answer
// invalidfileaccess and change nothing. Nor may they read what they were
// not given: while Context::allow_file_reads is false, `file` (reading),
// `run`, `status` and `filenameforall` reach only the special files, the
// built-in resource files and the files `may_read_file` allows; other
// names answer invalidfileaccess (`status` and `filenameforall` see
// nothing there).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ops/op_def.h"

namespace vorn_ops::file_ops {

// Defined in file_token.cpp and file_system_ops.cpp, listed with the rest
// of the family in file_ops.cpp.
Status op_token(Context& ctx);
Status op_deletefile(Context& ctx);
Status op_renamefile(Context& ctx);
Status op_filenameforall(Context& ctx);
Status op_run(Context& ctx);

std::span<const OpDef> definitions();

// The path a file name given to the interpreter stands for: an absolute
// name, or a relative one that exists, as it is; else the name beside the
// innermost file being executed that was read from disk (slots named
// "%..." are passed over; only that one file is tried); else the name in
// the resources folder (Context::resource_dir) with a leading "resources/"
// removed; else the name unchanged. Never fails.
std::string resolve_filename(Context& ctx, std::string_view name);

// Whether the path names something in the file system (its metadata can be
// read). A name holding a NUL byte names nothing.
bool path_exists(std::string_view path);

// What `status` tells of a file: its length in bytes and its modification
// and status-change times, in seconds since 1970 (the system keeps no
// creation time, so the status change stands for it).
struct FileFacts {
  std::int64_t bytes = 0;
  std::int64_t modified = 0;
  std::int64_t created = 0;
};
// Nothing when the path names nothing (as path_exists).
std::optional<FileFacts> file_facts(std::string_view path);

// Whether a document may read the file the path names: always with
// Context::allow_file_reads, else when the path's canonical form (symbolic
// links and "." and ".." resolved; for a name that does not exist, those of
// its nearest existing folder) lies in or below one of
// Context::readable_folders, the resources folder, the font resource folder
// or the folders the system font index walks. Special and built-in file
// names are the caller's to let through.
bool may_read_file(Context& ctx, std::string_view path);

// Lets documents read the folder and everything below it (its canonical
// form is added to Context::readable_folders). A folder that cannot be
// made canonical is not added.
void allow_reading_below(Context& ctx, std::string_view folder);

// The special files, which can be neither deleted nor renamed, and which
// `file` opens whatever Context::allow_file_writes says.
bool is_special_file_name(std::string_view name) noexcept;

}  // namespace vorn_ops::file_ops
