#pragma once
// A PDF name tree flattened into a map from key to parsed value. Broken
// nodes and entries are skipped; a loop through references stops at the
// first node seen again, direct nesting at depth 63, and the walk adds
// nothing once the map holds a million entries. The keys are text (their
// bytes read as UTF-8, as lookups by name take them), or their bytes as
// they stand for a copy of the tree.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/text.h"
#include "pdf_reader/objects.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader::name_tree {

inline constexpr std::uint32_t kMaxNameTreeDepth = 63;
inline constexpr std::size_t kMaxNameTreeEntries = 1000000;

struct TextKey {
  std::string operator()(std::span<const std::uint8_t> bytes) const { return vorn_common::lossy_utf8(bytes); }
};
struct ByteKey {
  std::string operator()(std::span<const std::uint8_t> bytes) const { return std::string(bytes.begin(), bytes.end()); }
};

// parse_value(resolver, value) -> optional<V>.
template <class V, class Parse, class Key = TextKey>
void walk_node(const Resolver& resolver, const PdfObj& node, std::unordered_set<std::uint32_t>& visited,
               std::unordered_map<std::string, V>& map, Parse& parse_value, std::uint32_t depth,
               const Key& key_of = {}) {
  if (depth > kMaxNameTreeDepth || map.size() >= kMaxNameTreeEntries) return;
  if (const auto r = node.as_ref())
    if (!visited.insert(r->num).second) return;
  auto v = resolver.deref(node);
  if (!v) return;
  const PdfDict* d = v->dict_or_stream_dict();
  if (!d) return;
  if (const PdfObj* names = d->get("Names"))
    if (const PdfArray* a = names->as_array(); a && a->size() >= 2) {
      for (std::size_t i = 0; i + 1 < a->size(); i += 2) {
        if (map.size() >= kMaxNameTreeEntries) return;
        auto key = resolver.deref((*a)[i]);
        if (!key || !key->as_string()) continue;
        std::optional<V> value = parse_value(resolver, (*a)[i + 1]);
        if (value) map.insert_or_assign(key_of(key->as_string()->span()), std::move(*value));
      }
    }
  if (const PdfObj* kids = d->get("Kids"))
    if (const PdfArray* a = kids->as_array())
      for (const PdfObj& kid : *a) {
        if (map.size() >= kMaxNameTreeEntries) break;
        walk_node(resolver, kid, visited, map, parse_value, depth + 1, key_of);
      }
}

template <class V, class Parse, class Key = TextKey>
std::unordered_map<std::string, V> walk_name_tree(const Resolver& resolver, const PdfObj& root, Parse parse_value,
                                                  const Key& key_of = {}) {
  std::unordered_map<std::string, V> map;
  std::unordered_set<std::uint32_t> visited;
  walk_node(resolver, root, visited, map, parse_value, 0, key_of);
  return map;
}

}  // namespace vorn_pdf_reader::name_tree
