#pragma once
// The Context's graphics state, gsave stack, gstate objects and the open
// transparency, soft-mask and optional-content frames. The graphics state's
// record is only declared here: a source that reads or changes it includes
// core/graphics_state.h. Made, moved and destroyed in
// core/context_graphics.cpp.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/context_fwd.h"
#include "core/held_apart.h"
#include "core/object.h"
#include "graphics/element_list.h"
#include "graphics/group_records.h"

namespace vorn_core {

// ---- Transparency, soft-mask and optional-content frames ----

enum class GroupKind : std::uint8_t { TransparencyGroup = 0, SoftMask = 1, OptionalContent = 2 };

// One open frame: painting goes to the innermost frame's list. The begin
// operator records its parameters; the end operator pops the frame and
// wraps the list into a Group, SoftMasked or OptionalContent element.
struct GroupFrame {
  GroupKind kind = GroupKind::TransparencyGroup;
  vorn_graphics::DisplayList elements;
  vorn_graphics::GroupParams group;          // transparency groups
  vorn_graphics::SoftMaskParams soft_mask;   // soft masks
  // Soft masks: the finished mask list while the masked content is being
  // collected into `elements`.
  std::optional<vorn_graphics::DisplayList> mask;
  vorn_graphics::OcgVisibility visibility;   // optional content
  // Length of the gsave stack when the frame was opened: grestore never
  // pops below it.
  std::size_t gsave_depth = 0;
  std::uint32_t clip_generation = 0;  // of the graphics state at the opening
  // A soft mask that ends with the grestore or restore past the level it
  // began at, as the drivers' mask operators expect.
  bool ends_with_gstate = false;
};

struct OcgRecord {
  std::uint32_t number = 0;     // from Context::ocg_counter
  bool default_visible = true;  // DefaultVisible of the defineocg dictionary
};

// The graphics state is held apart so that this header needs only its
// name; Context::gstate is bound to it once, so reaching it costs what a
// reference member always did.
struct ContextGraphics {
  ContextGraphics();
  ~ContextGraphics();
  ContextGraphics(ContextGraphics&& o);
  ContextGraphics& operator=(ContextGraphics&& o) noexcept;

  HeldApart<GraphicsState> gstate;
  std::vector<GstateEntry> gstate_stack;
  std::vector<GraphicsState> gstate_objects;
  std::vector<GroupFrame> group_frames;
  std::size_t capture_frame_floor = 0;
  std::map<std::uint32_t, std::size_t> save_group_depths;
  std::unordered_map<NameId, OcgRecord> ocgs;
  std::uint32_t ocg_counter = 0;
};

}  // namespace vorn_core
