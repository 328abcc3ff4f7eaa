// Composite fonts: cutting a string into characters by the CMap or by the
// FMapTypes of nested composite fonts, and reading what the CID-keyed
// glyphs need of their CIDFont.

#include <algorithm>
#include <type_traits>
#include <variant>

#include "core/graphics_state.h"
#include "fonts/type2_charstring.h"
#include "ops/text/glyph_sources.h"

namespace vorn_ops::show_ops {

namespace {
namespace cmap_codes {

// A CMap string as one big-endian number, in 32-bit arithmetic.
std::int32_t cmap_string_value(const Context& ctx, const PsObject& s) {
  std::uint32_t v = 0;
  for (const std::uint8_t b : ctx.strings.view(s)) v = (v << 8) | b;
  return static_cast<std::int32_t>(v);
}

std::optional<PsObject> plain_array(const Context& ctx, EntityId d, std::string_view key) {
  auto v = ctx.dicts.get(d, ctx.names, key);
  if (!v || !v->is(ObjType::Array)) return std::nullopt;
  return v;
}

std::int32_t map_code(const Context& ctx, EntityId cmap, std::int32_t code) {
  if (const auto chars = plain_array(ctx, cmap, "CIDCharMappings"); chars && chars->view_length() >= 2) {
    const auto e = ctx.arrays.view(*chars);
    for (std::size_t i = 0; i + 1 < e.size(); i += 2) {
      if (!e[i].is(ObjType::String) || cmap_string_value(ctx, e[i]) != code) continue;
      return e[i + 1].is(ObjType::Integer) ? e[i + 1].as_int() : code;
    }
  }
  if (const auto ranges = plain_array(ctx, cmap, "CIDRangeMappings"); ranges && ranges->view_length() >= 3) {
    const auto e = ctx.arrays.view(*ranges);
    for (std::size_t i = 0; i + 2 < e.size(); i += 3) {
      if (!e[i].is(ObjType::String) || !e[i + 1].is(ObjType::String)) continue;
      const std::int32_t lo = cmap_string_value(ctx, e[i]), hi = cmap_string_value(ctx, e[i + 1]);
      if (code < lo || code > hi) continue;
      const std::int64_t base = e[i + 2].is(ObjType::Integer) ? e[i + 2].as_int() : 0;
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(base + code - lo));
    }
  }
  return code;
}

// The ranges of a CodeSpaceRange array (lo1 hi1 lo2 hi2 ...): pairs of
// strings of one length from 1 to 4 bytes; other pairs are passed over.
std::vector<CodespaceRange> codespace_ranges(const Context& ctx, const PsObject& space) {
  std::vector<CodespaceRange> ranges;
  if (!space.is(ObjType::Array)) return ranges;
  const auto e = ctx.arrays.view(space);
  for (std::size_t i = 0; i + 1 < e.size(); i += 2) {
    if (!e[i].is(ObjType::String) || !e[i + 1].is(ObjType::String)) continue;
    const auto lo = ctx.strings.view(e[i]);
    const auto hi = ctx.strings.view(e[i + 1]);
    if (lo.empty() || lo.size() > 4 || lo.size() != hi.size()) continue;
    CodespaceRange r;
    r.length = static_cast<std::uint8_t>(lo.size());
    std::copy(lo.begin(), lo.end(), r.low.begin());
    std::copy(hi.begin(), hi.end(), r.high.begin());
    ranges.push_back(r);
  }
  return ranges;
}

bool holds(const CodespaceRange& r, std::span<const std::uint8_t> code) {
  for (std::size_t i = 0; i < r.length; ++i)
    if (code[i] < r.low[i] || code[i] > r.high[i]) return false;
  return true;
}

// The length of the code that begins `rest`: the shortest range that holds
// its first bytes; when none does, the shortest range whose first byte
// does, else the shortest range of all (the code is then mapped as any
// other). 0 when `rest` is too short for the code: the last piece is
// dropped.
std::size_t code_length(std::span<const CodespaceRange> ranges, std::span<const std::uint8_t> rest) {
  std::size_t shortest = 0, first_byte = 0;
  for (std::size_t length = 1; length <= 4; ++length) {
    for (const CodespaceRange& r : ranges) {
      if (r.length != length) continue;
      if (shortest == 0) shortest = length;
      if (first_byte == 0 && rest[0] >= r.low[0] && rest[0] <= r.high[0]) first_byte = length;
      if (rest.size() >= length && holds(r, rest)) return length;
    }
  }
  const std::size_t length = first_byte != 0 ? first_byte : shortest;
  return length <= rest.size() ? length : 0;
}

// The CID of the code at `pos`, which moves past it; none at the end.
std::optional<std::int32_t> next_cid(const Context& ctx, const CmapSummary& summary, std::span<const std::uint8_t> s,
                                     std::size_t& pos) {
  if (pos >= s.size()) return std::nullopt;
  const std::size_t length = code_length(summary.codespace, s.subspan(pos));
  if (length == 0) {
    pos = s.size();
    return std::nullopt;
  }
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < length; ++i) v = (v << 8) | s[pos + i];
  pos += length;
  return map_code(ctx, summary.cmap, static_cast<std::int32_t>(v));
}

}  // namespace cmap_codes

