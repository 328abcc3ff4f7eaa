/*
 * Wraps a std::regex compiled once by the constructor and used by each search, match and
 * replacement. Matches come back as vectors of copied strings, so they do not depend on the
 * searched text afterwards.
 */
#include "common/text_pattern.h"

#include <regex>

namespace vorn_test {

struct TextPattern::Compiled {
  std::regex expression;
};

namespace {
namespace text_pattern_groups {

// Index 0 is the whole match and the captures follow; a group that took no part gives an empty
// string, so "a(b)?" on "xa" yields {"a", ""}.
std::vector<std::string> groups_of(const std::smatch& m) {
  std::vector<std::string> groups;
  groups.reserve(m.size());
  for (const auto& group : m) groups.push_back(group.str());
  return groups;
}

}  // namespace text_pattern_groups
}  // namespace

// A malformed pattern throws std::regex_error here.
TextPattern::TextPattern(const std::string& pattern) : compiled_(new Compiled{std::regex(pattern)}) {}
TextPattern::TextPattern(TextPattern&& other) noexcept = default;
TextPattern& TextPattern::operator=(TextPattern&& other) noexcept = default;
TextPattern::~TextPattern() = default;

bool TextPattern::found_in(const std::string& text) const { return std::regex_search(text, compiled_->expression); }

bool TextPattern::matches(const std::string& text) const { return std::regex_match(text, compiled_->expression); }

// An empty vector means no match, since a match has at least element 0.
std::vector<std::string> TextPattern::first_match(const std::string& text) const {
  std::smatch m;
  if (!std::regex_search(text, m, compiled_->expression)) return {};
  return text_pattern_groups::groups_of(m);
}

std::vector<std::string> TextPattern::whole_match(const std::string& text) const {
  std::smatch m;
  if (!std::regex_match(text, m, compiled_->expression)) return {};
  return text_pattern_groups::groups_of(m);
}

std::vector<std::vector<std::string>> TextPattern::every_match(const std::string& text) const {
  std::vector<std::vector<std::string>> matches;
  // Matches do not overlap; a default-constructed iterator marks the end.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), compiled_->expression); it != std::sregex_iterator();
       ++it)
    matches.push_back(text_pattern_groups::groups_of(*it));
  return matches;
}

// In `format`, $1 stands for the first capture and $& for the whole match.
std::string TextPattern::replace_every(const std::string& text, const std::string& format) const {
  return std::regex_replace(text, compiled_->expression, format);
}

}  // namespace vorn_test
