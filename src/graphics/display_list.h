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
#include <utility>
#include <variant>
#include <vector>

#include "common/box.h"
#include "geometry/geometry.h"
#include "graphics/element_list.h"
#include "graphics/group_records.h"
#include "graphics/paint_records.h"
#include "graphics/shared_path.h"

namespace vorn_graphics {

using vorn_geometry::Matrix;
using vorn_geometry::PathSegment;
using vorn_geometry::PsPath;

// Deep copy of a run of elements, element by element.
std::vector<DisplayElement> copy_elements(std::span<const DisplayElement> src);

// A rendered soft mask, one value a pixel, as the raster device makes it.
struct MaskRaster {
  std::vector<std::uint8_t> data;
  std::int32_t x0 = 0, y0 = 0;
  std::uint32_t width = 0, height = 0;
  std::array<float, 2> scale{1.0f, 1.0f};
};

// Shared by every copy of a SoftMasked element. Outer optional empty: not
// rendered yet; null: rendered to nothing. Each use holds the raster it
// took, which a render at another scale replaces without freeing it under
// that use: the bands of a page drawing soft masks nested in groups each
// held a copy of every level's raster.
struct MaskCache {
  std::mutex mutex;
  std::optional<std::shared_ptr<MaskRaster>> slot;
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
  // The overprint flag and rendering intent the area was painted under, as
  // a fill takes them.
  bool overprint = false;
  std::uint8_t rendering_intent = 0;
};

// ---- Elements ----

// How the glyphs of one font at one size under one CTM go to the page,
// shared by their fills: the linear part a b c d of the glyph-to-device
// map, how many glyph-space units the font's em spans (1000 for a
// charstring font's character space, the unitsPerEm of TrueType outlines,
// 1 for outlines in text space; 0 when not known), which tells the size of
// the text, and whether the fills sharing it hold no path of their own
// (their path is the outline placed by this map at their origin).
struct GlyphMap {
  std::array<double, 4> linear{};
  // `linear` in the single precision the device draws with, rounded once
  // here.
  std::array<float, 4> matrix{};
  float units_per_em = 0;
  bool places_path = false;
  bool operator==(const GlyphMap&) const = default;

  // The map of these values, one of those made last on this thread when it
  // has them: the glyphs of a run, and of the runs of one size, share one.
  static std::shared_ptr<const GlyphMap> shared(const std::array<double, 4>& linear, double units_per_em,
                                                bool places_path);
};

// The glyph a glyph outline's fill draws, for a device that keeps each
// glyph's rendering: its outline in glyph space, shared with the
// interpreter's glyph cache (whoever holds the pointer keeps the address
// the glyph's own), its map to the page, and, for a fill whose map places
// the path, the device-space origin the outline is placed at. No outline
// for every other fill.
//
// A fill of shown text holds no path of its own: its path is the outline
// placed, made only by the readers that need its points (see FillPath),
// while a device that paints the glyph from its rendering never makes it.
// Every other glyph fill holds its path, the outline mapped to the page as
// the fill's maker placed it.
struct GlyphPlacement {
  std::shared_ptr<const std::vector<PathSegment>> outline;
  std::shared_ptr<const GlyphMap> map;
  std::array<double, 2> origin{};

  bool places_path() const { return map && map->places_path; }
  float units_per_em() const { return map ? map->units_per_em : 0.0f; }
  // The linear part in the single precision the device draws with.
  std::array<float, 4> matrix() const { return map ? map->matrix : std::array<float, 4>{}; }
  // A point of the outline where the fill places it: the one map behind
  // every placed point, so that a path made now and one made later agree
  // to the last bit. Only for a fill whose map places the path.
  void place(double x, double y, double& px, double& py) const {
    const auto& l = map->linear;
    px = l[0] * x + l[2] * y + origin[0];
    py = l[1] * x + l[3] * y + origin[1];
  }
  PathSegment placed(const PathSegment& segment) const {
    PathSegment out = segment;
    if (auto* m = std::get_if<vorn_geometry::MoveTo>(&out)) {
      place(m->x, m->y, m->x, m->y);
    } else if (auto* l = std::get_if<vorn_geometry::LineTo>(&out)) {
      place(l->x, l->y, l->x, l->y);
    } else if (auto* c = std::get_if<vorn_geometry::CurveTo>(&out)) {
      place(c->x1, c->y1, c->x1, c->y1);
      place(c->x2, c->y2, c->x2, c->y2);
      place(c->x3, c->y3, c->x3, c->y3);
    }
    return out;
  }
  // The outline placed: the path of a fill that holds none.
  PsPath placed_outline() const;

