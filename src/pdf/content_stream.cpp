/*
 * Turns a display list into the bytes of a PDF content stream, for a page or for one pattern cell.
 * A page build first records every font in the tracker and decides which can be embedded, because
 * the writing pass depends on both. It then walks the elements in order, gathers neighbouring text
 * runs of one font into a batch, and flushes that batch before anything else is painted. GState
 * mirrors what the stream has already set so that repeated operators are left out; it has to be
 * forgotten wherever the real state changes behind it. Patterns met on the way are returned with
 * the result, to be written as streams of their own.
 */
#include "pdf/content_stream.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "common/numeric.h"
#include "pdf/font_refs.h"
#include "pdf/font_tracker.h"
#include "pdf/text_ops.h"

namespace vorn_pdf {

// These two are set to unknown after the defaults are restored, so that a default is not mistaken
// for a value already written to the stream.
void GState::reset() {
  *this = GState{};
  overprint = kUnknown8;
  rendering_intent = kUnknown8;
}

namespace content_stream {

namespace {

using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;

void cs_append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

void cs_append_uint(Bytes& out, std::uint64_t v) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.insert(out.end(), buf, r.ptr);
}

// Indexed by the rendering intent number, so the order matters; rendering_intent() keeps numbers
// above 3 away from it.
constexpr std::string_view kIntentNames[] = {"RelativeColorimetric", "AbsoluteColorimetric", "Perceptual",
                                             "Saturation"};

// Colours are kept as ten-thousandths, cut off and not rounded: 0.33339 becomes 3333 and is
// written as 0.3333. Comparing these integers treats colours that would print alike as equal.
std::uint16_t cs_quantize(double x) {
  const double clamped = std::min(std::max(x, 0.0), 1.0);  // NaN stays NaN and truncates to 0
  return static_cast<std::uint16_t>(vorn_common::sat_cast<int>(clamped * 10000.0));
}

// An unset colour equals nothing, which forces the next colour to be written. Only the components
// that the kind uses are compared: 1, 3 or 4.
bool cs_same_color(const QuantizedColor& a, const QuantizedColor& b) {
  if (a.kind == QuantizedColor::kUnset || a.kind != b.kind) return false;
  const std::size_t n = a.kind == QuantizedColor::kGray ? 1 : a.kind == QuantizedColor::kRgb ? 3 : 4;
  for (std::size_t i = 0; i < n; ++i)
    if (a.c[i] != b.c[i]) return false;
  return true;
}

void cs_emit_color(Bytes& out, const vorn_graphics::DeviceColor& color, QuantizedColor& tracked, bool stroke) {
  const QuantizedColor q = color_to_pdf(color);
  if (cs_same_color(tracked, q)) return;
  const std::size_t n = q.kind == QuantizedColor::kGray ? 1 : q.kind == QuantizedColor::kRgb ? 3 : 4;
  for (std::size_t i = 0; i < n; ++i) {
    fmt_num(out, q.c[i] / 10000.0);
    out.push_back(' ');
  }
  static constexpr std::string_view kFillOps[] = {"g\n", "rg\n", "k\n"};
  static constexpr std::string_view kStrokeOps[] = {"G\n", "RG\n", "K\n"};
  // The kind is used as an index, so gray, RGB and CMYK must keep the values 0, 1 and 2.
  // color_to_pdf() does not return an unset colour.
  cs_append(out, (stroke ? kStrokeOps : kFillOps)[q.kind]);
  tracked = q;
}

// The state of one build beside the tracker and the result.
struct PageBuild {
  ContentStreamResult result;
  GState state;
  Bytes& out;
  // Counts the "q" operators opened by clips and not yet closed; close_clips() writes one "Q" for
  // each.
  std::uint32_t clip_depth = 0;
  // These pointers do not own the parameters, so the display list must outlive the batch.
  std::vector<const vorn_graphics::TextParams*> text_batch;
  std::uint32_t batch_font = 0;
  bool previous_text = false;
  FontTracker& tracker;
  PatternLists patterns;
  // Cells around this stream; 0 for a page.
  std::uint32_t depth = 0;
  // Whether the glyph outlines that follow a run are drawn: only for fonts
  // whose text is written invisibly.
  bool draw_outlines = false;

