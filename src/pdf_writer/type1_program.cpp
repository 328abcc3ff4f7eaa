#include "pdf_writer/font_embedder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/numeric.h"
#include "common/text.h"
#include "fonts/encodings.h"
#include "graphics/captured_font.h"
#include "pdf_writer/font_tracker.h"

// The Type 1 program of an embedded font: its charstrings read, encrypted
// and decrypted, and the subset program rebuilt from them.
namespace vorn_pdf_writer {

namespace {

using font_embedder::ByteVec;
using font_embedder::EncodingRef;
using font_embedder::FrozenValue;
using Kind = FrozenValue::Kind;

namespace type1_program {

constexpr int kMaxSubrDepth = 10;

void append(ByteVec& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// The plain bytes behind `lead` zero bytes, encrypted from `key`: the
// charstrings and the eexec section differ only in those two.
ByteVec encrypt(std::span<const std::uint8_t> plain, std::size_t lead, std::uint16_t key) {
  ByteVec in(lead, 0);
  in.insert(in.end(), plain.begin(), plain.end());
  std::uint16_t r = key;
  for (std::uint8_t& p : in) {
    const auto c = static_cast<std::uint8_t>(p ^ (r >> 8));
    r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
    p = c;
  }
  return in;
}

// Type 1 charstring number at `i`; false when its bytes run out.
bool number(std::span<const std::uint8_t> b, std::size_t& i, double& v) {
  const std::uint8_t c = b[i];
  if (c >= 32 && c <= 246) {
    v = c - 139;
    i += 1;
    return true;
  }
  if (c >= 247 && c <= 254) {
    if (i + 1 >= b.size()) return false;
    const int w = b[i + 1];
    v = c <= 250 ? (c - 247) * 256 + w + 108 : -(c - 251) * 256 - w - 108;
    i += 2;
    return true;
  }
  if (i + 4 >= b.size()) return false;
  const std::uint32_t u = (std::uint32_t{b[i + 1]} << 24) | (std::uint32_t{b[i + 2]} << 16) |
                          (std::uint32_t{b[i + 3]} << 8) | b[i + 4];
  v = static_cast<std::int32_t>(u);
  i += 5;
  return true;
}

std::optional<double> width_run(std::span<const std::uint8_t> b, std::span<const ByteVec> subrs, int depth,
                                std::uint64_t& budget) {
  std::vector<double> st;
  std::size_t i = 0;
  while (i < b.size()) {
    if (budget == 0) return std::nullopt;
    --budget;
    const std::uint8_t c = b[i];
    if (c >= 32) {
      double v;
      if (!number(b, i, v)) return std::nullopt;
      st.push_back(v);
      continue;
    }
    ++i;
    switch (c) {
      case 10:
        if (!st.empty()) {
          const double t = st.back();
          const std::size_t idx = (std::isnan(t) || t < 0) ? 0 : vorn_common::sat_cast<std::size_t>(t);
          if (idx < subrs.size() && depth < kMaxSubrDepth)
            if (const auto w = width_run(subrs[idx], subrs, depth + 1, budget)) return w;
          st.pop_back();
        }
        break;
      case 13:
        if (st.empty()) return std::nullopt;
        return st.back();
      case 12: {
        if (i >= b.size()) return std::nullopt;
        const std::uint8_t e = b[i++];
        if (e == 7 && st.size() >= 2) return st[st.size() - 2];
        if (e == 12 && st.size() >= 2) {
          const double bb = st.back();
          st.pop_back();
          st.back() = bb == 0 ? 0 : st.back() / bb;
        }
        break;
      }
      case 11:
      case 14: return std::nullopt;
      default: break;
    }
  }
  return std::nullopt;
}

// The names a seac in the charstring composes the glyph from.
void seac_names(std::span<const std::uint8_t> b, std::vector<std::string>& out) {
  std::vector<double> st;
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    if (c >= 32) {
      double v;
      if (!number(b, i, v)) return;
      st.push_back(v);
      continue;
    }
    ++i;
    if (c == 10) {
      if (!st.empty()) st.pop_back();
    } else if (c == 11 || c == 14) {
      return;
    } else if (c == 12) {
      if (i >= b.size()) return;
      const std::uint8_t e = b[i++];
      if (e == 6 && st.size() > 4) {
        for (const double v : {st[st.size() - 2], st[st.size() - 1]}) {
          const int code = std::isnan(v) ? 0 : std::clamp(vorn_common::sat_cast<std::int32_t>(v), 0, 255);
          const std::string_view nm = vorn_fonts::encoding::STANDARD_ENCODING[static_cast<std::size_t>(code)];
          if (!nm.empty() && nm != ".notdef") out.emplace_back(nm);
        }
      }
      st.clear();
    } else {
      st.clear();
    }
  }
}

}  // namespace type1_program
}  // namespace

namespace font_embedder {

ByteVec decrypt_charstring(std::span<const std::uint8_t> bytes, std::int64_t len_iv) {
  if (len_iv < 0) return ByteVec(bytes.begin(), bytes.end());
  ByteVec out;
  if (static_cast<std::uint64_t>(len_iv) >= bytes.size()) return out;
  out.reserve(bytes.size() - static_cast<std::size_t>(len_iv));
  std::uint16_t r = 4330;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t c = bytes[i];
    const auto p = static_cast<std::uint8_t>(c ^ (r >> 8));
    r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
    if (i >= static_cast<std::size_t>(len_iv)) out.push_back(p);
  }
  return out;
}

ByteVec charstring_encrypt(std::span<const std::uint8_t> plain, std::int64_t len_iv) {
  if (len_iv < 0) return ByteVec(plain.begin(), plain.end());
  return type1_program::encrypt(plain, static_cast<std::size_t>(len_iv), 4330);
}

ByteVec eexec_encrypt(std::span<const std::uint8_t> plain) { return type1_program::encrypt(plain, 4, 55665); }

std::optional<double> extract_charstring_width(std::span<const std::uint8_t> plain, std::span<const ByteVec> subrs) {
  // Subroutines that call each other many times over would make the walk
  // exponential; a glyph that needs more than the budget gets no width.
  std::uint64_t budget = kSubrScanBudget;
  return type1_program::width_run(plain, subrs, 0, budget);
}

ByteVec offset_subr_calls(std::span<const std::uint8_t> b, std::size_t offset) {
  // The charstring as tokens: a number's value and bytes, or an
  // operator's bytes; each stack entry knows the literal it came from.
  struct Token {
    std::size_t at = 0, size = 0;
    std::optional<double> number;
  };
  struct Entry {
    double value = 0;
    std::optional<std::size_t> literal;
  };
  std::vector<Token> tokens;
  std::vector<Entry> st, ps;
  std::set<std::size_t> calls;
  std::size_t i = 0;
  while (i < b.size()) {
    const std::size_t at = i;
    const std::uint8_t c = b[i];
    if (c >= 32) {
      double v;
      if (!type1_program::number(b, i, v)) break;
      tokens.push_back({at, i - at, v});
      st.push_back({v, tokens.size() - 1});
      continue;
    }
    ++i;
    std::uint8_t escape = 0;
    if (c == 12) {
      if (i >= b.size()) break;
      escape = b[i++];
    }
    tokens.push_back({at, i - at, std::nullopt});
    if (c == 10) {
      if (st.empty()) continue;
      if (st.back().literal) calls.insert(*st.back().literal);
      st.pop_back();
    } else if (c == 12 && escape == 16) {
      if (st.size() < 2) continue;
      st.pop_back();
      const double n = st.back().value;
      st.pop_back();
      const std::size_t k =
          std::min<std::size_t>(std::isnan(n) || n < 0 ? 0 : vorn_common::sat_cast<std::size_t>(n), st.size());
      for (std::size_t j = 0; j < k; ++j) {
        ps.push_back(st.back());
        st.pop_back();
      }
    } else if (c == 12 && escape == 17) {
      if (ps.empty()) continue;
      st.push_back(ps.back());
      ps.pop_back();
    } else if (c == 12 && escape == 12) {
      if (st.size() < 2) continue;
      const double d = st.back().value;
      st.pop_back();
      st.back() = {d == 0 ? 0 : st.back().value / d, std::nullopt};
    } else {
      st.clear();
    }
  }
  ByteVec out;
  out.reserve(b.size() + calls.size() * 4);
  std::size_t copied = 0;
  for (const std::size_t t : calls) {
    const Token& k = tokens[t];
    // A call below 0 (or not a number) reaches no Subr; it stays as it is.
    const double v = *k.number;
    if (!(v >= 0)) continue;
    const auto from = [&b](std::size_t at) { return b.begin() + static_cast<std::ptrdiff_t>(at); };
    out.insert(out.end(), from(copied), from(k.at));
    const std::int64_t moved = vorn_common::sat_cast<std::int32_t>(v + static_cast<double>(offset));
    if (moved <= 107) {
      out.push_back(static_cast<std::uint8_t>(moved + 139));
    } else if (moved <= 1131) {
      out.push_back(static_cast<std::uint8_t>(247 + (moved - 108) / 256));
      out.push_back(static_cast<std::uint8_t>((moved - 108) % 256));
    } else {
      const auto u = static_cast<std::uint32_t>(moved);
      out.push_back(255);
      for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(u >> shift));
    }
    copied = k.at + k.size;
  }
  out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(copied), b.end());
  return out;
}

