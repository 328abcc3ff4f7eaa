/*
 * Runs Type 1 charstrings as a stack machine: encrypted bytes are decrypted one by one, numbers go
 * on an operand stack, and operators use them to move the pen, add path segments or set the
 * metrics. execute_inner reads a byte string and hands operators to operate, which calls
 * execute_inner again for Subrs and, through seac, for accent components. All levels share one
 * interpreter object, so pen, operands, path, end flag and budget carry over from a Subr to its
 * caller. The entry points build a fresh interpreter per glyph, start it at depth 0 and take the
 * result only after success.
 */
#include "fonts/type1_charstring.h"

#include <algorithm>
#include <array>

#include "common/numeric.h"
#include "fonts/charstring_limits.h"
#include "fonts/encodings.h"

namespace vorn_fonts {

namespace {

using vorn_common::sat_cast;

// Nested Subr calls (and accent components) allowed below the charstring.
constexpr int kT1MaxDepth = 10;

constexpr const char* kT1BudgetError = "Charstring operator budget exceeded";
constexpr const char* kT1StackError = "Charstring stack overflow";

// Plain bytes of a charstring or Subr, decrypted as they are read: a call
// costs only the bytes it executes, never a copy of the whole Subr.
struct T1CsReader {
  const std::uint8_t* p = nullptr;
  const std::uint8_t* end = nullptr;
  std::uint32_t key = 4330;
  bool encrypted = false;

  bool at_end() const { return p == end; }
  std::size_t left() const { return static_cast<std::size_t>(end - p); }
  // Needs at least one byte left, which callers test first. The next key depends on the cipher
  // byte, so bytes must be read in order and none left out. For a first byte of 16, key 4330 gives
  // 4330 >> 8 = 16, so the plain byte is 0 and the key becomes 48945.
  std::uint8_t next() {
    const std::uint8_t c = *p++;
    if (!encrypted) return c;
    const auto plain = static_cast<std::uint8_t>(c ^ (key >> 8));
    key = ((c + key) * 52845u + 22719u) & 0xFFFFu;
    return plain;
  }
};

// Escape operators are numbered 256 + their second byte.
enum T1Op : int {
  kT1Hstem = 1,
  kT1Vstem = 3,
  kT1Vmoveto = 4,
  kT1Rlineto = 5,
  kT1Hlineto = 6,
  kT1Vlineto = 7,
  kT1Rrcurveto = 8,
  kT1Closepath = 9,
  kT1Callsubr = 10,
  kT1Return = 11,
  kT1Hsbw = 13,
  kT1Endchar = 14,
  kT1Rmoveto = 21,
  kT1Hmoveto = 22,
  kT1Vhcurveto = 30,
  kT1Hvcurveto = 31,
  kT1Dotsection = 256 + 0,
  kT1Vstem3 = 256 + 1,
  kT1Hstem3 = 256 + 2,
  kT1Seac = 256 + 6,
  kT1Sbw = 256 + 7,
  kT1Div = 256 + 12,
  kT1Callothersubr = 256 + 16,
  kT1Pop = 256 + 17,
  kT1Setcurrentpoint = 256 + 33,
};

}  // namespace

// The state of one glyph's run, shared by the charstring, its Subrs and its
// accent components.
class CharstringInterp {
 public:
  using Status = std::expected<void, std::string>;

  CharstringInterp(std::span<const std::vector<std::uint8_t>> subrs, int len_iv, bool metrics_only,
                   const SeacLookup* seac_lookup, const std::optional<std::vector<double>>& weights,
                   const SubrSource* subr_source = nullptr, const CharstringBudget* font_budget = nullptr)
      : subrs_(subrs), subr_source_(subr_source), len_iv_(len_iv), seac_lookup_(seac_lookup),
        metrics_only_(metrics_only) {
    stack_.reserve(48);
    if (weights) weights_ = *weights;
    // The glyph gets the smaller of its own limit and the font's remainder. start_budget_ is taken
    // after that, so spent() counts from the limit really in force.
    if (font_budget) budget_.left = std::min(budget_.left, font_budget->left);
    start_budget_ = budget_.left;
  }

