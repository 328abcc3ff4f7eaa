#pragma once
// Per-group visibility overrides for optional content. With no overrides,
// every element keeps the visibility its producer recorded.

#include <cstdint>
#include <unordered_map>

#include "graphics/group_records.h"

namespace vorn_graphics {

struct LayerSet {
  std::unordered_map<std::uint32_t, bool> overrides;

  static LayerSet make() { return LayerSet{}; }

  bool evaluate(const OcgVisibility& vis) const;
  bool evaluate_expr(const VisibilityExpr& expr, bool dflt) const;
};

namespace layer_set {
bool expr_touches_overrides(const VisibilityExpr& expr, const LayerSet& set);
}  // namespace layer_set

}  // namespace vorn_graphics
