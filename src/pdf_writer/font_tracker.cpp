#include "pdf_writer/font_tracker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "common/numeric.h"
#include "fonts/type1_charstring.h"
#include "graphics/captured_font.h"
#include "graphics/paint_records.h"
#include "pdf_writer/font_embedder.h"
#include "pdf_writer/pdf_writer.h"
#include "pdf_writer/procedure_fonts.h"
#include "pdf_writer/text_ops.h"

namespace vorn_pdf_writer {

namespace font_tracker {

bool is_standard_font_name(std::string_view name) {
  static constexpr std::array<std::string_view, 14> kStandard = {
      "Courier",   "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
      "Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
      "Times-Roman", "Times-Bold",   "Times-Italic",      "Times-BoldItalic",
      "Symbol",    "ZapfDingbats"};
  for (const std::string_view s : kStandard)
    if (s == name) return true;
  return false;
}

std::vector<std::uint16_t> run_codes(std::string_view bytes, std::uint32_t font_type) {
  std::vector<std::uint16_t> codes;
  if (font_type == 0) {
    codes.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      codes.push_back(static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[i]) << 8) |
                                                 static_cast<std::uint8_t>(bytes[i + 1])));
  } else {
    codes.reserve(bytes.size());
    for (const char c : bytes) codes.push_back(static_cast<std::uint8_t>(c));
  }
  return codes;
}

}  // namespace font_tracker

