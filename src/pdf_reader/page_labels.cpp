/*
 * Flattens the catalog's page label tree into a list of ranges in ascending page order. The walk
 * starts at the root, reads a node's own entries before descending into its kids, and has each
 * entry's value turned into a range. One map, shared by the whole walk, sorts the ranges and keeps
 * one per page; one set of object numbers stops loops.
 */
#include "pdf_reader/page_labels.h"

#include <map>
#include <unordered_set>

#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader::page_labels {

namespace {
namespace label_tree {

// Only a value that is no dictionary loses the entry; a style, prefix or start of the wrong type
// just keeps its default.
std::optional<PageLabelRange> label_of(const Resolver& resolver, const PdfObj& value, std::size_t first_page) {
  auto v = resolver.deref(value);
  if (!v) return std::nullopt;
  const PdfDict* d = v->dict_or_stream_dict();
  if (!d) return std::nullopt;
  PageLabelRange range;
  range.first_page = first_page;
  if (const PdfObj* s = d->get("S"))
    if (auto name = resolver.deref(*s); name && name->as_name()) range.style = std::string(name->as_name()->view());
  if (const PdfObj* p = d->get("P"))
    if (auto prefix = resolver.deref(*p); prefix && prefix->as_string())
      range.prefix = std::string(prefix->as_string()->view());
  if (const PdfObj* st = d->get("St"))
    if (auto start = resolver.deref(*st); start && start->as_int() && *start->as_int() >= 1)
      range.start = *start->as_int();
  return range;
}

void walk(const Resolver& resolver, const PdfObj& node, std::unordered_set<std::uint32_t>& visited,
          std::map<std::size_t, PageLabelRange>& ranges, std::uint32_t depth) {
  if (depth > kMaxPageLabelDepth || ranges.size() >= kMaxPageLabelRanges) return;
  // Only references are recorded, since a loop needs one; a node shared by two parents is
  // therefore read once.
  if (const auto r = node.as_ref())
    if (!visited.insert(r->num).second) return;
  auto v = resolver.deref(node);
  if (!v) return;
  const PdfDict* d = v->dict_or_stream_dict();
  if (!d) return;
  if (const PdfObj* nums = d->get("Nums"))
    if (auto list = resolver.deref(*nums); list && list->as_array()) {
      const PdfArray& a = *list->as_array();
      // Keys and values alternate, so five elements give two pairs and the lone last key is
      // dropped.
      for (std::size_t i = 0; i + 1 < a.size() && ranges.size() < kMaxPageLabelRanges; i += 2) {
        const auto key = a[i].as_int();
        if (!key || *key < 0) continue;
        const auto page = static_cast<std::size_t>(static_cast<std::uint64_t>(*key));
        // A repeated page replaces the earlier range, but only when the new value is usable.
        if (auto range = label_of(resolver, a[i + 1], page)) ranges.insert_or_assign(page, std::move(*range));
      }
    }
  if (const PdfObj* kids = d->get("Kids"))
    if (auto list = resolver.deref(*kids); list && list->as_array())
      for (const PdfObj& kid : *list->as_array()) {
        if (ranges.size() >= kMaxPageLabelRanges) break;
        walk(resolver, kid, visited, ranges, depth + 1);
      }
}

}  // namespace label_tree
}  // namespace

std::vector<PageLabelRange> parse_page_labels(const Resolver& resolver, const PdfDict& catalog) {
  const PdfObj* root = catalog.get("PageLabels");
  if (!root) return {};
  std::map<std::size_t, PageLabelRange> ranges;
  std::unordered_set<std::uint32_t> visited;
  label_tree::walk(resolver, *root, visited, ranges, 0);
  std::vector<PageLabelRange> out;
  out.reserve(ranges.size());
  // The map iterates by page, which gives the order callers are promised.
  for (auto& [page, range] : ranges) out.push_back(std::move(range));
  return out;
}

}  // namespace vorn_pdf_reader::page_labels
