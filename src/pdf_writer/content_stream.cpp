/*
 * Writes PDF content stream operators into a byte buffer and gathers the resources they refer to.
 * The emitters that take a GState compare the request with what that state last recorded, write an
 * operator on a difference and then record the new value, so the GState must follow the stream it
 * describes. Settings without an operator of their own go through select_gs, which keeps one
 * ExtGState per key and writes its index; spot colour spaces are likewise named once and reused.
 * The lists of dictionaries, spaces and references grow together with their key maps, and the
 * names written into the stream are indices into those lists, so nothing may be removed or
 * reordered while the stream is in use.
 */
#include "pdf_writer/content_stream.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include "common/numeric.h"

namespace vorn_pdf_writer {

// Brings the tracked state to its defaults, with values that stand for "not known" where a default
// could be mistaken for what is in force.
void GState::reset() {
  *this = GState{};
  // These follow the assignment above, which would overwrite them. The marker has to differ from
  // the values callers pass: emit_overprint writes nothing when the request equals the tracked
  // value.
  overprint = kUnknown8;
  rendering_intent = kUnknown8;
  rendering_intent_in_force = kUnknown8;
}

namespace content_stream {

// As bytes of the stream's own type: the insert is then one copy.
void append(Bytes& out, std::string_view s) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  out.insert(out.end(), bytes, bytes + s.size());
}

// Writes decimal digits without a sign or padding. The largest 64-bit value has 20 digits, so the
// buffer suffices and the conversion cannot run out of room; to_chars adds no terminator, hence
// the end taken from r.ptr.
void append_uint(Bytes& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.insert(out.end(), buf, r.ptr);
}

namespace {
namespace content_writing {

// The blend modes by number, as ExtGStates name them.
constexpr std::string_view kBlendNames[] = {"Normal",     "Multiply",   "Screen",     "Overlay",
                                            "Darken",     "Lighten",    "ColorDodge", "ColorBurn",
                                            "HardLight",  "SoftLight",  "Difference", "Exclusion",
                                            "Hue",        "Saturation", "Color",      "Luminosity"};
// emit_alpha_blend bounds its index by kBlendModeCount alone, so a shorter table would be read
// past its end.
static_assert(std::size(kBlendNames) == kBlendModeCount);

// Maps a component to an integer from 0 to 10000, cutting off the rest: 0.33339 becomes 3333, and
// 1.7 becomes 10000. Comparing these integers keeps differences too small to be written from
// producing a new colour operator.
std::uint16_t quantize(double x) {
  const double clamped = std::min(std::max(x, 0.0), 1.0);  // NaN stays NaN and truncates to 0
  return static_cast<std::uint16_t>(vorn_common::sat_cast<int>(clamped * 10000.0));
}

// Compares only the components the kind uses; the others carry no meaning. An unset colour equals
// nothing, not even another unset one, so the first colour after a reset to unset is written.
bool same_color(const QuantizedColor& a, const QuantizedColor& b) {
  if (a.kind == QuantizedColor::kUnset || a.kind != b.kind) return false;
  const std::size_t n = a.kind == QuantizedColor::kGray ? 1 : a.kind == QuantizedColor::kRgb ? 3 : 4;
  for (std::size_t i = 0; i < n; ++i)
    if (a.c[i] != b.c[i]) return false;
  return true;
}

// Writes a device colour unless its quantised form is already tracked. It writes the quantised
// value rather than the input, so what is tracked is exactly what the stream was given: 0.33339 is
// tracked as 3333 and written from 3333 / 10000.
void emit_color(Bytes& out, const vorn_graphics::DeviceColor& color, QuantizedColor& tracked, bool stroke) {
  const QuantizedColor q = color_to_pdf(color);
  if (same_color(tracked, q)) return;
  const std::size_t n = q.kind == QuantizedColor::kGray ? 1 : q.kind == QuantizedColor::kRgb ? 3 : 4;
  for (std::size_t i = 0; i < n; ++i) {
    fmt_num(out, q.c[i] / 10000.0);
    out.push_back(' ');
  }
  static constexpr std::string_view kFillOps[] = {"g\n", "rg\n", "k\n"};
  static constexpr std::string_view kStrokeOps[] = {"G\n", "RG\n", "K\n"};
  // The kind itself is the index, so kGray, kRgb and kCmyk must keep the values 0, 1 and 2.
  // color_to_pdf does not return kUnset, which has no operator here.
  append(out, (stroke ? kStrokeOps : kFillOps)[q.kind]);
  tracked = q;
}

// Eight bytes naming one shared table or screen by its storage.
template <class P>
void token(std::string& key, const P& ptr) {
  // The address goes in low byte first, and its width is fixed at eight bytes whatever the pointer
  // size. It identifies storage, not contents: two equal tables held separately get different keys
  // and so different ExtGStates.
  const auto v = reinterpret_cast<std::uintptr_t>(ptr.get());
  for (int i = 0; i < 8; ++i) key.push_back(static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF));
}

// Selects the ExtGState under `key`, making it with `make` on first use;
// `make` returns the entries after Type and may record what page assembly
// adds. Returns the index.
template <class Make>
std::size_t select_gs(Bytes& out, const std::string& key, std::vector<ExtGStateDict>& ext_gstates,
                      ExtGStateKeyMap& keys, Make&& make) {
  std::size_t n;
  if (const auto it = keys.find(key); it != keys.end()) {
    n = it->second;
  } else {
    // The index is taken before the push, and make receives it to record references by. make must
    // therefore not append to ext_gstates itself, or the recorded index and the name in the stream
    // would point at another dictionary.
    n = ext_gstates.size();
    ExtGStateDict d;
    push_entry(d.entries, "Type", PdfObj::name("ExtGState"));
    make(d.entries, n);
    ext_gstates.push_back(std::move(d));
    // Stored only after the dictionary is in the list, so a key found later refers to an entry
    // that exists.
    keys.emplace(key, n);
  }
  append(out, "/GS");
  append_uint(out, n);
  append(out, " gs\n");
  return n;
}

void emit_spot(Bytes& out, const vorn_graphics::SpotColor& spot, std::optional<std::string>& cs,
               QuantizedColor& tracked, bool stroke, SpotNameMap& names,
               std::vector<std::pair<std::string, vorn_graphics::SpotColorSpace>>& spaces) {
  // A colour without tints has nothing to set: a bare "scn" would be an
  // operator without operands.
  if (spot.tints.empty()) return;
  // Comes after the check for empty tints, so a colour that sets nothing registers no colour space
  // either.
  const std::string name = get_or_create_cs_name(spot, names, spaces);
  if (!cs || *cs != name) {
    out.push_back('/');
    append(out, name);
    append(out, stroke ? " CS\n" : " cs\n");
    cs = name;
    tracked = QuantizedColor{};
  }
  // The search runs after the name was obtained, because that call may just have added the space.
  // The colorant order to follow is that of the stored space, which can differ from the order in
  // spot.
  const vorn_graphics::SpotColorSpace* stored = nullptr;
  for (const auto& [n, sp] : spaces)
    if (n == name) stored = &sp;
  const std::vector<double> tints = stored ? tints_in_stored_order(spot, *stored) : spot.tints;
  // Tints are not tracked, so they are written on each call even when the colour space selection
  // was skipped.
  for (const double t : tints) {
    fmt_num(out, t);
    out.push_back(' ');
  }
  append(out, stroke ? "SCN\n" : "scn\n");
}

}  // namespace content_writing
}  // namespace

