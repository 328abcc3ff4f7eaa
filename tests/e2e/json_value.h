#pragma once
// A read-only view of a JSON document, for the tests that read the JSON
// views of outside tools (qpdf's). The JSON library is parsed and
// instantiated in one source built once, not in every test that reads a
// document.
//
// A key the value lacks, or an index past its end, reads as null (and so
// fails the check it is compared in) instead of being undefined.

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vorn_test {

class JsonValue {
 public:
  // Null.
  JsonValue();
  // A string value.
  explicit JsonValue(const std::string& text);
  // The document the text holds; discarded() when it holds none.
  static JsonValue parse(const std::string& text);

  bool discarded() const;
  bool is_string() const;
  bool contains(const std::string& key) const;
  // Elements of an array, members of an object; 0 for null, 1 for the rest.
  std::size_t size() const;

  JsonValue operator[](const std::string& key) const;
  JsonValue operator[](std::size_t index) const;
  // The member of that key; throws when there is none.
  JsonValue at(const std::string& key) const;
  // What a loop over the value visits: the elements of an array, the
  // values of an object (in key order), nothing for null, the value itself
  // otherwise.
  std::vector<JsonValue> elements() const;

  // The string, or the boolean; throws when the value is of another type.
  std::string text() const;
  bool truth() const;
  // The JSON text, on one line, or indented by that many spaces.
  std::string dump(int indent = -1) const;

  friend bool operator==(const JsonValue& a, const JsonValue& b);
  friend bool operator==(const JsonValue& a, const std::string& text);
  friend bool operator==(const JsonValue& a, const char* text);
  friend bool operator==(const JsonValue& a, long long number);

 private:
  JsonValue(std::shared_ptr<const nlohmann::json> document, const nlohmann::json* node);

  // The whole document, kept alive for the node, which lies inside it.
  std::shared_ptr<const nlohmann::json> document_;
  const nlohmann::json* node_;
};

// The JSON text, as the failure messages of the checks print it.
std::ostream& operator<<(std::ostream& out, const JsonValue& value);

}  // namespace vorn_test
