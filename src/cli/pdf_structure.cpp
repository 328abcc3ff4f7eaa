#include "cli/pdf_structure.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "graphics/pdfmark.h"
#include "pdf_reader/annotations.h"
#include "pdf_reader/catalog.h"
#include "pdf_reader/destination.h"
#include "pdf_reader/document.h"
#include "pdf_reader/filters.h"
#include "pdf_reader/metadata.h"
#include "pdf_reader/name_tree.h"
#include "pdf_reader/outline.h"
#include "pdf_reader/page_labels.h"
#include "pdf_reader/page_tree.h"
#include "pdf_reader/resolver.h"

namespace vorn_cli::pdf_structure {

namespace {

using vorn_graphics::AnnotationTarget;
using vorn_graphics::MarkArray;
using vorn_graphics::MarkDict;
using vorn_graphics::MarkValue;
using vorn_graphics::NamedObject;
using vorn_graphics::NamedObjectKind;
using vorn_graphics::OutlineAction;
using vorn_graphics::PdfMarkBuffer;
using vorn_graphics::pdfmark::dict_put;
using vorn_pdf_reader::PdfArray;
using vorn_pdf_reader::PdfDict;
using vorn_pdf_reader::PdfDocument;
using vorn_pdf_reader::PdfKind;
using vorn_pdf_reader::PdfObj;
using vorn_pdf_reader::PdfRef;
using vorn_pdf_reader::Resolver;

namespace structure_copy {

// Deeper than any value the parser makes (it stops at 256 levels), and than
// a chain of objects that are references to one another needs.
constexpr std::size_t kMaxValueDepth = 512;

std::string text_of(const vorn_pdf_reader::Bytes& b) { return std::string(b.view()); }

std::uint64_t key_of(PdfRef r) { return (std::uint64_t{r.num} << 16) | r.gen; }

// The entries in the order a record keeps them, each key once with its
// later value, as lookups take it: sorted at once, as a dictionary of many
// thousand names (an old-style /Dests) would take long put in one by one.
MarkDict sorted_entries(std::vector<std::pair<std::string, MarkValue>> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  MarkDict out;
  out.reserve(entries.size());
  for (auto& entry : entries) {
    if (!out.empty() && out.back().first == entry.first)
      out.back().second = std::move(entry.second);
    else
      out.push_back(std::move(entry));
  }
  return out;
}

// What did not cross, counted, each kind told in one line at the end.
struct Losses {
  std::size_t page_references = 0;  // to pages that are not written, or to the page tree
  std::size_t unreadable_streams = 0;
  std::size_t too_deep = 0;
  // Links, outline entries, named destinations and opening actions.
  std::size_t destinations_to_pages_not_written = 0;
  std::size_t destinations_nowhere = 0;
  // Pages whose /Annots is no array; entries of /Annots that are no
  // annotation (no dictionary by reference, or one without a usable /Rect).
  std::size_t annotation_lists = 0;
  std::size_t annotation_entries = 0;
};

// Where a destination or action of the input leads in the written file.
enum class Fate : std::uint8_t { Leads, PageNotWritten, Nowhere };

// Where a reference to a page leads.
struct PageTarget {
  bool is_page = false;
  std::uint32_t written = 0;  // 0: the page is not written
};

bool is_go_to(const PdfDict& action) { return action.get_name("S") == std::string_view("GoTo"); }

// How the structure code judges where an action (a dictionary) and a
// destination (as it stands) lead.
struct Judges {
  std::function<Fate(const PdfDict&)> action;
  std::function<Fate(const PdfObj&)> destination;
};

// The input's values as pdfmark values: references to the input's pages
// become references to the written pages (null for a page not written),
// those to the catalog and the document information the written file's
// own, and every other dictionary, array or stream referred to a named
// object, copied once however often it is referred to. Each input object
// is copied at most once, so what is copied is bounded by the input.
class Copier {
 public:
  Copier(const PdfDocument& doc, std::span<const std::uint32_t> written, PdfMarkBuffer& marks)
      : resolver_(doc.resolver()), marks_(marks), written_(written), page_count_(doc.pages().size()) {
    const auto pages = doc.pages();
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (pages[i].obj_num == 0) continue;  // written inside its parent: nothing can refer to it
      std::uint32_t& slot = pages_[pages[i].obj_num];
      // A page the tree lists twice leads to its first written place.
      if (slot == 0 && i < written.size()) slot = written[i];
    }
    const PdfDict& trailer = resolver_.xref().trailer;
    catalog_ = trailer.get_ref("Root");
    info_ = trailer.get_ref("Info");
  }

  MarkValue value(const PdfObj& v) { return value_at(v, 0); }

  // The entries but those under `left_out`, in the order a record keeps
  // them; a key given twice takes its later value, as lookups do.
  MarkDict entries(const PdfDict& d, std::span<const std::string_view> left_out = {}) {
    return entries_at(d, 1, left_out);
  }

  // References to the annotation object `r` lead to the annotation record
  // `record`, which the device's annotation writer writes; its name.
  std::string name_annotation(PdfRef r, std::size_t record) {
    if (const auto it = names_.find(key_of(r)); it != names_.end()) return it->second;
    std::string name = object_name(r);
    names_.emplace(key_of(r), name);
    NamedObject o;
    o.kind = NamedObjectKind::Annotation;
    o.record = record;
    marks_.named_objects.insert_or_assign(name, std::move(o));
    return name;
  }

  PageTarget page_target(std::uint32_t object) const {
    const auto it = pages_.find(object);
    if (it == pages_.end()) return {};
    return {true, it->second};
  }

  // The input's page `index` (from 0).
  PageTarget page_at(std::size_t index) const {
    if (index >= page_count_) return {};
    return {true, index < written_.size() ? written_[index] : 0};
  }

  // The page of an explicit destination: a page object, or a page number
  // as the reader takes one.
  PageTarget destination_page(const PdfArray& dest) const {
    if (dest.empty()) return {};
    if (const auto r = dest[0].as_ref()) return page_target(r->num);
    if (const auto n = dest[0].as_int(); n && *n >= 0) return page_at(static_cast<std::size_t>(*n));
    return {};
  }

  // A destination that leads to a written page (an array, a dictionary
  // whose /D is one, or a name), given directly, as the written file gives
  // it: its page the written one, whether the input names it by its object
  // or by its number.
  MarkValue destination(const PdfObj& dest) { return destination_at(dest, 0); }

