#pragma once
// Binary object output: `printobject` and `writeobject` write one object as
// a binary object sequence in the byte order that `setobjectformat` chose
// (Context::object_format: 0 disables them, 1 and 3 high-order byte first,
// 2 and 4 low-order byte first; reals always IEEE single precision).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "ops/op_def.h"

namespace vorn_ops::binary_object_ops {

// Arrays below the top-level object nest at most this deep.
inline constexpr std::uint32_t kMaxDepth = 100;
// The largest sequence written; a larger one is limitcheck. An array that
// holds itself several times would otherwise grow without end until the
// depth limit.
inline constexpr std::size_t kMaxSequenceBytes = std::size_t(64) << 20;

std::span<const OpDef> definitions();

// A complete binary object sequence holding the object, with `tag` in its
// top record, in the byte order of `format` (1 to 4). Limitcheck for
// nesting past kMaxDepth, strings, names or arrays longer than 65535 and
// sequences past kMaxSequenceBytes; typecheck for dictionaries, operators,
// files, saves, fonts and gstates.
std::expected<std::vector<std::uint8_t>, vorn_core::PsError> serialize_binary_object(const Context& ctx,
                                                                          const vorn_core::PsObject& obj,
                                                                          std::uint8_t tag, std::uint32_t format);

}  // namespace vorn_ops::binary_object_ops
