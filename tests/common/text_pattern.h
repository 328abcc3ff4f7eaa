#pragma once
// Regular expressions for tests that check text, in the standard library's
// ECMAScript grammar. The expression machinery is built in one source for
// every test that uses it: instantiated in each test instead, it took more
// of their compile time than the tests themselves.
//
//   static const vorn_test::TextPattern ref("/Font (\\d+) 0 R");
//   const std::vector<std::string> m = ref.first_match(body);
//   ASSERT_FALSE(m.empty());             // no match: no groups
//   use(m[1]);                           // m[0] is the whole match

#include <memory>
#include <string>
#include <vector>

namespace vorn_test {

class TextPattern {
 public:
  explicit TextPattern(const std::string& pattern);
  TextPattern(TextPattern&& other) noexcept;
  TextPattern& operator=(TextPattern&& other) noexcept;
  ~TextPattern();

  // Whether some part of the text matches.
  bool found_in(const std::string& text) const;
  // Whether the whole text matches.
  bool matches(const std::string& text) const;
  // The groups of the first match, the whole match first; empty when
  // nothing matches. A group that took no part in the match is empty.
  std::vector<std::string> first_match(const std::string& text) const;
  // The groups of a match of the whole text, as first_match gives them.
  std::vector<std::string> whole_match(const std::string& text) const;
  // The groups of every match that does not overlap the one before, in
  // order.
  std::vector<std::vector<std::string>> every_match(const std::string& text) const;
  // The text with every match replaced by the format ($1 names a group).
  std::string replace_every(const std::string& text, const std::string& format) const;

 private:
  struct Compiled;
  std::unique_ptr<const Compiled> compiled_;
};

}  // namespace vorn_test
