/*
 * Turns the interpreter's graphics state into the fill and stroke records that painting uses, and
 * supplies the matrix, colour, name and path helpers around it. Both kinds of record start from
 * one shared step for colour, blend and overprint, then add their own alpha, channels and line
 * settings. Stroke sizes are either scaled to device space here or left in user space for a caller
 * that passes the CTM along. Making a record leaves the state unchanged. Clip lists are shared
 * between saved states, so adding a clip first separates the list from its other holders.
 */
#include "pdf_reader/content/graphics_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/numeric.h"
#include "graphics/display_list.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader {

using vorn_common::round10;
using vorn_graphics::FillParams;
using vorn_graphics::StrokeParams;
using vorn_graphics::TransferState;

void ClipList::push(vorn_graphics::SharedPath path, FillRule rule) {
  if (!list_) {
    list_ = std::make_shared<std::vector<ClipEntry>>();
  } else if (list_.use_count() > 1) {
    // Another state still holds this list, so the append goes to a copy. Appending in place would
    // add the clip to the saved state too, and restoring that state would not take it away.
    list_ = std::make_shared<std::vector<ClipEntry>>(*list_);
  }
  list_->push_back(ClipEntry{std::move(path), rule});
}

namespace {
namespace state_records {

// Transfer and colour are the same for every record kind. The colour is
// handed on through the transfer functions, and the record carries none:
// a device that applied the record's (the pdf device writes them into the
// file, whose readers apply them) would transfer the colour twice.
template <class Params>
void common_paint(const PdfGraphicsState& gs, Params& p, const DeviceColor& color) {
  p.color = gs.transfer.has_functions() ? graphics_state::apply_transfer_to_color(color, gs.transfer) : color;
  p.ctm = kIdentityMatrix;
  p.overprint_mode = gs.overprint_mode;
  p.overprint_mode_explicit = gs.overprint_explicit;
  p.alpha_is_shape = gs.alpha_is_shape;
  p.rendering_intent = graphics_state::paint_intent_of(gs.rendering_intent);
  p.blend_mode = gs.blend_mode;
}

StrokeParams stroke_record(const PdfGraphicsState& gs) {
  StrokeParams p;
  common_paint(gs, p, gs.stroke_color);
  // A stroke colour of none still yields a full record, with alpha 0, so callers need no separate
  // case for it.
  p.alpha = gs.stroke_none ? 0.0 : gs.stroke_alpha;
  p.line_cap = gs.line_cap;
  p.line_join = gs.line_join;
  p.miter_limit = gs.miter_limit;
  p.stroke_adjust = gs.stroke_adjust;
  p.overprint = gs.stroke_overprint;
  p.cmyk_source = gs.stroke_cmyk;
  p.painted_channels = gs.stroke_channels;
  return p;
}

// Linear interpolation in a 256-entry table: v = 0.5 gives x = 127.5, so the result lies halfway
// between entries 127 and 128. A missing table, or one of another size, hands v back as it came,
// without clamping.
double through_table(const vorn_graphics::SharedDoubles& t, double v) {
  if (!t || t->size() != 256) return v;
  const double x = std::clamp(v * 255.0, 0.0, 255.0);
  const double fi = std::floor(x);
  const auto i = static_cast<std::size_t>(fi);
  const double f = x - fi;
  // The upper neighbour stops at entry 255. For v = 1 both i and j are 255 and f is 0, so nothing
  // past the table is read.
  const std::size_t j = std::min<std::size_t>(i, 254) + 1;
  const double r = (*t)[i] + ((*t)[j] - (*t)[i]) * f;
  return std::clamp(r, 0.0, 1.0);
}

}  // namespace state_records
}  // namespace

FillParams PdfGraphicsState::fill_params(FillRule rule) const {
  FillParams p;
  state_records::common_paint(*this, p, fill_color);
  p.alpha = fill_none ? 0.0 : fill_alpha;
  p.fill_rule = rule;
  p.overprint = fill_overprint;
  p.cmyk_source = fill_cmyk;
  p.painted_channels = fill_channels;
  return p;
}

