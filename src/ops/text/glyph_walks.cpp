// charpath, stringwidth and glyphshow: walks over a string (or one glyph)
// that read the same glyph sources as the show engine but paint nothing
// (charpath, stringwidth) or paint one glyph by name (glyphshow), as text
// only where the Encoding gives the name a code.

#include "core/graphics_state.h"
#include "fonts/type2_charstring.h"
#include "graphics/device.h"
#include "graphics/element_list.h"
#include "graphics/font_capture_holder.h"
#include "ops/color/capture_scope.h"
#include "ops/graphics/graphics_state_ops.h"
#include "ops/graphics/paint_ops.h"
#include "ops/graphics/path_ops.h"
#include "ops/text/glyph_sources.h"

namespace vorn_ops::show_ops {

namespace {

using vorn_common::round10;
using vorn_core::WellKnown;
using vorn_geometry::PsPath;

namespace glyph_walking {

using namespace glyph_sources;

constexpr Status kInvalidFont = fail(PsError::InvalidFont);

// What a walk does with each glyph: charpath joins the outline to the path
// and moves its origin; stringwidth only sums the advances.
struct GlyphSink {
  bool measure = false;  // stringwidth
  Pen origin;            // user space
  Matrix ctm;
  PsPath* path = nullptr;
  bool appended = false;
  bool over_budget = false;  // an outline that did not fit the path's budget

  void append(PsPath&& placed) {
    if (!path_ops::path_has_room(*path, placed.size())) {
      over_budget = true;
      return;
    }
    append_path_to_current(*path, std::move(placed));
    appended = true;
  }

  // What a Type 3 glyph procedure painted becomes path.
  void painted(const vorn_graphics::DisplayList& list) {
    for (PsPath& placed : painted_outlines(list)) append(std::move(placed));
  }