void scan_charstring(std::span<const std::uint8_t> b, std::span<const ByteVec> subrs, std::set<std::size_t>& used,
                     std::vector<double>& st, std::vector<double>& ps, int depth, std::uint64_t& budget) {
  if (depth > type1_program::kMaxSubrDepth || b.empty()) return;
  std::size_t i = 0;
  while (i < b.size()) {
    if (budget == 0) return;
    --budget;
    const std::uint8_t c = b[i];
    if (c >= 32) {
      double v;
      if (!type1_program::number(b, i, v)) return;
      st.push_back(v);
      continue;
    }
    ++i;
    if (c == 10) {
      if (st.empty()) continue;
      const double t = st.back();
      st.pop_back();
      if (t < 0) continue;
      const std::size_t idx = std::isnan(t) ? 0 : vorn_common::sat_cast<std::size_t>(t);
      if (idx >= subrs.size()) continue;
      used.insert(idx);
      scan_charstring(subrs[idx], subrs, used, st, ps, depth + 1, budget);
    } else if (c == 11 || c == 14) {
      return;
    } else if (c == 12) {
      if (i >= b.size()) return;
      const std::uint8_t e = b[i++];
      if (e == 12) {
        if (st.size() >= 2) {
          const double bb = st.back();
          st.pop_back();
          const double a = st.back();
          st.pop_back();
          if (bb != 0) st.push_back(a / bb);
        }
      } else if (e == 16) {
        if (st.size() >= 2) {
          st.pop_back();
          const double n = st.back();
          st.pop_back();
          const std::size_t k = std::min<std::size_t>(
              std::isnan(n) || n < 0 ? 0 : vorn_common::sat_cast<std::size_t>(n), st.size());
          for (std::size_t j = 0; j < k; ++j) {
            ps.push_back(st.back());
            st.pop_back();
          }
        }
      } else if (e == 17) {
        if (!ps.empty()) {
          st.push_back(ps.back());
          ps.pop_back();
        }
      } else {
        st.clear();
      }
    } else {
      st.clear();
    }
  }
}

