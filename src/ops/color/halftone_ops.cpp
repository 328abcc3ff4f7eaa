/*
 * Implements the PostScript operators that set and read halftone screens, transfer functions,
 * black generation, undercolour removal and a few kept colour settings. A setter checks its
 * operands while they are still on the stack, pops them, records the program's own object in the
 * graphics state, and turns a procedure into calculator text or a table of samples. Sampling runs
 * the procedure on the same operand stack, so the operands must be off it before sampling starts.
 * The operators that read settings back answer from the recorded objects, not from the tables. A
 * null table stands for a function with no effect.
 */
#include "ops/color/halftone_ops.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/numeric.h"
#include "core/graphics_state.h"
#include "ops/color/color_spaces.h"
#include "ops/op_helpers.h"

namespace vorn_ops::halftone_ops {

using vorn_graphics::HalftoneScreen;
using vorn_graphics::SharedDoubles;
using vorn_graphics::SharedScreen;

namespace {
namespace halftone_procedures {

bool is_array(const PsObject& o) { return o.is(ObjType::Array) || o.is(ObjType::PackedArray); }
// Only an executable array passes: settransfer, setblackgeneration and setundercolorremoval refuse
// a literal one, while setcolortransfer and the screen operators test with is_array and take
// either.
bool is_procedure(const PsObject& o) { return is_array(o) && o.executable(); }
// A spot function operand: any array, or a dictionary (sampled like one).
bool is_spot(const PsObject& o) { return is_array(o) || o.is(ObjType::Dict); }

// The operators of a PDF calculator function. A procedure using a name outside this list has no
// text form and is sampled instead.
constexpr std::string_view kCalculatorOps[] = {
    "abs",  "add",  "atan", "ceiling",  "cos",  "cvi",    "cvr",  "div",   "exp",      "floor", "idiv",
    "ln",   "log",  "mod",  "mul",      "neg",  "round",  "sin",  "sqrt",  "sub",      "truncate", "eq",
    "ne",   "gt",   "ge",   "lt",       "le",   "and",    "or",   "xor",   "not",      "bitshift", "if",
    "ifelse", "copy", "dup", "exch",    "index", "pop",   "roll", "true",  "false",
};
// Pins the count, so that an entry dropped or added by accident stops the build.
static_assert(std::size(kCalculatorOps) == 42);

bool is_calculator_op(std::string_view name) {
  return std::find(std::begin(kCalculatorOps), std::end(kCalculatorOps), name) != std::end(kCalculatorOps);
}

// Bounds on the text of one procedure: nesting is set by the program (an
// array may even hold itself), so both the depth and the work are capped;
// past them the procedure is sampled instead.
constexpr int kMaxDecompileDepth = 32;
// The depth limit alone does not bound the work: an array that holds itself twice doubles the
// visits at each level, about 2^32 of them by depth 32. This total, 65536 elements, is counted
// over the procedure and everything nested in it.
constexpr std::size_t kMaxDecompileElements = 1u << 16;

// Writes the shortest fixed-point digits that read back as the same double, without an exponent:
// 0.00001 stays 0.00001 and does not become 1e-05. Infinity and NaN have no such text, so they
// make the whole procedure fall back to sampling.
bool append_number(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  // A finite double in fixed notation needs at most about 330 characters (309 digits for the
  // largest, some 325 for the tiniest), so 512 leaves room to spare.
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc{}) return false;
  out.append(buf, r.ptr);
  return true;
}

// Appends the procedure as text, one space after each element: a procedure of dup and mul gives "{
// dup mul }", and a nested one gives "{ 0.5 { neg } if }". On false, out holds a partial text that
// the caller must throw away.
bool decompile(const Context& ctx, const PsObject& proc, std::string& out, int depth, std::size_t& budget) {
  if (depth > kMaxDecompileDepth) return false;
  out += "{ ";
  const std::uint32_t n = proc.view_length();
  for (std::uint32_t i = 0; i < n; ++i) {
    // The budget is passed by reference, so nested procedures draw on the same count as the outer
    // one.
    if (budget == 0) return false;
    --budget;
    const PsObject e = ctx.arrays.get_element(proc.entity(), proc.view_offset() + i);
    switch (e.type()) {
      case ObjType::Boolean: out += e.as_bool() ? "true" : "false"; break;
      case ObjType::Integer: out += std::to_string(e.as_int()); break;
      case ObjType::Real:
        if (!append_number(out, e.as_real())) return false;
        break;
      case ObjType::Name: {
        const auto bytes = ctx.names.bytes(e.as_name());
        // A literal name is data to be pushed, not an operator to be run, and calculator text
        // cannot express that.
        if (!e.executable() || !bytes || !is_calculator_op(*bytes)) return false;
        out += *bytes;
        break;
      }
      case ObjType::Operator: {
        // Binding a procedure replaces its operator names with operator objects. The name is
        // looked up in the operator table, so bound and unbound procedures give the same text.
        if (e.op_index() >= ctx.operators.size()) return false;
        const auto bytes = ctx.names.bytes(ctx.operators[e.op_index()].name);
        if (!bytes || !is_calculator_op(*bytes)) return false;
        out += *bytes;
        break;
      }
      case ObjType::Array:
      case ObjType::PackedArray:
        // A nested array must be executable, as the branches of if and ifelse are; a literal array
        // is plain data and ends the attempt.
        if (!e.executable() || !decompile(ctx, e, out, depth + 1, budget)) return false;
        break;
      // Strings, dictionaries and other types have no place in calculator text.
      default: return false;
    }
    out += ' ';
  }
  out += '}';
  return true;
}

// Pops the value a sampling run left: a number, or nothing for anything
// else (or an empty stack).
std::optional<double> pop_result(Context& ctx) {
  if (ctx.op_stack.empty()) return std::nullopt;
  const PsObject r = ctx.op_stack.pop();
  // A result that is not a number has already been popped here, so it does not pile up from run to
  // run. The caller supplies its own default: 0.5 for a spot function, 0 for undercolour removal,
  // the input itself for a transfer function.
  if (!r.is_number()) return std::nullopt;
  return r.number();
}

// Runs the spot function 4096 times over a 64 by 64 grid, stored row by row with x changing
// fastest, so the sample at column k of row g is element g * 64 + k. Both coordinates reach the
// ends of [-1, 1]: k = 0 gives -1, k = 21 gives about -0.333 and k = 63 gives 1.
std::expected<SharedDoubles, PsError> sample_spot(Context& ctx, const PsObject& spot) {
  const PsObject p = spot;  // the caller's object may live where the procedure writes
  std::vector<double> samples(64 * 64);
  for (int g = 0; g < 64; ++g) {
    const double y = 2.0 * g / 63.0 - 1.0;
    for (int k = 0; k < 64; ++k) {
      const double x = 2.0 * k / 63.0 - 1.0;
      // Tested again for each sample, because the procedure may leave extra values behind and the
      // stack can grow from one run to the next.
      if (!ctx.op_stack.has_room(2)) return std::unexpected(PsError::StackOverflow);
      (void)ctx.op_stack.push(PsObject::real(x));
      (void)ctx.op_stack.push(PsObject::real(y));
      // The first failing run ends the sampling, and its status goes to the caller in place of a
      // table.
      if (const Status s = ctx.exec_sync(p); s != kStatusOk) return std::unexpected(status_error(s));
      const auto v = pop_result(ctx);
      samples[static_cast<std::size_t>(g * 64 + k)] = v ? vorn_common::clamp01(*v) : 0.5;
    }
  }
  return std::make_shared<const std::vector<double>>(std::move(samples));
}

// Undercolour removal: results in [-1, 1], a missing one 0; no table when
// everything is 0.
std::expected<SharedDoubles, PsError> sample_ucr(Context& ctx, const PsObject& proc) {
  if (proc.view_length() == 0) return nullptr;
  const PsObject p = proc;
  std::vector<double> table(256);
  bool zero = true;
  for (int i = 0; i < 256; ++i) {
    if (!ctx.op_stack.has_room()) return std::unexpected(PsError::StackOverflow);
    (void)ctx.op_stack.push(PsObject::real(i / 255.0));
    if (const Status s = ctx.exec_sync(p); s != kStatusOk) return std::unexpected(status_error(s));
    const double v = std::clamp(pop_result(ctx).value_or(0.0), -1.0, 1.0);
    table[static_cast<std::size_t>(i)] = v;
    // Written as a negated comparison so that a NaN, which fails every comparison, also counts as
    // non-zero and keeps the table.
    if (!(std::fabs(v) <= 1e-6)) zero = false;
  }
  if (zero) return nullptr;
  return std::make_shared<const std::vector<double>>(std::move(table));
}

// ---- Pushing results ----

Status push_empty_proc(Context& ctx) {
  // Room is tested before the array is made, so a full stack costs no allocation and the push
  // below cannot fail.
  if (!ctx.op_stack.has_room()) return kStackOverflow;
  auto empty = ctx.new_array({});
  if (!empty) return fail(empty.error());
  (void)ctx.op_stack.push(empty->cvx());
  return kStatusOk;
}

// The stored procedure, or a new empty one.
Status push_proc(Context& ctx, const std::optional<PsObject>& proc) {
  if (!proc) return push_empty_proc(ctx);
  if (!ctx.op_stack.push(*proc)) return kStackOverflow;
  return kStatusOk;
}

PsObject name(Context& ctx, std::string_view n) { return PsObject::name(ctx.names.intern(n)); }

// The procedure (or nothing) pushed when no procedure was stored: one new
// empty array, the same object every time it is pushed.
std::expected<PsObject, PsError> proc_or_empty(Context& ctx, const std::optional<PsObject>& proc) {
  if (proc) return *proc;
  auto empty = ctx.new_array({});
  if (!empty) return std::unexpected(empty.error());
  return empty->cvx();
}

// Pushes one at a time: at the stack limit the values pushed so far stay.
Status push_each(Context& ctx, std::span<const PsObject> values) {
  for (const PsObject& v : values)
    if (!ctx.op_stack.push(v)) return kStackOverflow;
  return kStatusOk;
}

// Frequency, angle and spot operands three deep from `depth`.
bool screen_operands_ok(const Context& ctx, std::size_t depth) {
  // The peeks assume at least depth + 3 operands, so the caller must check the stack size first.
  // Depth 0 tests the topmost triple; setcolorscreen also tests depths 3, 6 and 9.
  return ctx.op_stack.peek(depth + 2).is_number() && ctx.op_stack.peek(depth + 1).is_number() &&
         is_spot(ctx.op_stack.peek(depth));
}

// The order matters: the graphics state stores an intent as its index in this array, and index 0
// is the fallback when reading.
constexpr std::string_view kIntentNames[] = {"RelativeColorimetric", "AbsoluteColorimetric", "Perceptual",
                                             "Saturation"};

}  // namespace halftone_procedures
}  // namespace

