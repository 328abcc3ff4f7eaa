#include "core/error.h"

#include <array>

namespace vorn_core {
namespace {

struct ErrorNames {
  std::string_view text;
  std::string_view debug;
};

constexpr std::array<ErrorNames, kPsErrorCount> kNames{{
    {"VMerror", "VMError"},
    {"dictfull", "DictFull"},
    {"dictstackoverflow", "DictStackOverflow"},
    {"dictstackunderflow", "DictStackUnderflow"},
    {"execstackoverflow", "ExecStackOverflow"},
    {"invalidaccess", "InvalidAccess"},
    {"invalidexit", "InvalidExit"},
    {"invalidfileaccess", "InvalidFileAccess"},
    {"invalidfont", "InvalidFont"},
    {"invalidrestore", "InvalidRestore"},
    {"ioerror", "IOError"},
    {"limitcheck", "LimitCheck"},
    {"nocurrentpoint", "NoCurrentPoint"},
    {"rangecheck", "RangeCheck"},
    {"stackoverflow", "StackOverflow"},
    {"stackunderflow", "StackUnderflow"},
    {"syntaxerror", "SyntaxError"},
    {"timeout", "Timeout"},
    {"typecheck", "TypeCheck"},
    {"undefined", "Undefined"},
    {"undefinedfilename", "UndefinedFilename"},
    {"undefinedresource", "UndefinedResource"},
    {"undefinedresult", "UndefinedResult"},
    {"unmatchedmark", "UnmatchedMark"},
    {"unregistered", "Unregistered"},
    {"unsupported", "Unsupported"},
    {"configurationerror", "ConfigurationError"},
    {"quit", "Quit"},
    {"stop", "Stop"},
    {"exit", "Exit"},
}};

}  // namespace

std::string_view error_name(PsError e) noexcept {
  const auto i = static_cast<std::size_t>(e);
  return i < kNames.size() ? kNames[i].text : std::string_view{"unknownerror"};
}

std::string_view error_debug_name(PsError e) noexcept {
  const auto i = static_cast<std::size_t>(e);
  return i < kNames.size() ? kNames[i].debug : std::string_view{"Unknown"};
}

}  // namespace vorn_core