namespace {
namespace font_placing {

using vorn_graphics::FrozenArray;
using vorn_graphics::FrozenDict;
using vorn_graphics::FrozenValue;
using Kind = FrozenValue::Kind;

using vorn_graphics::frozen_values::is_program_key;

// Whether two CharStrings dictionaries draw every glyph they both have
// alike: the pieces of one Type 1 program that a document sends page by
// page, or sends again with more glyphs, are one program.
bool same_glyphs(const FrozenValue& a, const FrozenValue& b) {
  if (!a.is(Kind::Dict) || !b.is(Kind::Dict) || !a.dict || !b.dict || a.dict == b.dict)
    return vorn_graphics::frozen_values::same_value(a, b);
  const FrozenDict& small = a.dict->size() <= b.dict->size() ? *a.dict : *b.dict;
  const FrozenDict& large = &small == a.dict.get() ? *b.dict : *a.dict;
  for (const auto& [name, glyph] : small.named)
    if (const FrozenValue* other = large.get(name); other && !vorn_graphics::frozen_values::same_value(glyph, *other))
      return false;
  return true;
}

// A Type 1 font's Subrs as stored, and the lenIV they and its charstrings
// are encrypted with.
const FrozenArray* subrs_of(const FrozenDict& font) {
  const FrozenDict* p = font.dict("Private");
  return p ? p->array("Subrs") : nullptr;
}

std::int64_t len_iv_of(const FrozenDict& font) {
  const FrozenDict* p = font.dict("Private");
  const FrozenValue* v = p ? p->get("lenIV", Kind::Integer) : nullptr;
  return v ? v->integer : 4;
}

std::span<const std::uint8_t> bytes_of(const FrozenValue& v) {
  return {reinterpret_cast<const std::uint8_t*>(v.text().data()), v.text().size()};
}

std::vector<std::vector<std::uint8_t>> subr_bytes(const FrozenArray* subrs) {
  std::vector<std::vector<std::uint8_t>> out;
  if (subrs)
    for (const FrozenValue& v : *subrs) out.emplace_back(v.text().begin(), v.text().end());
  return out;
}

bool same_subrs(const FrozenArray* a, const FrozenArray* b) {
  if (a == b) return true;
  if (!a || !b || a->size() != b->size()) return false;
  for (std::size_t i = 0; i < a->size(); ++i)
    if (!vorn_graphics::frozen_values::same_value((*a)[i], (*b)[i])) return false;
  return true;
}

// Whether two Private dictionaries are one but for their Subrs.
bool same_but_subrs(const FrozenDict& a, const FrozenDict& b) {
  if (a.named.size() != b.named.size() || !a.numbered.empty() || !b.numbered.empty()) return false;
  for (const auto& [key, v] : a.named) {
    const FrozenValue* w = b.get(key);
    if (!w || (key != "Subrs" && !vorn_graphics::frozen_values::same_value(v, *w))) return false;
  }
  return true;
}

// Whether two fonts are pieces of one Type 1 program, of one FontName,
// whose glyphs (those both have) draw alike, each through its own Subrs: a
// producer that sends a font's glyphs in pieces may number each piece's
// subroutines anew (a TeX driver's partial fonts, the one of a page and
// the one of an EPS figure on it). A lenIV no program has keeps them
// apart, as their glyphs are encrypted again when they join.
bool same_pieces(const FrozenDict& a, const FrozenDict& b) {
  const FrozenValue* name_a = a.get("FontName");
  const FrozenValue* name_b = b.get("FontName");
  if (!name_a || !name_b || !vorn_graphics::frozen_values::same_value(*name_a, *name_b)) return false;
  const FrozenDict* ga = a.dict("CharStrings");
  const FrozenDict* gb = b.dict("CharStrings");
  if (!ga || !gb) return false;
  const std::int64_t len_iv_a = len_iv_of(a), len_iv_b = len_iv_of(b);
  if (len_iv_a < -1 || len_iv_a > 16 || len_iv_b < -1 || len_iv_b > 16) return false;
  const int iv_a = static_cast<int>(len_iv_a), iv_b = static_cast<int>(len_iv_b);
  const auto subrs_a = subr_bytes(subrs_of(a)), subrs_b = subr_bytes(subrs_of(b));
  const bool fewer = ga->size() <= gb->size();
  for (const auto& [name, mine] : (fewer ? ga : gb)->named) {
    const FrozenValue* theirs = (fewer ? gb : ga)->get(name);
    if (!theirs) continue;
    const FrozenValue* glyph = fewer ? &mine : theirs;
    const FrozenValue* other = fewer ? theirs : &mine;
    if (!glyph->is(Kind::String) || !other->is(Kind::String)) return false;
    const auto ra = vorn_fonts::charstring::execute_charstring(bytes_of(*glyph), subrs_a, iv_a, false);
    const auto rb = vorn_fonts::charstring::execute_charstring(bytes_of(*other), subrs_b, iv_b, false);
    if (!ra || !rb || ra->width != rb->width || ra->side_bearing != rb->side_bearing || ra->path != rb->path)
      return false;
  }
  return true;
}

// Whether two fonts draw their glyphs by one program. Shared parts are
// compared by their pointers first, so that the dictionaries of one
// program that froze alike cost nothing; a font that came without its
// dictionary is taken as the other's.
bool same_program(std::uint32_t font_type, const FrozenDict* a, const FrozenDict* b) {
  if (!a || !b || a == b) return true;
  const auto program_size = [](const FrozenDict& d) {
    std::size_t n = d.numbered.size();
    for (const auto& [key, v] : d.named) n += is_program_key(key);
    return n;
  };
  if (program_size(*a) != program_size(*b)) return false;
  bool glyphs_apart = false, subrs_apart = false;
  for (const auto& [key, v] : a->named) {
    if (!is_program_key(key)) continue;
    const FrozenValue* w = b->get(key);
    if (!w) return false;
    if (font_type == 1 && key == "CharStrings") {
      glyphs_apart = !same_glyphs(v, *w);
    } else if (!vorn_graphics::frozen_values::same_value(v, *w)) {
      if (font_type != 1 || key != "Private" || !v.dict || !w->dict || !same_but_subrs(*v.dict, *w->dict)) return false;
      subrs_apart = true;
    }
  }
  if (subrs_apart ? !same_pieces(*a, *b) : glyphs_apart) return false;
  for (const auto& [key, v] : a->numbered) {
    const FrozenValue* w = b->get(key);
    if (!w || !vorn_graphics::frozen_values::same_value(v, *w)) return false;
  }
  return true;
}

const FrozenArray* encoding_of(const FrozenDict* font) {
  const FrozenValue* e = font ? font->get("Encoding", Kind::Array) : nullptr;
  return e ? e->array.get() : nullptr;
}

// Whether a font's codes reach their glyphs by the names of its Encoding
// (a simple font of a PostScript page: Type 1, CFF and Type 42 programs),
// so that the written font's Encoding is made of the glyphs its runs show.
bool writes_by_names(std::uint32_t font_type, const FrozenDict* font) {
  return (font_type == 1 || font_type == 2 || font_type == 42) && font && !font->get("_FontObject") &&
         encoding_of(font);
}

const FrozenValue& notdef() {
  static const FrozenValue v = [] {
    FrozenValue n;
    n.kind = Kind::Name;
    n.bytes = std::make_shared<const std::string>(".notdef");
    return n;
  }();
  return v;
}

// The glyph an Encoding gives a code: its name, or .notdef where it names
// none.
const FrozenValue& glyph_at(const FrozenArray* encoding, std::uint8_t code) {
  if (encoding && code < encoding->size() && (*encoding)[code].is(Kind::Name)) return (*encoding)[code];
  return notdef();
}

bool same_glyph(const FrozenValue& a, const FrozenValue& b) { return a.bytes == b.bytes || a.text() == b.text(); }

// Whether a written font shows at each of the codes the glyph the
// Encoding gives it, or leaves the code undecided.
bool fits(const FontUsage& font, const FrozenArray* encoding, std::string_view codes) {
  if (encoding == font.source_encoding) {
    // Mostly no code was decided as another glyph than the source's.
    if (font.unlike_source.none()) return true;
    for (const char c : codes)
      if (font.unlike_source[static_cast<std::uint8_t>(c)]) return false;
    return true;
  }
  for (const char c : codes) {
    const auto code = static_cast<std::uint8_t>(c);
    if (font.decided_codes[code] && !same_glyph((*font.written_encoding)[code], glyph_at(encoding, code)))
      return false;
  }
  return true;
}

// The code that shows the glyph: a decided one, else one the first
// dictionary's Encoding gives it.
std::optional<std::uint8_t> code_showing(const FontUsage& font, std::string_view name) {
  const FrozenArray& written = *font.written_encoding;
  for (const bool undecided : {false, true})
    for (std::size_t c = 0; c < written.size(); ++c)
      if (font.decided_codes[c] != undecided && written[c].is(Kind::Name) && written[c].text() == name)
        return static_cast<std::uint8_t>(c);
  return std::nullopt;
}

// An undecided code for a glyph shown by name: one that the Encodings of
// the run's and the font's first dictionaries leave without a glyph where
// there is one (so that the shows of those dictionaries keep their codes),
// not 0 nor the space code, which readers treat apart.
std::optional<std::uint8_t> free_code(const FontUsage& font, const FrozenArray* encoding) {
  const FrozenArray& written = *font.written_encoding;
  for (const bool encoded_too : {false, true})
    for (std::size_t c = 1; c < written.size(); ++c) {
      if (c == 32 || font.decided_codes[c]) continue;
      const auto code = static_cast<std::uint8_t>(c);
      if (encoded_too || (glyph_at(encoding, code).text() == ".notdef" && glyph_at(&written, code).text() == ".notdef"))
        return code;
    }
  return std::nullopt;
}

void decide(FontUsage& font, std::uint8_t code, const FrozenValue& glyph) {
  (*font.written_encoding)[code] = glyph;
  font.decided_codes[code] = true;
  font.unlike_source[code] = !same_glyph(glyph, glyph_at(font.source_encoding, code));
}

// Decides each code of the written font as the glyph its run shows there.
void claim(FontUsage& font, const FrozenArray* encoding, std::string_view codes) {
  for (const char c : codes) {
    const auto code = static_cast<std::uint8_t>(c);
    if (!font.decided_codes[code]) decide(font, code, glyph_at(encoding, code));
  }
}

}  // namespace font_placing
}  // namespace

