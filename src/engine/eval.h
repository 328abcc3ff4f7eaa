#pragma once
// The execution engine: the loop that pops the execution stack of a Context
// and executes what it finds, the ways into it (program text, job files, the
// synchronous run that operators reach through Context::exec_sync), the
// scanner glue that turns program text into objects, and the error dispatch
// through errordict.
//
// The loop keeps no state of its own: everything lives in the Context.
// Procedures run in place, element by element; an operator met in a
// procedure is called directly, and a procedure returns to the loop only
// when an element must go through the execution stack (a procedure found
// through a name, an operator that pushed work, an error). A call in tail
// position leaves nothing behind, so tail recursion runs in constant
// execution-stack depth.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/object.h"

namespace vorn_core {
class Context;
class Tokenizer;
}  // namespace vorn_core

namespace vorn_engine::eval {

using vorn_core::Context;
using vorn_core::EntityId;
using vorn_core::PsError;
using vorn_core::PsObject;
using vorn_core::Status;

// Installs exec_sync as the Context's synchronous executor. Done once, before
// any operator can run a procedure.
void install(Context& ctx);

// Runs until the execution stack is empty (the whole stack: operators never
// call it, they use Context::exec_sync). Ok when it became empty or an
// operator quit (the stacks are left as they are); Quit when the cancel flag
// was found set (the entry just popped is dropped); Stop when a stop found
// no `stopped` (the execution stack has been emptied); any other code when
// an error could not be handed to errordict (in practice stackoverflow).
Status eval(Context& ctx);

// Executes one object popped from the execution stack: Ok to go on, Quit,
// Stop or Exit for those requests, or an error code to dispatch. What it
// pushes that the loop would pop next (called procedures, the rest of a
// procedure, rounds of a loop) may run in the same call; the stack holds
// what it would have. Only the loops call it.
Status eval_one(Context& ctx, PsObject obj);

// Runs the object until the execution stack is back at its depth on entry.
// Ok when it got there; Stop or Exit when a stop or exit unwound to the
// entry depth (an exit that meets a `stopped` first comes back as Exit with
// that entry left in place); Quit for a quit or the cancel flag; stackoverflow
// for a full stack at the start or a literal that found the operand stack
// full; another code when its error dispatch failed. Errors inside are
// dispatched to errordict there and then.
// Synchronous runs nest at most kMaxSyncNesting deep on one thread; a
// deeper one is refused with limitcheck before it starts.
Status exec_sync(Context& ctx, PsObject obj);
inline constexpr int kMaxSyncNesting = 256;

// Program text: copied into a new in-memory file, pushed as an executable
// file and run with eval. Stackoverflow (nothing runs) when the execution
// stack is full.
Status parse_and_exec(Context& ctx, std::span<const std::uint8_t> text);
Status parse_and_exec(Context& ctx, std::string_view text);
// The same for a job file; the file is named after the canonical form of
// the path, beside which relative file names are resolved.
Status parse_and_exec_file(Context& ctx, std::span<const std::uint8_t> bytes, std::string_view path);
// The same, parsing from the caller's buffer, which it takes over.
Status parse_and_exec_file(Context& ctx, std::vector<std::uint8_t>&& bytes, std::string_view path);

// Schedules the procedure (storage, start offset, length) on the execution
// stack: nothing for length 0, else a Continuation. Stackoverflow when full.
Status exec_procedure(Context& ctx, EntityId storage, std::uint32_t offset, std::uint32_t length);

// Turns the error into errordict handling: the failing command (or the
// error's own name) is pushed as a literal name and the handler scheduled;
// without an executable handler "Error: <name>" is written to the text
// output instead, and while a dispatch is under way "Error (in handler):
// <name>". Ok, or stackoverflow when a push failed (the loop then ends).
// A handler that fails while kMaxHandlerNesting handlers are running, one
// inside another, is not run: the error is recorded in $error, the run
// ends (Context::handler_limit_reached; Quit) and the job driver reports it.
Status dispatch_error(Context& ctx, Status code);
inline constexpr std::size_t kMaxHandlerNesting = 10;

// The error record of $error that the reports print: newerror true, the
// error's name, the command, and a new array (local VM) of the operands.
// VMerror when the array cannot be made; invalidaccess or VMerror from the
// copy that restore relies on.
std::expected<void, PsError> record_error(Context& ctx, const PsObject& errorname, const PsObject& command,
                                          std::span<const PsObject> operands);

// ---- Scanner glue ----

// One token scanned from program text held in memory.
struct ScannedToken {
  PsObject object;
  std::size_t consumed = 0;  // bytes used, the token and what went before it
  bool execute = false;      // a binary object sequence: executed, not pushed
  bool immediate = false;    // an immediately evaluated name (//name)
};
// A token, nothing at the end of the text, or an error.
using ScanOutcome = std::expected<std::optional<ScannedToken>, PsError>;

// Scans the first token of the bytes; "{" reads the whole procedure. After
// an integer, a real or an executable name one white-space byte behind it
// is consumed too, so that readers of `currentfile` find their data right
// behind the operator that reads them. The bytes must not live in the VM
// string store (scanning allocates there): use scan_token_from_string for
// string objects.
ScanOutcome scan_token_from_bytes(Context& ctx, std::span<const std::uint8_t> bytes);
// The same over the bytes of a string object.
ScanOutcome scan_token_from_string(Context& ctx, PsObject string);

// Where a scanned object goes: an executable name that was not written as
// //name to the execution stack, everything else to the operand stack.
// Ok or stackoverflow.
Status dispatch_scanned_token(Context& ctx, PsObject obj, bool immediate);

// Deepest procedure nesting the readers accept; deeper is limitcheck.
inline constexpr std::uint32_t kMaxProcedureDepth = 1000;

// Reads a procedure whose "{" the scanner has just passed, up to its "}":
// an executable array in the current VM (never packed). Syntaxerror at the
// end of the text, limitcheck past kMaxProcedureDepth, or the error of a
// token. The tokenizer's bytes must not live in the VM string store.
std::expected<PsObject, PsError> parse_procedure(Context& ctx, vorn_core::Tokenizer& tokens);
// The same reading the tokens from a file slot; the line ends scanned count
// towards the line counters as at top level.
std::expected<PsObject, PsError> stream_parse_procedure(Context& ctx, std::uint32_t slot);

// Line ends in the bytes: CR (with a directly following LF), LF, FF.
std::uint32_t count_newlines(std::span<const std::uint8_t> bytes);

}  // namespace vorn_engine::eval
