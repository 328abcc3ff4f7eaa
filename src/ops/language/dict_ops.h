#pragma once
// Dictionary operators: making dictionaries, reading and changing their
// entries, and the dictionary stack. Every change that can alter what a
// name lookup through the dictionary stack finds advances the Context's
// lookup generation, which the engine's name cache depends on.

#include <span>

#include "ops/op_def.h"

namespace vorn_ops::dict_ops {

// The dictionary stack's limit: begin refuses a 251st dictionary.
inline constexpr std::size_t kMaxDictStack = 250;
// systemdict, globaldict and userdict stay at the bottom.
inline constexpr std::size_t kPermanentDicts = 3;

// dict key -> : what undef does; systemundef passes false to reach
// dictionaries whose access has been reduced (systemdict after start-up).
Status undef_entry(Context& ctx, bool check_access);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::dict_ops