  void glyph(const std::vector<PathSegment>* outline, const Matrix& gm, double wx, double wy) {
    if (!measure && outline && !outline->empty())
      append(ctm_transform_path(transform_segments(*outline, gm, origin.x, origin.y), ctm));
    const auto d = advance_through(gm, wx, wy);
    origin.x += d[0];
    origin.y += d[1];
  }
};

Status walk_charstrings(Context& ctx, std::span<const std::uint8_t> codes, EntityId font, const Matrix6& fm,
                        const PsObject& encoding, EntityId char_strings, bool has_metrics, EntityId metrics,
                        const Interpreter& interpret, GlyphSink& sink) {
  const EntityId owner = glyph_cache_owner(ctx, font);
  const Matrix gm = to_matrix(fm);
  for (const std::uint8_t code : codes) {
    const auto name = encoded_name(ctx, encoding, code);
    if (!name) continue;
    auto glyph = name_glyph(ctx, owner, char_strings, *name, interpret);
    if (!glyph) return fail(glyph.error());
    if (!*glyph) continue;
    // Only stringwidth honours Metrics; charpath places glyphs by their
    // charstring widths.
    if (sink.measure && has_metrics) {
      if (const auto w = get_metrics_width_type2(ctx, metrics, *name, code)) {
        sink.glyph(nullptr, gm, *w, 0);
        continue;
      }
    }
    sink.glyph((*glyph)->path.get(), gm, (*glyph)->width[0], (*glyph)->width[1]);
  }
  return kStatusOk;
}

// The glyphs show would draw, from the same sources and cache.
void walk_type42(Context& ctx, std::span<const std::uint8_t> codes, EntityId font, GlyphSink& sink) {
  const TrueTypeGlyphs source(ctx, font);
  const auto sfnt = source.tt.sfnt();
  const Matrix gm = scaled_by_upem(to_matrix(read_font_matrix(ctx, font)), source.tt.upem);
  const auto cs = ctx.dicts.get(font, ctx.well_known(WellKnown::CharStrings));
  const auto enc = ctx.dicts.get(font, ctx.well_known(WellKnown::Encoding));
  const bool usable = enc && enc->is(ObjType::Array) && cs && cs->is(ObjType::Dict);
  const EntityId owner = glyph_cache_owner(ctx, font);
  for (const std::uint8_t code : codes) {
    const auto c = usable ? type42_code(ctx, *enc, cs->entity(), code) : std::nullopt;
    if (!c) {
      sink.glyph(nullptr, gm, 500, 0);
      continue;
    }
    const auto glyph = sink.measure || !c->painted ? std::nullopt : type42_glyph(ctx, owner, source, c->gid, true);
    sink.glyph(glyph ? glyph->path.get() : nullptr, gm, truetype_advance(sfnt, c->gid), 0);
  }
}

Status walk_by_descendants(Context& ctx, std::span<const CompositeChar> chars, GlyphSink& sink);

// The CIDs of a composite font with a CMap (`root`, under the matrix
// `parents` of the composite fonts from it up to the root) in its CIDFont.
Status walk_cid_glyphs(Context& ctx, EntityId root, EntityId cidfont, const Matrix& parents,
                       std::span<const DecodedChar> decoded, GlyphSink& sink) {
  const bool vertical = sink.measure && writing_mode(ctx, root) == 1;
  const auto dw2 = get_dw2(ctx, cidfont);
  const double w1y = dw2 ? (*dw2)[1] : -1000.0;
  const Matrix descendant = parents.multiply(to_matrix(read_font_matrix(ctx, cidfont)));
  if (has_named_key(ctx, cidfont, "sfnts")) {
    check_glyph_cache(ctx, cidfont);
    const TrueTypeGlyphs source(ctx, cidfont);
    const auto sfnt = source.tt.sfnt();
    const Matrix gm = scaled_by_upem(descendant, source.tt.upem);
    for (const DecodedChar& c : decoded) {
      if (vertical) {
        sink.glyph(nullptr, gm, 0, w1y);
        continue;
      }
      const auto glyph = sink.measure ? std::nullopt : cid_truetype_glyph(ctx, cidfont, source, c.code, true);
      sink.glyph(glyph ? glyph->path.get() : nullptr, gm,
                 truetype_advance(sfnt, static_cast<std::uint16_t>(c.code & 0xFFFF)), 0);
    }
    return kStatusOk;
  }
  const auto cs = ctx.dicts.get(cidfont, ctx.well_known(WellKnown::CharStrings));
  const bool has_charstrings = cs && cs->is(ObjType::Dict);
  if (!has_charstrings && !sink.measure) return kInvalidFont;
  const Matrix& gm = descendant;
  const ByteStrings global = get_global_subrs(ctx, cidfont);
  const double dw = default_cid_width(ctx, cidfont);
  for (const DecodedChar& c : decoded) {
    const auto bytes =
        has_charstrings ? string_bytes(ctx, ctx.dicts.get(cs->entity(), vorn_core::DictKey::integer(c.code)))
                        : std::nullopt;
    std::optional<vorn_fonts::CharstringResult> r;
    if (bytes && !vertical) {
      const CidFdInfo fd = get_cid_fd_info(ctx, cidfont, c.code);
      auto run = run_cid_charstring(*bytes, fd, global, sink.measure);
      if (run) r = std::move(*run);
    }
    if (sink.measure) {
      if (vertical) sink.glyph(nullptr, gm, 0, w1y);
      else sink.glyph(nullptr, gm, r ? r->width.x : dw, r ? r->width.y : 0);
      continue;
    }
    // charpath passes over a CID without a glyph, or one that fails.
    if (!r) continue;
    sink.glyph(&r->path, gm, r->width.x, r->width.y);
  }
  return kStatusOk;
}

// Composite fonts with a CMap: the first descendant draws every CID (a base font
// draws each as the code in the descendant its font number selects).
Status walk_cids(Context& ctx, std::span<const std::uint8_t> codes, EntityId root, GlyphSink& sink) {
  const auto cidfont = first_descendant(ctx, root);
  if (!cidfont) return kInvalidFont;
  const auto decoded = decode_cmap_bytes(ctx, root, codes);
  if (is_base_font(ctx, *cidfont)) return walk_by_descendants(ctx, cmap_base_characters(ctx, root, decoded), sink);
  return walk_cid_glyphs(ctx, root, *cidfont, to_matrix(read_font_matrix(ctx, root)), decoded, sink);
}

// One glyph of a Type 3 font: its procedure runs with what it paints
// captured, which stringwidth drops and charpath turns into path; the width
// it declared. stringwidth takes a width that a glyph declared with
// setcachedevice before as it is.
std::expected<std::array<double, 2>, Status> walk_type3_glyph(Context& ctx, const Type3Font& t3, EntityId owner,
                                                             std::uint8_t code, GlyphSink& sink,
                                                             const std::optional<Matrix>& parents) {
  if (sink.measure)
    if (const auto width = cached_type3_width(ctx, owner, code)) return *width;
  std::expected<Type3Run, Status> run;
  vorn_graphics::DisplayList captured;
  {
    const Matrix ctm = ctx.gstate.ctm;
    CaptureScope capture(ctx, ctm);
    // The procedure sees the CTM show would give it.
    ctx.gstate.ctm = ctm;
    run = run_build_char(ctx, t3, code, sink.measure ? std::nullopt : std::optional<Pen>(sink.origin), parents);
    if (run && !sink.measure) captured = capture.finish();
  }
  glyph_procedure_ran(ctx, owner);
  if (!run) return std::unexpected(run.error());
  if (run->cache_device) cache_type3_width(ctx, owner, code, run->width);
  if (!sink.measure) sink.painted(captured);
  return run->width;
}

Status walk_type3(Context& ctx, std::span<const std::uint8_t> codes, const PsObject& font_obj, GlyphSink& sink) {
  const auto t3 = type3_font(ctx, font_obj, true);
  if (!t3) return fail(t3.error());
  const EntityId owner = glyph_cache_owner(ctx, font_obj.entity());
  const Matrix gm = linear_part(t3->font_matrix);
  for (const std::uint8_t code : codes) {
    const auto width = walk_type3_glyph(ctx, *t3, owner, code, sink, std::nullopt);
    if (!width) return width.error();
    sink.glyph(nullptr, gm, (*width)[0], (*width)[1]);
  }
  return kStatusOk;
}

// Characters of a composite font drawn by base fonts, each as its own kind,
// as show walks them: a character without a glyph adds nothing.
Status walk_by_descendants(Context& ctx, std::span<const CompositeChar> chars, GlyphSink& sink) {
  DescendantGlyphs glyphs;
  using Outcome = DescendantGlyphs::Outcome;
  for (const CompositeChar& c : chars) {
    if (!c.font) continue;
    if (c.cmap_font) {
      // A composite font with a CMap among the descendants: its CIDs.
      const DecodedChar cid{c.code, 0};
      VORN_TRY(walk_cid_glyphs(ctx, *c.cmap_font, *c.font, c.parents, std::span(&cid, 1), sink));
      continue;
    }
    const auto g = glyphs.glyph(ctx, *c.font, c.code);
    const Matrix p = c.parents.multiply(to_matrix(read_font_matrix(ctx, *c.font)));
    if (g.outcome == Outcome::Type3) {
      const auto t3 = type3_font(ctx, PsObject::dict(*c.font), true);
      if (!t3) return fail(t3.error());
      const auto width = walk_type3_glyph(ctx, *t3, glyph_cache_owner(ctx, *c.font), static_cast<std::uint8_t>(c.code),
                                          sink, c.parents);
      if (!width) return width.error();
      sink.glyph(nullptr, linear_part(p), (*width)[0], (*width)[1]);
      continue;
    }
    if (g.outcome != Outcome::Glyph) continue;
    sink.glyph(g.glyph.path.get(), g.upem > 0 ? scaled_by_upem(p, g.upem) : p, g.glyph.width[0], g.glyph.width[1]);
  }
  return kStatusOk;
}

// Composite fonts without a CMap: each character from its descendant.
Status walk_descendants(Context& ctx, std::span<const std::uint8_t> codes, EntityId root, GlyphSink& sink) {
  if (auto ok = check_fdepvector(ctx, root); !ok) return fail(ok.error());
  const auto chars = decode_composite(ctx, root, codes);
  return walk_by_descendants(ctx, chars, sink);
}

// charpath and stringwidth by the kind of font program, after the font readers.
Status walk(Context& ctx, std::span<const std::uint8_t> codes, GlyphSink& sink, bool needs_point) {
  if (!ctx.gstate.font || !ctx.gstate.font->is(ObjType::Dict)) return kInvalidFont;
  const PsObject font_obj = *ctx.gstate.font;
  const EntityId font = font_obj.entity();
  const FontProgramKind kind = font_program_kind(font_type_of(ctx, font));
  std::optional<FontInfo> t1;
  std::optional<Type2Info> t2;
  if (kind == FontProgramKind::Type1) {
    auto info = get_font_info_for(ctx, font);
    if (!info) return fail(info.error());
    t1 = *info;
  } else if (kind == FontProgramKind::Type2) {
    auto info = get_type2_info(ctx, font);
    if (!info) return fail(info.error());
    t2 = *info;
  }
  if (needs_point) {
    auto pen = start_pen(ctx);
    if (!pen) return fail(pen.error());
    sink.origin = *pen;
    sink.ctm = ctx.gstate.ctm;
  }
  if (t1)
    return walk_charstrings(ctx, codes, font, t1->font_matrix, t1->encoding, t1->char_strings, t1->has_metrics,
                            t1->metrics, type1_interpreter(ctx, *t1), sink);
  if (t2)
    return walk_charstrings(ctx, codes, font, t2->font_matrix, t2->encoding, t2->char_strings, t2->has_metrics,
                            t2->metrics, type2_interpreter(ctx, *t2), sink);
  if (kind == FontProgramKind::Type42) {
    walk_type42(ctx, codes, font, sink);
    return kStatusOk;
  }
  if (kind == FontProgramKind::Type3) return walk_type3(ctx, codes, font_obj, sink);
  return decodes_by_cmap(ctx, font) ? walk_cids(ctx, codes, font, sink) : walk_descendants(ctx, codes, font, sink);
}

std::vector<std::uint8_t> copy_string(const Context& ctx, const PsObject& s) {
  const auto b = ctx.strings.view(s);
  return {b.begin(), b.end()};
}

}  // namespace glyph_walking

Status op_charpath(Context& ctx) {
  if (ctx.op_stack.size() < 2) return kStackUnderflow;
  if (!ctx.op_stack.peek().is(ObjType::Boolean) || !ctx.op_stack.peek(1).is(ObjType::String)) return kTypeCheck;
  if (!ctx.op_stack.peek(1).readable()) return kInvalidAccess;
  if (!ctx.gstate.current_point) return fail(PsError::NoCurrentPoint);
  const auto codes = glyph_walking::copy_string(ctx, ctx.op_stack.peek(1));
  ctx.op_stack.pop_n(2);
  return render_charpath(ctx, codes);
}

Status op_stringwidth(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject s = ctx.op_stack.peek();
  if (!s.is(ObjType::String)) return kTypeCheck;
  if (!s.readable()) return kInvalidAccess;
  const auto codes = glyph_walking::copy_string(ctx, s);
  ctx.op_stack.pop_n(1);
  const auto w = string_width(ctx, codes);
  if (!w) return w.error();
  if (!ctx.op_stack.push(PsObject::real((*w)[0]))) return kStackOverflow;
  if (!ctx.op_stack.push(PsObject::real((*w)[1]))) return kStackOverflow;
  return kStatusOk;
}

namespace glyph_walking {

using namespace glyph_sources;

// The code the font's Encoding gives the glyph name, the first one that
// names it; none without an Encoding array.
std::optional<std::uint8_t> glyph_code(const Context& ctx, EntityId font, NameId name) {
  const auto enc = ctx.dicts.get(font, ctx.well_known(WellKnown::Encoding));
  if (!enc || !enc->is(ObjType::Array)) return std::nullopt;
  const auto items = ctx.arrays.view(*enc);
  for (std::size_t c = 0; c < items.size() && c < 256; ++c)
    if (items[c].is(ObjType::Name) && items[c].as_name() == name) return static_cast<std::uint8_t>(c);
  return std::nullopt;
}

// The glyph a glyphshow paints, for a device that writes text: as the
// text of the code that names it, where the Encoding has one, else as text
// of the glyph's name, which the writer gives a code of its own.
void glyphshow_element(Context& ctx, EntityId font, int font_type, NameId name,
                       const std::shared_ptr<const std::vector<PathSegment>>& outline, const Matrix& glyph,
                       double units_per_em, const Pen& pen, const PaintInfo& paint) {
  if (const std::optional<std::uint8_t> code = glyph_code(ctx, font, name))
    emit_text_element_with_fm(ctx, std::string(1, static_cast<char>(*code)), font, font_type, std::nullopt,
                              std::nullopt);
  else
    emit_text_element_with_fm(ctx, std::string(), font, font_type, std::nullopt, std::nullopt,
                              std::string(ctx.names.bytes(name).value_or("")));
  push_glyph_element(ctx, outline, glyph, units_per_em, pen.x, pen.y, paint.paint_type, paint.stroke_width, true);
}

// The current point after a glyph whose origin was the pen.
void move_past(Context& ctx, const Pen& pen, std::array<double, 2> advance) {
  ctx.gstate.current_point = device_origin(ctx.gstate.ctm, Pen{pen.x + advance[0], pen.y + advance[1]});
}

// glyphshow of a Type 42 font: CharStrings gives the glyph index.
Status glyphshow_type42(Context& ctx, EntityId font, NameId name) {
  const auto cs = ctx.dicts.get(font, ctx.well_known(WellKnown::CharStrings));
  if (!cs || !cs->is(ObjType::Dict)) return glyph_walking::kInvalidFont;
  const auto value = ctx.dicts.get(cs->entity(), name);
  if (!value) return fail(PsError::Undefined);
  const auto gid = static_cast<std::uint16_t>(value->is(ObjType::Integer) ? value->as_int() & 0xFFFF : 0);
  auto pen = start_pen(ctx);
  if (!pen) return fail(pen.error());
  const TrueTypeGlyphs source(ctx, font);
  const Matrix gm = scaled_by_upem(to_matrix(read_font_matrix(ctx, font)), source.tt.upem);
  const Matrix& ctm = ctx.gstate.ctm;
  const PaintInfo paint = get_paint_info(ctx, font, gm.a, gm.c, ctm.a, ctm.b);
  const auto glyph = type42_glyph(ctx, glyph_cache_owner(ctx, font), source, gid, true);
  if (!paint_ops::painting_discarded(ctx))
    glyphshow_element(ctx, font, 42, name, glyph ? glyph->path : nullptr, gm, source.tt.upem, *pen, paint);
  else
    ++ctx.unreplayable_discarded;  // its text record
  const double width = glyph ? glyph->width[0] : truetype_advance(source.tt.sfnt(), gid);
  move_past(ctx, *pen, advance_through(gm, width, 0));
  return kStatusOk;
}

// glyphshow of a Type 3 font: its glyph procedure paints the glyph.
Status glyphshow_type3(Context& ctx, const PsObject& font_obj, NameId name) {
  const auto t3 = type3_font_by_name(ctx, font_obj);
  if (!t3) return fail(t3.error());
  auto pen = start_pen(ctx);
  if (!pen) return fail(pen.error());
  // For a device that writes text the glyph is text, as the glyphs of show
  // are: its code (the Encoding's, where it has one), its name and what its
  // procedure paints.
  ProcedureNotes notes;
  const bool writes_text = vorn_graphics::font_capture_holder_of(ctx.device.get()) != nullptr;
  if (writes_text && !paint_ops::painting_discarded(ctx)) {
    const std::size_t before = graphics_state_ops::current_display_list(ctx).length();
    const std::uint8_t code = glyph_code(ctx, font_obj.entity(), name).value_or(0);
    emit_text_element_with_fm(ctx, std::string(1, static_cast<char>(code)), font_obj.entity(), 3, std::nullopt,
                              std::nullopt);
    notes.begin(ctx, before);
  }
  const auto origin = device_origin(ctx.gstate.ctm, *pen);
  const auto run = run_build_glyph(ctx, *t3, name, *pen);
  if (!run) return run.error();
  notes.glyph(ctx, std::string(ctx.names.bytes(name).value_or("")), origin, run->width, false);
  notes.finish(ctx);
  move_past(ctx, *pen, advance_through(linear_part(t3->font_matrix), run->width[0], run->width[1]));
  return kStatusOk;
}

// glyphshow of a font of charstrings, Type 2 or (any other FontType) Type 1.
Status glyphshow_charstrings(Context& ctx, EntityId font, NameId name) {
  const bool type2 = font_type_of(ctx, font) == 2;
  const auto cs = ctx.dicts.get(font, ctx.well_known(WellKnown::CharStrings));
  if (!cs || !cs->is(ObjType::Dict)) return glyph_walking::kInvalidFont;
  const auto value = ctx.dicts.get(cs->entity(), name);
  if (!value) return fail(PsError::Undefined);
  if (!value->is(ObjType::String)) return glyph_walking::kInvalidFont;
  const Matrix fm = to_matrix(read_font_matrix(ctx, font));
  auto pen = start_pen(ctx);
  if (!pen) return fail(pen.error());
  const Matrix& ctm = ctx.gstate.ctm;
  const PaintInfo paint = get_paint_info(ctx, font, fm.a, fm.c, ctm.a, ctm.b);
  Interpreter interpret;
  if (type2) {
    auto info = get_type2_info(ctx, font);
    if (!info) return fail(info.error());
    interpret = type2_interpreter(ctx, *info);
  } else {
    auto info = get_font_info_for(ctx, font);
    if (!info) return fail(info.error());
    interpret = type1_interpreter(ctx, *info);
  }
  auto found = name_glyph(ctx, glyph_cache_owner(ctx, font), cs->entity(), name, interpret);
  if (!found) return fail(found.error());
  if (!*found) return glyph_walking::kInvalidFont;
  // A copy: painting with a pattern may run its procedure, whose shows may
  // empty the cache the entry is in.
  const CachedGlyph glyph = **found;
  if (!paint_ops::painting_discarded(ctx))
    glyphshow_element(ctx, font, type2 ? 2 : 1, name, glyph.path, fm, kCharstringUnitsPerEm, *pen, paint);
  else
    ++ctx.unreplayable_discarded;  // its text record
  move_past(ctx, *pen, advance_through(fm, glyph.width[0], glyph.width[1]));
  return kStatusOk;
}

}  // namespace glyph_walking

Status op_glyphshow(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject name = ctx.op_stack.peek();
  if (!name.is(ObjType::Name)) return kTypeCheck;
  if (!ctx.gstate.current_point) return fail(PsError::NoCurrentPoint);
  if (!ctx.gstate.font || !ctx.gstate.font->is(ObjType::Dict)) return glyph_walking::kInvalidFont;
  ctx.op_stack.pop_n(1);
  const PsObject font_obj = *ctx.gstate.font;
  using glyph_sources::FontProgramKind;
  switch (glyph_sources::font_program_kind(glyph_sources::font_type_of(ctx, font_obj.entity()))) {
    case FontProgramKind::Type42: return glyph_walking::glyphshow_type42(ctx, font_obj.entity(), name.as_name());
    case FontProgramKind::Type3: return glyph_walking::glyphshow_type3(ctx, font_obj, name.as_name());
    default: return glyph_walking::glyphshow_charstrings(ctx, font_obj.entity(), name.as_name());
  }
}

constexpr OpDef kWalkDefinitions[] = {
    {"charpath", op_charpath},
    {"stringwidth", op_stringwidth},
    {"glyphshow", op_glyphshow},
};

}  // namespace

void append_path_to_current(PsPath& path, PsPath&& glyph) {
  if (glyph.empty()) return;
  auto it = glyph.begin();
  if (const auto* m = std::get_if<vorn_geometry::MoveTo>(&*it)) {
    path_ops::path_moveto(path, m->x, m->y);
    ++it;
  }
  path.insert(path.end(), std::make_move_iterator(it), std::make_move_iterator(glyph.end()));
}

Status render_charpath(Context& ctx, std::span<const std::uint8_t> codes) {
  glyph_walking::GlyphSink sink;
  PsPath path = ctx.gstate.path.get();
  sink.path = &path;
  const Status s = glyph_walking::walk(ctx, codes, sink, true);
  // A path past its budget stays as it was.
  if (sink.over_budget) return fail(PsError::LimitCheck);
  // Outlines appended before a failing charstring stay.
  if (sink.appended) ctx.gstate.path.mut() = std::move(path);
  if (failed(s)) return s;
  ctx.gstate.current_point = device_origin(sink.ctm, sink.origin);
  return kStatusOk;
}

std::expected<std::array<double, 2>, Status> string_width(Context& ctx, std::span<const std::uint8_t> codes) {
  glyph_walking::GlyphSink sink;
  sink.measure = true;
  const Status s = glyph_walking::walk(ctx, codes, sink, false);
  if (failed(s)) return std::unexpected(s);
  return std::array<double, 2>{sink.origin.x, sink.origin.y};
}

std::span<const OpDef> glyph_walk_definitions() { return kWalkDefinitions; }

}  // namespace vorn_ops::show_ops