  void count_page_reference() { ++losses.page_references; }

  void count_lost(Fate fate) {
    if (fate == Fate::PageNotWritten) ++losses.destinations_to_pages_not_written;
    if (fate == Fate::Nowhere) ++losses.destinations_nowhere;
  }

  // Where actions and destinations lead, told once the named destinations
  // are known. From then on every destination copied (a /Dest, a GoTo's
  // /D, wherever it stands) leads to its written page, and one that leads
  // nowhere is left out, with the action that holds it from the /A, /Next
  // or /AA it stands in: else a renumbered or left-out page would be
  // reached by the input's page number or object.
  void judge_by(Judges judges) { judges_ = std::move(judges); }

  // References to the object `r`, which is not written, are null.
  void leave_out(PdfRef r) { left_out_.insert(key_of(r)); }

  // Copies every object referred to so far, and those they refer to.
  void copy_pending() {
    while (!pending_.empty()) {
      const auto [r, name] = std::move(pending_.front());
      pending_.pop_front();
      NamedObject o;
      if (auto obj = resolver_.resolve(r.num, r.gen)) {
        const bool is_destination = destinations_.contains(key_of(r));
        if (const auto* s = obj->as_stream()) {
          o = copy_stream(r, *s);
        } else if (const PdfArray* a = obj->as_array(); a && is_destination) {
          o.kind = NamedObjectKind::Array;
          o.array = explicit_destination(*a, 1);
        } else if (const PdfDict* d = obj->as_dict(); d && is_destination) {
          o.kind = NamedObjectKind::Array;
          o.array = inner_destination(*d, 1);
        } else if (const PdfArray* a = obj->as_array()) {
          o.kind = NamedObjectKind::Array;
          o.array.reserve(a->size());
          for (const PdfObj& e : *a) o.array.push_back(value_at(e, 1));
        } else if (const PdfDict* d = obj->as_dict()) {
          o.dict = entries(*d);
        }
      }
      marks_.named_objects.insert_or_assign(name, std::move(o));
    }
  }

  Losses losses;

 private:
  static std::string object_name(PdfRef r) {
    return "input " + std::to_string(r.num) + " " + std::to_string(r.gen);
  }

  MarkDict entries_at(const PdfDict& d, std::size_t depth, std::span<const std::string_view> left_out = {}) {
    std::vector<std::pair<std::string, MarkValue>> out;
    out.reserve(d.entries.size());
    const bool judged = judges_.action && judges_.destination;
    const bool go_to = judged && is_go_to(d);
    for (const auto& e : d.entries) {
      std::string key = text_of(e.key);
      if (std::find(left_out.begin(), left_out.end(), key) != left_out.end()) continue;
      if (judged && (key == "Next" || key == "AA")) {
        if (auto kept = actions_at(key, e.value, depth)) out.emplace_back(std::move(key), std::move(*kept));
        continue;
      }
      if (judged && key == "A" && leads_nowhere(e.value)) continue;
      if (key == "Dest" || (go_to && key == "D")) {
        if (auto kept = destination_entry(e.value, depth)) out.emplace_back(std::move(key), std::move(*kept));
        continue;
      }
      out.emplace_back(std::move(key), value_at(e.value, depth));
    }
    return sorted_entries(std::move(out));
  }

  // A /Dest or a GoTo's /D where it leads to a written page; none
  // (counted) where it does not. A destination dictionary, which only the
  // named destinations may be, is written as its /D, as readers take it.
  // One given by reference stays one, to an object copied once as a
  // destination, so that destinations that refer to one another cost no
  // more than the objects they are.
  std::optional<MarkValue> destination_entry(const PdfObj& dest, std::size_t depth) {
    if (!judges_.destination) return value_at(dest, depth);
    const Fate fate = judges_.destination(dest);
    if (fate != Fate::Leads) {
      count_lost(fate);
      return std::nullopt;
    }
    if (const auto r = dest.as_ref()) {
      // An object already copied as something else stays as it was copied.
      if (auto obj = resolver_.resolve(r->num, r->gen); obj && (obj->as_array() || obj->as_dict()))
        destinations_.insert(key_of(*r));
      return reference(*r, depth);
    }
    if (const PdfDict* d = dest.as_dict()) {
      if (const PdfObj* inner = d->get("D"); inner && inner->as_ref()) return destination_entry(*inner, depth);
      return inner_destination(*d, depth);
    }
    return destination_at(dest, depth);
  }

  // The explicit destination a destination dictionary's /D gives (which
  // is one where the dictionary leads somewhere).
  MarkArray inner_destination(const PdfDict& dest, std::size_t depth) {
    if (const PdfObj* inner = dest.get("D"))
      if (auto target = resolver_.deref(*inner))
        if (const PdfArray* a = target->as_array()) return explicit_destination(*a, depth + 1);
    return {};
  }

  MarkValue destination_at(const PdfObj& dest, std::size_t depth) {
    if (depth >= kMaxValueDepth) {
      ++losses.too_deep;
      return MarkValue{};
    }
    if (const PdfArray* a = dest.as_array()) return explicit_destination(*a, depth);
    if (const PdfDict* d = dest.as_dict()) return destination_dict(*d, depth);
    return value_at(dest, depth);
  }

  MarkArray explicit_destination(const PdfArray& dest, std::size_t depth) {
    MarkArray out;
    out.reserve(dest.size());
    const std::uint32_t page = destination_page(dest).written;
    out.push_back(MarkValue::PageRef{static_cast<std::int32_t>(std::min<std::uint32_t>(page, INT32_MAX))});
    for (std::size_t i = 1; i < dest.size(); ++i) out.push_back(value_at(dest[i], depth + 1));
    return out;
  }

  // A destination dictionary: its /D, an explicit destination as it stands
  // or by reference, written in place.
  MarkDict destination_dict(const PdfDict& dest, std::size_t depth) {
    static constexpr std::string_view kInner[] = {"D"};
    MarkDict entries = entries_at(dest, depth + 1, kInner);
    if (const PdfObj* inner = dest.get("D"))
      if (auto target = resolver_.deref(*inner))
        if (const PdfArray* a = target->as_array()) dict_put(entries, "D", explicit_destination(*a, depth + 1));
    return entries;
  }