const FontTracker::Place* FontTracker::place_found(std::uint32_t entity) const {
  if (last_place_ && last_place_->first == entity) return &last_place_->second;
  const auto it = by_entity_.find(entity);
  if (it == by_entity_.end()) return nullptr;
  last_place_.emplace(entity, it->second);
  return &last_place_->second;
}

FontTracker::Place FontTracker::place_of_entity(const vorn_graphics::TextParams& run) {
  if (const Place* known = place_found(run.font_dict)) return *known;
  vorn_graphics::SharedCapturedFont font;
  if (captures_)
    if (const auto it = captures_->by_id.find(run.font_dict); it != captures_->by_id.end()) font = it->second;
  // Two fonts of one name in a PDF file are two fonts.
  const bool apart = font && font->dict && font->dict->get("_FontObject");
  // A program whose codes' glyphs the tracker decides is one font under
  // any name its copies go by.
  const bool by_names = font_placing::writes_by_names(run.font_type, font ? font->dict.get() : nullptr);
  // Found without a copy of the name: every page's copies of its fonts
  // come here once each.
  const std::tuple<std::string_view, std::uint32_t, std::uint32_t> key{
      by_names ? std::string_view() : std::string_view(run.font_name), run.font_type, apart ? run.font_dict : 0u};
  auto key_at = by_key_.find(key);
  if (key_at == by_key_.end())
    key_at = by_key_.emplace(std::tuple{std::string(std::get<0>(key)), std::get<1>(key), std::get<2>(key)},
                             std::vector<std::size_t>{})
                 .first;
  auto& firsts = key_at->second;
  std::optional<std::size_t> home;
  // A Type 3 font's glyphs are told apart by what their procedures draw.
  // Programs whose digests differ are two; only those whose digests agree
  // are compared.
  const auto apart_by_digest = [&](const FontUsage& u) {
    return font && font->program_digest && u.program_digest && *u.program_digest != *font->program_digest;
  };
  for (const std::size_t i : firsts)
    if (run.font_type == 3 || (!apart_by_digest(fonts_[i]) &&
                               font_placing::same_program(run.font_type, fonts_[i].font(), font ? font->dict.get() : nullptr))) {
      home = i;
      break;
    }
  if (!home) {
    home = add_usage(run, font, std::nullopt);
    firsts.push_back(*home);
  }
  FontUsage& u = fonts_[*home];
  // Each page's scaled copy of a font carries what the first carried.
  std::size_t capture = u.captures.size();
  for (std::size_t i = 0; i < u.captures.size() && capture == u.captures.size(); ++i)
    if (u.entities[i] == run.font_dict || (font && u.captures[i] && u.captures[i]->dict == font->dict)) capture = i;
  if (capture == u.captures.size()) {
    u.entities.push_back(run.font_dict);
    u.captures.push_back(font);
    if (u.written_font && u.font_type == 1 && font && font->dict) add_glyphs(*home, *font->dict);
  }
  return by_entity_[run.font_dict] = Place{*home, capture, font_placing::encoding_of(font ? font->dict.get() : nullptr)};
}