// ---- Cutting the strings of composite fonts by their FMapType ----

namespace fmap_decoding {

using namespace glyph_sources;
using vorn_geometry::Matrix;

// Composite fonts nest at most this deep; a deeper descendant (a font
// that holds itself, say) draws nothing.
constexpr std::size_t kMaxNesting = 8;

enum class FMap : std::uint8_t { OneByte, EightEight, Escape, OneSeven, NineSeven, SubsVector, DoubleEscape, Shift };

FMap fmap_of(std::optional<PsObject> t) {
  if (!t || !t->is(ObjType::Integer)) return FMap::OneByte;
  switch (t->as_int()) {
    case 2: return FMap::EightEight;
    case 3: return FMap::Escape;
    case 4: return FMap::OneSeven;
    case 5: return FMap::NineSeven;
    case 6: return FMap::SubsVector;
    case 7: return FMap::DoubleEscape;
    case 8: return FMap::Shift;
    default: return FMap::OneByte;
  }
}

std::uint8_t byte_entry(const Context& ctx, EntityId font, std::string_view key, std::uint8_t fallback) {
  const auto v = ctx.dicts.get(font, ctx.names, key);
  if (!v || !v->is(ObjType::Integer) || v->as_int() < 0 || v->as_int() > 255) return fallback;
  return static_cast<std::uint8_t>(v->as_int());
}

// One composite font of the nesting, with the state its modal mapping
// keeps from character to character.
struct Level {
  EntityId font;
  FMap fmap = FMap::OneByte;
  std::uint8_t escape = 0xFF, shift_in = 0x0F, shift_out = 0x0E;
  std::size_t code_bytes = 1;            // SubsVector
  std::vector<std::uint32_t> ranges;     // SubsVector: the size of each font's range
  Matrix parents;                        // this font's FontMatrix after those above it
  std::size_t depth = 0;
  std::size_t current = 0;               // the modal mappings' font number
  std::unique_ptr<Level> child;          // the composite descendant the modal mapping is in
};

Level level_of(const Context& ctx, EntityId font, const Matrix& above, std::size_t depth) {
  Level l;
  l.font = font;
  l.fmap = fmap_of(ctx.dicts.get(font, ctx.names, "FMapType"));
  l.escape = byte_entry(ctx, font, "EscChar", 0xFF);
  l.shift_in = byte_entry(ctx, font, "ShiftIn", 0x0F);
  l.shift_out = byte_entry(ctx, font, "ShiftOut", 0x0E);
  l.parents = above.multiply(to_matrix(read_font_matrix(ctx, font)));
  l.depth = depth;
  if (l.fmap == FMap::SubsVector) {
    const auto subs = ctx.dicts.get(font, ctx.names, "SubsVector");
    const auto b = subs && subs->is(ObjType::String) ? ctx.strings.view(*subs) : std::span<const std::uint8_t>{};
    if (b.empty() || b[0] > 3) {
      // No usable SubsVector: one-byte codes of the first descendant.
      l.fmap = FMap::OneByte;
    } else {
      l.code_bytes = std::size_t{b[0]} + 1;
      for (std::size_t at = 1; at + l.code_bytes <= b.size(); at += l.code_bytes) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < l.code_bytes; ++i) v = (v << 8) | b[at + i];
        l.ranges.push_back(v);
      }
    }
  }
  return l;
}

