#include "pdf_writer/font_embedder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/numeric.h"
#include "common/text.h"
#include "fonts/charstring_limits.h"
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

// A number in its shortest charstring form.
void put_number(ByteVec& out, std::int32_t v) {
  if (v >= -107 && v <= 107) {
    out.push_back(static_cast<std::uint8_t>(v + 139));
  } else if (v >= 108 && v <= 1131) {
    out.push_back(static_cast<std::uint8_t>(247 + (v - 108) / 256));
    out.push_back(static_cast<std::uint8_t>((v - 108) % 256));
  } else if (v <= -108 && v >= -1131) {
    out.push_back(static_cast<std::uint8_t>(251 + (-v - 108) / 256));
    out.push_back(static_cast<std::uint8_t>((-v - 108) % 256));
  } else {
    const auto u = static_cast<std::uint32_t>(v);
    out.push_back(255);
    for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(u >> shift));
  }
}

// The walk of the subset's glyphs through the subroutines they call. Each
// value on the walk's stacks knows the number of the charstrings it was
// read from, or that it was computed (by div, or handed back by an
// othersubr), so that the walk can tell which numbers become subroutine
// indexes and which of them are of use to nothing else. Operators take
// the operands they use and leave what lies below them, as this program's
// own interpreter does; readers that clear the stack instead reach no
// subroutine this walk misses.
namespace subr_walk {

using font_embedder::CharstringNumber;
using font_embedder::SubrClosure;

struct Value {
  double number = 0;
  std::optional<CharstringNumber> literal;  // none: a computed value
  // Handed back by the hint replacement othersubr, which a reader that
  // does no hint replacement answers with 3 (so that Subr 3 runs).
  bool hint_replacement = false;
};

class Walker {
 public:
  Walker(std::span<const ByteVec> subrs, SubrClosure& out) : subrs_(subrs), out_(out) {}

  // A glyph's walk that gives up leaves the next glyph's to be walked
  // (the numbers it found before are still indexes); the work budget is
  // the font's.
  void glyph(std::size_t index, std::span<const std::uint8_t> plain) {
    stack_.clear();
    ps_stack_.clear();
    stopped_ = false;
    run(false, index, plain, 0);
  }

 private:
  // False when the glyph ends here (endchar, or a walk that gave up).
  bool run(bool in_subr, std::size_t source, std::span<const std::uint8_t> b, int depth) {
    // Deeper than any reader of this program goes: what lies below is
    // not known.
    if (depth > kMaxSubrDepth) return give_up();
    std::size_t i = 0;
    while (i < b.size()) {
      if (budget_ == 0) return give_up();
      --budget_;
      const std::uint8_t c = b[i];
      if (c >= 32) {
        const std::size_t at = i;
        double v;
        if (!number(b, i, v)) return true;
        if (stack_.size() >= vorn_fonts::kCharstringStackCap) return give_up();
        stack_.push_back({v, CharstringNumber{in_subr, source, at}, false});
        continue;
      }
      ++i;
      switch (c) {
        case 10:
          if (!stack_.empty() && !call(depth)) return false;
          break;
        case 11: return true;
        case 14: return false;
        case 12: {
          if (i >= b.size()) return true;
          escape(b[i++]);
          if (stopped_) return false;
          break;
        }
        case 1:
        case 3:
          if (stack_.size() >= 2) take(2);
          break;
        case 5:
        case 13:
        case 21: take(2); break;
        case 4:
        case 6:
        case 7:
        case 22: take(1); break;
        case 8: take(6); break;
        case 30:
        case 31: take(4); break;
        default: break;
      }
    }
    return true;
  }

  bool give_up() {
    out_.unbounded = true;
    stopped_ = true;
    return false;
  }

  // Operands used by an operator other than callsubr; too few leave the
  // stack as it is, as the glyph's run then ends there.
  void take(std::size_t n) {
    if (stack_.size() < n) return;
    for (std::size_t k = 0; k < n; ++k) {
      if (stack_.back().literal) out_.other_numbers.insert(*stack_.back().literal);
      stack_.pop_back();
    }
  }