  PageBuild(Bytes& buffer, FontTracker& t, std::uint32_t d) : out(buffer), tracker(t), depth(d) {}

  // A batch changes colours, spaces and the line width behind the
  // tracker's back.
  void flush_text_batch() {
    // Anything that writes another operator must flush first, or the text would be painted after
    // elements that belong on top of it. A line width of -1 matches no real width, so the next
    // stroke writes its own.
    if (text_batch.empty()) return;
    text_ops::emit_text_batch(out, text_batch, tracker);
    state.fill_color = QuantizedColor{};
    state.stroke_color = QuantizedColor{};
    state.fill_cs.reset();
    state.stroke_cs.reset();
    state.line_width = -1.0;
    text_batch.clear();
  }

  void rendering_intent(std::uint8_t intent) {
    if (intent == state.rendering_intent) return;
    state.rendering_intent = intent;
    // An intent above 3 has no name and writes nothing, but it is still remembered, so a following
    // intent of 0 to 3 is seen as a change.
    if (intent > 3) return;
    out.push_back('/');
    cs_append(out, kIntentNames[intent]);
    cs_append(out, " ri\n");
  }

  // Transfer, halftone, black generation and overprint go into ExtGState
  // resources; their emitters take their place before the intent and colour.
  void fill_parameters(const vorn_graphics::FillParams& p) {
    rendering_intent(p.rendering_intent);
    // While a colour space is recorded here, the tracked device colour is not the current one.
    // Forgetting it makes emit_fill_color() write the operator, which also selects the device
    // space again.
    if (state.fill_cs) {
      state.fill_cs.reset();
      state.fill_color = QuantizedColor{};
    }
    emit_fill_color(out, p.color, state);
  }

  void stroke_parameters(const vorn_graphics::StrokeParams& p) {
    rendering_intent(p.rendering_intent);
    if (state.stroke_cs) {
      state.stroke_cs.reset();
      state.stroke_color = QuantizedColor{};
    }
    emit_stroke_color(out, p.color, state);
    emit_line_state(out, p, state);
  }

