#pragma once
// Helpers shared by the operator families' sources (not by their headers,
// which stay free of the Context's definition), over the Context's core:
// stacks, stores and execution. A source includes the header of each other
// sub-state it touches (see core/context_core.h).

#include <string_view>

#include "core/context_core.h"
#include "ops/op_def.h"

namespace vorn_ops {

using vorn_core::EntityId;
using vorn_core::ObjType;
using vorn_core::PsError;
using vorn_core::PsObject;
using vorn_core::Stack;
using vorn_core::kStatusOk;

constexpr Status fail(PsError e) noexcept { return vorn_core::to_status(e); }
// The PsError a failed procedure's status stands for (stop and exit carry
// none: they count as unregistered).
constexpr PsError status_error(Status s) noexcept {
  return vorn_core::error_from_status(s).value_or(PsError::Unregistered);
}
inline constexpr Status kStackUnderflow = fail(PsError::StackUnderflow);
inline constexpr Status kStackOverflow = fail(PsError::StackOverflow);
inline constexpr Status kTypeCheck = fail(PsError::TypeCheck);
inline constexpr Status kRangeCheck = fail(PsError::RangeCheck);
inline constexpr Status kInvalidAccess = fail(PsError::InvalidAccess);

// A procedure operand: an executable array (packed arrays are refused).
inline bool is_procedure(const PsObject& o) noexcept { return o.is(ObjType::Array) && o.executable(); }

// The VM rule: whether storing the value into global VM would make global
// VM refer to local VM. Strings, arrays, packed arrays and dictionaries go
// by their storage; other values that carry the VM-composite attribute by
// their global bit; simple values never do.
inline bool refers_to_local_vm(const PsObject& v) noexcept {
  switch (v.type()) {
    case ObjType::String:
    case ObjType::Array:
    case ObjType::PackedArray:
    case ObjType::Dict:
      return !v.entity().is_global();
    default:
      return v.vm_composite() && (v.attrs() & vorn_core::attr::kGlobal) == 0;
  }
}

// Writes and flushes the text on the process's standard error (not the
// interpreter's text output); nothing when there is none. Defined with the
// file operators: the file table's header weighs more than most sources
// that warn.
void write_stderr(const Context& ctx, std::string_view text);

// A dictionary's own access allows reading (readonly or unlimited).
inline bool dict_readable(const Context& ctx, EntityId d) {
  const std::uint8_t a = ctx.dicts.access(d);
  return a == vorn_core::attr::kReadOnly || a == vorn_core::attr::kUnlimited;
}

}  // namespace vorn_ops