// ---- Supporting functions ----

std::expected<SharedDoubles, PsError> sample_transfer(Context& ctx, const PsObject& proc) {
  // An empty procedure leaves its operand unchanged, which is the identity, so the 256 runs are
  // skipped. Null means identity to the callers, which use this for both transfer and black
  // generation.
  if (proc.view_length() == 0) return nullptr;
  const PsObject p = proc;  // the caller's object may live where the procedure writes
  std::vector<double> table(256);
  bool identity = true;
  for (int i = 0; i < 256; ++i) {
    // Entry i holds the result for i / 255. For a procedure computing 1 - x, entry 51 has x = 0.2
    // and stores 0.8; that differs from x by 0.6, so the table is kept.
    const double x = i / 255.0;
    if (!ctx.op_stack.has_room()) return std::unexpected(PsError::StackOverflow);
    (void)ctx.op_stack.push(PsObject::real(x));
    if (const Status s = ctx.exec_sync(p); s != kStatusOk) return std::unexpected(status_error(s));
    const double v = vorn_common::clamp01(halftone_procedures::pop_result(ctx).value_or(x));
    table[static_cast<std::size_t>(i)] = v;
    // The tolerance lets a procedure that only adds rounding noise still count as the identity; a
    // NaN fails the comparison and so keeps the table.
    if (!(std::fabs(v - x) <= 1e-6)) identity = false;
  }
  if (identity) return nullptr;
  return std::make_shared<const std::vector<double>>(std::move(table));
}

