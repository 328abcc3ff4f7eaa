#include "pdf_writer/content_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "codecs/sha256.h"
#include "common/numeric.h"
#include "graphics/carried_object.h"
#include "graphics/display_list.h"
#include "pdf_writer/carried_objects.h"
#include "pdf_writer/font_embedder.h"
#include "pdf_writer/font_refs.h"
#include "pdf_writer/font_tracker.h"
#include "pdf_writer/procedure_fonts.h"
#include "pdf_writer/text_ops.h"

namespace vorn_pdf_writer {
namespace content_stream {

namespace {

using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;

namespace content_building {

constexpr std::string_view kIntentNames[] = {"RelativeColorimetric", "AbsoluteColorimetric", "Perceptual",
                                             "Saturation"};

// A key no element makes: the value in force is not known (the PDF state
// came back from a Q to one the tracker no longer holds).
const std::string kUnknownKey = std::string("\x01?", 2);

// What the PDF state returns to at a Q: the parameters the tracker held
// when the matching q was written.
struct ParamSnapshot {
  bool transfer = false, halftone = false, bg_ucr = false;
  double fill_alpha = 1.0, stroke_alpha = 1.0;
  std::uint8_t blend_mode = 0;
  std::uint8_t overprint = 0;
  std::uint8_t rendering_intent_in_force = 0;

  static ParamSnapshot of(const GState& s) {
    return {!s.transfer_key.empty(), !s.halftone_key.empty(), !s.bg_ucr_key.empty(),
            s.fill_alpha,           s.stroke_alpha,          s.blend_mode,
            s.overprint,            s.rendering_intent_in_force};
  }
  // After GState::reset(): a parameter that was set before the q may still
  // be in force, so it becomes unknown and the next element selects its
  // own (or the reset) state.
  void apply(GState& s) const {
    if (transfer) s.transfer_key.assign(kUnknownKey.begin(), kUnknownKey.end());
    if (halftone) s.halftone_key.assign(kUnknownKey.begin(), kUnknownKey.end());
    if (bg_ucr) s.bg_ucr_key.assign(kUnknownKey.begin(), kUnknownKey.end());
    s.fill_alpha = fill_alpha;
    s.stroke_alpha = stroke_alpha;
    s.blend_mode = blend_mode;
    s.overprint = overprint;
    s.rendering_intent_in_force = rendering_intent_in_force;
  }
};

// The fonts a stream's text used, by resource number: a flag a font, as
// every run notes its own, and read in order of number.
struct UsedFonts {
  std::vector<bool> used;
  // Runs come in stretches of one font.
  std::size_t last = SIZE_MAX;
  void insert(std::size_t font) {
    if (font == last) return;
    last = font;
    if (font >= used.size()) used.resize(font + 1);
    used[font] = true;
  }
  // The fonts' resource names, in order of number.
  void names_into(const FontTracker& tracker, std::vector<std::string>& out) const {
    for (std::size_t i = 0; i < used.size(); ++i)
      if (used[i]) out.push_back(tracker.fonts()[i].resource_name);
  }
};

// Soft masks nest through their mask lists; deeper ones are written as
// their content alone.
constexpr std::uint32_t kMaxMaskDepth = 16;

void font_pass(const DisplayList& list, std::size_t first, std::size_t last, std::uint32_t pattern_depth,
               FontTracker& tracker);
void look_up_widths(FontUsage& u);

// The colours a form paints in when it paints nothing but fills in one
// colour and strokes in one colour: most often the colours in force at
// its Do, which the form sets none of (a plot's marker, painted under
// each point's colour). Set before the Do instead of in the form, they
// leave one form for all its uses. A form with text, images, shadings,
// patterns, masks or forms of its own keeps its colours. The alpha and
// blend mode the marker takes from its Do go before it alike when every
// paint has the same ones, and the line width, caps, joins and dashes
// when every stroke has the same: the PDF keeps these as numbers, read
// where the path is painted, so that set before the form's matrix they
// stroke as they would within it. So do the overprint flag, the rendering
// intent and the transfer, halftone and black generation when every paint
// has the same, which a form takes from its Do as they are.
struct FormColors {
  const vorn_graphics::FillParams* fill = nullptr;
  const vorn_graphics::StrokeParams* stroke = nullptr;
  bool alpha_blend = true;
  bool line_state = true;
  bool paint_state = true;
  // The form holds fills and strokes that share a group (a translucent
  // path filled and stroked by one operator), to be painted as they come.
  bool paint_groups = false;
};

// A group that composites its fills and strokes as painting them one
// after the other would (a translucent path filled and stroked by one
// operator): opaque, in the normal blend mode, not knockout and in the
// space around it, holding fills and strokes that blend normally and do
// not overprint. Where no soft mask is in force (which would mask the
// group whole, and the paints one by one) it can go, and its paint then
// takes the alpha in force around it.
bool paints_as_its_content(const DisplayElement::Group& g) {
  const vorn_graphics::GroupParams& p = g.params;
  if (p.form_matrix || p.carried || p.shading_on_device || p.knockout || vorn_common::clamp01(p.alpha) != 1.0 ||
      p.blend_mode != 0 || p.color_family != vorn_graphics::ColorFamily::Unspecified || g.content.elements.empty())
    return false;
  return std::all_of(g.content.elements.begin(), g.content.elements.end(), [](const DisplayElement& e) {
    if (const auto* f = e.get_if<DisplayElement::Fill>()) return f->params.blend_mode == 0 && !f->params.overprint;
    if (const auto* s = e.get_if<DisplayElement::Stroke>()) return s->params.blend_mode == 0 && !s->params.overprint;
    return false;
  });
}

bool same_line_state(const vorn_graphics::StrokeParams& a, const vorn_graphics::StrokeParams& b) {
  return a.line_width == b.line_width && a.line_cap == b.line_cap && a.line_join == b.line_join &&
         a.miter_limit == b.miter_limit && a.dash == b.dash && a.dash_phase == b.dash_phase;
}

// Whether two paints select the same overprint flag, rendering intent,
// and the very tables and screens of their transfer, halftone and black
// generation (which the stream tells apart by their storage).
template <class A, class B>
bool same_paint_state(const A& a, const B& b) {
  const auto same_four = [](const auto& p, const auto& q) { return (!p && !q) || (p && q && *p == *q); };
  return a.overprint == b.overprint && a.rendering_intent == b.rendering_intent &&
         a.transfer.single == b.transfer.single && same_four(a.transfer.per_component, b.transfer.per_component) &&
         a.halftone.screen == b.halftone.screen && same_four(a.halftone.per_colorant, b.halftone.per_colorant) &&
         a.bg_ucr.black_generation == b.bg_ucr.black_generation &&
         a.bg_ucr.undercolor_removal == b.bg_ucr.undercolor_removal;
}

// Whether two paints write the same colour: the same spot colour, or
// device colours that quantise alike.
template <class Params>
bool same_paint_color(const Params& a, const Params& b) {
  if (static_cast<bool>(a.spot) != static_cast<bool>(b.spot)) return false;
  if (a.spot) {
    const vorn_graphics::SpotColor& x = *a.spot;
    const vorn_graphics::SpotColor& y = *b.spot;
    return x.tints == y.tints && x.space.names == y.space.names && x.space.alternate == y.space.alternate &&
           x.space.tint == y.space.tint;
  }
  const QuantizedColor p = color_to_pdf(a.color);
  const QuantizedColor q = color_to_pdf(b.color);
  return p.kind == q.kind && p.c == q.c;
}

// The line width, caps, joins, miter limit and dashes a stream holds.
void copy_line_state(const GState& from, GState& to) {
  to.line_width = from.line_width;
  to.line_cap = from.line_cap;
  to.line_join = from.line_join;
  to.miter_limit = from.miter_limit;
  to.dash = from.dash;
  to.dash_phase = from.dash_phase;
}

// Whether a form's list starts with a clip to its own box, as a PDF's form
// is read, which the written form's BBox clips to already.
bool clips_to_box(const DisplayList& list, const vorn_graphics::Rect4& b) {
  const auto* c = list.elements.empty() ? nullptr : list.elements.front().get_if<DisplayElement::Clip>();
  if (!c || c->params.stroke || !std::all_of(b.begin(), b.end(), [](double v) { return std::isfinite(v); }) ||
      !(b[2] > b[0]) || !(b[3] > b[1]))
    return false;
  const vorn_graphics::PsPath& path = c->path.path();
  if (path.size() != 5 || !std::holds_alternative<vorn_geometry::ClosePath>(path.back())) return false;
  const double xs[4] = {b[0], b[2], b[2], b[0]}, ys[4] = {b[1], b[1], b[3], b[3]};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto* move = std::get_if<vorn_geometry::MoveTo>(&path[i]);
    const auto* line = std::get_if<vorn_geometry::LineTo>(&path[i]);
    if (i == 0 ? !move : !line) return false;
    const double x = move ? move->x : line->x, y = move ? move->y : line->y;
    if (x != xs[i] || y != ys[i]) return false;
  }
  return true;
}

// The overprint flag, rendering intent, transfer, halftone and black
// generation a stream holds.
void copy_paint_state(const GState& from, GState& to) {
  to.transfer_key = from.transfer_key;
  to.halftone_key = from.halftone_key;
  to.bg_ucr_key = from.bg_ucr_key;
  to.overprint = from.overprint;
  to.rendering_intent = from.rendering_intent;
  to.rendering_intent_in_force = from.rendering_intent_in_force;
}

// With `groups`, groups that paint as their content are looked into.
std::optional<FormColors> form_colors(const DisplayList& list, bool groups) {
  FormColors colors;
  // The blend mode of the first paint, as an ExtGState names it.
  std::optional<std::uint8_t> blend;
  const auto join = [&](const auto& params, auto*& seen) {
    if (params.glyph_outline) return false;
    if (!seen) seen = &params;
    colors.paint_state = colors.paint_state && same_paint_state(*seen, params);
    const std::uint8_t bm = params.blend_mode < kBlendModeCount ? params.blend_mode : 0;
    if (!blend) blend = bm;
    colors.alpha_blend = colors.alpha_blend && *blend == bm &&
                         vorn_common::clamp01(seen->alpha) == vorn_common::clamp01(params.alpha);
    return same_paint_color(*seen, params);
  };
  const auto paint = [&](const DisplayElement& e) {
    if (const auto* f = e.get_if<DisplayElement::Fill>()) return join(f->params, colors.fill);
    const auto* s = e.get_if<DisplayElement::Stroke>();
    if (!s || !join(s->params, colors.stroke)) return false;
    colors.line_state = colors.line_state && same_line_state(*colors.stroke, s->params);
    return true;
  };
  for (const DisplayElement& e : list.elements) {
    if (e.kind() == DisplayElement::kClip || e.kind() == DisplayElement::kInitClip) continue;
    if (const auto* g = e.get_if<DisplayElement::Group>(); g && groups && paints_as_its_content(*g)) {
      colors.paint_groups = true;
      for (const DisplayElement& inner : g->content.elements)
        if (!paint(inner)) return std::nullopt;
    } else if (!paint(e)) {
      return std::nullopt;
    }
  }
  if (!colors.fill && !colors.stroke) return std::nullopt;
  if (colors.fill && colors.stroke) colors.paint_state = colors.paint_state && same_paint_state(*colors.fill, *colors.stroke);
  // Painted in a group, alphas that differ stay in it.
  if (colors.paint_groups && !colors.alpha_blend) return std::nullopt;
  return colors;
}

// A text record's transfer, halftone and black generation: the default
// (empty) states where the page set none.
const vorn_graphics::TextPaintStates& paint_states_of(const vorn_graphics::TextParams& t) {
  static const vorn_graphics::TextPaintStates kDefaultStates;
  return t.paint_states ? *t.paint_states : kDefaultStates;
}

// What a font's text reads of it: whether it can be embedded, and whether
// its widths are exact: given by its program, or those its glyph
// procedures were written with, to the fraction. (Type 3 fonts of one
// FontName, or of none, share one font of glyph procedures in the glyph
// space chosen for the first: a thousandth of another's text space can be
// an em of its glyphs, far too coarse a step for the adjustments that
// place its text.)
void settle_font_facts(FontUsage& u) {
  u.embeddable = font_embedder::font_is_embeddable(u);
  u.exact_widths = u.procedures || font_embedder::has_given_widths(u.font());
}

// The fonts made ready for a page's text so far, by resource number, and
// the one made ready last unless it is a Type 3 font (a page's runs come
// in stretches of one font).
struct PageFonts {
  std::vector<bool> ready;
  std::size_t last = SIZE_MAX;
  // By resource number, the codes and dictionaries a font had at its last
  // look-up of widths: a batch after one that added neither looks up none.
  std::vector<std::pair<std::size_t, std::size_t>> looked_up;
  void look_up(std::size_t n, FontUsage& u) {
    if (looked_up.size() <= n) looked_up.resize(n + 1, {SIZE_MAX, SIZE_MAX});
    const std::pair<std::size_t, std::size_t> now{u.codes.size(), u.captures.size()};
    if (looked_up[n] == now) return;
    look_up_widths(u);
    looked_up[n] = now;
  }
};

// The state of one build beside the tracker and the result.
struct PageBuild {
  ContentStreamResult result;
  GState state;
  Bytes& out;
  std::uint32_t clip_depth = 0;
  // The clips the stream has open, each with the state its q saved, and
  // the clips the list asks for next. The list's clip elements only change
  // what is asked for; the stream follows when something is painted, so
  // that a clip taken away and put back as it was (a grestore or a
  // cliprestore around every run of text) is written once for all the
  // painting it encloses.
  struct OpenClip {
    const vorn_graphics::PsPath* path;
    vorn_graphics::FillRule rule;
    ParamSnapshot snap;
  };
  std::vector<OpenClip> open_clips;
  std::vector<std::pair<const vorn_graphics::PsPath*, vorn_graphics::FillRule>> wanted_clips;
  bool clips_pending = false;
  // An InitClip with no clip open or asked for: nothing to write, but the
  // tracker forgets what it held, as after any InitClip.
  bool reset_pending = false;
  std::vector<const vorn_graphics::TextParams*> text_batch;
  // What the tracker gave each run of the batch, found as it joined.
  std::vector<FontTracker::WrittenRun> text_written;
  // The text object the batches leave open, ended before anything else is
  // written.
  text_ops::TextObject text_object;
  std::uint32_t batch_font = 0;
  // The font the batch is written in, by resource number.
  std::optional<std::size_t> batch_usage;
  bool previous_text = false;
  FontTracker& tracker;
  PatternLists patterns;
  // Cells around this stream; 0 for a page.
  std::uint32_t depth = 0;
  // Whether the glyph outlines that follow stand for text the stream
  // writes visibly in its font (a run of an embeddable font just before
  // them), and so are not drawn. Outlines that no such run stands for are
  // drawn: those of fonts written invisibly, and glyphs painted without a
  // text record (a PDF page's text, glyphshow of an unencoded name).
  bool outlines_covered = false;
  UsedFonts used_fonts;
  // For a page's build, which tracks each run as it meets it (while the
  // record is in the cache), the fonts made ready for the page's text;
  // none for builds of runs tracked before them.
  PageFonts* page_fonts = nullptr;
  // Where the tracker's fonts were as the batch began.
  const FontUsage* batch_fonts = nullptr;

