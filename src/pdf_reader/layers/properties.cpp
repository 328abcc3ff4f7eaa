/*
 * Turns a document's optional-content properties into a flat list of groups and a list of
 * configurations with their display trees. parse_layers finds the dictionary through the catalog
 * and hands it to a Walk that lives for that one call. The walk reads groups first, then the
 * default configuration, then the others, and last works out the groups' states from the default's
 * lists. A shared entry budget links the steps: once it is spent, later reads come back empty and
 * what was gathered so far is still returned.
 */
#include "pdf_reader/layers/properties.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "pdf_reader/catalog.h"
#include "pdf_reader/diagnostics.h"
#include "pdf_reader/metadata.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader::layers::properties {

namespace {
namespace layer_walk {

constexpr ParsePhase kLayersPhase{ParsePhase::Kind::Layers, 0};

// One walk over /OCProperties with its budget of entries.
class Walk {
 public:
  Walk(const Resolver& resolver, const WarningSink& warnings) : resolver_(resolver), warnings_(warnings) {}

  DocumentLayers run(const PdfDict& properties) {
    DocumentLayers layers;
    if (const auto list = array_of(properties.get("OCGs"))) {
      std::unordered_set<std::uint32_t> seen;
      for (const PdfObj& e : *list) {
        const auto ref = e.as_ref();
        // Duplicates are told by object number alone, generation ignored, and are dropped before
        // spend(), so a repeated group costs nothing.
        if (!ref || !seen.insert(ref->num).second) continue;
        if (!spend()) break;
        // The group starts as shown and keeps that state when there is no usable default
        // configuration.
        layers.groups.push_back({*ref, group_name(*ref), true});
      }
    }
    // /D has to be read before /Configs: the state pass below takes the default from the front of
    // the vector.
    if (const PdfObj* d = properties.get("D")) {
      if (auto config = configuration(*d)) {
        layers.configurations.push_back(std::move(*config));
        layers.has_default = true;
      }
    }
    if (const auto list = array_of(properties.get("Configs")))
      for (const PdfObj& e : *list) {
        if (exhausted_) break;
        if (auto config = configuration(e)) layers.configurations.push_back(std::move(*config));
      }
    // With base state Off, a group in ON is shown, but one listed in both ON and OFF stays hidden.
    // If the budget ran out inside these lists, the entries read until then decide.
    if (layers.has_default) {
      const LayerConfiguration& d = layers.configurations.front();
      std::unordered_set<std::uint32_t> on, off;
      for (const PdfRef& r : d.on) on.insert(r.num);
      for (const PdfRef& r : d.off) off.insert(r.num);
      for (LayerGroup& g : layers.groups)
        g.on = shown_by(d.base_state, on.contains(g.object.num), off.contains(g.object.num));
    }
    return layers;
  }

 private:
  // One entry of the budget; false, with the one warning, once it is spent.
  bool spend() {
    if (exhausted_) return false;
    // Exactly kMaxLayerEntries calls succeed without a warning; the next one sets `exhausted_` and
    // warns, and later calls fail silently.
    if (spent_ < kMaxLayerEntries) {
      ++spent_;
      return true;
    }
    exhausted_ = true;
    warnings_.push(kLayersPhase,
                   "layer entry limit " + std::to_string(kMaxLayerEntries) + " reached; remaining entries dropped",
                   WarningSeverity::Error);
    return false;
  }

  // The value as an array, through a reference; nothing for another type
  // or once the budget is spent (an indirect array is copied whole).
  std::optional<PdfArray> array_of(const PdfObj* value) {
    if (!value || exhausted_) return std::nullopt;
    auto v = resolver_.deref(*value);
    if (!v || !v->as_array()) return std::nullopt;
    return std::move(*v->as_array());
  }

  // A group that can't be resolved, is no dictionary or has no usable /Name gets an empty name and
  // stays in the list.
  std::string group_name(const PdfRef& ref) {
    const auto known = names_.find(ref.num);
    if (known != names_.end()) return known->second;
    std::string name;
    if (auto group = resolver_.resolve(ref.num, ref.gen))
      if (const PdfDict* d = group->as_dict())
        if (const PdfObj* n = d->get("Name"))
          if (const auto text = resolver_.deref(*n)) name = metadata::pdf_string_to_rust_pub(*text).value_or("");
    names_.emplace(ref.num, name);
    return name;
  }

  // Elements that are not references are skipped at no cost, while repeated references are kept
  // and each costs an entry. A spent budget leaves the list cut short, not empty.
  std::vector<PdfRef> group_list(const PdfObj* value) {
    std::vector<PdfRef> refs;
    if (const auto list = array_of(value))
      for (const PdfObj& e : *list)
        if (const auto ref = e.as_ref()) {
          if (!spend()) break;
          refs.push_back(*ref);
        }
    return refs;
  }