void FontTracker::add_glyphs(std::size_t first, const vorn_graphics::FrozenDict& font) {
  using vorn_graphics::FrozenValue;
  const vorn_graphics::FrozenDict& written = *fonts_[first].written_font;
  const vorn_graphics::FrozenDict* more = font.dict("CharStrings");
  const vorn_graphics::FrozenDict* have = written.dict("CharStrings");
  if (!more || !have || more == have) return;
  // A piece whose Subrs are numbered apart brings them after the written
  // font's, its glyphs' calls moved on to them.
  const vorn_graphics::FrozenArray* own = font_placing::subrs_of(font);
  const vorn_graphics::FrozenArray* subrs = font_placing::subrs_of(written);
  const bool apart = own && !font_placing::same_subrs(own, subrs);
  const std::size_t offset = subrs ? subrs->size() : 0;
  const std::int64_t own_iv = font_placing::len_iv_of(font), iv = font_placing::len_iv_of(written);
  // The glyphs the piece adds; their calls, and those of the piece's
  // Subrs, are found by walking them through those Subrs.
  std::vector<std::pair<std::string, const FrozenValue*>> added;
  for (const auto& [name, glyph] : more->named)
    if (!have->get(name)) added.emplace_back(name, &glyph);
  if (added.empty()) return;
  font_embedder::MovedCalls calls;
  if (apart) {
    const auto plain = [&](const FrozenValue& v) {
      return v.is(FrozenValue::Kind::String) ? font_embedder::decrypt_charstring(font_placing::bytes_of(v), own_iv)
                                             : font_embedder::ByteVec{};
    };
    std::vector<font_embedder::ByteVec> glyph_plain, subr_plain;
    for (const auto& [name, glyph] : added) glyph_plain.push_back(plain(*glyph));
    for (const FrozenValue& s : *own) subr_plain.push_back(plain(s));
    calls = font_embedder::offset_subr_calls(glyph_plain, subr_plain, offset);
  }
  const auto moved = [&](const FrozenValue& v, const std::vector<font_embedder::ByteVec>& list, std::size_t i) {
    if (!apart || !v.is(FrozenValue::Kind::String)) return v;
    const auto out = font_embedder::charstring_encrypt(list[i], iv);
    FrozenValue m = v;
    m.bytes = std::make_shared<const std::string>(out.begin(), out.end());
    return m;
  };
  auto glyphs = std::make_shared<vorn_graphics::FrozenDict>(*have);
  for (std::size_t i = 0; i < added.size(); ++i) glyphs->named.emplace(added[i].first, moved(*added[i].second, calls.glyphs, i));
  // The fonts over the program all draw from every glyph it has sent.
  FrozenValue value;
  value.kind = FrozenValue::Kind::Dict;
  value.dict = std::move(glyphs);
  std::optional<FrozenValue> private_value;
  if (const vorn_graphics::FrozenDict* p = written.dict("Private"); apart && p) {
    auto all = std::make_shared<vorn_graphics::FrozenArray>(subrs ? *subrs : vorn_graphics::FrozenArray{});
    for (std::size_t i = 0; i < own->size(); ++i) all->push_back(moved((*own)[i], calls.subrs, i));
    auto moved_private = std::make_shared<vorn_graphics::FrozenDict>(*p);
    FrozenValue all_value;
    all_value.kind = FrozenValue::Kind::Array;
    all_value.array = std::move(all);
    moved_private->named.insert_or_assign("Subrs", std::move(all_value));
    private_value.emplace();
    private_value->kind = FrozenValue::Kind::Dict;
    private_value->dict = std::move(moved_private);
  }
  for (const std::size_t i : fonts_[first].family_fonts) {
    fonts_[i].written_font->named.insert_or_assign("CharStrings", value);
    if (private_value) fonts_[i].written_font->named.insert_or_assign("Private", *private_value);
  }
}

