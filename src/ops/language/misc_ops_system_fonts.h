#pragma once
// The system font operators of the miscellaneous family, which the Font
// resource category of the start-up program calls for fonts that are
// neither loaded nor in the font resource folder: .loadsystemfont finds an
// installed Type 1 text file for the start-up program to run, and
// .loadbinaryfontfile and .loadbinarysystemfont load TrueType and OpenType
// files into font dictionaries.

#include <span>

#include "ops/op_def.h"

namespace vorn_ops::misc_ops {

std::span<const OpDef> system_font_definitions();

}  // namespace vorn_ops::misc_ops