  // Of a fill that holds its path.
  static GlyphPlacement of(std::shared_ptr<const std::vector<PathSegment>> outline,
                           const std::array<double, 4>& linear, double units_per_em) {
    return {std::move(outline), GlyphMap::shared(linear, units_per_em, false), {0.0, 0.0}};
  }
  // Of a fill whose path is the outline placed with its origin at `origin`.
  static GlyphPlacement placing(std::shared_ptr<const std::vector<PathSegment>> outline,
                                const std::array<double, 4>& linear, const std::array<double, 2>& origin,
                                double units_per_em) {
    return {std::move(outline), GlyphMap::shared(linear, units_per_em, true), origin};
  }
};

// The element kinds in kind-number order, for the code made once for each
// kind (the list's push, the painting operators' append_kind).
#define VORN_DISPLAY_ELEMENT_KINDS(X)                                                               \
  X(Fill) X(Stroke) X(Clip) X(InitClip) X(Image) X(ErasePage) X(AxialShading) X(RadialShading) \
  X(MeshShading) X(PatchShading) X(PatternFill) X(Text) X(Group) X(OptionalContent) X(SoftMasked)

// Alternative index = element kind number (0 Fill .. 14 SoftMasked).
struct DisplayElement {
  struct Fill { FillParams params; PsPath path; GlyphPlacement glyph{}; };
  struct Stroke { StrokeParams params; PsPath path; };
  // The path shared by every clip that sets it again, with its digest.
  struct Clip { ClipParams params; SharedPath path; };
  struct InitClip {};
  struct Image { ImageParams params; SharedBytes samples; SharedImageJpeg jpeg = nullptr; };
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
  // Made once, in display_list.cpp, where the lists copy and move their
  // elements: the variant's copy and move code for fifteen kinds is the
  // costliest thing an includer could make. Making an element from a kind
  // and destroying one stay inline for the content-stream builders that
  // hand whole elements on.
  DisplayElement(const DisplayElement& other);
  DisplayElement(DisplayElement&& other) noexcept;
  DisplayElement& operator=(const DisplayElement& other);
  DisplayElement& operator=(DisplayElement&& other) noexcept;
  ~DisplayElement() = default;
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, DisplayElement>)
  DisplayElement(T&& alt) : v(std::forward<T>(alt)) {}  // NOLINT: implicit by design

  std::size_t kind() const { return v.index(); }
  template <class T> T* get_if() { return std::get_if<T>(&v); }
  template <class T> const T* get_if() const { return std::get_if<T>(&v); }
};

// The path a fill paints: the one it holds, or, for a fill that holds
// none, its glyph's outline placed, made here and kept while this lives.
class FillPath {
 public:
  explicit FillPath(const DisplayElement::Fill& fill);
  FillPath(const FillPath&) = delete;
  FillPath& operator=(const FillPath&) = delete;
  const PsPath& operator*() const noexcept { return *path_; }
  const PsPath* operator->() const noexcept { return path_; }

 private:
  PsPath placed_;
  const PsPath* path_ = nullptr;
};

// The fill's path to change in place: a fill that holds none is given its
// glyph's placed outline first (its glyph then tells the outline it
// places, as for any fill that holds its path).
PsPath& held_path(DisplayElement::Fill& fill);

#define VORN_COUNT_KIND(K) +1
static_assert(0 VORN_DISPLAY_ELEMENT_KINDS(VORN_COUNT_KIND) == std::variant_size_v<DisplayElement::Variant>,
              "every element kind is in VORN_DISPLAY_ELEMENT_KINDS");
#undef VORN_COUNT_KIND

// The nested lists of an element (at most two), for walkers that must not
// recurse.
std::size_t nested_lists(DisplayElement& e, DisplayList* out[2]);
std::size_t nested_lists(const DisplayElement& e, const DisplayList* out[2]);

}  // namespace vorn_graphics
