/*
 * Starts new jobs under a password and maintains the UserObjects array in userdict. op_exitserver
 * builds the operands of op_startjob and calls it, so both obey the same password and save depth
 * rules. The depth recorded when a job starts decides whether the next start is allowed.
 * defineuserobject creates or enlarges the array, while the execute and undefine operators need an
 * existing slot and share one index check.
 */
#include "ops/language/misc_ops_job_server.h"

#include <algorithm>
#include <string>

#include "core/graphics_state.h"
#include "core/std_streams.h"
#include "ops/graphics/graphics_state_ops.h"
#include "ops/language/dict_ops.h"
#include "ops/op_helpers.h"

namespace vorn_ops::misc_ops {

namespace {
namespace job_server {

constexpr std::string_view kStartJobPasswordKey = "StartJobPassword";
constexpr std::string_view kExitServerMessage = "%%[exitserver: permanent state may be changed]%%\n";

// Compares every byte whatever the first difference, like the Context's
// own comparison of the stored parameter.
bool bytes_equal(std::string_view expected, std::span<const std::uint8_t> supplied) {
  if (expected.size() != supplied.size()) return false;
  // Gathers every differing bit: 0x41 against 0x43 leaves 0x02 set, and later equal bytes cannot
  // clear it.
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<std::uint8_t>(static_cast<std::uint8_t>(expected[i]) ^ supplied[i]);
  return diff == 0;
}

bool password_type(const PsObject& p) { return p.is(ObjType::String) || p.is(ObjType::Integer); }

// The UserObjects array of userdict: only an array whose view starts at 0
// counts.
std::optional<PsObject> user_objects_array(const Context& ctx, vorn_core::NameId name) {
  const auto v = ctx.dicts.get(ctx.well_known_dicts.userdict, name);
  if (!v || !v->is(ObjType::Array) || v->view_offset() != 0) return std::nullopt;
  return *v;
}

// execuserobject's and undefineuserobject's index checks: the element's
// position in the array, or the error.
std::expected<std::pair<PsObject, std::uint32_t>, Status> user_object_slot(Context& ctx) {
  if (ctx.op_stack.empty()) return std::unexpected(kStackUnderflow);
  const PsObject index = ctx.op_stack.peek();
  if (!index.is(ObjType::Integer)) return std::unexpected(kTypeCheck);
  if (index.as_int() < 0) return std::unexpected(kRangeCheck);
  const auto array = user_objects_array(ctx, ctx.names.intern("UserObjects"));
  if (!array) return std::unexpected(fail(PsError::Undefined));
  const auto i = static_cast<std::uint32_t>(index.as_int());
  // The bound is the allocated length, which can exceed the highest index ever defined because the
  // array grows in larger steps.
  if (i >= array->view_length()) return std::unexpected(kRangeCheck);
  return std::pair{*array, i};
}

}  // namespace job_server
}  // namespace

// An integer password is compared as its decimal digits, so 42 and the string (42) are equivalent.
// Other types are refused without a comparison.
bool check_start_job_password(const Context& ctx, const PsObject& password) {
  // Declared outside the branch because the supplied span points into it and is read after the
  // branch has ended.
  std::string digits;
  std::span<const std::uint8_t> supplied;
  if (password.is(ObjType::Integer)) {
    digits = std::to_string(password.as_int());
    supplied = std::span(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size());
  } else if (password.is(ObjType::String)) {
    supplied = ctx.strings.view(password);
  } else {
    return false;
  }
  const auto stored = ctx.dicts.get(ctx.well_known_dicts.system_params, ctx.names, job_server::kStartJobPasswordKey);
  if (stored && stored->is(ObjType::String)) return ctx.password_matches(job_server::kStartJobPasswordKey, supplied);
  // Without a usable parameter the configured default applies.
  return job_server::bytes_equal(vorn_core::default_password(), supplied);
}

Status op_startjob(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject password = st.peek(0);
  const PsObject flag = st.peek(1);
  if (!job_server::password_type(password) || !flag.is(ObjType::Boolean)) return kTypeCheck;
  // A save still open above the level where the current job began also refuses the start: with a
  // recorded depth of 1, a current depth of 2 is too deep. Refusal is not an error; it shows as
  // false on the stack.
  const bool granted =
      check_start_job_password(ctx, password) && ctx.save_stack.depth() <= ctx.job_save_depth;
  const bool encapsulated = !flag.as_bool();
  // Checked before the operands are popped and the stack is cleared, because the result of the
  // later save is ignored and by then there would be no way back. An unencapsulated job makes no
  // save and skips this.
  if (granted && encapsulated &&
      (ctx.save_stack.next_id() == 0 || ctx.gstate_stack.size() >= graphics_state_ops::kMaxGsaveDepth))
    return fail(PsError::LimitCheck);
  st.pop_n(2);
  if (!granted) {
    (void)st.push(PsObject::boolean(false));
    return kStatusOk;
  }
  // The state the previous job left stays; an encapsulated job's level
  // nests inside the levels already open.
  st.clear();
  // Only ever shortens the stack, dropping whatever was opened above the permanent dictionaries.
  if (ctx.dict_stack.size() > dict_ops::kPermanentDicts) ctx.dict_stack.resize(dict_ops::kPermanentDicts);
  ctx.vm_global = false;
  if (encapsulated) (void)ctx.vm_save();
  // Taken after the save, so the level of an encapsulated job counts as its base: from depth 1 the
  // save gives 2, and the next startjob is accepted at 2 but refused at 3.
  ctx.job_save_depth = ctx.save_stack.depth();
  ctx.bump_generation();
  (void)st.push(PsObject::boolean(true));
  return kStatusOk;
}

Status op_exitserver(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.empty()) return kStackUnderflow;
  const PsObject password = st.peek();
  if (!job_server::password_type(password)) return kTypeCheck;
  // Checked here as well as in op_startjob so that a wrong password raises invalidaccess with the
  // operand still in place, where startjob would just push false.
  if (!check_start_job_password(ctx, password)) return kInvalidAccess;
  // The single operand is about to become two.
  if (!st.has_room(1)) return kStackOverflow;
  // Rewrites the stack to true and the password, the operands of an unencapsulated startjob.
  st.peek_mut() = PsObject::boolean(true);
  (void)st.push(password);
  VORN_TRY(op_startjob(ctx));
  // The password has already passed, so false here means that the save depth refused the start.
  if (!st.pop().as_bool()) return kInvalidAccess;
  // The notice is a courtesy: without an output, or when writing fails, the operator still
  // succeeds.
  if (ctx.output)
    (void)ctx.output->write(std::span(reinterpret_cast<const std::uint8_t*>(job_server::kExitServerMessage.data()),
                                      job_server::kExitServerMessage.size()));
  if (const auto sd = ctx.dicts.get(ctx.well_known_dicts.systemdict, ctx.names.intern("serverdict"));
      sd && sd->is(ObjType::Dict)) {
    auto& ds = ctx.dict_stack;
    for (std::size_t i = ds.size(); i > dict_ops::kPermanentDicts; --i) {
      if (ds[i - 1] == sd->entity()) {
        ds.erase(ds.begin() + static_cast<std::ptrdiff_t>(i - 1));
        break;
      }
    }
  }
  ctx.bump_generation();
  return kStatusOk;
}

