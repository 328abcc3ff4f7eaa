#pragma once
// Reading the command line: the option scan, the checks of option
// combinations, the default device, the worker-pool size and the page
// selection. Everything here is pure: errors come back as the complete text
// to print on standard error (each line ending in a newline); `main` prints
// it and exits with 1.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/icc_cli_config.h"
#include "core/page_selection.h"

namespace vorn_cli {

using vorn_graphics::BpcMode;

// One value per option; a repeated option keeps its last value.
struct CliSettings {
  std::vector<std::string> inputs;
  std::optional<std::string> device;
  std::optional<double> dpi;
  std::optional<std::string> pages;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::size_t> threads;
  bool no_aa = false;
  std::optional<std::string> password;
  bool no_icc = false;
  std::optional<std::string> cmyk_profile;
  std::optional<std::string> output_profile;
  bool use_output_intent = true;
  BpcMode bpc = BpcMode::Auto;
  bool bpc_given = false;
  bool allow_file_writes = false;
  bool allow_file_reads = false;
};

namespace command_line {

// The highest --dpi: a square inch at a higher resolution has more pixels
// than a page device holds (16384 x 16384).
inline constexpr double kMaxDpi = 16384.0;
inline constexpr std::string_view kDpiRange = "--dpi must be a number greater than 0 and at most 16384 (got '";

inline constexpr std::string_view kPageSpecFormat = "Expected format: 1-5, 3, 1-3,7,10-12\n";
inline constexpr std::string_view kDeviceList =
    "Available devices: png, viewport-png, pdf, null, viewer\n";

// The option scan over the arguments after the program name. Options are
// recognised as exact whole arguments, and those that take a value also as
// "--name=value"; any other argument that starts with "--" is an unknown
// option, everything else an input file. The leftmost bad option wins.
std::expected<CliSettings, std::string> parse_options(std::span<const std::string> args);

// The combination checks that follow the scan, in their fixed order.
std::expected<void, std::string> check_combinations(const CliSettings& settings);

IccCliConfig icc_config(const CliSettings& settings);

// "viewer" when an input file is given, "png" when none; the --device value
// when present.
std::string effective_device(const CliSettings& settings);

// The worker pool's thread count: --threads, else 8, else in viewer mode
// three quarters of the processors (at least 1; 6 when unknown, given as 0).
std::size_t pool_thread_count(const CliSettings& settings, std::string_view device,
                              unsigned available_processors);

// The --pages text as a selection, or the reason it is rejected (the bare
// message, without "Error: " or the format line).
std::expected<vorn_core::PageSelection, std::string> parse_page_spec(std::string_view spec);

// The --width/--height check against the effective device.
std::expected<void, std::string> check_size_device(const CliSettings& settings, std::string_view device);

// The number forms of the options, exposed for tests.
std::optional<double> parse_float(std::string_view text);
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);
std::optional<std::int32_t> parse_i32(std::string_view text);

}  // namespace command_line
}  // namespace vorn_cli
