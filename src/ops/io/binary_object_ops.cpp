/*
 * Turns one object into a binary object sequence and writes it to the context's output or to a
 * file. The object tree is first flattened into 8-byte records and a separate byte area, then laid
 * out behind a header in the chosen byte order. The format lives in the context, and both writing
 * operators answer undefined while it is 0. They take their operands off the stack only once the
 * whole sequence has been built, so an object that cannot be encoded leaves them in place.
 */
#include "ops/io/binary_object_ops.h"

#include <bit>
#include <string_view>

#include "core/file_store.h"
#include "ops/op_helpers.h"

namespace vorn_ops::binary_object_ops {

namespace {
namespace binary_encoding {

// One 8-byte object record before it is laid out in a byte order.
struct ObjectRecord {
  std::uint8_t type = 0;  // type code, plus 128 when executable
  std::uint8_t tag = 0;
  std::uint16_t length = 0;
  // The number itself, or for strings, names and arrays a byte offset counted from the first
  // record.
  std::uint32_t value = 0;
};

// Offsets stay relative while this grows: string and name records hold positions within `area`
// until the number of records is final.
struct SequenceBuild {
  std::vector<ObjectRecord> records;
  std::vector<std::uint8_t> area;  // strings and name texts, in encounter order

  // Asked before anything is added, so an oversized object fails before its memory is taken. The
  // last 8 is the longer of the two headers.
  bool too_large(std::size_t more_records, std::size_t more_bytes) const {
    return (records.size() + more_records) * 8 + area.size() + more_bytes + 8 > kMaxSequenceBytes;
  }
};

// These codes go into the output as they stand, so their values are fixed by the format.
enum : std::uint8_t {
  kTypeNull = 0,
  kTypeInteger = 1,
  kTypeReal = 2,
  kTypeName = 3,
  kTypeBoolean = 4,
  kTypeString = 5,
  kTypeArray = 9,
  kTypeMark = 10,
};

// Fills the record at `index`, which the caller has already reserved, and appends whatever the
// object refers to. An array met twice is written twice, and one that holds itself ends in
// limitcheck by depth or size.
vorn_core::PsResult encode(const Context& ctx, const PsObject& o, std::size_t index, SequenceBuild& b,
                           std::uint32_t depth) {
  if (depth > kMaxDepth) return std::unexpected(PsError::LimitCheck);
  ObjectRecord r;
  switch (o.type()) {
    case ObjType::Null: r.type = kTypeNull; break;
    case ObjType::Integer:
      r.type = kTypeInteger;
      r.value = std::bit_cast<std::uint32_t>(o.as_int());
      break;
    case ObjType::Real:
      r.type = kTypeReal;
      r.value = std::bit_cast<std::uint32_t>(static_cast<float>(o.as_real()));
      break;
    case ObjType::Boolean:
      r.type = kTypeBoolean;
      r.value = o.as_bool() ? 1 : 0;
      break;
    case ObjType::Mark:
    case ObjType::DictMark: r.type = kTypeMark; break;
    case ObjType::Name:
    case ObjType::String: {
      const std::string_view text =
          o.is(ObjType::Name)
              ? ctx.names.bytes(o.as_name()).value_or(std::string_view())
              : std::string_view(reinterpret_cast<const char*>(ctx.strings.view(o).data()), o.view_length());
      if (text.size() > 0xFFFF || b.too_large(0, text.size())) return std::unexpected(PsError::LimitCheck);
      r.type = o.is(ObjType::Name) ? kTypeName : kTypeString;
      r.length = static_cast<std::uint16_t>(text.size());
      // Only the position within the area; serialize_binary_object adds the size of the records
      // later.
      r.value = static_cast<std::uint32_t>(b.area.size());
      b.area.insert(b.area.end(), text.begin(), text.end());
      break;
    }
    case ObjType::Array:
    case ObjType::PackedArray: {
      const auto els = ctx.arrays.view(o);
      if (els.size() > 0xFFFF || b.too_large(els.size(), 0)) return std::unexpected(PsError::LimitCheck);
      const std::size_t first = b.records.size();
      // The elements' records are reserved as one block before any element is encoded, because
      // nested arrays append their own blocks behind it. For a top-level [1 (ab)] the block starts
      // at record 1, so the array's value is 8 and its length 2.
      b.records.resize(first + els.size());
      for (std::size_t i = 0; i < els.size(); ++i)
        if (auto e = encode(ctx, els[i], first + i, b, depth + 1); !e) return e;
      r.type = kTypeArray;
      r.length = static_cast<std::uint16_t>(els.size());
      r.value = static_cast<std::uint32_t>(first * 8);
      break;
    }
    default: return std::unexpected(PsError::TypeCheck);
  }
  if (o.executable()) r.type |= 0x80;
  // Stored by index and only now: encoding the elements may have resized the vector, which would
  // leave a reference to the record dangling.
  b.records[index] = r;
  return {};
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v, bool low_first) {
  if (low_first) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  } else {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
}

// With low_first, 0x01020304 goes out as 04 03 02 01, otherwise as 01 02 03 04.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v, bool low_first) {
  for (int i = 0; i < 4; ++i) {
    const int shift = low_first ? 8 * i : 8 * (3 - i);
    out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
}

// The checks shared by printobject and writeobject: obj tag on top.
Status check_tag(const Context& ctx) {
  // Checks the type only, and needs a non-empty stack; the operators test the range 0 to 255
  // themselves.
  const PsObject tag = ctx.op_stack.peek(0);
  if (!tag.is(ObjType::Integer)) return kTypeCheck;
  return kStatusOk;
}

}  // namespace binary_encoding
}  // namespace

std::expected<std::vector<std::uint8_t>, PsError> serialize_binary_object(const Context& ctx, const PsObject& obj,
                                                                          std::uint8_t tag, std::uint32_t format) {
  binary_encoding::SequenceBuild b;
  // Record 0 belongs to the top-level object and must exist before encode fills it.
  b.records.resize(1);
  if (auto e = binary_encoding::encode(ctx, obj, 0, b, 0); !e) return std::unexpected(e.error());
  // Set after encode, which overwrites the whole record with a tag of 0.
  b.records[0].tag = tag;
  const auto record_bytes = static_cast<std::uint32_t>(b.records.size() * 8);
  for (binary_encoding::ObjectRecord& r : b.records) {
    // The executable bit is masked off, so that executable names and strings are shifted too.
    const std::uint8_t code = r.type & 0x7F;
    // The area follows the last record. In [1 (ab)] there are 3 records, so the string's offset
    // goes from 0 to 24. Array offsets already count from the first record and stay as they are.
    if (code == binary_encoding::kTypeName || code == binary_encoding::kTypeString) r.value += record_bytes;
  }

  const bool low_first = format == 2 || format == 4;
  const std::size_t body = b.records.size() * 8 + b.area.size();
  std::vector<std::uint8_t> out;
  out.reserve(body + 8);
  out.push_back(static_cast<std::uint8_t>(127 + format));
  // One top-level object: the normal header carries the count in byte 1 and
  // the overall length in bytes 2-3; longer sequences take the extended one.
  if (body + 4 <= 0xFFFF) {
    out.push_back(1);
    binary_encoding::put16(out, static_cast<std::uint16_t>(body + 4), low_first);
  } else {
    // A zero where the count would be marks the extended header, which has a 16-bit count and a
    // 32-bit length and so takes 8 bytes instead of 4.
    out.push_back(0);
    binary_encoding::put16(out, 1, low_first);
    binary_encoding::put32(out, static_cast<std::uint32_t>(body + 8), low_first);
  }
  for (const binary_encoding::ObjectRecord& r : b.records) {
    out.push_back(r.type);
    out.push_back(r.tag);
    binary_encoding::put16(out, r.length, low_first);
    binary_encoding::put32(out, r.value, low_first);
  }
  out.insert(out.end(), b.area.begin(), b.area.end());
  return out;
}

Status op_setobjectformat(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject v = ctx.op_stack.peek();
  if (!v.is(ObjType::Integer)) return kTypeCheck;
  if (v.as_int() < 0 || v.as_int() > 4) return kRangeCheck;
  ctx.op_stack.pop_n(1);
  ctx.object_format = static_cast<std::uint32_t>(v.as_int());
  return kStatusOk;
}

Status op_currentobjectformat(Context& ctx) {
  return ctx.op_stack.push(PsObject::integer(static_cast<std::int32_t>(ctx.object_format))) ? kStatusOk
                                                                                              : kStackOverflow;
}

Status op_printobject(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  VORN_TRY(binary_encoding::check_tag(ctx));
  const std::int32_t tag = st.peek(0).as_int();
  if (tag < 0 || tag > 255) return kRangeCheck;
  if (ctx.object_format == 0) return fail(PsError::Undefined);
  auto bytes = serialize_binary_object(ctx, st.peek(1), static_cast<std::uint8_t>(tag), ctx.object_format);
  if (!bytes) return fail(bytes.error());
  st.pop_n(2);
  // With no output set, the operands are still checked and consumed, and the bytes are dropped.
  if (ctx.output) (void)ctx.output->write(*bytes);
  return kStatusOk;
}

Status op_writeobject(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 3) return kStackUnderflow;
  VORN_TRY(binary_encoding::check_tag(ctx));
  const PsObject f = st.peek(2);
  if (!f.is(ObjType::File)) return kTypeCheck;
  const std::int32_t tag = st.peek(0).as_int();
  if (tag < 0 || tag > 255) return kRangeCheck;
  if (ctx.object_format == 0) return fail(PsError::Undefined);
  auto bytes = serialize_binary_object(ctx, st.peek(1), static_cast<std::uint8_t>(tag), ctx.object_format);
  if (!bytes) return fail(bytes.error());
  st.pop_n(3);
  // The operands are already gone here, so an ioerror from a missing slot or a failed write does
  // not put them back.
  if (f.index() >= ctx.files.size()) return fail(PsError::IOError);
  return ctx.files.write_from(f.index(), *bytes) ? kStatusOk : fail(PsError::IOError);
}

namespace {
constexpr OpDef kBinaryObjectDefs[] = {
    {"setobjectformat", op_setobjectformat},
    {"currentobjectformat", op_currentobjectformat},
    {"printobject", op_printobject},
    {"writeobject", op_writeobject},
};
}  // namespace

std::span<const OpDef> definitions() { return kBinaryObjectDefs; }

}  // namespace vorn_ops::binary_object_ops
