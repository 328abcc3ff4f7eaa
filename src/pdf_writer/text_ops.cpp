#include "pdf_writer/text_ops.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "common/numeric.h"
#include "graphics/paint_records.h"
#include "pdf_writer/content_stream.h"
#include "pdf_writer/font_tracker.h"
#include "pdf_writer/procedure_fonts.h"

namespace vorn_pdf_writer::text_ops {

namespace {

using vorn_graphics::TextParams;

namespace text_showing {

// As bytes of the stream's own type: the insert is then one copy. The
// operators of a text object are a few bytes each, pushed one by one
// without the call a range insert makes.
void append(Bytes& out, std::string_view s) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  if (s.size() <= 8) {
    for (const std::uint8_t b : std::span(bytes, s.size())) out.push_back(b);
    return;
  }
  out.insert(out.end(), bytes, bytes + s.size());
}

std::uint16_t quantize(double c) {
  const double v = std::min(std::max(c, 0.0), 1.0) * 10000.0;
  return static_cast<std::uint16_t>(vorn_common::sat_cast<int>(std::min(std::max(v, 0.0), 65535.0)));
}

// Halves away from zero. Below 2^52 the fraction the truncation leaves is
// exact, which gives what std::round gives without its call; the page's
// every TJ adjustment is rounded so.
std::int64_t rounded(double v) {
  if (std::fabs(v) < 4503599627370496.0) {
    const auto whole = static_cast<std::int64_t>(v);
    const double fraction = v - static_cast<double>(whole);
    return whole + (fraction >= 0.5) - (fraction <= -0.5);
  }
  if (std::isnan(v)) return 0;
  return vorn_common::sat_cast<std::int64_t>(std::round(v));
}

// The TJ adjustment that corrects `v`: whole thousandths, or thousandths
// of them for a font whose widths are the input's own.
double kern_of(double v, bool exact) {
  if (!exact) return static_cast<double>(rounded(v));
  return static_cast<double>(rounded(1000.0 * v)) / 1000.0;
}

// A TJ adjustment as fmt_num writes it. Most are whole thousandths well
// inside 32 bits, whose digits go out at once without the checks a
// number of any size takes.
void write_kern(Bytes& out, double kern) {
  if (kern != std::trunc(kern) || !(std::fabs(kern) < 2147483647.0)) {
    content_stream::fmt_num(out, kern);
    return;
  }
  // Written in place: a range insert of a few bytes is a call.
  constexpr std::size_t kMostDigits = 11;  // a sign and ten digits
  const std::size_t start = out.size();
  out.resize(start + kMostDigits);
  char* at = reinterpret_cast<char*>(out.data() + start);
  const char* end = std::to_chars(at, at + kMostDigits, static_cast<std::int32_t>(kern)).ptr;
  out.resize(start + static_cast<std::size_t>(end - at));
}

// What the batch writes of a run, looked up once: its codes in the written
// font, and the sum of their known widths, with whether every code had one.
struct WrittenCodes {
  std::string_view codes;
  double width = 0;
  bool complete = false;
};

// The sum of the known widths of one-byte codes, in their order, and
// whether all were known. Out of line: inside the batch's loop the sum was
// kept in memory, and each addition waited on the store of the one before,
// at every code of the page's text.
[[gnu::noinline]] double byte_codes_width(const FontWidths& widths, std::string_view codes, bool& all) {
  double sum = 0;
  for (const char c : codes) {
    const std::optional<double> width = widths.find(static_cast<std::uint8_t>(c));
    if (width)
      sum += *width;
    else
      all = false;
  }
  return sum;
}

WrittenCodes written_codes(const FontTracker::WrittenRun& run, std::uint32_t font_type) {
  WrittenCodes w;
  w.codes = run.codes;
  bool all = true;
  std::size_t count = 0;
  const auto add = [&](std::uint16_t c) {
    ++count;
    const std::optional<double> width = run.widths ? run.widths->find(c) : std::nullopt;
    if (width)
      w.width += *width;
    else
      all = false;
  };
  // The codes as font_tracker::run_codes reads them.
  const std::string_view b = run.codes;
  if (font_type == 0) {
    for (std::size_t i = 0; i + 1 < b.size(); i += 2)
      add(static_cast<std::uint16_t>((static_cast<std::uint8_t>(b[i]) << 8) | static_cast<std::uint8_t>(b[i + 1])));
  } else if (run.widths) {
    w.width = byte_codes_width(*run.widths, b, all);
    count = b.size();
  } else {
    count = b.size();
    all = false;
  }
  w.complete = all && count > 0;
  return w;
}

// A batch's runs: their codes, widths, colour and matrix, worked out
// once. Kept from batch to batch, so that a page's batches allocate
// nothing once it has grown.
struct RunFacts {
  WrittenCodes codes;
  TextColorKey color;
  std::array<double, 4> matrix{};
};
thread_local std::vector<RunFacts> batch_facts;

// Gives back the facts of a batch far longer than a page's text (a
// generated or hostile page of one font) when the batch is written, so
// that its memory is not held for the rest of the thread's life.
class BatchFactsKept {
 public:
  explicit BatchFactsKept(std::vector<RunFacts>& facts) : facts_(facts) {}
  BatchFactsKept(const BatchFactsKept&) = delete;
  BatchFactsKept& operator=(const BatchFactsKept&) = delete;
  ~BatchFactsKept() {
    constexpr std::size_t kKeptRuns = 4096;
    if (facts_.capacity() > kKeptRuns) std::vector<RunFacts>().swap(facts_);
  }