void fmt_num(Bytes& out, double v) { write_number(out, v, 4); }

// Writes the path construction operators only; painting or clipping is up to the caller.
void emit_path(Bytes& out, std::span<const vorn_geometry::PathSegment> segments) {
  auto pair = [&out](double x, double y) {
    fmt_num(out, x);
    out.push_back(' ');
    fmt_num(out, y);
  };
  // A closepath before any moveto closes nothing: a reader would find no
  // current point for it.
  bool open = false;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& s = segments[i];
    switch (s.index()) {
      case 0: {
        // A moveto that the next one replaces, or that ends the path,
        // starts no subpath that paints or clips (a file's clip ending in
        // one, as some writers end every clip).
        const bool last = i + 1 == segments.size();
        // A lone moveto is still written, since the last one is dropped only when something
        // precedes it. For moveto, moveto, lineto, moveto, only the second moveto and the lineto
        // come out.
        if ((last && i > 0) || (!last && segments[i + 1].index() == 0)) break;
        const auto& p = std::get<vorn_geometry::MoveTo>(s);
        pair(p.x, p.y);
        append(out, " m\n");
        open = true;
        break;
      }
      case 1: {
        const auto& p = std::get<vorn_geometry::LineTo>(s);
        pair(p.x, p.y);
        append(out, " l\n");
        break;
      }
      case 2: {
        const auto& p = std::get<vorn_geometry::CurveTo>(s);
        pair(p.x1, p.y1);
        out.push_back(' ');
        pair(p.x2, p.y2);
        out.push_back(' ');
        pair(p.x3, p.y3);
        append(out, " c\n");
        break;
      }
      // Takes every alternative beyond moveto, lineto and curveto as a closepath, so a new segment
      // type needs its own case above.
      default:
        if (open) append(out, "h\n");
        break;
    }
  }
}