StrokeParams PdfGraphicsState::stroke_params() const {
  StrokeParams p = state_records::stroke_record(*this);
  // One factor serves the width, the dashes and the phase, taken from the x axis alone: under a
  // CTM of [2 0 0 3 0 0] a line of width 1 becomes 2 wide in every direction. A caller that needs
  // the uneven scaling takes stroke_params_with_ctm.
  const double s = graphics_state::x_scale(ctm);
  p.line_width = line_width * s;
  p.dash = dash_array;
  for (double& d : p.dash) d *= s;
  p.dash_phase = dash_phase * s;
  return p;
}

StrokeParams PdfGraphicsState::stroke_params_with_ctm() const {
  StrokeParams p = state_records::stroke_record(*this);
  p.line_width = line_width;
  p.dash = dash_array;
  p.dash_phase = dash_phase;
  return p;
}

namespace graphics_state {

void transform_point(const Matrix6& m, double x, double y, double& ox, double& oy) noexcept {
  ox = round10(m[0] * x + m[2] * y + m[4]);
  oy = round10(m[1] * x + m[3] * y + m[5]);
}

vorn_graphics::Rect4 transform_box(const vorn_graphics::Rect4& box, const Matrix6& m) noexcept {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool first = true;
  // All four corners are needed because a rotation or skew can make any of them the extreme one:
  // the box 0 0 2 1 through [0 1 -1 0 0 0] becomes -1 0 0 2.
  for (const auto& [bx, by] : {std::pair{box[0], box[1]}, std::pair{box[2], box[1]}, std::pair{box[2], box[3]},
                               std::pair{box[0], box[3]}}) {
    double x = 0, y = 0;
    transform_point(m, bx, by, x, y);
    if (first) {
      x0 = x1 = x;
      y0 = y1 = y;
      first = false;
    } else {
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  }
  return {x0, y0, x1, y1};
}

// The order matters: scaling by 2 and then moving by 10 leaves an x offset of 10, while moving
// first and then scaling gives 20.
Matrix6 concat(const Matrix6& m, const Matrix6& n) noexcept {
  return {round10(m[0] * n[0] + m[1] * n[2]), round10(m[0] * n[1] + m[1] * n[3]),
          round10(m[2] * n[0] + m[3] * n[2]), round10(m[2] * n[1] + m[3] * n[3]),
          round10(m[4] * n[0] + m[5] * n[2] + n[4]), round10(m[4] * n[1] + m[5] * n[3] + n[5])};
}

vorn_geometry::Matrix to_matrix(const Matrix6& m) noexcept { return {m[0], m[1], m[2], m[3], m[4], m[5]}; }

double x_scale(const Matrix6& m) noexcept { return std::sqrt(m[0] * m[0] + m[1] * m[1]); }

std::optional<std::uint8_t> known_intent_of_name(std::string_view name) noexcept {
  if (name == "Perceptual") return 0;
  if (name == "RelativeColorimetric") return 1;
  if (name == "Saturation") return 2;
  if (name == "AbsoluteColorimetric") return 3;
  return std::nullopt;
}

std::uint8_t paint_intent_of(std::uint8_t pdf_intent) noexcept {
  switch (pdf_intent) {
    case 1: return vorn_graphics::kIntentRelativeColorimetric;
    case 2: return vorn_graphics::kIntentSaturation;
    case 3: return vorn_graphics::kIntentAbsoluteColorimetric;
    // 0 and any byte outside the four PDF values both end up as perceptual.
    default: return vorn_graphics::kIntentPerceptual;
  }
}

DeviceColor apply_transfer_to_color(const DeviceColor& color, const TransferState& transfer) {
  DeviceColor out = color;
  // Separate component tables win over a single one. With neither, the colour returns whole, its
  // CMYK values included.
  if (transfer.per_component) {
    const auto& t = *transfer.per_component;
    for (std::size_t i = 0; i < 3; ++i) out.rgb[i] = state_records::through_table(t[i], color.rgb[i]);
  } else if (transfer.single) {
    for (std::size_t i = 0; i < 3; ++i) out.rgb[i] = state_records::through_table(transfer.single, color.rgb[i]);
  } else {
    return out;
  }
  // The CMYK values describe the colour before the transfer. Kept, they would disagree with the
  // new RGB.
  out.cmyk.reset();
  out.reserved_cmyk.reset();
  return out;
}

ColorSpaceRef name_to_cs_ref(std::string_view name) {
  using K = ColorSpaceRef::Kind;
  if (name == "G" || name == "DeviceGray") return {K::DeviceGray, {}};
  if (name == "RGB" || name == "DeviceRGB") return {K::DeviceRGB, {}};
  if (name == "CMYK" || name == "DeviceCMYK") return {K::DeviceCMYK, {}};
  // Any other name stays a name for a later lookup; nothing is checked against the resources here.
  return ColorSpaceRef::named(name);
}

std::uint8_t blend_mode_from_name(std::string_view name) noexcept {
  static constexpr std::string_view kNames[] = {"Normal",     "Multiply",  "Screen",     "Overlay",
                                                "Darken",     "Lighten",   "ColorDodge", "ColorBurn",
                                                "HardLight",  "SoftLight", "Difference", "Exclusion",
                                                "Hue",        "Saturation", "Color",     "Luminosity"};
  // The position in kNames is the returned byte, so the order must not change: Multiply is 1,
  // Luminosity 15. The search skips Normal because it shares 0 with unknown names.
  for (std::size_t i = 1; i < std::size(kNames); ++i)
    if (kNames[i] == name) return static_cast<std::uint8_t>(i);
  return 0;
}

// A missing key, a failed dereference and a value that is no array all give nullopt, so the caller
// cannot tell them apart. A direct array is read without the resolver.
std::optional<std::vector<double>> deref_num_array(const Resolver& resolver, const PdfDict& dict,
                                                   std::string_view key) {
  const PdfObj* v = dict.get(key);
  if (!v) return std::nullopt;
  if (const auto* a = v->as_array()) return objects::array_numbers(*a);
  auto r = resolver.deref(*v);
  if (!r) return std::nullopt;
  if (const auto* a = r->as_array()) return objects::array_numbers(*a);
  return std::nullopt;
}

bool is_delimiter_or_ws(std::uint8_t c) noexcept {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0C: case 0x0D: case 0x20:
    case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}':
      return true;
    default: return false;
  }
}