  // Whether `action` is one (a GoTo) that leads nowhere; counted.
  bool leads_nowhere(const PdfObj& action) {
    auto v = resolver_.deref(action);
    const PdfDict* d = v ? v->dict_or_stream_dict() : nullptr;
    if (!d) return false;
    const Fate fate = judges_.action(*d);
    count_lost(fate);
    return fate != Fate::Leads;
  }

  // An /AA (a dictionary of actions) or a /Next (an action or an array of
  // them) without the actions that lead nowhere; none for a /Next that
  // does.
  std::optional<MarkValue> actions_at(std::string_view key, const PdfObj& value, std::size_t depth) {
    auto v = resolver_.deref(value);
    if (!v) return value_at(value, depth);
    if (key == "AA") {
      const PdfDict* d = v->dict_or_stream_dict();
      if (!d) return value_at(value, depth);
      std::vector<std::pair<std::string, MarkValue>> kept;
      for (const auto& e : d->entries)
        if (!leads_nowhere(e.value)) kept.emplace_back(text_of(e.key), value_at(e.value, depth + 1));
      return MarkValue(sorted_entries(std::move(kept)));
    }
    if (const PdfArray* a = v->as_array()) {
      MarkArray kept;
      for (const PdfObj& action : *a)
        if (!leads_nowhere(action)) kept.push_back(value_at(action, depth + 1));
      return MarkValue(std::move(kept));
    }
    if (leads_nowhere(value)) return std::nullopt;
    return value_at(value, depth);
  }

  MarkValue value_at(const PdfObj& v, std::size_t depth) {
    switch (v.kind()) {
      case PdfKind::Null: return MarkValue{};
      case PdfKind::Bool: return *v.as_bool();
      case PdfKind::Int: return *v.as_int();
      case PdfKind::Real: return *v.as_real();
      case PdfKind::Name: return MarkValue::Name{text_of(*v.as_name())};
      case PdfKind::String: {
        const auto bytes = v.as_string()->span();
        return MarkValue::String{vorn_graphics::MarkBytes(bytes.begin(), bytes.end())};
      }
      case PdfKind::Array: {
        if (depth >= kMaxValueDepth) break;
        MarkArray a;
        a.reserve(v.as_array()->size());
        for (const PdfObj& e : *v.as_array()) a.push_back(value_at(e, depth + 1));
        return a;
      }
      case PdfKind::Dict: {
        if (depth >= kMaxValueDepth) break;
        return entries_at(*v.as_dict(), depth + 1);
      }
      // A stream is an object of its own, reached through its reference.
      case PdfKind::Stream: return MarkValue{};
      case PdfKind::Ref: return reference(*v.as_ref(), depth);
    }
    ++losses.too_deep;
    return MarkValue{};
  }

  MarkValue reference(PdfRef r, std::size_t depth) {
    if (const PageTarget page = page_target(r.num); page.is_page) {
      if (page.written == 0) {
        count_page_reference();
        return MarkValue{};
      }
      return MarkValue::PageRef{static_cast<std::int32_t>(std::min<std::uint32_t>(page.written, INT32_MAX))};
    }
    if (catalog_ && catalog_->num == r.num) return MarkValue::ObjectRef{std::string(vorn_graphics::kCatalogObject)};
    if (info_ && info_->num == r.num) return MarkValue::ObjectRef{std::string(vorn_graphics::kDocInfoObject)};
    if (const auto it = names_.find(key_of(r)); it != names_.end()) return MarkValue::ObjectRef{it->second};
    if (left_out_.contains(key_of(r))) return MarkValue{};
    // An object that cannot be had is null, as a reader takes it.
    auto obj = resolver_.resolve(r.num, r.gen);
    if (!obj) return MarkValue{};
    // The written file's page tree is its own: a node of the input's leads
    // nowhere there, and a copy of it would copy the whole tree.
    if (const PdfDict* d = obj->dict_or_stream_dict(); d && d->get_name("Type") == std::string_view("Pages")) {
      count_page_reference();
      return MarkValue{};
    }
    switch (obj->kind()) {
      case PdfKind::Array:
      case PdfKind::Dict:
      case PdfKind::Stream: {
        std::string name = object_name(r);
        names_.emplace(key_of(r), name);
        pending_.emplace_back(r, name);
        return MarkValue::ObjectRef{std::move(name)};
      }
      default:
        // A number, name or string of its own is written in place; an
        // object that is a reference again counts as a level deeper.
        if (depth >= kMaxValueDepth) {
          ++losses.too_deep;
          return MarkValue{};
        }
        return value_at(*obj, depth + 1);
    }
  }

  // The stream's data as it is stored, deciphered but still encoded, with
  // its filters under their full names. Data whose filters the reader does
  // not know is written decoded when it can be, else as it is stored when
  // no cipher hides it.
  NamedObject copy_stream(PdfRef r, const vorn_pdf_reader::PdfStream& s) {
    static constexpr std::string_view kEncoding[] = {"Length", "Filter", "DecodeParms"};
    static constexpr std::string_view kLength[] = {"Length"};
    NamedObject o;
    o.kind = NamedObjectKind::Stream;
    o.closed = true;
    const PdfObj ref = PdfObj::make_ref(r.num, r.gen);
    if (auto raw = resolver_.raw_stream_and_filters(ref)) {
      o.dict = entries(s.dict, kEncoding);
      if (!raw->filters.empty()) {
        MarkArray names;
        for (const vorn_pdf_reader::Filter f : raw->filters)
          names.push_back(MarkValue::Name{std::string(vorn_pdf_reader::filters::filter_name(f))});
        dict_put(o.dict, "Filter", names.size() == 1 ? std::move(names.front()) : MarkValue(std::move(names)));
        if (const PdfObj* parms = s.dict.get("DecodeParms")) dict_put(o.dict, "DecodeParms", value_at(*parms, 1));
      }
      o.data = std::move(raw->bytes);
      return o;
    }
    if (auto decoded = resolver_.stream_data(r.num, r.gen)) {
      o.dict = entries(s.dict, kEncoding);
      o.data = std::move(*decoded);
      return o;
    }
    if (!resolver_.encryption())
      if (const auto stored = resolver_.raw_stream_bytes(ref)) {
        o.dict = entries(s.dict, kLength);
        o.data.assign(stored->begin(), stored->end());
        return o;
      }
    ++losses.unreadable_streams;
    o.dict = entries(s.dict, kEncoding);
    return o;
  }

