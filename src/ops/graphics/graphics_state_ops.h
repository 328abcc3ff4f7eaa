#pragma once
// Graphics state operators: the gsave stack, gstate objects, the line
// parameters and initgraphics, and the one routine that keeps the clip of
// the page description in step when a whole graphics state is replaced.
//
// The clip is never a mask held here: it is the sequence of Clip and
// InitClip elements in the display list, which the device accumulates.
// Whoever replaces the whole graphics state (grestore, grestoreall,
// setgstate, restore) calls restore_device_clip with the clip generation
// the state had before, so that the list brings the device's clip back to
// the restored state's, and the device back to the one of the restored
// state's page device (page_device_ops::sync_device). grestore, grestoreall and restore only go back to
// states the current one grew from, where a clip change always shows in
// the generation; setgstate can install a state from another branch with
// an equal count, so it also re-emits when the clip path or chain differs.

#include <cstddef>
#include <cstdint>
#include <span>

#include "ops/op_def.h"

namespace vorn_graphics {
struct DisplayList;
}

namespace vorn_ops::graphics_state_ops {

// Deepest gsave stack (entries pushed by gsave and save together): a
// program that keeps saving gets limitcheck instead of exhausting memory.
inline constexpr std::size_t kMaxGsaveDepth = std::size_t{1} << 17;
// Whether one more entry of the current state (gsave's or save's) keeps the
// paths the entries hold within one path's budget: a path that grows
// between the saves is copied at each level, so that its levels would
// otherwise take memory as the square of their depth.
bool saved_paths_have_room(const Context& ctx);
// Most gstate objects one interpreter makes (they are never reclaimed);
// past it `gstate` answers VMerror.
inline constexpr std::size_t kMaxGstateObjects = std::size_t{1} << 20;

// Where painting goes: the content of the innermost open transparency,
// soft-mask or optional-content frame, else the page list.
vorn_graphics::DisplayList& current_display_list(Context& ctx);

// When the current state's clip generation differs from `previous`:
// appends an InitClip element to the current display list and then a Clip
// element for every clip in force in the state since its last initclip,
// oldest first, each with the fill rule it was made with.
void restore_device_clip(Context& ctx, std::uint32_t previous);

// gsave and grestore, also run by execform around a form.
Status op_gsave(Context& ctx);
Status op_grestore(Context& ctx);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::graphics_state_ops
