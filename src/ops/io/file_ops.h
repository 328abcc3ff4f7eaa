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
// invalidfileaccess and change nothing. Reading, `run`, the special files
// and the built-in resource files work either way.

#include <cstdint>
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

// The special files, which can be neither deleted nor renamed, and which
// `file` opens whatever Context::allow_file_writes says.
bool is_special_file_name(std::string_view name) noexcept;

}  // namespace vorn_ops::file_ops