// Looks for a moveto anywhere in the path, whatever follows it: a lone moveto counts, while an
// empty path or one of closepaths alone does not.
bool paints(std::span<const vorn_geometry::PathSegment> segments) {
  return std::any_of(segments.begin(), segments.end(),
                     [](const vorn_geometry::PathSegment& s) { return std::holds_alternative<vorn_geometry::MoveTo>(s); });
}

// Writes the six numbers with single spaces between them, and neither a trailing space nor an
// operator.
void emit_matrix(Bytes& out, const std::array<double, 6>& m) {
  for (std::size_t i = 0; i < 6; ++i) {
    if (i > 0) out.push_back(' ');
    fmt_num(out, m[i]);
  }
}

// The tolerance absorbs rounding left over from matrix products. A NaN entry fails its comparison,
// so such a matrix does not count as identity.
bool is_identity(const std::array<double, 6>& m) {
  return std::fabs(m[0] - 1) < 1e-10 && std::fabs(m[1]) < 1e-10 && std::fabs(m[2]) < 1e-10 &&
         std::fabs(m[3] - 1) < 1e-10 && std::fabs(m[4]) < 1e-10 && std::fabs(m[5]) < 1e-10;
}

// Chooses the colour kind and quantises it. CMYK values win over RGB when present.
QuantizedColor color_to_pdf(const vorn_graphics::DeviceColor& color) {
  QuantizedColor q;
  if (color.cmyk) {
    q.kind = QuantizedColor::kCmyk;
    for (std::size_t i = 0; i < 4; ++i) q.c[i] = content_writing::quantize((*color.cmyk)[i]);
    return q;
  }
  const auto& rgb = color.rgb;
  // Equality is tested before quantising, so 0.50001, 0.50002, 0.5 stays RGB although all three
  // become 5000. Equal components need one number instead of three.
  if (rgb[0] == rgb[1] && rgb[1] == rgb[2]) {
    q.kind = QuantizedColor::kGray;
    q.c[0] = content_writing::quantize(rgb[0]);
    return q;
  }
  q.kind = QuantizedColor::kRgb;
  for (std::size_t i = 0; i < 3; ++i) q.c[i] = content_writing::quantize(rgb[i]);
  return q;
}

void emit_fill_color(Bytes& out, const vorn_graphics::DeviceColor& color, GState& state) {
  content_writing::emit_color(out, color, state.fill_color, false);
}

