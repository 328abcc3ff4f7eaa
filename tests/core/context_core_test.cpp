// The Context's core header stands on its own: a source that includes only
// it (and no sub-state header) makes, runs and moves an interpreter. Built
// outside the unity batch, so that no neighbour supplies a definition.

#include "core/context_core.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using namespace vorn_core;

TEST(ContextCore, RunsAndMovesWithoutTheSubStateHeaders) {
  Context a;
  ASSERT_TRUE(a.op_stack.push(PsObject::integer(7)));
  ASSERT_TRUE(a.dict_def(a.names.intern("seven"), PsObject::integer(7)).has_value());

  Context b(std::move(a));
  ASSERT_EQ(b.op_stack.size(), 1u);
  EXPECT_EQ(b.op_stack.peek(), PsObject::integer(7));
  const auto v = b.dict_load(b.names.intern("seven"));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, PsObject::integer(7));
  // Each Context keeps sub-states of its own.
  EXPECT_NE(static_cast<const void*>(&a.gstate), static_cast<const void*>(&b.gstate));
  EXPECT_NE(static_cast<const void*>(&a.files), static_cast<const void*>(&b.files));
}

}  // namespace