  const Resolver& resolver_;
  PdfMarkBuffer& marks_;
  std::span<const std::uint32_t> written_;
  std::size_t page_count_;
  // Every page object of the input with its written page (0: not written).
  std::unordered_map<std::uint32_t, std::uint32_t> pages_;
  std::unordered_set<std::uint64_t> left_out_;
  // The objects referred to as destinations, copied as such.
  std::unordered_set<std::uint64_t> destinations_;
  Judges judges_;
  std::optional<PdfRef> catalog_, info_;
  std::unordered_map<std::uint64_t, std::string> names_;
  std::deque<std::pair<PdfRef, std::string>> pending_;
};

}  // namespace structure_copy

// Destinations lead to written pages or to named destinations the written
// file keeps; anything else (a page not written, an object that is no page,
// a name no destination has, null) is left out, with the link that would
// lead nowhere, as readers take a link without a destination.
namespace structure_destinations {

using structure_copy::Copier;
using structure_copy::Fate;
using structure_copy::PageTarget;

void count_lost(Copier& copier, Fate fate) { copier.count_lost(fate); }

// The named destinations the written file keeps, each leading to a written
// page: those of the name tree (keys as their bytes, in their order) and
// those of the catalog's old-style dictionary, with the values as the
// input gives them; and the names left out because their page is not
// written.
struct NamedDestinations {
  std::vector<std::pair<std::string, PdfObj>> tree;
  std::vector<std::pair<std::string, PdfObj>> dictionary;
  std::unordered_set<std::string> kept;
  std::unordered_set<std::string> to_pages_not_written;
};

Fate explicit_fate(const Copier& copier, const PdfArray& dest) {
  const PageTarget page = copier.destination_page(dest);
  if (!page.is_page) return Fate::Nowhere;
  return page.written == 0 ? Fate::PageNotWritten : Fate::Leads;
}

// Where `dest`, as it stands, leads: an explicit destination, a dictionary
// whose /D is one, or (with `names`) a named destination by its name or
// string. The value of a named destination is given without `names`: a
// name there leads nowhere.
Fate fate_of(const Resolver& resolver, const Copier& copier, const NamedDestinations* names, const PdfObj& dest) {
  auto v = resolver.deref(dest);
  if (!v) return Fate::Nowhere;
  if (const PdfArray* a = v->as_array()) return explicit_fate(copier, *a);
  if (const PdfDict* d = v->as_dict()) {
    if (const PdfObj* inner = d->get("D"))
      if (auto target = resolver.deref(*inner))
        if (const PdfArray* a = target->as_array()) return explicit_fate(copier, *a);
    return Fate::Nowhere;
  }
  if (!names) return Fate::Nowhere;
  const vorn_pdf_reader::Bytes* key = v->as_string() ? v->as_string() : v->as_name();
  if (!key) return Fate::Nowhere;
  const std::string text = structure_copy::text_of(*key);
  if (names->kept.contains(text)) return Fate::Leads;
  return names->to_pages_not_written.contains(text) ? Fate::PageNotWritten : Fate::Nowhere;
}

// A destination that leads somewhere (`fate_of`), as the written file
// gives it, in place.
MarkValue destination_value(const Resolver& resolver, Copier& copier, const PdfObj& dest) {
  auto v = resolver.deref(dest);
  if (!v) return MarkValue{};
  return copier.destination(*v);
}

using structure_copy::is_go_to;

// A GoTo leads where its /D does; any other action is taken as it is.
Fate action_fate(const Resolver& resolver, const Copier& copier, const NamedDestinations& names,
                 const PdfDict& action) {
  if (!is_go_to(action)) return Fate::Leads;
  const PdfObj* dest = action.get("D");
  return dest ? fate_of(resolver, copier, &names, *dest) : Fate::Nowhere;
}

// An action given as it stands (a dictionary, or a reference to one).
Fate given_action_fate(const Resolver& resolver, const Copier& copier, const NamedDestinations& names,
                       const PdfObj& action) {
  auto v = resolver.deref(action);
  const PdfDict* d = v ? v->dict_or_stream_dict() : nullptr;
  return d ? action_fate(resolver, copier, names, *d) : Fate::Nowhere;
}

// An action that leads somewhere, given as it stands: a GoTo written
// where it stands, any other as it is (a reference stays one). The copy
// leads a GoTo's /D to its written page.
MarkValue action_value(const Resolver& resolver, Copier& copier, const PdfObj& action) {
  auto v = resolver.deref(action);
  if (const PdfDict* d = v ? v->dict_or_stream_dict() : nullptr; d && is_go_to(*d)) return copier.entries(*d);
  return copier.value(action);
}

// The named destinations that lead to written pages. Of a name given twice
// the later value counts, one that is no destination (null, a number)
// counts not at all, as the reader takes them.
NamedDestinations named_destinations(const Resolver& resolver, Copier& copier, const PdfDict* catalog) {
  NamedDestinations out;
  if (!catalog) return out;
  struct Checked {
    PdfObj value;
    Fate fate;
  };
  const auto check = [&copier](const Resolver& r, const PdfObj& value) -> std::optional<Checked> {
    const Fate fate = fate_of(r, copier, nullptr, value);
    if (fate == Fate::Nowhere) {
      count_lost(copier, fate);
      return std::nullopt;
    }
    return Checked{value, fate};
  };
  const auto sort_out = [&](auto& found, std::vector<std::pair<std::string, PdfObj>>& kept) {
    for (auto& [key, checked] : found) {
      if (checked.fate == Fate::Leads) {
        out.kept.insert(key);
        kept.emplace_back(key, std::move(checked.value));
      } else {
        count_lost(copier, checked.fate);
        out.to_pages_not_written.insert(key);
      }
    }
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  };
  if (const PdfObj* names = catalog->get("Names"))
    if (auto node = resolver.deref(*names))
      if (const PdfDict* d = node->dict_or_stream_dict())
        if (const PdfObj* root = d->get("Dests")) {
          auto found = vorn_pdf_reader::name_tree::walk_name_tree<Checked>(resolver, *root, check,
                                                                            vorn_pdf_reader::name_tree::ByteKey{});
          sort_out(found, out.tree);
        }
  if (const PdfObj* dests = catalog->get("Dests"))
    if (auto node = resolver.deref(*dests))
      if (const PdfDict* d = node->dict_or_stream_dict()) {
        std::unordered_map<std::string, Checked> found;
        for (const auto& e : d->entries)
          if (auto checked = check(resolver, e.value))
            found.insert_or_assign(structure_copy::text_of(e.key), std::move(*checked));
        sort_out(found, out.dictionary);
      }
  // A name left out of one place may be kept in the other.
  for (const std::string& name : out.kept) out.to_pages_not_written.erase(name);
  return out;
}

MarkValue::String string_of(const std::string& bytes) {
  return MarkValue::String{vorn_graphics::MarkBytes(bytes.begin(), bytes.end())};
}

// The name tree as one leaf.
MarkDict tree_leaf(const Resolver& resolver, Copier& copier, const NamedDestinations& names) {
  MarkArray pairs;
  pairs.reserve(names.tree.size() * 2);
  for (const auto& [key, value] : names.tree) {
    pairs.push_back(string_of(key));
    pairs.push_back(destination_value(resolver, copier, value));
  }
  MarkDict leaf;
  dict_put(leaf, "Limits", MarkArray{string_of(names.tree.front().first), string_of(names.tree.back().first)});
  dict_put(leaf, "Names", std::move(pairs));
  return leaf;
}

MarkDict dictionary_of(const Resolver& resolver, Copier& copier, const NamedDestinations& names) {
  std::vector<std::pair<std::string, MarkValue>> entries;
  entries.reserve(names.dictionary.size());
  for (const auto& [key, value] : names.dictionary)
    entries.emplace_back(key, destination_value(resolver, copier, value));
  return structure_copy::sorted_entries(std::move(entries));
}

}  // namespace structure_destinations

namespace structure_records {

using structure_copy::Copier;
using structure_destinations::Fate;
using structure_destinations::NamedDestinations;

vorn_graphics::ViewSpec view_of(const vorn_pdf_reader::ViewSpec& view) {
  namespace in = vorn_pdf_reader::view_spec;
  using Out = vorn_graphics::ViewSpec;
  return std::visit(
      [](const auto& v) -> Out {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, in::Xyz>) return Out::XYZ{v.left, v.top, v.zoom};
        else if constexpr (std::is_same_v<T, in::Fit>) return Out::Fit{};
        else if constexpr (std::is_same_v<T, in::FitH>) return Out::FitH{v.top};
        else if constexpr (std::is_same_v<T, in::FitV>) return Out::FitV{v.left};
        else if constexpr (std::is_same_v<T, in::FitR>) return Out::FitR{v.left, v.bottom, v.right, v.top};
        else if constexpr (std::is_same_v<T, in::FitB>) return Out::FitB{};
        else if constexpr (std::is_same_v<T, in::FitBH>) return Out::FitBH{v.top};
        else return Out::FitBV{v.left};
      },
      view);
}

AnnotationTarget go_to(MarkValue dest) {
  MarkDict entries;
  dict_put(entries, "D", std::move(dest));
  return AnnotationTarget{AnnotationTarget::Action{OutlineAction{OutlineAction::Other{"GoTo", std::move(entries)}}}};
}

// An outline item's /Dest: a named destination by its string, a page of the
// written file, or a GoTo to what it gives (a name of the catalog's /Dests,
// a dictionary); none for a destination that leads nowhere.
std::optional<AnnotationTarget> destination_target(const Resolver& resolver, Copier& copier,
                                                   const NamedDestinations& names, const PdfObj& dest) {
  const Fate fate = structure_destinations::fate_of(resolver, copier, &names, dest);
  if (fate != Fate::Leads) {
    structure_destinations::count_lost(copier, fate);
    return std::nullopt;
  }
  auto v = resolver.deref(dest);
  if (!v) return std::nullopt;
  if (const auto* s = v->as_string()) return AnnotationTarget{AnnotationTarget::Dest{structure_copy::text_of(*s)}};
  if (const PdfArray* a = v->as_array()) {
    std::string_view kind = "XYZ";
    if (a->size() >= 2)
      if (const auto* n = (*a)[1].as_name()) kind = n->view();
    const auto args = a->size() >= 3 ? std::span<const PdfObj>(*a).subspan(2) : std::span<const PdfObj>();
    const auto view = view_of(vorn_pdf_reader::destination::parse_view_spec(kind, args));
    const std::uint32_t page = copier.destination_page(*a).written;
    return AnnotationTarget{
        AnnotationTarget::Page{static_cast<std::int32_t>(std::min<std::uint32_t>(page, INT32_MAX)), view}};
  }
  return go_to(structure_destinations::destination_value(resolver, copier, *v));
}

// An outline item's /A, as given; none for a GoTo that leads nowhere.
std::optional<AnnotationTarget> action_target(const Resolver& resolver, Copier& copier,
                                              const NamedDestinations& names, const PdfObj& action) {
  auto v = resolver.deref(action);
  const PdfDict* d = v ? v->dict_or_stream_dict() : nullptr;
  if (!d) return std::nullopt;
  const auto kind = d->get_name("S");
  if (!kind) return std::nullopt;
  if (const Fate fate = structure_destinations::action_fate(resolver, copier, names, *d); fate != Fate::Leads) {
    structure_destinations::count_lost(copier, fate);
    return std::nullopt;
  }
  static constexpr std::string_view kActionOwn[] = {"Type", "S"};
  OutlineAction::Other given{std::string(*kind), copier.entries(*d, kActionOwn)};
  return AnnotationTarget{AnnotationTarget::Action{OutlineAction{std::move(given)}}};
}

void outline_records(const PdfDocument& doc, Copier& copier, const NamedDestinations& names, PdfMarkBuffer& marks) {
  using vorn_pdf_reader::OutlineItem;
  const Resolver& resolver = doc.resolver();
  // Depth first, in order: each record's level places it in the tree.
  vorn_pdf_reader::outline::walk_items(doc.outline(), [&](const OutlineItem& item, std::size_t level) {
    vorn_graphics::OutlineRecord r;
    r.title = item.title;
    r.level = static_cast<std::int32_t>(std::min<std::size_t>(level, std::numeric_limits<std::int32_t>::max()));
    if (!item.children.empty()) r.count = item.open ? 1 : -1;
    if (item.italic || item.bold) r.flags = (item.italic ? 1u : 0u) | (item.bold ? 2u : 0u);
    if (item.color) r.color = vorn_graphics::Rgb3{(*item.color)[0], (*item.color)[1], (*item.color)[2]};
    if (auto obj = resolver.resolve(item.object.num, item.object.gen))
      if (const PdfDict* d = obj->dict_or_stream_dict()) {
        if (const PdfObj* dest = d->get("Dest"))
          r.target = destination_target(resolver, copier, names, *dest);
        else if (const PdfObj* action = d->get("A"))
          r.target = action_target(resolver, copier, names, *action);
      }
    marks.push(std::move(r));
  });
}

// Counts the page's /Annots that is no array, and its entries that are no
// references (the reader takes annotations by reference only).
void count_annotation_lists(const Resolver& resolver, const vorn_pdf_reader::PageInfo& page, Copier& copier) {
  if (page.obj_num == 0) return;
  auto obj = resolver.resolve(page.obj_num, 0);
  const PdfDict* d = obj ? obj->dict_or_stream_dict() : nullptr;
  const PdfObj* given = d ? d->get("Annots") : nullptr;
  if (!given) return;
  auto annots = resolver.deref(*given);
  const PdfArray* a = annots ? annots->as_array() : nullptr;
  if (!a) {
    ++copier.losses.annotation_lists;
    return;
  }
  for (const PdfObj& e : *a)
    if (!e.as_ref()) ++copier.losses.annotation_entries;
}

// Every annotation of the written pages, as the reader takes them (one it
// skips, without a usable /Rect, is no annotation), each with every entry
// of its dictionary, on the page it lies on whatever its /P names. A link
// whose destination leads nowhere is left out; of another annotation, an
// action or destination that leads nowhere is. All are named before any is
// copied, so that the references between them (popups and their parents, a
// form's fields) lead to the written annotations.
void annotation_records(const PdfDocument& doc, std::span<const std::uint32_t> written, Copier& copier,
                        const NamedDestinations& names, PdfMarkBuffer& marks) {
  struct PageAnnotation {
    std::uint32_t page;
    PdfRef ref;
    PdfDict dict;
    vorn_graphics::Quad rect;
    bool keeps_dest = true;
    bool keeps_action = true;
  };
  const Resolver& resolver = doc.resolver();
  const auto pages = doc.pages();
  std::vector<std::uint32_t> page_objects;
  page_objects.reserve(pages.size());
  for (const auto& p : pages) page_objects.push_back(p.obj_num);
  std::vector<PageAnnotation> found;
  for (std::size_t i = 0; i < pages.size() && i < written.size(); ++i) {
    if (written[i] == 0) continue;
    count_annotation_lists(resolver, pages[i], copier);
    for (const auto& [num, gen] : pages[i].annots) {
      auto obj = resolver.resolve(num, gen);
      const PdfDict* d = obj ? obj->dict_or_stream_dict() : nullptr;
      const auto parsed =
          d ? vorn_pdf_reader::annotations::parse_annotation(resolver, page_objects, *d) : std::nullopt;
      if (!parsed) {
        ++copier.losses.annotation_entries;
        continue;
      }
      const PdfObj* dest = d->get("Dest");
      const PdfObj* action = d->get("A");
      const Fate dest_fate = dest ? structure_destinations::fate_of(resolver, copier, &names, *dest) : Fate::Leads;
      const Fate action_fate =
          action ? structure_destinations::given_action_fate(resolver, copier, names, *action) : Fate::Leads;
      structure_destinations::count_lost(copier, dest_fate);
      structure_destinations::count_lost(copier, action_fate);
      const bool keeps_dest = dest && dest_fate == Fate::Leads;
      const bool keeps_action = action && action_fate == Fate::Leads;
      if ((dest || action) && !keeps_dest && !keeps_action && d->get_name("Subtype") == std::string_view("Link")) {
        copier.leave_out(PdfRef{num, gen});
        continue;
      }
      found.push_back({written[i], PdfRef{num, gen}, *d, parsed->rect, dest_fate == Fate::Leads,
                       action_fate == Fate::Leads});
    }
  }
  const std::size_t first_record = marks.record_count();
  std::vector<std::string> object_names;
  object_names.reserve(found.size());
  for (std::size_t k = 0; k < found.size(); ++k)
    object_names.push_back(copier.name_annotation(found[k].ref, first_record + k));
  static constexpr std::string_view kAnnotationOwn[] = {"Type", "Subtype", "Rect", "P", "Dest", "A"};
  for (std::size_t k = 0; k < found.size(); ++k) {
    const PageAnnotation& a = found[k];
    vorn_graphics::AnnotationRecord r;
    const auto subtype = a.dict.get_name("Subtype");
    r.subtype = vorn_graphics::AnnotationSubtype{
        vorn_graphics::AnnotationSubtype::Other{std::string(subtype.value_or(std::string_view()))}};
    r.rect = a.rect;
    r.page = static_cast<std::int32_t>(a.page);
    r.extra = copier.entries(a.dict, kAnnotationOwn);
    if (a.dict.get("P")) dict_put(r.extra, "P", MarkValue::PageRef{r.page});
    if (const PdfObj* dest = a.dict.get("Dest"); dest && a.keeps_dest)
      dict_put(r.extra, "Dest", structure_destinations::destination_value(resolver, copier, *dest));
    if (const PdfObj* action = a.dict.get("A"); action && a.keeps_action)
      dict_put(r.extra, "A", structure_destinations::action_value(resolver, copier, *action));
    r.object_name = std::move(object_names[k]);
    marks.push(std::move(r));
  }
}

void info_record(const Resolver& resolver, Copier& copier, PdfMarkBuffer& marks) {
  const PdfObj* entry = resolver.xref().trailer.get("Info");
  if (!entry) return;
  auto info = resolver.deref(*entry);
  const PdfDict* d = info ? info->dict_or_stream_dict() : nullptr;
  if (!d) return;
  vorn_graphics::DocInfoRecord r;
  const std::pair<std::string_view, std::optional<std::string>*> texts[] = {
      {"Title", &r.title},       {"Author", &r.author},   {"Subject", &r.subject},
      {"Keywords", &r.keywords}, {"Creator", &r.creator}, {"Producer", &r.producer}};
  for (const auto& e : d->entries) {
    const std::string key = structure_copy::text_of(e.key);
    auto value = resolver.deref(e.value);
    bool taken = false;
    if (value) {
      for (const auto& [name, field] : texts)
        if (key == name)
          if (auto text = vorn_pdf_reader::metadata::pdf_string_to_rust_pub(*value)) {
            *field = std::move(*text);
            taken = true;
          }
      if ((key == "CreationDate" || key == "ModDate") && value->as_string()) {
        (key == "CreationDate" ? r.creation_date : r.mod_date) =
            vorn_graphics::DocDate{structure_copy::text_of(*value->as_string())};
        taken = true;
      }
      if (key == "Trapped") {
        const auto* name = value->as_name();
        const auto flag = value->as_bool();
        if ((name && *name == "True") || flag == true) r.trapped = vorn_graphics::Trapped::True;
        if ((name && *name == "False") || flag == false) r.trapped = vorn_graphics::Trapped::False;
        if (name && *name == "Unknown") r.trapped = vorn_graphics::Trapped::Unknown;
        taken = r.trapped.has_value();
      }
    }
    if (!taken) dict_put(r.extra, key, copier.value(e.value));
  }
  marks.push(std::move(r));
}

// The boxes the reader takes (the crop box cut to the media box, both
// inherited), the turn, and the page's other entries; the media box is the
// written page's own.
void page_records(const PdfDocument& doc, std::span<const std::uint32_t> written, Copier& copier,
                  PdfMarkBuffer& marks) {
  static constexpr std::string_view kPageOwn[] = {"Type",     "Parent",  "Contents", "Resources", "Annots",
                                                  "MediaBox", "CropBox", "Rotate",   "StructParents", "B"};
  const Resolver& resolver = doc.resolver();
  const auto pages = doc.pages();
  for (std::size_t i = 0; i < pages.size() && i < written.size(); ++i) {
    if (written[i] == 0) continue;
    const vorn_pdf_reader::PageInfo& p = pages[i];
    vorn_graphics::PageOverrideRecord r;
    r.page = static_cast<std::int32_t>(written[i]);
    if (p.crop_box != p.media_box) r.crop_box = p.crop_box;
    const std::int32_t turn = vorn_pdf_reader::document::normalized_rotation(p.rotate);
    if (turn == 90 || turn == 180 || turn == 270) r.rotate = turn;
    if (p.obj_num != 0)
      if (auto obj = resolver.resolve(p.obj_num, 0))
        if (const PdfDict* d = obj->dict_or_stream_dict()) r.extra = copier.entries(*d, kPageOwn);
    marks.push(std::move(r));
  }
}

std::int64_t label_number(std::int64_t start, std::size_t offset) {
  const auto room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - start);
  return offset > room ? std::numeric_limits<std::int64_t>::max() : start + static_cast<std::int64_t>(offset);
}