  PageBuild(Bytes& buffer, FontTracker& t, std::uint32_t d) : out(buffer), tracker(t), depth(d) {}

  // A batch changes colours, spaces and the line width behind the
  // tracker's back.
  // With `keep_open`, the next batch (of another font, in the same paint)
  // may continue the text object.
  void flush_text_batch(bool keep_open = false) {
    if (text_batch.empty()) {
      if (!keep_open) {
        const std::size_t text_start = out.size();
        text_ops::end_text_object(out, text_object);
        result.text_bytes += out.size() - text_start;
      }
      return;
    }
    // A batch shares one alpha and blend mode (runs that differ start a
    // batch of their own), selected before its text object.
    const vorn_graphics::TextParams& first = *text_batch.front();
    if (page_fonts) {
      // The widths of every code the batch shows can be looked up now.
      // The fonts its runs were given move when a later run adds one, and
      // their widths when the look-up makes a table for a dictionary.
      bool moved = tracker.fonts().data() != batch_fonts;
      if (const FontTracker::WrittenRun& w = text_written.front(); w.usage) {
        FontUsage& u = tracker.fonts()[w.usage_number];
        const auto* tables = u.capture_widths.data();
        const std::size_t count = u.capture_widths.size();
        page_fonts->look_up(w.usage_number, u);
        moved = moved || tables != u.capture_widths.data() || count != u.capture_widths.size();
      }
      if (moved)
        for (FontTracker::WrittenRun& w : text_written) tracker.refresh(w);
    }
    text_paint_states(first);
    // Mostly the ones in force, which the tracker holds as they are
    // written: then there is nothing to select.
    if (first.fill_alpha != state.fill_alpha || first.stroke_alpha != state.stroke_alpha ||
        first.blend_mode != state.blend_mode) {
      emit_alpha_blend(out, false, first.fill_alpha, first.blend_mode, state, result.ext_gstates, gs_keys);
      emit_alpha_blend(out, true, first.stroke_alpha, first.blend_mode, state, result.ext_gstates, gs_keys);
    }
    const std::size_t text_start = out.size();
    text_ops::emit_text_batch(out, text_batch, text_written, tracker, !uncoloured,
                              cell ? nullptr : &text_object);
    if (!keep_open) text_ops::end_text_object(out, text_object);
    result.text_bytes += out.size() - text_start;
    state.fill_color = QuantizedColor{};
    state.stroke_color = QuantizedColor{};
    state.fill_cs.reset();
    state.stroke_cs.reset();
    state.line_width = -1.0;
    text_batch.clear();
    text_written.clear();
  }

