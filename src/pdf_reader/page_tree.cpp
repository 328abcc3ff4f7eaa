#include "pdf_reader/page_tree.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "pdf_reader/diagnostics.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader::page_tree {

namespace {

std::vector<std::uint32_t> tree_object_numbers(const Resolver& resolver) {
  std::vector<std::uint32_t> nums;
  nums.reserve(resolver.xref().present());
  resolver.xref().for_each([&](std::uint32_t num, const XrefEntry&) { nums.push_back(num); });
  return nums;
}

std::vector<ObjRef> tree_refs_of(std::span<const PdfObj> arr) {
  std::vector<ObjRef> out;
  for (const PdfObj& e : arr)
    if (const auto r = e.as_ref()) out.emplace_back(r->num, r->gen);
  return out;
}

// The dictionary a value stands for: written directly, or behind a
// reference that resolves to a dictionary or stream.
std::optional<PdfDict> tree_dict_value(const PdfObj& value, const Resolver& resolver) {
  if (const PdfDict* d = value.dict_or_stream_dict()) return *d;
  if (value.as_ref()) {
    auto r = resolver.deref(value);
    if (r)
      if (const PdfDict* d = r->dict_or_stream_dict()) return *d;
  }
  return std::nullopt;
}

PageInfo tree_make_page(const PdfDict& page, std::uint32_t num, const Inherited& attrs, const Resolver& resolver) {
  PageInfo info;
  info.media_box = usable_media_box(attrs.media_box);
  info.crop_box = usable_crop_box(attrs.crop_box, info.media_box);
  if (const auto unit = page.get_f64("UserUnit"); unit && std::isfinite(*unit) && *unit > 0) info.user_unit = *unit;
  info.rotate = attrs.rotate.value_or(0);
  if (attrs.resources) info.resources = *attrs.resources;
  info.contents = parse_contents(page, resolver);
  info.annots = parse_annots(page, resolver);
  info.obj_num = num;
  return info;
}

// A walk from a catalog's /Pages, or none when /Pages does not lead to a
// dictionary. A walk that found no page in a tree that is not plainly
// empty (kids that cannot be read, a /Pages that is no tree node) is
// damaged.
struct CatalogWalk {
  PdfResult<std::vector<PageInfo>> pages;
  bool damaged = false;
};

std::optional<CatalogWalk> walk_from_catalog(const PdfDict& catalog, const Resolver& resolver) {
  const PdfObj* pages_obj = catalog.get("Pages");
  if (!pages_obj) return std::nullopt;
  auto root = resolver.deref(*pages_obj);
  if (!root) return std::nullopt;
  const PdfDict* root_dict = root->dict_or_stream_dict();
  if (!root_dict) return std::nullopt;
  std::vector<PageInfo> pages;
  std::unordered_set<std::uint32_t> ancestors;
  bool damaged = false;
  const auto root_ref = pages_obj->as_ref();
  auto walked = collect_pages_recursive(resolver, *root_dict, root_ref ? root_ref->num : 0, Inherited{}, pages,
                                        ancestors, 0, &damaged);
  if (!walked) return CatalogWalk{std::unexpected(std::move(walked.error())), damaged};
  return CatalogWalk{std::move(pages), damaged};
}

namespace page_scan {

// Where the object's text lies in the file: its own offset, or that of
// the object stream holding it and its place there.
std::pair<std::uint64_t, std::uint32_t> file_position(const Resolver& resolver, std::uint32_t num) {
  const XrefEntry* e = resolver.xref().get(num);
  std::uint32_t index = 0;
  if (e && e->is_compressed()) {
    index = e->index();
    e = resolver.xref().get(e->stream());
  }
  return {e && e->is_in_use() ? e->offset() : UINT64_MAX, index};
}

// The pages the scan finds when the catalog gives no usable tree, which
// the file is said to be repaired for; a tree that was walked and found
// nothing keeps its empty list when the scan finds nothing either.
PdfResult<std::vector<PageInfo>> pages_by_scan_instead(const Resolver& resolver,
                                                       std::optional<std::vector<PageInfo>> walked = std::nullopt) {
  auto scanned = collect_pages_by_scan(resolver);
  if (scanned) {
    resolver.note_repair("the page tree is missing or broken");
    return scanned;
  }
  if (walked) return std::move(*walked);
  return scanned;
}

}  // namespace page_scan
}  // namespace