std::size_t FontTracker::add_usage(const vorn_graphics::TextParams& run, const vorn_graphics::SharedCapturedFont& font,
                                   std::optional<std::size_t> family) {
  FontUsage u;
  u.resource_name = "F" + std::to_string(fonts_.size());
  u.font_name = run.font_name;
  u.entities = {run.font_dict};
  u.captures = {font};
  u.font_type = run.font_type;
  u.entity = run.font_dict;
  u.is_standard = font_tracker::is_standard_font_name(run.font_name);
  u.family = family.value_or(fonts_.size());
  if (font && font->dict) u.program_digest = font->program_digest;
  u.name_instance = fonts_of_name_[run.font_name]++;
  const vorn_graphics::FrozenDict* dict = font ? font->dict.get() : nullptr;
  if (font_placing::writes_by_names(run.font_type, dict)) {
    const vorn_graphics::FrozenArray& own = *font_placing::encoding_of(dict);
    u.source_encoding = &own;
    u.written_encoding = std::make_shared<vorn_graphics::FrozenArray>(256);
    std::copy_n(own.begin(), std::min<std::size_t>(own.size(), 256), u.written_encoding->begin());
    auto written = std::make_shared<vorn_graphics::FrozenDict>(*dict);
    vorn_graphics::FrozenValue encoding;
    encoding.kind = vorn_graphics::FrozenValue::Kind::Array;
    encoding.array = u.written_encoding;
    written->named.insert_or_assign("Encoding", std::move(encoding));
    // A font more over a program draws from all the glyphs the first has,
    // through the Subrs they call.
    if (family && fonts_[*family].written_font)
      for (const char* key : {"CharStrings", "Private"})
        if (const vorn_graphics::FrozenValue* part = fonts_[*family].written_font->get(key))
          written->named.insert_or_assign(key, *part);
    u.written_font = std::move(written);
  }
  if (numbering_) u.object_number = numbering_->alloc_id();
  fonts_.push_back(std::move(u));
  const std::size_t index = fonts_.size() - 1;
  fonts_[fonts_[index].family].family_fonts.push_back(index);
  return index;
}

