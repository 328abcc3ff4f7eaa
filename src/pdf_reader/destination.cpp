/*
 * Turns destination, action, file-specification and field-name objects into value records.
 * parse_destination follows references and /D dictionaries down to a name or an array, and the
 * tail of an array goes to parse_view_spec. parse_action picks a record by the /S name and calls
 * the other parsers for its operands. parse_named_destinations runs parse_destination over the
 * catalog's named entries. Objects are fetched through the Resolver, and a failed lookup ends as
 * an absent value, an empty field or a shorter list rather than an error.
 */
#include "pdf_reader/destination.h"

#include <unordered_set>

#include "common/text.h"
#include "pdf_reader/catalog.h"
#include "pdf_reader/metadata.h"
#include "pdf_reader/name_tree.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader::destination {

namespace {

// Destination dictionaries lead on through /D; a chain that comes back to
// a dictionary already seen, or runs deeper than this, gives no
// destination.
constexpr int kMaxDestinationChain = 64;

// An index past the end gives no value, so callers can ask for a fixed position without checking
// the array's length.
std::optional<double> number_at(std::span<const PdfObj> args, std::size_t i) {
  return i < args.size() ? args[i].as_number() : std::nullopt;
}

std::string text_or_empty(const PdfObj* v) {
  if (!v) return {};
  return metadata::pdf_string_to_rust_pub(*v).value_or(std::string());
}

std::optional<bool> bool_of(const PdfDict& d, std::string_view key) { return d.get_bool(key); }

// Keeps the low 32 bits, so a flag word written as -1 becomes 0xFFFFFFFF; a missing entry gives 0.
std::uint32_t flags_of(const PdfDict& d) {
  const auto v = d.get_int("Flags");
  return v ? std::uint32_t(std::uint64_t(*v)) : 0;
}

// Stands in for a missing or unusable destination in the actions, whose `dest` field is not
// optional.
Destination empty_named() { return destination_kind::Named{}; }

// Recurses once per /D step. `seen` holds the object numbers met so far and stops reference loops;
// `depth` bounds dictionaries nested directly, which have no number to remember.
std::optional<Destination> destination_chain(const Resolver& resolver, std::span<const std::uint32_t> pages,
                                             const PdfObj& obj, std::unordered_set<std::uint32_t>& seen,
                                             int depth) {
  if (depth > kMaxDestinationChain) return std::nullopt;
  // Recorded before the object is fetched: if object 12 holds /D 12 0 R, the second visit fails to
  // insert 12 and the chain ends.
  if (const auto r = obj.as_ref())
    if (!seen.insert(r->num).second) return std::nullopt;
  auto v = resolver.deref(obj);
  if (!v) return std::nullopt;
  if (const PdfDict* d = v->dict_or_stream_dict()) {
    const PdfObj* inner = d->get("D");
    if (!inner) return std::nullopt;
    return destination_chain(resolver, pages, *inner, seen, depth + 1);
  }
  if (const Bytes* s = v->as_string()) return destination_kind::Named{vorn_common::lossy_utf8(s->span())};
  if (const Bytes* n = v->as_name()) return destination_kind::Named{vorn_common::lossy_utf8(n->span())};
  const PdfArray* a = v->as_array();
  if (!a) return std::nullopt;
  destination_kind::Explicit e;
  if (!a->empty()) {
    const PdfObj& first = (*a)[0];
    // An integer is taken as the zero-based index as it stands, without being compared with
    // `pages`; a reference is looked up by object number, the first match wins, and one that is
    // not listed leaves the page absent.
    if (const auto i = first.as_int()) {
      e.page = std::size_t(std::uint64_t(*i));
    } else if (const auto r = first.as_ref()) {
      for (std::size_t k = 0; k < pages.size(); ++k)
        if (pages[k] == r->num) {
          e.page = k;
          break;
        }
    }
  }
  // Used when the second element is missing or is not a name. The arguments still start at the
  // third element: [5 0 R /XYZ 0 792 0] gives left 0, top 792 and no zoom, while [5 0 R] gives
  // three absent values.
  std::string_view kind = "XYZ";
  if (a->size() >= 2)
    if (const Bytes* n = (*a)[1].as_name()) kind = n->view();
  const std::span<const PdfObj> args = a->size() >= 3 ? std::span<const PdfObj>(*a).subspan(2) : std::span<const PdfObj>();
  e.view = parse_view_spec(kind, args);
  return e;
}

}  // namespace

