// The colour operators. Each sets the side's colour with the flags that
// overprint and CMYK compositing need, and drops that side's pattern.
#include <algorithm>
#include <cmath>

#include "graphics/icc.h"
#include "pdf_reader/color_space.h"
#include "pdf_reader/content/interpreter.h"

namespace vorn_pdf_reader {

using content::fail;
using ColorSpaceKind = ColorSpaceRef::Kind;

namespace {
namespace color_operators {

// The members of one side of the state, so that fill and stroke share
// every routine.
struct ColorSide {
  DeviceColor PdfGraphicsState::*color;
  ColorSpaceRef PdfGraphicsState::*space;
  std::uint8_t PdfGraphicsState::*channels;
  bool PdfGraphicsState::*cmyk;
  bool PdfGraphicsState::*none;
  std::shared_ptr<const TilingPattern> PdfGraphicsState::*pattern;
  std::shared_ptr<const ShadingPatternDL> PdfGraphicsState::*shading;
};

constexpr ColorSide kFillSide{&PdfGraphicsState::fill_color,    &PdfGraphicsState::fill_space,
                              &PdfGraphicsState::fill_channels, &PdfGraphicsState::fill_cmyk,
                              &PdfGraphicsState::fill_none,     &PdfGraphicsState::fill_pattern,
                              &PdfGraphicsState::fill_shading};
constexpr ColorSide kStrokeSide{&PdfGraphicsState::stroke_color,    &PdfGraphicsState::stroke_space,
                                &PdfGraphicsState::stroke_channels, &PdfGraphicsState::stroke_cmyk,
                                &PdfGraphicsState::stroke_none,     &PdfGraphicsState::stroke_pattern,
                                &PdfGraphicsState::stroke_shading};

void set(ContentInterpreter& in, const ColorSide& side, DeviceColor color, ColorSpaceKind space,
            std::uint8_t channels, bool cmyk) {
  PdfGraphicsState& gs = in.gstate;
  gs.*side.color = std::move(color);
  gs.*side.space = ColorSpaceRef{space, {}};
  gs.*side.channels = channels;
  gs.*side.cmyk = cmyk;
  gs.*side.none = false;
  (gs.*side.pattern).reset();
  (gs.*side.shading).reset();
}

ContentResult gray(ContentInterpreter& in, const ColorSide& side) {
  auto g = in.pop_number();
  if (!g) return std::unexpected(std::move(g.error()));
  // With an output intent gray is painted as black ink alone.
  if (in.gray_as_cmyk && !in.in_soft_mask) {
    const double k = std::clamp(1.0 - *g, 0.0, 1.0);
    set(in, side, DeviceColor::from_cmyk_icc(in.icc_cache, 0, 0, 0, k), ColorSpaceKind::DeviceGray,
           vorn_graphics::kChanBlack, true);
  } else {
    set(in, side, DeviceColor::from_gray(*g), ColorSpaceKind::DeviceGray, 0, false);
  }
  return {};
}

ContentResult cmyk(ContentInterpreter& in, const ColorSide& side) {
  double v[4];
  if (auto ok = in.get_numbers(4, v); !ok) return ok;
  set(in, side, DeviceColor::from_cmyk_icc(in.icc_cache, v[0], v[1], v[2], v[3]), ColorSpaceKind::DeviceCMYK,
         vorn_graphics::kChanAll, true);
  return {};
}

ContentResult rgb(ContentInterpreter& in, const ColorSide& side) {
  double v[3];
  if (auto ok = in.get_numbers(3, v); !ok) return ok;
  if (in.page_group_cmyk)
    if (const auto rt = in.icc_cache.round_trip_rgb_via_cmyk(v[0], v[1], v[2])) {
      v[0] = (*rt)[0];
      v[1] = (*rt)[1];
      v[2] = (*rt)[2];
    }
  set(in, side, DeviceColor::from_rgb(v[0], v[1], v[2]), ColorSpaceKind::DeviceRGB, 0, false);
  return {};
}

// Whether colours of the space are converted through the run's CMYK
// profile: device CMYK, directly or as the base or alternate of another.
bool through_cmyk_profile(const ResolvedColorSpace& space, std::uint32_t depth = 0) {
  using R = ResolvedColorSpace;
  if (depth > color_space::kMaxDepth) return false;
  if (std::holds_alternative<R::DeviceCMYK>(space.v)) return true;
  if (const auto* i = std::get_if<R::Indexed>(&space.v)) return through_cmyk_profile(*i->base, depth + 1);
  if (const auto* s = std::get_if<R::Separation>(&space.v)) return through_cmyk_profile(*s->alternate, depth + 1);
  if (const auto* d = std::get_if<R::DeviceN>(&space.v)) return through_cmyk_profile(*d->alternate, depth + 1);
  return false;
}

ContentResult space(ContentInterpreter& in, const ColorSide& side, std::string_view message) {
  if (in.operands.empty() || !in.operands.back().name()) return fail(message);
  const ColorSpaceRef& ref = in.gstate.*side.space = graphics_state::name_to_cs_ref(in.operands.back().name()->view());
  // The colours that follow will go through the CMYK profile: its table is
  // made beside the page from here on. (The space is resolved now, as the
  // colours would resolve it; a failure is theirs to report.)
  bool cmyk = ref.kind == ColorSpaceKind::DeviceCMYK;
  if (!cmyk && ref.kind == ColorSpaceKind::Named)
    if (auto resolved = in.resolve_cs_cached(ref); resolved && *resolved) cmyk = through_cmyk_profile(**resolved);
  if (cmyk) in.icc_cache.anticipate_cmyk_conversions();
  return {};
}

// Pattern selection belongs to the pattern family; without it a pattern
// colour changes nothing. A pattern that cannot be had paints nothing, as
// no pattern cell would, rather than the colour set before it.
ContentResult pattern(ContentInterpreter& in, const ColorSide& side, Lexer& lx) {
  const auto& t = content_ops::operator_table();
  const ContentOpHandler h = &side == &kFillSide ? t.pattern_fill : t.pattern_stroke;
  if (!h) return fail("pattern colours are not supported");
  auto selected = h(in, lx);
  if (!selected) {
    PdfGraphicsState& gs = in.gstate;
    gs.*side.none = true;
    gs.*side.cmyk = false;
    (gs.*side.pattern).reset();
    (gs.*side.shading).reset();
  }
  return selected;
}

// Colour numbers for a space that was never set (the initial gray taking
// three or four of them) or that the resources do not define: their count
// says which device family the content meant, and painting it beats
// leaving the previous colour, usually the initial black. Nothing for any
// other count.
std::optional<ContentResult> by_operand_count(ContentInterpreter& in, const ColorSide& side) {
  const std::size_t count = in.operands.size();
  if (!std::all_of(in.operands.begin(), in.operands.end(), [](const auto& o) { return o.number().has_value(); }))
    return std::nullopt;
  switch (count) {
    case 1: return gray(in, side);
    case 3: return rgb(in, side);
    case 4: return cmyk(in, side);
    default: return std::nullopt;
  }
}

ContentResult components(ContentInterpreter& in, const ColorSide& side, Lexer& lx) {
  if (!in.operands.empty() && in.operands.back().name()) return pattern(in, side, lx);
  auto resolved = in.resolve_cs_cached(in.gstate.*side.space);
  if (!resolved) {
    if (auto guessed = by_operand_count(in, side)) return std::move(*guessed);
    return std::unexpected(std::move(resolved.error()));
  }
  const ResolvedColorSpace& space = **resolved;
  using R = ResolvedColorSpace;
  if (std::holds_alternative<R::Pattern>(space.v)) return pattern(in, side, lx);
  std::size_t n = 1;
  switch (space.family()) {
    case 1: case 8: case 9: n = 3; break;  // DeviceRGB, CalRGB, Lab
    case 2: n = 4; break;                  // DeviceCMYK
    case 3: case 6: n = space.num_components(); break;  // ICCBased, DeviceN
    default: n = 1; break;
  }
  if (n == 0) return {};
  if (space.family() == 0 && (in.gstate.*side.space).kind == ColorSpaceKind::DeviceGray && in.operands.size() != n)
    if (auto guessed = by_operand_count(in, side)) return std::move(*guessed);
  // A DeviceN space has as many components as colorant names: far more
  // than any stack holds is refused by the operand count.
  if (n > in.operands.size())
    return fail("need " + std::to_string(n) + " operands, have " + std::to_string(in.operands.size()));
  double small[8];
  std::vector<double> large;
  double* comps = small;
  if (n > 8) {
    large.resize(n);
    comps = large.data();
  }
  if (auto ok = in.get_numbers(n, comps); !ok) return ok;
  PdfGraphicsState& gs = in.gstate;
  gs.*side.channels = color_space::painted_channels_for_cs(space);
  if (color_space::makes_no_marks(space)) {
    gs.*side.none = true;
    gs.*side.cmyk = false;
  } else {
    gs.*side.none = false;
    const auto* icc = std::get_if<R::IccBased>(&space.v);
    gs.*side.cmyk = space.family() == 2 || (icc && icc->n == 4);
  }
  DeviceColor color = color_space::components_to_device_color_icc_with_intent(
      space, std::span<const double>(comps, n), &in.icc_cache, gs.rendering_intent);
  // Pure black through the output intent: the display RGB of K alone comes
  // from that profile, not from the run's CMYK conversion.
  if (in.gray_as_cmyk && !in.in_soft_mask && in.output_intent_profile && color.cmyk) {
    const auto& c = *color.cmyk;
    constexpr double kEps = 2.220446049250313e-16;
    if (c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] != 0 && std::fabs(color.rgb[0] - color.rgb[1]) <= kEps &&
        std::fabs(color.rgb[0] - color.rgb[2]) <= kEps) {
      const double k4[4] = {0, 0, 0, c[3]};
      if (const auto rgb = in.icc_cache.convert_color(*in.output_intent_profile, k4)) color.rgb = *rgb;
    }
  }
  gs.*side.color = std::move(color);
  (gs.*side.pattern).reset();
  (gs.*side.shading).reset();
  return {};
}

ContentResult op_g(ContentInterpreter& in, Lexer&) { return in.op_small_g(); }
ContentResult op_big_g(ContentInterpreter& in, Lexer&) { return in.op_big_g(); }
ContentResult op_k(ContentInterpreter& in, Lexer&) { return in.op_small_k(); }
ContentResult op_big_k(ContentInterpreter& in, Lexer&) { return in.op_big_k(); }
ContentResult op_rg(ContentInterpreter& in, Lexer&) { return in.op_small_rg(); }
ContentResult op_big_rg(ContentInterpreter& in, Lexer&) { return rgb(in, kStrokeSide); }
ContentResult op_cs(ContentInterpreter& in, Lexer&) { return in.op_small_cs(); }
ContentResult op_big_cs(ContentInterpreter& in, Lexer&) { return in.op_big_cs(); }
ContentResult op_sc(ContentInterpreter& in, Lexer& lx) { return components(in, kFillSide, lx); }
ContentResult op_big_sc(ContentInterpreter& in, Lexer& lx) { return components(in, kStrokeSide, lx); }

}  // namespace color_operators
}  // namespace