std::optional<FontTracker::Spot> FontTracker::find_place(const vorn_graphics::TextParams& run,
                                                         const Place& home) const {
  const std::vector<std::size_t>& family = fonts_[fonts_[home.usage].family].family_fonts;
  if (!run.glyph_name().empty()) {
    for (const std::size_t i : family)
      if (const auto code = font_placing::code_showing(fonts_[i], run.glyph_name())) return Spot{i, code};
    for (const std::size_t i : family)
      if (const auto code = font_placing::free_code(fonts_[i], home.encoding)) return Spot{i, code};
    return std::nullopt;
  }
  for (const std::size_t i : family)
    if (font_placing::fits(fonts_[i], home.encoding, run.codes)) return Spot{i, std::nullopt};
  return std::nullopt;
}

std::string_view FontTracker::keep_moved(const vorn_graphics::TextParams& run, const Place& home,
                                         const Spot& spot) const {
  if (spot.usage == home.usage && !spot.code) return run.codes;
  MovedRun& moved = moved_runs_[&run];
  moved.usage = spot.usage;
  moved.codes = spot.code ? std::string(1, static_cast<char>(*spot.code)) : run.codes;
  return moved.codes;
}

const std::string& FontTracker::track(const vorn_graphics::TextParams& run) {
  const TrackedRun tracked = track_run(run);
  keep_place(run, tracked.home, tracked.place);
  return fonts_[tracked.place.usage].resource_name;
}

FontTracker::WrittenRun FontTracker::track_written(const vorn_graphics::TextParams& run) {
  return written_at(run, track_run(run).place);
}

FontTracker::TrackedRun FontTracker::track_run(const vorn_graphics::TextParams& run) {
  const Place home = place_of_entity(run);
  RunPlace place{home.usage, home.capture, run.codes};
  if (FontUsage& first = fonts_[home.usage]; first.written_encoding) {
    if (home.encoding == first.source_encoding && first.unlike_source.none() && moved_runs_.empty() &&
        fonts_[first.family].family_fonts.front() == home.usage && run.font_type != 0 &&
        run.glyph_name().empty()) [[likely]] {
      // Most runs: codes of the Encoding the font was first shown with, in
      // the first font of its program, which decided none as another
      // glyph, so that the run fits it as it is (what find_place finds
      // first and claim decides), its undecided codes taken and its codes
      // noted in one pass.
      for (const char c : run.codes) {
        const auto code = static_cast<std::uint8_t>(c);
        if (!first.decided_codes[code]) font_placing::decide(first, code, font_placing::glyph_at(home.encoding, code));
        if (first.codes_met[code]) continue;
        first.codes_met[code] = true;
        first.codes.insert(code);
      }
      if (!run.advances().empty() && run.font_type != 3)
        learn_widths(run, place, font_tracker::run_codes(place.codes, run.font_type));
      return {home, place};
    }
    if (const auto moved = moved_runs_.empty() ? moved_runs_.end() : moved_runs_.find(&run);
        moved != moved_runs_.end()) {
      // Tracked already (a pattern cell's runs are tracked again as the
      // cell is written).
      place.usage = moved->second.usage;
      place.codes = moved->second.codes;
    } else {
      std::optional<Spot> spot = find_place(run, home);
      if (!spot) {
        // Codes that every font of the program shows other glyphs at: a
        // font more over it.
        const vorn_graphics::SharedCapturedFont font = fonts_[home.usage].captures[home.capture];
        const std::size_t added = add_usage(run, font, fonts_[home.usage].family);
        spot = Spot{added, std::nullopt};
        if (!run.glyph_name().empty()) spot->code = font_placing::free_code(fonts_[added], nullptr).value_or(1);
      }
      FontUsage& u = fonts_[spot->usage];
      if (spot->code) {
        if (!u.decided_codes[*spot->code]) {
          vorn_graphics::FrozenValue glyph;
          glyph.kind = vorn_graphics::FrozenValue::Kind::Name;
          glyph.bytes = std::make_shared<const std::string>(run.glyph_name());
          font_placing::decide(u, *spot->code, glyph);
        }
      } else {
        font_placing::claim(u, home.encoding, run.codes);
      }
      place.usage = spot->usage;
      place.codes = keep_moved(run, home, *spot);
    }
  }
  FontUsage& u = fonts_[place.usage];
  // Most codes of a run were shown before: the bit of a one-byte code
  // tells so for less than the set's insert.
  const auto note = [&u](std::uint16_t c) {
    if (c < u.codes_met.size()) {
      if (u.codes_met[c]) return;
      u.codes_met[c] = true;
    }
    u.codes.insert(c);
  };
  const std::string_view bytes = place.codes;
  if (run.font_type == 0) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      note(static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[i]) << 8) | static_cast<std::uint8_t>(bytes[i + 1])));
  } else {
    for (const char c : bytes) note(static_cast<std::uint8_t>(c));
  }
  // A Type 3 font's widths are those of the glyphs its runs' procedures
  // become (track_procedures).
  if (!run.advances().empty() && run.font_type != 3)
    learn_widths(run, place, font_tracker::run_codes(place.codes, run.font_type));
  return {home, place};
}