Status op_defineuserobject(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject index = st.peek(1);
  const PsObject obj = st.peek(0);
  if (!index.is(ObjType::Integer)) return kTypeCheck;
  if (index.as_int() < 0) return kRangeCheck;
  const auto i = static_cast<std::uint32_t>(index.as_int());
  const vorn_core::NameId name = ctx.names.intern("UserObjects");
  const EntityId ud = ctx.well_known_dicts.userdict;
  const auto array = job_server::user_objects_array(ctx, name);
  if (array && i < array->view_length()) {
    // Storing inside the existing array touches one element, so only that element goes through
    // copy-on-write.
    if (auto r = ctx.cow_check_array(array->entity(), i, 1); !r) return fail(r.error());
    st.pop_n(2);
    ctx.arrays.set_element(array->entity(), i, obj);
    return kStatusOk;
  }
  // Computed in 64 bits so that doubling cannot wrap. A first define at index 0 allocates 4 slots;
  // index 4 then needs 5 and gets 8, while index 20 gets 21. Doubling keeps a run of rising
  // indices from copying the array each time.
  const std::uint64_t wanted = static_cast<std::uint64_t>(i) + 1;
  const std::uint64_t grown = array ? std::max<std::uint64_t>(wanted, 2 * std::uint64_t{array->view_length()})
                                    : std::max<std::uint64_t>(wanted, 4);
  const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(grown, 0xFFFFFFFFu));
  // Allocation and the dictionary's copy-on-write step both come before the pop, so a failure in
  // either leaves the operands and the old array as they were.
  auto e = ctx.arrays.allocate_with(length, ctx.save_stack.stamp(), false);
  if (!e) return fail(e.error());
  if (auto r = ctx.cow_check_dict(ud); !r) return fail(r.error());
  if (array) {
    for (std::uint32_t k = 0; k < array->view_length(); ++k)
      ctx.arrays.set_element(*e, k, ctx.arrays.get_element(array->entity(), k));
  }
  st.pop_n(2);
  ctx.arrays.set_element(*e, i, obj);
  ctx.dicts.put(ud, name, PsObject::array(*e, 0, length));
  // A cached lookup of UserObjects must see the new array.
  ctx.forget_name(name);
  return kStatusOk;
}

Status op_execuserobject(Context& ctx) {
  auto slot = job_server::user_object_slot(ctx);
  if (!slot) return slot.error();
  // Checked before the operand is popped, so an overflow leaves the index in place and the push
  // below can ignore its result.
  if (!ctx.exec_stack.has_room()) return kStackOverflow;
  // The element is only placed on the execution stack; it runs after this operator has returned.
  const PsObject element = ctx.arrays.get_element(slot->first.entity(), slot->second);
  ctx.op_stack.pop_n(1);
  (void)ctx.exec_stack.push(element);
  return kStatusOk;
}

Status op_undefineuserobject(Context& ctx) {
  auto slot = job_server::user_object_slot(ctx);
  if (!slot) return slot.error();
  if (auto r = ctx.cow_check_array(slot->first.entity(), slot->second, 1); !r) return fail(r.error());
  ctx.op_stack.pop_n(1);
  // The slot is set to null and the array keeps its length, so other indices stay valid and
  // executing this one pushes null instead of failing the range check.
  ctx.arrays.set_element(slot->first.entity(), slot->second, PsObject::null());
  return kStatusOk;
}

namespace {
constexpr OpDef kJobServerDefinitions[] = {
    {"defineuserobject", op_defineuserobject},
    {"undefineuserobject", op_undefineuserobject},
    {"execuserobject", op_execuserobject},
    {"exitserver", op_exitserver},
    {"startjob", op_startjob},
};
}  // namespace

std::span<const OpDef> job_server_definitions() { return kJobServerDefinitions; }

}  // namespace vorn_ops::misc_ops
