/*
 * Decides whether an optional-content element shows, given the visibility recorded with it and the
 * overrides of the set. LayerSet::evaluate branches on the recorded form: a single group, a
 * membership with a policy, or an expression. An expression is first searched by
 * expr_touches_overrides and reaches evaluate_expr just when an override concerns it. The
 * overrides map is the one piece of shared state, and it is read here, not changed.
 */
#include "graphics/layer_set.h"

#include <vector>

namespace vorn_graphics {

namespace {

// Strips leading Not wrappers; returns the inner expression and whether the
// count was odd.
const VisibilityExpr* strip_not(const VisibilityExpr* e, bool& negate) {
  // Three nested Nots around x return x with negate true. Neither `e` nor the operand of a Not may
  // be null, as both are dereferenced.
  negate = false;
  while (const auto* n = std::get_if<VisibilityExpr::Not>(&e->v)) {
    negate = !negate;
    e = n->operand.get();
  }
  return e;
}

}  // namespace

bool LayerSet::evaluate(const OcgVisibility& vis) const {
  if (const auto* s = std::get_if<OcgVisibility::Single>(&vis.v)) {
    if (overrides.empty()) return s->default_visible;
    auto it = overrides.find(s->ocg);
    return it != overrides.end() ? it->second : s->default_visible;
  }
  if (const auto* m = std::get_if<OcgVisibility::Membership>(&vis.v)) {
    // A membership without groups shows whatever its recorded default says.
    if (m->ocgs.empty()) return true;
    if (overrides.empty()) return m->default_visible;
    bool any_override = false;
    std::size_t on = 0;
    for (std::uint32_t id : m->ocgs) {
      auto it = overrides.find(id);
      if (it != overrides.end()) {
        any_override = true;
        on += it->second ? 1 : 0;
      } else {
        // A group without an override counts as the element's recorded visibility. With three
        // groups, default visible and one switched off, `on` is 2: AnyOn and AnyOff hold, AllOn
        // and AllOff do not.
        on += m->default_visible ? 1 : 0;
      }
    }
    // The recorded answer must win when no listed group is overridden. Under AllOff with a visible
    // default, the loop would have counted all groups as on and hidden the element.
    if (!any_override) return m->default_visible;
    const std::size_t n = m->ocgs.size();
    switch (m->policy) {
      case MembershipPolicy::AllOn: return on == n;
      case MembershipPolicy::AnyOn: return on != 0;
      case MembershipPolicy::AllOff: return on == 0;
      case MembershipPolicy::AnyOff: return on < n;
    }
    return m->default_visible;
  }
  const auto& x = std::get<OcgVisibility::Expr>(vis.v);
  // Same reason as for memberships: a Not around an untouched group with a visible default would
  // evaluate to hidden.
  if (!layer_set::expr_touches_overrides(x.expr, *this)) return x.default_visible;
  return evaluate_expr(x.expr, x.default_visible);
}

// Evaluated with an explicit stack: expressions come from documents and may
// nest arbitrarily deep.
bool LayerSet::evaluate_expr(const VisibilityExpr& expr, bool dflt) const {
  // An And or Or still in progress: `next` is the operand to visit next, and `negate` holds the
  // Nots stripped from around it. The operand pointers refer into the caller's expression.
  struct Frame {
    const std::vector<VisibilityExpr>* ops;  // null for a leaf frame
    std::size_t next;
    bool is_and;
    bool negate;
  };
  std::vector<Frame> stack;
  bool result = false;
  bool have_result = false;
  const VisibilityExpr* cur = &expr;
  // A turn either descends into `cur`, giving a leaf result or a new frame, or goes straight to
  // the top frame. That frame then takes in the result, finishes, or names its next operand.
  for (;;) {
    if (cur) {
      bool neg;
      const VisibilityExpr* e = strip_not(cur, neg);
      cur = nullptr;
      if (const auto* o = std::get_if<VisibilityExpr::Ocg>(&e->v)) {
        bool v = dflt;
        if (!overrides.empty()) {
          auto it = overrides.find(o->id);
          if (it != overrides.end()) v = it->second;
        }
        result = neg ? !v : v;
        have_result = true;
      } else {
        const bool is_and = std::holds_alternative<VisibilityExpr::And>(e->v);
        const auto& ops = is_and ? std::get<VisibilityExpr::And>(e->v).operands
                                 : std::get<VisibilityExpr::Or>(e->v).operands;
        stack.push_back(Frame{&ops, 0, is_and, neg});
        have_result = false;
      }
    }
    if (stack.empty()) return result;
    Frame& f = stack.back();
    bool done = false;
    bool value = false;
    if (have_result) {
      // The operand just evaluated decides when it is false for And, true for Or.
      if (f.is_and && !result) { done = true; value = false; }
      if (!f.is_and && result) { done = true; value = true; }
    }
    // Running out of operands means none decided the outcome, so And is true and Or false; empty
    // operand lists end the same way.
    if (!done && f.next >= f.ops->size()) { done = true; value = f.is_and; }
    if (done) {
      // The Nots apply once the operator's own value is known. The finished value then serves as
      // an operand result for the frame beneath.
      result = f.negate ? !value : value;
      have_result = true;
      stack.pop_back();
      if (stack.empty()) return result;
      continue;
    }
    cur = &(*f.ops)[f.next++];
    have_result = false;
  }
}

namespace layer_set {

bool expr_touches_overrides(const VisibilityExpr& expr, const LayerSet& set) {
  if (set.overrides.empty()) return false;
  std::vector<const VisibilityExpr*> work{&expr};
  while (!work.empty()) {
    bool neg;
    // The negation is dropped because what matters here is which groups occur, not their sign.
    const VisibilityExpr* e = strip_not(work.back(), neg);
    work.pop_back();
    if (const auto* o = std::get_if<VisibilityExpr::Ocg>(&e->v)) {
      if (set.overrides.count(o->id)) return true;
      continue;
    }
    const auto& ops = std::holds_alternative<VisibilityExpr::And>(e->v)
                          ? std::get<VisibilityExpr::And>(e->v).operands
                          : std::get<VisibilityExpr::Or>(e->v).operands;
    for (const auto& op : ops) work.push_back(&op);
  }
  return false;
}

}  // namespace layer_set
}  // namespace vorn_graphics
