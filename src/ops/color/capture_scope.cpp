#include "ops/color/capture_scope.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "core/context_graphics.h"
#include "core/context_page.h"
#include "core/graphics_state.h"
#include "graphics/element_list.h"
#include "ops/op_helpers.h"

namespace vorn_ops {

namespace {
namespace capture_registry {
// The contexts with an open capture, one entry per scope with the number
// of pictures open when it began; captures open and end on the thread that
// runs their context.
struct OpenScope {
  const Context* ctx;
  std::size_t pictures;
};
thread_local std::vector<OpenScope> open_scopes;
// Its length, read without the vector's per-thread set-up: every painting
// operator asks whether a capture is open, and mostly none is.
thread_local std::size_t open_count = 0;

auto innermost(const Context& ctx) {
  auto& open = open_scopes;
  return std::find_if(open.rbegin(), open.rend(), [&](const OpenScope& s) { return s.ctx == &ctx; });
}

// The list painting goes to with `depth` group frames open.
vorn_graphics::DisplayList& list_at_depth(Context& ctx, std::size_t depth) {
  const std::size_t d = std::min(depth, ctx.group_frames.size());
  return d == 0 ? ctx.display_list : ctx.group_frames[d - 1].elements;
}
}  // namespace capture_registry
}  // namespace

bool capture_open(const Context& ctx) {
  if (capture_registry::open_count == 0) return false;
  return capture_registry::innermost(ctx) != capture_registry::open_scopes.rend();
}

void begin_picture(Context& ctx, vorn_core::PictureCapture capture) {
  capture.frame_depth = ctx.group_frames.size();
  capture.previous_frame_floor = ctx.capture_frame_floor;
  capture.set_aside = std::exchange(capture_registry::list_at_depth(ctx, capture.frame_depth), {});
  ctx.capture_frame_floor = capture.frame_depth;
  ctx.marked_pictures.open.push_back(std::move(capture));
}

std::optional<std::pair<vorn_core::PictureCapture, vorn_graphics::DisplayList>> end_picture(Context& ctx) {
  auto& open = ctx.marked_pictures.open;
  const auto scope = capture_registry::innermost(ctx);
  const std::size_t floor = scope == capture_registry::open_scopes.rend() ? 0 : scope->pictures;
  if (open.size() <= floor) return std::nullopt;
  vorn_core::PictureCapture capture = std::move(open.back());
  open.pop_back();
  // Frames the picture opened and left open end with it.
  if (ctx.group_frames.size() > capture.frame_depth)
    ctx.group_frames.erase(ctx.group_frames.begin() + static_cast<std::ptrdiff_t>(capture.frame_depth),
                           ctx.group_frames.end());
  vorn_graphics::DisplayList inside =
      std::exchange(capture_registry::list_at_depth(ctx, capture.frame_depth), std::move(capture.set_aside));
  capture.set_aside = vorn_graphics::DisplayList{};
  ctx.capture_frame_floor = capture.previous_frame_floor;
  return std::pair{std::move(capture), std::move(inside)};
}

CaptureScope::CaptureScope(Context& ctx, const vorn_geometry::Matrix& restored_ctm)
    : ctx_(ctx),
      restored_ctm_(restored_ctm),
      clip_path_(std::move(ctx.gstate.clip_path)),
      clip_chain_(std::move(ctx.gstate.clip_chain)),
      clip_generation_(ctx.gstate.clip_generation),
      depth_(ctx.group_frames.size()),
      previous_floor_(ctx.capture_frame_floor),
      pictures_(ctx.marked_pictures.open.size()) {
  set_aside_ = std::exchange(target(), vorn_graphics::DisplayList{});
  ctx_.capture_frame_floor = depth_;
  capture_registry::open_scopes.push_back({&ctx_, pictures_});
  capture_registry::open_count = capture_registry::open_scopes.size();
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
  // Pictures begun inside and never ended end with the scope, and what
  // they painted with them.
  while (ctx_.marked_pictures.open.size() > pictures_ && end_picture(ctx_)) {
  }
  auto& open = capture_registry::open_scopes;
  if (const auto it = capture_registry::innermost(ctx_); it != open.rend()) open.erase(std::next(it).base());
  capture_registry::open_count = open.size();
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