  void rendering_intent(std::uint8_t intent) {
    if (intent == state.rendering_intent) return;
    state.rendering_intent = intent;
    if (intent > 3) return;
    state.rendering_intent_in_force = intent;
    out.push_back('/');
    append(out, kIntentNames[intent]);
    append(out, " ri\n");
  }

  void paint_state(const vorn_graphics::TransferState& transfer, const vorn_graphics::HalftoneState& halftone,
                   const vorn_graphics::BgUcrState& bg_ucr, std::uint8_t intent, bool overprint) {
    emit_transfer(out, transfer, state, result.ext_gstates, gs_keys, result.transfers);
    emit_halftone(out, halftone, state, result.ext_gstates, gs_keys, result.halftones);
    emit_bg_ucr(out, bg_ucr.black_generation, bg_ucr.undercolor_removal, state, result.ext_gstates, gs_keys,
                result.bg_ucrs);
    rendering_intent(intent);
    emit_overprint(out, overprint ? 1 : 0, state, result.ext_gstates, gs_keys);
  }

  // A batch's paint state (one for all its runs), selected as a fill's is
  // and in the same order. A record without a transfer, halftone or black
  // generation holds the default states, which a page that never sets one
  // has in force already. The rendering intent and the overprint flag
  // change nothing of text that paints nothing, which leaves the ones in
  // force.
  void text_paint_states(const vorn_graphics::TextParams& t) {
    if (t.paint_states || !state.transfer_key.empty() || !state.halftone_key.empty() ||
        !state.bg_ucr_key.empty()) {
      const vorn_graphics::TextPaintStates& states = paint_states_of(t);
      emit_transfer(out, states.transfer, state, result.ext_gstates, gs_keys, result.transfers);
      emit_halftone(out, states.halftone, state, result.ext_gstates, gs_keys, result.halftones);
      emit_bg_ucr(out, states.bg_ucr.black_generation, states.bg_ucr.undercolor_removal, state, result.ext_gstates,
                  gs_keys, result.bg_ucrs);
    }
    if (!selects_intent_or_overprint(t.rendering_intent, t.overprint) || !batch_paints()) return;
    intent_and_overprint(t.rendering_intent, t.overprint);
  }

  // Whether an element painted under this intent and overprint flag has
  // to select either: the intent is compared with the one the PDF state
  // holds (which a Q brings back), not with the last one written, so that
  // a page that sets neither writes none after a clip's Q.
  bool selects_intent_or_overprint(std::uint8_t intent, bool overprint) const {
    return intent != state.rendering_intent_in_force || (overprint ? 1 : 0) != state.overprint;
  }

  // The rendering intent and overprint flag of text, an image or a
  // pattern fill, selected in a fill's order.
  void intent_and_overprint(std::uint8_t intent, bool overprint) {
    if (intent != state.rendering_intent_in_force) rendering_intent(intent);
    emit_overprint(out, overprint ? 1 : 0, state, result.ext_gstates, gs_keys);
  }

  // Whether the batch shows any of its runs: its font is carried by the
  // file (else its outlines are drawn and the text is invisible), and a
  // run is neither painted as outlines (by a pattern) nor left to glyph
  // procedures that stay on the page.
  bool batch_paints() const {
    const FontUsage* u = text_written.front().usage;
    if (!u || !u->embeddable) return false;
    return std::any_of(text_batch.begin(), text_batch.end(), [&](const vorn_graphics::TextParams* run) {
      if (run->invisible) return false;
      if (!u->procedures) return true;
      const ProcedureRun* plan = tracker.procedure_run(*run);
      return plan && plan->visible;
    });
  }

  void fill_parameters(const vorn_graphics::FillParams& p) {
    paint_state(p.transfer, p.halftone, p.bg_ucr, p.rendering_intent, p.overprint);
    emit_alpha_blend(out, false, p.alpha, p.blend_mode, state, result.ext_gstates, gs_keys);
    // Else the colour is the pattern fill's, or the one in force where the
    // form is painted.
    if (!uncoloured) select_fill_color(p);
  }

  void select_fill_color(const vorn_graphics::FillParams& p) {
    if (p.spot) {
      emit_fill_color_spot(out, *p.spot, state, spot_names, result.spot_color_spaces);
      return;
    }
    if (state.fill_cs) {
      state.fill_cs.reset();
      state.fill_color = QuantizedColor{};
    }
    emit_fill_color(out, p.color, state);
  }

  void stroke_parameters(const vorn_graphics::StrokeParams& p) {
    paint_state(p.transfer, p.halftone, p.bg_ucr, p.rendering_intent, p.overprint);
    emit_alpha_blend(out, true, p.alpha, p.blend_mode, state, result.ext_gstates, gs_keys);
    if (!uncoloured) select_stroke_color(p);
    emit_line_state(out, p, state);
  }

  void select_stroke_color(const vorn_graphics::StrokeParams& p) {
    if (p.spot) {
      emit_stroke_color_spot(out, *p.spot, state, spot_names, result.spot_color_spaces);
      return;
    }
    if (state.stroke_cs) {
      state.stroke_cs.reset();
      state.stroke_color = QuantizedColor{};
    }
    emit_stroke_color(out, p.color, state);
  }

  // A form's paint state selected before its Do, as text selects its
  // intent: by the one in force, which a Q brings back. Gives the intent.
  template <class Params>
  std::uint8_t form_paint_state(const Params& p) {
    emit_transfer(out, p.transfer, state, result.ext_gstates, gs_keys, result.transfers);
    emit_halftone(out, p.halftone, state, result.ext_gstates, gs_keys, result.halftones);
    emit_bg_ucr(out, p.bg_ucr.black_generation, p.bg_ucr.undercolor_removal, state, result.ext_gstates, gs_keys,
                result.bg_ucrs);
    intent_and_overprint(p.rendering_intent, p.overprint);
    return p.rendering_intent;
  }

  // A Q that returns the PDF state to the snapshot taken at its q.
  void restore_after_q(const ParamSnapshot& snap) {
    state.reset();
    snap.apply(state);
  }

  // A smooth shading is painted under the intent and overprint flag of
  // its operator, and composites with its alpha and blend mode, selected
  // outside the q as an image's are.
  template <class Params>
  void shading_line(const Params& p) {
    intent_and_overprint(p.rendering_intent, p.overprint);
    emit_alpha_blend(out, false, p.alpha, p.blend_mode, state, result.ext_gstates, gs_keys);
    const std::size_t n = result.shadings.size();
    const std::array<double, 6>& ctm = p.ctm;
    append(out, "q ");
    if (!is_identity(ctm)) {
      emit_matrix(out, ctm);
      append(out, " cm ");
    }
    append(out, "/Sh");
    append_uint(out, n);
    append(out, " sh Q\n");
    result.shadings.push_back(ShadingRef{p});
  }

  void image(const DisplayElement::Image& im) {
    const std::size_t n = result.images.size();
    static const Bytes kNoSamples;
    const Bytes& samples = im.samples ? *im.samples : kNoSamples;
    std::optional<ImageXObject> as_jpeg = image_ops::convert_jpeg_image(im.jpeg, im.params);
    ImageXObject x = as_jpeg ? std::move(*as_jpeg) : image_ops::convert_image(samples, im.params);
    // An image (an image mask too) is painted under the intent and
    // overprint flag of its operator, and composites with its alpha and
    // blend mode, as a fill does.
    intent_and_overprint(im.params.rendering_intent, im.params.overprint);
    emit_alpha_blend(out, false, im.params.alpha, im.params.blend_mode, state, result.ext_gstates, gs_keys);
    append(out, "q ");
    emit_matrix(out, compute_image_matrix(im.params));
    append(out, " cm ");
    if (x.is_mask && x.stencil_color && !uncoloured) {
      const auto& c = *x.stencil_color;
      emit_fill_color_rgb(out, c[0], c[1], c[2]);
    }
    append(out, "/Im");
    append_uint(out, n);
    append(out, " Do Q\n");
    result.images.push_back(std::move(x));
  }