// Starts a fresh budget for each call. The outermost array needs no executable flag here, unlike
// the nested ones. Use the text only when this returns true.
bool decompile_elements(const Context& ctx, const PsObject& proc, std::string& out) {
  if (!halftone_procedures::is_array(proc)) return false;
  std::size_t budget = halftone_procedures::kMaxDecompileElements;
  return halftone_procedures::decompile(ctx, proc, out, 0, budget);
}

// Picks one of three forms. An empty array gives a screen with only its frequency and angle; an
// array that can be written as calculator text keeps that text; anything else is run and kept as
// samples. The graphics state is not assigned here, so the caller decides when the new screen
// takes effect.
std::expected<SharedScreen, PsError> precompute_halftone_screen(Context& ctx, const PsObject& spot, double frequency,
                                                                double angle) {
  HalftoneScreen screen;
  screen.frequency = frequency;
  screen.angle = angle;
  if (halftone_procedures::is_array(spot) && spot.view_length() == 0)
    return std::make_shared<const HalftoneScreen>(std::move(screen));
  if (halftone_procedures::is_array(spot)) {
    std::string text;
    if (decompile_elements(ctx, spot, text)) {
      // Set only when the whole procedure was converted. A partial text dies with the local
      // string, and the code goes on to sampling.
      screen.spot_function_source =
          std::make_shared<const vorn_graphics::Bytes>(vorn_graphics::Bytes(text.begin(), text.end()));
      return std::make_shared<const HalftoneScreen>(std::move(screen));
    }
  }
  auto samples = halftone_procedures::sample_spot(ctx, spot);
  if (!samples) return std::unexpected(samples.error());
  screen.spot_function_samples = std::move(*samples);
  return std::make_shared<const HalftoneScreen>(std::move(screen));
}

