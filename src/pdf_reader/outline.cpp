#include "pdf_reader/outline.h"

#include "pdf_reader/catalog.h"
#include "pdf_reader/diagnostics.h"
#include "pdf_reader/metadata.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader::outline {

namespace {

void outline_warn(const WarningSink& w, std::string message, std::optional<PdfRef> node, WarningSeverity severity) {
  ParseWarning pw;
  pw.phase = ParsePhase{ParsePhase::Kind::Outline, 0};
  pw.message = std::move(message);
  if (node) pw.location = WarningLocation::object(node->num, node->gen);
  pw.severity = severity;
  w.push(std::move(pw));
}

}  // namespace

std::vector<OutlineItem> walk_siblings(const Resolver& resolver, std::span<const std::uint32_t> pages,
                                       std::uint32_t first_num, std::uint16_t first_gen,
                                       std::unordered_set<std::uint32_t>& visited, std::size_t& counter,
                                       std::uint32_t depth, const WarningSink& warnings) {
  std::vector<OutlineItem> items;
  if (depth >= kMaxOutlineDepth) {
    outline_warn(warnings,
                 "outline depth limit " + std::to_string(kMaxOutlineDepth) + " reached; deeper entries truncated",
                 std::nullopt, WarningSeverity::Error);
    return items;
  }
  std::optional<PdfRef> next = PdfRef{first_num, first_gen};
  while (next) {
    const PdfRef ref = *next;
    next.reset();
    if (!visited.insert(ref.num).second) {
      outline_warn(warnings, "outline cycle detected; sibling chain truncated", ref, WarningSeverity::Warn);
      break;
    }
    if (counter >= kMaxOutlineNodes) {
      outline_warn(warnings,
                   "outline node limit " + std::to_string(kMaxOutlineNodes) + " reached; remaining entries dropped",
                   std::nullopt, WarningSeverity::Error);
      break;
    }
    ++counter;
    auto obj = resolver.resolve(ref.num, ref.gen);
    if (!obj) {
      outline_warn(warnings, "outline node could not be resolved; chain stopped", ref, WarningSeverity::Warn);
      break;
    }
    const PdfDict* d = obj->dict_or_stream_dict();
    if (!d) {
      outline_warn(warnings, "outline node is not a dict; chain stopped", ref, WarningSeverity::Warn);
      break;
    }
    OutlineItem item;
    item.object = ref;
    // Writers keep titles as objects of their own as often as in the node.
    if (const PdfObj* t = d->get("Title"))
      if (const auto title = resolver.deref(*t))
        item.title = metadata::pdf_string_to_rust_pub(*title).value_or(std::string());
    if (const PdfObj* dest = d->get("Dest")) item.dest = destination::parse_destination(resolver, pages, *dest);
    if (const PdfObj* a = d->get("A")) item.action = destination::parse_action(resolver, pages, *a);
    if (const PdfObj* c = d->get("C"))
      if (const PdfArray* arr = c->as_array(); arr && arr->size() == 3)
        item.color = std::array<float, 3>{float((*arr)[0].as_number().value_or(0)),
                                          float((*arr)[1].as_number().value_or(0)),
                                          float((*arr)[2].as_number().value_or(0))};
    if (const auto f = d->get_int("F")) {
      item.italic = (*f & 1) != 0;
      item.bold = (*f & 2) != 0;
    }
    item.open = d->get_int("Count").value_or(0) > 0;
    const auto child = d->get_ref("First");
    const auto after = d->get_ref("Next");
    if (child)
      item.children = walk_siblings(resolver, pages, child->num, child->gen, visited, counter, depth + 1, warnings);
    items.push_back(std::move(item));
    next = after;
  }
  return items;
}

std::vector<OutlineItem> parse_outline_tree(const Resolver& resolver, std::span<const std::uint32_t> pages,
                                            const WarningSink& warnings) {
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
  std::unordered_set<std::uint32_t> visited;
  std::size_t counter = 0;
  return walk_siblings(resolver, pages, first->num, first->gen, visited, counter, 0, warnings);
}

}  // namespace vorn_pdf_reader::outline