  // An image or shading of an input file, painted as the file holds it:
  // the paint state outside the q, its matrix and an image mask's colour
  // inside, so that the colour the stream holds after the Q is the one
  // before it.
  void carried(const std::shared_ptr<const vorn_graphics::CarriedPaint>& paint) {
    const vorn_graphics::CarriedPaint& p = *paint;
    if (p.stroke) return shading_stroke(paint);
    emit_alpha_blend(out, false, p.alpha, p.blend_mode, state, result.ext_gstates, gs_keys);
    rendering_intent(p.rendering_intent);
    emit_overprint(out, p.overprint ? 1 : 0, state, result.ext_gstates, gs_keys);
    const QuantizedColor fill_color = state.fill_color;
    const std::optional<std::string> fill_cs = state.fill_cs;
    append(out, "q ");
    emit_matrix(out, p.matrix);
    append(out, " cm ");
    const bool image = p.kind == vorn_graphics::CarriedKind::Image;
    if (image && p.stencil_color && !uncoloured) {
      state.fill_cs.reset();
      state.fill_color = QuantizedColor{};
      emit_fill_color(out, *p.stencil_color, state);
    }
    if (const std::optional<Bytes> text = image && inline_images && p.object ? carried_objects::inline_image_text(*p.object) : std::nullopt) {
      out.insert(out.end(), text->begin(), text->end());
      append(out, " Q\n");
    } else {
      append(out, image ? "/Ix" : "/Sx");
      append_uint(out, carried_name(paint));
      append(out, image ? " Do Q\n" : " sh Q\n");
    }
    state.fill_color = fill_color;
    state.fill_cs = fill_cs;
  }

  // The resource of a carried object, one for each object however often
  // the stream paints it; an object of no file's own (an inline image,
  // each of whose paintings the reader copies anew) is known by what it
  // is.
  std::size_t carried_name(const std::shared_ptr<const vorn_graphics::CarriedPaint>& paint) {
    const vorn_graphics::CarriedGraph* graph = paint->object.get();
    if (const auto it = carried_names.find(graph); it != carried_names.end()) return it->second;
    std::size_t index = result.carried.size();
    if (graph && !graph->objects.empty() && !graph->objects.front().source) {
      vorn_codecs::Sha256 hash;
      const std::uint8_t kind[] = {static_cast<std::uint8_t>(paint->kind)};
      hash.update(kind);
      hash.update(carried_objects::carried_identity(*graph));
      index = carried_by_identity.try_emplace(hash.finish(), index).first->second;
    }
    carried_names.emplace(graph, index);
    if (index == result.carried.size()) result.carried.push_back(paint);
    return index;
  }

  // A fill's path and operator. From its first point, a path of more than
  // a line is written under a translation of its own, within a q that
  // changes nothing else.
  void fill_path(const vorn_graphics::PsPath& path, vorn_graphics::FillRule rule) {
    const char* paint = rule == vorn_graphics::kEvenOdd ? "f*\n" : "f\n";
    const auto* start = path.size() >= 3 ? std::get_if<vorn_geometry::MoveTo>(&path.front()) : nullptr;
    // (A path that starts at the origin is there already.)
    if (patterns.fills != FillCoordinates::FromFirstPoint || !start || !std::isfinite(start->x) ||
        !std::isfinite(start->y) || (start->x == 0 && start->y == 0)) {
      emit_path(out, path);
      append(out, paint);
      return;
    }
    append(out, "q 1 0 0 1 ");
    fmt_num(out, start->x);
    out.push_back(' ');
    fmt_num(out, start->y);
    append(out, " cm\n");
    emit_path(out, path.transform(vorn_geometry::Matrix{1, 0, 0, 1, -start->x, -start->y}));
    append(out, paint);
    append(out, "Q\n");
  }

  // A stroke painted with a carried shading: the shading as a pattern
  // that the stroke is painted in, under the stroke's own matrix.
  void shading_stroke(const std::shared_ptr<const vorn_graphics::CarriedPaint>& paint) {
    const vorn_graphics::CarriedStroke& s = *paint->stroke;
    paint_state(s.params.transfer, s.params.halftone, s.params.bg_ucr, s.params.rendering_intent, s.params.overprint);
    emit_alpha_blend(out, true, s.params.alpha, s.params.blend_mode, state, result.ext_gstates, gs_keys);
    const ParamSnapshot snap = ParamSnapshot::of(state);
    append(out, "q\n");
    if (!is_identity(s.params.ctm)) {
      emit_matrix(out, s.params.ctm);
      append(out, " cm\n");
    }
    emit_line_state(out, s.params, state);
    append(out, "/Pattern CS /PSx");
    append_uint(out, result.shading_patterns.size());
    append(out, " SCN\n");
    emit_path(out, s.path);
    append(out, "S\nQ\n");
    restore_after_q(snap);
    result.shading_patterns.push_back(ShadingPatternRef{paint, paint->matrix});
  }

  // A path stroked with a tiling pattern, in the stroke's own space as a
  // Stroke element is; the pattern keeps the page's space. Nested too deep,
  // it is stroked in the pattern's colour.
  void pattern_stroke(const vorn_graphics::PatternFillParams& p) {
    const vorn_graphics::StrokeParams& s = *p.stroke;
    if (!paints(p.path)) return;
    const ParamSnapshot snap = ParamSnapshot::of(state);
    append(out, "q\n");
    if (!is_identity(s.ctm)) {
      emit_matrix(out, s.ctm);
      append(out, " cm\n");
    }
    emit_line_state(out, s, state);
    if (depth < kMaxPatternDepth) {
      emit_pattern_color(out, p, state, patterns, PatternPaint::Stroke);
    } else if (!uncoloured) {
      state.stroke_cs.reset();
      state.stroke_color = QuantizedColor{};
      emit_stroke_color(out, p.color.value_or(vorn_graphics::DeviceColor::from_gray(0)), state);
    }
    emit_path(out, p.path);
    append(out, "S\nQ\n");
    restore_after_q(snap);
  }

  void element(const DisplayElement& e, std::uint32_t width, std::uint32_t height) {
    switch (e.kind()) {
      case DisplayElement::kFill: {
        const auto& f = *e.get_if<DisplayElement::Fill>();
        const vorn_graphics::FillPath path(f);
        // A fill of no subpath (a glyph procedure's closepath fill of an
        // empty path) paints nothing.
        if (!paints(*path)) break;
        fill_parameters(f.params);
        fill_path(*path, f.params.fill_rule);
        break;
      }
      case DisplayElement::kStroke: {
        const auto& s = *e.get_if<DisplayElement::Stroke>();
        if (!paints(s.path)) break;
        const bool own_matrix = !is_identity(s.params.ctm);
        const ParamSnapshot snap = ParamSnapshot::of(state);
        if (own_matrix) {
          append(out, "q\n");
          emit_matrix(out, s.params.ctm);
          append(out, " cm\n");
        }
        stroke_parameters(s.params);
        emit_path(out, s.path);
        append(out, "S\n");
        if (own_matrix) {
          append(out, "Q\n");
          restore_after_q(snap);
        }
        break;
      }
      case DisplayElement::kClip:
      case DisplayElement::kInitClip: break;  // taken by ask_clip()
      case DisplayElement::kErasePage:
        append(out, "1 g 0 0 ");
        fmt_num(out, width);
        out.push_back(' ');
        fmt_num(out, height);
        append(out, " re f\n");
        state.fill_color = QuantizedColor{QuantizedColor::kGray, {10000, 0, 0, 0}};
        state.fill_cs.reset();
        break;
      case DisplayElement::kImage: image(*e.get_if<DisplayElement::Image>()); break;
      case DisplayElement::kAxialShading: {
        shading_line(e.get_if<DisplayElement::AxialShading>()->params);
        break;
      }
      case DisplayElement::kRadialShading: {
        shading_line(e.get_if<DisplayElement::RadialShading>()->params);
        break;
      }
      case DisplayElement::kMeshShading: {
        shading_line(e.get_if<DisplayElement::MeshShading>()->params);
        break;
      }
      case DisplayElement::kPatchShading: {
        shading_line(e.get_if<DisplayElement::PatchShading>()->params);
        break;
      }
      case DisplayElement::kPatternFill: {
        const auto& p = e.get_if<DisplayElement::PatternFill>()->params;
        intent_and_overprint(p.rendering_intent, p.overprint);
        // A tiling pattern is painted whole and in the normal blend mode, as
        // the page draws it: the alpha of a fill before it must not reach it.
        emit_alpha_blend(out, p.stroke.has_value(), 1.0, 0, state, result.ext_gstates, gs_keys);
        if (p.stroke) {
          pattern_stroke(p);
        } else if (depth < kMaxPatternDepth) {
          emit_pattern_fill(out, p, state, patterns);
        } else {
          // Nesting this deep is no longer drawn as a pattern.
          if (state.fill_cs) {
            state.fill_cs.reset();
            state.fill_color = QuantizedColor{};
          }
          if (!uncoloured) emit_fill_color(out, p.color.value_or(vorn_graphics::DeviceColor::from_gray(0)), state);
          emit_path(out, p.path);
          append(out, p.fill_rule == vorn_graphics::kEvenOdd ? "f*\n" : "f\n");
        }
        break;
      }
      // Groups, optional content and soft masks are opened by the walk in
      // run().
      default: break;
    }
  }