// ---- Screens ----

Status op_setscreen(Context& ctx) {
  if (ctx.op_stack.size() < 3) return kStackUnderflow;
  // Everything is checked before the pop, so an operator that fails on its operands leaves them on
  // the stack.
  if (!halftone_procedures::screen_operands_ok(ctx, 0)) return kTypeCheck;
  const double frequency = ctx.op_stack.peek(2).number(), angle = ctx.op_stack.peek(1).number();
  const PsObject spot = ctx.op_stack.peek();
  ctx.op_stack.pop_n(3);
  auto& gs = ctx.gstate;
  gs.screen_frequency = frequency;
  gs.screen_angle = angle;
  gs.screen_proc = spot;
  // currentscreen and currenthalftone answer from a recorded dictionary first, so an old one would
  // hide the new screen.
  gs.halftone_dict.reset();
  // The colour screens are replaced too: currentcolorscreen answers the
  // screen now in force.
  gs.color_screen_params.reset();
  // The spot function may run here, after the operands are popped and recorded. The screen in
  // gstate.halftone is replaced only when this succeeds.
  auto screen = precompute_halftone_screen(ctx, spot, frequency, angle);
  if (!screen) return fail(screen.error());
  ctx.gstate.halftone.screen = std::move(*screen);
  // One screen now serves for all colorants, so the four left by an earlier setcolorscreen must
  // go.
  ctx.gstate.halftone.per_colorant.reset();
  return kStatusOk;
}