class Decoder {
 public:
  Decoder(const Context& ctx, std::vector<CompositeChar>& out) : ctx_(ctx), out_(out) {}

  // Cuts one character (or, with a composite descendant given the code as
  // its string, the characters of that code) from the string at pos.
  void unit(Level& l, std::span<const std::uint8_t> s, std::size_t& pos, std::optional<std::size_t> root_number) {
    const std::size_t n = s.size();
    const auto need = [&](std::size_t bytes) {
      if (pos + bytes <= n) return true;
      pos = n;  // a last piece too short for a code is dropped
      return false;
    };
    switch (l.fmap) {
      case FMap::EightEight: {
        if (!need(1)) return;
        const std::size_t number = s[pos++];
        const auto d = select_descendant(ctx_, l.font, number);
        // A composite descendant reads its characters from the next byte on.
        if (d && is_composite(*d)) return nested(l, *d, number, s, pos, root_number);
        if (!need(1)) return;
        return emit(l, number, d, s[pos++], root_number);
      }
      case FMap::OneSeven: {
        if (!need(1)) return;
        const std::uint8_t b = s[pos++];
        return deliver(l, b >> 7, b & 0x7F, 1, root_number);
      }
      case FMap::NineSeven: {
        if (!need(2)) return;
        const unsigned v = (unsigned{s[pos]} << 8) | s[pos + 1];
        pos += 2;
        return deliver(l, v >> 7, v & 0x7F, 1, root_number);
      }
      case FMap::SubsVector: {
        if (!need(l.code_bytes)) return;
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < l.code_bytes; ++i) v = (v << 8) | s[pos + i];
        pos += l.code_bytes;
        // The ranges follow one another from code 0; a code past them all
        // belongs to the font after the last range.
        std::size_t number = 0;
        std::uint64_t start = 0;
        while (number < l.ranges.size() && v >= start + l.ranges[number]) start += l.ranges[number++];
        return deliver(l, number, static_cast<std::uint32_t>(v - start), l.code_bytes, root_number);
      }
      case FMap::Escape:
      case FMap::DoubleEscape:
      case FMap::Shift: return modal(l, s, pos, root_number);
      case FMap::OneByte: {
        if (!need(1)) return;
        return emit(l, 0, select_descendant(ctx_, l.font, 0), s[pos++], root_number);
      }
    }
  }

 private:
  bool is_composite(EntityId d) const { return font_type_of(ctx_, d) == 0; }

  void emit(const Level& l, std::size_t number, std::optional<EntityId> font, std::uint32_t code,
            std::optional<std::size_t> root_number) {
    out_.push_back({static_cast<std::int32_t>(code), root_number.value_or(number), font, l.parents, std::nullopt});
  }

  // A descendant that is itself composite, one level down: none past the
  // nesting limit.
  std::optional<Level> descend(const Level& l, EntityId d) const {
    if (l.depth + 1 >= kMaxNesting) return std::nullopt;
    return level_of(ctx_, d, l.parents, l.depth + 1);
  }

  // One character of a composite descendant with a CMap, from `pos` of the
  // string: its code cut by the codespace and mapped to a CID, which its
  // CIDFont draws (or, over a base font, the descendant its font number
  // selects draws as a code of its own). Without a CMap dictionary one byte
  // is the CID.
  void cmap_unit(const Level& l, EntityId composite, std::span<const std::uint8_t> s, std::size_t& pos,
                 std::size_t root_number) {
    const auto summary = decode_cmap_characters(ctx_, composite);
    std::optional<std::int32_t> cid;
    if (summary) {
      cid = cmap_codes::next_cid(ctx_, *summary, s, pos);
    } else if (pos < s.size()) {
      cid = s[pos++];
    }
    if (!cid) return;
    const Matrix parents = l.parents.multiply(to_matrix(read_font_matrix(ctx_, composite)));
    const auto cidfont = first_descendant(ctx_, composite);
    if (cidfont && is_base_font(ctx_, *cidfont)) {
      const auto number = static_cast<std::size_t>(summary ? summary->font_number : 0);
      out_.push_back({*cid, root_number, select_descendant(ctx_, composite, number), parents, std::nullopt});
      return;
    }
    out_.push_back({*cid, root_number, cidfont, parents, cidfont ? std::optional(composite) : std::nullopt});
  }

  void nested(Level& l, EntityId d, std::size_t number, std::span<const std::uint8_t> s, std::size_t& pos,
              std::optional<std::size_t> root_number) {
    const auto rn = root_number.value_or(number);
    if (l.depth + 1 < kMaxNesting && decodes_by_cmap(ctx_, d)) return cmap_unit(l, d, s, pos, rn);
    auto child = descend(l, d);
    if (!child) {
      // Drawn by nothing; the byte it would have begun with goes too.
      if (pos < s.size()) ++pos;
      return emit(l, number, std::nullopt, 0, rn);
    }
    unit(*child, s, pos, rn);
  }

  // The font number and code of a mapping that holds both in one unit: a
  // composite descendant cuts the code, as a string of its own.
  void deliver(Level& l, std::size_t number, std::uint32_t code, std::size_t code_bytes,
               std::optional<std::size_t> root_number) {
    const auto d = select_descendant(ctx_, l.font, number);
    if (!d || !is_composite(*d)) return emit(l, number, d, code, root_number);
    const auto rn = root_number.value_or(number);
    std::vector<std::uint8_t> bytes(code_bytes);
    for (std::size_t i = 0; i < code_bytes; ++i) bytes[code_bytes - 1 - i] = static_cast<std::uint8_t>(code >> (8 * i));
    if (l.depth + 1 < kMaxNesting && decodes_by_cmap(ctx_, *d)) {
      for (std::size_t at = 0; at < bytes.size();) cmap_unit(l, *d, bytes, at, rn);
      return;
    }
    auto child = descend(l, *d);
    if (!child) return emit(l, number, std::nullopt, code, rn);
    for (std::size_t at = 0; at < bytes.size();) unit(*child, bytes, at, rn);
  }

  // Escape, double escape and shift: the font stays chosen until the string
  // changes it, and a composite descendant keeps its own state meanwhile.
  void modal(Level& l, std::span<const std::uint8_t> s, std::size_t& pos, std::optional<std::size_t> root_number) {
    const std::size_t n = s.size();
    while (pos < n) {
      const std::uint8_t b = s[pos];
      if (l.fmap == FMap::Shift && (b == l.shift_in || b == l.shift_out)) {
        l.current = b == l.shift_out ? 1 : 0;
        l.child.reset();
        ++pos;
        continue;
      }
      if (l.fmap != FMap::Shift && b == l.escape) {
        if (pos + 1 >= n) {
          pos = n;
          return;
        }
        if (l.fmap == FMap::DoubleEscape && s[pos + 1] == l.escape) {
          if (pos + 2 >= n) {
            pos = n;
            return;
          }
          l.current = 256 + std::size_t{s[pos + 2]};
          pos += 3;
        } else {
          l.current = s[pos + 1];
          pos += 2;
        }
        l.child.reset();
        continue;
      }
      const auto d = select_descendant(ctx_, l.font, l.current);
      if (d && is_composite(*d) && l.depth + 1 < kMaxNesting && decodes_by_cmap(ctx_, *d)) {
        const std::size_t before = pos;
        cmap_unit(l, *d, s, pos, root_number.value_or(l.current));
        if (pos == before) ++pos;
        return;
      }
      if (d && is_composite(*d)) {
        const auto rn = root_number.value_or(l.current);
        if (!l.child) {
          auto child = descend(l, *d);
          if (!child) {
            ++pos;
            return emit(l, l.current, std::nullopt, b, rn);
          }
          l.child = std::make_unique<Level>(std::move(*child));
        }
        const std::size_t before = pos;
        unit(*l.child, s, pos, rn);
        if (pos == before) ++pos;
        return;
      }
      ++pos;
      return emit(l, l.current, d, b, root_number);
    }
  }

  const Context& ctx_;
  std::vector<CompositeChar>& out_;
};

}  // namespace fmap_decoding

}  // namespace