  bool call(int depth) {
    const Value v = stack_.back();
    stack_.pop_back();
    if (!v.literal) return give_up();
    out_.index_numbers.insert(*v.literal);
    // A negative index runs Subr 0, as in this program's interpreter.
    const std::size_t index = v.number < 0 ? 0 : vorn_common::sat_cast<std::size_t>(v.number);
    if (v.hint_replacement && 3 < subrs_.size() && index != 3) {
      // The other answer, on a copy of the stacks: the walk goes on from
      // the one of readers that replace hints.
      const std::uint64_t copy = stack_.size() + ps_stack_.size();
      if (budget_ < copy) return give_up();
      budget_ -= copy;
      const auto st = stack_;
      const auto ps = ps_stack_;
      out_.reached.insert(3);
      const bool on = run(true, 3, subrs_[3], depth + 1);
      stack_ = st;
      ps_stack_ = ps;
      if (!on && stopped_) return false;
    }
    if (index >= subrs_.size()) return true;
    out_.reached.insert(index);
    return run(true, index, subrs_[index], depth + 1);
  }

  void escape(std::uint8_t e) {
    switch (e) {
      case 12:  // div
        if (stack_.size() < 2) return;
        {
          const double d = stack_.back().number;
          const double n = stack_[stack_.size() - 2].number;
          take(2);
          stack_.push_back({d == 0 ? 0 : n / d, std::nullopt, false});
        }
        return;
      case 16: other_subr(); return;
      case 17:  // pop
        if (ps_stack_.empty()) {
          stack_.push_back({0, std::nullopt, false});
        } else {
          stack_.push_back(ps_stack_.back());
          ps_stack_.pop_back();
        }
        if (stack_.size() > vorn_fonts::kCharstringStackCap) give_up();
        return;
      case 6: take(5); return;   // seac
      case 7: take(4); return;   // sbw
      case 33: take(2); return;  // setcurrentpoint
      case 1:
      case 2: take(std::min<std::size_t>(stack_.size(), 6)); return;  // vstem3, hstem3
      default: return;
    }
  }

  void other_subr() {
    if (stack_.size() < 2) return;
    const Value which = stack_.back();
    const Value count = stack_[stack_.size() - 2];
    take(2);
    const double c = count.number;
    const std::size_t n = std::min<std::size_t>(std::isnan(c) || c < 0 ? 0 : vorn_common::sat_cast<std::size_t>(c),
                                                stack_.size());
    if (which.literal && which.number == 3 && n == 1) {
      // Hint replacement: the index of the Subr that holds the new hints
      // comes back for the pop and callsubr that follow.
      Value arg = stack_.back();
      stack_.pop_back();
      arg.hint_replacement = true;
      ps_stack_.push_back(arg);
      return;
    }
    // Whatever another othersubr hands back is computed; its arguments
    // are used by it.
    take(n);
    ps_stack_.insert(ps_stack_.end(), n, Value{});
  }

  std::span<const ByteVec> subrs_;
  SubrClosure& out_;
  std::vector<Value> stack_, ps_stack_;
  std::uint64_t budget_ = font_embedder::kSubrScanBudget;
  bool stopped_ = false;
};

}  // namespace subr_walk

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

bool SubrClosure::renumberable() const {
  if (unbounded) return false;
  for (const CharstringNumber& n : index_numbers)
    if (other_numbers.contains(n)) return false;
  return true;
}

SubrClosure subr_closure(std::span<const ByteVec> glyphs, std::span<const ByteVec> subrs) {
  SubrClosure out;
  if (subrs.empty()) return out;
  type1_program::subr_walk::Walker walker(subrs, out);
  for (std::size_t g = 0; g < glyphs.size(); ++g) walker.glyph(g, glyphs[g]);
  return out;
}

MovedCalls offset_subr_calls(std::span<const ByteVec> glyphs, std::span<const ByteVec> subrs, std::size_t offset) {
  const SubrClosure closure = subr_closure(glyphs, subrs);
  // A number that is also an operand stays what it is: it cannot be both.
  std::map<std::pair<bool, std::size_t>, std::vector<std::size_t>> calls;
  for (const CharstringNumber& n : closure.index_numbers)
    if (!closure.other_numbers.contains(n)) calls[{n.in_subr, n.charstring}].push_back(n.at);
  std::map<std::size_t, std::size_t> number;
  for (std::size_t i = 0; i < subrs.size() && i + offset <= std::numeric_limits<std::int32_t>::max(); ++i)
    number.emplace(i, i + offset);
  const auto moved = [&](bool in_subr, std::size_t index, const ByteVec& bytes) {
    const auto it = calls.find({in_subr, index});
    return it == calls.end() ? bytes : renumber(bytes, it->second, number);
  };
  MovedCalls out;
  for (std::size_t g = 0; g < glyphs.size(); ++g) out.glyphs.push_back(moved(false, g, glyphs[g]));
  for (std::size_t i = 0; i < subrs.size(); ++i) out.subrs.push_back(moved(true, i, subrs[i]));
  return out;
}

