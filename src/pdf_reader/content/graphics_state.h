#pragma once
// The graphics state of the page content interpreter and the records it
// holds. `q` copies the whole state, so the large parts that never change
// once made (clip lists, patterns, soft masks, shading lists) are shared by
// reference count: a copy costs a few counter increments, and a clip added
// in a saved state copies the list only when another state still holds it.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "geometry/geometry.h"
#include "graphics/color.h"
#include "graphics/element_list.h"
#include "graphics/paint_state.h"
#include "graphics/shared_path.h"
#include "pdf_reader/bytes.h"
#include "pdf_reader/color_space_ref.h"

namespace vorn_graphics {
struct PatternFillParams;
}  // namespace vorn_graphics

namespace vorn_pdf_reader {

struct PdfFont;

class PdfDict;
class Resolver;

using vorn_geometry::PsPath;
using vorn_graphics::DeviceColor;
using vorn_graphics::DisplayList;
using vorn_graphics::FillRule;
using vorn_graphics::Matrix6;

inline constexpr Matrix6 kIdentityMatrix{1, 0, 0, 1, 0, 0};

// A tiling pattern rendered once into its cell.
struct TilingPattern {
  DisplayList cell;
  std::array<double, 4> bbox{0, 0, 1, 1};
  double x_step = 0;
  double y_step = 0;
  Matrix6 matrix = kIdentityMatrix;
  std::int32_t paint_type = 1;
  // The page's number for the pattern as placed (0 for a recorded cell
  // not placed yet).
  std::uint32_t pattern_id = 0;
};

// An ExtGState soft mask after its group has been run.
struct SoftMask {
  bool has_backdrop = false;
  std::array<double, 3> backdrop{0, 0, 0};
  DisplayList mask;
  std::array<double, 4> bbox{0, 0, 0, 0};
  bool luminosity = true;
  bool transfer_inverts = false;
  bool flushed_inside = false;
};

// A shading pattern prepared for painting: the list that paints it.
struct ShadingPatternDL {
  DisplayList list;
};

struct ClipEntry {
  // Shared with every Clip element that sets it, again after each restore.
  vorn_graphics::SharedPath path;
  FillRule rule = vorn_graphics::kNonZero;
};

// Every clip applied in a state, shared between the states `q` saved; the
// first change in a state that shares the list copies it.
class ClipList {
 public:
  std::span<const ClipEntry> entries() const noexcept {
    return list_ ? std::span<const ClipEntry>(*list_) : std::span<const ClipEntry>();
  }
  std::size_t size() const noexcept { return list_ ? list_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  void push(vorn_graphics::SharedPath path, FillRule rule);
  void clear() noexcept { list_.reset(); }
  // Both states see the same list (no copy was needed yet).
  bool shares_with(const ClipList& o) const noexcept { return list_ && list_ == o.list_; }

 private:
  std::shared_ptr<std::vector<ClipEntry>> list_;
};

struct PendingClip {
  PsPath path;
  FillRule rule = vorn_graphics::kNonZero;
  // Set by a W or W* written before the path it applies to (the path was
  // empty): the clip is the path the next painting operator ends.
  bool takes_painted_path = false;
};

struct PdfGraphicsState {
  DeviceColor fill_color;
  DeviceColor stroke_color;
  vorn_graphics::TransferState transfer;
  std::shared_ptr<const SoftMask> soft_mask;
  std::vector<double> dash_array;
  double dash_phase = 0;
  ClipList clip_paths;
  Bytes font_name;
  // The font an ExtGState's /Font made current since the last Tf, which a
  // Q brings back as it brings back a font Tf named.
  std::shared_ptr<const PdfFont> ext_gstate_font;
  std::optional<PendingClip> pending_clip;
  std::optional<vorn_graphics::SharedPath> last_clip_path;
  std::shared_ptr<const TilingPattern> fill_pattern;
  std::shared_ptr<const TilingPattern> stroke_pattern;
  ColorSpaceRef fill_space;
  ColorSpaceRef stroke_space;
  Matrix6 ctm = kIdentityMatrix;
  double line_width = 1.0;
  double miter_limit = 10.0;
  double flatness = 1.0;
  double fill_alpha = 1.0;
  double stroke_alpha = 1.0;
  Matrix6 text_matrix = kIdentityMatrix;
  Matrix6 text_line_matrix = kIdentityMatrix;
  double font_size = 0;
  double char_spacing = 0;
  double word_spacing = 0;
  double leading = 0;
  double text_rise = 0;
  double horizontal_scaling = 1.0;
  std::shared_ptr<const ShadingPatternDL> fill_shading;
  std::shared_ptr<const ShadingPatternDL> stroke_shading;
  std::uint64_t soft_mask_id = 0;
  std::uint32_t overprint_mode = 0;
  std::uint32_t clip_count = 0;
  std::int32_t render_mode = 0;
  bool stroke_adjust = false;
  bool fill_overprint = false;
  bool stroke_overprint = false;
  bool overprint_explicit = false;
  bool fill_cmyk = false;
  bool stroke_cmyk = false;
  bool fill_none = false;
  bool stroke_none = false;
  bool alpha_is_shape = false;
  bool text_knockout = true;
  std::uint8_t line_cap = 0;
  std::uint8_t line_join = 0;
  // PDF order: 0 Perceptual, 1 RelativeColorimetric, 2 Saturation, 3 AbsoluteColorimetric.
  // A page that sets none is drawn, and written again, under PDF's default.
  std::uint8_t rendering_intent = 1;
  std::uint8_t fill_channels = 0;
  std::uint8_t stroke_channels = 0;
  std::uint8_t blend_mode = 0;