std::optional<CmapSummary> decode_cmap_characters(const Context& ctx, EntityId font) {
  const auto cmap = ctx.dicts.get(font, ctx.names, "CMap");
  if (!cmap || !cmap->is(ObjType::Dict)) return std::nullopt;
  const auto space = ctx.dicts.get(cmap->entity(), ctx.names, "CodeSpaceRange");
  if (!space) return std::nullopt;
  CmapSummary s;
  s.cmap = cmap->entity();
  s.codespace = cmap_codes::codespace_ranges(ctx, *space);
  if (s.codespace.empty()) s.codespace.push_back(CodespaceRange{{0}, {0xFF}, 1});
  const auto num = ctx.dicts.get(cmap->entity(), ctx.names, "CurrentFontNum");
  if (num && num->is(ObjType::Integer)) s.font_number = num->as_int();
  return s;
}

std::vector<DecodedChar> decode_cmap_bytes(const Context& ctx, EntityId font, std::span<const std::uint8_t> bytes) {
  std::vector<DecodedChar> out;
  if (const auto summary = decode_cmap_characters(ctx, font)) {
    // The codes are cut by the codespace: one CMap may mix one-byte and
    // two-byte codes, as CJK encodings do.
    const auto font_number = static_cast<std::size_t>(summary->font_number);
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (const auto cid = cmap_codes::next_cid(ctx, *summary, bytes, pos)) out.push_back({*cid, font_number});
    return out;
  }
  for (const glyph_sources::CompositeChar& c : glyph_sources::decode_composite(ctx, font, bytes))
    out.push_back({c.code, c.root_font});
  return out;
}

