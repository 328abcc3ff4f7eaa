#pragma once
// The records of transparency groups, soft masks and optional content that
// are kept while such a section is open, apart from the display list's
// element records (graphics/display_list.h).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/box.h"
#include "graphics/shared_types.h"

namespace vorn_graphics {

// Its enumerators are in graphics/paint_state.h.
enum class ColorFamily : std::uint8_t;
// In graphics/carried_object.h.
struct CarriedPaint;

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
  ColorFamily color_family{};  // Unspecified
  bool isolated = false;
  bool knockout = false;
  // A PostScript form painted for a device that writes forms once
  // (execform on the pdf device): the content is the form's own list in
  // form space, `bbox` its BBox, and this matrix takes it to the device.
  std::optional<std::array<double, 6>> form_matrix;
  // Set for a device that writes PDF, by the PDF reader: the content is
  // what the reader made of an image or a shading of its file, which such
  // a device writes as the file holds it instead (a raster device draws
  // the content).
  std::shared_ptr<const CarriedPaint> carried;
  // A PostScript shading pattern seen through a fill inside a form, the
  // pattern made outside it: its shading (the shading and image elements)
  // lies in the pattern's space, which makepattern fixed on the device,
  // and its clips and fills are the area painted; the form painted
  // elsewhere moves the area, not the shading.
  bool shading_on_device = false;
};

struct SoftMaskParams {
  std::optional<std::array<double, 3>> backdrop;
  std::optional<Rect4> clip_bounds;
  Rect4 bbox{0, 0, 0, 0};
  bool luminosity = false;
  bool invert_transfer = false;
  bool backdrop_fill = false;
};

}  // namespace vorn_graphics
