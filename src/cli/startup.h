#pragma once
// Making a ready interpreter: the colour-management cache from the command
// line's settings, the engine, every built-in operator, the built-in
// resource files, the on-disk resource folders and the start-up PostScript
// program, which builds the system dictionaries, the error handler, the
// printing procedures, the resource categories and the interactive
// executive.

#include <expected>
#include <string>
#include <string_view>

#include "cli/icc_cli_config.h"
#include "core/error.h"
#include "graphics/icc_output.h"

namespace vorn_core {
class Context;
struct StdStreams;
}  // namespace vorn_core

namespace vorn_cli::startup {

// The program text run at start-up; a failure inside the start-up file is
// caught there and announced with "Init failed".
inline constexpr std::string_view kStartupProgram =
    "{(resources/Init/sysdict.ps) run} stopped { (Init failed\\n) print } if";

// A ready interpreter over the process's standard streams. Never fails as
// a value: a bad colour profile ends the process (see build_icc_cache) and
// a failing start-up only warns, leaving the bare dictionaries in place.
vorn_core::Context create_context(const IccCliConfig& config);
// The same over the given streams (tests feed standard input through a
// pipe and read the output).
vorn_core::Context create_context(const IccCliConfig& config, vorn_core::StdStreams streams);

// The colour-management cache of a run: none of the profiles with
// --no-icc; the --cmyk-profile file; else the first system CMYK profile.
// Writes the "[ICC] Loaded ..." lines on standard error. A profile that
// cannot be read or is not valid prints its "Error: ..." line on standard
// error and ends the process with exit code 1.
vorn_graphics::IccCache build_icc_cache(const IccCliConfig& config);
// The same answering the error line (with its line feed) instead of ending
// the process.
std::expected<vorn_graphics::IccCache, std::string> try_build_icc_cache(const IccCliConfig& config);

// The profile the raster pages are written in: the --output-profile file,
// which must be an RGB profile, with its transform from sRGB; none without
// the option (the pages stay sRGB). Says "[ICC] Loaded output profile: ..."
// on standard error; a profile that cannot be read or used prints its
// "Error: ..." line and ends the process with exit code 1.
vorn_graphics::OutputProfile load_output_profile(const IccCliConfig& config);
std::expected<vorn_graphics::OutputProfile, std::string> try_load_output_profile(const IccCliConfig& config);

// What the start-up program did on a Context that has its operators and
// resources: whether it counts as failed, and the text it printed (which
// has also been passed on to the Context's output).
struct StartupOutcome {
  bool failed = false;
  std::string output;
};
// Steps of create_context after the resource-folder search: runs the
// start-up program with its output captured, then either adopts the
// dictionaries it made or falls back to the bare ones, and ends start-up
// mode (local allocation, checked def and store, read-only systemdict).
StartupOutcome run_startup(vorn_core::Context& ctx);

// The interactive executive on the Context's standard input, until the
// input ends or `quit`. A stop or quit is the normal end; any other result
// prints "Error: <name>" on standard error. Answers the run's status.
vorn_core::Status run_executive(vorn_core::Context& ctx);

}  // namespace vorn_cli::startup
