// The show engines: a string of codes in the current font, glyph by glyph,
// by the kind of font program its FontType names. show and its variants move
// the pen by the glyph widths; xshow, yshow and xyshow take the same glyphs with
// the same glyph code and move it by their numbers instead.

#include <algorithm>
#include <cmath>

#include "core/graphics_state.h"
#include "fonts/type2_charstring.h"
#include "graphics/element_list.h"
#include "ops/graphics/graphics_state_ops.h"
#include "ops/graphics/paint_ops.h"
#include "ops/text/glyph_sources.h"

namespace vorn_ops::show_ops {

namespace {

using vorn_common::round10;
using vorn_core::WellKnown;

namespace show_steps {

using namespace glyph_sources;

constexpr Status kInvalidFont = fail(PsError::InvalidFont);

struct ShowArgs {
  std::span<const std::uint8_t> codes;
  std::int32_t width_char = -1;
  double ax = 0, ay = 0, cx = 0, cy = 0;
  // The displaced shows: numbers per character in place of the widths.
  bool displaced = false;
  std::span<const double> numbers;
  int mode = 0;
  // Whether painting reaches a page; nothing is built for one that none
  // takes. Glyph procedures may change it, so a Type 3 glyph refreshes it.
  mutable bool drawn = true;

  // Whether each character gets a Text element of its own, at its place.
  bool text_per_code() const { return displaced || width_char >= 0 || ax != 0 || ay != 0; }
  bool is_width_char(std::int64_t code) const { return width_char >= 0 && code == width_char; }
};

// The pen and how it moves after each character.
class Walk {
 public:
  Walk(const ShowArgs& a, Pen p) : a_(a), pen(p) {}

  // By the glyph's advance (show), or by the character's numbers.
  void advance(std::int64_t code, double dx, double dy) {
    if (a_.displaced) return displace();
    pen.x += dx + a_.ax;
    pen.y += dy + a_.ay;
    if (a_.is_width_char(code)) {
      pen.x += a_.cx;
      pen.y += a_.cy;
    }
  }
  void advance(std::int64_t code, std::array<double, 2> d) { advance(code, d[0], d[1]); }
  // A character that show passes over without moving.
  void skip() {
    if (a_.displaced) displace();
  }
  // A character that show moves past by the adjustments only.
  void adjust_only() {
    if (a_.displaced) return displace();
    pen.x += a_.ax;
    pen.y += a_.ay;
  }

 private:
  double number(std::size_t i) const { return i < a_.numbers.size() ? a_.numbers[i] : 0.0; }
  void displace() {
    switch (a_.mode) {
      case 0: pen.x += number(index_); break;
      case 1: pen.y += number(index_); break;
      default:
        pen.x += number(2 * index_);
        pen.y += number(2 * index_ + 1);
        break;
    }
    ++index_;
  }

  const ShowArgs& a_;
  std::size_t index_ = 0;

