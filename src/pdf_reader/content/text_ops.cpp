// Showing text: the font selection through the page's font cache, the
// positioning and showing operators, the walk of a string through each
// kind of font, and the emission of glyph outlines by render mode.
//
// Fonts are resolved once per page and resource (cached by name, by
// object number, or for a dictionary written directly by its content,
// under keys that cannot be mistaken for one another);
// outlines come from the page's glyph cache, so a glyph shown many times
// is drawn once and only transformed afterwards.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>

#include "common/text.h"
#include "pdf_reader/content/font_resolve.h"
#include "pdf_reader/content/glyphs.h"
#include "pdf_reader/content/interpreter.h"
#include "pdf_reader/content/text_capture.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader {

using graphics_state::concat;

namespace {
namespace text_showing {

// Every font warning already printed, for the life of the process.
struct FontWarnings {
  std::mutex mutex;
  std::set<std::string> printed;
};

FontWarnings& font_warnings() {
  static FontWarnings w;
  return w;
}

void warn_font_once(const std::string& message) {
  FontWarnings& w = font_warnings();
  std::lock_guard lock(w.mutex);
  if (!w.printed.insert(message).second) return;
  std::fprintf(stderr, "warning: %s\n", message.c_str());
}

Matrix6 translate(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }

// The glyph-space units of the em of a font whose glyphs fm takes to text
// space; 0 when fm is singular.
double units_per_em(const Matrix6& fm) {
  const double scale = std::sqrt(std::fabs(fm[0] * fm[3] - fm[1] * fm[2]));
  return scale > 0 && std::isfinite(scale) ? 1.0 / scale : 0.0;
}

const font::FontMatrix& glyph_space_matrix(const PdfFont& f) {
  static constexpr font::FontMatrix kIdentity{1, 0, 0, 1, 0, 0};
  if (const auto* t1 = std::get_if<font::Type1PdfFont>(&f.value)) return t1->font_matrix;
  if (const auto* c = std::get_if<font::CffPdfFont>(&f.value)) return c->font_matrix;
  if (const auto* t3 = std::get_if<font::Type3PdfFont>(&f.value)) return t3->font_matrix;
  return kIdentity;
}

// Windows-1252 for 0x80..0x9F; the five holes keep their own value.
std::uint16_t cp1252(std::uint8_t c) {
  static constexpr std::uint16_t k80[32] = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  return c >= 0x80 && c <= 0x9F ? k80[c - 0x80] : c;
}

const std::array<std::uint8_t, 256>* code_lengths(const PdfFont& f) {
  if (const auto* t = std::get_if<font::CidTrueTypePdfFont>(&f.value)) return &t->code_lengths;
  if (const auto* c = std::get_if<font::CidCffPdfFont>(&f.value)) return &c->code_lengths;
  return nullptr;
}

std::uint8_t wmode(const PdfFont& f) {
  if (const auto* t = std::get_if<font::CidTrueTypePdfFont>(&f.value)) return t->wmode;
  if (const auto* c = std::get_if<font::CidCffPdfFont>(&f.value)) return c->wmode;
  return 0;
}

}  // namespace text_showing
}  // namespace

font::FontCacheKey font::FontCacheKey::resource(const ::vorn_pdf_reader::Bytes& name) { return {std::string(name.view())}; }
font::FontCacheKey font::FontCacheKey::object(std::uint32_t num) { return {num}; }
font::FontCacheKey font::FontCacheKey::direct(const PdfObj& font) { return {Direct{objects::content_key(font)}}; }

GlyphCache& ContentInterpreter::glyph_cache() {
  if (!glyphs_) glyphs_ = std::make_shared<GlyphCache>();
  return *glyphs_;
}

