#pragma once
// The operator helpers with the whole Context. Sources that touch only some
// of the Context's sub-states include ops/op_helpers.h and those sub-states'
// headers instead: it parses in a fraction of the time.

#include "core/context.h"
#include "ops/op_helpers.h"
