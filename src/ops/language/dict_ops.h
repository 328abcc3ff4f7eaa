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

Status op_dict(Context& ctx);
Status op_begin(Context& ctx);
Status op_end(Context& ctx);
Status op_def(Context& ctx);
Status op_load(Context& ctx);
Status op_store(Context& ctx);
Status op_known(Context& ctx);
Status op_where(Context& ctx);
Status op_maxlength(Context& ctx);
Status op_currentdict(Context& ctx);
Status op_countdictstack(Context& ctx);
Status op_dictstack(Context& ctx);
Status op_undef(Context& ctx);
// dict key -> : what undef does; systemundef passes false to reach
// dictionaries whose access has been reduced (systemdict after start-up).
Status undef_entry(Context& ctx, bool check_access);
Status op_cleardictstack(Context& ctx);
Status op_dictname(Context& ctx);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::dict_ops