namespace {
namespace text_showing {
// What a document keeps of its pages' fonts and outlines at most: past
// it, the next page starts afresh, as a page of its own would. Text
// documents use a few dozen fonts; a font holds its whole program.
constexpr std::size_t kMaxKeptFonts = 64;
constexpr std::size_t kMaxKeptOutlineBytes = std::size_t{64} << 20;

// The font of last resort, made once for the process and shared, as it
// never changes, by every page of every document whose font cannot be had:
// a manual whose font objects were missing parsed its program again for
// every font of every page.
PdfFontRef fallback() {
  static const PdfFontRef font = []() -> PdfFontRef {
    auto f = font::fallback_font(nullptr);
    return f ? std::make_shared<const PdfFont>(std::move(*f)) : nullptr;
  }();
  return font;
}
}  // namespace text_showing
}  // namespace

void ContentInterpreter::use_kept_fonts(std::shared_ptr<KeptFonts> kept) {
  if (!kept) return;
  for (const auto& [num, font] : kept->fonts) font_cache.emplace(font::FontCacheKey::object(num), font);
  glyphs_ = std::move(kept->glyphs);
}

std::shared_ptr<KeptFonts> ContentInterpreter::kept_fonts() {
  auto kept = std::make_shared<KeptFonts>();
  for (const auto& [key, font] : font_cache)
    if (const auto* num = std::get_if<std::uint32_t>(&key.key); num && font) kept->fonts.emplace(*num, font);
  if (kept->fonts.size() > text_showing::kMaxKeptFonts ||
      (glyphs_ && (glyphs_->fonts() > text_showing::kMaxKeptFonts ||
                   glyphs_->bytes() > text_showing::kMaxKeptOutlineBytes)))
    return nullptr;
  kept->glyphs = std::move(glyphs_);
  return kept;
}

void ContentInterpreter::resolve_current_font(const Bytes& name) {
  using font::FontCacheKey;
  const auto fonts = resolve_resource_subdict("Font");
  const PdfObj* entry = fonts ? fonts->get(name.view()) : nullptr;
  const std::optional<PdfRef> ref = entry ? entry->as_ref() : std::nullopt;
  if (entry && !ref) {
    // A dictionary written in the resources is known by what it holds: the
    // resources of a Type 3 glyph, merged into the page's while it runs,
    // may give its name another font.
    const FontCacheKey key = FontCacheKey::direct(*entry);
    if (const auto it = font_cache.find(key); it != font_cache.end()) {
      current_font = it->second;
      return;
    }
    select_font(entry, key, name,
                "font /" + vorn_common::lossy_utf8(std::span<const std::uint8_t>(name.data(), name.size())));
    return;
  }
  const FontCacheKey by_name = FontCacheKey::resource(name);
  if (const auto it = font_cache.find(by_name); it != font_cache.end()) {
    if (!ref) {
      current_font = it->second;
      return;
    }
    if (const auto ot = font_cache.find(FontCacheKey::object(ref->num)); ot != font_cache.end()) {
      current_font = ot->second;
      return;
    }
  }
  select_font(entry, by_name, name,
              "font /" + vorn_common::lossy_utf8(std::span<const std::uint8_t>(name.data(), name.size())));
}

void ContentInterpreter::select_ext_gstate_font(const PdfObj& font) {
  using font::FontCacheKey;
  const std::optional<PdfRef> ref = font.as_ref();
  // A referenced font shares the entry Tf gives its object; a direct font
  // dictionary has no number and is known by what it holds, so that each
  // state's own font is drawn and one font set again is found again.
  const FontCacheKey key = ref ? FontCacheKey::object(ref->num) : FontCacheKey::direct(font);
  static const Bytes kShownName(std::string_view("(ExtGState Font)"));
  if (const auto it = font_cache.find(key); it != font_cache.end()) {
    current_font = it->second;
    // The font may have been resolved for an earlier page.
    note_text_font(kShownName, font, ref, current_font);
  } else {
    select_font(&font, key, kShownName, "ExtGState Font");
  }
  gstate.ext_gstate_font = current_font;
}