Status op_setcolorscreen(Context& ctx) {
  if (ctx.op_stack.size() < 12) return kStackUnderflow;
  for (std::size_t i = 0; i < 4; ++i)
    if (!halftone_procedures::screen_operands_ok(ctx, 3 * i)) return kTypeCheck;
  std::array<vorn_core::ScreenParams, 4> params;  // red, green, blue, gray
  for (std::size_t i = 0; i < 4; ++i) {
    // The triples were pushed in the order red, green, blue, gray, so the first lies deepest. For
    // i = 0 the depth is 9: frequency at 11, angle at 10, procedure at 9. For i = 3 it is 0, the
    // top of the stack.
    const std::size_t depth = 3 * (3 - i);
    params[i] = {ctx.op_stack.peek(depth + 2).number(), ctx.op_stack.peek(depth + 1).number(),
                 ctx.op_stack.peek(depth)};
  }
  ctx.op_stack.pop_n(12);
  auto& gs = ctx.gstate;
  gs.color_screen_params = params;
  // The gray screen also becomes the single one, which is what currentscreen reports after this.
  gs.screen_frequency = params[3].frequency;
  gs.screen_angle = params[3].angle;
  gs.screen_proc = params[3].proc;
  gs.halftone_dict.reset();
  // The screens gather in a local array, so a failure in any of the four leaves gstate.halftone as
  // it was.
  std::array<SharedScreen, 4> screens;
  for (std::size_t i = 0; i < 4; ++i) {
    auto s = precompute_halftone_screen(ctx, params[i].proc, params[i].frequency, params[i].angle);
    if (!s) return fail(s.error());
    screens[i] = std::move(*s);
  }
  // Must come before the next line, which moves the array away and would leave screens[3] empty.
  ctx.gstate.halftone.screen = screens[3];
  ctx.gstate.halftone.per_colorant = std::move(screens);
  return kStatusOk;
}

Status op_sethalftone(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject dict = ctx.op_stack.peek();
  if (!dict.is(ObjType::Dict)) return kTypeCheck;
  const EntityId d = dict.entity();
  auto entry = [&](std::string_view key) { return ctx.dicts.get(d, ctx.names.intern(key)); };
  const auto type = entry("HalftoneType");
  const auto frequency = entry("Frequency");
  const auto angle = entry("Angle");
  const auto spot = entry("SpotFunction");
  const bool numbers = frequency && frequency->is_number() && angle && angle->is_number();
  // Recorded even if other entries are absent: currentscreen falls back to these values when the
  // dictionary lacks a usable number.
  if (frequency && frequency->is_number()) ctx.gstate.screen_frequency = frequency->number();
  if (angle && angle->is_number()) ctx.gstate.screen_angle = angle->number();
  if (type && type->is(ObjType::Integer) && type->as_int() == 1) {
    // A type 1 dictionary without numeric Frequency and Angle or without a SpotFunction skips this
    // block: the screen in force stays, and the dictionary is still recorded below.
    if (numbers && spot) {
      // The dictionary comes off while the spot function runs, so that the
      // procedure cannot take it; it goes back when the procedure fails.
      ctx.op_stack.pop_n(1);
      auto screen = precompute_halftone_screen(ctx, *spot, frequency->number(), angle->number());
      if (!screen) {
        (void)ctx.op_stack.push(dict);
        return fail(screen.error());
      }
      // Reached only after the spot function succeeded, so on failure the previous screen, colour
      // screens and dictionary remain.
      ctx.gstate.halftone.screen = std::move(*screen);
      ctx.gstate.halftone.per_colorant.reset();
      ctx.gstate.color_screen_params.reset();
      ctx.gstate.halftone_dict = dict;
      return kStatusOk;
    }
  } else {
    // For other halftone types no screen is computed; the dictionary itself is kept and can be
    // read back.
    ctx.gstate.halftone.screen.reset();
    ctx.gstate.halftone.per_colorant.reset();
  }
  ctx.gstate.color_screen_params.reset();
  ctx.op_stack.pop_n(1);
  ctx.gstate.halftone_dict = dict;
  return kStatusOk;
}