  std::uint64_t spent() const noexcept { return start_budget_ - budget_.left; }

  Status execute_inner(std::span<const std::uint8_t> bytes, int depth);

  CharstringResult take_result() {
    CharstringResult r;
    r.path = std::move(path_);
    r.width = width_;
    r.side_bearing = side_bearing_;
    return r;
  }

 private:
  static Status fail(std::string message) { return std::unexpected(std::move(message)); }

  // A charge that does not fit uses up the rest, so spent() then reports the whole budget.
  bool charge(std::uint64_t units) {
    if (budget_.left < units) {
      budget_.left = 0;
      return false;
    }
    budget_.left -= units;
    return true;
  }

  bool push(double v) {
    if (stack_.size() >= kCharstringStackCap) return false;
    stack_.push_back(v);
    return true;
  }
  // Does not test for an empty stack: callers compare its size with what they need first.
  double pop() {
    const double v = stack_.back();
    stack_.pop_back();
    return v;
  }
  // The top n operands, deepest first; they are removed by drop(n).
  const double* top(std::size_t n) const { return stack_.data() + (stack_.size() - n); }
  void drop(std::size_t n) { stack_.resize(stack_.size() - n); }

  // A metrics-only run still executes the whole charstring, since hsbw or sbw may sit in a Subr;
  // only the recording is left out, so errors and limits stay the same.
  void segment(const vorn_geometry::PathSegment& s) {
    if (!metrics_only_) path_.push_back(s);
  }
  // During flex the moves only shift the pen, and call_other_subr picks the points up from cp_. A
  // MoveTo here would split the contour.
  void move_to() {
    if (!flex_active_) segment(vorn_geometry::MoveTo{cp_.x, cp_.y});
  }
  void line_to() { segment(vorn_geometry::LineTo{cp_.x, cp_.y}); }
  void curve_to(CharstringPoint p1, CharstringPoint p2, CharstringPoint p3) {
    segment(vorn_geometry::CurveTo{p1.x, p1.y, p2.x, p2.y, p3.x, p3.y});
    cp_ = p3;
  }

  Status operate(int op, int depth);
  Status call_other_subr();
  Status seac(int depth);

  std::span<const std::vector<std::uint8_t>> subrs_;
  // Replaces subrs_ when set.
  const SubrSource* subr_source_;
  int len_iv_;
  const SeacLookup* seac_lookup_;
  std::vector<double> weights_;
  bool metrics_only_;