std::optional<Destination> parse_destination(const Resolver& resolver, std::span<const std::uint32_t> pages,
                                             const PdfObj& obj) {
  // A fresh set for each call, so destinations that share an object do not block one another.
  std::unordered_set<std::uint32_t> seen;
  return destination_chain(resolver, pages, obj, seen, 0);
}

ViewSpec parse_view_spec(std::string_view kind, std::span<const PdfObj> args) {
  using namespace view_spec;
  if (kind == "XYZ") {
    Xyz v{number_at(args, 0), number_at(args, 1), number_at(args, 2)};
    // Written as a negated comparison so that NaN is dropped along with zero and negative zooms.
    if (v.zoom && !(*v.zoom > 0)) v.zoom.reset();
    return v;
  }
  if (kind == "Fit") return Fit{};
  if (kind == "FitB") return FitB{};
  if (kind == "FitH") return FitH{number_at(args, 0)};
  if (kind == "FitBH") return FitBH{number_at(args, 0)};
  if (kind == "FitV") return FitV{number_at(args, 0)};
  if (kind == "FitBV") return FitBV{number_at(args, 0)};
  // The four edges are plain numbers in FitR, so a missing one becomes 0 instead of staying
  // absent.
  if (kind == "FitR")
    return FitR{number_at(args, 0).value_or(0), number_at(args, 1).value_or(0), number_at(args, 2).value_or(0),
                number_at(args, 3).value_or(0)};
  return Xyz{};
}

std::optional<Action> parse_action(const Resolver& resolver, std::span<const std::uint32_t> pages, const PdfObj& obj) {
  auto v = resolver.deref(obj);
  if (!v) return std::nullopt;
  const PdfDict* d = v->dict_or_stream_dict();
  if (!d) return std::nullopt;
  const std::string_view type = d->get_name("S").value_or(std::string_view());
  // The page list is a parameter because GoToR and GoToE point into another file, where this
  // document's object numbers mean nothing. They pass an empty list, so only an integer page, as
  // in [3 /Fit], gives an index.
  auto dest_of = [&](std::span<const std::uint32_t> list) {
    const PdfObj* dv = d->get("D");
    if (!dv) return empty_named();
    return parse_destination(resolver, list, *dv).value_or(empty_named());
  };
  auto file_of = [&] { return parse_file_spec(resolver, d->get("F")).value_or(std::string()); };
  using namespace action;
  if (type == "GoTo") return GoTo{dest_of(pages)};
  if (type == "GoToR") return GoToR{file_of(), dest_of({}), bool_of(*d, "NewWindow")};
  if (type == "GoToE") return GoToE{text_or_empty(d->get("T")), dest_of({}), bool_of(*d, "NewWindow")};
  if (type == "Launch") return Launch{file_of(), bool_of(*d, "NewWindow")};
  // An absent /IsMap compares unequal to true and so counts as false.
  if (type == "URI") return Uri{text_or_empty(d->get("URI")), d->get_bool("IsMap") == true};
  if (type == "Named") {
    const auto n = d->get_name("N");
    return action::Named{n ? vorn_common::lossy_utf8(*n) : std::string()};
  }
  if (type == "JavaScript") {
    const PdfObj* js = d->get("JS");
    const Bytes* s = js ? js->as_string() : nullptr;
    return JavaScript{s ? metadata::decode_pdf_text_string(s->span()) : std::string()};
  }
  if (type == "SubmitForm") return SubmitForm{file_of(), parse_field_name_list(resolver, d->get("Fields")), flags_of(*d)};
  if (type == "ResetForm") return ResetForm{parse_field_name_list(resolver, d->get("Fields")), flags_of(*d)};
  // Without /H the action hides its fields.
  if (type == "Hide") return Hide{parse_field_name_list(resolver, d->get("T")), d->get_bool("H").value_or(true)};
  if (type == "Sound") return Sound{};
  if (type == "Movie") return Movie{};
  if (type == "Thread") {
    const PdfObj* t = d->get("T");
    return Thread{t ? metadata::pdf_string_to_rust_pub(*t) : std::nullopt};
  }
  // An action without /S also ends here, with an empty subtype.
  return Other{vorn_common::lossy_utf8(type)};
}