void FontTracker::keep_place(const vorn_graphics::TextParams& run, const Place& home, const RunPlace& place) {
  // A run moved to another font or other codes keeps its place among the
  // moved ones, whose codes a later look-up may write again.
  if (place.usage != home.usage || place.codes.data() != run.codes.data() || place.usage > UINT32_MAX ||
      place.capture > UINT32_MAX)
    return;
  tracked_places_.push_back(
      TrackedPlace{&run, static_cast<std::uint32_t>(place.usage), static_cast<std::uint32_t>(place.capture)});
}

std::optional<FontTracker::RunPlace> FontTracker::tracked_place(const vorn_graphics::TextParams& run) const {
  // A few runs tracked but not written (what a font of glyph procedures
  // painted, now in its glyphs) are stepped over.
  constexpr std::size_t kLookAhead = 16;
  const std::size_t end = std::min(tracked_places_.size(), next_tracked_ + kLookAhead);
  for (std::size_t i = next_tracked_; i < end; ++i)
    if (tracked_places_[i].run == &run) {
      next_tracked_ = i + 1;
      return RunPlace{tracked_places_[i].usage, tracked_places_[i].capture, run.codes};
    }
  return std::nullopt;
}

std::optional<FontTracker::RunPlace> FontTracker::run_place(const vorn_graphics::TextParams& run) const {
  const Place* known = place_found(run.font_dict);
  if (!known) return std::nullopt;
  const Place& home = *known;
  const FontUsage& u = fonts_[home.usage];
  RunPlace place{home.usage, home.capture, run.codes};
  if (!u.written_encoding) return place;
  if (const auto moved = moved_runs_.empty() ? moved_runs_.end() : moved_runs_.find(&run);
      moved != moved_runs_.end()) {
    place.usage = moved->second.usage;
    place.codes = moved->second.codes;
    return place;
  }
  if (run.glyph_name().empty() && font_placing::fits(u, home.encoding, run.codes)) return place;
  // A run of the page not met as the page was tracked (what a glyph
  // procedure painted): where its glyphs went.
  if (const auto spot = find_place(run, home)) {
    place.usage = spot->usage;
    place.codes = keep_moved(run, home, *spot);
  }
  return place;
}

const FontUsage* FontTracker::usage_of_run(const vorn_graphics::TextParams& run) const {
  if (run.font_type == 3)
    if (const ProcedureRun* plan = procedure_run(run)) return &fonts_[plan->usage];
  const auto place = run_place(run);
  return place ? &fonts_[place->usage] : nullptr;
}

std::string_view FontTracker::codes_of_run(const vorn_graphics::TextParams& run) const {
  if (run.font_type == 3)
    if (const ProcedureRun* plan = procedure_run(run)) return plan->codes;
  const auto place = run_place(run);
  return place ? place->codes : std::string_view(run.codes);
}

FontTracker::WrittenRun FontTracker::written_run(const vorn_graphics::TextParams& run) const {
  std::optional<RunPlace> place = tracked_place(run);
  if (!place) place = run_place(run);
  return written_at(run, place);
}