  std::vector<double> stack_;
  // Results of callothersubr waiting for the pop operator, which takes them from the back.
  std::vector<double> ps_stack_;
  std::vector<CharstringPoint> flex_points_;
  vorn_geometry::PsPath path_;
  std::optional<CharstringPoint> accent_offset_;
  CharstringPoint cp_;
  CharstringPoint width_;
  CharstringPoint side_bearing_;
  bool done_ = false;
  bool flex_active_ = false;
  CharstringBudget budget_;
  std::uint64_t start_budget_ = 0;
};

CharstringInterp::Status CharstringInterp::execute_inner(std::span<const std::uint8_t> bytes, int depth) {
  // The glyph's charstring is depth 0, so ten nested levels may run and an eleventh fails.
  if (depth > kT1MaxDepth) return fail("Charstring subroutine depth exceeded");
  T1CsReader r;
  r.p = bytes.data();
  r.end = bytes.data() + bytes.size();
  if (len_iv_ >= 0) {
    r.encrypted = true;
    const auto skip = static_cast<std::size_t>(len_iv_);
    if (skip >= bytes.size()) {
      r.p = r.end;
    } else {
      // Skipping still has to run the key over every skipped byte.
      if (!charge(skip)) return fail(kT1BudgetError);
      for (std::size_t i = 0; i < skip; ++i) r.next();
    }
  }
  if (r.at_end() || done_) return {};

  while (!r.at_end()) {
    // Spent per number or operator. The depth limit alone would still allow a huge number of
    // calls, as each level can call many Subrs.
    if (!budget_.spend()) return fail(kT1BudgetError);
    const std::uint8_t v = r.next();
    if (v >= 32) {
      double num;
      // One byte covers -107 to 107 (139 is 0). Two bytes go on from there without a gap: 247 0 is
      // 108, 250 255 is 3 * 256 + 255 + 108 = 1131, and 251 to 254 mirror this for -108 to -1131.
      if (v <= 246) {
        num = v - 139;
      } else if (v <= 250) {
        if (r.at_end()) return {};
        num = (v - 247) * 256 + r.next() + 108;
      } else if (v <= 254) {
        if (r.at_end()) return {};
        num = -(v - 251) * 256 - r.next() - 108;
      } else {
        if (r.left() < 4) return {};
        std::uint32_t u = 0;
        // High byte first, collected unsigned and then read as signed, so FF FF FF FE gives -2.
        for (int i = 0; i < 4; ++i) u = u << 8 | r.next();
        num = static_cast<std::int32_t>(u);
      }
      if (!push(num)) return fail(kT1StackError);
      continue;
    }
    int op = v;
    if (v == 12) {
      if (r.at_end()) return {};
      op = 256 + r.next();
    }
    // Return ends just this level, so it is handled here. Endchar sets done_ instead, which every
    // caller up the nest tests after operate.
    if (op == kT1Return) return {};
    if (Status s = operate(op, depth); !s) return s;
    if (done_) return {};
  }
  return {};
}

CharstringInterp::Status CharstringInterp::operate(int op, int depth) {
  const std::size_t n = stack_.size();
  switch (op) {
    case kT1Hstem:
    case kT1Vstem:
      // Hints do not shape the outline, so missing operands are no error; with fewer than two the
      // stack stays as it is.
      if (n >= 2) drop(2);
      return {};
    case kT1Vmoveto:
      if (n < 1) return fail("vmoveto: stack underflow");
      cp_.y += pop();
      move_to();
      return {};
    case kT1Rlineto: {
      if (n < 2) return fail("rlineto: stack underflow");
      const double* a = top(2);
      cp_.x += a[0];
      cp_.y += a[1];
      drop(2);
      line_to();
      return {};
    }
    case kT1Hlineto:
      if (n < 1) return fail("hlineto: stack underflow");
      cp_.x += pop();
      line_to();
      return {};
    case kT1Vlineto:
      if (n < 1) return fail("vlineto: stack underflow");
      cp_.y += pop();
      line_to();
      return {};
    case kT1Rrcurveto: {
      if (n < 6) return fail("rrcurveto: stack underflow");
      const double* a = top(6);
      // Each point is relative to the one before, not to the pen: from (0, 0), operands 10 0 20 30
      // 0 40 give (10, 0), (30, 30) and (30, 70).
      const CharstringPoint p1{cp_.x + a[0], cp_.y + a[1]};
      const CharstringPoint p2{p1.x + a[2], p1.y + a[3]};
      const CharstringPoint p3{p2.x + a[4], p2.y + a[5]};
      drop(6);
      curve_to(p1, p2, p3);
      return {};
    }
    case kT1Closepath:
      segment(vorn_geometry::ClosePath{});
      return {};
    case kT1Callsubr: {
      if (n < 1) return fail("callsubr: stack underflow");
      // Only the index leaves the stack. Values below it are there for the Subr to use, and what
      // the Subr leaves is there for the caller.
      const std::uint64_t index = sat_cast<std::uint64_t>(pop());
      const std::size_t count = subr_source_ ? subr_source_->count : subrs_.size();
      if (index >= count) return fail("callsubr: index " + std::to_string(index) + " out of range");
      return execute_inner(subr_source_ ? subr_source_->get(static_cast<std::size_t>(index)) : subrs_[index],
                           depth + 1);
    }
    case kT1Hsbw: {
      if (n < 2) return fail("hsbw: stack underflow");
      const double* a = top(2);
      side_bearing_ = {a[0], 0};
      width_ = {a[1], 0};
      // The pen starts at the bearing point without a segment. An accent is shifted by the offset
      // from seac, while side_bearing_ keeps the unshifted value.
      cp_ = accent_offset_ ? CharstringPoint{a[0] + accent_offset_->x, accent_offset_->y}
                           : CharstringPoint{a[0], 0};
      drop(2);
      return {};
    }
    case kT1Endchar:
      done_ = true;
      return {};
    case kT1Rmoveto: {
      if (n < 2) return fail("rmoveto: stack underflow");
      const double* a = top(2);
      cp_.x += a[0];
      cp_.y += a[1];
      drop(2);
      move_to();
      return {};
    }
    case kT1Hmoveto:
      if (n < 1) return fail("hmoveto: stack underflow");
      cp_.x += pop();
      move_to();
      return {};
    case kT1Vhcurveto: {
      if (n < 4) return fail("vhcurveto: stack underflow");
      const double* a = top(4);
      // Leaves vertically and arrives horizontally: from (0, 0), operands 10 20 30 40 give (0,
      // 10), (20, 40) and (60, 40).
      const CharstringPoint p1{cp_.x, cp_.y + a[0]};
      const CharstringPoint p2{cp_.x + a[1], cp_.y + a[0] + a[2]};
      const CharstringPoint p3{cp_.x + a[1] + a[3], cp_.y + a[0] + a[2]};
      drop(4);
      curve_to(p1, p2, p3);
      return {};
    }
    case kT1Hvcurveto: {
      if (n < 4) return fail("hvcurveto: stack underflow");
      const double* a = top(4);
      // Leaves horizontally and arrives vertically: from (0, 0), operands 10 20 30 40 give (10,
      // 0), (30, 30) and (30, 70).
      const CharstringPoint p1{cp_.x + a[0], cp_.y};
      const CharstringPoint p2{cp_.x + a[0] + a[1], cp_.y + a[2]};
      const CharstringPoint p3{cp_.x + a[0] + a[1], cp_.y + a[2] + a[3]};
      drop(4);
      curve_to(p1, p2, p3);
      return {};
    }
    case kT1Dotsection:
      return {};
    case kT1Vstem3:
    case kT1Hstem3:
      drop(std::min<std::size_t>(n, 6));
      return {};
    case kT1Seac:
      return seac(depth);
    case kT1Sbw: {
      if (n < 4) return fail("sbw: stack underflow");
      const double* a = top(4);
      side_bearing_ = {a[0], a[1]};
      width_ = {a[2], a[3]};
      cp_ = {a[0], a[1]};
      if (accent_offset_) cp_ = {cp_.x + accent_offset_->x, cp_.y + accent_offset_->y};
      drop(4);
      return {};
    }
    case kT1Div: {
      if (n < 2) return fail("div: stack underflow");
      const double* a = top(2);
      // A zero divisor gives 0, so the division brings no infinity into the coordinates. The push
      // below needs no cap test, as two operands have just left.
      const double q = a[1] == 0 ? 0.0 : a[0] / a[1];
      drop(2);
      stack_.push_back(q);
      return {};
    }
    case kT1Callothersubr:
      return call_other_subr();
    case kT1Pop: {
      double v = 0;
      if (!ps_stack_.empty()) {
        v = ps_stack_.back();
        ps_stack_.pop_back();
      }
      if (!push(v)) return fail(kT1StackError);
      return {};
    }
    case kT1Setcurrentpoint: {
      if (n < 2) return fail("setcurrentpoint: stack underflow");
      const double* a = top(2);
      cp_ = {a[0], a[1]};
      drop(2);
      return {};
    }
    default:
      return {};
  }
}

// The routine number is on top of the stack, the argument count below it, then the arguments. They
// are dropped only after the switch, because args points into stack_.
CharstringInterp::Status CharstringInterp::call_other_subr() {
  if (stack_.size() < 2) return fail("callothersubr: stack underflow");
  const std::int32_t other = sat_cast<std::int32_t>(pop());
  const std::uint64_t count = sat_cast<std::uint64_t>(pop());
  if (stack_.size() < count) return fail("callothersubr: not enough args");
  const auto n = static_cast<std::size_t>(count);
  const double* args = top(n);

  switch (other) {
    case 0:
      // Of the seven flex points, f[0] is a reference point and is not drawn; the other six make
      // two curves. With fewer points no curve is added and the pen stays where the moves left it.
      if (flex_points_.size() >= 7) {
        const auto& f = flex_points_;
        curve_to(f[1], f[2], f[3]);
        curve_to(f[4], f[5], f[6]);
      }
      flex_active_ = false;
      flex_points_.clear();
      // y goes first, so that two pops bring x and then y, the order setcurrentpoint reads.
      ps_stack_.push_back(cp_.y);
      ps_stack_.push_back(cp_.x);
      break;
    case 1:
      flex_active_ = true;
      flex_points_.clear();
      break;
    case 2:
      flex_points_.push_back(cp_);
      ps_stack_.push_back(cp_.y);
      ps_stack_.push_back(cp_.x);
      break;
    case 3:
      // Hint replacement: the pop and callsubr that follow call Subr 3.
      ps_stack_.push_back(3);
      break;
    case 14:
    case 15:
    case 16:
    case 17:
    case 18: {
      // Blend: result i is master 0's value plus the weighted deltas of the
      // other masters; missing arguments count as absent terms.
      constexpr std::array<std::size_t, 5> kResults{1, 2, 3, 4, 6};
      const std::size_t r = kResults[static_cast<std::size_t>(other - 14)];
      // Example with two masters, weights 0.25 and 0.75, and routine 15 (two results): arguments
      // 100 200 40 -20 give 100 + 0.75 * 40 = 130 and 200 + 0.75 * -20 = 185. With no weights k is
      // 0, the inner loop does not run and k - 1 is never formed.
      const std::size_t k = weights_.size();
      std::array<double, 6> res{};
      for (std::size_t i = 0; i < r; ++i) {
        double v = i < n ? args[i] : 0.0;
        for (std::size_t j = 1; j < k; ++j) {
          const std::size_t at = r + i * (k - 1) + (j - 1);
          if (at < n) v += weights_[j] * args[at];
        }
        res[i] = v;
      }
      // Pushed last to first, so the first pop yields result 0.
      for (std::size_t i = r; i-- > 0;) ps_stack_.push_back(res[i]);
      break;
    }
    default:
      ps_stack_.insert(ps_stack_.end(), args, args + n);
      break;
  }
  drop(n);
  return {};
}

// Runs two other charstrings in this interpreter, the base and then the accent, so both land in
// the same path. Their own hsbw or sbw overwrites the width, hence the save and restore. If the
// last component ended with endchar, done_ stays set and ends the accented glyph too.
CharstringInterp::Status CharstringInterp::seac(int depth) {
  if (stack_.size() < 5) return fail("seac: stack underflow");
  const double* a = top(5);
  const double asb = a[0], adx = a[1], ady = a[2];
  // Keeps the index inside the 256-entry encoding table: -3 becomes 0 and 300 becomes 255.
  auto code = [](double v) { return static_cast<std::size_t>(std::clamp<std::int64_t>(sat_cast<std::int64_t>(v), 0, 255)); };
  const std::size_t bchar = code(a[3]), achar = code(a[4]);
  drop(5);
  if (seac_lookup_ == nullptr || !*seac_lookup_) return {};

  const std::optional<std::vector<std::uint8_t>> base = (*seac_lookup_)(encoding::STANDARD_ENCODING[bchar]);
  const std::optional<std::vector<std::uint8_t>> accent = (*seac_lookup_)(encoding::STANDARD_ENCODING[achar]);
  // The lookup copies the components; their size is work of this glyph.
  if (!charge((base ? base->size() : 0) + (accent ? accent->size() : 0))) return fail(kT1BudgetError);
  // Without a base the accent is not drawn either, and the charstring goes on; a missing accent
  // leaves the base alone.
  if (!base) return {};

  const CharstringPoint saved_cp = cp_, saved_width = width_;
  // Components run one level deeper than the accented glyph, so a component
  // that names itself (or a cycle of them) ends at the depth limit.
  done_ = false;
  cp_ = {0, 0};
  if (Status s = execute_inner(*base, depth + 1); !s) return s;
  if (accent) {
    // A base that ended with endchar leaves the flag set, and execute_inner would then return
    // before the accent's first operator.
    done_ = false;
    // side_bearing_ now holds what the base's run left. With adx 120, asb 30 and a base bearing of
    // 50 the offset is 140; an accent whose own bearing is 30 then starts at 170, which is 50 +
    // 120.
    accent_offset_ = CharstringPoint{adx - asb + side_bearing_.x, ady};
    Status s = execute_inner(*accent, depth + 1);
    accent_offset_.reset();
    if (!s) return s;
  }
  cp_ = saved_cp;
  width_ = saved_width;
  return {};
}

namespace charstring {

std::vector<std::uint8_t> decrypt_charstring(std::span<const std::uint8_t> bytes, int len_iv) {
  if (len_iv < 0) return {bytes.begin(), bytes.end()};
  const auto skip = static_cast<std::size_t>(len_iv);
  if (skip >= bytes.size()) return {};
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size() - skip);
  T1CsReader r{bytes.data(), bytes.data() + bytes.size(), 4330, true};
  // The lead bytes are decrypted as well, because the key for the first kept byte depends on them.
  for (std::size_t i = 0; !r.at_end(); ++i) {
    const std::uint8_t b = r.next();
    if (i >= skip) out.push_back(b);
  }
  return out;
}

std::expected<CharstringResult, std::string> execute_charstring_mm(
    std::span<const std::uint8_t> charstring, std::span<const std::vector<std::uint8_t>> subrs, int len_iv,
    bool metrics_only, const SeacLookup* seac_lookup, const std::optional<std::vector<double>>& weight_vector) {
  CharstringInterp interp(subrs, len_iv, metrics_only, seac_lookup, weight_vector);
  if (auto s = interp.execute_inner(charstring, 0); !s) return std::unexpected(std::move(s.error()));
  return interp.take_result();
}

namespace {

std::expected<CharstringResult, std::string> run_charged(CharstringInterp& interp,
                                                         std::span<const std::uint8_t> charstring,
                                                         CharstringBudget* font_budget) {
  auto s = interp.execute_inner(charstring, 0);
  // Taken off before the status is looked at, so a failing glyph costs the font too. The
  // interpreter started with no more than the font had left, so this cannot take more than that.
  if (font_budget) font_budget->left -= interp.spent();
  if (!s) return std::unexpected(std::move(s.error()));
  return interp.take_result();
}

}  // namespace

std::expected<CharstringResult, std::string> execute_charstring_from(std::span<const std::uint8_t> charstring,
                                                                     const SubrSource& subrs, int len_iv,
                                                                     bool metrics_only, CharstringBudget* font_budget) {
  // The source replaces the empty span, and without a lookup seac consumes its operands but draws
  // nothing.
  CharstringInterp interp({}, len_iv, metrics_only, nullptr, std::nullopt, &subrs, font_budget);
  return run_charged(interp, charstring, font_budget);
}

std::expected<CharstringResult, std::string> execute_charstring_ex(
    std::span<const std::uint8_t> charstring, std::span<const std::vector<std::uint8_t>> subrs, int len_iv,
    bool metrics_only, const SeacLookup& seac_lookup) {
  return execute_charstring_mm(charstring, subrs, len_iv, metrics_only, &seac_lookup, std::nullopt);
}

std::expected<CharstringResult, std::string> execute_charstring(std::span<const std::uint8_t> charstring,
                                                                std::span<const std::vector<std::uint8_t>> subrs,
                                                                int len_iv, bool metrics_only,
                                                                CharstringBudget* font_budget) {
  CharstringInterp interp(subrs, len_iv, metrics_only, nullptr, std::nullopt, nullptr, font_budget);
  return run_charged(interp, charstring, font_budget);
}

}  // namespace charstring

}  // namespace vorn_fonts
