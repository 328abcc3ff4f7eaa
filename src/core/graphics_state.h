#pragma once
// The PostScript graphics state as one record, the colour-space value, and
// the gsave-stack entry. A state is copied on every gsave and save, so
// everything large is shared: sampled tables, screens, tint tables and CIE
// records by reference count (immutable once made), and the current path
// and clip paths copy-on-write. Copies are still independent records:
// changing one never shows through another.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "common/box.h"
#include "geometry/geometry.h"
#include "graphics/color.h"
#include "graphics/paint_state.h"
#include "core/object.h"

namespace vorn_core {

using vorn_geometry::Matrix;
using vorn_geometry::PsPath;
using vorn_graphics::Bytes;

// The current path, shared between copies of a state until one of them
// changes it.
class CowPath {
 public:
  CowPath() = default;
  CowPath(PsPath p) : p_(p.empty() ? nullptr : std::make_shared<PsPath>(std::move(p))) {}  // NOLINT: implicit

  const PsPath& get() const noexcept { return p_ ? *p_ : empty_path(); }
  const PsPath& operator*() const noexcept { return get(); }
  const PsPath* operator->() const noexcept { return &get(); }
  bool empty() const noexcept { return !p_ || p_->empty(); }
  std::size_t size() const noexcept { return p_ ? p_->size() : 0; }

  // The path for changing; unshares it first when another copy holds it.
  PsPath& mut() {
    start_memo_size_ = kNoMemo;
    if (!p_) p_ = std::make_shared<PsPath>();
    else if (p_.use_count() > 1) p_ = std::make_shared<PsPath>(*p_);
    return *p_;
  }
  void clear() noexcept {
    p_.reset();
    start_memo_size_ = kNoMemo;
  }

  // Where the last subpath starts (1 + index of its MoveTo, 0 for none),
  // as found by the last closepath, while the path is unchanged since: a
  // run of closepaths would otherwise search back over every earlier one.
  // Any mut() forgets it.
  std::optional<std::size_t> subpath_start_memo() const noexcept {
    if (start_memo_size_ != size()) return std::nullopt;
    return start_memo_;
  }
  void set_subpath_start_memo(std::size_t start) noexcept {
    start_memo_ = start;
    start_memo_size_ = size();
  }
  // Whether two paths still share their segments (no copy made yet).
  bool shares_with(const CowPath& o) const noexcept { return p_ && p_ == o.p_; }

  bool operator==(const CowPath& o) const { return get() == o.get(); }

 private:
  static const PsPath& empty_path() noexcept;
  static constexpr std::size_t kNoMemo = static_cast<std::size_t>(-1);
  std::shared_ptr<PsPath> p_;
  std::size_t start_memo_ = 0;
  std::size_t start_memo_size_ = kNoMemo;
};

// A clip path, set whole and never changed in place; null means none.
using SharedPath = std::shared_ptr<const PsPath>;

// The clips in force since the last initclip, newest first, each with the
// parameters it was made with. The device intersects them in order, so a
// restored state needs all of them, not only the last one. Nodes are never
// changed once made and are shared between copies of a state: a gsave
// copies one pointer.
struct ClipNode;
using ClipChain = std::shared_ptr<const ClipNode>;

// Longest chain kept. Past it a new clip takes the newest node's place
// (the oldest clips and the latest one stay), so a job that clips without
// ever resetting keeps bounded memory and a restore re-emits a bounded
// number of elements.
inline constexpr std::uint32_t kMaxClipChain = 1024;

struct ClipNode {
  SharedPath path;                     // device space
  vorn_graphics::ClipParams params;
  ClipChain older;                     // null at the oldest clip
  std::uint32_t length = 1;            // nodes from here to the oldest