  void element(const DisplayElement& e, std::uint32_t width, std::uint32_t height) {
    switch (e.kind()) {
      case DisplayElement::kFill: {
        const auto& f = *e.get_if<DisplayElement::Fill>();
        fill_parameters(f.params);
        emit_path(out, f.path);
        cs_append(out, f.params.fill_rule == vorn_graphics::kEvenOdd ? "f*\n" : "f\n");
        break;
      }
      case DisplayElement::kStroke: {
        const auto& s = *e.get_if<DisplayElement::Stroke>();
        // The stroke's matrix shapes the pen as well as the path, so it is put in force around the
        // whole stroke.
        const bool own_matrix = !is_identity(s.params.ctm);
        if (own_matrix) {
          cs_append(out, "q\n");
          emit_matrix(out, s.params.ctm);
          cs_append(out, " cm\n");
        }
        stroke_parameters(s.params);
        emit_path(out, s.path);
        cs_append(out, "S\n");
        if (own_matrix) {
          cs_append(out, "Q\n");
          // "Q" discards the colour, intent and line settings written since "q", so the tracked
          // values no longer describe the stream.
          state.reset();
        }
        break;
      }
      case DisplayElement::kClip: {
        const auto& c = *e.get_if<DisplayElement::Clip>();
        // The "q" stays open so that the clip holds for the elements that follow, and a second
        // clip narrows the first. Tracked state survives because "q" keeps the current values.
        cs_append(out, "q\n");
        emit_path(out, c.path);
        cs_append(out, c.params.fill_rule == vorn_graphics::kEvenOdd ? "W* n\n" : "W n\n");
        ++clip_depth;
        break;
      }
      case DisplayElement::kInitClip:
        // Clips can be widened only by going back to the state saved before them. That also undoes
        // colours and line settings made inside, hence the reset.
        close_clips();
        state.reset();
        break;
      case DisplayElement::kErasePage:
        cs_append(out, "1 g 0 0 ");
        fmt_num(out, width);
        out.push_back(' ');
        fmt_num(out, height);
        cs_append(out, " re f\n");
        // Records what the literal "1 g" above has set, so a white fill that follows does not
        // write it again.
        state.fill_color = QuantizedColor{QuantizedColor::kGray, {10000, 0, 0, 0}};
        state.fill_cs.reset();
        break;
      case DisplayElement::kPatternFill: {
        const auto& p = e.get_if<DisplayElement::PatternFill>()->params;
        // The same limit is used by cs_font_pass(), so the cells written here are those whose
        // fonts were recorded. Past it, the shape is filled with the pattern's own colour, or
        // black if there is none.
        if (depth < kMaxPatternDepth) {
          emit_pattern_fill(out, p, state, patterns);
        } else {
          // Nesting this deep is no longer drawn as a pattern.
          if (state.fill_cs) {
            state.fill_cs.reset();
            state.fill_color = QuantizedColor{};
          }
          emit_fill_color(out, p.color.value_or(vorn_graphics::DeviceColor::from_gray(0)), state);
          emit_path(out, p.path);
          cs_append(out, p.fill_rule == vorn_graphics::kEvenOdd ? "f*\n" : "f\n");
        }
        break;
      }
      // Images and shadings are written by their own writers; until those
      // exist they leave no trace. Groups, optional content and
      // soft-masked content are never written.
      default: break;
    }
  }

  // The run's text, and whether the outlines after it are drawn.
  void text_run(const vorn_graphics::TextParams& t) {
    // Outlines are drawn only for a known font that cannot be embedded; for an unknown font they
    // are left out.
    const FontUsage* u = tracker.usage_of_entity(t.font_dict);
    draw_outlines = u && !u->embeddable;
  }

  // Every element of a list, glyph outlines and text runs included.
  void elements(const DisplayList& list, std::uint32_t width, std::uint32_t height, bool cell) {
    for (const DisplayElement& e : list.elements) {
      const auto* f = e.get_if<DisplayElement::Fill>();
      const auto* st = e.get_if<DisplayElement::Stroke>();
      if ((f && f->params.glyph_outline) || (st && st->params.glyph_outline)) {
        // Skipped outlines do not end the batch, so text runs with only such outlines between them
        // are still written together.
        if (!draw_outlines) continue;
        flush_text_batch();
        previous_text = false;
        element(e, width, height);
        continue;
      }
      if (const auto* t = e.get_if<DisplayElement::Text>()) {
        text_run(*t->params);
        // Inside a cell each run is recorded and written at once, without batching.
        if (cell) {
          tracker.track(*t->params);
          text_batch.push_back(t->params.get());
          flush_text_batch();
          continue;
        }
        // A batch ends at a change of font or after another drawn element. Runs in fonts 7, 7, 9
        // give two batches.
        if (!previous_text || t->params->font_dict != batch_font) {
          flush_text_batch();
          batch_font = t->params->font_dict;
        }
        text_batch.push_back(t->params.get());
        previous_text = true;
        continue;
      }
      // Text is written before the element that follows it, which keeps the painting order. Any
      // other element also ends the stretch in which glyph outlines belong to the last run.
      flush_text_batch();
      previous_text = false;
      draw_outlines = false;
      if (cell && e.kind() == DisplayElement::kErasePage) continue;
      element(e, width, height);
    }
    // The last batch must be written while its clips are still open, so the order of these two
    // calls matters.
    flush_text_batch();
    close_clips();
  }