 private:
  std::vector<RunFacts>& facts_;
};

// Whether two colours have the same key, told by the bits of what the
// key and the written colour are made of (the CMYK when there is one, and
// the RGB): equal bits give equal keys, and colours that differ only in a
// zero's sign have theirs made apart, to the same result.
// (Compared as integers: at every run of a batch, where a call to
// compare bytes costs more than the comparison.)
template <std::size_t N>
bool same_bits(const std::array<double, N>& a, const std::array<double, N>& b) {
  for (std::size_t i = 0; i < N; ++i)
    if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
  return true;
}
bool same_written_color(const vorn_graphics::DeviceColor& a, const vorn_graphics::DeviceColor& b) {
  if (a.cmyk.has_value() != b.cmyk.has_value()) return false;
  if (a.cmyk && !same_bits(*a.cmyk, *b.cmyk)) return false;
  return same_bits(a.rgb, b.rgb);
}

// Keys compared member by member: the arrays' own comparison is a call
// to compare bytes, at every run of a batch.
bool same_key(const TextColorKey& a, const TextColorKey& b) {
  if (a.render_mode != b.render_mode || a.cmyk.has_value() != b.cmyk.has_value()) return false;
  if (a.cmyk)
    for (std::size_t i = 0; i < 4; ++i)
      if ((*a.cmyk)[i] != (*b.cmyk)[i]) return false;
  for (std::size_t i = 0; i < 3; ++i)
    if (a.rgb[i] != b.rgb[i]) return false;
  return true;
}

void color(Bytes& out, const vorn_graphics::DeviceColor& c, bool stroke) {
  using content_stream::fmt_num;
  if (c.cmyk) {
    for (std::size_t i = 0; i < 4; ++i) {
      fmt_num(out, (*c.cmyk)[i]);
      out.push_back(' ');
    }
    append(out, stroke ? "K\n" : "k\n");
  } else if (c.rgb[0] == c.rgb[1] && c.rgb[1] == c.rgb[2]) {
    fmt_num(out, c.rgb[0]);
    append(out, stroke ? " G\n" : " g\n");
  } else {
    for (std::size_t i = 0; i < 3; ++i) {
      fmt_num(out, c.rgb[i]);
      out.push_back(' ');
    }
    append(out, stroke ? "RG\n" : "rg\n");
  }
}

// The value a reader takes from the number fmt_num writes of `v`.
double as_written(double v) {
  if (!std::isfinite(v)) return 0;
  const double scaled = v * 10000.0;
  if (!(std::fabs(scaled) < 9.0e15)) return v;
  return std::nearbyint(scaled) / 10000.0;
}

// Puts the next text at (x, y) under the matrix `t`: a Td from the current
// line where the line has the same matrix, else a Tm. The line's origin
// is followed as a reader works it out from the written numbers, so that
// the roundings of the offsets do not add up along a page.
void place_line(Bytes& out, TextObject& line, const std::array<double, 4>& t, double x, double y) {
  if (line.has_line && line.matrix == t) {
    const std::array<double, 4>& w = line.written_matrix;
    const double det = w[0] * w[3] - w[1] * w[2];
    const double dx = x - line.line_origin[0];
    const double dy = y - line.line_origin[1];
    // An offset that rounds to nothing is none, whatever its sign.
    double tx = (dx * w[3] - dy * w[2]) / det;
    double ty = (dy * w[0] - dx * w[1]) / det;
    double wx = as_written(tx), wy = as_written(ty);
    if (wx == 0) tx = wx = 0;
    if (wy == 0) ty = wy = 0;
    const std::array<double, 2> reached{line.line_origin[0] + wx * w[0] + wy * w[2],
                                        line.line_origin[1] + wx * w[1] + wy * w[3]};
    // The offsets are rounded in text space: a large matrix takes a Tm,
    // whose origin keeps the precision of the page's numbers.
    if (std::fabs(det) > 1e-12 && std::isfinite(reached[0]) && std::isfinite(reached[1]) &&
        std::fabs(reached[0] - x) < 0.01 && std::fabs(reached[1] - y) < 0.01) {
      content_stream::fmt_num(out, tx);
      out.push_back(' ');
      content_stream::fmt_num(out, ty);
      append(out, " Td\n");
      line.line_origin = reached;
      return;
    }
  }
  emit_tm(out, t, x, y);
  line.has_line = true;
  line.matrix = t;
  line.written_matrix = {as_written(t[0]), as_written(t[1]), as_written(t[2]), as_written(t[3])};
  line.line_origin = {as_written(x), as_written(y)};
}

// Codes that go on in the text string just written (its '>' last).
void extend_text_string(Bytes& out, std::string_view codes) {
  out.pop_back();
  const std::size_t at = out.size();
  emit_text_string(out, codes);
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(at));
}

// The TJ adjustment, before rounding, that takes the reader's pen on
// `line` to (x, y): where the line has the matrix `t` and a known pen, and
// the point lies on its baseline within what runs of one font merge over
// (half a device unit across, two ems along).
std::optional<double> pen_offset(const TextObject& line, const std::array<double, 4>& t, double l2, double x,
                                 double y) {
  if (!line.has_line || !line.pen_known || l2 <= 1e-10 || line.matrix != t) return std::nullopt;
  const double dx = x - line.line_origin[0];
  const double dy = y - line.line_origin[1];
  if (!(std::fabs(t[0] * dy - t[1] * dx) / std::sqrt(l2) <= 0.5)) return std::nullopt;
  const double offset = line.pen - 1000.0 * (dx * t[0] + dy * t[1]) / l2;
  if (!(std::fabs(offset) <= 2000.0)) return std::nullopt;
  return offset;
}

}  // namespace text_showing
}  // namespace

