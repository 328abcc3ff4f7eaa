#include "pdf_reader/outline.h"

#include <unordered_set>
#include <utility>

#include "common/deep_tree.h"
#include "pdf_reader/catalog.h"
#include "pdf_reader/diagnostics.h"
#include "pdf_reader/metadata.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader {

OutlineItem& OutlineItem::operator=(OutlineItem&& o) noexcept {
  if (this != &o) {
    // The old children go through the destructor's walk.
    OutlineItem old(std::move(*this));
    title = std::move(o.title);
    dest = std::move(o.dest);
    action = std::move(o.action);
    color = o.color;
    italic = o.italic;
    bold = o.bold;
    open = o.open;
    children = std::move(o.children);
    object = o.object;
  }
  return *this;
}

OutlineItem::~OutlineItem() {
  if (!children.empty()) vorn_common::deep_tree::destroy(children);
}

namespace outline {

namespace {
namespace outline_walk {

void outline_warn(const WarningSink& w, std::string message, std::optional<PdfRef> node, WarningSeverity severity) {
  ParseWarning pw;
  pw.phase = ParsePhase{ParsePhase::Kind::Outline, 0};
  pw.message = std::move(message);
  if (node) pw.location = WarningLocation::object(node->num, node->gen);
  pw.severity = severity;
  w.push(std::move(pw));
}

// The bytes the text of an item's destination or action holds beyond the
// item: a destination or an action that many items share is parsed for
// each of them.
std::size_t text_bytes(const Destination& d) {
  const auto* named = std::get_if<destination_kind::Named>(&d);
  return named ? named->name.size() : 0;
}

std::size_t text_bytes(const Action& a) {
  return std::visit(
      [](const auto& v) {
        std::size_t n = 0;
        if constexpr (requires { v.dest; }) n += text_bytes(v.dest);
        if constexpr (requires { v.file; }) n += v.file.size();
        if constexpr (requires { v.target; }) n += v.target.size();
        if constexpr (requires { v.uri; }) n += v.uri.size();
        if constexpr (requires { v.name; }) n += v.name.size();
        if constexpr (requires { v.script; }) n += v.script.size();
        if constexpr (requires { v.url; }) n += v.url.size();
        if constexpr (requires { v.subtype; }) n += v.subtype.size();
        if constexpr (requires { v.title; }) n += v.title ? v.title->size() : 0;
        if constexpr (requires { v.fields; })
          for (const std::string& f : v.fields) n += sizeof(f) + f.size();
        return n;
      },
      a);
}

// What an item takes of the budget.
std::size_t item_bytes(const OutlineItem& item) {
  return sizeof(OutlineItem) + item.title.size() + (item.dest ? text_bytes(*item.dest) : 0) +
         (item.action ? text_bytes(*item.action) : 0);
}

OutlineItem read_item(const Resolver& resolver, std::span<const std::uint32_t> pages, const PdfDict& d, PdfRef ref) {
  OutlineItem item;
  item.object = ref;
  // Writers keep titles as objects of their own as often as in the node.
  if (const PdfObj* t = d.get("Title"))
    if (const auto title = resolver.deref(*t))
      item.title = metadata::pdf_string_to_rust_pub(*title).value_or(std::string());
  if (const PdfObj* dest = d.get("Dest")) item.dest = destination::parse_destination(resolver, pages, *dest);
  if (const PdfObj* a = d.get("A")) item.action = destination::parse_action(resolver, pages, *a);
  if (const PdfObj* c = d.get("C"))
    if (const PdfArray* arr = c->as_array(); arr && arr->size() == 3)
      item.color = std::array<float, 3>{float((*arr)[0].as_number().value_or(0)),
                                        float((*arr)[1].as_number().value_or(0)),
                                        float((*arr)[2].as_number().value_or(0))};
  if (const auto f = d.get_int("F")) {
    item.italic = (*f & 1) != 0;
    item.bold = (*f & 2) != 0;
  }
  item.open = d.get_int("Count").value_or(0) > 0;
  return item;
}

// The tree, depth first: one open chain a level, each with the list its
// items go into and the next node of its chain. Past the budget the walk
// goes on without keeping anything, to count what is left out.
std::vector<OutlineItem> walk(const Resolver& resolver, std::span<const std::uint32_t> pages, PdfRef first,
                              const WarningSink& warnings, std::size_t budget) {
  struct Chain {
    std::vector<OutlineItem>* items = nullptr;  // none once the budget is spent
    std::optional<PdfRef> next;
  };
  std::vector<OutlineItem> top;
  std::vector<Chain> open{{&top, first}};
  std::unordered_set<std::uint32_t> visited;
  std::size_t used = 0;
  std::size_t kept = 0;
  std::size_t left_out = 0;
  bool spent = false;
  while (!open.empty()) {
    if (!open.back().next) {
      open.pop_back();
      continue;
    }
    const PdfRef ref = *open.back().next;
    open.back().next.reset();
    // A node met again (the generation is not part of the key) ends the
    // chain that meets it.
    if (!visited.insert(ref.num).second) {
      if (!spent) outline_warn(warnings, "outline cycle detected; sibling chain truncated", ref, WarningSeverity::Warn);
      continue;
    }
    auto obj = resolver.resolve(ref.num, ref.gen);
    if (!obj) {
      if (!spent) outline_warn(warnings, "outline node could not be resolved; chain stopped", ref, WarningSeverity::Warn);
      continue;
    }
    const PdfDict* d = obj->dict_or_stream_dict();
    if (!d) {
      if (!spent) outline_warn(warnings, "outline node is not a dict; chain stopped", ref, WarningSeverity::Warn);
      continue;
    }
    open.back().next = d->get_ref("Next");
    const auto child = d->get_ref("First");
    std::vector<OutlineItem>* children = nullptr;
    if (!spent) {
      OutlineItem item = read_item(resolver, pages, *d, ref);
      used += item_bytes(item);
      spent = used > budget;
      if (!spent) {
        std::vector<OutlineItem>& items = *open.back().items;
        items.push_back(std::move(item));
        children = &items.back().children;
        ++kept;
      }
    }
    if (spent) ++left_out;
    // The list of an item's children stays where it is while they are
    // walked: its own list grows only after they are done.
    if (child) open.push_back({children, child});
  }
  if (left_out > 0) {
    const std::string message = "outline larger than " + std::to_string(budget) + " bytes; " +
                                std::to_string(left_out) + " of its " + std::to_string(kept + left_out) +
                                " entries left out";
    diagnostics::print_warning(message);
    outline_warn(warnings, message, std::nullopt, WarningSeverity::Error);
  }
  return top;
}

}  // namespace outline_walk
}  // namespace

std::vector<OutlineItem> parse_outline_tree(const Resolver& resolver, std::span<const std::uint32_t> pages,
                                            const WarningSink& warnings, std::size_t budget) {
  std::optional<PdfDict> cat;
  if (const auto root = resolver.xref().trailer.get_ref("Root"))
    if (auto obj = resolver.resolve(root->num, root->gen))
      if (const PdfDict* d = obj->dict_or_stream_dict()) cat = *d;
  if (!cat) cat = catalog::find_catalog(resolver);
  if (!cat) return {};
  const auto outlines = cat->get_ref("Outlines");
  if (!outlines) return {};
  auto o = resolver.resolve(outlines->num, outlines->gen);
  if (!o) return {};
  const PdfDict* od = o->dict_or_stream_dict();
  if (!od) return {};
  const auto first = od->get_ref("First");
  if (!first) return {};
  return outline_walk::walk(resolver, pages, *first, warnings, budget);
}

}  // namespace outline
}  // namespace vorn_pdf_reader