Status op_currentscreen(Context& ctx) {
  if (!ctx.op_stack.has_room(3)) return kStackOverflow;
  const auto& gs = ctx.gstate;
  // After sethalftone, the dictionary takes the place of the spot procedure in the three results.
  if (gs.halftone_dict && gs.halftone_dict->is(ObjType::Dict)) {
    const PsObject dict = *gs.halftone_dict;
    const auto f = ctx.dicts.get(dict.entity(), ctx.names, "Frequency");
    const auto a = ctx.dicts.get(dict.entity(), ctx.names, "Angle");
    (void)ctx.op_stack.push(PsObject::real(f && f->is_number() ? f->number() : gs.screen_frequency));
    (void)ctx.op_stack.push(PsObject::real(a && a->is_number() ? a->number() : gs.screen_angle));
    (void)ctx.op_stack.push(dict);
    return kStatusOk;
  }
  // Made before the first push, so that a failed allocation leaves the stack untouched.
  auto proc = halftone_procedures::proc_or_empty(ctx, gs.screen_proc);
  if (!proc) return fail(proc.error());
  (void)ctx.op_stack.push(PsObject::real(ctx.gstate.screen_frequency));
  (void)ctx.op_stack.push(PsObject::real(ctx.gstate.screen_angle));
  (void)ctx.op_stack.push(*proc);
  return kStatusOk;
}

Status op_currentcolorscreen(Context& ctx) {
  std::vector<PsObject> values;
  values.reserve(12);
  // Pushed in stored order, red first, so gray ends on top and the twelve values can go straight
  // back into setcolorscreen.
  if (const auto& params = ctx.gstate.color_screen_params) {
    for (const auto& p : *params) {
      values.push_back(PsObject::real(p.frequency));
      values.push_back(PsObject::real(p.angle));
      values.push_back(p.proc);
    }
  } else {
    // With no colour screens recorded, the single screen is reported four times, and all four
    // share one procedure object.
    auto proc = halftone_procedures::proc_or_empty(ctx, ctx.gstate.screen_proc);
    if (!proc) return fail(proc.error());
    for (int i = 0; i < 4; ++i) {
      values.push_back(PsObject::real(ctx.gstate.screen_frequency));
      values.push_back(PsObject::real(ctx.gstate.screen_angle));
      values.push_back(*proc);
    }
  }
  return halftone_procedures::push_each(ctx, values);
}

Status op_currenthalftone(Context& ctx) {
  if (!ctx.op_stack.has_room()) return kStackOverflow;
  if (ctx.gstate.halftone_dict) {
    (void)ctx.op_stack.push(*ctx.gstate.halftone_dict);
    return kStatusOk;
  }
  auto spot = halftone_procedures::proc_or_empty(ctx, ctx.gstate.screen_proc);
  if (!spot) return fail(spot.error());
  // Without a recorded dictionary, a new type 1 dictionary is built from the current values on
  // each call. It is not stored in the graphics state, so replacing its entries does not alter the
  // screen in force.
  const PsObject dict = ctx.new_dict(5, "halftone");
  const EntityId d = dict.entity();
  ctx.dicts.put(d, ctx.names.intern("HalftoneType"), PsObject::integer(1));
  ctx.dicts.put(d, ctx.names.intern("Frequency"), PsObject::real(ctx.gstate.screen_frequency));
  ctx.dicts.put(d, ctx.names.intern("Angle"), PsObject::real(ctx.gstate.screen_angle));
  ctx.dicts.put(d, ctx.names.intern("SpotFunction"), *spot);
  (void)ctx.op_stack.push(dict);
  return kStatusOk;
}

// ---- Transfer, black generation, undercolour removal ----

Status op_settransfer(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject proc = ctx.op_stack.peek();
  if (!halftone_procedures::is_procedure(proc)) return kTypeCheck;
  ctx.op_stack.pop_n(1);
  ctx.gstate.transfer_proc = proc;
  // Drops the four colour procedures, so currentcolortransfer reports this one for every
  // component.
  ctx.gstate.color_transfer_procs.reset();
  auto table = sample_transfer(ctx, proc);
  if (!table) return fail(table.error());
  ctx.gstate.transfer.single = std::move(*table);
  // The tables for the separate components would otherwise outlast the single function that
  // replaces them.
  ctx.gstate.transfer.per_component.reset();
  return kStatusOk;
}

Status op_currenttransfer(Context& ctx) { return halftone_procedures::push_proc(ctx, ctx.gstate.transfer_proc); }