void ContentInterpreter::select_font(const PdfObj* entry, const font::FontCacheKey& key, const Bytes& name,
                                     const std::string& shown) {
  using font::FontCacheKey;
  const std::optional<PdfRef> ref = entry ? entry->as_ref() : std::nullopt;
  auto use_fallback = [&] {
    current_font = text_showing::fallback();
    if (current_font) font_cache[key] = current_font;
    else font_cache.erase(key);
  };
  if (!entry) {
    use_fallback();
    return;
  }
  if (ref)
    if (const auto ot = font_cache.find(FontCacheKey::object(ref->num)); ot != font_cache.end()) {
      current_font = ot->second;
      font_cache[key] = current_font;
      // The font may have been resolved for an earlier page.
      note_text_font(name, *entry, ref, current_font);
      return;
    }
  auto resolved = font::resolve_font(*entry, resolver, nullptr);
  if (!resolved && text_fonts) {
    // Text written in the font as the input names it needs no program: a
    // composite font no installed font stands in for keeps its text, drawn
    // in no face.
    auto dict = resolver.deref(*entry);
    const PdfDict* d = dict ? dict->dict_or_stream_dict() : nullptr;
    if (d && d->get_name("Subtype") == std::string_view("Type0"))
      if (auto named = font::resolve_type0(resolver, *d, font::MissingProgram::NoGlyphs)) {
        text_showing::warn_font_once(shown + ": " + resolved.error().message() +
                                     "; its text is written in the font as the input names it, drawn in no face");
        resolved = std::move(named);
      }
  }
  if (!resolved) {
    text_showing::warn_font_once(shown + ": " + resolved.error().message());
    use_fallback();
    return;
  }
  current_font = std::make_shared<const PdfFont>(std::move(*resolved));
  if (ref) font_cache[FontCacheKey::object(ref->num)] = current_font;
  font_cache[key] = current_font;
  note_text_font(name, *entry, ref, current_font);
}

void ContentInterpreter::note_text_font(const Bytes& name, const PdfObj& entry, std::optional<PdfRef> ref,
                                        const PdfFontRef& font) {
  if (!text_fonts || !font || text_font_of.contains(font.get())) return;
  std::string why;
  const std::optional<std::uint32_t> number = ref ? std::optional<std::uint32_t>(ref->num) : std::nullopt;
  const TextFont* text = text_capture::text_font(*text_fonts, number, entry, *font, resolver, why);
  text_font_of.emplace(font.get(), std::pair{font, text});
  if (!why.empty())
    text_showing::warn_font_once(
        "font /" + vorn_common::lossy_utf8(std::span<const std::uint8_t>(name.data(), name.size())) +
        ": its glyphs are written as outlines (" + why + ")" +
        (text ? "; its text is kept invisible above them" : ", its text cannot be searched"));
}

const TextFont* ContentInterpreter::text_font_for(const PdfFontRef& font) const {
  if (!text_fonts) return nullptr;
  const auto it = text_font_of.find(font.get());
  return it == text_font_of.end() ? nullptr : it->second.second;
}

GlyphText ContentInterpreter::glyph_text(const TextFont* text, std::int32_t mode) const {
  if (!text) return GlyphText::None;
  if (text->outlines) return GlyphText::Above;
  // Text filled plainly or invisible crosses as text (with the clip it
  // adds, which is made of its outlines); stroked, or painted by a
  // pattern or shading, it keeps its outlines, the text invisible above.
  if ((mode & 3) == 3) return GlyphText::Painted;
  if ((mode & 3) == 0 && !gstate.fill_pattern && !gstate.fill_shading) return GlyphText::Painted;
  return GlyphText::Above;
}

void ContentInterpreter::push_text(const TextFont& text, GlyphText how, std::string codes, const Matrix6& glyph,
                                   std::int32_t mode) {
  text_capture::push_glyph_text(*this, text, std::move(codes), glyph, how == GlyphText::Above || (mode & 3) == 3);
  glyph_text_written = how == GlyphText::Painted;
}

// ---- glyph emission ----