void emit_stroke_color(Bytes& out, const vorn_graphics::DeviceColor& color, GState& state) {
  content_writing::emit_color(out, color, state.stroke_color, true);
}

// Writes the colour unconditionally, and since it takes no GState the tracked fill colour does not
// learn of it. A caller that goes on using emit_fill_color must account for that. It ends in a
// space, not a newline, so more operators can follow on the same line.
void emit_fill_color_rgb(Bytes& out, double r, double g, double b) {
  fmt_num(out, r);
  out.push_back(' ');
  fmt_num(out, g);
  out.push_back(' ');
  fmt_num(out, b);
  append(out, " rg ");
}

// Writes the stroke parameters that differ from the tracked ones. Each is compared and recorded on
// its own, so changing the width alone writes only a "w".
void emit_line_state(Bytes& out, const vorn_graphics::StrokeParams& stroke, GState& state) {
  if (state.line_width != stroke.line_width) {
    fmt_num(out, stroke.line_width);
    append(out, " w\n");
    state.line_width = stroke.line_width;
  }
  if (state.line_cap != stroke.line_cap) {
    append_uint(out, stroke.line_cap);
    append(out, " J\n");
    state.line_cap = stroke.line_cap;
  }
  if (state.line_join != stroke.line_join) {
    append_uint(out, stroke.line_join);
    append(out, " j\n");
    state.line_join = stroke.line_join;
  }
  if (state.miter_limit != stroke.miter_limit) {
    fmt_num(out, stroke.miter_limit);
    append(out, " M\n");
    state.miter_limit = stroke.miter_limit;
  }
  bool same_dash = state.dash.size() == stroke.dash.size() && state.dash_phase == stroke.dash_phase;
  // Starts only if the sizes agree, which keeps the index valid for both arrays, and stops at the
  // first difference.
  for (std::size_t i = 0; same_dash && i < stroke.dash.size(); ++i) same_dash = state.dash[i] == stroke.dash[i];
  if (!same_dash) {
    // Array and phase belong to one operator, so a change in either writes both. An empty dash
    // gives "[]", which selects a solid line.
    out.push_back('[');
    for (std::size_t i = 0; i < stroke.dash.size(); ++i) {
      if (i > 0) out.push_back(' ');
      fmt_num(out, stroke.dash[i]);
    }
    append(out, "] ");
    fmt_num(out, stroke.dash_phase);
    append(out, " d\n");
    state.dash = stroke.dash;
    state.dash_phase = stroke.dash_phase;
  }
}

// Returns the resource name of a colour space, registering the space on first use.
std::string get_or_create_cs_name(const vorn_graphics::SpotColor& spot, SpotNameMap& names,
                                  std::vector<std::pair<std::string, vorn_graphics::SpotColorSpace>>& spaces) {
  std::string key;
  if (const auto* one = std::get_if<std::string>(&spot.space.names)) {
    key = "Sep:" + *one;
  } else {
    std::vector<std::string> sorted = std::get<std::vector<std::string>>(spot.space.names);
    // Sorting makes the key independent of colorant order: Magenta, Cyan and Cyan, Magenta both
    // give "DN:Cyan,Magenta" and share one space. The space keeps the order of whoever registered
    // it, which is why tints go through tints_in_stored_order before they are written.
    std::sort(sorted.begin(), sorted.end());
    key = "DN:";
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      if (i > 0) key.push_back(',');
      key += sorted[i];
    }
  }
  if (const auto it = names.find(key); it != names.end()) return it->second;
  // The number is the position the space is about to take in the list, so names stay unique as
  // long as spaces are only added here.
  std::string name = "CS" + std::to_string(spaces.size());
  names.emplace(std::move(key), name);
  spaces.emplace_back(name, spot.space);
  return name;
}

