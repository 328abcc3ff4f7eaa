/*
 * Checks how a LayerSet's overrides combine with the visibility recorded in an OcgVisibility. If
 * none of the groups named has an override, the recorded value is the answer; as soon as one has,
 * the policy or expression is worked out, with the recorded value standing in for the groups that
 * have none. An empty membership list is the exception: it is shown even when the recorded value
 * is false.
 */
#include <gtest/gtest.h>

#include "graphics/layer_set.h"

using namespace vorn_graphics;
using X = VisibilityExpr;
using P = MembershipPolicy;

namespace {
LayerSet with(std::initializer_list<std::pair<const uint32_t, bool>> o) {
  LayerSet s;
  s.overrides = o;
  return s;
}
OcgVisibility membership(std::vector<uint32_t> ids, bool dflt, P policy) {
  return OcgVisibility::Membership{std::move(ids), dflt, policy};
}
X ocg(uint32_t id) { return X::Ocg{id}; }
X not_(X e) { return X::Not{std::move(e)}; }
}  // namespace

TEST(LayerSet, EmptySetUsesRecordedVisibility) {
  const LayerSet s;
  EXPECT_FALSE(s.evaluate(OcgVisibility::Single{1, false}));
  EXPECT_TRUE(s.evaluate(OcgVisibility::Single{1, true}));
  EXPECT_FALSE(s.evaluate(OcgVisibility::Expr{ocg(1), false}));
  EXPECT_FALSE(s.evaluate(membership({1, 2}, false, P::AnyOn)));
  EXPECT_TRUE(s.evaluate(membership({}, false, P::AllOff)));
}

TEST(LayerSet, SingleOverrides) {
  const LayerSet s = with({{5, false}});
  EXPECT_FALSE(s.evaluate(OcgVisibility::Single{5, true}));
  EXPECT_TRUE(s.evaluate(OcgVisibility::Single{6, true}));
}

TEST(LayerSet, MembershipPolicies) {
  // Group 1 is on and group 2 falls back to the recorded false, so one is on and one is off: AnyOn
  // and AnyOff hold, AllOn and AllOff fail.
  const LayerSet s = with({{1, true}});
  struct Case { P policy; bool shown; };
  for (const Case& c : {Case{P::AllOn, false}, Case{P::AnyOn, true}, Case{P::AllOff, false},
                        Case{P::AnyOff, true}}) {
    EXPECT_EQ(s.evaluate(membership({1, 2}, false, c.policy)), c.shown)
        << static_cast<int>(c.policy);
    // No listed group has an override: the recorded visibility decides.
    EXPECT_FALSE(s.evaluate(membership({2, 3}, false, c.policy)));
  }
  // A group listed twice counts twice.
  const LayerSet off = with({{1, false}});
  EXPECT_TRUE(off.evaluate(membership({1, 1, 2}, true, P::AnyOff)));
  EXPECT_FALSE(off.evaluate(membership({1, 1}, true, P::AnyOn)));
  EXPECT_TRUE(off.evaluate(membership({}, false, P::AllOn)));
}

TEST(LayerSet, Expressions) {
  EXPECT_FALSE(with({{4, false}}).evaluate(OcgVisibility::Expr{not_(not_(ocg(4))), true}));
  EXPECT_TRUE(with({{4, false}}).evaluate(OcgVisibility::Expr{not_(ocg(4)), false}));
  // No leaf touches the set: the recorded value.
  EXPECT_TRUE(with({{9, true}}).evaluate(OcgVisibility::Expr{X::Or{}, true}));
  EXPECT_FALSE(with({{9, true}}).evaluate(OcgVisibility::Expr{X::Or{}, false}));
  const LayerSet one = with({{1, true}});
  X and12 = X::And{{ocg(1), ocg(2)}};
  // Group 2 has no override, so the recorded value decides the And.
  EXPECT_FALSE(one.evaluate(OcgVisibility::Expr{and12, false}));
  EXPECT_TRUE(one.evaluate(OcgVisibility::Expr{and12, true}));
  X or_nested = X::Or{{X::And{{ocg(2), ocg(3)}}, not_(X::And{{ocg(1), ocg(7)}})}};
  // Or(And(d, d), Not(And(true, d))) with d = false: Or(false, Not(false)) = true.
  EXPECT_TRUE(one.evaluate(OcgVisibility::Expr{or_nested, false}));
  // With d = true: Or(true, ...) = true.
  EXPECT_TRUE(one.evaluate(OcgVisibility::Expr{or_nested, true}));
  // Called directly, the evaluator does not fall back to the recorded value: an empty And is true
  // and an empty Or false, though the default passed says the opposite.
  EXPECT_TRUE(one.evaluate_expr(X::And{}, false));
  EXPECT_FALSE(one.evaluate_expr(X::Or{}, true));
  EXPECT_TRUE(layer_set::expr_touches_overrides(not_(X::Or{{ocg(5), ocg(1)}}), one));
  EXPECT_FALSE(layer_set::expr_touches_overrides(ocg(1), LayerSet{}));
}

// src is gone when copy is evaluated, so a copy that only pointed into the source's nested nodes
// would dangle. With group 3 on, the Not gives false; with it off, group 4 uses the recorded true.
TEST(LayerSet, CopiedVisibilityOutlivesSource) {
  OcgVisibility copy;
  {
    OcgVisibility src = OcgVisibility::Expr{X::And{{not_(ocg(3)), ocg(4)}}, true};
    copy = src;
  }
  EXPECT_FALSE(with({{3, true}}).evaluate(copy));
  EXPECT_TRUE(with({{3, false}}).evaluate(copy));
}
