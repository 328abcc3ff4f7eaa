#pragma once
// The page description: an ordered list of self-contained elements. Lists
// nest (pattern cells, transparency groups, optional content, soft masks);
// the nesting depth is driven by input, so copying and destroying a list
// never recurse on it.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "common/box.h"
#include "geometry/geometry.h"
#include "graphics/paint_records.h"

namespace vorn_graphics {

using vorn_geometry::Matrix;
using vorn_geometry::PathSegment;
using vorn_geometry::PsPath;

struct DisplayElement;

// The colour model a page composites in.
enum class ColorMode : std::uint8_t { Rgb, Cmyk };

struct DisplayList {
  std::vector<DisplayElement> elements;
  ColorMode color_mode = ColorMode::Rgb;

  DisplayList();
  DisplayList(const DisplayList& other);
  DisplayList(DisplayList&& other) noexcept;
  DisplayList& operator=(const DisplayList& other);
  DisplayList& operator=(DisplayList&& other) noexcept;
  ~DisplayList();

  void push(DisplayElement&& e);
  void push(const DisplayElement& e);
  // Length goes to 0 first, then the former elements are destroyed in order;
  // capacity is kept.
  void clear();
  // Moves elements [at, end) into a new list (colour mode 0). at > size()
  // is a caller error and aborts.
  DisplayList split_off(std::size_t at);
  // Elements [i, end); i > size() aborts.
  std::span<const DisplayElement> elements_from(std::size_t i) const;

  std::size_t size() const;
  bool empty() const;
};

// Deep copy of a run of elements, element by element.
std::vector<DisplayElement> copy_elements(std::span<const DisplayElement> src);

// ---- Optional-content visibility ----

struct VisibilityExpr {
  struct And { std::vector<VisibilityExpr> operands; };
  struct Or { std::vector<VisibilityExpr> operands; };
  struct Not { vorn_common::Box<VisibilityExpr> operand; };
  struct Ocg { std::uint32_t id = 0; };
  using Variant = std::variant<And, Or, Not, Ocg>;
  Variant v;

  VisibilityExpr() = default;
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, VisibilityExpr>)
  VisibilityExpr(T&& alt) : v(std::forward<T>(alt)) {}  // NOLINT: implicit by design
};

enum class MembershipPolicy : std::uint8_t { AllOn = 0, AnyOn = 1, AllOff = 2, AnyOff = 3 };

struct OcgVisibility {
  // No member initializers on the first alternative: the variant's default
  // construction value-initializes it (group 0, hidden).
  struct Single {
    std::uint32_t ocg;
    bool default_visible;
  };
  struct Membership {
    std::vector<std::uint32_t> ocgs;
    bool default_visible = true;
    MembershipPolicy policy = MembershipPolicy::AnyOn;
  };
  struct Expr {
    VisibilityExpr expr;
    bool default_visible = true;
  };
  using Variant = std::variant<Single, Membership, Expr>;
  Variant v;

  OcgVisibility() = default;
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, OcgVisibility>)
  OcgVisibility(T&& alt) : v(std::forward<T>(alt)) {}  // NOLINT: implicit by design

  bool default_visible() const;
};

// ---- Group and soft-mask records ----

struct GroupParams {
  Rect4 bbox{0, 0, 0, 0};
  double alpha = 1.0;
  std::uint8_t blend_mode = 0;
  ColorFamily color_family = ColorFamily::Unspecified;
  bool isolated = false;
  bool knockout = false;
};

struct SoftMaskParams {
  std::optional<std::array<double, 3>> backdrop;
  std::optional<Rect4> clip_bounds;
  Rect4 bbox{0, 0, 0, 0};
  bool luminosity = false;
  bool invert_transfer = false;
  bool backdrop_fill = false;
};

// A rendered soft mask, one value a pixel, as the raster device makes it.
struct MaskRaster {
  std::vector<std::uint8_t> data;
  std::int32_t x0 = 0, y0 = 0;
  std::uint32_t width = 0, height = 0;
  std::array<float, 2> scale{1.0f, 1.0f};
};

// Shared by every copy of a SoftMasked element. Outer optional empty: not
// rendered yet; inner empty: rendered to nothing.
struct MaskCache {
  std::mutex mutex;
  std::optional<std::optional<MaskRaster>> slot;
};
using SharedMaskCache = std::shared_ptr<MaskCache>;

// ---- Pattern fill (holds a nested cell list) ----

struct PatternFillParams {
  std::optional<DeviceColor> color;
  vorn_common::OptionalBox<StrokeParams> stroke;  // out of line, as ClipParams::stroke
  PsPath path;
  DisplayList cell;
  Matrix6 matrix = kIdentity6;
  Rect4 bbox{0, 0, 0, 0};
  double x_step = 0;
  double y_step = 0;
  std::uint32_t paint_type = 1;
  std::uint32_t pattern_id = 0;
  std::uint32_t overprint_mode = 0;
  FillRule fill_rule = kNonZero;
  bool overprint = false;
};

// ---- Elements ----

// Alternative index = element kind number (0 Fill .. 14 SoftMasked).
struct DisplayElement {
  struct Fill { FillParams params; PsPath path; };
  struct Stroke { StrokeParams params; PsPath path; };
  struct Clip { ClipParams params; PsPath path; };
  struct InitClip {};
  struct Image { ImageParams params; SharedBytes samples; };
  struct ErasePage {};
  struct AxialShading { AxialShadingParams params; };
  struct RadialShading { RadialShadingParams params; };
  struct MeshShading { MeshShadingParams params; };
  struct PatchShading { PatchShadingParams params; };
  struct PatternFill { PatternFillParams params; };
  // Out of line: text records are rare in lists and larger than a stroke.
  struct Text { vorn_common::Box<TextParams> params; };
  struct Group { DisplayList content; GroupParams params; };
  struct OptionalContent { DisplayList content; OcgVisibility visibility; };
  struct SoftMasked {
    SoftMaskParams params;
    DisplayList mask;
    DisplayList content;
    SharedMaskCache mask_cache = std::make_shared<MaskCache>();
  };

  enum Kind : std::uint8_t {
    kFill = 0, kStroke, kClip, kInitClip, kImage, kErasePage, kAxialShading,
    kRadialShading, kMeshShading, kPatchShading, kPatternFill, kText, kGroup,
    kOptionalContent, kSoftMasked
  };

  using Variant = std::variant<Fill, Stroke, Clip, InitClip, Image, ErasePage, AxialShading,
                               RadialShading, MeshShading, PatchShading, PatternFill, Text,
                               Group, OptionalContent, SoftMasked>;
  Variant v;

  DisplayElement() = default;
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, DisplayElement>)
  DisplayElement(T&& alt) : v(std::forward<T>(alt)) {}  // NOLINT: implicit by design

  std::size_t kind() const { return v.index(); }
  template <class T> T* get_if() { return std::get_if<T>(&v); }
  template <class T> const T* get_if() const { return std::get_if<T>(&v); }
};

// The nested lists of an element (at most two), for walkers that must not
// recurse.
std::size_t nested_lists(DisplayElement& e, DisplayList* out[2]);
std::size_t nested_lists(const DisplayElement& e, const DisplayList* out[2]);

inline std::size_t DisplayList::size() const { return elements.size(); }
inline bool DisplayList::empty() const { return elements.empty(); }

}  // namespace vorn_graphics