// Rearranges tints to match the colorant order of the registered space. With Cyan, Magenta stored,
// a colour of Magenta 0.2 and Cyan 0.7 yields 0.7, 0.2. A single-name space, or counts that
// disagree, leaves the tints as given.
std::vector<double> tints_in_stored_order(const vorn_graphics::SpotColor& spot,
                                          const vorn_graphics::SpotColorSpace& stored) {
  const auto* mine = std::get_if<std::vector<std::string>>(&spot.space.names);
  const auto* theirs = std::get_if<std::vector<std::string>>(&stored.names);
  if (!mine || !theirs || mine->size() != theirs->size() || spot.tints.size() != mine->size()) return spot.tints;
  // Same key, so the same colorants (duplicates included): each stored
  // colorant takes the tint of the first unused colorant of that name.
  std::vector<double> out;
  out.reserve(spot.tints.size());
  // Marks colorants already taken, so a name that occurs twice hands out both of its tints in
  // order instead of the first one twice.
  std::vector<bool> used(mine->size(), false);
  for (const std::string& want : *theirs) {
    for (std::size_t j = 0; j < mine->size(); ++j) {
      if (used[j] || (*mine)[j] != want) continue;
      used[j] = true;
      out.push_back(spot.tints[j]);
      break;
    }
  }
  // A stored colorant without a partner leaves the result short; the original tints are then
  // returned, so the operand count stays right.
  return out.size() == spot.tints.size() ? out : spot.tints;
}

void emit_fill_color_spot(Bytes& out, const vorn_graphics::SpotColor& spot, GState& state, SpotNameMap& names,
                          std::vector<std::pair<std::string, vorn_graphics::SpotColorSpace>>& spaces) {
  content_writing::emit_spot(out, spot, state.fill_cs, state.fill_color, false, names, spaces);
}

void emit_stroke_color_spot(Bytes& out, const vorn_graphics::SpotColor& spot, GState& state, SpotNameMap& names,
                            std::vector<std::pair<std::string, vorn_graphics::SpotColorSpace>>& spaces) {
  content_writing::emit_spot(out, spot, state.stroke_cs, state.stroke_color, true, names, spaces);
}

// Sets overprinting for strokes (OP) and for other painting (op) alike.
void emit_overprint(Bytes& out, std::uint8_t overprint, GState& state, std::vector<ExtGStateDict>& ext_gstates,
                    ExtGStateKeyMap& keys) {
  if (overprint == state.overprint) return;
  state.overprint = overprint;
  const std::string key = "OP" + std::to_string(overprint);
  content_writing::select_gs(out, key, ext_gstates, keys, [&](PdfDictEntries& d, std::size_t) {
    push_entry(d, "OP", PdfObj::boolean(overprint != 0));
    push_entry(d, "op", PdfObj::boolean(overprint != 0));
    // Mode 1 makes a zero DeviceCMYK component leave that colorant as it is instead of erasing it.
    // It has no effect while overprinting is off, so it is left out there.
    if (overprint != 0) push_entry(d, "OPM", PdfObj::integer(1));
  });
}

void emit_halftone(Bytes& out, const vorn_graphics::HalftoneState& halftone, GState& state,
                   std::vector<ExtGStateDict>& ext_gstates, ExtGStateKeyMap& keys,
                   std::vector<HalftoneRef>& halftones) {
  // The key describes the request: "C" with one part per colorant, "G" with a single screen, or
  // empty for no halftone. Per-colorant screens win when both are set. A colorant without a screen
  // adds "D", so one screen and three gaps make 1 + 8 + 3 = 12 bytes.
  std::string k;
  if (halftone.per_colorant) {
    k = "C";
    for (const auto& scr : *halftone.per_colorant) {
      if (scr)
        content_writing::token(k, scr);
      else
        k.push_back('D');
    }
  } else if (halftone.screen) {
    k = "G";
    content_writing::token(k, halftone.screen);
  }
  if (Bytes(k.begin(), k.end()) == state.halftone_key) return;
  state.halftone_key.assign(k.begin(), k.end());
  // Back to no halftone: the one selected before must not stay in force.
  content_writing::select_gs(out, "HT:" + k, ext_gstates, keys, [&](PdfDictEntries& d, std::size_t n) {
    if (k.empty()) {
      push_entry(d, "HT", PdfObj::name("Default"));
      return;
    }
    std::optional<std::array<vorn_graphics::SharedScreen, 4>> per_colorant;
    if (halftone.per_colorant) per_colorant = *halftone.per_colorant;
    // Runs only when the ExtGState is created, so there is one reference per dictionary however
    // often it is selected. The index ties the screens to the dictionary that lacks its HT entry
    // so far.
    halftones.push_back(HalftoneRef{std::move(per_colorant), halftone.screen, n});
  });
}