  void close_clips() {
    for (; clip_depth > 0; --clip_depth) cs_append(out, "Q\n");
  }
};

}  // namespace

void fmt_num(Bytes& out, double v) {
  // PDF numbers have no form for infinity or NaN, so these become 0; negative zero also loses its
  // sign here.
  if (!std::isfinite(v) || v == 0.0) {
    out.push_back('0');
    return;
  }
  // Whole numbers are written without a decimal point, and the bound keeps the integer cast well
  // within range.
  if (std::round(v) == v && std::fabs(v) < 2147483647.0) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(v));
    out.insert(out.end(), buf, r.ptr);
    return;
  }
  // The largest double has 309 digits before the point, so sign, point and four decimals still
  // fit.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
  // Trailing zeros go first and then a bare point: 0.5000 becomes 0.5, and 2.00004 becomes 2. The
  // zeros of a large whole number are kept because the loop stops at the point.
  const char* end = r.ptr;
  while (end > buf && end[-1] == '0') --end;
  if (end > buf && end[-1] == '.') --end;
  out.insert(out.end(), static_cast<const char*>(buf), end);
}

void emit_path(Bytes& out, std::span<const vorn_graphics::PathSegment> segments) {
  auto pair = [&out](double x, double y) {
    fmt_num(out, x);
    out.push_back(' ');
    fmt_num(out, y);
  };
  for (const auto& s : segments) {
    // The cases follow the order of alternatives in PathSegment; whatever is not a move, line or
    // curve closes the subpath.
    switch (s.index()) {
      case 0: {
        const auto& p = std::get<vorn_geometry::MoveTo>(s);
        pair(p.x, p.y);
        cs_append(out, " m\n");
        break;
      }
      case 1: {
        const auto& p = std::get<vorn_geometry::LineTo>(s);
        pair(p.x, p.y);
        cs_append(out, " l\n");
        break;
      }
      case 2: {
        const auto& p = std::get<vorn_geometry::CurveTo>(s);
        pair(p.x1, p.y1);
        out.push_back(' ');
        pair(p.x2, p.y2);
        out.push_back(' ');
        pair(p.x3, p.y3);
        cs_append(out, " c\n");
        break;
      }
      default: cs_append(out, "h\n"); break;
    }
  }
}

void emit_matrix(Bytes& out, const std::array<double, 6>& m) {
  for (std::size_t i = 0; i < 6; ++i) {
    if (i > 0) out.push_back(' ');
    fmt_num(out, m[i]);
  }
}

// The tolerance lets a matrix with tiny rounding errors count as identity, which spares the stroke
// its "q", "cm" and "Q".
bool is_identity(const std::array<double, 6>& m) {
  return std::fabs(m[0] - 1) < 1e-10 && std::fabs(m[1]) < 1e-10 && std::fabs(m[2]) < 1e-10 &&
         std::fabs(m[3] - 1) < 1e-10 && std::fabs(m[4]) < 1e-10 && std::fabs(m[5]) < 1e-10;
}

QuantizedColor color_to_pdf(const vorn_graphics::DeviceColor& color) {
  QuantizedColor q;
  if (color.cmyk) {
    q.kind = QuantizedColor::kCmyk;
    for (std::size_t i = 0; i < 4; ++i) q.c[i] = cs_quantize((*color.cmyk)[i]);
    return q;
  }
  const auto& rgb = color.rgb;
  // The components are compared exactly, before quantizing; values that differ only slightly stay
  // RGB.
  if (rgb[0] == rgb[1] && rgb[1] == rgb[2]) {
    q.kind = QuantizedColor::kGray;
    q.c[0] = cs_quantize(rgb[0]);
    return q;
  }
  q.kind = QuantizedColor::kRgb;
  for (std::size_t i = 0; i < 3; ++i) q.c[i] = cs_quantize(rgb[i]);
  return q;
}

void emit_fill_color(Bytes& out, const vorn_graphics::DeviceColor& color, GState& state) {
  cs_emit_color(out, color, state.fill_color, false);
}