  // Whether two runs share the states a batch selects once for all its
  // runs: alpha, blend mode, rendering intent, overprint, and the very
  // tables and screens of their transfer, halftone and black generation.
  // Asked of every run: what most runs hold (no tables) is told here, the
  // tables by a function of their own.
  static bool same_paint(const vorn_graphics::TextParams& a, const vorn_graphics::TextParams& b) {
    return a.fill_alpha == b.fill_alpha && a.stroke_alpha == b.stroke_alpha && a.blend_mode == b.blend_mode &&
           a.rendering_intent == b.rendering_intent && a.overprint == b.overprint &&
           ((!a.paint_states && !b.paint_states) || same_paint_states(a, b));
  }

  [[gnu::noinline]] static bool same_paint_states(const vorn_graphics::TextParams& a,
                                                  const vorn_graphics::TextParams& b) {
    const vorn_graphics::TextPaintStates& x = paint_states_of(a);
    const vorn_graphics::TextPaintStates& y = paint_states_of(b);
    const auto same_four = [](const auto& p, const auto& q) { return (!p && !q) || (p && q && *p == *q); };
    return x.transfer.single == y.transfer.single && same_four(x.transfer.per_component, y.transfer.per_component) &&
           x.halftone.screen == y.halftone.screen && same_four(x.halftone.per_colorant, y.halftone.per_colorant) &&
           x.bg_ucr.black_generation == y.bg_ucr.black_generation &&
           x.bg_ucr.undercolor_removal == y.bg_ucr.undercolor_removal;
  }

  // Tracks a run of the page as the walk meets it, as font_pass would have
  // in the same order: with what a Type 3 run's glyph procedures painted,
  // which the walk then steps over. Gives how the run is written.
  FontTracker::WrittenRun track_met(const vorn_graphics::TextParams& run, const DisplayList& list,
                                    std::size_t next) {
    if (run.font_type != 3) return tracker.track_written(run);
    tracker.track(run);
    tracker.track_procedures(run, list, next);
    if (const ProcedureRun* plan = tracker.procedure_run(run); plan && plan->visible)
      font_pass(list, next, std::min(list.elements.size(), next + plan->skip), depth, tracker);
    return tracker.written_run(run);
  }

  // The facts of a font its page's text reads, made once a page as the
  // font is first written on it (a Type 3 font's at each run, as planning
  // its procedures sets its widths' exactness again).
  void ready_font(const FontTracker::WrittenRun& written) {
    if (!written.usage) return;
    const std::size_t n = written.usage_number;
    if (n == page_fonts->last) return;
    FontUsage& u = tracker.fonts()[n];
    page_fonts->last = u.font_type == 3 ? SIZE_MAX : n;
    std::vector<bool>& ready = page_fonts->ready;
    if (ready.size() <= n) ready.resize(n + 1);
    if (ready[n] && u.font_type != 3) return;
    ready[n] = true;
    settle_font_facts(u);
  }

  // The run's text, and whether the outlines after it are drawn.
  void text_run(const vorn_graphics::TextParams& t, const FontUsage* u) {
    // A glyph shown by a name that its font can give no code of its own
    // has no text to stand for its outline.
    outlines_covered = u && u->embeddable && (!t.codes.empty() || !tracker.codes_of_run(t).empty());
    // A Type 3 run is written visibly when its glyphs became procedures.
    if (u && u->font_type == 3) {
      const ProcedureRun* plan = tracker.procedure_run(t);
      outlines_covered = plan && plan->visible;
    }
    if (u) used_fonts.insert(static_cast<std::size_t>(u - tracker.fonts().data()));
  }

  // The stream and every resource it names: the fonts its own text used
  // (groups and optional content included) by resource number, and its
  // patterns.
  ContentStreamResult finish(Bytes& buffer) {
    result.content = std::move(buffer);
    used_fonts.names_into(tracker, result.fonts);
    result.patterns = std::move(patterns.patterns);
    result.pattern_color_spaces = std::move(patterns.color_spaces);
    return std::move(result);
  }

  // One open q of a group, visible optional content or soft-masked
  // content: the list being walked, where the walk is, and the clips
  // opened inside it.
  struct Frame {
    const DisplayList* list;
    std::size_t next = 0;
    std::uint32_t clip_base = 0;
    ParamSnapshot snap;
    // Soft-masked content, its mask in force.
    bool soft_mask = false;
    // A group painted as its content, without a q of its own.
    bool bare = false;
  };
  std::vector<Frame> frames;
  SpotNameMap spot_names;
  ExtGStateKeyMap gs_keys;
  // The index in `result.carried` of each carried object the stream paints.
  std::unordered_map<const vorn_graphics::CarriedGraph*, std::size_t> carried_names;
  std::map<vorn_codecs::Sha256Digest, std::size_t> carried_by_identity;
  // The index in `result.group_forms` of each form by its text, resources
  // and dictionary.
  std::map<vorn_codecs::Sha256Digest, std::size_t> forms_by_identity;

  // The Fm{n} resource of a form: forms that would be written alike (one
  // object of the file) are one resource of the stream, so that a mark
  // painted a thousand times is named once.
  std::size_t form_resource(std::shared_ptr<ContentStreamResult> form, const vorn_graphics::GroupParams& params) {
    const std::size_t index = result.group_forms.size();
    if (const std::optional<Bytes> print = resource_print(*form)) {
      vorn_codecs::Sha256 hash;
      const auto bytes_of = [&](const auto& value) {
        hash.update(std::span(reinterpret_cast<const std::uint8_t*>(&value), sizeof value));
      };
      bytes_of(form->content.size());
      hash.update(form->content);
      bytes_of(print->size());
      hash.update(*print);
      for (const double v : params.bbox) bytes_of(v);
      const std::uint8_t group[] = {form_is_transparency_group(params), params.isolated, params.knockout,
                                    static_cast<std::uint8_t>(params.color_family)};
      hash.update(group);
      const auto [it, fresh] = forms_by_identity.try_emplace(hash.finish(), index);
      if (!fresh) return it->second;
    }
    result.group_forms.push_back(GroupFormRef{std::move(form), params, 0, 0});
    return index;
  }
  std::uint32_t mask_depth = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool cell = false;  // a pattern cell: one batch per text run, no erase
  bool uncoloured = false;  // an uncoloured pattern's cell: no colour operators
  // A soft mask may be in force where the stream is painted.
  bool soft_mask_above = false;
  // Groups are painted as their content (a marker's, which form_colors
  // found to paint so).
  bool groups_inline = false;
  // Small images of no file's own (inline images) are written in the
  // stream: a glyph procedure's bitmap, written once with its procedure
  // however often the glyph is shown, costs less there than as an object.
  bool inline_images = false;
  // Where the walk of the stream's list begins: after a form's clip to its
  // own box.
  std::size_t first_element = 0;

  bool soft_mask_in_force() const {
    return soft_mask_above || std::any_of(frames.begin(), frames.end(), [](const Frame& f) { return f.soft_mask; });
  }

  std::uint32_t frame_clip_base() const { return frames.size() > 1 ? frames.back().clip_base : 0; }

  void open_frame(const DisplayList& list) {
    flush_text_batch();
    previous_text = false;
    frames.push_back(Frame{&list, 0, clip_depth, ParamSnapshot::of(state)});
  }

  void close_frame() {
    flush_text_batch();
    previous_text = false;
    follow_clips();
    const Frame f = frames.back();
    frames.pop_back();
    close_clips(f.clip_base);
    if (f.bare) return;
    append(out, "Q\n");
    restore_after_q(f.snap);
  }

  void soft_masked(const DisplayElement::SoftMasked& sm);
  void group_form(const DisplayElement::Group& g);
  void postscript_form(const DisplayElement::Group& g);