vorn_graphics::Rect4 path_bbox(const PsPath& path) noexcept {
  constexpr double inf = std::numeric_limits<double>::infinity();
  vorn_graphics::Rect4 b{inf, inf, -inf, -inf};
  auto add = [&b](double x, double y) {
    b[0] = std::min(b[0], x);
    b[1] = std::min(b[1], y);
    b[2] = std::max(b[2], x);
    b[3] = std::max(b[3], y);
  };
  for (const auto& s : path) {
    if (const auto* m = std::get_if<vorn_geometry::MoveTo>(&s)) add(m->x, m->y);
    else if (const auto* l = std::get_if<vorn_geometry::LineTo>(&s)) add(l->x, l->y);
    else if (const auto* c = std::get_if<vorn_geometry::CurveTo>(&s)) {
      add(c->x1, c->y1);
      add(c->x2, c->y2);
      add(c->x3, c->y3);
    }
  }
  return b;
}

DisplayList clip_elements_of(const DisplayList& list) {
  DisplayList out;
  for (const auto& e : list.elements)
    if (e.kind() == vorn_graphics::DisplayElement::kClip || e.kind() == vorn_graphics::DisplayElement::kInitClip)
      out.push(e);
  return out;
}

}  // namespace graphics_state
}  // namespace vorn_pdf_reader