TextColorKey color_key(const vorn_graphics::DeviceColor& color, std::uint32_t render_mode) {
  TextColorKey k;
  k.render_mode = render_mode;
  if (color.cmyk)
    k.cmyk = std::array<std::uint16_t, 4>{
        text_showing::quantize((*color.cmyk)[0]), text_showing::quantize((*color.cmyk)[1]),
        text_showing::quantize((*color.cmyk)[2]), text_showing::quantize((*color.cmyk)[3])};
  for (std::size_t i = 0; i < 3; ++i) k.rgb[i] = text_showing::quantize(color.rgb[i]);
  return k;
}

std::uint32_t render_mode_of(const TextParams& run) {
  if (run.invisible) return 3;
  return run.paint_type == 2 ? 2 : 0;
}

std::array<double, 4> text_matrix(const TextParams& run) {
  const auto& m = run.ctm;
  const auto& f = run.font_matrix;
  if (f[0] != 0 || f[1] != 0 || f[2] != 0 || f[3] != 0)
    return {f[0] * m[0] + f[1] * m[2], f[0] * m[1] + f[1] * m[3], f[2] * m[0] + f[3] * m[2],
            f[2] * m[1] + f[3] * m[3]};
  const double n = std::sqrt(std::sqrt(m[0] * m[0] + m[1] * m[1]) * std::sqrt(m[2] * m[2] + m[3] * m[3]));
  const double s = run.font_size;
  if (n > 1e-10) return {m[0] * s / n, m[1] * s / n, m[2] * s / n, m[3] * s / n};
  return {s, 0, 0, -s};
}