  // Paths reach these records in device space, so their matrix is the
  // identity; `stroke_params_with_ctm` leaves the widths in user space for
  // a caller that puts the CTM into the record.
  vorn_graphics::FillParams fill_params(FillRule rule) const;
  vorn_graphics::StrokeParams stroke_params() const;
  vorn_graphics::StrokeParams stroke_params_with_ctm() const;
};

namespace graphics_state {

// round10 of a point through the matrix.
void transform_point(const Matrix6& m, double x, double y, double& ox, double& oy) noexcept;
// The box around the box's four corners through the matrix, each point as
// transform_point gives it; the first corner (x0 y0) starts the bounds, and
// a NaN met after it never replaces them.
vorn_graphics::Rect4 transform_box(const vorn_graphics::Rect4& box, const Matrix6& m) noexcept;
// M × N with each entry rounded: a point goes through `m` first.
Matrix6 concat(const Matrix6& m, const Matrix6& n) noexcept;
vorn_geometry::Matrix to_matrix(const Matrix6& m) noexcept;
// sqrt(a² + b²): the length of the transformed x unit vector.
double x_scale(const Matrix6& m) noexcept;

// The paint records' order of a PDF rendering-intent byte.
std::uint8_t paint_intent_of(std::uint8_t pdf_intent) noexcept;
// The PDF rendering-intent byte of one of the four intent names; none for
// any other name.
std::optional<std::uint8_t> known_intent_of_name(std::string_view name) noexcept;

DeviceColor apply_transfer_to_color(const DeviceColor& color, const vorn_graphics::TransferState& transfer);

ColorSpaceRef name_to_cs_ref(std::string_view name);
std::uint8_t blend_mode_from_name(std::string_view name) noexcept;
// The numbers of an array under `key`, written directly or behind one reference.
std::optional<std::vector<double>> deref_num_array(const Resolver& resolver, const PdfDict& dict,
                                                   std::string_view key);
bool is_delimiter_or_ws(std::uint8_t c) noexcept;

// The smallest box of every point of the path (all three points of a
// curve); a path without points gives (+inf, +inf, -inf, -inf).
vorn_graphics::Rect4 path_bbox(const PsPath& path) noexcept;

// The pattern fill of a tiling pattern over a device-space path: the
// colour only for uncoloured patterns, the overprint mode only with fill
// overprint on, and the fill's overprint flag (a stroke's caller puts its
// own) and the rendering intent.
vorn_graphics::PatternFillParams tiling_fill_params(const TilingPattern& tp, const PdfGraphicsState& gs,
                                                    const DeviceColor& color, PsPath path);

// Copies of the Clip and InitClip elements of a list, in order.
DisplayList clip_elements_of(const DisplayList& list);

}  // namespace graphics_state
}  // namespace vorn_pdf_reader