void ContentInterpreter::emit_text_glyph(const std::shared_ptr<const PsPath>& glyph, const Matrix6& g,
                                         double units_per_em, std::int32_t mode) {
  // Invisible text that adds no clip leaves nothing.
  if (!glyph || (mode & 7) == 3) return;
  PsPath outline = glyph->transform(graphics_state::to_matrix(g));
  if (outline.empty()) return;
  switch (mode & 3) {
    case 0: emit_text_fill(outline, glyph, g, units_per_em); break;
    case 1: emit_text_stroke(outline); break;
    case 2:
      emit_text_fill(outline, glyph, g, units_per_em);
      emit_text_stroke(outline);
      break;
    default: break;
  }
  if (mode & 4) {
    if (!text_clip) text_clip.emplace();
    if (!count_work(outline.size())) return;
    text_clip->insert(text_clip->end(), outline.begin(), outline.end());
  }
}

void ContentInterpreter::render_cid_glyph(const PdfFontRef& font, std::uint32_t cid, const Matrix6& fm,
                                          const TextRun& run, double word_spacing,
                                          std::optional<std::uint32_t> text_cid) {
  const auto c16 = static_cast<std::uint16_t>(cid);
  const bool cid_kind = text_showing::code_lengths(*font) != nullptr;
  const bool vertical = cid_kind && text_showing::wmode(*font) == 1;
  const std::shared_ptr<const PsPath>& outline = cid_kind ? glyph_cache().glyph_path_cid(font, c16)
                                                         : glyph_cache().glyph_path(font, static_cast<std::uint8_t>(cid));
  std::array<double, 3> vm{};
  if (vertical) vm = font::vertical_metrics_cid(*font, c16);
  const Matrix6 place = vertical ? Matrix6{run.size, 0, 0, run.size, -vm[1] * run.size / 1000, -vm[2] * run.size / 1000}
                                 : Matrix6{run.size * run.th, 0, 0, run.size, 0, run.rise};
  if (cid_kind) {
    const TextFont* text = text_font_for(font);
    if (const GlyphText how = glyph_text(text, run.mode); how != GlyphText::None) {
      // The written font's codes are the CIDs; a vertical font's glyphs
      // are placed where their horizontal origin falls. A glyph drawn for
      // a code of another CID keeps its outline, that CID's text above it.
      const bool other = text_cid && static_cast<std::uint16_t>(*text_cid) != c16;
      const auto code = other ? static_cast<std::uint16_t>(*text_cid) : c16;
      const char codes[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
      push_text(*text, other ? GlyphText::Above : how, std::string(codes, 2),
                concat(place, concat(gstate.text_matrix, gstate.ctm)), run.mode);
    }
  }
  if (outline) {
    emit_text_glyph(outline, concat(fm, concat(place, concat(gstate.text_matrix, gstate.ctm))),
                    text_showing::units_per_em(fm), run.mode);
  }
  glyph_text_written = false;
  if (vertical) {
    const double ty = run.size * vm[0] / 1000 + run.tc + word_spacing;
    gstate.text_matrix = concat(text_showing::translate(0, ty), gstate.text_matrix);
  } else {
    const double tx = (font::glyph_width_cid(*font, c16) * run.size + run.tc + word_spacing) * run.th;
    gstate.text_matrix = concat(text_showing::translate(tx, 0), gstate.text_matrix);
  }
}

void ContentInterpreter::render_unicode_glyph(std::uint8_t byte, const Matrix6& fm, const TextRun& run) {
  const std::uint16_t u = text_showing::cp1252(byte);
  double w = 0;
  if (current_font) {
    if (const auto& outline = glyph_cache().glyph_path_unicode(current_font, u))
      emit_text_glyph(outline,
                      concat(fm, concat(Matrix6{run.size * run.th, 0, 0, run.size, 0, run.rise},
                                        concat(gstate.text_matrix, gstate.ctm))),
                      text_showing::units_per_em(fm), run.mode);
    w = font::glyph_width_unicode(*current_font, u);
  }
  gstate.text_matrix = concat(text_showing::translate((w * run.size + run.tc) * run.th, 0), gstate.text_matrix);
}

void ContentInterpreter::show_text(std::span<const std::uint8_t> bytes) {
  if (!current_font) return;
  const PdfFontRef font = current_font;
  const TextRun run{gstate.font_size, gstate.char_spacing, gstate.word_spacing, gstate.text_rise,
                    gstate.horizontal_scaling, gstate.render_mode};
  const font::FontMatrix& fm_a = text_showing::glyph_space_matrix(*font);
  const Matrix6 fm{fm_a[0], fm_a[1], fm_a[2], fm_a[3], fm_a[4], fm_a[5]};
  const Matrix6 place{run.size * run.th, 0, 0, run.size, 0, run.rise};

  if (const auto* t3 = std::get_if<font::Type3PdfFont>(&font->value)) {
    const bool invisible = (run.mode & 3) == 3;
    // A device that writes text gets each glyph as text, with what its
    // procedure paints after it, whatever paints it (the procedure's own
    // operators paint a Type 3 glyph, not the rendering mode).
    const TextFont* text = text_font_for(font);
    for (const std::uint8_t c : bytes) {
      if (!count_work()) return;
      const Matrix6 glyph = concat(fm, concat(place, concat(gstate.text_matrix, gstate.ctm)));
      const std::optional<std::size_t> text_at =
          text ? text_capture::push_type3_glyph_text(*this, *text, c, glyph, t3->widths[c], invisible)
               : std::nullopt;
      if (!invisible && nesting_depth < kMaxNestingDepth)
        if (const auto it = t3->char_procs.find(c); it != t3->char_procs.end())
          run_type3_glyph(t3->resources, it->second, glyph);
      if (text_at) text_capture::finish_type3_glyph_text(*this, *text_at);
      const double w = t3->widths[c];
      const double tx = (w * fm[0] * run.size + run.tc + (c == 32 ? run.tw : 0)) * run.th;
      gstate.text_matrix = concat(text_showing::translate(tx, 0), gstate.text_matrix);
    }
    return;
  }

  const auto* lengths = text_showing::code_lengths(*font);
  if (!lengths) {
    const TextFont* text = text_font_for(font);
    const GlyphText how = glyph_text(text, run.mode);
    for (const std::uint8_t c : bytes) {
      if (!count_work()) return;
      if (how != GlyphText::None)
        push_text(*text, how, std::string(1, static_cast<char>(c)),
                  concat(place, concat(gstate.text_matrix, gstate.ctm)), run.mode);
      if (const auto& outline = glyph_cache().glyph_path(font, c))
        emit_text_glyph(outline, concat(fm, concat(place, concat(gstate.text_matrix, gstate.ctm))),
                        text_showing::units_per_em(fm), run.mode);
      glyph_text_written = false;
      const double tx = (font::glyph_width(*font, c) * run.size + run.tc + (c == 32 ? run.tw : 0)) * run.th;
      gstate.text_matrix = concat(text_showing::translate(tx, 0), gstate.text_matrix);
    }
    return;
  }

  const bool vertical = text_showing::wmode(*font) == 1;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (!count_work()) return;
    const std::uint8_t b = bytes[i];
    const std::uint8_t a = (*lengths)[b];
    if (a == 1) {
      render_cid_glyph(font, font::resolve_code_to_cid(*font, b), fm, run, b == 32 ? run.tw : 0);
      ++i;
      continue;
    }
    if (i + 1 == bytes.size()) {
      render_unicode_glyph(b, fm, run);
      return;
    }
    const std::size_t n = a == 0 ? 2 : a;
    const std::size_t m = std::max<std::size_t>(2, std::min(n, bytes.size() - i));
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < m; ++k) v = v << 8 | bytes[i + k];
    const std::uint32_t cid2 = font::resolve_code_to_cid(*font, v);
    std::uint32_t c = cid2;
    std::size_t used = m;
    double extra = 0;
    if ((cid2 & 0xFFFF) == 0 || (m > 2 && (cid2 & 0xFFFF) == (v & 0xFFFF))) {
      const std::uint32_t cid1 = font::resolve_code_to_cid(*font, b);
      if ((cid1 & 0xFFFF) != 0 && (cid1 & 0xFFFF) != b) {
        c = cid1;
        used = 1;
        extra = b == 32 ? run.tw : 0;
        v = b;
      }
    }
    if (font::has_cid_glyph(*font, static_cast<std::uint16_t>(c))) {
      render_cid_glyph(font, c, fm, run, extra);
    } else if ((v & 0xFF) != 0 && font::has_cid_glyph(*font, static_cast<std::uint16_t>(v & 0xFF))) {
      render_cid_glyph(font, (v & ~0xFFFFu) | (v & 0xFF), fm, run, extra, c);
    } else if (v > 255) {
      const auto u = static_cast<std::uint16_t>(v & 0xFFFF);
      const auto c16 = static_cast<std::uint16_t>(c);
      const auto vm = font::vertical_metrics_cid(*font, c16);
      const Matrix6 pl =
          vertical ? Matrix6{run.size, 0, 0, run.size, -vm[1] * run.size / 1000, -vm[2] * run.size / 1000} : place;
      // A CID the font has no glyph for is drawn by its character from the
      // font's cmap, which the written font cannot do: the outline stays,
      // the CID's text invisible above it.
      if (const TextFont* text = text_font_for(font); text && glyph_text(text, run.mode) != GlyphText::None) {
        const char codes[2] = {static_cast<char>(c16 >> 8), static_cast<char>(c16 & 0xFF)};
        push_text(*text, GlyphText::Above, std::string(codes, 2), concat(pl, concat(gstate.text_matrix, gstate.ctm)),
                  run.mode);
      }
      if (const auto& outline = glyph_cache().glyph_path_unicode(font, u))
        emit_text_glyph(outline, concat(pl, concat(gstate.text_matrix, gstate.ctm)), 1.0, run.mode);
      glyph_text_written = false;
      if (vertical)
        gstate.text_matrix =
            concat(text_showing::translate(0, extra + vm[0] / 1000 * run.size + run.tc), gstate.text_matrix);
      else
        gstate.text_matrix =
            concat(text_showing::translate((extra + font::glyph_width_cid(*font, c16) * run.size + run.tc) * run.th, 0),
                   gstate.text_matrix);
    } else if (used >= 2) {
      render_unicode_glyph(bytes[i + used - 2], fm, run);
      render_unicode_glyph(bytes[i + used - 1], fm, run);
    } else {
      render_unicode_glyph(b, fm, run);
    }
    i += used;
  }
}