FontTracker::WrittenRun FontTracker::written_at(const vorn_graphics::TextParams& run,
                                                const std::optional<RunPlace>& place) const {
  WrittenRun written;
  written.codes = run.codes;
  if (place) {
    written.usage = &fonts_[place->usage];
    written.codes = place->codes;
    written.widths = widths_table(*place);
    // Indices of fonts and dictionaries held in memory: far below 2^32.
    written.usage_number = static_cast<std::uint32_t>(place->usage);
    written.capture = static_cast<std::uint32_t>(place->capture);
  }
  if (run.font_type == 3)
    if (const ProcedureRun* plan = procedure_run(run)) {
      written.usage = &fonts_[plan->usage];
      written.codes = plan->codes;
      written.widths = &written.usage->widths;
      written.usage_number = static_cast<std::uint32_t>(plan->usage);
      written.capture = 0;
    }
  return written;
}

void FontTracker::refresh(WrittenRun& written) const {
  if (!written.usage) return;
  written.usage = &fonts_[written.usage_number];
  written.widths = widths_table(RunPlace{written.usage_number, written.capture, {}});
}

const FontWidths* FontTracker::widths_of_run(const vorn_graphics::TextParams& run) const {
  if (run.font_type == 3)
    if (const ProcedureRun* plan = procedure_run(run)) return &fonts_[plan->usage].widths;
  const auto place = run_place(run);
  return place ? widths_table(*place) : nullptr;
}

void FontTracker::learn_widths(const vorn_graphics::TextParams& run, const RunPlace& place,
                               const std::vector<std::uint16_t>& codes) {
  auto* widths = widths_table(place);
  if (!widths || codes.size() != run.advances().size()) return;
  const auto t = text_ops::text_matrix(run);
  const double l2 = t[0] * t[0] + t[1] * t[1];
  if (!(l2 > 1e-10)) return;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    // In thousandths of text space; the first width a code shows is kept.
    const auto& a = run.advances()[i];
    const double w = 1000.0 * (a[0] * t[0] + a[1] * t[1]) / l2;
    if (std::isfinite(w)) widths->add(codes[i], static_cast<double>(vorn_common::sat_cast<std::int32_t>(std::round(w))));
  }
}

const vorn_graphics::FrozenDict* FontUsage::font() const {
  if (written_font) return written_font.get();
  return !captures.empty() && captures.front() ? captures.front()->dict.get() : nullptr;
}

std::vector<const vorn_graphics::FrozenDict*> FontUsage::encoded_fonts() const {
  if (written_font) return {written_font.get()};
  std::vector<const vorn_graphics::FrozenDict*> out;
  out.reserve(captures.size());
  for (const auto& c : captures) out.push_back(c ? c->dict.get() : nullptr);
  return out;
}

const FontUsage* FontTracker::usage_of_entity(std::uint32_t entity) const {
  const Place* place = place_found(entity);
  return place ? &fonts_[place->usage] : nullptr;
}

FontUsage* FontTracker::usage_of_entity(std::uint32_t entity) {
  const Place* place = place_found(entity);
  return place ? &fonts_[place->usage] : nullptr;
}

const FontWidths* FontTracker::widths_of_entity(std::uint32_t entity) const {
  const Place* place = place_found(entity);
  if (!place) return nullptr;
  return widths_table(RunPlace{place->usage, place->capture, {}});
}

FontWidths* FontTracker::widths_table(const RunPlace& place) {
  return const_cast<FontWidths*>(std::as_const(*this).widths_table(place));
}

const FontWidths* FontTracker::widths_table(const RunPlace& place) const {
  const FontUsage& u = fonts_[place.usage];
  const std::size_t i = place.capture;
  // A font whose codes' glyphs the tracker decided has one width a code;
  // records that came without their font are taken as the first's; every
  // dictionary of a font of glyph procedures shares its glyphs.
  if (u.written_encoding || i == 0 || i >= u.captures.size() || !u.captures[i] || u.procedures) return &u.widths;
  return i - 1 < u.capture_widths.size() ? &u.capture_widths[i - 1] : nullptr;
}

const std::optional<std::string> FontTracker::name_of_entity(std::uint32_t entity) const {
  const FontUsage* u = usage_of_entity(entity);
  if (!u) return std::nullopt;
  return u->resource_name;
}

std::optional<double> FontTracker::get_glyph_width(std::uint32_t entity, std::uint16_t code) const {
  const auto* widths = widths_of_entity(entity);
  if (!widths) return std::nullopt;
  return widths->find(code);
}

}  // namespace vorn_pdf_writer