void emit_stroke_color(Bytes& out, const vorn_graphics::DeviceColor& color, GState& state) {
  cs_emit_color(out, color, state.stroke_color, true);
}

// This writes without looking at or updating a GState, so a caller that tracks the fill colour
// must forget it afterwards.
void emit_fill_color_rgb(Bytes& out, double r, double g, double b) {
  fmt_num(out, r);
  out.push_back(' ');
  fmt_num(out, g);
  out.push_back(' ');
  fmt_num(out, b);
  cs_append(out, " rg ");
}

// Each setting is written only when it differs from the tracked one, and is then recorded.
void emit_line_state(Bytes& out, const vorn_graphics::StrokeParams& stroke, GState& state) {
  if (state.line_width != stroke.line_width) {
    fmt_num(out, stroke.line_width);
    cs_append(out, " w\n");
    state.line_width = stroke.line_width;
  }
  if (state.line_cap != stroke.line_cap) {
    cs_append_uint(out, stroke.line_cap);
    cs_append(out, " J\n");
    state.line_cap = stroke.line_cap;
  }
  if (state.line_join != stroke.line_join) {
    cs_append_uint(out, stroke.line_join);
    cs_append(out, " j\n");
    state.line_join = stroke.line_join;
  }
  if (state.miter_limit != stroke.miter_limit) {
    fmt_num(out, stroke.miter_limit);
    cs_append(out, " M\n");
    state.miter_limit = stroke.miter_limit;
  }
  // Sizes are compared first, which keeps the index within both arrays. An empty dash array is
  // written as "[] 0 d" when the phase is 0, which means a solid line.
  bool same_dash = state.dash.size() == stroke.dash.size() && state.dash_phase == stroke.dash_phase;
  for (std::size_t i = 0; same_dash && i < stroke.dash.size(); ++i) same_dash = state.dash[i] == stroke.dash[i];
  if (!same_dash) {
    out.push_back('[');
    for (std::size_t i = 0; i < stroke.dash.size(); ++i) {
      if (i > 0) out.push_back(' ');
      fmt_num(out, stroke.dash[i]);
    }
    cs_append(out, "] ");
    fmt_num(out, stroke.dash_phase);
    cs_append(out, " d\n");
    state.dash = stroke.dash;
    state.dash_phase = stroke.dash_phase;
  }
}