ContentResult ContentInterpreter::op_small_g() { return color_operators::gray(*this, color_operators::kFillSide); }
ContentResult ContentInterpreter::op_big_g() { return color_operators::gray(*this, color_operators::kStrokeSide); }
ContentResult ContentInterpreter::op_small_k() { return color_operators::cmyk(*this, color_operators::kFillSide); }
ContentResult ContentInterpreter::op_big_k() { return color_operators::cmyk(*this, color_operators::kStrokeSide); }
ContentResult ContentInterpreter::op_small_rg() { return color_operators::rgb(*this, color_operators::kFillSide); }
ContentResult ContentInterpreter::op_small_cs() {
  return color_operators::space(*this, color_operators::kFillSide, "cs: expected name");
}
ContentResult ContentInterpreter::op_big_cs() {
  return color_operators::space(*this, color_operators::kStrokeSide, "CS: expected name");
}

namespace content_ops {

void register_color_operators(ContentOperatorTable& t) {
  t.set(ContentOp::g, color_operators::op_g);
  t.set(ContentOp::G, color_operators::op_big_g);
  t.set(ContentOp::k, color_operators::op_k);
  t.set(ContentOp::K, color_operators::op_big_k);
  t.set(ContentOp::rg, color_operators::op_rg);
  t.set(ContentOp::RG, color_operators::op_big_rg);
  t.set(ContentOp::cs, color_operators::op_cs);
  t.set(ContentOp::CS, color_operators::op_big_cs);
  t.set(ContentOp::sc, color_operators::op_sc);
  t.set(ContentOp::scn, color_operators::op_sc);
  t.set(ContentOp::SC, color_operators::op_big_sc);
  t.set(ContentOp::SCN, color_operators::op_big_sc);
}

}  // namespace content_ops
}  // namespace vorn_pdf_reader
