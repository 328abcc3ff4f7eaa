#pragma once
// The index's cache file as JSON text, in plain strings and numbers: the
// one source that includes the JSON library then parses neither
// <filesystem> nor the index's own records. system_fonts.cpp turns font
// paths into these bytes and back.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn_fonts::system_fonts::cache_json {

// Member name -> value, in the order given or read.
using TextMembers = std::vector<std::pair<std::string, std::string>>;
using NumberMembers = std::vector<std::pair<std::string, std::uint64_t>>;

// The text of a cache file: {"version", "dir_mtimes", "fonts"}, indented
// by two spaces, without a final line feed. Names and paths that are not
// UTF-8 are written with U+FFFD in place of their invalid bytes; a name
// given twice, or made equal to another by that, keeps its first place and
// its last value.
std::string write_text(std::uint32_t version, const NumberMembers& dir_mtimes, const TextMembers& fonts);

struct Members {
  std::uint32_t version = 0;
  NumberMembers dir_mtimes;  // a folder read twice keeps its first place and its last time
  TextMembers fonts;         // every font member in file order, repeats included
};

// The members of a cache file, or nothing when it is not valid UTF-8 JSON
// of the expected shape (a missing or repeated member, or a value of the
// wrong type).
std::optional<Members> read_text(const std::string& text);

}  // namespace vorn_fonts::system_fonts::cache_json