  std::optional<LayerConfiguration> configuration(const PdfObj& value) {
    auto v = resolver_.deref(value);
    // `d` points into `v`, which must stay alive until the end of the method.
    const PdfDict* d = v ? v->as_dict() : nullptr;
    if (!d || !spend()) return std::nullopt;
    LayerConfiguration c;
    if (const PdfObj* n = d->get("Name"))
      if (const auto text = resolver_.deref(*n)) c.name = metadata::pdf_string_to_rust_pub(*text).value_or("");
    // A missing or other value leaves the base state at its initial On.
    if (const auto base = d->get_name("BaseState")) {
      if (*base == "OFF") c.base_state = LayerBaseState::Off;
      if (*base == "Unchanged") c.base_state = LayerBaseState::Unchanged;
    }
    c.on = group_list(d->get("ON"));
    c.off = group_list(d->get("OFF"));
    if (const PdfObj* order = d->get("Order")) {
      // Each configuration starts with an empty chain, so two of them may share one /Order array
      // without it counting as a cycle.
      std::vector<std::uint32_t> open;
      c.order = order_array(*order, 0, open).entries;
    }
    return c;
  }

  struct OrderArray {
    // Kept optional so that an empty label string still differs from no label, which decides how
    // the caller attaches the entries.
    std::optional<std::string> label;
    std::vector<LayerOrderEntry> entries;
  };

  // One /Order array at a depth (the top-level array at 0): its entries,
  // and for a nested array the label it starts with. `open` holds the
  // indirect arrays being walked, outermost first.
  OrderArray order_array(const PdfObj& value, std::uint32_t depth, std::vector<std::uint32_t>& open) {
    OrderArray out;
    // The chain holds the enclosing arrays, not every array seen: the same array listed twice side
    // by side is expanded twice, with the budget as the bound. The check comes before array_of, so
    // a cyclic array isn't copied again.
    const auto ref = value.as_ref();
    if (ref)
      for (const std::uint32_t num : open)
        if (num == ref->num) {
          warnings_.push(kLayersPhase, "/Order array holds itself; the inner copy is dropped", WarningSeverity::Warn,
                         WarningLocation::object(ref->num, ref->gen));
          return out;
        }
    const auto list = array_of(&value);
    if (!list || !spend()) return out;
    // Pushed after the early returns, and the loop below leaves by break alone, so each push meets
    // its pop at the end.
    if (ref) open.push_back(ref->num);
    std::size_t first = 0;
    // A leading string in the top-level array is no label; the loop skips it like other stray
    // values.
    if (depth > 0 && !list->empty() && (*list)[0].as_string()) {
      out.label = metadata::pdf_string_to_rust_pub((*list)[0]).value_or("");
      first = 1;
    }
    std::vector<LayerOrderEntry>& entries = out.entries;
    for (std::size_t i = first; i < list->size() && !exhausted_; ++i) {
      const PdfObj& e = (*list)[i];
      if (const auto group = e.as_ref()) {
        // A group, or an array kept as an object of its own.
        auto target = resolver_.resolve(group->num, group->gen);
        if (target && target->as_dict()) {
          if (!spend()) break;
          entries.push_back({*group, {}, {}});
          continue;
        }
        if (!target || !target->as_array()) continue;
      } else if (!e.as_array()) {
        continue;
      }
      // An array at depth 64 is still read; one inside it would be at 65 and is dropped. The
      // warning is given once per walk, across all configurations.
      if (depth + 1 > kMaxOrderDepth) {
        if (!depth_warned_)
          warnings_.push(kLayersPhase,
                         "/Order depth limit " + std::to_string(kMaxOrderDepth) + " reached; deeper entries dropped",
                         WarningSeverity::Error);
        depth_warned_ = true;
        continue;
      }
      // A nested array goes under its label, else under the group it
      // follows.
      OrderArray nested = order_array(e, depth + 1, open);
      if (nested.label)
        entries.push_back({std::nullopt, std::move(*nested.label), std::move(nested.entries)});
      else if (!entries.empty() && entries.back().group && entries.back().children.empty())
        entries.back().children = std::move(nested.entries);
      else if (!nested.entries.empty())
        entries.push_back({std::nullopt, {}, std::move(nested.entries)});
    }
    if (ref) open.pop_back();
    return out;
  }

  const Resolver& resolver_;
  const WarningSink& warnings_;
  std::unordered_map<std::uint32_t, std::string> names_;
  std::size_t spent_ = 0;
  bool exhausted_ = false;
  bool depth_warned_ = false;
};

}  // namespace layer_walk
}  // namespace

// Each missing or unusable step on the way returns an empty result without a warning. `d` points
// into `properties`, which outlives the walk.
DocumentLayers parse_layers(const Resolver& resolver, const WarningSink& warnings) {
  const std::optional<PdfDict> catalog = catalog::document_catalog(resolver);
  if (!catalog) return {};
  const PdfObj* entry = catalog->get("OCProperties");
  if (!entry) return {};
  auto properties = resolver.deref(*entry);
  if (!properties) return {};
  const PdfDict* d = properties->dict_or_stream_dict();
  if (!d) return {};
  return layer_walk::Walk(resolver, warnings).run(*d);
}

}  // namespace vorn_pdf_reader::layers::properties