 public:
  Pen pen;
};

// The codes of a show as the bytes its record copies.
std::string_view code_text(std::span<const std::uint8_t> codes) {
  return {reinterpret_cast<const char*>(codes.data()), codes.size()};
}

std::string cid_text(std::int32_t cid) {
  return {static_cast<char>((cid >> 8) & 0xFF), static_cast<char>(cid & 0xFF)};
}

// True when the device draws the codes in the font it writes.
bool text_at_pen(Context& ctx, const ShowArgs& a, std::string codes, EntityId font, int font_type, const Pen& pen,
                 std::optional<Matrix6> fm = std::nullopt) {
  if (!a.drawn) {
    // The record a drawn show makes, which a Type 3 glyph's cache entry
    // keeps only for a font of glyph procedures.
    if (font_type != 3) ++ctx.unreplayable_discarded;
    return false;
  }
  return emit_text_element_with_fm(ctx, std::move(codes), font, font_type, device_origin(ctx.gstate.ctm, pen), fm);
}

Matrix6 to_array(const Matrix& m) { return {m.a, m.b, m.c, m.d, m.tx, m.ty}; }

void draw_outline(Context& ctx, const ShowArgs& a, const std::shared_ptr<const std::vector<PathSegment>>& outline,
                  const Matrix& glyph, double units_per_em, const Pen& pen, const PaintInfo& paint) {
  if (!a.drawn) return;
  push_glyph_element(ctx, outline, glyph, units_per_em, pen.x, pen.y, paint.paint_type, paint.stroke_width);
}

Status finish_show(Context& ctx, const Walk& w) {
  ctx.gstate.current_point = device_origin(ctx.gstate.ctm, w.pen);
  return kStatusOk;
}

// ---- Type 1 and Type 2 ----

struct CharstringFont {
  Matrix6 fm{};
  PsObject encoding;
  EntityId char_strings;
  bool has_metrics = false;
  EntityId metrics;
  int text_font_type = 1;
};

Status show_charstrings(Context& ctx, const ShowArgs& a, EntityId font, const CharstringFont& charstring_font,
                        const Interpreter& interpret) {
  auto pen = start_pen(ctx);
  if (!pen) return fail(pen.error());
  Walk w(a, *pen);
  const EntityId owner = glyph_cache_owner(ctx, font);
  const bool per_code = a.text_per_code();
  // Outlines that a device draws as the text's glyphs are not made at all
  // (a text writer's show makes no path per glyph).
  bool drawn_as_text = false;
  // a.drawn was found as the show began, and a charstring font's show
  // runs no procedure before its record.
  if (!per_code && a.drawn)
    drawn_as_text = emit_text_element_with_fm(ctx, code_text(a.codes), font, charstring_font.text_font_type,
                                              std::nullopt, std::nullopt, {}, PaintingCheck::KnownKept);
  // Read at the first outline drawn: a show drawn as text, or not drawn at
  // all, draws none.
  std::optional<PaintInfo> paint;
  const Matrix glyph_matrix = to_matrix(charstring_font.fm);
  for (const std::uint8_t code : a.codes) {
    if (per_code)
      drawn_as_text =
          text_at_pen(ctx, a, std::string(1, static_cast<char>(code)), font, charstring_font.text_font_type, w.pen);
    const auto name = encoded_name(ctx, charstring_font.encoding, code);
    if (!name) {
      w.skip();
      continue;
    }
    auto glyph = name_glyph(ctx, owner, charstring_font.char_strings, *name, interpret);
    if (!glyph) {
      // The displaced shows pass over a glyph that cannot be drawn.
      if (!a.displaced) return fail(glyph.error());
      w.skip();
      continue;
    }
    if (!*glyph) {
      w.skip();
      continue;
    }
    const std::array<double, 2> width = (*glyph)->width;
    if (!drawn_as_text && a.drawn) {
      if (!paint)
        paint = get_paint_info(ctx, font, charstring_font.fm[0], charstring_font.fm[2], ctx.gstate.ctm.a,
                               ctx.gstate.ctm.b);
      // Held here: painting with a pattern may run its procedure, whose
      // shows may empty the cache the entry is in.
      const std::shared_ptr<const std::vector<PathSegment>> outline = (*glyph)->path;
      draw_outline(ctx, a, outline, glyph_matrix, kCharstringUnitsPerEm, w.pen, *paint);
    }
    const Matrix6& fm = charstring_font.fm;
    if (const auto m = charstring_font.has_metrics ? get_metrics_width_type2(ctx, charstring_font.metrics, *name, code)
                                                   : std::nullopt)
      w.advance(code, round10(*m * fm[0]), round10(*m * fm[1]));
    else
      w.advance(code, advance_through(glyph_matrix, width[0], width[1]));
  }
  return finish_show(ctx, w);
}

Status show_type1(Context& ctx, const ShowArgs& a, EntityId font, std::optional<std::int32_t> font_type) {
  auto info = get_font_info_for(ctx, font);
  if (!info) return fail(info.error());
  const CharstringFont charstring_font{info->font_matrix, info->encoding, info->char_strings,
                                       info->has_metrics, info->metrics,  font_type.value_or(1)};
  return show_charstrings(ctx, a, font, charstring_font, type1_interpreter(ctx, *info));
}

Status show_type2(Context& ctx, const ShowArgs& a, EntityId font) {
  auto info = get_type2_info(ctx, font);
  if (!info) return fail(info.error());
  const CharstringFont charstring_font{info->font_matrix, info->encoding, info->char_strings,
                                       info->has_metrics, info->metrics,  2};
  return show_charstrings(ctx, a, font, charstring_font, type2_interpreter(ctx, *info));
}

// ---- Type 42 ----

Status show_type42(Context& ctx, const ShowArgs& a, EntityId font) {
  auto pen = start_pen(ctx);
  if (!pen) return fail(pen.error());
  Walk w(a, *pen);
  if (!a.displaced && a.drawn) emit_text_element_with_fm(ctx, code_text(a.codes), font, 42, std::nullopt, std::nullopt);
  const auto font_type = font_type_of(ctx, font).value_or(1);
  const TrueTypeGlyphs source(ctx, font);
  const auto sfnt = source.tt.sfnt();
  const Matrix glyph_matrix = scaled_by_upem(to_matrix(read_font_matrix(ctx, font)), source.tt.upem);
  const PaintInfo paint = get_paint_info(ctx, font, glyph_matrix.a, glyph_matrix.c, ctx.gstate.ctm.a, ctx.gstate.ctm.b);
  const auto cs = ctx.dicts.get(font, ctx.well_known(WellKnown::CharStrings));
  const auto enc = ctx.dicts.get(font, ctx.well_known(WellKnown::Encoding));
  const double default_dx = round10(500 * glyph_matrix.a);
  const bool usable = enc && enc->is(ObjType::Array) && cs && cs->is(ObjType::Dict);
  const EntityId owner = glyph_cache_owner(ctx, font);
  for (const std::uint8_t code : a.codes) {
    if (a.displaced) text_at_pen(ctx, a, std::string(1, static_cast<char>(code)), font, font_type, w.pen);
    const auto c = usable ? type42_code(ctx, *enc, cs->entity(), code) : std::nullopt;
    if (!c) {
      w.advance(code, default_dx, 0);
      continue;
    }
    // The displaced shows neither read nor fill this cache.
    const auto glyph = c->painted ? type42_glyph(ctx, owner, source, c->gid, !a.displaced) : std::nullopt;
    const double width = glyph ? glyph->width[0] : truetype_advance(sfnt, c->gid);
    if (glyph) draw_outline(ctx, a, glyph->path, glyph_matrix, source.tt.upem, w.pen, paint);
    w.advance(code, round10(width * glyph_matrix.a), round10(width * glyph_matrix.b));
  }
  return finish_show(ctx, w);
}

// ---- Type 3 ----

// The cache key of a code under the CTM: the glyph-to-device matrix,
// whose translation is replayed only as far as FontMatrix contributes it.
// None when it is not finite (no entry could ever match it).
std::optional<vorn_core::Type3Key> type3_key(std::uint8_t code, const Matrix& font_matrix, const Matrix& ctm) {
  const Matrix m = ctm.multiply(font_matrix);
  vorn_core::Type3Key k{code, {m.a, m.b, m.c, m.d, round10(m.tx - ctm.tx), round10(m.ty - ctm.ty)}};
  if (!std::all_of(k.matrix.begin(), k.matrix.end(), [](double v) { return std::isfinite(v); })) return std::nullopt;
  return k;
}

// One run of BuildChar for a code at the pen; its elements are cached when
// it asked for the cache and all of them can be replayed.
std::expected<std::array<double, 2>, Status> draw_type3_glyph(Context& ctx, const Type3Font& t3, EntityId owner,
                                                             std::uint8_t code, const Pen& pen,
                                                             const std::optional<vorn_core::Type3Key>& key,
                                                             const std::optional<Matrix>& parents, bool& cached) {
  const std::size_t start = graphics_state_ops::current_display_list(ctx).length();
  const auto origin = device_origin(ctx.gstate.ctm, pen);
  // Painting that reaches no page was never recorded: the glyph's elements
  // are not there to cache, but its width is, where they would have been.
  const bool discarded = paint_ops::painting_discarded(ctx);
  const std::uint64_t unreplayable_before = ctx.unreplayable_discarded;
  auto run = run_build_char(ctx, t3, code, pen, parents);
  glyph_procedure_ran(ctx, owner);
  if (!run) return std::unexpected(run.error());
  if (!key || !run->cache_device) return run->width;
  cache_type3_width(ctx, owner, code, run->width);
  // A procedure that sent painting to a page, or away from one, left
  // elements that are not the glyph's alone.
  if (discarded != paint_ops::painting_discarded(ctx)) return run->width;
  if (discarded && ctx.unreplayable_discarded != unreplayable_before) return run->width;
  cache_type3(ctx, owner, *key, graphics_state_ops::current_display_list(ctx), start, origin, run->width,
              !discarded);
  cached = cached_type3(ctx, owner, *key) != nullptr;
  return run->width;
}

// A Type 3 glyph at the pen, replayed from the cache (with `cached`) or
// drawn by its procedure; the width it declared. `glyph_matrix` takes its
// glyph space to user space: FontMatrix, after the matrix of the composite
// fonts above it (`parents`) for a descendant. `from_cache` tells whether
// the glyph came from the cache or went into it.
std::expected<std::array<double, 2>, Status> type3_glyph_at(Context& ctx, const Type3Font& t3, EntityId owner,
                                                           std::uint8_t code, const Pen& pen,
                                                           const Matrix& glyph_matrix,
                                                           const std::optional<Matrix>& parents, bool cached,
                                                           bool* from_cache = nullptr) {
  bool in_cache = false;
  const auto key = cached ? type3_key(code, glyph_matrix, ctx.gstate.ctm) : std::nullopt;
  const auto* hit = key ? cached_type3(ctx, owner, *key) : nullptr;
  // A glyph whose painting was never recorded is drawn where painting
  // reaches a page.
  if (hit && !hit->painted && !paint_ops::painting_discarded(ctx)) hit = nullptr;
  if (!hit) {
    auto width = draw_type3_glyph(ctx, t3, owner, code, pen, key, parents, in_cache);
    if (from_cache) *from_cache = in_cache;
    return width;
  }
  if (from_cache) *from_cache = true;
  const auto [ox, oy] = device_origin(ctx.gstate.ctm, pen);
  const double dx = ox - hit->origin[0], dy = oy - hit->origin[1];
  const auto width = hit->width;
  if (paint_ops::painting_discarded(ctx)) return width;
  vorn_graphics::DisplayList& list = graphics_state_ops::current_display_list(ctx);
  const std::size_t first = list.size();
  replay_type3_elements(list, hit->elements, ctx, dx, dy);
  paint_ops::admit_appended(ctx, list, first);
  return width;
}

Status show_type3(Context& ctx, const ShowArgs& a, const PsObject& font_obj) {
  // The displaced shows read FontMatrix only through concat.
  const auto t3 = type3_font(ctx, font_obj, !a.displaced);
  if (!t3) return fail(t3.error());
  const Matrix glyph_matrix = linear_part(t3->font_matrix);
  auto pen = start_pen(ctx);
  if (!pen) return fail(pen.error());
  Walk w(a, *pen);
  const EntityId font = font_obj.entity();
  const EntityId owner = glyph_cache_owner(ctx, font);
  // The text is recorded beside what the glyph procedures paint, so that
  // a device that draws those procedures still has the text to carry.
  const bool per_code = a.text_per_code();
  vorn_graphics::DisplayList& list = graphics_state_ops::current_display_list(ctx);
  const std::size_t text_at = list.length();
  if (!per_code && a.drawn) emit_text_element_with_fm(ctx, code_text(a.codes), font, 3, std::nullopt, std::nullopt);
  // What each glyph's procedure paints goes with the run for a device that
  // writes the glyphs as procedures of their font.
  ProcedureNotes notes;
  if (!per_code) notes.begin(ctx, text_at);
  // The glyphs' widths, which only their procedures tell, go with the run
  // for a device that writes it as text.
  std::vector<std::array<double, 2>> widths;
  const bool record_widths = !per_code && a.drawn && text_at < list.length();
  if (record_widths) widths.reserve(a.codes.size());
  const Matrix& m = ctx.gstate.ctm;
  for (const std::uint8_t code : a.codes) {
    if (per_code) {
      const std::size_t before = graphics_state_ops::current_display_list(ctx).length();
      text_at_pen(ctx, a, std::string(1, static_cast<char>(code)), font, 3, w.pen);
      notes.begin(ctx, before);
    }
    const auto origin = device_origin(ctx.gstate.ctm, w.pen);
    bool from_cache = false;
    // The displaced shows neither read nor fill the cache.
    auto width =
        type3_glyph_at(ctx, *t3, owner, code, w.pen, t3->font_matrix, std::nullopt, !a.displaced, &from_cache);
    if (!width) return width.error();
    a.drawn = !paint_ops::painting_discarded(ctx);
    notes.glyph(ctx, type3_glyph_name(ctx, font, code), origin, *width, from_cache);
    if (per_code) notes.finish(ctx);
    const auto step = advance_through(glyph_matrix, (*width)[0], (*width)[1]);
    // (A displaced show's widths are in glyph space: its runs carry none.)
    if (record_widths) widths.push_back({m.a * step[0] + m.c * step[1], m.b * step[0] + m.d * step[1]});
    w.advance(code, step);
  }
  if (!per_code) notes.finish(ctx);
  if (!widths.empty()) set_text_advances(list, text_at, std::move(widths));
  return finish_show(ctx, w);
}

// ---- Composite fonts ----

// The CIDs of a composite font with a CMap (`root`, under the matrix
// `parents` of the composite fonts from it up to the root) that its CIDFont
// draws.
struct CidRun {
  EntityId root;
  EntityId cidfont;
  Matrix parents;
  std::span<const std::int32_t> cids;
  std::int32_t wmode = 0;
  // Text that does not advance by the glyphs' widths along a line (moved
  // by adjustments or by given numbers, or written vertically) is text at
  // each glyph's place.
  bool per_code = false;
};

// Composite fonts with a CMap, CID-keyed CFF glyphs.
Status show_cff_cids(Context& ctx, const ShowArgs& a, Walk& w, const CidRun& run) {
  const EntityId root = run.root;
  const EntityId cidfont = run.cidfont;
  const std::span<const std::int32_t> cids = run.cids;
  const std::int32_t wmode = run.wmode;
  const auto cs = ctx.dicts.get(cidfont, ctx.well_known(WellKnown::CharStrings));
  const bool has_charstrings = cs && cs->is(ObjType::Dict);
  if (!has_charstrings && !a.displaced) return kInvalidFont;
  const Matrix p = run.parents.multiply(to_matrix(read_font_matrix(ctx, cidfont)));
  const Matrix6 text_fm = to_array(run.parents);
  const PaintInfo paint = get_paint_info(ctx, cidfont, p.a, p.c, ctx.gstate.ctm.a, ctx.gstate.ctm.b);
  const ByteStrings global = get_global_subrs(ctx, cidfont);
  const auto default_advance = advance_through(p, default_cid_width(ctx, cidfont), 0);
  const auto dw2 = get_dw2(ctx, cidfont);
  const double w1y = dw2 ? (*dw2)[1] : -1000.0;
  for (const std::int32_t cid : cids) {
    if (run.per_code) text_at_pen(ctx, a, cid_text(cid), root, 0, w.pen, text_fm);
    auto glyph = a.displaced ? std::nullopt : cached_by_cid(ctx, cidfont, cid);
    bool missing = false;
    if (!glyph) {
      const auto v = has_charstrings ? ctx.dicts.get(cs->entity(), vorn_core::DictKey::integer(cid)) : std::nullopt;
      if (!v) {
        missing = true;
      } else if (const auto bytes = string_bytes(ctx, v)) {
        const CidFdInfo fd = get_cid_fd_info(ctx, cidfont, cid);
        auto r = run_cid_charstring(*bytes, fd, global, false);
        if (!r) {
          if (!a.displaced) return kInvalidFont;
          w.skip();
          continue;
        }
        glyph = shared_glyph(std::move(r->path), r->width.x, r->width.y);
        if (!a.displaced) cache_by_cid(ctx, cidfont, cid, *glyph);
      } else {
        w.skip();
        continue;
      }
    }
    if (glyph) draw_outline(ctx, a, glyph->path, p, kCharstringUnitsPerEm, w.pen, paint);
    if (wmode == 1)
      w.advance(cid, 0, round10(w1y * p.d + 0 * p.b));
    else if (missing)
      w.advance(cid, default_advance);
    else
      w.advance(cid, advance_through(p, glyph->width[0], glyph->width[1]));
  }
  return kStatusOk;
}

// Composite fonts with a CMap, TrueType glyphs.
void show_truetype_cids(Context& ctx, const ShowArgs& a, Walk& w, const CidRun& run) {
  const EntityId cidfont = run.cidfont;
  const std::int32_t wmode = run.wmode;
  const TrueTypeGlyphs source(ctx, cidfont);
  const auto sfnt = source.tt.sfnt();
  const Matrix g = scaled_by_upem(run.parents.multiply(to_matrix(read_font_matrix(ctx, cidfont))), source.tt.upem);
  const Matrix6 text_fm = to_array(run.parents);
  const PaintInfo paint = get_paint_info(ctx, cidfont, g.a, g.c, ctx.gstate.ctm.a, ctx.gstate.ctm.b);
  const auto dw2 = get_dw2(ctx, cidfont);
  const double w1y = dw2 ? (*dw2)[1] : -1000.0;
  for (const std::int32_t cid : run.cids) {
    if (run.per_code) text_at_pen(ctx, a, cid_text(cid), run.root, 0, w.pen, text_fm);
    const auto glyph = cid_truetype_glyph(ctx, cidfont, source, cid, !a.displaced);
    if (glyph) draw_outline(ctx, a, glyph->path, g, source.tt.upem, w.pen, paint);
    if (wmode == 1) {
      w.advance(cid, 0, round10(w1y * g.d + 0 * g.b));
    } else {
      const double adv = truetype_advance(sfnt, static_cast<std::uint16_t>(cid & 0xFFFF));
      w.advance(cid, round10(g.a * adv), round10(g.b * adv));
    }
  }
}

Status show_by_descendants(Context& ctx, const ShowArgs& a, Walk& w, std::span<const CompositeChar> chars);

Status show_cids(Context& ctx, const ShowArgs& a, Walk& w, const CidRun& run) {
  check_glyph_cache(ctx, run.cidfont);
  if (has_named_key(ctx, run.cidfont, "sfnts")) {
    show_truetype_cids(ctx, a, w, run);
    return kStatusOk;
  }
  return show_cff_cids(ctx, a, w, run);
}

// The characters of a composite font with a CMap nested in one without,
// from `chars` on while they are CIDs of that font under the same matrix:
// drawn as the root's CIDs are. Answers how many there were.
std::expected<std::size_t, Status> show_nested_cids(Context& ctx, const ShowArgs& a, Walk& w,
                                                    std::span<const CompositeChar> chars) {
  const CompositeChar& first = chars.front();
  std::vector<std::int32_t> cids;
  std::size_t n = 0;
  while (n < chars.size() && chars[n].cmap_font == first.cmap_font && chars[n].font == first.font &&
         chars[n].parents == first.parents)
    cids.push_back(chars[n++].code);
  const EntityId root = *first.cmap_font;
  const std::int32_t wmode = writing_mode(ctx, root);
  const bool per_code = a.text_per_code() || wmode == 1;
  if (!per_code) {
    std::string codes;
    if (a.drawn)
      for (const std::int32_t cid : cids) codes += cid_text(cid);
    text_at_pen(ctx, a, std::move(codes), root, 0, w.pen, to_array(first.parents));
  }
  const Status s = show_cids(ctx, a, w, CidRun{root, *first.font, first.parents, cids, wmode, per_code});
  if (vorn_core::failed(s)) return std::unexpected(s);
  return n;
}

Status show_cid_font(Context& ctx, const ShowArgs& a, Walk& w, EntityId root, std::int32_t wmode) {
  const auto cidfont = first_descendant(ctx, root);
  if (!cidfont) return kInvalidFont;
  std::vector<DecodedChar> decoded;
  if (!a.displaced && ctx.cshow_pending) {
    decoded.push_back({static_cast<std::int32_t>(*ctx.cshow_pending), 0});
    ctx.cshow_pending.reset();
  } else {
    decoded = decode_cmap_bytes(ctx, root, a.codes);
  }
  if (is_base_font(ctx, *cidfont)) return show_by_descendants(ctx, a, w, cmap_base_characters(ctx, root, decoded));
  std::vector<std::int32_t> cids;
  cids.reserve(decoded.size());
  for (const DecodedChar& c : decoded) cids.push_back(c.code);
  const bool per_code = a.text_per_code() || wmode == 1;
  if (!per_code && a.drawn) {
    std::string codes;
    for (const std::int32_t cid : cids) codes += cid_text(cid);
    emit_text_element_with_fm(ctx, std::move(codes), root, 0, std::nullopt, std::nullopt);
  } else if (!per_code) {
    ++ctx.unreplayable_discarded;  // its text record
  }
  return show_cids(ctx, a, w, CidRun{root, *cidfont, to_matrix(read_font_matrix(ctx, root)), cids, wmode, per_code});
}

// Characters of a composite font drawn by base fonts, each as its own kind.
Status show_by_descendants(Context& ctx, const ShowArgs& a, Walk& w, std::span<const CompositeChar> chars) {
  DescendantGlyphs glyphs;
  using Outcome = DescendantGlyphs::Outcome;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const CompositeChar& c = chars[i];
    if (!c.font) {
      w.skip();
      continue;
    }
    if (c.cmap_font) {
      const auto shown = show_nested_cids(ctx, a, w, chars.subspan(i));
      if (!shown) return shown.error();
      i += *shown - 1;
      continue;
    }
    const EntityId font = *c.font;
    const Matrix p = c.parents.multiply(to_matrix(read_font_matrix(ctx, font)));
    const FontProgramKind kind = font_program_kind(font_type_of(ctx, font));
    const std::size_t text_at = graphics_state_ops::current_display_list(ctx).length();
    text_at_pen(ctx, a, std::string(1, static_cast<char>(c.code & 0xFF)), font, descendant_text_type(kind), w.pen,
                to_array(p));
    const auto g = glyphs.glyph(ctx, font, c.code);
    if (g.outcome == Outcome::NotEncoded) {
      w.adjust_only();
      continue;
    }
    if (g.outcome == Outcome::Type3) {
      const auto t3 = type3_font(ctx, PsObject::dict(font), true);
      if (!t3) return fail(t3.error());
      ProcedureNotes notes;
      notes.begin(ctx, text_at);
      const auto origin = device_origin(ctx.gstate.ctm, w.pen);
      const auto code = static_cast<std::uint8_t>(c.code);
      bool from_cache = false;
      auto width =
          type3_glyph_at(ctx, *t3, glyph_cache_owner(ctx, font), code, w.pen, p, c.parents, !a.displaced, &from_cache);
      if (!width) return width.error();
      a.drawn = !paint_ops::painting_discarded(ctx);
      notes.glyph(ctx, type3_glyph_name(ctx, font, code), origin, *width, from_cache);
      notes.finish(ctx);
      w.advance(c.code, advance_through(linear_part(p), (*width)[0], (*width)[1]));
      continue;
    }
    if (g.outcome != Outcome::Glyph) {
      w.skip();
      continue;
    }
    const Matrix gm = g.upem > 0 ? scaled_by_upem(p, g.upem) : p;
    const PaintInfo paint = get_paint_info(ctx, font, gm.a, gm.c, ctx.gstate.ctm.a, ctx.gstate.ctm.b);
    draw_outline(ctx, a, g.glyph.path, gm, g.upem > 0 ? g.upem : kCharstringUnitsPerEm, w.pen, paint);
    w.advance(c.code, advance_through(gm, g.glyph.width[0], g.glyph.width[1]));
  }
  return kStatusOk;
}

// Composite fonts without a CMap: each character from its descendant.
Status show_descendants(Context& ctx, const ShowArgs& a, Walk& w, EntityId root) {
  if (auto ok = check_fdepvector(ctx, root); !ok) return fail(ok.error());
  const auto chars = decode_composite(ctx, root, a.codes);
  return show_by_descendants(ctx, a, w, chars);
}

Status show_composite(Context& ctx, const ShowArgs& a, EntityId root) {
  auto pen = start_pen(ctx);
  if (!pen) return fail(pen.error());
  Walk w(a, *pen);
  const std::int32_t wmode = writing_mode(ctx, root);
  const Status s = decodes_by_cmap(ctx, root) ? show_cid_font(ctx, a, w, root, wmode)
                                              : show_descendants(ctx, a, w, root);
  if (vorn_core::failed(s)) return s;
  return finish_show(ctx, w);
}

Status show_by_font_program(Context& ctx, const ShowArgs& args) {
  if (!ctx.gstate.font || !ctx.gstate.font->is(ObjType::Dict)) return kInvalidFont;
  const PsObject font_obj = *ctx.gstate.font;
  const EntityId font = font_obj.entity();
  const auto font_type = font_type_of(ctx, font);
  const FontProgramKind kind = font_program_kind(font_type);
  // The text record that a show not drawn makes none of, which a Type 3
  // glyph's cache entry could not keep; a composite font's records are
  // counted as its descendants would make them, those of its Type 3
  // descendants being ones an entry keeps.
  if (!args.drawn && kind != FontProgramKind::Type3 && kind != FontProgramKind::Composite)
    ++ctx.unreplayable_discarded;
  switch (kind) {
    case FontProgramKind::Type1: return show_type1(ctx, args, font, font_type);
    case FontProgramKind::Type2: return show_type2(ctx, args, font);
    case FontProgramKind::Type42: return show_type42(ctx, args, font);
    case FontProgramKind::Type3: return show_type3(ctx, args, font_obj);
    case FontProgramKind::Composite: return show_composite(ctx, args, font);
  }
  return kInvalidFont;
}

}  // namespace show_steps
}  // namespace

Status render_show(Context& ctx, std::span<const std::uint8_t> codes, std::int32_t width_char, double ax, double ay,
                   double cx, double cy) {
  if (codes.empty()) return kStatusOk;
  show_steps::ShowArgs args;
  args.drawn = !paint_ops::painting_discarded(ctx);
  args.codes = codes;
  args.width_char = width_char;
  args.ax = ax;
  args.ay = ay;
  args.cx = cx;
  args.cy = cy;
  return show_steps::show_by_font_program(ctx, args);
}

Status render_show_displaced(Context& ctx, std::span<const std::uint8_t> codes, std::span<const double> displacements,
                             int mode) {
  show_steps::ShowArgs args;
  args.drawn = !paint_ops::painting_discarded(ctx);
  args.codes = codes;
  args.displaced = true;
  args.numbers = displacements;
  args.mode = mode;
  return show_steps::show_by_font_program(ctx, args);
}

}  // namespace vorn_ops::show_ops