void emit_text_string(Bytes& out, std::string_view codes) {
  // Both digits of a byte at once: a page writes every code of its text.
  static constexpr auto kHexPairs = [] {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::array<std::array<std::uint8_t, 2>, 256> pairs{};
    for (std::size_t b = 0; b < 256; ++b)
      pairs[b] = {static_cast<std::uint8_t>(kHex[b >> 4]), static_cast<std::uint8_t>(kHex[b & 15])};
    return pairs;
  }();
  const std::size_t start = out.size();
  out.resize(start + 2 * codes.size() + 2);
  std::uint8_t* at = out.data() + start;
  *at++ = '<';
  for (const char ch : codes) {
    std::memcpy(at, kHexPairs[static_cast<std::uint8_t>(ch)].data(), 2);
    at += 2;
  }
  *at = '>';
}

void emit_tm(Bytes& out, const std::array<double, 4>& m, double x, double y) {
  for (const double v : m) {
    content_stream::fmt_num(out, v);
    out.push_back(' ');
  }
  content_stream::fmt_num(out, x);
  out.push_back(' ');
  content_stream::fmt_num(out, y);
  text_showing::append(out, " Tm\n");
}

void emit_tj_array(Bytes& out, std::span<const TjPart> parts) {
  out.push_back('[');
  for (const TjPart& p : parts) {
    if (const auto* t = std::get_if<TjPart::Text>(&p.v)) {
      emit_text_string(out, t->bytes);
    } else {
      content_stream::fmt_num(out, std::get<TjPart::Kern>(p.v).value);
    }
  }
  text_showing::append(out, "] TJ\n");
}

void emit_text_batch(Bytes& out, std::span<const TextParams* const> batch, const FontTracker& tracker,
                     bool colours) {
  std::vector<FontTracker::WrittenRun> written;
  written.reserve(batch.size());
  for (const TextParams* run : batch) written.push_back(tracker.written_run(*run));
  emit_text_batch(out, batch, written, tracker, colours);
}