// The labels of the written pages: a range starts wherever the input's
// range changes or the pages written stop following one another, numbered
// on from where the input's range stands there.
std::optional<MarkValue> page_labels(const Resolver& resolver, const PdfDict& catalog,
                                     std::span<const std::uint32_t> written) {
  const auto ranges = vorn_pdf_reader::page_labels::parse_page_labels(resolver, catalog);
  if (ranges.empty()) return std::nullopt;
  std::vector<std::size_t> input_of;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] == 0) continue;
    if (input_of.size() < written[i]) input_of.resize(written[i]);
    input_of[written[i] - 1] = i;
  }
  MarkArray nums;
  std::optional<std::size_t> previous_range;
  std::size_t previous_page = 0;
  for (std::size_t j = 0; j < input_of.size(); ++j) {
    const std::size_t q = input_of[j];
    const auto after = std::upper_bound(ranges.begin(), ranges.end(), q,
                                        [](std::size_t page, const auto& r) { return page < r.first_page; });
    const std::optional<std::size_t> range =
        after == ranges.begin() ? std::nullopt : std::optional<std::size_t>(after - ranges.begin() - 1);
    const bool starts = j == 0 || range != previous_range || q != previous_page + 1;
    previous_range = range;
    previous_page = q;
    if (!starts) continue;
    MarkDict label;
    if (range) {
      const auto& r = ranges[*range];
      if (r.style) dict_put(label, "S", MarkValue::Name{*r.style});
      if (r.prefix)
        dict_put(label, "P", MarkValue::String{vorn_graphics::MarkBytes(r.prefix->begin(), r.prefix->end())});
      const std::int64_t number = label_number(r.start, q - r.first_page);
      if (number != 1) dict_put(label, "St", number);
    } else {
      // Before the input's first range a page is known by its number.
      dict_put(label, "S", MarkValue::Name{"D"});
      dict_put(label, "St", label_number(1, q));
    }
    nums.push_back(static_cast<std::int64_t>(j));
    nums.push_back(std::move(label));
  }
  if (nums.empty()) return std::nullopt;
  MarkDict tree;
  dict_put(tree, "Nums", std::move(nums));
  return tree;
}