PdfRect intersect_crop(const PdfRect& c, const PdfRect& m) {
  // fmin and fmax pass over a NaN operand.
  return {std::fmax(std::fmin(c[0], c[2]), std::fmin(m[0], m[2])),
          std::fmax(std::fmin(c[1], c[3]), std::fmin(m[1], m[3])),
          std::fmin(std::fmax(c[0], c[2]), std::fmax(m[0], m[2])),
          std::fmin(std::fmax(c[1], c[3]), std::fmax(m[1], m[3]))};
}

namespace {
namespace page_box_rules {

bool has_area(const PdfRect& r) {
  for (const double v : r)
    if (!std::isfinite(v)) return false;
  return r[2] > r[0] && r[3] > r[1];
}

PdfRect ordered(const PdfRect& r) {
  return {std::fmin(r[0], r[2]), std::fmin(r[1], r[3]), std::fmax(r[0], r[2]), std::fmax(r[1], r[3])};
}

}  // namespace page_box_rules
}  // namespace

PdfRect usable_media_box(const std::optional<PdfRect>& media) {
  if (!media) return kDefaultMediaBox;
  const PdfRect m = page_box_rules::ordered(*media);
  return page_box_rules::has_area(m) ? m : kDefaultMediaBox;
}

PdfRect usable_crop_box(const std::optional<PdfRect>& crop, const PdfRect& media) {
  if (!crop) return media;
  const PdfRect c = intersect_crop(*crop, media);
  return page_box_rules::has_area(c) ? c : media;
}

PdfResult<std::vector<PageInfo>> collect_pages(const Resolver& resolver) {
  const PdfDict& trailer = resolver.xref().trailer;
  const PdfObj* root = trailer.get("Root");
  if (trailer.empty() || !root) return page_scan::pages_by_scan_instead(resolver);
  PdfDict catalog;
  if (root->as_ref()) {
    auto r = resolver.deref(*root);
    if (!r || !r->dict_or_stream_dict()) return page_scan::pages_by_scan_instead(resolver);
    catalog = *r->dict_or_stream_dict();
  } else if (const PdfDict* d = root->dict_or_stream_dict()) {
    catalog = *d;
  } else {
    return page_scan::pages_by_scan_instead(resolver);
  }

  if (catalog.get("Pages")) {
    auto walked = walk_from_catalog(catalog, resolver);
    if (!walked) return page_scan::pages_by_scan_instead(resolver);
    if (walked->damaged && walked->pages && walked->pages->empty())
      return page_scan::pages_by_scan_instead(resolver, std::move(*walked->pages));
    return std::move(walked->pages);
  }

  for (const std::uint32_t num : tree_object_numbers(resolver)) {
    auto obj = resolver.resolve(num, 0);
    if (!obj) continue;
    const PdfDict* d = obj->dict_or_stream_dict();
    if (!d || d->get_name("Type") != "Catalog") continue;
    auto walked = walk_from_catalog(*d, resolver);
    if (walked && walked->pages && !walked->pages->empty()) return std::move(*walked->pages);
  }
  return page_scan::pages_by_scan_instead(resolver);
}