Type1Program build_type1_font_file(const FontUsage& u, const Type1Inputs& in) {
  const std::string name = vorn_common::lossy_utf8(u.font_name);
  // Glyph set: the used codes' names and the parts their seacs need.
  std::set<std::string> glyphs{".notdef"};
  for (const EncodingRef& e : in.encodings)
    for (const std::uint16_t c : u.codes) {
      if (c >= 256) continue;
      const auto n = encoded_glyph_name(e, c);
      if (n && *n != ".notdef") glyphs.insert(*n);
    }
  std::vector<std::string> work(glyphs.begin(), glyphs.end());
  while (!work.empty()) {
    const std::string g = std::move(work.back());
    work.pop_back();
    const auto raw = raw_charstring(in.charstring_dicts, g);
    if (!raw) continue;
    std::vector<std::string> parts;
    type1_program::seac_names(decrypt_charstring(*raw, in.len_iv), parts);
    for (std::string& p : parts)
      if (glyphs.insert(p).second) work.push_back(std::move(p));
  }

  std::array<std::string, 256> prog_enc;
  prog_enc.fill(".notdef");
  for (const EncodingRef& e : in.encodings)
    for (std::uint16_t c = 0; c < 256; ++c) {
      if (prog_enc[c] != ".notdef") continue;
      if (const auto n = encoded_glyph_name(e, c); n && *n != ".notdef") prog_enc[c] = *n;
    }

  std::map<std::string, ByteVec> raw;
  for (const std::string& g : glyphs)
    if (auto r = raw_charstring(in.charstring_dicts, g)) raw.emplace(g, std::move(*r));

  std::set<std::size_t> used;
  if (!in.subrs.empty()) {
    std::uint64_t budget = kSubrScanBudget;
    for (const auto& [g, bytes] : raw) {
      std::vector<double> st, ps;
      scan_charstring(decrypt_charstring(bytes, in.len_iv), in.subrs, used, st, ps, 0, budget);
    }
    // A scan cut short cannot tell which subroutines are needed: keep them all.
    if (budget == 0)
      for (std::size_t i = 0; i < in.subrs.size(); ++i) used.insert(i);
  }

  Type1Program prog;
  ByteVec clear;
  type1_program::append(
      clear, "%!PS-AdobeFont-1.0: " + name + "\n12 dict begin\n/FontName /" + name + " def\n/FontType 1 def\n");
  type1_program::append(clear,
                        "/FontMatrix [" + format_float(0.001) + " 0 0 " + format_float(0.001) + " 0 0] readonly def\n");
  const auto bb = get_font_bbox(u.font());
  type1_program::append(clear, "/FontBBox [" + std::to_string(vorn_common::sat_cast<std::int32_t>(bb[0])) + " " +
                                   std::to_string(vorn_common::sat_cast<std::int32_t>(bb[1])) + " " +
                                   std::to_string(vorn_common::sat_cast<std::int32_t>(bb[2])) + " " +
                                   std::to_string(vorn_common::sat_cast<std::int32_t>(bb[3])) + "] readonly def\n");
  type1_program::append(clear, "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n");
  for (std::size_t c = 0; c < 256; ++c)
    if (prog_enc[c] != ".notdef")
      type1_program::append(clear, "dup " + std::to_string(c) + " /" + prog_enc[c] + " put\n");
  type1_program::append(clear, "readonly def\ncurrentdict end\ncurrentfile eexec\n");

  // An unencrypted font keeps its charstrings plain; the program says so
  // with the one lenIV that readers take for "no encryption".
  const std::int64_t out_len_iv = in.len_iv < 0 ? -1 : in.len_iv;
  ByteVec priv;
  type1_program::append(
      priv,
      "dup\n/Private 17 dict dup begin\n/RD {string currentfile exch readstring pop} executeonly def\n"
      "/ND {noaccess def} executeonly def\n/NP {noaccess put} executeonly def\n");
  type1_program::append(priv,
                        "/lenIV " + std::to_string(out_len_iv) + " def\n/MinFeature {16 16} def\n/password 5839 def");
  if (in.private_dict) {
    for (const char* key : {"BlueFuzz", "BlueScale", "BlueShift", "ForceBold", "LanguageGroup", "ExpansionFactor"}) {
      const FrozenValue* v = font_entry(in.private_dict, key);
      if (!v) continue;
      if (v->is(Kind::Boolean))
        type1_program::append(priv, std::string("\n/") + key + (v->boolean ? " true" : " false") + " def");
      else if (v->is_number())
        type1_program::append(priv, std::string("\n/") + key + " " + format_float(v->number()) + " def");
    }
    for (const char* key : {"BlueValues", "OtherBlues", "FamilyBlues", "FamilyOtherBlues", "StdHW", "StdVW",
                            "StemSnapH", "StemSnapV"}) {
      const FrozenValue* v = font_entry(in.private_dict, key);
      if (!v || !v->is(Kind::Array) || !v->array) continue;
      std::string line = std::string("\n/") + key + " [";
      bool firstel = true;
      for (const FrozenValue& it : *v->array) {
        if (!firstel) line += ' ';
        firstel = false;
        if (it.is_number()) line += format_float(it.number());
      }
      type1_program::append(priv, line + "] def");
    }
  }
  if (!used.empty()) {
    const std::size_t n = *used.rbegin() + 1;
    type1_program::append(priv, "\n/Subrs " + std::to_string(n) + " array\n");
    const std::uint8_t ret = 0x0B;
    for (std::size_t i = 0; i < n; ++i) {
      const ByteVec enc =
          used.contains(i) ? charstring_encrypt(in.subrs[i], out_len_iv) : charstring_encrypt({&ret, 1}, out_len_iv);
      type1_program::append(priv, "dup " + std::to_string(i) + " " + std::to_string(enc.size()) + " RD ");
      priv.insert(priv.end(), enc.begin(), enc.end());
      type1_program::append(priv, "NP\n");
    }
    type1_program::append(priv, "ND");
  }
  type1_program::append(priv, "\n2 index /CharStrings " + std::to_string(glyphs.size()) + " dict dup begin");
  auto put_glyph = [&](const std::string& g) {
    const auto it = raw.find(g);
    if (it == raw.end()) return;
    type1_program::append(priv, "\n/" + g + " " + std::to_string(it->second.size()) + " RD ");
    priv.insert(priv.end(), it->second.begin(), it->second.end());
    type1_program::append(priv, "ND");
  };
  put_glyph(".notdef");
  for (const std::string& g : glyphs)
    if (g != ".notdef") put_glyph(g);
  // The line end after closefile ends its name: a reader that decrypts
  // on into the trailer's zeros (one that finds the encrypted part by
  // eexec, not by a segment's length) would read them into it.
  type1_program::append(priv,
                        "\nend\nend\nreadonly put\nnoaccess put\ndup /FontName get exch definefont pop\n"
                        "mark currentfile closefile\n");
  const ByteVec encrypted = eexec_encrypt(priv);
  ByteVec trailer(512, '0');
  type1_program::append(trailer, "\ncleartomark\n");

  // A font file in PDF holds the three parts one after the other, without
  // the segment headers of the PFB file form: strict readers take those
  // for part of the clear text and reject the font.
  prog.bytes.reserve(clear.size() + encrypted.size() + trailer.size());
  for (const ByteVec* part : std::initializer_list<const ByteVec*>{&clear, &encrypted, &trailer})
    prog.bytes.insert(prog.bytes.end(), part->begin(), part->end());
  prog.length1 = clear.size();
  prog.length2 = encrypted.size();
  prog.length3 = trailer.size();
  return prog;
}

}  // namespace font_embedder
}  // namespace vorn_pdf_writer