  ClipNode(SharedPath p, vorn_graphics::ClipParams cp, ClipChain o);
  ClipNode(const ClipNode&) = delete;
  ClipNode& operator=(const ClipNode&) = delete;
  // Frees the older nodes nobody else holds in a loop: a long chain must
  // not unwind through one destructor call per node.
  ~ClipNode();
};

// The chain with one more clip (bounded by kMaxClipChain).
ClipChain extend_clip_chain(const ClipChain& chain, SharedPath path, vorn_graphics::ClipParams params);

// What clipsave keeps: the last clip path and the chain it belongs to.
struct SavedClip {
  SharedPath path;
  ClipChain chain;
};

// The clips clipsave has kept, newest on top. Every gsave and save copies
// the graphics state, so the stack is a list of nodes shared between the
// copies, never changed once made: a copy is one pointer, where a vector
// made a state at depth d cost d entries and nested saves over clipsaves
// took memory as the square of their depth.
class ClipSaveStack {
 public:
  bool empty() const noexcept { return !top_; }
  std::size_t size() const noexcept;
  void push(SavedClip clip);
  // The top entry taken off (the stack must not be empty).
  SavedClip pop();

 private:
  struct Node;
  std::shared_ptr<const Node> top_;
};

struct ClipSaveStack::Node {
  SavedClip clip;
  std::shared_ptr<const Node> below;
  std::size_t depth = 1;

  Node(SavedClip c, std::shared_ptr<const Node> b);
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  // As ~ClipNode: a long stack is freed in a loop, not one call per node
  // (nodes are made non-const, which allows the detach).
  ~Node();
};

inline std::size_t ClipSaveStack::size() const noexcept { return top_ ? top_->depth : 0; }

// Colour-space value. Alternative index = kind number. Boxed spaces and
// byte vectors copy with the value; parameter records are shared.
struct ColorSpace {
  struct DeviceGray {};
  struct DeviceRGB {};
  struct DeviceCMYK {};
  struct Indexed {
    vorn_common::Box<ColorSpace> base;
    std::uint32_t hival = 0;                // 0 to 255
    std::optional<PsObject> lookup_proc;    // while the lookup is a procedure
    Bytes lookup;                           // hival + 1 entries of the base's components
  };
  struct CIEBasedABC {
    EntityId dict;
    vorn_graphics::SharedCieAbc params;
  };
  struct CIEBasedA {
    EntityId dict;
    vorn_graphics::SharedCieA params;
  };
  struct CIEBasedDEF {
    EntityId dict;
    vorn_graphics::SharedCieDef params;
  };
  struct CIEBasedDEFG {
    EntityId dict;
    vorn_graphics::SharedCieDefg params;
  };
  struct ICCBased {
    // SHA-256 key of the registered profile; absent when the stream gave
    // no usable profile.
    std::optional<vorn_graphics::ProfileKeyBytes> profile;
    EntityId dict;
    std::uint32_t n = 0;  // 1, 3 or 4
  };
  struct Separation {
    Bytes name;
    vorn_common::Box<ColorSpace> alternate;
    std::uint32_t alt_components = 0;
    PsObject tint_transform;
  };
  struct DeviceN {
    std::vector<Bytes> names;
    vorn_common::Box<ColorSpace> alternate;
    std::uint32_t components = 0;
    std::uint32_t alt_components = 0;
    PsObject tint_transform;
  };
  // Paint by pattern; uncoloured patterns take their colour in the base
  // space, which coloured-only spaces lack.
  struct Pattern {
    vorn_common::OptionalBox<ColorSpace> base;
  };

  using Variant = std::variant<DeviceGray, DeviceRGB, DeviceCMYK, Indexed, CIEBasedABC, CIEBasedA, CIEBasedDEF,
                               CIEBasedDEFG, ICCBased, Separation, DeviceN, Pattern>;
  Variant v;

  ColorSpace() = default;
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, ColorSpace>)
  ColorSpace(T&& alt) : v(std::forward<T>(alt)) {}  // NOLINT: implicit by design

  std::size_t kind() const noexcept { return v.index(); }
};