  // The stream of a nested list written as an object of its own (a soft
  // mask, a group's or a form's XObject), one deeper in the bound on
  // nested forms; `setup` sets the nested build up before it runs.
  template <class Setup>
  std::shared_ptr<ContentStreamResult> nested_stream(const DisplayList& list, Setup setup) {
    auto form = std::make_shared<ContentStreamResult>();
    Bytes buffer;
    PageBuild b(buffer, tracker, depth);
    b.page_fonts = page_fonts;
    b.mask_depth = mask_depth + 1;
    b.patterns.fills = patterns.fills;
    setup(b);
    b.run(list);
    *form = b.finish(buffer);
    return form;
  }

  // Whether painting the group inline would lose something: its content
  // is composited as one object only inside a form XObject.
  static bool needs_form(const vorn_graphics::GroupParams& p) {
    const bool blends = p.blend_mode != 0 && p.blend_mode < kBlendModeCount;
    return vorn_common::clamp01(p.alpha) != 1.0 || blends || p.isolated || p.knockout;
  }

  // The walk never recurses on nested lists: their depth comes from the
  // program.
  void run(const DisplayList& top) {
    frames.push_back(Frame{&top, first_element, 0, ParamSnapshot::of(state)});
    while (!frames.empty()) {
      Frame& f = frames.back();
      if (f.next >= f.list->elements.size()) {
        if (frames.size() == 1) {
          // Clips asked for at the end of a list are written as asked.
          follow_clips();
          frames.pop_back();
          break;
        }
        close_frame();
        continue;
      }
      const DisplayElement& e = f.list->elements[f.next++];
      if (e.kind() == DisplayElement::kClip || e.kind() == DisplayElement::kInitClip) {
        ask_clip(e);
        continue;
      }
      const auto* fl = e.get_if<DisplayElement::Fill>();
      const auto* st = e.get_if<DisplayElement::Stroke>();
      if ((fl && fl->params.glyph_outline) || (st && st->params.glyph_outline)) {
        // Outlines of a font that cannot be embedded are drawn; the text
        // itself is then written invisibly.
        if (outlines_covered) continue;
        flush_text_batch();
        previous_text = false;
        follow_clips();
        element(e, width, height);
        continue;
      }
      if (const auto* t = e.get_if<DisplayElement::Text>()) {
        follow_clips();
        if (cell) tracker.track(*t->params);
        const FontTracker::WrittenRun written =
            page_fonts ? track_met(*t->params, *f.list, f.next) : tracker.written_run(*t->params);
        if (page_fonts) ready_font(written);
        const FontUsage* usage = written.usage;
        text_run(*t->params, usage);
        const std::optional<std::size_t> usage_number =
            usage ? std::optional<std::size_t>(static_cast<std::size_t>(usage - tracker.fonts().data())) : std::nullopt;
        // What a Type 3 run's glyph procedures painted is in its font.
        if (const ProcedureRun* plan = tracker.procedure_run(*t->params); plan && plan->visible)
          f.next = std::min(f.list->elements.size(), f.next + plan->skip);
        if (cell) {
          if (text_batch.empty()) batch_fonts = tracker.fonts().data();
          text_batch.push_back(t->params.get());
          text_written.push_back(written);
          flush_text_batch();
          continue;
        }
        if (!previous_text || t->params->font_dict != batch_font || usage_number != batch_usage ||
            (!text_batch.empty() && !same_paint(*text_batch.front(), *t->params))) {
          // A change of font alone goes on in the same text object.
          flush_text_batch(previous_text && !text_batch.empty() && same_paint(*text_batch.front(), *t->params));
          batch_font = t->params->font_dict;
          batch_usage = usage_number;
        }
        if (text_batch.empty()) batch_fonts = tracker.fonts().data();
        text_batch.push_back(t->params.get());
        text_written.push_back(written);
        previous_text = true;
        continue;
      }
      flush_text_batch();
      previous_text = false;
      outlines_covered = false;
      if (cell && e.kind() == DisplayElement::kErasePage) continue;
      if (const auto* oc = e.get_if<DisplayElement::OptionalContent>(); !oc || oc->visibility.default_visible())
        follow_clips();
      if (const auto* g = e.get_if<DisplayElement::Group>()) {
        if (g->params.carried) {
          carried(g->params.carried);
        } else if (g->params.form_matrix) {
          postscript_form(*g);
        } else if (groups_inline) {
          // Written as the fills and strokes would be without it, so that
          // it is the same text as they are.
          open_frame(g->content);
          frames.back().bare = true;
        } else if (needs_form(g->params) && mask_depth < kMaxMaskDepth) {
          group_form(*g);
        } else {
          append(out, "q\n");
          open_frame(g->content);
        }
      } else if (const auto* oc = e.get_if<DisplayElement::OptionalContent>()) {
        // Hidden content is left out, as a viewer would not show it.
        if (!oc->visibility.default_visible()) continue;
        append(out, "q\n");
        open_frame(oc->content);
      } else if (const auto* sm = e.get_if<DisplayElement::SoftMasked>()) {
        soft_masked(*sm);
      } else {
        // A cell's runs are tracked where the cell is painted; it is
        // written with the page's resources.
        if (const auto* p = e.get_if<DisplayElement::PatternFill>(); p && page_fonts && depth < kMaxPatternDepth)
          font_pass(p->params.cell, 0, p->params.cell.elements.size(), depth + 1, tracker);
        element(e, width, height);
      }
    }
    flush_text_batch();
    close_clips(0);
  }
  // Closes the stream's clips above `down_to`; what the list asked for
  // beyond them ends with them.
  void close_clips(std::uint32_t down_to = 0) {
    for (; clip_depth > down_to; --clip_depth) append(out, "Q\n");
    if (open_clips.size() > down_to) open_clips.resize(down_to);
    clips_pending = false;
    reset_pending = false;
  }

  static bool same_clip(const OpenClip& open, const std::pair<const vorn_graphics::PsPath*, vorn_graphics::FillRule>& w) {
    return open.rule == w.second && (open.path == w.first || *open.path == *w.first);
  }

  // A Clip or InitClip element: what the clip is to be from now on.
  void ask_clip(const DisplayElement& e) {
    if (!clips_pending) {
      wanted_clips.clear();
      for (const OpenClip& c : open_clips) wanted_clips.emplace_back(c.path, c.rule);
    }
    clips_pending = true;
    if (const auto* c = e.get_if<DisplayElement::Clip>()) {
      wanted_clips.emplace_back(&c->path.path(), c->params.fill_rule);
      return;
    }
    // An InitClip undoes the clips of this frame, not those around it.
    const std::uint32_t base = frame_clip_base();
    if (open_clips.size() == base && wanted_clips.size() == base) reset_pending = true;
    if (wanted_clips.size() > base) wanted_clips.resize(base);
  }