bool has_signatures(const Resolver& resolver, const PdfDict& catalog) {
  const PdfObj* form_entry = catalog.get("AcroForm");
  if (!form_entry) return false;
  auto form = resolver.deref(*form_entry);
  const PdfDict* d = form ? form->dict_or_stream_dict() : nullptr;
  return d && (d->get_int("SigFlags").value_or(0) & 1) != 0;
}

bool is_tagged(const Resolver& resolver, const PdfDict& catalog) {
  if (catalog.get("StructTreeRoot")) return true;
  const PdfObj* mark_info = catalog.get("MarkInfo");
  if (!mark_info) return false;
  auto info = resolver.deref(*mark_info);
  const PdfDict* d = info ? info->dict_or_stream_dict() : nullptr;
  return d && d->get_bool("Marked").value_or(false);
}

// The catalog's entries, those the written file makes of its own and those
// that cannot cross left out; the lines that name what could not.
void catalog_record(const PdfDocument& doc, const PdfDict& catalog, std::span<const std::uint32_t> written,
                    Copier& copier, const NamedDestinations& names, PdfMarkBuffer& marks,
                    std::vector<std::string>& warnings) {
  static constexpr std::string_view kCatalogOwn[] = {
      // the written file's own
      "Type", "Pages", "Outlines", "Metadata", "PageLabels", "Version", "Extensions",
      // those that lead to pages, made below
      "Dests", "Names", "OpenAction",
      // what cannot cross: the written pages carry no marked content, show
      // the default view of their layers, and are not the signed bytes
      "StructTreeRoot", "MarkInfo", "OCProperties", "Threads", "Perms", "DSS", "Legal"};
  const Resolver& resolver = doc.resolver();
  vorn_graphics::CatalogRecord r;
  r.entries = copier.entries(catalog, kCatalogOwn);
  if (!names.dictionary.empty())
    dict_put(r.entries, "Dests", structure_destinations::dictionary_of(resolver, copier, names));
  if (const PdfObj* given = catalog.get("Names"))
    if (auto node = resolver.deref(*given))
      if (const PdfDict* d = node->dict_or_stream_dict()) {
        static constexpr std::string_view kTreeOwn[] = {"Dests"};
        MarkDict trees = copier.entries(*d, kTreeOwn);
        if (!names.tree.empty()) dict_put(trees, "Dests", structure_destinations::tree_leaf(resolver, copier, names));
        if (!trees.empty()) dict_put(r.entries, "Names", std::move(trees));
      }
  if (const PdfObj* open = catalog.get("OpenAction")) {
    auto v = resolver.deref(*open);
    const bool is_dest = v && v->as_array();
    const Fate fate = is_dest ? structure_destinations::fate_of(resolver, copier, &names, *open)
                              : structure_destinations::given_action_fate(resolver, copier, names, *open);
    structure_destinations::count_lost(copier, fate);
    if (fate == Fate::Leads)
      dict_put(r.entries, "OpenAction",
               is_dest ? structure_destinations::destination_value(resolver, copier, *open)
                       : structure_destinations::action_value(resolver, copier, *open));
  }
  if (auto labels = page_labels(resolver, catalog, written)) dict_put(r.entries, "PageLabels", std::move(*labels));
  // The written file opens as the input does: with an outline and no page
  // mode, the writer would open the outline.
  if (!vorn_graphics::pdfmark::dict_find(r.entries, "PageMode") && !doc.outline().empty())
    dict_put(r.entries, "PageMode", MarkValue::Name{"UseNone"});
  marks.push(std::move(r));

  if (is_tagged(resolver, catalog))
    warnings.push_back("warning: the tagged structure (StructTreeRoot, MarkInfo) is not kept: the written pages carry "
                       "no marked content\n");
  if (catalog.get("OCProperties"))
    warnings.push_back("warning: the optional content (OCProperties) is not kept: the pages are written as they show "
                       "by default\n");
  if (catalog.get("Threads")) warnings.push_back("warning: the article threads (Threads) are not kept\n");
  if (has_signatures(resolver, catalog) || catalog.get("Perms") || catalog.get("DSS") || catalog.get("Legal"))
    warnings.push_back("warning: the digital signatures do not cover the written file: Perms, DSS and Legal are not "
                       "kept\n");
}

}  // namespace structure_records
}  // namespace