// Frequency, angle and spot procedure of one screen of setcolorscreen.
struct ScreenParams {
  double frequency = 60.0;
  double angle = 45.0;
  PsObject proc;
};

struct GraphicsState {
  // ---- Colour ----
  vorn_graphics::DeviceColor color;                   // black
  std::optional<std::vector<double>> color_components;  // operands of the last setcolor
  ColorSpace color_space;                             // DeviceGray
  std::optional<std::uint32_t> pattern;               // index into the Context's pattern table
  std::optional<vorn_graphics::DeviceColor> pattern_color;
  std::optional<PsObject> pattern_dict;               // given to setcolor in a Pattern space
  vorn_graphics::SharedTint tint_table;               // Separation / DeviceN; null when none
  std::uint8_t rendering_intent = vorn_graphics::kIntentRelativeColorimetric;
  std::optional<PsObject> color_rendering;
  bool overprint = false;

  // ---- Geometry and path ----
  Matrix ctm;
  Matrix default_matrix;
  CowPath path;                                       // device space
  std::optional<std::array<double, 2>> current_point;
  std::optional<std::array<double, 4>> bbox;          // setbbox

  // ---- Clipping ----
  SharedPath clip_path;                               // last clip; null: the whole page
  ClipChain clip_chain;                               // every clip since initclip; null: none
  ClipSaveStack clip_stack;                           // clipsave / cliprestore
  std::uint32_t clip_generation = 0;

  // ---- Lines ----
  double line_width = 1.0;
  double miter_limit = 10.0;
  std::vector<double> dash_array;
  double dash_offset = 0.0;
  double flatness = 1.0;
  double smoothness = 1.0;
  std::uint8_t line_cap = 0;
  std::uint8_t line_join = 0;
  bool stroke_adjust = false;

  // ---- Halftone, transfer, black generation, undercolour removal ----
  // Each is kept as given (answered by the current... operators) and as
  // the shared sampled form that display elements carry.
  double screen_frequency = 60.0;
  double screen_angle = 45.0;
  std::optional<PsObject> screen_proc;                // spot procedure of setscreen
  std::optional<PsObject> halftone_dict;              // sethalftone
  std::optional<std::array<ScreenParams, 4>> color_screen_params;  // setcolorscreen
  // screen: the halftone screen; per_colorant: the four of setcolorscreen.
  vorn_graphics::HalftoneState halftone;
  std::optional<PsObject> transfer_proc;
  std::optional<std::array<PsObject, 4>> color_transfer_procs;
  // single: the sampled transfer; per_component: the four of setcolortransfer.
  vorn_graphics::TransferState transfer;
  std::optional<PsObject> black_generation_proc;
  std::optional<PsObject> undercolor_removal_proc;
  vorn_graphics::BgUcrState bg_ucr;

  // ---- Font, device, transparency ----
  std::optional<PsObject> font;
  std::optional<PsObject> root_font;
  std::optional<EntityId> page_device;
  double fill_opacity = 1.0;
  double stroke_opacity = 1.0;
  std::uint8_t blend_mode = vorn_graphics::kBlendNormal;
  bool alpha_is_shape = false;
  bool text_knockout = true;
};

// One gsave-stack entry; an entry made by save is copied by grestore, not
// popped, so grestore never crosses a save.
struct GstateEntry {
  GraphicsState state;
  bool made_by_save = false;
  // The path segments this entry and those below it hold: a path an entry
  // shares with the one below (nothing was drawn between the two saves)
  // counts once. A path changed after each save is a copy at every level.
  std::size_t held_path_segments = 0;
};

// held_path_segments for an entry of `state` pushed on `stack`.
inline std::size_t held_path_segments(const std::vector<GstateEntry>& stack, const GraphicsState& state) {
  const PsPath& path = state.path.get();
  if (stack.empty()) return path.size();
  const GstateEntry& below = stack.back();
  return below.held_path_segments + (&below.state.path.get() == &path ? 0 : path.size());
}

}  // namespace vorn_core
