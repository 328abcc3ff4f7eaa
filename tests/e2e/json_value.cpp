/*
 * Reads JSON through light handles: each value pairs a pointer to one node with a share in the
 * document that holds it. Stepping into a member or element copies that pair, never the JSON below
 * it, so a child stays usable after its parent value is gone. Lookups by operator[] that miss give
 * a handle on one shared null node, so chained lookups need no checks between them.
 */
#include "e2e/json_value.h"

#include <ostream>
#include <utility>

#include <nlohmann/json.hpp>

namespace vorn_test {

namespace {
namespace json_view {

const nlohmann::json& null_value() {
  static const nlohmann::json null;
  return null;
}

}  // namespace json_view
}  // namespace

JsonValue::JsonValue() : node_(&json_view::null_value()) {}

// Stores the text as a JSON string without parsing it. node_ reads document_, so document_ must
// stay declared first.
JsonValue::JsonValue(const std::string& text)
    : document_(std::make_shared<const nlohmann::json>(text)), node_(document_.get()) {}

JsonValue::JsonValue(std::shared_ptr<const nlohmann::json> document, const nlohmann::json* node)
    : document_(std::move(document)), node_(node) {}

JsonValue JsonValue::parse(const std::string& text) {
  auto document = std::make_shared<const nlohmann::json>(nlohmann::json::parse(text, nullptr, false));
  // Taken before the move below, which empties document.
  const nlohmann::json* root = document.get();
  return JsonValue(std::move(document), root);
}

bool JsonValue::discarded() const { return node_->is_discarded(); }
bool JsonValue::is_string() const { return node_->is_string(); }
bool JsonValue::contains(const std::string& key) const { return node_->contains(key); }
std::size_t JsonValue::size() const { return node_->size(); }

JsonValue JsonValue::operator[](const std::string& key) const {
  if (!node_->is_object()) return JsonValue();
  const auto it = node_->find(key);
  return it == node_->end() ? JsonValue() : JsonValue(document_, &*it);
}

JsonValue JsonValue::operator[](std::size_t index) const {
  // The library's own const lookup does not check the index; with 3 elements, index 3 already
  // gives null.
  if (!node_->is_array() || index >= node_->size()) return JsonValue();
  return JsonValue(document_, &(*node_)[index]);
}

JsonValue JsonValue::at(const std::string& key) const { return JsonValue(document_, &node_->at(key)); }

std::vector<JsonValue> JsonValue::elements() const {
  std::vector<JsonValue> out;
  // Bound by reference because the address of e is kept.
  for (const auto& e : *node_) out.push_back(JsonValue(document_, &e));
  return out;
}

std::string JsonValue::text() const { return node_->get<std::string>(); }
bool JsonValue::truth() const { return node_->get<bool>(); }
// Throws if a string holds invalid UTF-8.
std::string JsonValue::dump(int indent) const { return node_->dump(indent); }

bool operator==(const JsonValue& a, const JsonValue& b) { return *a.node_ == *b.node_; }
bool operator==(const JsonValue& a, const std::string& text) { return *a.node_ == text; }
bool operator==(const JsonValue& a, const char* text) { return *a.node_ == text; }
// Numbers compare by value across types, so a parsed 3.0 equals 3.
bool operator==(const JsonValue& a, long long number) { return *a.node_ == number; }

std::ostream& operator<<(std::ostream& out, const JsonValue& value) { return out << value.dump(); }

}  // namespace vorn_test
