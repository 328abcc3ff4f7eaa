#pragma once
// The whole interpreter context: the Context (core/context_core.h) with
// every sub-state's definition. Sources that touch only some sub-states
// include core/context_core.h and those sub-states' headers instead.

#include <set>

#include "core/context_core.h"
#include "core/context_files.h"
#include "core/context_fonts.h"
#include "core/context_graphics.h"
#include "core/context_job.h"
#include "core/context_page.h"