  // Before anything is painted: the stream's clips become those asked for,
  // keeping the ones both share. Text written so far stays inside the
  // clips it was shown in.
  void follow_clips() {
    if (!clips_pending) return;
    std::size_t keep = 0;
    while (keep < open_clips.size() && keep < wanted_clips.size() && same_clip(open_clips[keep], wanted_clips[keep]))
      ++keep;
    const bool same = keep == open_clips.size() && keep == wanted_clips.size();
    if (!same) {
      flush_text_batch();
      previous_text = false;
    }
    clips_pending = false;
    if (keep < open_clips.size()) {
      // The Q of the outermost clip closed returns the state to what its
      // q saved, which the tracker no longer holds.
      const ParamSnapshot snap = open_clips[keep].snap;
      for (std::size_t i = open_clips.size(); i > keep; --i) append(out, "Q\n");
      open_clips.resize(keep);
      clip_depth = static_cast<std::uint32_t>(keep);
      state.reset();
      snap.apply(state);
    } else if (reset_pending) {
      // Without a Q the PDF keeps every parameter it had: they stay set
      // (as unknown) in the tracker too.
      const ParamSnapshot snap = ParamSnapshot::of(state);
      state.reset();
      snap.apply(state);
    }
    reset_pending = false;
    for (std::size_t i = keep; i < wanted_clips.size(); ++i) {
      const auto [path, rule] = wanted_clips[i];
      open_clips.push_back(OpenClip{path, rule, ParamSnapshot::of(state)});
      append(out, "q\n");
      // A clip to a path of no subpath leaves nothing to paint.
      if (paints(*path)) emit_path(out, *path);
      else append(out, "0 0 0 0 re\n");
      append(out, rule == vorn_graphics::kEvenOdd ? "W* n\n" : "W n\n");
      ++clip_depth;
    }
  }
};

void PageBuild::soft_masked(const DisplayElement::SoftMasked& sm) {
  const ParamSnapshot before = ParamSnapshot::of(state);
  append(out, "q\n");
  if (mask_depth < kMaxMaskDepth) {
    auto form = nested_stream(sm.mask, [&](PageBuild& mb) {
      mb.width = width;
      mb.height = height;
    });
    SoftMaskRef ref;
    ref.form = std::move(form);
    ref.backdrop = sm.params.backdrop;
    ref.bbox = sm.params.bbox;
    ref.width = width;
    ref.height = height;
    ref.luminosity = sm.params.luminosity;
    ref.invert_transfer = sm.params.invert_transfer;
    // Each soft mask is its own ExtGState: masks are not compared.
    const std::size_t n = result.ext_gstates.size();
    ExtGStateDict d;
    push_entry(d.entries, "Type", PdfObj::name("ExtGState"));
    result.ext_gstates.push_back(std::move(d));
    ref.gs_index = n;
    result.soft_masks.push_back(std::move(ref));
    append(out, "/GS");
    append_uint(out, n);
    append(out, " gs\n");
  }
  frames.push_back(Frame{&sm.content, 0, clip_depth, before, mask_depth < kMaxMaskDepth});
}

void PageBuild::group_form(const DisplayElement::Group& g) {
  const ParamSnapshot before = ParamSnapshot::of(state);
  // Groups and masks share the bound on nested forms.
  auto form = nested_stream(g.content, [&](PageBuild& gb) {
    gb.width = width;
    gb.height = height;
    gb.cell = cell;
    gb.uncoloured = uncoloured;
    // The form starts with the state in force at its Do, except the alpha
    // and blend mode, which a group resets.
    ParamSnapshot inherited = before;
    inherited.fill_alpha = 1.0;
    inherited.stroke_alpha = 1.0;
    inherited.blend_mode = 0;
    gb.state.reset();
    inherited.apply(gb.state);
  });
  append(out, "q\n");
  // A form XObject is composited with the fill alpha; the stroke alpha is
  // set alike so that the group looks the same to every reader.
  emit_alpha_blend(out, false, g.params.alpha, g.params.blend_mode, state, result.ext_gstates, gs_keys);
  emit_alpha_blend(out, true, g.params.alpha, g.params.blend_mode, state, result.ext_gstates, gs_keys);
  append(out, "/Fm");
  append_uint(out, result.group_forms.size());
  append(out, " Do\nQ\n");
  result.group_forms.push_back(GroupFormRef{std::move(form), g.params, width, height});
  restore_after_q(before);
}

// A form (a PostScript form, or a PDF input's form XObject): its list, in
// form space, becomes a form XObject of its own, painted through the
// form's matrix, so that a form that every page paints is written once
// (equal streams are one object). A form that is a transparency group is
// composited with its alpha and blend mode. Nested too deep, it is written
// inline under the same matrix.
void PageBuild::postscript_form(const DisplayElement::Group& g) {
  // Outside the q, so that the stream holds them after its Q.
  const bool transparency = form_is_transparency_group(g.params);
  const std::optional<FormColors> colors =
      uncoloured || mask_depth >= kMaxMaskDepth ? std::nullopt
                                                : form_colors(g.content, !transparency && !soft_mask_in_force());
  const bool paint_state_outside = colors && colors->paint_state;
  std::uint8_t intent = 0;
  if (paint_state_outside && colors->fill) intent = form_paint_state(*colors->fill);
  else if (paint_state_outside) intent = form_paint_state(*colors->stroke);
  if (colors && colors->fill) select_fill_color(*colors->fill);
  if (colors && colors->stroke) select_stroke_color(*colors->stroke);
  // A group's content starts from full opacity and the normal blend mode
  // whatever its Do sets: it keeps its own.
  const bool alpha_blend = colors && colors->alpha_blend && !transparency;
  if (alpha_blend && colors->fill)
    emit_alpha_blend(out, false, colors->fill->alpha, colors->fill->blend_mode, state, result.ext_gstates, gs_keys);
  if (alpha_blend && colors->stroke)
    emit_alpha_blend(out, true, colors->stroke->alpha, colors->stroke->blend_mode, state, result.ext_gstates, gs_keys);
  const bool line_state = colors && colors->stroke && colors->line_state;
  if (line_state) emit_line_state(out, *colors->stroke, state);
  GState outside;
  if (line_state) copy_line_state(state, outside);
  const QuantizedColor fill_color = state.fill_color, stroke_color = state.stroke_color;
  const std::optional<std::string> fill_cs = state.fill_cs, stroke_cs = state.stroke_cs;
  const ParamSnapshot before = ParamSnapshot::of(state);
  append(out, "q\n");
  if (transparency) {
    emit_alpha_blend(out, false, g.params.alpha, g.params.blend_mode, state, result.ext_gstates, gs_keys);
    emit_alpha_blend(out, true, g.params.alpha, g.params.blend_mode, state, result.ext_gstates, gs_keys);
  }
  emit_matrix(out, *g.params.form_matrix);
  append(out, " cm\n");
  if (mask_depth >= kMaxMaskDepth) {
    frames.push_back(Frame{&g.content, 0, clip_depth, before});
    return;
  }
  // The form starts with the state in force at its Do; a group's content
  // from full opacity and the normal blend mode.
  auto form = nested_stream(g.content, [&](PageBuild& fb) {
    fb.cell = cell;
    fb.uncoloured = uncoloured || colors.has_value();
    fb.soft_mask_above = !transparency && soft_mask_in_force();
    fb.groups_inline = colors && colors->paint_groups;
    if (clips_to_box(g.content, g.params.bbox)) fb.first_element = 1;
    ParamSnapshot inherited = before;
    if (transparency) {
      inherited.fill_alpha = 1.0;
      inherited.stroke_alpha = 1.0;
      inherited.blend_mode = 0;
    }
    fb.state.reset();
    inherited.apply(fb.state);
    if (line_state) copy_line_state(outside, fb.state);
    if (paint_state_outside) {
      copy_paint_state(state, fb.state);
      // The intent in force at the Do, written or not.
      fb.state.rendering_intent = intent;
    }
  });
  append(out, "/Fm");
  append_uint(out, form_resource(std::move(form), g.params));
  append(out, " Do\nQ\n");
  restore_after_q(before);
  if (!colors) return;
  state.fill_color = fill_color;
  state.stroke_color = stroke_color;
  state.fill_cs = fill_cs;
  state.stroke_cs = stroke_cs;
  if (line_state) copy_line_state(outside, state);
}

std::array<double, 6> concat(const std::array<double, 6>& a, const std::array<double, 6>& b) {
  return {a[0] * b[0] + a[1] * b[2],        a[0] * b[1] + a[1] * b[3],        a[2] * b[0] + a[3] * b[2],
          a[2] * b[1] + a[3] * b[3],        a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
}

// The widths of the codes each font of the usage has shown since the last
// page, so that runs of later pages merge as those of the first do.
void look_up_widths(FontUsage& u) {
  if (u.written_font) {
    // One width a code, that of the glyph the written font shows there.
    u.widths_looked_up.resize(1);
    std::set<std::uint16_t>& done = u.widths_looked_up.front();
    if (done.size() == u.codes.size()) return;
    std::set<std::uint16_t> fresh;
    std::set_difference(u.codes.begin(), u.codes.end(), done.begin(), done.end(), std::inserter(fresh, fresh.end()));
    for (const auto& [code, width] : font_embedder::extract_widths(u.font_type, u.font(), fresh)) u.widths.set(code, width);
    done.insert(fresh.begin(), fresh.end());
    return;
  }
  u.widths_looked_up.resize(u.captures.size());
  if (u.captures.size() > 1) u.capture_widths.resize(u.captures.size() - 1);
  for (std::size_t i = 0; i < u.captures.size(); ++i) {
    if (!u.captures[i] || !u.captures[i]->dict) continue;
    std::set<std::uint16_t>& done = u.widths_looked_up[i];
    if (done.size() == u.codes.size()) continue;
    std::set<std::uint16_t> fresh;
    std::set_difference(u.codes.begin(), u.codes.end(), done.begin(), done.end(), std::inserter(fresh, fresh.end()));
    auto& table = i == 0 ? u.widths : u.capture_widths[i - 1];
    for (const auto& [code, width] : font_embedder::extract_widths(u.font_type, u.captures[i]->dict.get(), fresh))
      table.set(code, width);
    done.insert(fresh.begin(), fresh.end());
  }
}

// Tracks every text run that elements `first` to `last` of a list hold
// that a stream will write, in the order they are written: groups, visible
// optional content, soft-masked content and masks, and pattern cells, each
// bounded as the writer bounds it. For the lists a page's walk steps over
// (a pattern cell, written later; what a Type 3 run's glyph procedures
// painted), whose runs are tracked where they come. Nested lists are
// walked with a stack of their own, as their depth comes from the program.
void font_pass(const DisplayList& list, std::size_t first, std::size_t last, std::uint32_t pattern_depth,
               FontTracker& tracker) {
  struct Frame {
    const DisplayList* list;
    std::size_t next;
    std::uint32_t pattern_depth;
    std::uint32_t mask_depth;
    std::size_t end = SIZE_MAX;
  };
  std::vector<Frame> frames{{&list, first, pattern_depth, 0, last}};
  while (!frames.empty()) {
    Frame& f = frames.back();
    if (f.next >= std::min(f.end, f.list->elements.size())) {
      frames.pop_back();
      continue;
    }
    const DisplayElement& e = f.list->elements[f.next++];
    // A push may move the frames: `f` is not used after one.
    const std::uint32_t pattern_depth = f.pattern_depth, mask_depth = f.mask_depth;
    if (const auto* t = e.get_if<DisplayElement::Text>()) {
      tracker.track(*t->params);
      if (t->params->font_type == 3) tracker.track_procedures(*t->params, *f.list, f.next);
    } else if (const auto* g = e.get_if<DisplayElement::Group>()) {
      // A carried image or shading is written as its file holds it, not
      // from the content.
      if (!g->params.carried) frames.push_back({&g->content, 0, pattern_depth, mask_depth});
    } else if (const auto* oc = e.get_if<DisplayElement::OptionalContent>()) {
      if (oc->visibility.default_visible()) frames.push_back({&oc->content, 0, pattern_depth, mask_depth});
    } else if (const auto* sm = e.get_if<DisplayElement::SoftMasked>()) {
      // The mask is written first.
      frames.push_back({&sm->content, 0, pattern_depth, mask_depth});
      if (mask_depth < kMaxMaskDepth) frames.push_back({&sm->mask, 0, pattern_depth, mask_depth + 1});
    } else if (const auto* p = e.get_if<DisplayElement::PatternFill>(); p && pattern_depth < kMaxPatternDepth) {
      // A cell is a stream of its own, with its masks counted afresh.
      frames.push_back({&p->params.cell, 0, pattern_depth + 1, 0});
    }
  }
}

}  // namespace content_building
}  // namespace

// Of a stream's resources, what tells two streams of one text apart; none
// when they hold resources that are not compared.
std::optional<Bytes> resource_print(const ContentStreamResult& r) {
  if (!r.shadings.empty() || !r.spot_color_spaces.empty() || !r.transfers.empty() || !r.halftones.empty() ||
      !r.bg_ucrs.empty() || !r.soft_masks.empty() || !r.group_forms.empty() || !r.patterns.empty())
    return std::nullopt;
  Bytes out;
  for (const std::string& f : r.fonts) {
    append(out, f);
    out.push_back(0);
  }
  for (const ExtGStateDict& g : r.ext_gstates) {
    PdfObj::dict(g.entries).write_to(out);
    out.push_back(0);
  }
  // An input file's object by where it stands in its file, an inline
  // image by what it is.
  for (const auto& paint : r.carried) {
    if (!paint->object || paint->object->objects.empty()) return std::nullopt;
    const Bytes identity = carried_objects::carried_identity(*paint->object);
    out.insert(out.end(), identity.begin(), identity.end());
    out.push_back(static_cast<std::uint8_t>('0' + static_cast<int>(paint->kind)));
    out.push_back('|');
  }
  for (const ImageXObject& im : r.images) {
    // (A mask's colour is the content's, or the text's.)
    char head[96];
    std::snprintf(head, sizeof head, "%u %u %u %d %zu|", im.width, im.height, im.bits_per_component,
                  im.is_mask ? 1 : 0, im.color_space.v.index());
    append(out, head);
    out.insert(out.end(), im.samples.begin(), im.samples.end());
    out.push_back('|');
    if (im.smask) out.insert(out.end(), im.smask->begin(), im.smask->end());
    out.push_back('|');
    if (im.mask_color) out.insert(out.end(), im.mask_color->begin(), im.mask_color->end());
    out.push_back('|');
    if (im.icc_profile) out.insert(out.end(), im.icc_profile->begin(), im.icc_profile->end());
    // An image in a colour space of its own is not compared further.
    if (im.color_space.v.index() > 3) return std::nullopt;
  }
  return out;
}

bool form_is_transparency_group(const vorn_graphics::GroupParams& p) {
  return content_building::PageBuild::needs_form(p) || p.color_family != vorn_graphics::ColorFamily::Unspecified;
}

ContentStreamResult build_content_stream(double dpi, const DisplayList& list, std::uint32_t pixel_width,
                                         std::uint32_t pixel_height, FontTracker* tracker,
                                         std::optional<double> height_pt, std::array<double, 2> origin,
                                         FillCoordinates fills) {
  FontTracker scratch;
  FontTracker& fonts = tracker ? *tracker : scratch;
  fonts.begin_page();

  Bytes buffer;
  buffer.reserve(4096);
  content_building::PageBuild b(buffer, fonts, 0);
  content_building::PageFonts page_fonts;
  b.page_fonts = &page_fonts;
  b.patterns.fills = fills;

  const double s = 72.0 / dpi;
  const double w = pixel_width;
  const double h = pixel_height;
  const double top = origin[1] + height_pt.value_or(s * h);
  fmt_num(buffer, s);
  append(buffer, " 0 0 ");
  fmt_num(buffer, -s);
  buffer.push_back(' ');
  fmt_num(buffer, origin[0]);
  buffer.push_back(' ');
  fmt_num(buffer, top);
  append(buffer, " cm\n0 0 ");
  fmt_num(buffer, w);
  buffer.push_back(' ');
  fmt_num(buffer, h);
  append(buffer, " re W n\n");

  b.width = pixel_width;
  b.height = pixel_height;
  b.run(list);
  fonts.end_page();
  // Every font as the page leaves it, for what is written of the page
  // after its content (its pattern cells) and at the end (the fonts).
  for (FontUsage& u : fonts.fonts()) {
    content_building::settle_font_facts(u);
    content_building::look_up_widths(u);
  }
  ContentStreamResult r = b.finish(buffer);
  // The patterns' matrices go from pattern space to the page's default
  // space, as the page matrix does for everything else.
  const std::array<double, 6> page{s, 0, 0, -s, origin[0], top};
  for (PatternRef& p : r.patterns) p.matrix = content_building::concat(p.matrix, page);
  for (ShadingPatternRef& p : r.shading_patterns) p.matrix = content_building::concat(p.matrix, page);
  return r;
}

ContentStreamResult build_glyph_procedures(std::span<const GlyphDrawing> glyphs, FontTracker& tracker,
                                           std::vector<Bytes>& contents) {
  // One build after the other, each handing the resources named so far to
  // the next, so that names stay apart across the glyphs of one font.
  ContentStreamResult shared;
  SpotNameMap spot_names;
  ExtGStateKeyMap gs_keys;
  PatternLists patterns;
  content_building::UsedFonts used_fonts;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    Bytes buffer;
    content_building::PageBuild b(buffer, tracker, 0);
    b.uncoloured = glyphs[i].uncoloured;
    b.inline_images = true;
    // (Where the glyphs are shown is not known here.)
    b.soft_mask_above = true;
    b.result = std::move(shared);
    b.spot_names = std::move(spot_names);
    b.gs_keys = std::move(gs_keys);
    b.patterns = std::move(patterns);
    b.used_fonts = std::move(used_fonts);
    b.run(*glyphs[i].drawing);
    contents.push_back(std::move(buffer));
    shared = std::move(b.result);
    spot_names = std::move(b.spot_names);
    gs_keys = std::move(b.gs_keys);
    patterns = std::move(b.patterns);
    used_fonts = std::move(b.used_fonts);
  }
  used_fonts.names_into(tracker, shared.fonts);
  shared.patterns = std::move(patterns.patterns);
  shared.pattern_color_spaces = std::move(patterns.color_spaces);
  return shared;
}

ContentStreamResult build_tile_content_stream(const PatternRef& pattern, FontTracker& tracker, std::uint32_t depth) {
  Bytes buffer;
  content_building::PageBuild b(buffer, tracker, depth);
  b.patterns.fills = pattern.fills;
  b.cell = true;
  b.uncoloured = pattern.paint_type == 2;
  b.soft_mask_above = true;
  b.run(pattern.cell);
  return b.finish(buffer);
}

}  // namespace content_stream
}  // namespace vorn_pdf_writer
