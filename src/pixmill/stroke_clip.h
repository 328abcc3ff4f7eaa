#pragma once
// Cutting a path to the part of device space a stroke can reach, before it
// is outlined: the stroker's work and memory grow with the device length
// of curves, so a stroke whose path runs far beyond the target is outlined
// only where it can still touch it.

#include <optional>

#include "pixmill_path/path.h"
#include "pixmill_path/rect.h"
#include "pixmill_path/transform.h"

namespace vorn_pixmill::stroke_clip {

// The parts of path (in user space) whose image under transform lies
// inside rect (in device space). A contour wholly inside is kept as it is,
// closed or not; any other contour becomes open pieces, each starting where
// the contour enters the rectangle and ending where it leaves. The pieces
// of a closed contour that meet at its start are joined into one, so that
// the join there survives. Lines and curves that are kept whole keep their
// points exactly; cut ones are split in double precision. None when
// nothing is inside.
//
// Outlining the result gives the same pixels within rect shrunk by the
// stroke's reach as outlining the whole path, up to the curve fitting of
// the cut pieces (the new ends carry caps, which stay outside that area).
std::optional<vorn_pixmill_path::Path> cut_to_rect(const vorn_pixmill_path::Path& path,
                                                   const vorn_pixmill_path::Transform& transform,
                                                   const vorn_pixmill_path::Rect& rect);

// The contours of path whose device control-point bounds meet rect,
// unchanged; the others are dropped. None when no contour meets it.
std::optional<vorn_pixmill_path::Path> keep_contours_meeting(const vorn_pixmill_path::Path& path,
                                                             const vorn_pixmill_path::Transform& transform,
                                                             const vorn_pixmill_path::Rect& rect);

}  // namespace vorn_pixmill::stroke_clip