DocumentStructure document_structure(const PdfDocument& doc, std::span<const std::uint32_t> written) {
  DocumentStructure out;
  structure_copy::Copier copier(doc, written, out.marks);
  const Resolver& resolver = doc.resolver();
  const auto catalog = vorn_pdf_reader::catalog::document_catalog(resolver);
  // Which named destinations are kept decides which links are; nothing is
  // copied yet.
  const structure_destinations::NamedDestinations names =
      structure_destinations::named_destinations(resolver, copier, catalog ? &*catalog : nullptr);
  copier.judge_by(structure_copy::Judges{
      [&](const PdfDict& action) { return structure_destinations::action_fate(resolver, copier, names, action); },
      [&](const PdfObj& dest) { return structure_destinations::fate_of(resolver, copier, &names, dest); }});
  // The annotations next: their names must be known before anything that
  // may refer to them is copied.
  structure_records::annotation_records(doc, written, copier, names, out.marks);
  structure_records::outline_records(doc, copier, names, out.marks);
  structure_records::info_record(resolver, copier, out.marks);
  structure_records::page_records(doc, written, copier, out.marks);
  if (catalog) {
    if (const PdfObj* metadata = catalog->get("Metadata"))
      if (auto data = resolver.stream_data_from_obj(*metadata))
        out.marks.push(vorn_graphics::MetadataRecord{std::move(*data)});
    structure_records::catalog_record(doc, *catalog, written, copier, names, out.marks, out.warnings);
  }
  copier.copy_pending();

  const structure_copy::Losses& lost = copier.losses;
  if (lost.destinations_to_pages_not_written)
    out.warnings.push_back("warning: " + std::to_string(lost.destinations_to_pages_not_written) +
                           " links, outline entries, named destinations and actions lead to pages that are not "
                           "written: the links, destinations and actions are left out, the outline entries lead "
                           "nowhere\n");
  if (lost.destinations_nowhere)
    out.warnings.push_back("warning: " + std::to_string(lost.destinations_nowhere) +
                           " links, outline entries, named destinations and actions lead to no page of the input "
                           "(null, an object that is no page, a name no destination has): the links, destinations "
                           "and actions are left out, the outline entries lead nowhere\n");
  if (lost.page_references)
    out.warnings.push_back("warning: " + std::to_string(lost.page_references) +
                           " other references to pages that are not written, or to the page tree, are written as "
                           "null\n");
  if (lost.annotation_lists)
    out.warnings.push_back("warning: the /Annots of " + std::to_string(lost.annotation_lists) +
                           " pages is no array: their annotations are left out\n");
  if (lost.annotation_entries)
    out.warnings.push_back("warning: " + std::to_string(lost.annotation_entries) +
                           " entries of the pages' /Annots are no annotation (a dictionary by reference with a "
                           "usable /Rect) and are left out\n");
  if (lost.unreadable_streams)
    out.warnings.push_back("warning: " + std::to_string(lost.unreadable_streams) +
                           " streams of annotations or the document's structure could not be read and are written "
                           "empty\n");
  if (lost.too_deep)
    out.warnings.push_back("warning: " + std::to_string(lost.too_deep) + " values nested deeper than " +
                           std::to_string(structure_copy::kMaxValueDepth) + " levels are written as null\n");
  return out;
}

}  // namespace vorn_cli::pdf_structure