ByteVec renumber(std::span<const std::uint8_t> plain, std::span<const std::size_t> at,
                 const std::map<std::size_t, std::size_t>& renumbered) {
  ByteVec out;
  out.reserve(plain.size());
  std::size_t copied = 0;
  for (const std::size_t start : at) {
    std::size_t end = start;
    double v;
    if (start < copied || start >= plain.size() || plain[start] < 32 || !type1_program::number(plain, end, v)) continue;
    const auto it = v >= 0 ? renumbered.find(vorn_common::sat_cast<std::size_t>(v)) : renumbered.end();
    if (it == renumbered.end()) continue;
    out.insert(out.end(), plain.begin() + static_cast<std::ptrdiff_t>(copied), plain.begin() + static_cast<std::ptrdiff_t>(start));
    type1_program::put_number(out, static_cast<std::int32_t>(it->second));
    copied = end;
  }
  out.insert(out.end(), plain.begin() + static_cast<std::ptrdiff_t>(copied), plain.end());
  return out;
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

  // An unencrypted font keeps its charstrings plain; the program says so
  // with the one lenIV that readers take for "no encryption". Lead bytes
  // beyond 4 only lengthen every charstring (and every Subr the program
  // writes, which a font's count of lead bytes would multiply): the
  // program takes 4, and its glyphs are encrypted again.
  const std::int64_t out_len_iv = in.len_iv < 0 ? -1 : std::min<std::int64_t>(in.len_iv, 4);
  std::vector<ByteVec> plain;
  plain.reserve(raw.size());
  for (const auto& [g, bytes] : raw) plain.push_back(decrypt_charstring(bytes, in.len_iv));
  const SubrClosure closure = subr_closure(plain, in.subrs);
  // The Subrs entries as the program writes them (encrypted, by their
  // index in it), and where the new numbering moves the glyphs' calls.
  std::vector<ByteVec> subrs;
  std::map<std::size_t, std::size_t> number;
  std::map<std::pair<bool, std::size_t>, std::vector<std::size_t>> calls;
  const auto moved = [&](bool in_subr, std::size_t index, const ByteVec& bytes) {
    const auto it = calls.find({in_subr, index});
    return it == calls.end() ? bytes : renumber(bytes, it->second, number);
  };
  if (closure.unbounded) {
    // No walk can tell what the glyphs need: every subroutine stays.
    for (const ByteVec& sub : in.subrs) subrs.push_back(charstring_encrypt(sub, out_len_iv));
  } else if (!closure.reached.empty()) {
    // Subrs 0 to 3 are the flex and hint replacement mechanism, which
    // readers call by these numbers: they stay, under them.
    std::set<std::size_t> kept = closure.reached;
    for (std::size_t i = 0; i < std::min<std::size_t>(4, in.subrs.size()); ++i) kept.insert(i);
    if (closure.renumberable()) {
      // The kept ones numbered in order (0 to 3 keep theirs), the numbers
      // that call them moved with them.
      for (const std::size_t i : kept) number.emplace(i, number.size());
      for (const CharstringNumber& n : closure.index_numbers) calls[{n.in_subr, n.charstring}].push_back(n.at);
      for (const std::size_t i : kept) subrs.push_back(charstring_encrypt(moved(true, i, in.subrs[i]), out_len_iv));
    } else {
      // A number that gives an index is also an operand somewhere: the
      // numbering stays, the entries no glyph reaches hold a bare return.
      const std::uint8_t ret = 0x0B;
      for (std::size_t i = 0; i <= *kept.rbegin(); ++i)
        subrs.push_back(kept.contains(i) ? charstring_encrypt(in.subrs[i], out_len_iv)
                                         : charstring_encrypt({&ret, 1}, out_len_iv));
    }
  }
  // The glyphs keep the bytes they have unless a call in them moves or
  // their lead changes.
  std::size_t g = 0;
  for (auto& [name, bytes] : raw) {
    if (calls.contains({false, g}) || (in.len_iv >= 0 && out_len_iv != in.len_iv))
      bytes = charstring_encrypt(moved(false, g, plain[g]), out_len_iv);
    ++g;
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
  if (!subrs.empty()) {
    type1_program::append(priv, "\n/Subrs " + std::to_string(subrs.size()) + " array\n");
    for (std::size_t i = 0; i < subrs.size(); ++i) {
      type1_program::append(priv, "dup " + std::to_string(i) + " " + std::to_string(subrs[i].size()) + " RD ");
      priv.insert(priv.end(), subrs[i].begin(), subrs[i].end());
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
