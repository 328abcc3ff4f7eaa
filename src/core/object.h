#pragma once
// The PostScript value. Every value on a stack, in an array, in a dictionary
// or in the name cache is one 16-byte PsObject copied by value: composites
// carry a handle into the VM stores, never a pointer, so copying is a plain
// memcpy and nothing is ever owned.

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace vorn_core {

// Dense index into the NameTable, in interning order.
using NameId = std::uint32_t;

// Handle of a string, array or dictionary entity: bit 31 set means global
// VM, the low 31 bits index that half's entity table. A row is reused only
// after a restore has dropped the local entity it held, when nothing may
// refer to it any more.
struct EntityId {
  std::uint32_t raw = 0;

  static constexpr std::uint32_t kGlobalBit = 0x80000000u;
  static constexpr std::uint32_t kMaxIndex = 0x7FFFFFFFu;

  static constexpr EntityId make(std::uint32_t index, bool global) noexcept {
    return EntityId{(index & kMaxIndex) | (global ? kGlobalBit : 0u)};
  }
  constexpr bool is_global() const noexcept { return (raw & kGlobalBit) != 0; }
  constexpr std::uint32_t index() const noexcept { return raw & kMaxIndex; }
  // "EntityId(" + the whole 32-bit value in decimal + ")".
  std::string to_string() const;

  friend constexpr bool operator==(EntityId, EntityId) = default;
  friend constexpr auto operator<=>(EntityId, EntityId) = default;
};

enum class ObjType : std::uint8_t {
  Null = 0,
  Mark = 1,
  DictMark = 2,
  Boolean = 3,
  Integer = 4,
  Real = 5,
  Name = 6,
  String = 7,
  Array = 8,
  PackedArray = 9,
  Dict = 10,
  Operator = 11,
  File = 12,
  Save = 13,
  Font = 14,
  GState = 15,
  // Execution-stack entries only.
  Stopped = 16,
  Loop = 17,
  NoOp = 18,
  DictPop = 19,
  Continuation = 20,
};
inline constexpr std::uint8_t kObjTypeCount = 21;

// What a frame mark (PsObject::frame_mark) stands below.
enum class FrameMark : std::uint32_t {
  ErrorHandler = 1,   // a handler that error dispatch scheduled
  PageProcedure = 2,  // BeginPage, EndPage or Install
};

// The answer of the `type` operator: "nulltype" for Null and every
// execution-stack entry, "marktype" for both marks.
std::string_view type_name(ObjType t) noexcept;

// The attribute byte.
namespace attr {
inline constexpr std::uint8_t kAccessMask = 0x07;
inline constexpr std::uint8_t kNoAccess = 0;
inline constexpr std::uint8_t kExecuteOnly = 1;
inline constexpr std::uint8_t kReadOnly = 2;
inline constexpr std::uint8_t kUnlimited = 4;
inline constexpr std::uint8_t kExecutable = 0x08;
inline constexpr std::uint8_t kGlobal = 0x10;
inline constexpr std::uint8_t kVmComposite = 0x20;
inline constexpr std::uint8_t kPushAsData = 0x40;

// Literal, unlimited: the attributes of a plain new value.
inline constexpr std::uint8_t kLiteral = kUnlimited;
// Executable, unlimited: executable names and operators.
inline constexpr std::uint8_t kExecName = kExecutable | kUnlimited;
// A new local string, array, dictionary or file.
inline constexpr std::uint8_t kNewComposite = kVmComposite | kUnlimited;
}  // namespace attr

class PsObject {
 public:
  // A literal null with unlimited access.
  constexpr PsObject() noexcept = default;

  // ---- Makers ----
  static constexpr PsObject null() noexcept { return PsObject{}; }
  static constexpr PsObject mark() noexcept { return make(ObjType::Mark, attr::kLiteral, 0, 0); }
  static constexpr PsObject dict_mark() noexcept { return make(ObjType::DictMark, attr::kLiteral, 0, 0); }
  static constexpr PsObject boolean(bool v) noexcept {
    return make(ObjType::Boolean, attr::kLiteral, v ? 1u : 0u, 0);
  }
  static constexpr PsObject integer(std::int32_t v) noexcept {
    return make(ObjType::Integer, attr::kLiteral, std::bit_cast<std::uint32_t>(v), 0);
  }
  static constexpr PsObject real(double v) noexcept {
    return make(ObjType::Real, attr::kLiteral, 0, std::bit_cast<std::uint64_t>(v));
  }
  static constexpr PsObject name(NameId id, bool executable = false) noexcept {
    return make(ObjType::Name, executable ? attr::kExecName : attr::kLiteral, id, 0);
  }
  // New-composite attributes, plus the global bit for a global entity.
  static constexpr PsObject string(EntityId e, std::uint32_t offset, std::uint32_t length) noexcept {
    return make(ObjType::String, composite_attrs(e), e.raw, view_bits(offset, length));
  }
  static constexpr PsObject array(EntityId e, std::uint32_t offset, std::uint32_t length) noexcept {
    return make(ObjType::Array, composite_attrs(e), e.raw, view_bits(offset, length));
  }
  static constexpr PsObject packed_array(EntityId e, std::uint32_t offset, std::uint32_t length) noexcept {
    return make(ObjType::PackedArray, composite_attrs(e), e.raw, view_bits(offset, length));
  }
  static constexpr PsObject dict(EntityId e) noexcept {
    return make(ObjType::Dict, composite_attrs(e), e.raw, 0);
  }
  // Executable: an operator found in a dictionary runs when executed.
  // `inline_kind` is the engine's kind of the operator (0: none): every
  // object of one operator carries the same (Context::operator_object makes
  // them), so that the loop finds it in the object it runs.
  static constexpr PsObject op(std::uint16_t index, std::uint8_t inline_kind = 0) noexcept {
    PsObject o = make(ObjType::Operator, attr::kExecName, index, 0);
    o.reserved_ = inline_kind;
    return o;
  }
  static constexpr PsObject file(std::uint32_t index, bool global = false) noexcept {
    return make(ObjType::File, attr::kNewComposite | (global ? attr::kGlobal : 0), index, 0);
  }
  static constexpr PsObject save(std::uint32_t id) noexcept { return make(ObjType::Save, attr::kLiteral, id, 0); }
  static constexpr PsObject font(std::uint32_t id) noexcept { return make(ObjType::Font, attr::kLiteral, id, 0); }
  static constexpr PsObject gstate(std::uint32_t index) noexcept {
    return make(ObjType::GState, attr::kLiteral, index, 0);
  }
  static constexpr PsObject stopped() noexcept { return make(ObjType::Stopped, attr::kLiteral, 0, 0); }
  static constexpr PsObject loop(std::uint32_t index) noexcept { return make(ObjType::Loop, attr::kLiteral, index, 0); }
  static constexpr PsObject noop() noexcept { return make(ObjType::NoOp, attr::kLiteral, 0, 0); }
  // A NoOp left below a procedure that the engine or the page cycle
  // schedules, so that they can tell how deeply such procedures nest; it
  // does nothing when popped and programs do not see it (execstack and
  // countexecstack pass over NoOp entries).
  static constexpr PsObject frame_mark(FrameMark m) noexcept {
    return make(ObjType::NoOp, attr::kLiteral, static_cast<std::uint32_t>(m), 0);
  }
  constexpr bool is_frame_mark(FrameMark m) const noexcept {
    return tag_ == ObjType::NoOp && w0_ == static_cast<std::uint32_t>(m);
  }
  static constexpr PsObject dict_pop(EntityId e) noexcept { return make(ObjType::DictPop, attr::kLiteral, e.raw, 0); }
  // The rest of a running procedure. Stored as the remaining window (offset
  // advanced by `next`, length reduced by it), so the next element is always
  // the window's first: that keeps the object at 16 bytes and is exactly the
  // array `execstack` shows for it. `next` beyond `length` gives an empty
  // window.
  static constexpr PsObject continuation(EntityId e, std::uint32_t offset, std::uint32_t length,
                                         std::uint32_t next,
                                         std::uint8_t attrs = attr::kExecutable | attr::kNewComposite) noexcept {
    const std::uint32_t skip = next < length ? next : length;
    return make(ObjType::Continuation, attrs, e.raw, view_bits(offset + skip, length - skip));
  }

  // ---- Tag and attributes ----
  constexpr ObjType type() const noexcept { return tag_; }
  constexpr bool is(ObjType t) const noexcept { return tag_ == t; }
  constexpr std::uint8_t attrs() const noexcept { return attrs_; }
  constexpr void set_attrs(std::uint8_t a) noexcept { attrs_ = a & 0x7F; }

  constexpr std::uint8_t access() const noexcept { return attrs_ & attr::kAccessMask; }
  // Replaces only the access bits.
  constexpr void set_access(std::uint8_t access) noexcept {
    attrs_ = static_cast<std::uint8_t>((attrs_ & ~attr::kAccessMask) | (access & attr::kAccessMask));
  }
  // rcheck: readonly or unlimited. Not meaningful for dictionaries, whose
  // access lives in the dictionary record.
  constexpr bool readable() const noexcept { return access() == attr::kReadOnly || access() == attr::kUnlimited; }
  // wcheck: unlimited only.
  constexpr bool writable() const noexcept { return access() == attr::kUnlimited; }

  constexpr bool executable() const noexcept { return (attrs_ & attr::kExecutable) != 0; }
  constexpr void set_executable(bool on) noexcept {
    attrs_ = on ? (attrs_ | attr::kExecutable) : (attrs_ & ~attr::kExecutable);
  }
  constexpr PsObject cvx() const noexcept {
    PsObject o = *this;
    o.set_executable(true);
    return o;
  }
  constexpr PsObject cvlit() const noexcept {
    PsObject o = *this;
    o.set_executable(false);
    return o;
  }
  constexpr bool push_as_data() const noexcept { return (attrs_ & attr::kPushAsData) != 0; }
  constexpr void set_push_as_data(bool on) noexcept {
    attrs_ = on ? (attrs_ | attr::kPushAsData) : (attrs_ & ~attr::kPushAsData);
  }
  constexpr bool vm_composite() const noexcept { return (attrs_ & attr::kVmComposite) != 0; }
  // VM membership: the entity's bit 31 for strings, arrays and
  // dictionaries, the attribute's global bit for everything else.
  constexpr bool in_global_vm() const noexcept {
    return (has_entity_view() || tag_ == ObjType::Dict) ? EntityId{w0_}.is_global()
                                                        : (attrs_ & attr::kGlobal) != 0;
  }

  // ---- Payloads (the caller has checked the tag) ----
  constexpr bool as_bool() const noexcept { return w0_ != 0; }
  constexpr std::int32_t as_int() const noexcept { return std::bit_cast<std::int32_t>(w0_); }
  constexpr double as_real() const noexcept { return std::bit_cast<double>(w1_); }
  constexpr NameId as_name() const noexcept { return w0_; }
  // String, Array, PackedArray, Dict, DictPop, Continuation.
  constexpr EntityId entity() const noexcept { return EntityId{w0_}; }
  // String, Array, PackedArray, Continuation.
  constexpr std::uint32_t view_offset() const noexcept { return static_cast<std::uint32_t>(w1_); }
  constexpr std::uint32_t view_length() const noexcept { return static_cast<std::uint32_t>(w1_ >> 32); }
  constexpr std::uint16_t op_index() const noexcept { return static_cast<std::uint16_t>(w0_); }
  constexpr std::uint8_t op_inline_kind() const noexcept { return static_cast<std::uint8_t>(reserved_); }
  // File index, save id, font id, gstate index, loop index.
  constexpr std::uint32_t index() const noexcept { return w0_; }

  // A window of this view: same entity and attributes; the caller checks
  // that offset + length stays within the view.
  constexpr PsObject subview(std::uint32_t offset, std::uint32_t length) const noexcept {
    PsObject o = *this;
    o.w1_ = view_bits(view_offset() + offset, length);
    return o;
  }

  constexpr bool is_number() const noexcept { return tag_ == ObjType::Integer || tag_ == ObjType::Real; }
  // Integer or Real as a double.
  constexpr double number() const noexcept {
    return tag_ == ObjType::Integer ? static_cast<double>(as_int()) : as_real();
  }
  constexpr bool has_entity_view() const noexcept {
    return tag_ == ObjType::String || tag_ == ObjType::Array || tag_ == ObjType::PackedArray;
  }
  constexpr bool is_array_like() const noexcept {
    return tag_ == ObjType::Array || tag_ == ObjType::PackedArray;
  }

  // Same tag, attributes and payload bits (reals by bit pattern). Not the
  // `eq` operator, which the engine defines.
  friend constexpr bool operator==(const PsObject&, const PsObject&) = default;

  std::string_view type_name() const noexcept { return vorn_core::type_name(tag_); }

 private:
  static constexpr PsObject make(ObjType t, std::uint8_t a, std::uint32_t w0, std::uint64_t w1) noexcept {
    PsObject o;
    o.tag_ = t;
    o.attrs_ = a;
    o.w0_ = w0;
    o.w1_ = w1;
    return o;
  }
  static constexpr std::uint64_t view_bits(std::uint32_t offset, std::uint32_t length) noexcept {
    return static_cast<std::uint64_t>(offset) | (static_cast<std::uint64_t>(length) << 32);
  }
  static constexpr std::uint8_t composite_attrs(EntityId e) noexcept {
    return attr::kNewComposite | (e.is_global() ? attr::kGlobal : 0);
  }

  ObjType tag_ = ObjType::Null;
  std::uint8_t attrs_ = attr::kLiteral;
  // 0 but for an operator's inline kind, which all its objects share: equal
  // values compare equal bytewise.
  std::uint16_t reserved_ = 0;
  std::uint32_t w0_ = 0;
  std::uint64_t w1_ = 0;
};

static_assert(sizeof(PsObject) == 16);
static_assert(std::is_trivially_copyable_v<PsObject>);

}  // namespace vorn_core

template <>
struct std::hash<vorn_core::EntityId> {
  std::size_t operator()(vorn_core::EntityId e) const noexcept { return std::hash<std::uint32_t>{}(e.raw); }
};
