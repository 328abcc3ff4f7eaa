#pragma once
// Virtual-memory operators: save and restore with the checks around the
// Context's save levels, the allocation mode, gcheck, vmstatus and
// vmreclaim. A save belongs to the transparency-group depth at which it was
// made; restore prunes the glyph caches of the fonts it makes unreachable
// and brings the device clip back to the restored graphics state.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/object.h"
#include "ops/op_def.h"

namespace vorn_ops::vm_ops {

// Deepest nesting of save levels (the job's own included): past it save
// answers limitcheck. Each level holds two copies of the graphics state
// (the level's and its gsave entry, about 2.5 KB together) and what the
// copy-on-write of the level keeps, so a program that saves without end
// stops at tens of megabytes instead of exhausting memory; real documents
// nest a few levels per page and job.
inline constexpr std::size_t kMaxSaveDepth = 16384;

// Whether restoring the save with this id would leave the object referring
// to undone local VM: a local string, array, packed array or dictionary
// made at or after that save, or a save object at or above it. Global
// storage and every other type: false.
bool is_newer_local(const Context& ctx, const vorn_core::PsObject& obj, std::uint32_t save_id);

// A new dictionary in the current VM, stamped with the innermost save.
vorn_core::EntityId alloc_dict(Context& ctx, std::uint32_t capacity, std::string_view name);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::vm_ops