namespace {

// The result applies a first and then b. Moving by 10, 20 and then scaling by 2 gives a
// translation of 20, 40.
std::array<double, 6> cs_concat(const std::array<double, 6>& a, const std::array<double, 6>& b) {
  return {a[0] * b[0] + a[1] * b[2],        a[0] * b[1] + a[1] * b[3],        a[2] * b[0] + a[3] * b[2],
          a[2] * b[1] + a[3] * b[3],        a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
}

// Tracks every text run of the list, pattern cells included, so that fonts
// first shown inside a cell have their objects before the cells are
// written; and tells for each font whether its glyphs can be embedded.
void cs_font_pass(const DisplayList& list, FontTracker& tracker, std::uint32_t depth) {
  for (const DisplayElement& e : list.elements) {
    if (const auto* t = e.get_if<DisplayElement::Text>()) {
      tracker.track(*t->params);
    } else if (const auto* p = e.get_if<DisplayElement::PatternFill>(); p && depth < kMaxPatternDepth) {
      cs_font_pass(p->params.cell, tracker, depth + 1);
    }
  }
}

// Lists each font resource once, with its position in the tracker. Cells are not entered, since a
// cell's stream lists its own fonts.
void cs_page_fonts(const DisplayList& list, const FontTracker& tracker, std::set<std::string>& seen,
                   std::vector<std::pair<std::size_t, std::string>>& fonts) {
  for (const DisplayElement& e : list.elements) {
    const auto* t = e.get_if<DisplayElement::Text>();
    if (!t) continue;
    const FontUsage* u = tracker.usage_of_entity(t->params->font_dict);
    if (!u || !seen.insert(u->resource_name).second) continue;
    // usage_of_entity() points into the tracker's font array, so the difference is the font's
    // index there; sorting by it gives the names in tracker order.
    fonts.emplace_back(static_cast<std::size_t>(u - tracker.fonts().data()), u->resource_name);
  }
}

std::vector<std::string> cs_font_names(const DisplayList& list, const FontTracker& tracker) {
  std::set<std::string> seen;
  std::vector<std::pair<std::size_t, std::string>> fonts;
  cs_page_fonts(list, tracker, seen, fonts);
  std::sort(fonts.begin(), fonts.end());
  std::vector<std::string> names;
  names.reserve(fonts.size());
  for (auto& f : fonts) names.push_back(std::move(f.second));
  return names;
}

ContentStreamResult cs_finish(PageBuild& b, Bytes& buffer) {
  // The buffer that b.out refers to is emptied by this move, so nothing may be written through the
  // build afterwards.
  b.result.content = std::move(buffer);
  b.result.patterns = std::move(b.patterns.patterns);
  b.result.pattern_color_spaces = std::move(b.patterns.color_spaces);
  return std::move(b.result);
}

}  // namespace

ContentStreamResult build_content_stream(double dpi, const DisplayList& list, std::uint32_t pixel_width,
                                         std::uint32_t pixel_height, const vorn_core::Context* ctx,
                                         FontTracker* tracker) {
  // Without a tracker from the caller the fonts are recorded in a local one, which is lost when
  // the function returns.
  FontTracker scratch;
  FontTracker& fonts = tracker ? *tracker : scratch;
  cs_font_pass(list, fonts, 0);
  // This has to follow the font pass, which fills the list, and precede the writing, where
  // text_run() reads the flag.
  for (FontUsage& u : fonts.fonts()) u.embeddable = font_embedder::font_is_embeddable(ctx, u);

  Bytes buffer;
  buffer.reserve(4096);
  PageBuild b(buffer, fonts, 0);
  b.result.fonts = cs_font_names(list, fonts);

  // Pixels become points and the y axis is turned to point up. At 300 dpi and a height of 3300
  // pixels, s is 0.24 and the matrix is "0.24 0 0 -0.24 0 792".
  const double s = 72.0 / dpi;
  const double w = pixel_width;
  const double h = pixel_height;
  fmt_num(buffer, s);
  cs_append(buffer, " 0 0 ");
  fmt_num(buffer, -s);
  cs_append(buffer, " 0 ");
  fmt_num(buffer, s * h);
  // The page rectangle is in pixels because the matrix is already in force. This clip has no "q"
  // of its own, so close_clips() does not remove it.
  cs_append(buffer, " cm\n0 0 ");
  fmt_num(buffer, w);
  buffer.push_back(' ');
  fmt_num(buffer, h);
  cs_append(buffer, " re W n\n");

  b.elements(list, pixel_width, pixel_height, false);
  ContentStreamResult r = cs_finish(b, buffer);
  // The patterns' matrices go from pattern space to the page's default
  // space, as the page matrix does for everything else.
  const std::array<double, 6> page{s, 0, 0, -s, 0, s * h};
  for (PatternRef& p : r.patterns) p.matrix = cs_concat(p.matrix, page);
  return r;
}

// A cell gets no page matrix or page clip, and the matrices of patterns nested in it are returned
// unchanged. Depth is passed on so that nesting stops at the limit.
ContentStreamResult build_tile_content_stream(const PatternRef& pattern, FontTracker& tracker, std::uint32_t depth) {
  Bytes buffer;
  PageBuild b(buffer, tracker, depth);
  b.elements(pattern.cell, 0, 0, true);
  // The names are collected after the elements, because writing a cell also records its text runs
  // in the tracker.
  b.result.fonts = cs_font_names(pattern.cell, tracker);
  return cs_finish(b, buffer);
}

}  // namespace content_stream
}  // namespace vorn_pdf
