/*
 * Turns the arguments after the program name into a CliSettings, then answers the questions a run
 * asks of it. parse_options goes first and judges each value alone; check_combinations then looks
 * at options that exclude each other, and effective_device settles the output that
 * pool_thread_count and check_size_device take as an argument. The --pages text is stored as given
 * and only becomes a selection in parse_page_spec. The number parsers take a text whole or not at
 * all, so trailing characters are an error. The functions share no mutable state, and the first
 * error found ends the call.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "graphics/page_size.h"

namespace vorn_cli::command_line {

// Ties the DPI limit to the page limit at build time; 16384 * 16384 = 268435456 is exact in a
// double, so == is sound. The number inside kDpiRange is plain text that this does not cover, so
// change it along with kMaxDpi.
static_assert(kMaxDpi * kMaxDpi == static_cast<double>(vorn_graphics::kMaxPagePixels));

namespace {
namespace option_text {

// The size test comes first because std::equal reads b for as long as a lasts. The casts are
// needed since std::tolower is undefined for a negative char.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the caller's text, empty when that is all white space.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The head must come without "Error: ", which is added here, and the tail closes whatever quote or
// bracket the head opened.
std::string quoted_error(std::string_view head, std::string_view value, std::string_view tail) {
  std::string s = "Error: ";
  s.append(head).append(value).append(tail).append("\n");
  return s;
}

// Options that take a value, with the message printed when it is missing.
struct ValueOption {
  std::string_view name;
  // Returned as it stands, so it needs its own "Error: " and newline.
  std::string_view missing;
};
// Both the "--name=value" split and the lookup in parse_options use this table. A new entry also
// needs its own branch there, or the final else reads its value as a --bpc mode.
constexpr ValueOption kValueOptions[] = {
    {"--device", "Error: --device requires a value\n"},
    {"--dpi", "Error: --dpi requires a value\n"},
    {"--pages", "Error: --pages requires a value (e.g., 1-5, 3, 1-3,7,10-12)\n"},
    {"--width", "Error: --width requires a pixel value\n"},
    {"--height", "Error: --height requires a pixel value\n"},
    {"--threads", "Error: --threads requires a value\n"},
    {"--password", "Error: --password requires a value\n"},
    {"--cmyk-profile", "Error: --cmyk-profile requires a path\n"},
    {"--output-profile", "Error: --output-profile requires a path\n"},
    {"--bpc", "Error: --bpc requires a value (on|off|auto)\n"},
};

// The 32-bit maximum given to parse_unsigned makes the narrowing cast at the end lossless.
std::expected<std::uint32_t, std::string> parse_pixels(std::string_view option, std::string_view value) {
  const auto v = parse_unsigned(value, std::numeric_limits<std::uint32_t>::max());
  if (!v) return std::unexpected(quoted_error("invalid " + std::string(option) + " value '", value, "'"));
  if (*v == 0) return std::unexpected("Error: " + std::string(option) + " must be at least 1\n");
  return static_cast<std::uint32_t>(*v);
}

}  // namespace option_text
}  // namespace

std::optional<double> parse_float(std::string_view text) {
  std::string_view s = text;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  // These words are matched before the digit scan, which would reject them. For --dpi, "inf"
  // therefore fails with the range message and not as an invalid number.
  if (option_text::ascii_iequals(s, "inf") || option_text::ascii_iequals(s, "infinity") ||
      option_text::ascii_iequals(s, "nan")) {
    const bool negative = !text.empty() && text.front() == '-';
    const double v = option_text::ascii_iequals(s, "nan") ? std::numeric_limits<double>::quiet_NaN()
                                                          : std::numeric_limits<double>::infinity();
    return negative ? -v : v;
  }
  // digits [. digits] [e [sign] digits], with at least one digit in the
  // mantissa; nothing else (no white space, no hexadecimal forms).
  std::size_t i = 0, mantissa_digits = 0;
  while (i < s.size() && option_text::is_digit(s[i])) ++i, ++mantissa_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && option_text::is_digit(s[i])) ++i, ++mantissa_digits;
  }
  // Accepts "5." and ".5", but stops an empty text, a lone sign and ".".
  if (mantissa_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && option_text::is_digit(s[i])) ++i, ++exp_digits;
    // Without this "1e" would pass, with strtod reading the 1 and leaving the e.
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // The grammar is strtod's own subset, so it reads all of it; overflow
  // gives an infinity and underflow a zero or subnormal, as wanted.
  const std::string copy(text);
  // The copy is made because strtod needs a terminating null, which a view does not promise; it
  // includes the sign stripped from s.
  return std::strtod(copy.c_str(), nullptr);
}

// A leading plus is allowed, a minus is not. max must be at least 9, or max - d below would wrap.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  std::string_view s = text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!option_text::is_digit(c)) return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v can't overflow. With max 2147483647 and v 214748364, a 7
    // passes (2147483640 / 10 = 214748364), while an 8 gives 214748363 and is refused.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // The negative side reaches one further: -2147483648 is valid, 2147483648 is not.
  const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  const auto magnitude = parse_unsigned(s, limit);
  // parse_unsigned takes a plus of its own, so "-+5" would otherwise read as -5.
  if (!magnitude || (!s.empty() && s.front() == '+')) return std::nullopt;
  // Negated in 64 bits, because the magnitude 2147483648 does not fit in 32.
  const std::int64_t v = negative ? -static_cast<std::int64_t>(*magnitude) : static_cast<std::int64_t>(*magnitude);
  return static_cast<std::int32_t>(v);
}

std::expected<CliSettings, std::string> parse_options(std::span<const std::string> args) {
  CliSettings s;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // "--name=value" is "--name value" for an option that takes a value.
    std::optional<std::string> joined_value;
    // Splits at the first equals sign, so "--password=a=b" gives "a=b". A flag such as "--no-aa=1"
    // is left whole and ends as an unknown option.
    if (const std::size_t equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
      const std::string_view name = arg.substr(0, equals);
      if (std::any_of(std::begin(option_text::kValueOptions), std::end(option_text::kValueOptions),
                      [&](const option_text::ValueOption& o) { return o.name == name; })) {
        joined_value = std::string(arg.substr(equals + 1));
        arg = name;
      }
    }
    if (arg == "--no-aa") {
      s.no_aa = true;
      continue;
    }
    if (arg == "--no-icc") {
      s.no_icc = true;
      continue;
    }
    if (arg == "--use-output-intent") {
      s.use_output_intent = true;
      continue;
    }
    if (arg == "--no-output-intent") {
      s.use_output_intent = false;
      continue;
    }
    if (arg == "--allow-file-writes") {
      s.allow_file_writes = true;
      continue;
    }
    if (arg == "--allow-file-reads") {
      s.allow_file_reads = true;
      continue;
    }
    const auto option = std::find_if(std::begin(option_text::kValueOptions), std::end(option_text::kValueOptions),
                                     [&](const option_text::ValueOption& o) { return o.name == arg; });
    if (option == std::end(option_text::kValueOptions)) {
      // A word that looks like an option and is none is a mistyped option,
      // not a file to read.
      if (arg.starts_with("--")) return std::unexpected(option_text::quoted_error("unknown option '", arg, "'"));
      // One dash does not make an option: "-x" is kept as an input name.
      s.inputs.emplace_back(arg);
      continue;
    }
    // Guards the ++i below. An empty joined value, as in "--pages=", counts as given.
    if (!joined_value && i + 1 >= args.size()) return std::unexpected(std::string(option->missing));
    // The next argument is consumed whatever it looks like: "--device --dpi" sets the device to
    // "--dpi".
    const std::string& value = joined_value ? *joined_value : args[++i];
    if (arg == "--device") {
      s.device = value;
    } else if (arg == "--dpi") {
      const auto v = parse_float(value);
      if (!v) return std::unexpected(option_text::quoted_error("invalid DPI value '", value, "'"));
      // Zero, negative and non-finite resolutions make no page; one past
      // the limit makes no page a device can hold.
      if (!(*v > 0.0 && *v <= kMaxDpi)) return std::unexpected(option_text::quoted_error(kDpiRange, value, "')"));
      // The negated test above also catches NaN, whose comparisons are all false, so a stored dpi
      // is finite and within the limit.
      s.dpi = *v;
    } else if (arg == "--pages") {
      s.pages = value;
    } else if (arg == "--width" || arg == "--height") {
      auto v = option_text::parse_pixels(arg, value);
      if (!v) return std::unexpected(std::move(v.error()));
      (arg == "--width" ? s.width : s.height) = *v;
    } else if (arg == "--threads") {
      const auto v = parse_unsigned(value, std::numeric_limits<std::size_t>::max());
      if (!v) return std::unexpected(option_text::quoted_error("invalid thread count '", value, "'"));
      if (*v == 0) return std::unexpected(std::string("Error: --threads must be at least 1\n"));
      s.threads = static_cast<std::size_t>(*v);
    } else if (arg == "--password") {
      s.password = value;
    } else if (arg == "--cmyk-profile") {
      s.cmyk_profile = value;
    } else if (arg == "--output-profile") {
      s.output_profile = value;
    } else {  // --bpc
      if (value == "on") {
        s.bpc = BpcMode::On;
      } else if (value == "off") {
        s.bpc = BpcMode::Off;
      } else if (value == "auto") {
        s.bpc = BpcMode::Auto;
      } else {
        return std::unexpected(option_text::quoted_error("--bpc must be one of: on, off, auto (got '", value, "')"));
      }
      // Auto is also the default, so bpc alone can't show that "--bpc auto" was typed;
      // check_combinations needs to know.
      s.bpc_given = true;
    }
  }
  return s;
}

std::expected<void, std::string> check_combinations(const CliSettings& s) {
  if (s.no_icc && s.cmyk_profile)
    return std::unexpected(std::string("Error: --cmyk-profile cannot be combined with --no-icc\n"));
  if (s.no_icc && s.bpc_given) return std::unexpected(std::string("Error: --bpc cannot be combined with --no-icc\n"));
  if ((s.width || s.height) && s.dpi)
    return std::unexpected(std::string("Error: --width/--height cannot be combined with --dpi\n"));
  return {};
}

// The values go in by position. The two profile paths have the same type, so swapping them would
// still compile.
IccCliConfig icc_config(const CliSettings& s) {
  return IccCliConfig{s.output_profile, s.cmyk_profile, s.no_icc, s.use_output_intent, s.bpc};
}

// A --device name is returned unchecked; run_main refuses an unknown one after its other checks.
std::string effective_device(const CliSettings& s) {
  if (s.device) return *s.device;
  return s.inputs.empty() ? "png" : "viewer";
}

std::size_t pool_thread_count(const CliSettings& s, std::string_view device, unsigned available_processors) {
  if (s.threads) return *s.threads;
  if (device != "viewer") return 8;
  if (available_processors == 0) return 6;
  // Multiplies before dividing: 8 processors give 6 threads, and 1 gives 3 / 4 = 0, which is
  // raised to 1.
  return std::max<std::size_t>(1, static_cast<std::size_t>(available_processors) * 3 / 4);
}

std::expected<vorn_core::PageSelection, std::string> parse_page_spec(std::string_view spec) {
  vorn_core::PageSelection pages;
  std::size_t start = 0;
  // The <= admits one empty part at the end, as after "1-5,"; start then becomes size + 1 and the
  // loop stops.
  while (start <= spec.size()) {
    std::size_t comma = spec.find(',', start);
    if (comma == std::string_view::npos) comma = spec.size();
    const std::string_view part = option_text::trim(spec.substr(start, comma - start));
    start = comma + 1;
    // Stray commas are harmless: "1,,3" selects pages 1 and 3.
    if (part.empty()) continue;
    const std::string quoted = "'" + std::string(part) + "'";
    // Splits at the first dash, so "-3" is a range with an empty start and is reported as invalid,
    // while "1--3" reads -3 as its end and fails the positive test.
    const std::size_t dash = part.find('-');
    if (dash != std::string_view::npos) {
      const auto first = parse_i32(option_text::trim(part.substr(0, dash)));
      const auto last = parse_i32(option_text::trim(part.substr(dash + 1)));
      if (!first || !last) return std::unexpected("Invalid page range: " + quoted);
      if (*first <= 0 || *last <= 0) return std::unexpected("Page numbers must be positive: " + quoted);
      if (*first > *last) return std::unexpected("Invalid page range (start > end): " + quoted);
      pages.insert(*first, *last);
    } else {
      const auto page = parse_i32(part);
      if (!page) return std::unexpected("Invalid page number: " + quoted);
      if (*page <= 0) return std::unexpected("Page numbers must be positive: " + quoted);
      pages.insert(*page);
    }
  }
  // Reached with nothing selected by an empty text or one of only commas and white space.
  if (pages.empty()) return std::unexpected(std::string("Empty page range specification"));
  return pages;
}

// Takes the effective device, since the default matters: with an input file and no --device it is
// "viewer", and --width is refused.
std::expected<void, std::string> check_size_device(const CliSettings& s, std::string_view device) {
  if ((s.width || s.height) && device != "png" && device != "viewport-png")
    return std::unexpected(
        option_text::quoted_error("--width/--height is only supported for --device png (got '", device, "')"));
  return {};
}

}  // namespace vorn_cli::command_line