void emit_transfer(Bytes& out, const vorn_graphics::TransferState& transfer, GState& state,
                   std::vector<ExtGStateDict>& ext_gstates, ExtGStateKeyMap& keys,
                   std::vector<TransferFunctionRef>& transfers) {
  // Built like the halftone key, with "I" for a component that has no function of its own.
  std::string k;
  if (transfer.per_component) {
    k = "C";
    for (const auto& t : *transfer.per_component) {
      if (t)
        content_writing::token(k, t);
      else
        k.push_back('I');
    }
  } else if (transfer.single) {
    k = "G";
    content_writing::token(k, transfer.single);
  }
  if (Bytes(k.begin(), k.end()) == state.transfer_key) return;
  state.transfer_key.assign(k.begin(), k.end());
  // The map is shared by all ExtGState kinds, so keys must not meet. A non-empty transfer key
  // starts with "C" or "G", which none of the other emitters' keys do; the empty one needs a
  // prefix of its own.
  const std::string map_key = k.empty() ? std::string("TR:") : k;
  content_writing::select_gs(out, map_key, ext_gstates, keys, [&](PdfDictEntries& d, std::size_t n) {
    if (k.empty()) {
      // TR2 is used because it accepts the name Default, which brings back the device's own
      // transfer function; TR does not.
      push_entry(d, "TR2", PdfObj::name("Default"));
      return;
    }
    TransferFunctionRef r;
    r.gs_index = n;
    if (transfer.per_component) {
      r.functions.assign(transfer.per_component->begin(), transfer.per_component->end());
      r.per_component = true;
    } else {
      r.functions.push_back(transfer.single);
    }
    transfers.push_back(std::move(r));
  });
}

// Handles black generation and undercolour removal as one setting with one key, so changing either
// selects an ExtGState made for the pair.
void emit_bg_ucr(Bytes& out, const vorn_graphics::SharedDoubles& black_generation,
                 const vorn_graphics::SharedDoubles& undercolor_removal, GState& state,
                 std::vector<ExtGStateDict>& ext_gstates, ExtGStateKeyMap& keys, std::vector<BgUcrRef>& bg_ucrs) {
  std::string k;
  if (black_generation) {
    // The letter tells which of the two the address belongs to, so a table used for black
    // generation alone does not match the same table used for undercolour removal alone.
    k.push_back('B');
    content_writing::token(k, black_generation);
  }
  if (undercolor_removal) {
    k.push_back('U');
    content_writing::token(k, undercolor_removal);
  }
  if (Bytes(k.begin(), k.end()) == state.bg_ucr_key) return;
  state.bg_ucr_key.assign(k.begin(), k.end());
  content_writing::select_gs(out, "BU:" + k, ext_gstates, keys, [&](PdfDictEntries& d, std::size_t n) {
    if (k.empty()) {
      push_entry(d, "BG2", PdfObj::name("Default"));
      push_entry(d, "UCR2", PdfObj::name("Default"));
      return;
    }
    bg_ucrs.push_back(BgUcrRef{black_generation, undercolor_removal, n});
  });
}

