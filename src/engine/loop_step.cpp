// The round of a running loop, performed each time the loop pops its Loop
// entry: for, repeat, loop, forall and pathforall. The loop operators only
// make the record and push the entry; every round, the first included,
// happens here.

#include <cmath>
#include <variant>

#include "common/numeric.h"
#include "core/loop_state.h"
#include "engine/internal.h"

namespace vorn_engine::detail {

using namespace vorn_core;

namespace {

// The key of a dictionary entry as the object forall hands to its body.
std::expected<PsObject, PsError> key_object(Context& ctx, const DictKey& key) {
  return std::visit(
      [&](const auto& k) -> std::expected<PsObject, PsError> {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, DictKey::Name>) {
          return PsObject::name(k.id);
        } else if constexpr (std::is_same_v<K, DictKey::Int>) {
          return PsObject::integer(k.value);
        } else if constexpr (std::is_same_v<K, DictKey::Real>) {
          return PsObject::real(std::bit_cast<double>(k.bits));
        } else if constexpr (std::is_same_v<K, DictKey::Bool>) {
          return PsObject::boolean(k.value != 0);
        } else if constexpr (std::is_same_v<K, DictKey::String>) {
          return ctx.new_string(std::string_view(k.bytes));
        } else if constexpr (std::is_same_v<K, DictKey::Operator>) {
          return ctx.operator_object(k.index);
        } else {
          // Composite keys remember whether they were a dictionary: it comes
          // back as that dictionary, not as an array over its handle.
          if (k.kind == DictKey::CompositeKind::Dict) return PsObject::dict(k.entity);
          return PsObject::array(k.entity, k.offset, k.length);
        }
      },
      key.v);
}

// Re-arms the loop and hands its body out to run (in place: the loop would
// pop its Continuation next anyway).
Status rearm_and_run(Context& ctx, const PsObject& entry, const PsObject& proc, PsObject& body) {
  if (!ctx.exec_stack.push(entry)) {
    ctx.release_loop(entry.index());
    return kStackOverflow;
  }
  body = proc;
  return kStatusOk;
}

// Ends the loop: its record is released, nothing is re-armed.
Status finish(Context& ctx, const PsObject& entry, Status s = kStatusOk) {
  ctx.release_loop(entry.index());
  return s;
}

Status push_point(Context& ctx, const std::optional<vorn_geometry::Matrix>& m, double x, double y) {
  double ux = x, uy = y;
  if (m) {
    ux = vorn_common::round10(m->a * x + m->c * y + m->tx);
    uy = vorn_common::round10(m->b * x + m->d * y + m->ty);
  }
  if (!ctx.op_stack.push(PsObject::real(ux))) return kStackOverflow;
  if (!ctx.op_stack.push(PsObject::real(uy))) return kStackOverflow;
  return kStatusOk;
}

}  // namespace

