/*
 * Builds a ready interpreter and loads the colour profiles the command line names. A bare Context
 * gets its profile cache, engine, operators, embedded files and resource folders, and then the
 * start-up program runs over them, since it relies on what the earlier steps put in place. The
 * profile loaders come in pairs: one hands back an error line, the other prints that line and
 * exits. The start-up run swaps the Context's output and dictionary stack for its own, then either
 * adopts the new dictionaries or restores the saved stack. The executive runs later, on a Context
 * prepared this way.
 */
#include "cli/startup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "cli/embedded_resources.h"
#include "common/text.h"
#include "core/context_core.h"
#include "core/file_store.h"
#include "core/std_streams.h"
#include "core/shared_writer.h"
#include "engine/eval.h"
#include "graphics/icc.h"
#include "graphics/icc_output.h"
#include "ops/op_table.h"

namespace vorn_cli::startup {

using vorn_core::Context;
using vorn_core::PsError;
using vorn_core::Status;
using vorn_core::kStatusOk;
using vorn_graphics::IccCache;

namespace {
namespace startup_steps {

// Writes by length, because a string_view need not end in a zero byte.
void to_stderr(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// The whole file, or the system's reason why not.
std::expected<std::vector<std::uint8_t>, std::string> read_profile(const std::string& path) {
  // Opening a stream need not set errno, so it is cleared first to keep an older error from being
  // reported; if it is still 0 after a failure, ENOENT stands in.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno != 0 ? errno : ENOENT)));
  // A regular file is read in one piece (profiles run to megabytes and are
  // read at every start); anything else byte by byte to its end.
  std::vector<std::uint8_t> bytes;
  // Seeking to the end measures the file. A pipe cannot seek, which gives -1, and a size of 0 also
  // goes to the byte-by-byte branch, since some special files report 0 yet have content.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : std::streamoff{-1};
  if (size > 0) {
    in.seekg(0, std::ios::beg);
    bytes.resize(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    // Keeps just the bytes that arrived, in case the file shrank after it was measured. Such a
    // short read sets eof and fail but not bad, so it is not reported as an error below.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
  } else {
    // A seek does nothing on a stream in a failed state, hence the clear before it; the second
    // clear drops the failure that rewinding a pipe sets.
    in.clear();
    in.seekg(0, std::ios::beg);
    in.clear();
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (in.bad()) return std::unexpected(std::string(std::strerror(errno != 0 ? errno : EIO)));
  return bytes;
}

// An ICC profile carries its signature "acsp" at byte 36 of its header.
bool has_profile_signature(const std::vector<std::uint8_t>& b) {
  // The size test comes first so that bytes 36 to 39 exist. It also covers the colour space field
  // at bytes 16 to 19, which the CMYK check reads after this one.
  return b.size() >= 40 && b[36] == 'a' && b[37] == 'c' && b[38] == 's' && b[39] == 'p';
}

std::string trimmed(std::string s) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t a = 0, b = s.size();
  while (a < b && is_space(s[a])) ++a;
  while (b > a && is_space(s[b - 1])) --b;
  // For "RGB " a stays 0 and b drops from 4 to 3, giving "RGB". Text that is all white space ends
  // with a equal to b and gives an empty string.
  return s.substr(a, b - a);
}

// The dictionaries the start-up program defined in systemdict replace the
// ones the bare Context began with; a name missing or bound to something
// else keeps the old one.
void adopt_dictionaries(Context& ctx) {
  // The slot is a reference into well_known_dicts, so a match changes the Context directly.
  const auto read = [&](std::string_view name, vorn_core::EntityId& slot) {
    const auto v = ctx.dicts.get(ctx.well_known_dicts.systemdict, ctx.names, name);
    if (v && v->is(vorn_core::ObjType::Dict)) slot = v->entity();
  };
  auto& wk = ctx.well_known_dicts;
  read("$error", wk.dollar_error);
  read("errordict", wk.errordict);
  read("FontDirectory", wk.font_directory);
  read("userdict", wk.userdict);
  read("globaldict", wk.globaldict);
  ctx.bump_generation();
}

Context build(const IccCliConfig& config, Context ctx) {
  // Done first: an unusable profile ends the process here, before the start-up program has run.
  ctx.icc = build_icc_cache(config);
  vorn_engine::eval::install(ctx);
  vorn_ops::build_system_dict(ctx);
  embedded_resources::register_all(ctx.files);
  // Only folders found from the program's own location: a relative name
  // would be a folder of whatever the current directory is, open to the
  // documents' reads and the font search.
  ResourceFolders found = embedded_resources::program_resource_folders();
  ctx.resource_dir = std::move(found.resource_dir);
  ctx.font_resource_dir = std::move(found.font_resource_dir);
  run_startup(ctx);
  return ctx;
}

}  // namespace startup_steps
}  // namespace

std::expected<IccCache, std::string> try_build_icc_cache(const IccCliConfig& config) {
  using vorn_graphics::BpcMode;
  using vorn_graphics::IccCacheOptions;
  // Tested first, so no_icc wins even when a CMYK profile is also given; that file is then not
  // opened, and the configured bpc gives way to Off.
  if (config.no_icc) return IccCache::new_with_options(IccCacheOptions{std::nullopt, BpcMode::Off});
  if (config.cmyk_profile) {
    const std::string& path = *config.cmyk_profile;
    auto bytes = startup_steps::read_profile(path);
    if (!bytes) return std::unexpected("Error: cannot read --cmyk-profile '" + path + "': " + bytes.error() + "\n");
    if (!startup_steps::has_profile_signature(*bytes))
      return std::unexpected("Error: '" + path + "' is not a valid ICC profile\n");
    // The header holds the data colour space as four characters padded with spaces, so it is
    // trimmed before it is compared and quoted in the message.
    const std::string space =
        startup_steps::trimmed(vorn_common::lossy_utf8(std::span<const std::uint8_t>(bytes->data() + 16, 4)));
    if (space != "CMYK")
      return std::unexpected("Error: --cmyk-profile '" + path + "' has data color space '" + space +
                             "'; expected CMYK\n");
    startup_steps::to_stderr("[ICC] Loaded source CMYK profile: " + path + "\n");
    return IccCache::new_with_options(IccCacheOptions{std::move(*bytes), config.bpc});
  }
  IccCache cache = IccCache::new_with_options(IccCacheOptions{std::nullopt, config.bpc});
  // Reached when no profile was named, so a named profile that fails is an error and does not fall
  // back to the system's.
  cache.search_system_cmyk_profile();
  return cache;
}

std::expected<vorn_graphics::OutputProfile, std::string> try_load_output_profile(const IccCliConfig& config) {
  if (!config.output_profile) return vorn_graphics::OutputProfile{};
  const std::string& path = *config.output_profile;
  auto bytes = startup_steps::read_profile(path);
  if (!bytes) return std::unexpected("Error: cannot read output profile '" + path + "': " + bytes.error() + "\n");
  if (!startup_steps::has_profile_signature(*bytes))
    return std::unexpected("Error: '" + path + "' is not a valid ICC profile\n");
  // The bytes are moved into shared, read-only storage, so they must be checked before this point;
  // afterwards the local vector no longer holds them.
  auto profile =
      vorn_graphics::icc::make_output_profile(std::make_shared<const vorn_graphics::Bytes>(std::move(*bytes)));
  if (!profile)
    return std::unexpected("Error: --output-profile '" + path + "' cannot be an output profile: " + profile.error() +
                           "\n");
  startup_steps::to_stderr("[ICC] Loaded output profile: " + path + "\n");
  return std::move(*profile);
}

vorn_graphics::OutputProfile load_output_profile(const IccCliConfig& config) {
  auto profile = try_load_output_profile(config);
  if (!profile) {
    startup_steps::to_stderr(profile.error());
    std::fflush(stdout);
    std::exit(1);
  }
  return std::move(*profile);
}

IccCache build_icc_cache(const IccCliConfig& config) {
  auto cache = try_build_icc_cache(config);
  if (!cache) {
    startup_steps::to_stderr(cache.error());
    std::fflush(stdout);
    std::exit(1);
  }
  return std::move(*cache);
}

StartupOutcome run_startup(Context& ctx) {
  // A copy of the stack for the failure path. The program starts with just the bottom entry and
  // has to push the others itself.
  const std::vector<vorn_core::EntityId> saved_dicts = ctx.dict_stack;
  if (ctx.dict_stack.size() > 1) ctx.dict_stack.resize(1);
  ctx.bump_generation();

  auto capture = std::make_unique<vorn_core::SharedWriter>();
  // Taken before the writer is moved into the Context, because the text is read through it after
  // the writer has been replaced.
  const auto buffer = capture->buffer();
  std::unique_ptr<vorn_core::ByteSink> previous = std::move(ctx.output);
  ctx.output = std::move(capture);

  const Status r = vorn_engine::eval::parse_and_exec(ctx, kStartupProgram);
  // A quit prints no warning here, yet it still counts as a failed start below, where any status
  // other than kStatusOk does.
  if (r != kStatusOk && r != vorn_core::to_status(PsError::Quit)) {
    std::string w = "Warning: init script error: ";
    const auto e = vorn_core::error_from_status(r);
    w += e ? vorn_core::error_name(*e) : std::string_view("unknown");
    w += "\n";
    startup_steps::to_stderr(w);
  }

  // The earlier output goes back before the captured text is passed on; otherwise the text would
  // be written into the capture again.
  ctx.output = std::move(previous);
  StartupOutcome out;
  {
    std::lock_guard lock(buffer->mutex);
    out.output.assign(buffer->bytes.begin(), buffer->bytes.end());
  }
  // The program catches its own errors with stopped, so the status can be kStatusOk after a
  // failure; the printed words are then the sign of it.
  out.failed = r != kStatusOk || out.output.find("Init failed") != std::string::npos;
  if (!out.output.empty() && ctx.output) {
    (void)ctx.output->write(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(out.output.data()), out.output.size()));
  }

