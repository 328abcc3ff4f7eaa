#include "graphics/captured_font.h"

#include <functional>

namespace vorn_graphics {

namespace {
namespace frozen_compare {

// Frozen fonts nest a few levels (a font's Private dictionary, its Subrs,
// their strings; a composite font's descendants): values nested deeper
// than this are taken to differ.
constexpr int kMaxCompareDepth = 10;

bool same_value(const FrozenValue& a, const FrozenValue& b, int depth);

bool same_dict(const FrozenDict& a, const FrozenDict& b, int depth) {
  if (&a == &b) return true;
  if (depth > kMaxCompareDepth || a.named.size() != b.named.size() || a.numbered.size() != b.numbered.size())
    return false;
  for (auto i = a.named.begin(), j = b.named.begin(); i != a.named.end(); ++i, ++j)
    if (i->first != j->first || !same_value(i->second, j->second, depth + 1)) return false;
  for (auto i = a.numbered.begin(), j = b.numbered.begin(); i != a.numbered.end(); ++i, ++j)
    if (i->first != j->first || !same_value(i->second, j->second, depth + 1)) return false;
  return true;
}

bool same_value(const FrozenValue& a, const FrozenValue& b, int depth) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case FrozenValue::Kind::Integer: return a.integer == b.integer;
    case FrozenValue::Kind::Real: return a.real == b.real || (a.real != a.real && b.real != b.real);
    case FrozenValue::Kind::Boolean: return a.boolean == b.boolean;
    case FrozenValue::Kind::Name:
    case FrozenValue::Kind::String: return a.bytes == b.bytes || a.text() == b.text();
    case FrozenValue::Kind::Array: {
      if (a.array == b.array) return true;
      if (!a.array || !b.array || a.array->size() != b.array->size() || depth > kMaxCompareDepth) return false;
      for (std::size_t i = 0; i < a.array->size(); ++i)
        if (!same_value((*a.array)[i], (*b.array)[i], depth + 1)) return false;
      return true;
    }
    case FrozenValue::Kind::Dict:
      if (a.dict == b.dict) return true;
      return a.dict && b.dict && same_dict(*a.dict, *b.dict, depth + 1);
    default: return true;
  }
}

}  // namespace frozen_compare
}  // namespace

namespace frozen_values {

bool same(const FrozenDict& a, const FrozenDict& b) { return frozen_compare::same_dict(a, b, 0); }

bool same_value(const FrozenValue& a, const FrozenValue& b) { return frozen_compare::same_value(a, b, 0); }

std::size_t content_hash(const FrozenDict& d) {
  using Kind = FrozenValue::Kind;
  std::size_t h = d.named.size() * 31 + d.numbered.size();
  const auto mix = [&](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  for (const auto& [key, v] : d.named) {
    mix(std::hash<std::string_view>{}(key));
    mix(static_cast<std::size_t>(v.kind));
    if (v.kind == Kind::Name || (v.kind == Kind::String && v.text().size() <= 64))
      mix(std::hash<std::string_view>{}(v.text()));
    else if (v.kind == Kind::String)
      mix(v.text().size());
    else if (v.kind == Kind::Array && v.array)
      mix(v.array->size());
    else if (v.kind == Kind::Dict && v.dict)
      mix(v.dict->size());
    else if (v.kind == Kind::Integer)
      mix(static_cast<std::size_t>(v.integer));
  }
  return h;
}

}  // namespace frozen_values
}  // namespace vorn_graphics
