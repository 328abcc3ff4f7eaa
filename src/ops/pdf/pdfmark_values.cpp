/*
 * Reads keys out of a mark's argument list and turns PostScript values into PDF ones. The extract
 * functions rest on scan_key, through first_value where the first pair decides and first_value_of
 * where a wrong type is passed over. capture walks a value with its own stack, charging a budget
 * that the caller passes in and can share among several values. It asks reference about each value
 * first, and dict_pairs lays a dictionary out like an argument list, so that one scan serves both.
 * The last functions touch the pdfmark queue in the context: the warnings given and the page
 * count.
 */
#include "ops/pdf/pdfmark_values.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "common/text.h"
#include "core/std_streams.h"
#include "graphics/pdfmark_buffer.h"
#include "graphics/pdfmark_value.h"
#include "ops/op_helpers.h"

namespace vorn_ops::pdfmark_values {

using vorn_graphics::MarkDict;
using vorn_graphics::MarkValue;

namespace {
namespace mark_capture {

// The name a dictionary key gives a PDF key: a name's or a string's bytes.
std::optional<std::string> key_text(const Context& ctx, const vorn_core::DictKey& key) {
  // Keys of other types, such as integers, give no text, and dict_pairs leaves their entries out.
  if (const auto* n = std::get_if<vorn_core::DictKey::Name>(&key.v))
    return std::string(ctx.names.bytes(n->id).value_or(std::string_view{}));
  if (const auto* s = std::get_if<vorn_core::DictKey::String>(&key.v)) return s->bytes;
  return std::nullopt;
}

// Capturing walks the value depth first with a stack of open containers,
// so that depth is counted, not recursed into.
struct Open {
  std::vector<PsObject> items;  // copied out of the store
  std::vector<std::string> keys;  // a dictionary's keys, one per item
  // Index of the next item to read. It moves on before the item is captured, so the item in hand
  // is at next - 1.
  std::size_t next = 0;
  MarkValue value;                // the container being filled
};

std::expected<MarkValue, std::string> simple(const Context& ctx, const PsObject& o, CaptureBudget& budget) {
  switch (o.type()) {
    case ObjType::Null: return MarkValue{MarkValue::Null{}};
    case ObjType::Boolean: return MarkValue{o.as_bool()};
    case ObjType::Integer: return MarkValue{static_cast<std::int64_t>(o.as_int())};
    case ObjType::Real: return MarkValue{o.as_real()};
    case ObjType::Name: {
      // Charged before the copy is made, and compared before subtracting, since the unsigned
      // budget would otherwise wrap round to a huge one.
      const std::string_view b = name_bytes(ctx, o);
      if (b.size() > budget.bytes) return std::unexpected(std::string("the values are too large"));
      budget.bytes -= b.size();
      return MarkValue{MarkValue::Name{std::string(b)}};
    }
    case ObjType::String: {
      const auto b = ctx.strings.view(o);
      if (b.size() > budget.bytes) return std::unexpected(std::string("the values are too large"));
      budget.bytes -= b.size();
      return MarkValue{MarkValue::String{vorn_graphics::MarkBytes(b.begin(), b.end())}};
    }
    // One such value fails the whole capture it sits in, not just its own element.
    default: return std::unexpected(std::string("a value PDF cannot hold"));
  }
}

// Opens a container value; a reference is not one.
std::optional<Open> open_container(const Context& ctx, const PsObject& o, CaptureBudget& budget) {
  Open open;
  if (is_array(o)) {
    const auto v = ctx.arrays.view(o);
    open.items.assign(v.begin(), v.end());
    open.value = MarkValue{vorn_graphics::MarkArray{}};
    return open;
  }
  if (o.is(ObjType::Dict)) {
    for (const PsObject& p : dict_pairs(ctx, o.entity())) {
      // dict_pairs alternates keys and values, so equal counts mean that a key comes next: for /A
      // 1 /B 2 the counts of keys and items run 0/0, 1/0, 1/1, 2/1, 2/2.
      if (open.keys.size() == open.items.size()) {
        const std::string_view k = p.is(ObjType::Name) ? name_bytes(ctx, p) : std::string_view{};
        open.keys.emplace_back(k);
        // A key longer than what is left brings the budget to zero instead of wrapping it.
        budget.bytes -= std::min(budget.bytes, k.size());
      } else {
        open.items.push_back(p);
      }
    }
    open.value = MarkValue{MarkDict{}};
    return open;
  }
  return std::nullopt;
}

void add_to(Open& parent, MarkValue v) {
  // An array ignores `keys`; a dictionary takes the key at next - 1, the one whose value was just
  // finished. That key can be moved out, as each item is added once.
  if (auto* a = std::get_if<vorn_graphics::MarkArray>(&parent.value.v)) {
    a->push_back(std::move(v));
    return;
  }
  // Keys arrive sorted: appending keeps the dictionary's order.
  std::get<MarkDict>(parent.value.v).emplace_back(std::move(parent.keys[parent.next - 1]), std::move(v));
}

// The first N numbers of the array a key gives, when it has at least N
// elements and those are numbers (strict).
template <std::size_t N>
std::optional<std::array<double, N>> first_numbers(const Context& ctx, std::span<const PsObject> args,
                                                   std::string_view key) {
  const auto a = extract_array(ctx, args, key);
  if (!a || a->size() < N) return std::nullopt;
  std::array<double, N> numbers{};
  for (std::size_t i = 0; i < N; ++i) {
    // One element that is not a number refuses the whole array; no partial result is given.
    if (!(*a)[i].is_number()) return std::nullopt;
    numbers[i] = (*a)[i].number();
  }
  return numbers;
}

}  // namespace mark_capture
}  // namespace

std::expected<MarkValue, std::string> capture(const Context& ctx, const PsObject& value, CaptureBudget& budget) {
  using namespace mark_capture;
  // Three outcomes: nothing for a container, which the caller has to open, or else a finished
  // value or an error. Each call costs one from the count, containers included, so that empty
  // arrays are not free.
  const auto leaf = [&](const PsObject& o) -> std::optional<std::expected<MarkValue, std::string>> {
    if (budget.values == 0) return std::unexpected(std::string("the values are too large"));
    --budget.values;
    // Has to come before the array test: {name} is itself an array and would otherwise be captured
    // as one holding a single name.
    if (const auto r = reference(ctx, o)) {
      if (r->object) return MarkValue{MarkValue::ObjectRef{*r->object}};
      return MarkValue{MarkValue::PageRef{r->page}};
    }
    if (is_array(o) || o.is(ObjType::Dict)) return std::nullopt;
    return simple(ctx, o, budget);
  };
  if (auto l = leaf(value)) return std::move(*l);
  std::vector<Open> stack;
  // The dereference always finds a container here, as leaf returns nothing only for arrays and
  // dictionaries, and open_container takes both.
  stack.push_back(*open_container(ctx, value, budget));
  while (true) {
    Open& top = stack.back();
    // A container with no items left is complete: it is moved out before its entry is popped, then
    // added to the one below or returned. For [1 [2]], 1 joins the outer array, the inner one is
    // opened, takes 2 and joins the outer one, which is then returned.
    if (top.next == top.items.size()) {
      MarkValue done = std::move(top.value);
      stack.pop_back();
      if (stack.empty()) return done;
      add_to(stack.back(), std::move(done));
      continue;
    }
    const PsObject item = top.items[top.next++];
    if (auto l = leaf(item)) {
      if (!*l) return std::unexpected(std::move(l->error()));
      add_to(top, std::move(**l));
      continue;
    }
    // The value itself counts as the first level, so 32 containers may be open at once and a 33rd
    // is refused. This is what stops an array that holds itself.
    if (stack.size() >= kMaxDepth) return std::unexpected(std::string("the values are nested too deeply"));
    // The push may move the stack's entries, so `top` must not be used after it; the next pass
    // fetches it again.
    stack.push_back(*open_container(ctx, item, budget));
  }
}

void scan_key(const Context& ctx, std::span<const PsObject> args, std::string_view key,
              const std::function<bool(const PsObject&)>& take) {
  // The key is looked up without being made a name: if no such name exists, no argument can be it.
  const std::optional<vorn_core::NameId> id = ctx.names.find(key);
  if (!id) return;
  for (std::size_t i = 0; i + 1 < args.size();) {
    if (!args[i].is(ObjType::Name)) {
      ++i;
      continue;
    }
    if (args[i].as_name() == *id && take(args[i + 1])) return;
    // Steps over the value too. In /A /B /C 1, /A is paired with /B and /C with 1, and a scan for
    // /B finds nothing.
    i += 2;
  }
}

std::optional<PsObject> first_value(const Context& ctx, std::span<const PsObject> args, std::string_view key) {
  std::optional<PsObject> out;
  scan_key(ctx, args, key, [&](const PsObject& v) {
    out = v;
    // Accepting whatever comes ends the scan at the first pair. The type is left to the callers:
    // with /Page (x) /Page 3, extract_i32 sees the string and gives nothing.
    return true;
  });
  return out;
}

std::optional<PsObject> first_value_of(const Context& ctx, std::span<const PsObject> args, std::string_view key,
                                       ObjType type) {
  std::optional<PsObject> out;
  scan_key(ctx, args, key, [&](const PsObject& v) {
    // Declining keeps the scan going: /Title 5 /Title (x) gives (x).
    if (!v.is(type)) return false;
    out = v;
    return true;
  });
  return out;
}

std::optional<std::string> extract_string(const Context& ctx, std::span<const PsObject> args, std::string_view key) {
  const auto v = first_value_of(ctx, args, key, ObjType::String);
  if (!v) return std::nullopt;
  return string_text(ctx, *v);
}

std::optional<std::string> extract_name(const Context& ctx, std::span<const PsObject> args, std::string_view key) {
  const auto v = first_value_of(ctx, args, key, ObjType::Name);
  if (!v) return std::nullopt;
  return std::string(name_bytes(ctx, *v));
}

std::optional<std::string> extract_name_text(const Context& ctx, std::span<const PsObject> args,
                                             std::string_view key) {
  const auto v = first_value_of(ctx, args, key, ObjType::Name);
  if (!v) return std::nullopt;
  return name_text(ctx, *v);
}

std::optional<std::string> extract_name_or_string(const Context& ctx, std::span<const PsObject> args,
                                                  std::string_view key) {
  // Two full scans, so the order of the pairs does not matter between the types: /K (a) /K /b
  // gives b.
  if (const auto v = first_value_of(ctx, args, key, ObjType::Name)) return name_text(ctx, *v);
  return extract_string(ctx, args, key);
}

std::optional<bool> extract_bool(const Context& ctx, std::span<const PsObject> args, std::string_view key) {
  const auto v = first_value_of(ctx, args, key, ObjType::Boolean);
  if (!v) return std::nullopt;
  return v->as_bool();
}

std::optional<std::int32_t> extract_i32(const Context& ctx, std::span<const PsObject> args, std::string_view key) {
  const auto v = first_value(ctx, args, key);
  if (!v || !v->is(ObjType::Integer)) return std::nullopt;
  return v->as_int();
}

std::optional<std::vector<PsObject>> extract_array(const Context& ctx, std::span<const PsObject> args,
                                                   std::string_view key) {
  const auto v = first_value(ctx, args, key);
  if (!v || !is_array(*v)) return std::nullopt;
  return elements(ctx, *v);
}

std::optional<vorn_graphics::Quad> extract_rect_array(const Context& ctx, std::span<const PsObject> args,
                                                      std::string_view key) {
  return mark_capture::first_numbers<4>(ctx, args, key);
}

std::optional<vorn_graphics::Rgb3> extract_color(const Context& ctx, std::span<const PsObject> args) {
  return mark_capture::first_numbers<3>(ctx, args, "Color");
}

std::unexpected<std::string> unusable(std::string why) { return std::unexpected(std::move(why)); }

std::string_view name_bytes(const Context& ctx, const PsObject& name) {
  return ctx.names.bytes(name.as_name()).value_or(std::string_view{});
}

std::string name_text(const Context& ctx, const PsObject& name) {
  return vorn_common::lossy_utf8(name_bytes(ctx, name));
}

std::vector<PsObject> elements(const Context& ctx, const PsObject& array) {
  const auto v = ctx.arrays.view(array);
  return {v.begin(), v.end()};
}

std::vector<PsObject> dict_pairs(const Context& ctx, EntityId dict) {
  std::vector<std::pair<std::string, PsObject>> entries;
  ctx.dicts.entry(dict).map.for_each([&](const vorn_core::DictKey& key, const PsObject& value) {
    if (auto k = mark_capture::key_text(ctx, key)) entries.emplace_back(std::move(*k), value);
  });
  // Sorted by bytes so that the result does not depend on the order the dictionary is stored in;
  // add_to relies on this order when it appends.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<PsObject> pairs;
  pairs.reserve(entries.size() * 2);
  for (const auto& [key, value] : entries) {
    // Keys are interned already, or were strings; a string key becomes the
    // name it spells only when that name exists.
    const auto id = ctx.names.find(key);
    // An entry whose string key spells no existing name is dropped, as the context is const here
    // and no name is created.
    if (!id) continue;
    pairs.push_back(PsObject::name(*id));
    pairs.push_back(value);
  }
  return pairs;
}

MarkDict capture_other_keys(const Context& ctx, std::span<const PsObject> args, std::span<const std::string_view> known,
                            MarkScope& scope) {
  MarkDict out;
  for (std::size_t i = 0; i + 1 < args.size();) {
    if (!args[i].is(ObjType::Name)) {
      ++i;
      continue;
    }
    const std::string_view key = name_bytes(ctx, args[i]);
    const PsObject value = args[i + 1];
    i += 2;
    // Tested before the capture, so that a known key or one already taken costs nothing from the
    // budget.
    if (std::find(known.begin(), known.end(), key) != known.end() || vorn_graphics::pdfmark::dict_find(out, key))
      continue;
    // The budget belongs to the whole mark: what one value uses up is missing for the keys after
    // it. A failure only adds a note, and the other keys are still tried.
    auto v = capture(ctx, value, scope.budget);
    if (!v) {
      scope.notes.push_back("/" + vorn_common::lossy_utf8(key) + " left out: " + v.error());
      continue;
    }
    vorn_graphics::pdfmark::dict_put(out, std::string(key), std::move(*v));
  }
  return out;
}

std::optional<Reference> reference(const Context& ctx, const PsObject& value) {
  // Only executable arrays count: [/name] in brackets stays an ordinary array.
  if (!is_array(value) || !value.executable()) return std::nullopt;
  const auto items = ctx.arrays.view(value);
  if (items.empty() || !items[0].is(ObjType::Name)) return std::nullopt;
  const std::string_view name = name_bytes(ctx, items[0]);
  const std::int32_t current = ctx.pdfmarks.current_page();
  // Two elements can only be {Page 3} with an integer; any other pair is no reference and is
  // captured as an array.
  if (items.size() == 2) {
    if (name != "Page" || !items[1].is(ObjType::Integer)) return std::nullopt;
    return Reference{std::nullopt, items[1].as_int()};
  }
  if (items.size() != 1) return std::nullopt;
  if (name == "ThisPage") return Reference{std::nullopt, current};
  if (name == "PrevPage") return Reference{std::nullopt, current - 1};
  // The largest page number stays as it is, because adding one would overflow.
  if (name == "NextPage") return Reference{std::nullopt, current == INT32_MAX ? current : current + 1};
  // At least one digit is required and nothing else may follow: {Page12} is page 12, while {Page}
  // and {Page1x} name objects.
  if (name.size() > 4 && name.starts_with("Page") &&
      std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::int64_t n = 0;
    // Capped at every digit, so that a long run of digits cannot overflow the 64-bit sum: Page12
    // goes through 1 to 12, and Page99999999999 ends at INT32_MAX.
    for (const char c : name.substr(4)) n = std::min<std::int64_t>(n * 10 + (c - '0'), INT32_MAX);
    return Reference{std::nullopt, static_cast<std::int32_t>(n)};
  }
  if (name.empty()) return std::nullopt;
  return Reference{std::string(name), 0};
}

std::string bytes_text(std::span<const std::uint8_t> bytes) {
  // The bytes FE and FF never occur in UTF-8, so the replacement below would destroy the mark.
  // Callers must therefore expect a result that is not UTF-8.
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return std::string(bytes.begin(), bytes.end());
  return vorn_common::lossy_utf8(bytes);
}

std::string string_text(const Context& ctx, const PsObject& string) { return bytes_text(ctx.strings.view(string)); }

void warn(Context& ctx, std::string_view kind, std::string_view text) {
  std::string line = "warning: pdfmark ";
  line += kind;
  line += ": ";
  line += text;
  // The kind is part of the remembered line, so the same text under another kind is still printed.
  if (!ctx.pdfmarks.warnings_given.insert(line).second) return;
  line += '\n';
  // Flushed first, so that the warning appears after the output the job had already produced.
  if (ctx.output) (void)ctx.output->flush();
  write_stderr(ctx, line);
}

void set_pages_shown(Context& ctx, std::uint32_t pages_shown) { ctx.pdfmarks.page_count = pages_shown; }

void marks_written(Context& ctx) { ctx.pdfmarks.file_written(); }

}  // namespace vorn_ops::pdfmark_values
