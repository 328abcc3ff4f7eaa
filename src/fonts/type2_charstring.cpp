/*
 * Runs a charstring as a stack machine over one T2State: number bytes push operands, and path and
 * hint operators read the stack from the bottom up and then empty it. execute_type2_charstring
 * prepares the state and starts execute_bytes, which calls itself for subroutines on the same
 * state, so operands, stem counts, current point and budget carry across calls. The width is
 * settled by the first stem, mask, move or endchar operator, before that operator reads its own
 * operands. Malformed operand counts are mostly tolerated by drawing less; exceeding the depth,
 * budget or stack cap is what fails a glyph.
 */
#include "fonts/type2_charstring.h"

#include <algorithm>
#include <cmath>

#include "common/numeric.h"

namespace vorn_fonts::type2_charstring {

namespace {

using vorn_common::sat_cast;
using vorn_geometry::ClosePath;
using vorn_geometry::CurveTo;
using vorn_geometry::LineTo;
using vorn_geometry::MoveTo;

namespace charstring_steps {

// Subroutine calls below the charstring itself; ten nested calls succeed.
constexpr int kMaxDepth = 10;

// The bias is added to the operand of a call to get the index, so negative operands are usable
// too. With 500 subroutines the bias is 107: operand -107 calls index 0 and operand 0 calls index
// 107.
std::int32_t subroutine_bias(std::size_t count) {
  if (count < 1240) return 107;
  if (count < 33900) return 1131;
  return 32768;
}

// Guards the adding of ClosePath: a path that is empty or ends in a MoveTo or ClosePath has
// nothing to close.
bool last_is_drawing(const T2State& st) {
  return !st.path.empty() && (std::holds_alternative<LineTo>(st.path.back()) ||
                              std::holds_alternative<CurveTo>(st.path.back()));
}

// The current point moves even when nothing is recorded, because later relative operands, and
// metrics_only runs, depend on it.
void line_by(T2State& st, double dx, double dy) {
  st.current_point.x += dx;
  st.current_point.y += dy;
  if (!st.metrics_only) st.path.emplace_back(LineTo{st.current_point.x, st.current_point.y});
}

// Takes absolute points, unlike the rel_ helpers. The end point becomes the current point, so a
// caller that still needs the old position must copy it first, as flex does.
void curve(T2State& st, double x1, double y1, double x2, double y2, double x3, double y3) {
  st.current_point = {x3, y3};
  if (!st.metrics_only) st.path.emplace_back(CurveTo{x1, y1, x2, y2, x3, y3});
}

// A curve whose three points are each relative to the one before.
void rel_curve(T2State& st, double dxa, double dya, double dxb, double dyb, double dxc, double dyc) {
  const double x1 = st.current_point.x + dxa, y1 = st.current_point.y + dya;
  const double x2 = x1 + dxb, y2 = y1 + dyb;
  curve(st, x1, y1, x2, y2, x2 + dxc, y2 + dyc);
}

// The same from six stack values starting at k.
void rel_curve_at(T2State& st, std::size_t k) {
  // The caller must make sure that k + 5 is a valid stack index; nothing is checked here.
  const std::vector<double>& a = st.stack;
  rel_curve(st, a[k], a[k + 1], a[k + 2], a[k + 3], a[k + 4], a[k + 5]);
}

void move_by(T2State& st, double dx, double dy) {
  st.current_point.x += dx;
  st.current_point.y += dy;
  if (st.metrics_only) return;
  // A move implicitly ends the subpath before it. Two moves in a row add no ClosePath between
  // them, since the path then ends in a MoveTo.
  if (st.path_open && last_is_drawing(st)) st.path.emplace_back(ClosePath{});
  st.path.emplace_back(MoveTo{st.current_point.x, st.current_point.y});
  st.path_open = true;
}

// The first operator that may carry the width decides it.
void take_width(T2State& st, bool extra_operand) {
  if (st.width_parsed) return;
  st.width_parsed = true;
  // The width sits below the operator's own operands and is stored as a difference from the
  // nominal width. With nominal 500 and the stack 20 100 50 at an rmoveto, the width becomes 520
  // and 100 50 stay for the move. Erasing it matters because operators index from the bottom.
  if (extra_operand && !st.stack.empty()) {
    st.width = st.nominal_width_x + st.stack.front();
    st.stack.erase(st.stack.begin());
  } else {
    st.width = st.default_width_x;
  }
}

// Each operand is one line, and the axis flips after each. Operands 10 20 30 with horizontal_first
// go right 10, up 20, right 30.
void lines(T2State& st, bool horizontal_first) {
  bool horizontal = horizontal_first;
  for (double v : st.stack) {
    if (horizontal)
      line_by(st, v, 0);
    else
      line_by(st, 0, v);
    horizontal = !horizontal;
  }
}

// vvcurveto (vertical) and hhcurveto: an optional leading value, then
// groups of four.
void straight_curves(T2State& st, bool vertical) {
  const std::vector<double>& a = st.stack;
  const std::size_t n = a.size();
  std::size_t s = 0;
  double lead = 0;
  // A count that is not a multiple of four means a leading value: the first curve's start offset
  // on the other axis. With 5 operands, a[0] is the lead and a[1] to a[4] form the curve. Fewer
  // than four draw nothing.
  if (n % 4 != 0) {
    if (n <= 4) return;
    lead = a[0];
    s = 1;
  }
  for (; n - s >= 4; s += 4) {
    if (vertical)
      rel_curve(st, lead, a[s], a[s + 1], a[s + 2], 0, a[s + 3]);
    else
      rel_curve(st, a[s], lead, a[s + 1], a[s + 2], a[s + 3], 0);
    // The lead applies to the first curve only; later ones start exactly along the main axis.
    lead = 0;
  }
}

// Each form draws two joined curves and differs in which coordinates are implied instead of given.
// With too few operands nothing is drawn, but the stack is cleared all the same.
void flex(T2State& st, std::uint8_t op) {
  const std::vector<double>& a = st.stack;
  const T2Point start = st.current_point;
  if (op == 34 && a.size() >= 7) {  // hflex
    const double x1 = start.x + a[0], y1 = start.y;
    const double x2 = x1 + a[1], y2 = y1 + a[2];
    const double x3 = x2 + a[3], y3 = y2;
    curve(st, x1, y1, x2, y2, x3, y3);
    const double x4 = x3 + a[4], y4 = y3;
    // y3 is start.y + a[2], so taking a[2] off again brings the second curve back to the starting
    // height.
    const double x5 = x4 + a[5], y5 = y3 - a[2];
    curve(st, x4, y4, x5, y5, x5 + a[6], y3 - a[2]);
  } else if (op == 35 && a.size() >= 13) {  // flex
    rel_curve_at(st, 0);
    rel_curve_at(st, 6);
  } else if (op == 36 && a.size() >= 9) {  // hflex1
    const double x1 = start.x + a[0], y1 = start.y + a[1];
    const double x2 = x1 + a[2], y2 = y1 + a[3];
    const double x3 = x2 + a[4], y3 = y2;
    curve(st, x1, y1, x2, y2, x3, y3);
    const double x4 = x3 + a[5], y4 = y3;
    const double x5 = x4 + a[6], y5 = y4 + a[7];
    curve(st, x4, y4, x5, y5, x5 + a[8], start.y);
  } else if (op == 37 && a.size() >= 11) {  // flex1
    // The sums cover the first five points. The last operand extends the longer axis, and the
    // other coordinate returns to its starting value: sums of 100 and 8 end at x5 + a[10] and the
    // starting y. A tie counts as vertical.
    double sum_dx = 0, sum_dy = 0;
    for (std::size_t i = 0; i < 10; i += 2) {
      sum_dx += a[i];
      sum_dy += a[i + 1];
    }
    rel_curve_at(st, 0);
    const double x4 = st.current_point.x + a[6], y4 = st.current_point.y + a[7];
    const double x5 = x4 + a[8], y5 = y4 + a[9];
    if (std::fabs(sum_dx) > std::fabs(sum_dy))
      curve(st, x4, y4, x5, y5, x5 + a[10], y5 - sum_dy);
    else
      curve(st, x4, y4, x5, y5, x5 - sum_dx, y5 + a[10]);
  }
  st.stack.clear();
}

[[nodiscard]] bool push(T2State& st, double v) {
  if (st.stack.size() >= kCharstringStackCap) return false;
  st.stack.push_back(v);
  return true;
}

// Needs a non-empty stack; callers check the size first.
double pop(T2State& st) {
  const double v = st.stack.back();
  st.stack.pop_back();
  return v;
}

// The arithmetic and storage operators; false when the stack cap or the
// budget stops the glyph (err says which).
[[nodiscard]] bool arithmetic(T2State& st, std::uint8_t op, const char*& err) {
  std::vector<double>& s = st.stack;
  const std::size_t n = s.size();
  // The top of the stack is the second operand, so 7 3 with operator 11 gives 4. With too few
  // operands the stack is left as it is and the run goes on. The result needs no cap check, as two
  // values were removed before one is added.
  auto binary = [&](auto f) {
    if (n < 2) return;
    const double b = pop(st), a = pop(st);
    s.push_back(f(a, b));
  };
  auto unary = [&](auto f) {
    if (n < 1) return;
    s.back() = f(s.back());
  };
  switch (op) {
    case 3: binary([](double a, double b) { return a != 0 && b != 0 ? 1.0 : 0.0; }); break;
    case 4: binary([](double a, double b) { return a != 0 || b != 0 ? 1.0 : 0.0; }); break;
    case 5: unary([](double a) { return a == 0 ? 1.0 : 0.0; }); break;
    case 9: unary([](double a) { return std::fabs(a); }); break;
    case 10: binary([](double a, double b) { return a + b; }); break;
    case 11: binary([](double a, double b) { return a - b; }); break;
    case 12: binary([](double a, double b) { return b == 0 ? 0.0 : a / b; }); break;
    case 14: unary([](double a) { return -a; }); break;
    case 15: binary([](double a, double b) { return a == b ? 1.0 : 0.0; }); break;
    case 18:
      if (n >= 1) s.pop_back();
      break;
    case 20:
      if (n >= 2) {
        const std::size_t i = sat_cast<std::size_t>(pop(st));
        const double val = pop(st);
        if (i < st.transient.size()) st.transient[i] = val;
      }
      break;
    case 21:
      if (n >= 1) {
        const std::size_t i = sat_cast<std::size_t>(s.back());
        s.back() = i < st.transient.size() ? st.transient[i] : 0.0;
      }
      break;
    case 22:
      if (n >= 4) {
        const double u2 = pop(st), u1 = pop(st), s2 = pop(st), s1 = pop(st);
        // Operands 5 9 1 2 leave 5, because 1 <= 2 picks the first value.
        s.push_back(u1 <= u2 ? s1 : s2);
      }
      break;
    case 23:
      if (!push(st, 1.0)) {
        err = kErrT2StackCap;
        return false;
      }
      break;
    case 24: binary([](double a, double b) { return a * b; }); break;
    case 26: unary([](double a) { return std::sqrt(std::fabs(a)); }); break;
    case 27:
      if (n >= 1 && !push(st, s.back())) {
        err = kErrT2StackCap;
        return false;
      }
      break;
    case 28:
      if (n >= 2) std::swap(s[n - 1], s[n - 2]);
      break;
    case 29:
      if (n >= 1) {
        // A negative index copies the top value. With 4 7 9 below the operand, index 1 pushes
        // another 7. An index beyond the stack is consumed and pushes nothing.
        const std::int32_t i = std::max<std::int32_t>(0, sat_cast<std::int32_t>(pop(st)));
        const std::size_t m = s.size();
        if (static_cast<std::size_t>(i) < m) s.push_back(s[m - 1 - static_cast<std::size_t>(i)]);
      }
      break;
    case 30:
      if (n >= 2) {
        const std::int64_t j = sat_cast<std::int32_t>(pop(st));
        const std::uint64_t count = sat_cast<std::uint64_t>(pop(st));
        if (count >= 1 && count <= s.size()) {
          // Every value moved counts toward the budget: a charstring of
          // long rolls would otherwise run for minutes.
          if (st.budget.left < count) {
            err = kErrT2Budget;
            return false;
          }
          st.budget.left -= count;
          // The remainder keeps the sign of j in C++, so count is added and the remainder taken
          // again to bring k into 0 to count - 1. For 1 2 3 4 with count 3, j = 1 gives k = 1 and
          // 1 4 2 3, while j = -1 gives k = 2 and 1 3 4 2. The check that count is at least 1 also
          // prevents a division by zero.
          const auto k = static_cast<std::size_t>(((j % static_cast<std::int64_t>(count)) +
                                                   static_cast<std::int64_t>(count)) %
                                                  static_cast<std::int64_t>(count));
          std::rotate(s.end() - static_cast<std::ptrdiff_t>(count), s.end() - static_cast<std::ptrdiff_t>(k), s.end());
        }
      }
      break;
    default: break;  // 34 to 37 are the flex family, the rest are reserved
  }
  return true;
}

}  // namespace charstring_steps
}  // namespace

// Each curve starts along one axis and ends along the other, and the next one starts on the
// swapped axis. Only a final group of five has an extra value t, which frees the end from its
// axis: nine operands make a plain curve of four, then one of five.
void alternating_curves(T2State& st, std::span<const double> a, bool start_horizontal) {
  const std::size_t n = a.size();
  if (n <= 3) return;
  bool horizontal = start_horizontal;
  std::size_t s = 0;
  while (n - s >= 4) {
    const double t = n - s == 5 ? a[s + 4] : 0.0;
    if (horizontal)
      charstring_steps::rel_curve(st, a[s], 0, a[s + 1], a[s + 2], t, a[s + 3]);
    else
      charstring_steps::rel_curve(st, 0, a[s], a[s + 1], a[s + 2], a[s + 3], t);
    s += n - s == 5 ? 5 : 4;
    horizontal = !horizontal;
  }
}

std::expected<void, std::string> execute_bytes(T2State& st, std::span<const std::uint8_t> bytes, Subrs local_subrs,
                                               Subrs global_subrs, int depth) {
  if (depth > charstring_steps::kMaxDepth) return std::unexpected(kErrT2CallDepth);
  const std::int32_t local_bias = charstring_steps::subroutine_bias(local_subrs.size());
  const std::int32_t global_bias = charstring_steps::subroutine_bias(global_subrs.size());
  const std::size_t n = bytes.size();
  std::vector<double>& stack = st.stack;
  std::size_t i = 0;
  while (i < n) {
    // Asked once per number or operator. The budget lives in the shared state, so subroutines that
    // call each other many times within the depth limit still draw on one allowance.
    if (!st.budget.spend()) return std::unexpected(kErrT2Budget);
    const std::uint8_t b = bytes[i];
    if (b == 28 || b >= 32) {
      double v = 0;
      if (b == 28) {
        // A number cut off by the end of the bytes ends only this charstring or subroutine,
        // without an error; a caller carries on after its call.
        if (n - i < 3) return {};
        // The cast restores the sign: bytes FF 9C are 65436 unsigned and become -100.
        v = static_cast<std::int16_t>((bytes[i + 1] << 8) | bytes[i + 2]);
        i += 3;
      } else if (b <= 246) {
        v = b - 139;
        i += 1;
      } else if (b <= 254) {
        if (n - i < 2) return {};
        // The two halves continue the one-byte range of -107 to 107: 247 0 is 108, 250 255 is
        // 1131, 251 0 is -108 and 254 255 is -1131.
        v = b <= 250 ? (b - 247) * 256 + bytes[i + 1] + 108 : -(b - 251) * 256 - bytes[i + 1] - 108;
        i += 2;
      } else {
        if (n - i < 5) return {};
        const std::uint32_t u = (std::uint32_t{bytes[i + 1]} << 24) | (std::uint32_t{bytes[i + 2]} << 16) |
                                (std::uint32_t{bytes[i + 3]} << 8) | bytes[i + 4];
        // Signed 16.16 fixed point: bytes 00 01 80 00 are 98304, which gives 1.5.
        v = static_cast<std::int32_t>(u) / 65536.0;
        i += 5;
      }
      if (!charstring_steps::push(st, v)) return std::unexpected(kErrT2StackCap);
      continue;
    }
    ++i;
    switch (b) {
      case 1:    // hstem
      case 18:   // hstemhm
      case 3:    // vstem
      case 23: {  // vstemhm
        // Stems come in pairs, so an odd count reveals a leading width. It has to be removed
        // before the pairs are counted.
        charstring_steps::take_width(st, stack.size() % 2 == 1);
        (b == 1 || b == 18 ? st.hstem_count : st.vstem_count) += stack.size() / 2;
        stack.clear();
        break;
      }
      case 19:    // hintmask
      case 20: {  // cntrmask
        charstring_steps::take_width(st, stack.size() % 2 == 1);
        // Operands still waiting at a mask are vertical stems without an operator of their own.
        // They must be counted before the mask size is worked out.
        st.vstem_count += stack.size() / 2;
        stack.clear();
        // The mask has one bit per stem, rounded up to whole bytes: 7 horizontal and 3 vertical
        // stems take 2 bytes. A wrong stem count would make mask bytes run as operators.
        const std::uint64_t mask_bytes = (st.hstem_count + st.vstem_count + 7) / 8;
        i = mask_bytes >= n - i ? n : i + static_cast<std::size_t>(mask_bytes);
        break;
      }
      case 21:  // rmoveto
        charstring_steps::take_width(st, stack.size() > 2);
        if (stack.size() >= 2) {
          const double dx = stack[stack.size() - 2], dy = stack.back();
          stack.clear();
          charstring_steps::move_by(st, dx, dy);
        }
        stack.clear();
        break;
      case 22:  // hmoveto
      case 4:   // vmoveto
        charstring_steps::take_width(st, stack.size() > 1);
        if (!stack.empty()) {
          const double d = stack.back();
          stack.clear();
          if (b == 22)
            charstring_steps::move_by(st, d, 0);
          else
            charstring_steps::move_by(st, 0, d);
        }
        break;
      case 5:  // rlineto
        for (std::size_t k = 0; k + 1 < stack.size(); k += 2) charstring_steps::line_by(st, stack[k], stack[k + 1]);
        stack.clear();
        break;
      case 6:  // hlineto
      case 7:  // vlineto
        charstring_steps::lines(st, b == 6);
        stack.clear();
        break;
      case 8:  // rrcurveto
        for (std::size_t k = 0; k + 5 < stack.size(); k += 6) charstring_steps::rel_curve_at(st, k);
        stack.clear();
        break;
      case 24: {  // rcurveline
        const std::size_t m = stack.size();
        std::size_t k = 0;
        // A curve is drawn only while more than its six operands remain, which keeps the last pair
        // for the line. With 14 operands, k = 0 and k = 6 draw curves and the last two draw the
        // line.
        for (; m >= k + 7; k += 6) charstring_steps::rel_curve_at(st, k);
        if (k + 1 < m) charstring_steps::line_by(st, stack[k], stack[k + 1]);
        stack.clear();
        break;
      }
      case 25: {  // rlinecurve
        const std::size_t m = stack.size();
        // The last six operands are the curve and the pairs before them lines, so 10 operands give
        // two lines. The check also keeps the unsigned m - 6 from wrapping.
        if (m >= 6) {
          for (std::size_t k = 0; k < m - 6; k += 2) charstring_steps::line_by(st, stack[k], stack[k + 1]);
          charstring_steps::rel_curve_at(st, m - 6);
        }
        stack.clear();
        break;
      }
      case 26:  // vvcurveto
      case 27:  // hhcurveto
        charstring_steps::straight_curves(st, b == 26);
        stack.clear();
        break;
      case 30:  // vhcurveto
      case 31:  // hvcurveto
        alternating_curves(st, stack, b == 31);
        stack.clear();
        break;
      case 10:    // callsubr
      case 29: {  // callgsubr
        if (stack.empty()) break;
        const Subrs subrs = b == 10 ? local_subrs : global_subrs;
        const std::int32_t bias = b == 10 ? local_bias : global_bias;
        // The sum is formed unsigned so that a huge operand wraps to a negative index, which is
        // rejected below, instead of overflowing a signed integer. A call to an index outside the
        // table is skipped, with its operand consumed.
        const auto index =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(sat_cast<std::int32_t>(charstring_steps::pop(st))) +
                                      static_cast<std::uint32_t>(bias));
        if (index < 0 || static_cast<std::size_t>(index) >= subrs.size()) break;
        if (auto r = execute_bytes(st, subrs[static_cast<std::size_t>(index)], local_subrs, global_subrs, depth + 1);
            !r)
          return r;
        break;
      }
      case 14: {  // endchar
        const std::size_t m = stack.size();
        // Four operands alone are an accent request without a width; five are a width followed by
        // the request. One to three can only hold a width.
        charstring_steps::take_width(st, (m >= 1 && m <= 3) || m >= 5);
        if (stack.size() >= 4) {
          const std::size_t k = stack.size() - 4;
          st.seac = SeacRequest{stack[k], stack[k + 1], sat_cast<std::uint8_t>(stack[k + 2]),
                                sat_cast<std::uint8_t>(stack[k + 3])};
        }
        stack.clear();
        if (!st.metrics_only && charstring_steps::last_is_drawing(st)) st.path.emplace_back(ClosePath{});
        break;
      }
      case 12: {
        // An escape byte with nothing after it ends these bytes quietly.
        if (i >= n) return {};
        const std::uint8_t op = bytes[i++];
        if (op >= 34 && op <= 37) {
          charstring_steps::flex(st, op);
        } else {
          const char* err = nullptr;
          if (!charstring_steps::arithmetic(st, op, err)) return std::unexpected(err);
        }
        break;
      }
      default: break;  // return (11) and the reserved operators
    }
  }
  return {};
}

std::expected<CharstringResult, std::string> execute_type2_charstring(std::span<const std::uint8_t> charstring,
                                                                      Subrs local_subrs, Subrs global_subrs,
                                                                      double default_width_x, double nominal_width_x,
                                                                      bool metrics_only) {
  T2State st;
  st.stack.reserve(48);
  // Set up front so that a glyph without any width-carrying operator still reports the default
  // width.
  st.width = default_width_x;
  st.default_width_x = default_width_x;
  st.nominal_width_x = nominal_width_x;
  st.metrics_only = metrics_only;
  if (auto r = execute_bytes(st, charstring, local_subrs, global_subrs, 0); !r) return std::unexpected(r.error());
  CharstringResult out;
  out.seac = st.seac;
  out.path = std::move(st.path);
  out.width = {st.width, 0.0};  // x, y
  return out;
}

}  // namespace vorn_fonts::type2_charstring