void emit_text_batch(Bytes& out, std::span<const TextParams* const> batch,
                     std::span<const FontTracker::WrittenRun> runs_written, const FontTracker& tracker,
                     bool colours, TextObject* object) {
  if (batch.empty() || runs_written.size() != batch.size()) return;
  const TextParams& r0 = *batch.front();
  const FontTracker::WrittenRun& first = runs_written.front();
  const FontUsage* usage = first.usage;
  if (!usage || std::fabs(r0.font_size) < 0.001) {
    if (object) end_text_object(out, *object);
    return;
  }
  const std::string& name = usage->resource_name;
  // Every dictionary of the font merges with its own font's widths: each
  // page's scaled copy of a font as well as the first.
  const auto* own_widths = first.widths;
  const bool merging = own_widths && !own_widths->empty();
  // Glyphs the file cannot carry are drawn as outlines beside the text;
  // the text itself stays invisible.
  const bool invisible = !usage->embeddable;
  // A font of glyph procedures has a glyph space of its own scale, and a
  // run whose procedures stay on the page is written invisibly.
  const ProcedureFont* procedures = usage->procedures.get();
  const double scale = procedures ? procedures->scale : 1.0;
  const auto mode_of = [&](const TextParams& run) {
    if (procedures)
      if (const ProcedureRun* plan = tracker.procedure_run(run); !plan || !plan->visible) return std::uint32_t{3};
    return render_mode_of(run);
  };
  const auto matrix_of = [&](const TextParams& run) {
    auto t = text_matrix(run);
    if (scale != 1.0)
      for (double& v : t) v /= scale;
    return t;
  };
  // Each run's codes, widths, colour and matrix, worked out once.
  std::vector<text_showing::RunFacts>& facts = text_showing::batch_facts;
  facts.clear();
  const text_showing::BatchFactsKept kept(facts);
  for (std::size_t k = 0; k < batch.size(); ++k) {
    // Most runs of a batch share their colour: its key is made once.
    const std::uint32_t mode = mode_of(*batch[k]);
    const bool same_color = k > 0 && facts[k - 1].color.render_mode == mode &&
                            text_showing::same_written_color(batch[k]->color, batch[k - 1]->color);
    facts.push_back({text_showing::written_codes(runs_written[k], batch[k]->font_type),
                     same_color ? facts[k - 1].color : color_key(batch[k]->color, mode), matrix_of(*batch[k])});
  }

  // Text in plain colours and render modes keeps the object open for the
  // next batch; invisible text and glyph procedures have one of their own.
  const bool plain = !invisible && !procedures;
  TextObject own;
  TextObject& line = object ? *object : own;
  std::optional<TextColorKey> written;
  if (line.open && plain) {
    if (line.font != name) {
      text_showing::append(out, "/");
      text_showing::append(out, name);
      text_showing::append(out, " 1 Tf\n");
    }
    written = line.color;
  } else {
    end_text_object(out, line);
    text_showing::append(out, "BT\n/");
    text_showing::append(out, name);
    text_showing::append(out, " 1 Tf\n");
    if (invisible) text_showing::append(out, "3 Tr\n");
    line.has_line = false;
  }
  std::uint32_t previous_mode = 0;
  std::size_t i = 0;
  while (i < batch.size()) {
    const TextParams& g = *batch[i];
    const auto& t = facts[i].matrix;
    const double l2 = t[0] * t[0] + t[1] * t[1];
    const TextColorKey& gk = facts[i].color;
    std::size_t end = i + 1;
    if (merging) {
      const double length = std::sqrt(l2);
      const auto rounded = [](double v) { return text_showing::rounded(100.0 * v); };
      while (end < batch.size()) {
        const TextParams& s = *batch[end];
        const TextParams& p = *batch[end - 1];
        if (!text_showing::same_key(facts[end].color, gk)) break;
        const auto& ts = facts[end].matrix;
        // Mostly the very same numbers; else alike to hundredths.
        bool same = true;
        if (ts != t)
          for (std::size_t k = 0; k < 4; ++k) same = same && rounded(ts[k]) == rounded(t[k]);
        if (!same) break;
        const double dx = s.origin[0] - p.origin[0];
        const double dy = s.origin[1] - p.origin[1];
        if (l2 <= 1e-10) {
          if (std::fabs(dx) > 0.5 || std::fabs(dy) > 0.5) break;
        } else {
          if (std::fabs(t[0] * dy - t[1] * dx) / length > 0.5) break;
          const double w = facts[end - 1].codes.width;
          // A gap of up to two ems is a space of the line, however
          // justified; a wider one starts a Tm of its own.
          if (std::fabs(1000.0 * (dx * t[0] + dy * t[1]) / l2) - w > 2000.0) break;
        }
        ++end;
      }
    }

    const std::uint32_t mode = gk.render_mode;
    if (!invisible && (!written || !text_showing::same_key(*written, gk))) {
      if (mode == 2) {
        if (colours) text_showing::color(out, g.color, true);
        content_stream::fmt_num(out, g.stroke_width);
        text_showing::append(out, " w\n1 Tr\n");
      } else if (mode == 3) {
        if (previous_mode != 3) text_showing::append(out, "3 Tr\n");
      } else {
        if (previous_mode != 0) text_showing::append(out, "0 Tr\n");
        if (colours) text_showing::color(out, g.color, false);
        // Glyph procedures stroke in the text's colour too.
        if (colours && procedures) text_showing::color(out, g.color, true);
      }
      written = gk;
      previous_mode = mode;
    }
    // Where the written text ends, in thousandths of text space from the
    // line's origin: each adjustment takes the next run to its own place
    // from there, so that the roundings of a long line's adjustments do
    // not add up. A group that goes on along the line of the text before
    // it (in another font or colour) starts from that text's end.
    std::array<double, 2> line_origin = g.origin;
    double written_end = 0;
    double lead_kern = 0;
    if (const std::optional<double> offset = text_showing::pen_offset(line, t, l2, g.origin[0], g.origin[1])) {
      lead_kern = text_showing::kern_of(*offset, usage->exact_widths);
      line_origin = line.line_origin;
      written_end = line.pen - lead_kern;
    } else {
      text_showing::place_line(out, line, t, g.origin[0], g.origin[1]);
    }
    written_end += facts[i].codes.width;
    if (end == i + 1 && lead_kern == 0) {
      emit_text_string(out, facts[i].codes.codes);
      text_showing::append(out, " Tj\n");
    } else {
      // The TJ array goes out as it is made (what emit_tj_array writes of
      // its parts), ended where a run needs a line of its own.
      out.push_back('[');
      if (lead_kern != 0) text_showing::write_kern(out, lead_kern);
      emit_text_string(out, facts[i].codes.codes);
      for (std::size_t k = i + 1; k < end; ++k) {
        const TextParams& s = *batch[k];
        const bool complete = facts[k - 1].codes.complete;
        // A run that follows the one before with no adjustment goes on in
        // its string: text shown glyph by glyph is then a word a string.
        bool joins = false;
        if (l2 <= 1e-10 || !complete) {
          text_showing::append(out, "] TJ\n");
          text_showing::place_line(out, line, t, s.origin[0], s.origin[1]);
          out.push_back('[');
          line_origin = s.origin;
          written_end = 0;
        } else {
          const double at = 1000.0 *
                            ((s.origin[0] - line_origin[0]) * t[0] + (s.origin[1] - line_origin[1]) * t[1]) / l2;
          const double kern = text_showing::kern_of(written_end - at, usage->exact_widths);
          if (kern != 0) text_showing::write_kern(out, kern);
          else joins = true;
          written_end -= kern;
        }
        written_end += facts[k].codes.width;
        if (joins) text_showing::extend_text_string(out, facts[k].codes.codes);
        else emit_text_string(out, facts[k].codes.codes);
      }
      text_showing::append(out, "] TJ\n");
    }
    line.pen = written_end;
    line.pen_known = l2 > 1e-10 && facts[end - 1].codes.complete;
    i = end;
  }
  if (object && plain && previous_mode == 0) {
    line.open = true;
    line.font = name;
    line.color = written;
    return;
  }
  if (invisible || previous_mode != 0) text_showing::append(out, "0 Tr\n");
  text_showing::append(out, "ET\n");
  line.open = false;
}

void end_text_object(Bytes& out, TextObject& object) {
  if (!object.open) return;
  text_showing::append(out, "ET\n");
  object.open = false;
}

}  // namespace vorn_pdf_writer::text_ops