std::size_t get_char_count(const Context& ctx, std::span<const std::uint8_t> bytes) {
  if (!ctx.gstate.font || !ctx.gstate.font->is(ObjType::Dict)) return bytes.size();
  const EntityId font = ctx.gstate.font->entity();
  const auto type = glyph_sources::font_type_of(ctx, font);
  if (!type || *type != 0) return bytes.size();
  return decode_cmap_bytes(ctx, font, bytes).size();
}

namespace glyph_sources {

std::vector<CompositeChar> decode_composite(const Context& ctx, EntityId root, std::span<const std::uint8_t> bytes) {
  std::vector<CompositeChar> out;
  out.reserve(bytes.size());
  fmap_decoding::Decoder decoder(ctx, out);
  fmap_decoding::Level top = fmap_decoding::level_of(ctx, root, Matrix::identity(), 0);
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t before = pos;
    decoder.unit(top, bytes, pos, std::nullopt);
    if (pos == before) ++pos;
  }
  return out;
}

std::vector<CompositeChar> cmap_base_characters(const Context& ctx, EntityId root,
                                                std::span<const DecodedChar> decoded) {
  const Matrix parents = to_matrix(read_font_matrix(ctx, root));
  std::vector<CompositeChar> out;
  out.reserve(decoded.size());
  for (const DecodedChar& c : decoded)
    out.push_back({c.code, c.font, select_descendant(ctx, root, c.font), parents, std::nullopt});
  return out;
}

}  // namespace glyph_sources

CidFdInfo extract_private_info(const Context& ctx, EntityId priv) {
  CidFdInfo info;
  const auto number = [&](std::string_view key) {
    const auto v = ctx.dicts.get(priv, ctx.names, key);
    return v && v->is_number() ? v->number() : 0.0;
  };
  info.default_width_x = number("defaultWidthX");
  info.nominal_width_x = number("nominalWidthX");
  const auto subrs = ctx.dicts.get(priv, ctx.well_known(vorn_core::WellKnown::Subrs));
  if (subrs && subrs->is(ObjType::Array)) info.subrs = get_subrs(ctx, *subrs, subrs->view_length());
  return info;
}

