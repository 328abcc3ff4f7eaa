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

Status op_print(Context& ctx);
Status op_equal_sign(Context& ctx);    // `=` and `==`
Status op_double_equal(Context& ctx);  // the same body as `=`
Status op_flush(Context& ctx);
Status op_pstack(Context& ctx);
Status op_file(Context& ctx);
Status op_closefile(Context& ctx);
Status op_read(Context& ctx);
Status op_write(Context& ctx);
Status op_readstring(Context& ctx);
Status op_writestring(Context& ctx);
Status op_readline(Context& ctx);
Status op_readhexstring(Context& ctx);
Status op_writehexstring(Context& ctx);
Status op_bytesavailable(Context& ctx);
Status op_flushfile(Context& ctx);
Status op_currentfile(Context& ctx);
Status op_line(Context& ctx);
Status op_filename(Context& ctx);
Status op_fileposition(Context& ctx);
Status op_setfileposition(Context& ctx);
Status op_status(Context& ctx);
Status op_eexec(Context& ctx);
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
