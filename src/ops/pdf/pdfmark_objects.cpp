/*
 * Keeps objects that documents refer to by name in ctx.pdfmarks.named_objects and changes them
 * operand by operand. run finds the kind in a table and hands the operands and the mark's shared
 * scope to one function, which resolves the name, checks the shape of the operands, captures the
 * values and then stores them. An entry has to be created by run_obj or name_annotation before the
 * filling and closing kinds can find it. Writes to the predefined names and to pages bypass that
 * map and go through the queue functions of pdfmark_ops as records. A failure comes back as a
 * message, never as a PostScript error.
 */
#include "ops/pdf/pdfmark_objects.h"

#include <algorithm>
#include <vector>

#include "core/file_store.h"
#include "graphics/pdfmark_buffer.h"
#include "graphics/pdfmark_value.h"
#include "ops/op_helpers.h"
#include "ops/pdf/pdfmark_ops.h"

namespace vorn_ops::pdfmark_objects {

using pdfmark_values::MarkResult;
using pdfmark_values::MarkScope;
using vorn_graphics::MarkDict;
using vorn_graphics::MarkValue;
using vorn_graphics::NamedObject;
using vorn_graphics::NamedObjectKind;
namespace values = vorn_ops::pdfmark_values;

namespace {
namespace named_objects {

using Args = std::span<const PsObject>;
using Result = MarkResult<void>;

using values::unusable;

// The reference as messages quote it. Without an object name it counts as a page reference, so
// page 3 reads {Page 3}.
std::string shown(const values::Reference& r) {
  return r.object ? "{" + *r.object + "}" : "{Page " + std::to_string(r.page) + "}";
}

// These names are refused by run_obj because run_put routes them to queued records before it looks
// in the map; an entry under one of them would never be reached there.
bool predefined(std::string_view name) {
  return name == vorn_graphics::kCatalogObject || name == vorn_graphics::kDocInfoObject;
}

// The dictionary operand captured whole.
MarkResult<MarkDict> captured_dict(const Context& ctx, const PsObject& value, MarkScope& scope) {
  // Checked before capturing, since the std::get below throws if the captured value is not a
  // MarkDict.
  if (!value.is(ObjType::Dict)) return unusable("the value must be a dictionary");
  auto v = values::capture(ctx, value, scope.budget);
  if (!v) return unusable(v.error());
  return std::move(std::get<MarkDict>(v->v));
}

// Takes the entries by value so that keys and values can be moved out of them; callers hand over a
// dictionary they no longer need.
void merge(MarkDict& into, MarkDict entries) {
  for (auto& [key, value] : entries) vorn_graphics::pdfmark::dict_put(into, std::move(key), std::move(value));
}

// Places values into an array from `index` on, growing it with nulls.
Result put_elements(NamedObject& array, const PsObject& index, vorn_graphics::MarkArray elements) {
  // The sign is tested before the cast, because a negative index would turn into a huge size_t.
  if (!index.is(ObjType::Integer) || index.as_int() < 0) return unusable("the index must be an integer of 0 or more");
  const auto at = static_cast<std::size_t>(index.as_int());
  // Testing `at` first keeps the subtraction from wrapping around. Together the two tests bound at
  // + elements.size() by kMaxValues, so the resize below is bounded too.
  if (at > values::kMaxValues || elements.size() > values::kMaxValues - at) return unusable("the array is too large");
  // Grows but never shrinks. With 2 elements held, one value put at index 4 resizes to 5: slots 2
  // and 3 become null and slot 4 takes the value. Put at index 1, it replaces what is there and
  // the size stays 2.
  if (array.array.size() < at + elements.size()) array.array.resize(at + elements.size(), MarkValue{MarkValue::Null{}});
  std::move(elements.begin(), elements.end(), array.array.begin() + static_cast<std::ptrdiff_t>(at));
  return {};
}

// Adds the bytes whole or not at all.
Result append_data(NamedObject& stream, std::span<const std::uint8_t> bytes) {
  // The min keeps the unsigned subtraction from wrapping if the stream were ever over the limit.
  // With a limit of 10 and 8 bytes held, 2 more fit and 3 are refused.
  if (bytes.size() > values::kMaxBytes - std::min(values::kMaxBytes, stream.data.size()))
    return unusable("the stream is too large");
  stream.data.insert(stream.data.end(), bytes.begin(), bytes.end());
  return {};
}

// The rest of a file: stream data to its end.
Result append_file(Context& ctx, NamedObject& stream, const PsObject& file) {
  if (!file.readable() || file.index() >= ctx.files.size()) return unusable("the file cannot be read");
  // Reads in chunks of 65536 bytes, so the size limit is checked as the data arrives and a huge
  // file is not loaded first.
  std::vector<std::uint8_t> buffer(1 << 16);
  while (true) {
    auto got = ctx.files.read_into(file.index(), buffer);
    if (!got) return unusable("the file cannot be read");
    // A read of 0 bytes is the end of the file and the loop's only successful exit.
    if (*got == 0) return {};
    // Chunks appended before a failure stay in the stream; nothing is rolled back here or after a
    // failed read.
    if (auto r = append_data(stream, std::span(buffer).first(*got)); !r) return r;
  }
}

// Creates an empty object of the given type. Contents come later through run_put, run_putinterval
// and run_append.
Result run_obj(Context& ctx, Args args, MarkScope&) {
  const auto def = values::first_value(ctx, args, "_objdef");
  const auto ref = def ? values::reference(ctx, *def) : std::nullopt;
  if (!ref || !ref->object) return unusable("no /_objdef with an object name in braces");
  if (predefined(*ref->object)) return unusable(shown(*ref) + " is predefined");
  const auto type = values::first_value(ctx, args, "type");
  // A missing or non-name /type gives an empty view, which matches none of the types below and
  // ends in the same message as an unknown one.
  const std::string_view type_name =
      type && type->is(ObjType::Name) ? ctx.names.bytes(type->as_name()).value_or("") : std::string_view{};
  NamedObject object;
  if (type_name == "dict") object.kind = NamedObjectKind::Dict;
  else if (type_name == "array") object.kind = NamedObjectKind::Array;
  else if (type_name == "stream") object.kind = NamedObjectKind::Stream;
  else return unusable("/type must be /dict, /array or /stream");
  // emplace leaves an existing entry alone and reports false, so a second definition is an error
  // and the first object keeps its contents.
  if (!ctx.pdfmarks.named_objects.emplace(*ref->object, std::move(object)).second)
    return unusable(shown(*ref) + " is defined already");
  return {};
}

// The named object the first operand refers to.
MarkResult<NamedObject*> target_object(Context& ctx, const values::Reference& ref) {
  // Needs ref.object to be set; callers test that first, as a page reference has none.
  const auto it = ctx.pdfmarks.named_objects.find(*ref.object);
  if (it == ctx.pdfmarks.named_objects.end()) return unusable(shown(ref) + " names no object");
  return &it->second;
}

// Reuses the PAGE parser by rewriting the dictionary as a flat key and value list.
Result put_page(Context& ctx, const values::Reference& ref, Args args, MarkScope& scope) {
  if (ref.page < 1) return unusable(shown(ref) + " names no page");
  if (args.size() != 2 || !args[1].is(ObjType::Dict)) return unusable("a page takes a dictionary");
  // The entries as the keys of a PAGE mark for that page.
  std::vector<PsObject> pairs{PsObject::name(ctx.names.intern("Page")), PsObject::integer(ref.page)};
  // The dictionary's pairs follow the /Page pair above, so the page from the reference comes
  // before any /Page in the dictionary, and the parser goes by the first integer it finds.
  const std::vector<PsObject> entries = values::dict_pairs(ctx, args[1].entity());
  pairs.insert(pairs.end(), entries.begin(), entries.end());
  return pdfmark_ops::queue_page_override(ctx, pairs, scope);
}

// Chooses by what the reference names: a page, a predefined object, or an entry of the map, whose
// kind then decides which operands are accepted.
Result run_put(Context& ctx, Args args, MarkScope& scope) {
  const auto ref = args.empty() ? std::nullopt : values::reference(ctx, args[0]);
  if (!ref) return unusable("the first operand must name an object in braces");
  if (args.size() < 2) return unusable("no value to put");
  if (!ref->object) return put_page(ctx, *ref, args, scope);
  if (*ref->object == vorn_graphics::kCatalogObject || *ref->object == vorn_graphics::kDocInfoObject) {
    if (args.size() != 2) return unusable("a dictionary takes a dictionary");
    if (*ref->object == vorn_graphics::kDocInfoObject) {
      // The type has to be known before entity() is read as a dictionary. The catalog branch gets
      // the same test from captured_dict.
      if (!args[1].is(ObjType::Dict)) return unusable("a dictionary takes a dictionary");
      return pdfmark_ops::queue_docinfo(ctx, values::dict_pairs(ctx, args[1].entity()), scope);
    }
    auto entries = captured_dict(ctx, args[1], scope);
    if (!entries) return unusable(entries.error());
    pdfmark_ops::queue_catalog_entries(ctx, std::move(*entries));
    return {};
  }
  auto object = target_object(ctx, *ref);
  if (!object) return unusable(object.error());
  // Refers to the entry inside the map, so the changes below are made in place.
  NamedObject& o = **object;
  switch (o.kind) {
    case NamedObjectKind::Array: {
      if (args.size() != 3) return unusable("an array takes an index and a value");
      // Captured before the index is checked in put_elements, so a bad index still uses up budget
      // but leaves the array untouched.
      auto v = values::capture(ctx, args[2], scope.budget);
      if (!v) return unusable(v.error());
      vorn_graphics::MarkArray one;
      one.push_back(std::move(*v));
      return put_elements(o, args[1], std::move(one));
    }
    case NamedObjectKind::Dict:
    case NamedObjectKind::Annotation: {
      if (args.size() != 2) return unusable("a dictionary takes a dictionary");
      auto entries = captured_dict(ctx, args[1], scope);
      if (!entries) return unusable(entries.error());
      if (o.kind == NamedObjectKind::Dict) {
        merge(o.dict, std::move(*entries));
      } else {
        // An annotation's entries live in its queued record, found by the index that
        // name_annotation stored, and not in o.dict.
        merge(ctx.pdfmarks.annotation_entries(o.record), std::move(*entries));
      }
      return {};
    }
    case NamedObjectKind::Stream: {
      if (args.size() != 2) return unusable("a stream takes a dictionary, a string or a file");
      if (args[1].is(ObjType::Dict)) {
        auto entries = captured_dict(ctx, args[1], scope);
        if (!entries) return unusable(entries.error());
        merge(o.dict, std::move(*entries));
        return {};
      }
      // Closing stops only further data. Dictionary entries are handled above this test and are
      // still accepted afterwards.
      if (o.closed) return unusable(shown(*ref) + " is closed");
      if (args[1].is(ObjType::String)) return append_data(o, ctx.strings.view(args[1]));
      if (args[1].is(ObjType::File)) return append_file(ctx, o, args[1]);
      return unusable("a stream takes a dictionary, a string or a file");
    }
  }
  return {};
}

// The array a kind of arrays works on.
MarkResult<NamedObject*> target_array(Context& ctx, Args args) {
  const auto ref = args.empty() ? std::nullopt : values::reference(ctx, args[0]);
  if (!ref || !ref->object) return unusable("the first operand must name an object in braces");
  auto object = target_object(ctx, *ref);
  if (!object) return object;
  if ((*object)->kind != NamedObjectKind::Array) return unusable(shown(*ref) + " is no array");
  return object;
}

// Overwrites or extends a run of elements: [8 9] put at index 1 of a three element array replaces
// elements 1 and 2.
Result run_putinterval(Context& ctx, Args args, MarkScope& scope) {
  auto array = target_array(ctx, args);
  if (!array) return unusable(array.error());
  if (args.size() != 3 || !(args[2].is(ObjType::Array) || args[2].is(ObjType::PackedArray)))
    return unusable("an array takes an index and an array");
  auto v = values::capture(ctx, args[2], scope.budget);
  if (!v) return unusable(v.error());
  auto* elements = std::get_if<vorn_graphics::MarkArray>(&v->v);
  if (!elements) return unusable("an array takes an index and an array");
  return put_elements(**array, args[1], std::move(*elements));
}

Result run_append(Context& ctx, Args args, MarkScope& scope) {
  auto array = target_array(ctx, args);
  if (!array) return unusable(array.error());
  if (args.size() != 2) return unusable("an array takes one value");
  auto v = values::capture(ctx, args[1], scope.budget);
  if (!v) return unusable(v.error());
  vorn_graphics::MarkArray one;
  one.push_back(std::move(*v));
  // The current size is the index one past the end, so put_elements grows the array by one. The
  // size is capped before the cast, as PostScript integers are 32 bits here.
  return put_elements(**array, PsObject::integer(static_cast<std::int32_t>(
                                   std::min<std::size_t>((*array)->array.size(), INT32_MAX))),
                      std::move(one));
}

// Closing a stream that is closed already succeeds and changes nothing.
Result run_close(Context& ctx, Args args, MarkScope&) {
  const auto ref = args.size() == 1 ? values::reference(ctx, args[0]) : std::nullopt;
  if (!ref || !ref->object) return unusable("the operand must name a stream in braces");
  auto object = target_object(ctx, *ref);
  if (!object) return unusable(object.error());
  if ((*object)->kind != NamedObjectKind::Stream) return unusable(shown(*ref) + " is no stream");
  (*object)->closed = true;
  return {};
}

struct ObjectKind {
  std::string_view name;
  Result (*run)(Context&, Args, MarkScope&);
};

// Names are compared exactly, including case. A new kind needs a function with this signature and
// a row here.
constexpr ObjectKind kObjectKinds[] = {
    {"OBJ", run_obj},          {"PUT", run_put},     {"PUTINTERVAL", run_putinterval},
    {"APPEND", run_append},    {"CLOSE", run_close},
};

}  // namespace named_objects
}  // namespace

// An empty optional means the caller should look elsewhere for the kind; a contained error means
// the kind was recognised but its operands were not usable.
std::optional<MarkResult<void>> run(Context& ctx, std::string_view kind, std::span<const PsObject> args,
                                    MarkScope& scope) {
  for (const auto& k : named_objects::kObjectKinds)
    if (k.name == kind) return k.run(ctx, args, scope);
  return std::nullopt;
}

// Shares the map with run_obj, so annotations and objects compete for the same names. The record
// index must be the one the annotation gets in the queue, because run_put later uses it to find
// the entries.
MarkResult<void> name_annotation(Context& ctx, const std::string& name, std::size_t record) {
  NamedObject object;
  object.kind = NamedObjectKind::Annotation;
  object.record = record;
  if (!ctx.pdfmarks.named_objects.emplace(name, std::move(object)).second)
    return named_objects::unusable("{" + name + "} is defined already; the annotation goes without the name");
  return {};
}

}  // namespace vorn_ops::pdfmark_objects