Status op_setcolortransfer(Context& ctx) {
  if (ctx.op_stack.size() < 4) return kStackUnderflow;
  for (std::size_t i = 0; i < 4; ++i)
    if (!halftone_procedures::is_array(ctx.op_stack.peek(i))) return kTypeCheck;
  // The deepest operand becomes element 0 and the topmost, gray, element 3, the order in which
  // currentcolortransfer pushes them back.
  const std::array<PsObject, 4> procs{ctx.op_stack.peek(3), ctx.op_stack.peek(2), ctx.op_stack.peek(1),
                                      ctx.op_stack.peek(0)};
  ctx.op_stack.pop_n(4);
  ctx.gstate.color_transfer_procs = procs;
  // The gray procedure also serves as the single one, so currenttransfer reports it.
  ctx.gstate.transfer_proc = procs[3];
  // Both table fields in gstate.transfer are assigned only after every procedure has run without
  // error.
  std::array<SharedDoubles, 4> tables;
  for (std::size_t i = 0; i < 4; ++i) {
    auto t = sample_transfer(ctx, procs[i]);
    if (!t) return fail(t.error());
    tables[i] = std::move(*t);
  }
  auto gray = sample_transfer(ctx, procs[3]);
  if (!gray) return fail(gray.error());
  ctx.gstate.transfer.per_component = std::move(tables);
  ctx.gstate.transfer.single = std::move(*gray);
  return kStatusOk;
}

Status op_currentcolortransfer(Context& ctx) {
  std::array<PsObject, 4> procs;
  if (ctx.gstate.color_transfer_procs) {
    procs = *ctx.gstate.color_transfer_procs;
  } else {
    auto p = halftone_procedures::proc_or_empty(ctx, ctx.gstate.transfer_proc);
    if (!p) return fail(p.error());
    procs.fill(*p);
  }
  return halftone_procedures::push_each(ctx, procs);
}

Status op_setblackgeneration(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject proc = ctx.op_stack.peek();
  if (!halftone_procedures::is_procedure(proc)) return kTypeCheck;
  ctx.op_stack.pop_n(1);
  ctx.gstate.black_generation_proc = proc;
  // Black generation shares the transfer sampling: results are limited to [0, 1], and an identity
  // procedure yields null.
  auto table = sample_transfer(ctx, proc);
  if (!table) return fail(table.error());
  ctx.gstate.bg_ucr.black_generation = std::move(*table);
  return kStatusOk;
}

Status op_currentblackgeneration(Context& ctx) {
  return halftone_procedures::push_proc(ctx, ctx.gstate.black_generation_proc);
}

Status op_setundercolorremoval(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject proc = ctx.op_stack.peek();
  if (!halftone_procedures::is_procedure(proc)) return kTypeCheck;
  ctx.op_stack.pop_n(1);
  ctx.gstate.undercolor_removal_proc = proc;
  // Undercolour removal needs its own sampling, because its results may be negative and its null
  // table means zero, not identity.
  auto table = halftone_procedures::sample_ucr(ctx, proc);
  if (!table) return fail(table.error());
  ctx.gstate.bg_ucr.undercolor_removal = std::move(*table);
  return kStatusOk;
}

Status op_currentundercolorremoval(Context& ctx) {
  return halftone_procedures::push_proc(ctx, ctx.gstate.undercolor_removal_proc);
}

// ---- Kept, not applied ----

Status op_setrenderingintent(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject n = ctx.op_stack.peek();
  if (!n.is(ObjType::Name)) return kTypeCheck;
  const std::string_view bytes = ctx.names.bytes(n.as_name()).value_or("");
  const auto it =
      std::find(std::begin(halftone_procedures::kIntentNames), std::end(halftone_procedures::kIntentNames), bytes);
  // An unknown name is a range error, and since the pop comes later the name stays on the stack.
  if (it == std::end(halftone_procedures::kIntentNames)) return kRangeCheck;
  ctx.op_stack.pop_n(1);
  // The position in the name table is what gets stored: Perceptual becomes 2.
  ctx.gstate.rendering_intent = static_cast<std::uint8_t>(it - std::begin(halftone_procedures::kIntentNames));
  return kStatusOk;
}