// ---- operators ----

ContentResult ContentInterpreter::op_tf() {
  if (operands.size() < 2) return {};
  gstate.font_size = operands.back().number().value_or(12.0);
  if (const Bytes* name = operands[operands.size() - 2].name()) {
    gstate.font_name = *name;
    gstate.ext_gstate_font = nullptr;
    resolve_current_font(*name);
  }
  return {};
}

void ContentInterpreter::move_text_line(double tx, double ty, bool test_window) {
  gstate.text_line_matrix = concat(text_showing::translate(tx, ty), gstate.text_line_matrix);
  gstate.text_matrix = gstate.text_line_matrix;
  if (test_window && text_y_window) {
    const double f = gstate.text_matrix[5];
    if (f < text_y_window->first || f > text_y_window->second) skip_text = true;
  }
}

ContentResult ContentInterpreter::op_td() {
  double v[2];
  if (auto r = get_numbers(2, v); !r) return r;
  move_text_line(v[0], v[1], true);
  return {};
}

ContentResult ContentInterpreter::op_big_td() {
  double v[2];
  if (auto r = get_numbers(2, v); !r) return r;
  gstate.leading = -v[1];
  move_text_line(v[0], v[1], true);
  return {};
}

ContentResult ContentInterpreter::op_tm() {
  double v[6];
  if (auto r = get_numbers(6, v); !r) return r;
  gstate.text_matrix = {v[0], v[1], v[2], v[3], v[4], v[5]};
  gstate.text_line_matrix = gstate.text_matrix;
  if (text_y_window && (v[5] < text_y_window->first || v[5] > text_y_window->second)) skip_text = true;
  return {};
}

