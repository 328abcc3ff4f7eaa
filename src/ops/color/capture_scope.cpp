#include "ops/color/capture_scope.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "core/context_graphics.h"
#include "core/graphics_state.h"
#include "graphics/element_list.h"
#include "ops/op_helpers.h"

namespace vorn_ops {

namespace {
namespace capture_registry {
// The contexts with an open capture, one entry per scope; captures open
// and end on the thread that runs their context.
thread_local std::vector<const Context*> open_scopes;
}  // namespace capture_registry
}  // namespace

bool capture_open(const Context& ctx) {
  const auto& open = capture_registry::open_scopes;
  return std::find(open.begin(), open.end(), &ctx) != open.end();
}

CaptureScope::CaptureScope(Context& ctx, const vorn_geometry::Matrix& restored_ctm)
    : ctx_(ctx),
      restored_ctm_(restored_ctm),
      clip_path_(std::move(ctx.gstate.clip_path)),
      clip_chain_(std::move(ctx.gstate.clip_chain)),
      clip_generation_(ctx.gstate.clip_generation),
      depth_(ctx.group_frames.size()),
      previous_floor_(ctx.capture_frame_floor) {
  set_aside_ = std::exchange(target(), vorn_graphics::DisplayList{});
  ctx_.capture_frame_floor = depth_;
  capture_registry::open_scopes.push_back(&ctx_);
  ctx_.gstate.ctm = vorn_geometry::Matrix::identity();
  ctx_.gstate.clip_path = nullptr;
  ctx_.gstate.clip_chain = nullptr;
}

CaptureScope::~CaptureScope() {
  if (open_) end(nullptr);
}

vorn_graphics::DisplayList CaptureScope::finish() {
  vorn_graphics::DisplayList captured;
  end(&captured);
  return captured;
}

vorn_graphics::DisplayList& CaptureScope::target() {
  // The floor keeps the frames up to depth_ open; the bound is for safety.
  const std::size_t d = std::min(depth_, ctx_.group_frames.size());
  return d == 0 ? ctx_.display_list : ctx_.group_frames[d - 1].elements;
}

void CaptureScope::end(vorn_graphics::DisplayList* captured) {
  if (!open_) return;
  open_ = false;
  auto& open = capture_registry::open_scopes;
  if (const auto it = std::find(open.rbegin(), open.rend(), &ctx_); it != open.rend()) open.erase(std::next(it).base());
  // The floor kept every frame of depth_ and below open.
  if (ctx_.group_frames.size() > depth_)
    ctx_.group_frames.erase(ctx_.group_frames.begin() + static_cast<std::ptrdiff_t>(depth_), ctx_.group_frames.end());
  vorn_graphics::DisplayList inside = std::exchange(target(), std::move(set_aside_));
  if (captured != nullptr) *captured = std::move(inside);
  ctx_.capture_frame_floor = previous_floor_;
  ctx_.gstate.ctm = restored_ctm_;
  ctx_.gstate.clip_path = std::move(clip_path_);
  ctx_.gstate.clip_chain = std::move(clip_chain_);
  ctx_.gstate.clip_generation = clip_generation_;
}

}  // namespace vorn_ops