PdfResult<void> collect_pages_recursive(const Resolver& resolver, const PdfDict& node, std::uint32_t num,
                                        const Inherited& parent, std::vector<PageInfo>& pages,
                                        std::unordered_set<std::uint32_t>& ancestors, unsigned depth, bool* damaged) {
  // The walk keeps its own stack: trees come from files, and a chain of
  // nodes as deep as the file is long must not exhaust the native one.
  // A node's attributes are shared with its kids until one of them sets
  // its own.
  struct Level {
    PdfArray kids;
    std::size_t next = 0;
    std::shared_ptr<const Inherited> attrs;
    unsigned depth = 0;
    std::uint32_t number = 0;  // on the ancestor set while its kids are walked
  };
  std::vector<Level> stack;
  bool cut_warned = false;
  bool nodes_left_warned = false;
  std::size_t nodes_left = kMaxTreeNodes;
  auto note_damage = [&] {
    if (damaged) *damaged = true;
  };

  // Takes one node: a page is appended, an intermediate node pushes its
  // kids.
  auto visit = [&](const PdfDict& d, std::uint32_t number, const std::shared_ptr<const Inherited>& inherited,
                   unsigned level) {
    if (level > kMaxTreeDepth) {
      if (!cut_warned)
        diagnostics::print_warning("page tree deeper than " + std::to_string(kMaxTreeDepth) +
                                   " levels; the pages below are left out");
      cut_warned = true;
      return;
    }
    // A node that is its own ancestor would be walked without end; a page
    // or a subtree listed at several places is listed at each.
    if (number != 0 && ancestors.contains(number)) return;
    if (nodes_left == 0) {
      if (nodes_left_warned) return;
      diagnostics::print_warning("page tree has more than " + std::to_string(kMaxTreeNodes) +
                                 " nodes; the pages beyond are left out");
      nodes_left_warned = true;
      return;
    }
    --nodes_left;
    std::shared_ptr<Inherited> changed;
    auto own = [&]() -> Inherited& {
      if (!changed) changed = std::make_shared<Inherited>(*inherited);
      return *changed;
    };
    if (auto r = parse_rect(d, "MediaBox", resolver)) own().media_box = *r;
    if (auto r = parse_rect(d, "CropBox", resolver)) own().crop_box = *r;
    if (const auto rot = d.get_int("Rotate")) own().rotate = std::int32_t(std::uint32_t(std::uint64_t(*rot)));
    if (const PdfObj* res = d.get("Resources"))
      if (auto rd = tree_dict_value(*res, resolver)) own().resources = std::move(*rd);
    std::shared_ptr<const Inherited> attrs = changed ? std::move(changed) : inherited;

    const PdfObj* kids = d.get("Kids");
    if (!kids) {
      const PdfObj* type = d.get("Type");
      const Bytes* type_name = type ? type->as_name() : nullptr;
      if (!type_name || type_name->view() == "Page") pages.push_back(tree_make_page(d, number, *attrs, resolver));
      else note_damage();
      return;
    }
    Level next{{}, 0, std::move(attrs), level, number};
    if (const PdfArray* a = kids->as_array()) {
      next.kids = *a;
    } else if (kids->as_ref()) {
      auto r = resolver.deref(*kids);
      if (r && r->as_array()) next.kids = std::move(*r->as_array());
      else note_damage();
    } else {
      note_damage();
    }
    if (next.kids.empty()) return;
    if (number != 0) ancestors.insert(number);
    stack.push_back(std::move(next));
  };

  visit(node, num, std::make_shared<const Inherited>(parent), depth);
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.kids.size()) {
      if (top.number != 0) ancestors.erase(top.number);
      stack.pop_back();
      continue;
    }
    const PdfObj kid = std::move(top.kids[top.next++]);
    const std::shared_ptr<const Inherited> attrs = top.attrs;
    const unsigned level = top.depth + 1;
    if (const auto ref = kid.as_ref()) {
      auto child = resolver.resolve(ref->num, ref->gen);
      if (!child) {
        // One kid that is missing or free leaves the rest of the tree.
        diagnostics::print_warning("page tree: " + child.error().message() + "; that kid is skipped");
        note_damage();
        continue;
      }
      if (const PdfDict* d = child->dict_or_stream_dict()) visit(*d, ref->num, attrs, level);
      else note_damage();
    } else if (const PdfDict* d = kid.dict_or_stream_dict()) {
      visit(*d, 0, attrs, level);
    } else {
      note_damage();
    }
  }
  return {};
}