Status loop_round(Context& ctx, PsObject entry, PsObject& body) {
  LoopState* ls = ctx.loop_state(entry.index());
  if (ls == nullptr) return kStatusOk;  // a record no longer running: nothing to continue

  switch (ls->kind) {
    case LoopKind::For: {
      if (ls->all_integer) {
        const std::int64_t c = ls->integer_control;
        const bool go_on = ls->integer_increment > 0 ? c <= ls->integer_limit : c >= ls->integer_limit;
        if (!go_on) return finish(ctx, entry);
        if (!ctx.op_stack.push(PsObject::integer(static_cast<std::int32_t>(c)))) return finish(ctx, entry, kStackOverflow);
        ls->integer_control = c + ls->integer_increment;
        return rearm_and_run(ctx, entry, ls->proc, body);
      }
      const double c = ls->control;
      const double inc = ls->increment;
      const double lim = ls->limit;
      // Written so that a NaN anywhere ends the loop instead of running it
      // for ever; an increment of 0 with the control at or past the limit
      // repeats until exit, as it should.
      const bool go_on = inc > 0 ? c <= lim : c >= lim;
      if (!go_on) return finish(ctx, entry);
      if (!ctx.op_stack.push(PsObject::real(c))) return finish(ctx, entry, kStackOverflow);
      ls->control = c + inc;
      return rearm_and_run(ctx, entry, ls->proc, body);
    }
    case LoopKind::Repeat:
      if (ls->count == 0) return finish(ctx, entry);
      --ls->count;
      return rearm_and_run(ctx, entry, ls->proc, body);
    case LoopKind::Loop:
      return rearm_and_run(ctx, entry, ls->proc, body);
    case LoopKind::Forall: {
      const PsObject target = ls->target;
      const std::uint64_t i = ls->count;
      switch (target.type()) {
        case ObjType::Array:
        case ObjType::PackedArray: {
          if (i >= target.view_length()) return finish(ctx, entry);
          const PsObject el =
              ctx.arrays.get_element(target.entity(), target.view_offset() + static_cast<std::uint32_t>(i));
          if (!ctx.op_stack.push(el)) return finish(ctx, entry, kStackOverflow);
          break;
        }
        case ObjType::String: {
          if (i >= target.view_length()) return finish(ctx, entry);
          const std::uint8_t b =
              ctx.strings.get_byte(target.entity(), target.view_offset() + static_cast<std::uint32_t>(i));
          if (!ctx.op_stack.push(PsObject::integer(b))) return finish(ctx, entry, kStackOverflow);
          break;
        }
        case ObjType::Dict: {
          if (!ls->dict_keys || i >= ls->dict_keys->size()) return finish(ctx, entry);
          const DictKey key = (*ls->dict_keys)[static_cast<std::size_t>(i)];
          auto k = key_object(ctx, key);
          if (!k) return finish(ctx, entry, to_status(k.error()));
          const PsObject value = ctx.dicts.get(target.entity(), key).value_or(PsObject::null());
          if (!ctx.op_stack.push(*k)) return finish(ctx, entry, kStackOverflow);
          if (!ctx.op_stack.push(value)) return finish(ctx, entry, kStackOverflow);
          ls = ctx.loop_state(entry.index());  // new_string cannot touch loops, but stay safe
          break;
        }
        default:
          return finish(ctx, entry, to_status(PsError::TypeCheck));
      }
      ls->count = i + 1;
      return rearm_and_run(ctx, entry, ls->proc, body);
    }
    case LoopKind::PathForall: {
      if (!ls->path || ls->count >= ls->path->size()) return finish(ctx, entry);
      const vorn_geometry::PathSegment seg = (*ls->path)[static_cast<std::size_t>(ls->count)];
      const std::optional<vorn_geometry::Matrix> m = ls->path_matrix;
      Status s = kStatusOk;
      const std::size_t which = seg.index();
      if (const auto* mv = std::get_if<vorn_geometry::MoveTo>(&seg)) {
        s = push_point(ctx, m, mv->x, mv->y);
      } else if (const auto* ln = std::get_if<vorn_geometry::LineTo>(&seg)) {
        s = push_point(ctx, m, ln->x, ln->y);
      } else if (const auto* cv = std::get_if<vorn_geometry::CurveTo>(&seg)) {
        s = push_point(ctx, m, cv->x1, cv->y1);
        if (s == kStatusOk) s = push_point(ctx, m, cv->x2, cv->y2);
        if (s == kStatusOk) s = push_point(ctx, m, cv->x3, cv->y3);
      }
      if (s != kStatusOk) return finish(ctx, entry, s);
      ++ls->count;
      const PsObject proc = ls->path_procs[which < 4 ? which : 3];
      if (!ctx.exec_stack.push(entry)) return finish(ctx, entry, kStackOverflow);
      // Re-armed already: an error handler that returns lets the walk go on
      // with the next segment.
      if (!proc.is(ObjType::Array)) return to_status(PsError::TypeCheck);
      body = proc;
      return kStatusOk;
    }
  }
  return finish(ctx, entry);
}

}  // namespace vorn_engine::detail