// Sets the alpha of one painting kind and the blend mode common to both. The two are tracked and
// selected apart, so one call can write no, one or two "gs" operators.
void emit_alpha_blend(Bytes& out, bool stroke, double alpha, std::uint8_t blend_mode, GState& state,
                      std::vector<ExtGStateDict>& ext_gstates, ExtGStateKeyMap& keys) {
  const double a = vorn_common::clamp01(alpha);
  double& tracked = stroke ? state.stroke_alpha : state.fill_alpha;
  if (a != tracked) {
    tracked = a;
    char buf[32];
    // The shortest text that reads back as the same double, so different alphas never share a key,
    // as they could with a fixed number of decimals. Stroke and fill have separate prefixes
    // because their dictionaries set different entries.
    const auto r = std::to_chars(buf, buf + sizeof buf, a);
    const std::string key = std::string(stroke ? "AS:" : "AF:") + std::string(buf, r.ptr);
    content_writing::select_gs(out, key, ext_gstates, keys, [&](PdfDictEntries& d, std::size_t) {
      push_entry(d, stroke ? "CA" : "ca", PdfObj::real(a));
    });
  }
  // A number outside the table falls back to 0, Normal, before it is compared or used as an index.
  const std::uint8_t bm = blend_mode < kBlendModeCount ? blend_mode : 0;
  if (bm != state.blend_mode) {
    state.blend_mode = bm;
    content_writing::select_gs(out, "BM:" + std::to_string(bm), ext_gstates, keys, [&](PdfDictEntries& d, std::size_t) {
      push_entry(d, "BM", PdfObj::name(content_writing::kBlendNames[bm]));
    });
  }
}

// Computes the matrix that places an image's unit square: unit square to samples, samples to user
// space by the inverse image matrix, then through the CTM. For a 100 by 50 image with image matrix
// [100 0 0 -50 0 50] and CTM [200 0 0 100 0 0], the result is [200 0 0 100 0 0].
std::array<double, 6> compute_image_matrix(const vorn_graphics::ImageParams& params) {
  using vorn_common::round10;
  const auto& m = params.image_matrix;
  const auto& t = params.ctm;
  std::array<double, 6> inv{1, 0, 0, 1, 0, 0};
  const double det = m[0] * m[3] - m[1] * m[2];
  // A matrix that is singular, or nearly so, cannot be inverted; the identity set above then
  // stays, and the samples go through the CTM alone.
  if (!(std::fabs(det) < 1e-20)) {
    inv = {round10(m[3] / det),
           round10(-m[1] / det),
           round10(-m[2] / det),
           round10(m[0] / det),
           round10((m[2] * m[5] - m[3] * m[4]) / det),
           round10((m[1] * m[4] - m[0] * m[5]) / det)};
  }
  const std::array<double, 6> p{round10(inv[0] * t[0] + inv[1] * t[2]),
                                round10(inv[0] * t[1] + inv[1] * t[3]),
                                round10(inv[2] * t[0] + inv[3] * t[2]),
                                round10(inv[2] * t[1] + inv[3] * t[3]),
                                round10(inv[4] * t[0] + inv[5] * t[2] + t[4]),
                                round10(inv[4] * t[1] + inv[5] * t[3] + t[5])};
  const double w = params.width, h = params.height;
  // [W 0 0 H 0 0] x P
  const std::array<double, 6> sm{round10(w * p[0]), round10(w * p[1]), round10(h * p[2]),
                                 round10(h * p[3]), round10(p[4]),     round10(p[5])};
  // Flips the unit square by replacing y with 1 - y, because PDF puts the first image row at the
  // top, at y = 1. In the example sm is [200 0 0 -100 0 100]; negating its second row and adding
  // the old one to the translation gives 100 for the height and -100 + 100 = 0 for the offset.
  return {round10(sm[0]), round10(sm[1]), round10(-sm[2]), round10(-sm[3]), round10(sm[2] + sm[4]),
          round10(sm[3] + sm[5])};
}

}  // namespace content_stream
}  // namespace vorn_pdf_writer
