#pragma once
// Clipping operators. No region is computed here: each clip change appends
// a Clip element (intersect with a device-space path) or an InitClip
// element (the whole page) to the current display list, and the device
// accumulates them in order. The graphics state keeps the path of the last
// clip operation (for clippath), the chain of every clip since the last
// initclip (for rebuilding the device's clip when a whole state or a saved
// clip comes back) and a generation counter.

#include <cstddef>
#include <span>

#include "geometry/geometry.h"
#include "ops/op_def.h"

namespace vorn_ops::clip_ops {

// Most clip paths clipsave keeps at once: a program that keeps saving gets
// limitcheck instead of exhausting memory.
inline constexpr std::size_t kMaxClipSaveDepth = std::size_t{1} << 20;

// Closes every subpath in place. Unlike the painting variant, a final
// LineTo that comes back to within 0.01 of the subpath's start (in both
// coordinates) is itself turned into the ClosePath, so the clip does not
// keep a sliver edge.
void close_subpaths(vorn_geometry::PsPath& path);

// Clips to the user-space rectangle (intersecting the device's clip), makes
// it the clip path and clears the current path. The form machinery clips a
// form to its bounding box with it.
void rect_clip(Context& ctx, double x, double y, double width, double height);

// Appends InitClip and then a Clip element for every clip of the current
// state's chain, oldest first, each with the parameters it was made with:
// the device's clip becomes the state's again.
void replay_clip_chain(Context& ctx);

// rectclip, also run by execform with a form's bounding box.
Status op_rectclip(Context& ctx);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::clip_ops