CidFdInfo get_cid_fd_info(const Context& ctx, EntityId font, std::int64_t index) {
  std::optional<PsObject> priv;
  std::optional<PsObject> entry;
  const auto select = ctx.dicts.get(font, ctx.names, "_cff_fd_select");
  if (select && select->is(ObjType::Array)) {
    std::int64_t fd = 0;
    if (index >= 0 && index < select->view_length()) {
      const PsObject e = ctx.arrays.view(*select)[static_cast<std::size_t>(index)];
      if (e.is(ObjType::Integer)) fd = e.as_int();
    }
    const auto fds = ctx.dicts.get(font, ctx.names, "_cff_fd_array");
    if (fds && fds->is(ObjType::Array) && fd >= 0 && fd < fds->view_length()) {
      const PsObject d = ctx.arrays.view(*fds)[static_cast<std::size_t>(fd)];
      if (d.is(ObjType::Dict)) {
        priv = ctx.dicts.get(d.entity(), ctx.well_known(vorn_core::WellKnown::Private));
        entry = d;
      }
    }
  }
  if (!priv) priv = ctx.dicts.get(font, ctx.well_known(vorn_core::WellKnown::Private));
  if (!priv || !priv->is(ObjType::Dict)) return {};
  CidFdInfo info = extract_private_info(ctx, priv->entity());
  const auto type = entry ? ctx.dicts.get(entry->entity(), ctx.well_known(vorn_core::WellKnown::FontType))
                          : std::nullopt;
  if (type && type->is(ObjType::Integer) && type->as_int() == 1) {
    info.type1 = true;
    const auto len_iv = ctx.dicts.get(priv->entity(), ctx.well_known(vorn_core::WellKnown::LenIV));
    if (len_iv && len_iv->is(ObjType::Integer)) info.len_iv = len_iv->as_int();
    if (ctx.dicts.get(entry->entity(), ctx.well_known(vorn_core::WellKnown::FontMatrix)))
      info.font_matrix = read_font_matrix(ctx, entry->entity());
  }
  return info;
}

std::expected<vorn_fonts::CharstringResult, std::string> run_cid_charstring(std::span<const std::uint8_t> charstring,
                                                                           const CidFdInfo& fd,
                                                                           const ByteStrings& global,
                                                                           bool metrics_only) {
  auto r = fd.type1 ? vorn_fonts::charstring::execute_charstring(charstring, fd.subrs, fd.len_iv, metrics_only)
                    : vorn_fonts::type2_charstring::execute_type2_charstring(
                          charstring, fd.subrs, global, fd.default_width_x, fd.nominal_width_x, metrics_only);
  if (!r || !fd.font_matrix || *fd.font_matrix == Matrix6{1, 0, 0, 1, 0, 0}) return r;
  const Matrix6& m = *fd.font_matrix;
  const auto map = [&m](double& x, double& y, bool translate) {
    const double nx = m[0] * x + m[2] * y + (translate ? m[4] : 0);
    y = m[1] * x + m[3] * y + (translate ? m[5] : 0);
    x = nx;
  };
  for (vorn_geometry::PathSegment& s : r->path)
    std::visit(
        [&](auto& seg) {
          using T = std::decay_t<decltype(seg)>;
          if constexpr (std::is_same_v<T, vorn_geometry::CurveTo>) {
            map(seg.x1, seg.y1, true);
            map(seg.x2, seg.y2, true);
            map(seg.x3, seg.y3, true);
          } else if constexpr (!std::is_same_v<T, vorn_geometry::ClosePath>) {
            map(seg.x, seg.y, true);
          }
        },
        s);
  map(r->width.x, r->width.y, false);
  return r;
}

ByteStrings get_global_subrs(const Context& ctx, EntityId font) {
  const auto g = ctx.dicts.get(font, ctx.names, "_cff_global_subrs");
  if (!g || !g->is(ObjType::Array)) return {};
  return get_subrs(ctx, *g, g->view_length());
}

std::optional<std::array<double, 2>> get_dw2(const Context& ctx, EntityId font) {
  const auto dw2 = ctx.dicts.get(font, ctx.names, "DW2");
  if (!dw2 || !dw2->is(ObjType::Array) || dw2->view_length() < 2) return std::nullopt;
  const auto e = ctx.arrays.view(*dw2);
  if (!e[0].is_number() || !e[1].is_number()) return std::nullopt;
  return std::array<double, 2>{e[0].number(), e[1].number()};
}

}  // namespace vorn_ops::show_ops