Status op_currentrenderingintent(Context& ctx) {
  if (!ctx.op_stack.has_room()) return kStackOverflow;
  // An index above 3 would lie outside the name table, so it is read as 0, RelativeColorimetric.
  const std::uint8_t i = ctx.gstate.rendering_intent;
  (void)ctx.op_stack.push(halftone_procedures::name(ctx, halftone_procedures::kIntentNames[i <= 3 ? i : 0]));
  return kStatusOk;
}

Status op_setsmoothness(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject v = ctx.op_stack.peek();
  if (!v.is_number()) return kTypeCheck;
  ctx.op_stack.pop_n(1);
  // Out of range values are limited, not refused: 1.7 is stored as 1 and -0.2 as 0.
  ctx.gstate.smoothness = vorn_common::clamp01(v.number());
  return kStatusOk;
}

Status op_currentsmoothness(Context& ctx) {
  if (!ctx.op_stack.push(PsObject::real(ctx.gstate.smoothness))) return kStackOverflow;
  return kStatusOk;
}

Status op_setcolorrendering(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject d = ctx.op_stack.peek();
  if (!d.is(ObjType::Dict)) return kTypeCheck;
  ctx.op_stack.pop_n(1);
  // The dictionary is stored as given; its entries are not examined here.
  ctx.gstate.color_rendering = d;
  return kStatusOk;
}

Status op_currentcolorrendering(Context& ctx) {
  // Room is tested first, since a new empty dictionary may have to be made when none was set.
  if (!ctx.op_stack.has_room()) return kStackOverflow;
  (void)ctx.op_stack.push(ctx.gstate.color_rendering ? *ctx.gstate.color_rendering
                                                     : ctx.new_dict(1, "colorrendering"));
  return kStatusOk;
}

// Checks and drops the dictionary without recording it, so currenttrapparams answers with a new
// empty dictionary whatever was set.
Status op_settrapparams(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  if (!ctx.op_stack.peek().is(ObjType::Dict)) return kTypeCheck;
  ctx.op_stack.pop_n(1);
  return kStatusOk;
}

Status op_currenttrapparams(Context& ctx) {
  if (!ctx.op_stack.has_room()) return kStackOverflow;
  (void)ctx.op_stack.push(ctx.new_dict(1, "trapparams"));
  return kStatusOk;
}

// Accepted so that a program calling it carries on; neither the stack nor the graphics state
// changes.
Status op_settrapzone(Context&) { return kStatusOk; }

namespace {
// An operator becomes available through definitions() only by having an entry here. The pattern
// and form operators are listed with the halftone ones because they share this namespace.
constexpr OpDef kDefinitions[] = {
    {"setscreen", op_setscreen},
    {"currentscreen", op_currentscreen},
    {"setcolorscreen", op_setcolorscreen},
    {"currentcolorscreen", op_currentcolorscreen},
    {"sethalftone", op_sethalftone},
    {"currenthalftone", op_currenthalftone},
    {"settransfer", op_settransfer},
    {"currenttransfer", op_currenttransfer},
    {"setcolortransfer", op_setcolortransfer},
    {"currentcolortransfer", op_currentcolortransfer},
    {"setblackgeneration", op_setblackgeneration},
    {"currentblackgeneration", op_currentblackgeneration},
    {"setundercolorremoval", op_setundercolorremoval},
    {"currentundercolorremoval", op_currentundercolorremoval},
    {"setcolorrendering", op_setcolorrendering},
    {"currentcolorrendering", op_currentcolorrendering},
    {"setrenderingintent", op_setrenderingintent},
    {"currentrenderingintent", op_currentrenderingintent},
    {"setsmoothness", op_setsmoothness},
    {"currentsmoothness", op_currentsmoothness},
    {"settrapparams", op_settrapparams},
    {"currenttrapparams", op_currenttrapparams},
    {"settrapzone", op_settrapzone},
    {"makepattern", op_makepattern},
    {"setpattern", op_setpattern},
    {"execform", op_execform},
};
}  // namespace

// The span views a constant array with static storage, so it stays valid for the whole run.
std::span<const OpDef> definitions() { return kDefinitions; }

}  // namespace vorn_ops::halftone_ops