PdfResult<std::vector<PageInfo>> collect_pages_by_scan(const Resolver& resolver) {
  std::vector<PageInfo> pages;
  for (const std::uint32_t num : tree_object_numbers(resolver)) {
    auto obj = resolver.resolve(num, 0);
    if (!obj) continue;
    const PdfDict* d = obj->dict_or_stream_dict();
    if (!d || d->get_name("Type") != "Page" || d->get("Kids")) continue;
    Inherited own;
    own.media_box = parse_rect(*d, "MediaBox", resolver);
    own.crop_box = parse_rect(*d, "CropBox", resolver);
    if (const auto rot = d->get_int("Rotate")) own.rotate = std::int32_t(std::uint32_t(std::uint64_t(*rot)));
    PdfDict resources = resolve_resources(*d, resolver);
    if (resources.empty()) {
      PdfDict node = *d;
      for (unsigned i = 0; i < kMaxScanAncestors; ++i) {
        const PdfObj* up = node.get("Parent");
        if (!up || !up->as_ref()) break;
        auto parent = resolver.deref(*up);
        if (!parent || !parent->as_dict()) break;
        node = *parent->as_dict();
        resources = resolve_resources(node, resolver);
        if (!resources.empty()) break;
      }
    }
    own.resources = std::move(resources);
    pages.push_back(tree_make_page(*d, num, own, resolver));
  }
  if (pages.empty()) return pdf_fail(PdfError::missing_key("Pages"));
  // In the order the file holds them, which is the order they were
  // written in far more often than their numbers are.
  std::vector<std::pair<std::pair<std::uint64_t, std::uint32_t>, std::size_t>> order;
  order.reserve(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i)
    order.emplace_back(page_scan::file_position(resolver, pages[i].obj_num), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<PageInfo> sorted;
  sorted.reserve(pages.size());
  for (const auto& [position, i] : order) sorted.push_back(std::move(pages[i]));
  return sorted;
}

std::optional<PdfRect> arr_to_rect(std::span<const PdfObj> arr, const Resolver& resolver) {
  if (arr.size() < 4) return std::nullopt;
  PdfRect r;
  for (std::size_t i = 0; i < 4; ++i) {
    std::optional<double> v = arr[i].as_number();
    if (!v && arr[i].as_ref()) {
      auto o = resolver.deref(arr[i]);
      if (o) v = o->as_number();
    }
    if (!v) return std::nullopt;
    r[i] = *v;
  }
  return r;
}

std::optional<PdfRect> parse_rect(const PdfDict& dict, std::string_view key, const Resolver& resolver) {
  const PdfObj* v = dict.get(key);
  if (!v) return std::nullopt;
  if (const PdfArray* a = v->as_array()) return arr_to_rect(*a, resolver);
  if (v->as_ref()) {
    auto o = resolver.deref(*v);
    if (o)
      if (const PdfArray* a = o->as_array()) return arr_to_rect(*a, resolver);
  }
  return std::nullopt;
}

std::vector<ObjRef> parse_contents(const PdfDict& page, const Resolver& resolver) {
  const PdfObj* c = page.get("Contents");
  if (!c) return {};
  if (const PdfArray* a = c->as_array()) return tree_refs_of(*a);
  if (const auto ref = c->as_ref()) {
    auto o = resolver.deref(*c);
    if (o)
      if (const PdfArray* a = o->as_array()) return tree_refs_of(*a);
    return {ObjRef(ref->num, ref->gen)};
  }
  return {};
}

std::vector<ObjRef> parse_annots(const PdfDict& page, const Resolver& resolver) {
  const PdfObj* a = page.get("Annots");
  if (!a) return {};
  if (const PdfArray* arr = a->as_array()) return tree_refs_of(*arr);
  if (a->as_ref()) {
    auto o = resolver.deref(*a);
    if (o)
      if (const PdfArray* arr = o->as_array()) return tree_refs_of(*arr);
  }
  return {};
}

PdfDict resolve_resources(const PdfDict& dict, const Resolver& resolver) {
  const PdfObj* r = dict.get("Resources");
  if (!r) return {};
  if (auto d = tree_dict_value(*r, resolver)) return std::move(*d);
  return {};
}

}  // namespace vorn_pdf_reader::page_tree
