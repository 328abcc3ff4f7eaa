#pragma once
// A form's or tiling pattern's PaintProc paints into a list of its own: for
// as long as the scope lives, the list painting goes to (the innermost open
// frame's, else the page list) is set aside with an empty capture list in
// its place, the CTM is the identity and no clip is in force (the clips of
// the captured list are its own: a grestore inside re-emits only those).
// Whichever way the scope is left, errors and stops included, the list,
// the CTM and the clip come back; finish() also hands over what was
// captured.
//
// Frames the procedure opens and leaves open end with the capture (their
// content goes with them); frames open before it began cannot be closed
// from inside (Context::capture_frame_floor).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "geometry/geometry.h"
#include "graphics/element_list.h"
#include "ops/op_def.h"

namespace vorn_core {
struct ClipNode;
struct PictureCapture;
}

namespace vorn_ops {

// Whether a capture is open on the context: what is painted then is kept
// to be played later, wherever the capture began.
bool capture_open(const Context& ctx);

// A pdfmark picture's capture, begun on the list painting goes to now;
// `capture` brings its name, CTM and box. Frames open before it cannot be
// closed until it ends, as in a scope.
void begin_picture(Context& ctx, vorn_core::PictureCapture capture);

// Ends the innermost picture begun since the innermost open scope: the
// list painting went to comes back, and the capture (its list set aside
// empty) and what was painted into it are the result. Nothing when no such
// picture is open.
std::optional<std::pair<vorn_core::PictureCapture, vorn_graphics::DisplayList>> end_picture(Context& ctx);

class CaptureScope {
 public:
  // `restored_ctm` is the CTM put back at the end.
  CaptureScope(Context& ctx, const vorn_geometry::Matrix& restored_ctm);
  ~CaptureScope();
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;

  // Ends the capture: the list and CTM come back, and the captured
  // elements are the result. Once only.
  vorn_graphics::DisplayList finish();

 private:
  vorn_graphics::DisplayList& target();
  void end(vorn_graphics::DisplayList* captured);

  Context& ctx_;
  vorn_graphics::DisplayList set_aside_;
  vorn_geometry::Matrix restored_ctm_;
  // The graphics state's SharedPath and ClipChain, spelled out so that the
  // includers of this header need not parse the graphics state.
  std::shared_ptr<const vorn_geometry::PsPath> clip_path_;
  std::shared_ptr<const vorn_core::ClipNode> clip_chain_;
  std::uint32_t clip_generation_;
  std::size_t depth_;
  std::size_t previous_floor_;
  std::size_t pictures_;  // open when the scope began
  bool open_ = true;
};

}  // namespace vorn_ops