std::optional<std::string> parse_file_spec(const Resolver& resolver, const PdfObj* obj) {
  if (!obj) return std::nullopt;
  auto v = resolver.deref(*obj);
  if (!v) return std::nullopt;
  if (const Bytes* s = v->as_string()) return metadata::decode_pdf_text_string(s->span());
  if (const PdfDict* d = v->dict_or_stream_dict()) {
    // /UF is preferred; when it is missing or is neither a string nor a name, /F is tried.
    for (std::string_view key : {"UF", "F"}) {
      const PdfObj* e = d->get(key);
      if (e && (e->as_string() || e->as_name())) return metadata::pdf_string_to_rust_pub(*e);
    }
  }
  return std::nullopt;
}

// Elements that are not strings are skipped, so the list can be shorter than the array. An absent,
// unreadable or non-array object gives an empty list, and callers cannot tell these cases apart.
std::vector<std::string> parse_field_name_list(const Resolver& resolver, const PdfObj* obj) {
  std::vector<std::string> out;
  if (!obj) return out;
  auto v = resolver.deref(*obj);
  if (!v) return out;
  if (const PdfArray* a = v->as_array())
    for (const PdfObj& e : *a)
      if (const Bytes* s = e.as_string()) out.push_back(metadata::decode_pdf_text_string(s->span()));
  return out;
}

}  // namespace vorn_pdf_reader::destination

namespace vorn_pdf_reader::destination {

std::unordered_map<std::string, Destination> parse_named_destinations(const Resolver& resolver,
                                                                      std::span<const std::uint32_t> pages) {
  std::unordered_map<std::string, Destination> map;
  std::optional<PdfDict> cat;
  if (const auto root = resolver.xref().trailer.get_ref("Root"))
    if (auto obj = resolver.resolve(root->num, root->gen))
      if (const PdfDict* d = obj->dict_or_stream_dict()) cat = *d;
  // Searching the file is the fallback for a /Root that does not lead to a dictionary.
  if (!cat) cat = catalog::find_catalog(resolver);
  if (!cat) return map;
  if (const PdfObj* names = cat->get("Names"))
    if (auto n = resolver.deref(*names))
      if (const PdfDict* nd = n->dict_or_stream_dict())
        if (const PdfObj* dests = nd->get("Dests"))
          map = name_tree::walk_name_tree<Destination>(
              resolver, *dests, [&](const Resolver& r, const PdfObj& v) { return parse_destination(r, pages, v); });
  // Runs after the tree because insert_or_assign overwrites: a name in both places keeps this
  // value. An entry that does not parse leaves the tree's value in place.
  if (const PdfObj* dests = cat->get("Dests"))
    if (auto dv = resolver.deref(*dests))
      if (const PdfDict* dd = dv->dict_or_stream_dict())
        for (const PdfDictEntry& e : dd->entries)
          if (auto dest = parse_destination(resolver, pages, e.value))
            map.insert_or_assign(vorn_common::lossy_utf8(e.key.span()), std::move(*dest));
  return map;
}

}  // namespace vorn_pdf_reader::destination