  // A run that reports no error but leaves, say, 2 dictionaries on the stack also counts as
  // failed. The operand and execution stacks are cleared because a broken run may leave entries on
  // them.
  if (out.failed || ctx.dict_stack.size() < 3) {
    out.failed = true;
    ctx.dict_stack = saved_dicts;
    ctx.op_stack.clear();
    ctx.exec_clear();
  } else {
    startup_steps::adopt_dictionaries(ctx);
  }
  ctx.bump_generation();

  // These closing steps apply to both outcomes. systemdict becomes read-only after the run because
  // the program defines its names there.
  ctx.vm_global = false;
  ctx.init_mode = false;
  ctx.dicts.set_access(ctx.well_known_dicts.systemdict, vorn_core::attr::kReadOnly);
  return out;
}

Context create_context(const IccCliConfig& config) { return startup_steps::build(config, Context()); }

Context create_context(const IccCliConfig& config, vorn_core::StdStreams streams) {
  return startup_steps::build(config, Context(std::move(streams)));
}

Status run_executive(Context& ctx) {
  // stopped catches an error raised inside the executive and leaves a boolean, which pop discards,
  // so such an error does not come back as a failing status.
  const Status r = vorn_engine::eval::parse_and_exec(ctx, "{executive} stopped pop");
  // Quit and Stop skip the message but are still returned unchanged, so a caller can tell them
  // from kStatusOk.
  if (r != kStatusOk && r != vorn_core::to_status(PsError::Quit) && r != vorn_core::to_status(PsError::Stop)) {
    const auto e = vorn_core::error_from_status(r);
    std::string line = "Error: ";
    line += e ? vorn_core::error_name(*e) : std::string_view("unknown");
    line += "\n";
    startup_steps::to_stderr(line);
  }
  return r;
}

}  // namespace vorn_cli::startup
