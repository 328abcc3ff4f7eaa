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

// The glyph a glyph outline's fill draws, for a device that keeps each
// glyph's rendering: its outline in glyph space, shared with the
// interpreter's glyph cache (whoever holds the pointer keeps the address
// the glyph's own), the linear part a b c d of its glyph-to-device matrix
// (in the single precision the device draws with), and how many
// glyph-space units its font's em spans (1000 for a charstring font's
// character space, the unitsPerEm of TrueType outlines, 1 for outlines in
// text space; 0 when not known), which tells the size of the text. The
// fill's path is that outline mapped to the page; no outline for every
// other fill.
struct GlyphPlacement {
  std::shared_ptr<const std::vector<PathSegment>> outline;
  std::array<float, 4> matrix{};
  float units_per_em = 0;

  static GlyphPlacement of(std::shared_ptr<const std::vector<PathSegment>> outline,
                           const std::array<double, 4>& linear, double units_per_em) {
    return {std::move(outline),
            {static_cast<float>(linear[0]), static_cast<float>(linear[1]), static_cast<float>(linear[2]),
             static_cast<float>(linear[3])},
            static_cast<float>(units_per_em)};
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

#define VORN_COUNT_KIND(K) +1
static_assert(0 VORN_DISPLAY_ELEMENT_KINDS(VORN_COUNT_KIND) == std::variant_size_v<DisplayElement::Variant>,
              "every element kind is in VORN_DISPLAY_ELEMENT_KINDS");
#undef VORN_COUNT_KIND

// The nested lists of an element (at most two), for walkers that must not
// recurse.
std::size_t nested_lists(DisplayElement& e, DisplayList* out[2]);
std::size_t nested_lists(const DisplayElement& e, const DisplayList* out[2]);

}  // namespace vorn_graphics