ContentResult ContentInterpreter::op_t_star() {
  move_text_line(0, -gstate.leading, false);
  return {};
}

ContentResult ContentInterpreter::op_tj() {
  if (operands.empty()) return {};
  if (const Bytes* s = operands.back().string()) {
    const Bytes text = *s;
    show_text(std::span<const std::uint8_t>(text.data(), text.size()));
  }
  return {};
}

ContentResult ContentInterpreter::op_big_tj() {
  if (operands.empty() || !operands.back().array()) return {};
  const PdfArray items = *operands.back().array();
  const bool vertical = current_font && text_showing::wmode(*current_font) == 1;
  for (const PdfObj& item : items) {
    if (const Bytes* s = item.as_string()) {
      show_text(std::span<const std::uint8_t>(s->data(), s->size()));
    } else if (const auto n = item.as_number()) {
      if (!count_work()) return {};
      const double d = -*n / 1000.0 * gstate.font_size;
      gstate.text_matrix =
          concat(vertical ? text_showing::translate(0, d) : text_showing::translate(d * gstate.horizontal_scaling, 0),
                 gstate.text_matrix);
    }
  }
  return {};
}

namespace {
namespace text_showing {

ContentResult op_tf(ContentInterpreter& in, Lexer&) { return in.op_tf(); }
ContentResult op_td(ContentInterpreter& in, Lexer&) { return in.op_td(); }
ContentResult op_big_td(ContentInterpreter& in, Lexer&) { return in.op_big_td(); }
ContentResult op_tm(ContentInterpreter& in, Lexer&) { return in.op_tm(); }
ContentResult op_t_star(ContentInterpreter& in, Lexer&) { return in.op_t_star(); }
ContentResult op_tj(ContentInterpreter& in, Lexer&) { return in.op_tj(); }
ContentResult op_big_tj(ContentInterpreter& in, Lexer&) { return in.op_big_tj(); }

ContentResult op_show_quote(ContentInterpreter& in, Lexer&) {
  (void)in.op_t_star();
  return in.op_tj();
}

ContentResult op_show_double_quote(ContentInterpreter& in, Lexer&) {
  const auto& ops = in.operands;
  if (ops.size() < 3) return {};
  in.gstate.word_spacing = ops[ops.size() - 3].number().value_or(0.0);
  in.gstate.char_spacing = ops[ops.size() - 2].number().value_or(0.0);
  (void)in.op_t_star();
  return in.op_tj();
}

}  // namespace text_showing
}  // namespace

namespace content_ops {

void select_ext_gstate_font(ContentInterpreter& in, const PdfObj& font) { in.select_ext_gstate_font(font); }

void register_text_operators(ContentOperatorTable& t) {
  t.select_font = select_ext_gstate_font;
  t.set(ContentOp::Tf, text_showing::op_tf);
  t.set(ContentOp::Td, text_showing::op_td);
  t.set(ContentOp::TD, text_showing::op_big_td);
  t.set(ContentOp::Tm, text_showing::op_tm);
  t.set(ContentOp::T_star, text_showing::op_t_star);
  t.set(ContentOp::Tj, text_showing::op_tj);
  t.set(ContentOp::TJ, text_showing::op_big_tj);
  t.set(ContentOp::quote, text_showing::op_show_quote);
  t.set(ContentOp::double_quote, text_showing::op_show_double_quote);
}

}  // namespace content_ops
}  // namespace vorn_pdf_reader
