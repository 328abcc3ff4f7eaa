#pragma once
// The document's optional content as its /OCProperties describe it: the
// groups (layers) of /OCGs with the state the default configuration gives
// each, and every configuration (/D, then /Configs) with its base state,
// its ON and OFF lists and the tree its /Order shows. What comes from the
// file is bounded: one budget of entries for the whole walk, a depth limit
// on nested /Order arrays, and an indirect /Order array met again inside
// itself is cut; each stop is a parse warning of the layers phase.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf_reader/objects.h"

namespace vorn_pdf_reader {

class Resolver;
class WarningSink;

enum class LayerBaseState : std::uint8_t { On, Off, Unchanged };

struct LayerGroup {
  PdfRef object{};
  std::string name;
  // Shown under the default configuration: its base state, then its ON
  // list, then its OFF list, which the page renderer also hides.
  bool on = true;
};

// One line of the tree /Order shows: a group, or the label a nested array
// starts with (neither for a nested array without one), with the entries
// under it.
struct LayerOrderEntry {
  std::optional<PdfRef> group;
  std::string label;
  std::vector<LayerOrderEntry> children;
};

struct LayerConfiguration {
  std::string name;
  LayerBaseState base_state = LayerBaseState::On;
  std::vector<PdfRef> on, off;
  std::vector<LayerOrderEntry> order;
};

struct DocumentLayers {
  // In /OCGs order, each group once.
  std::vector<LayerGroup> groups;
  // The default configuration first when `has_default`, then those of
  // /Configs in order.
  std::vector<LayerConfiguration> configurations;
  bool has_default = false;
};

namespace layers::properties {

// Whether a group is shown under a configuration of that base state that
// lists it (or not) in its ON and OFF arrays: the base state first, then
// ON, then OFF. The page renderer and the layers report both hold to it.
inline bool shown_by(LayerBaseState base_state, bool listed_on, bool listed_off) {
  return !listed_off && (base_state != LayerBaseState::Off || listed_on);
}

// Groups, list entries and /Order entries (and the arrays that hold them)
// together: far more than the thousands of layers of the largest maps and
// drawings.
inline constexpr std::size_t kMaxLayerEntries = 1000000;
inline constexpr std::uint32_t kMaxOrderDepth = 64;

// Empty when the document has no usable /OCProperties.
DocumentLayers parse_layers(const Resolver& resolver, const WarningSink& warnings);

}  // namespace layers::properties
}  // namespace vorn_pdf_reader
