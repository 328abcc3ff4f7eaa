#include "ops/language/resource_ops.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/file_store.h"
#include "fonts/system_fonts.h"
#include "ops/language/dict_ops.h"
#include "ops/op_helpers.h"

namespace vorn_ops::resource_ops {

using vorn_core::DictKey;
using vorn_core::NameId;
using vorn_core::WellKnown;

namespace {
namespace resource_lookup {

constexpr Status kUndefinedResource = fail(PsError::UndefinedResource);

// The per-category dictionary of GlobalResources or LocalResources, when
// the entry exists and is a dictionary.
std::optional<EntityId> category_dict(const Context& ctx, EntityId resources, NameId category) {
  const auto v = ctx.dicts.get(resources, category);
  if (!v || !v->is(ObjType::Dict)) return std::nullopt;
  return v->entity();
}

// The same, made (capacity 20, not stamped with a save: it outlives every
// restore) and stored under the category when missing.
EntityId ensure_category_dict(Context& ctx, EntityId resources, NameId category, bool global, std::string_view label) {
  if (auto d = category_dict(ctx, resources, category)) return *d;
  const EntityId d = global ? ctx.dicts.global.allocate(20, label) : ctx.dicts.local.allocate(20, label);
  ctx.dicts.put(resources, category, PsObject::dict(d));
  ctx.forget_name(category);
  return d;
}

// The implementation dictionary of a registered category.
std::optional<EntityId> implementation(const Context& ctx, NameId category) {
  const auto v = ctx.dicts.get(ctx.well_known_dicts.category_registry, category);
  if (!v || !v->is(ObjType::Dict)) return std::nullopt;
  return v->entity();
}

// The category's procedure of that name: an executable array or packed
// array; anything else (Generic's operators among them) means the built-in
// handling.
std::optional<PsObject> procedure(const Context& ctx, EntityId impl, WellKnown which) {
  const auto v = ctx.dicts.get(impl, ctx.well_known(which));
  if (!v || !v->is_array_like() || !v->executable()) return std::nullopt;
  return *v;
}

// Whether a category procedure can be called: room for the DictPop entry
// and the procedure, and for the category dictionary.
Status can_call(const Context& ctx) {
  if (!ctx.exec_stack.has_room(2)) return kStackOverflow;
  if (ctx.dict_stack.size() >= dict_ops::kMaxDictStack) return fail(PsError::DictStackOverflow);
  return kStatusOk;
}

// Hands the call to the category procedure: the category operand goes,
// the category dictionary becomes the current dictionary until the DictPop
// entry below the procedure (or the procedure's own `end`) removes it.
Status call_procedure(Context& ctx, EntityId impl, const PsObject& proc) {
  VORN_TRY(can_call(ctx));
  ctx.op_stack.pop_n(1);
  ctx.dict_stack.push_back(impl);
  ctx.bump_generation();
  (void)ctx.exec_stack.push(PsObject::dict_pop(impl));
  (void)ctx.exec_stack.push(proc);
  return kStatusOk;
}

// The instance under the key in the category's dictionary: LocalResources
// first when `local_first`, then GlobalResources.
std::optional<PsObject> lookup(const Context& ctx, NameId category, const DictKey& key, bool local_first) {
  const auto& wk = ctx.well_known_dicts;
  if (local_first)
    if (auto d = category_dict(ctx, wk.local_resources, category))
      if (auto v = ctx.dicts.get(*d, key)) return v;
  if (auto d = category_dict(ctx, wk.global_resources, category))
    if (auto v = ctx.dicts.get(*d, key)) return v;
  return std::nullopt;
}

std::string_view name_bytes(const Context& ctx, NameId id) { return ctx.names.bytes(id).value_or(""); }

bool bytes_less(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// defineresource's dictionary key: its FontName, else its FID, else a name
// of the digits of its handle, which then becomes its FontName too. The
// FontName is written (after the copy-on-write step) only when `commit`.
std::expected<PsObject, Status> key_for_dict(Context& ctx, const PsObject& dict, bool commit) {
  const EntityId d = dict.entity();
  if (auto v = ctx.dicts.get(d, ctx.well_known(WellKnown::FontName))) return *v;
  if (auto v = ctx.dicts.get(d, ctx.well_known(WellKnown::FID))) return *v;
  const PsObject name = PsObject::name(ctx.names.intern(std::to_string(d.raw)));
  if (commit) {
    if (auto r = ctx.cow_check_dict(d); !r) return std::unexpected(fail(r.error()));
    ctx.dicts.put(d, ctx.well_known(WellKnown::FontName), name);
    ctx.forget_name(ctx.well_known(WellKnown::FontName));
  }
  return name;
}

}  // namespace resource_lookup
}  // namespace

bool template_matches(std::span<const std::uint8_t> name, std::span<const std::uint8_t> pattern) {
  std::size_t n = 0, t = 0;
  std::size_t star = std::string::npos, mark = 0;
  while (n < name.size()) {
    if (t < pattern.size() && pattern[t] == '*') {
      star = t++;
      mark = n;
    } else if (t < pattern.size() && (pattern[t] == '?' || pattern[t] == name[n])) {
      ++n;
      ++t;
    } else if (star != std::string::npos) {
      t = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (t < pattern.size() && pattern[t] == '*') ++t;
  return t == pattern.size();
}

Status op_findresource(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject cat = st.peek(0);
  if (!cat.is(ObjType::Name)) return kTypeCheck;
  const NameId category = cat.as_name();
  if (category == ctx.well_known(WellKnown::Category)) {
    auto k = ctx.make_dict_key(st.peek(1));
    if (!k) return fail(k.error());
    const auto v = ctx.dicts.get(ctx.well_known_dicts.category_registry, *k);
    if (!v) return resource_lookup::kUndefinedResource;
    st.pop_n(2);
    (void)st.push(*v);
    return kStatusOk;
  }
  const auto impl = resource_lookup::implementation(ctx, category);
  if (!impl) return resource_lookup::kUndefinedResource;
  if (auto proc = resource_lookup::procedure(ctx, *impl, WellKnown::FindResource))
    return resource_lookup::call_procedure(ctx, *impl, *proc);
  auto k = ctx.make_dict_key(st.peek(1));
  if (!k) return fail(k.error());
  // Global allocation mode sees only global definitions.
  const auto v = resource_lookup::lookup(ctx, category, *k, !ctx.vm_global);
  if (!v) return resource_lookup::kUndefinedResource;
  st.pop_n(2);
  (void)st.push(*v);
  return kStatusOk;
}

Status op_defineresource(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 3) return kStackUnderflow;
  const PsObject cat = st.peek(0);
  if (!cat.is(ObjType::Name)) return kTypeCheck;
  const NameId category = cat.as_name();
  const PsObject instance = st.peek(1);
  PsObject key = st.peek(2);

  if (category == ctx.well_known(WellKnown::Category)) {
    if (key.is(ObjType::Dict)) {
      auto named = resource_lookup::key_for_dict(ctx, key, false);
      if (!named) return named.error();
      key = *named;
    }
    auto k = ctx.make_dict_key(key);
    if (!k) return fail(k.error());
    // The implementation dictionary records its own name; the registry is
    // written directly.
    if (instance.is(ObjType::Dict))
      if (auto r = ctx.cow_check_dict(instance.entity()); !r) return fail(r.error());
    if (st.peek(2).is(ObjType::Dict))
      if (auto named = resource_lookup::key_for_dict(ctx, st.peek(2), true); !named) return named.error();
    const PsObject recorded = key.is(ObjType::String) ? PsObject::name(std::get<DictKey::Name>(k->v).id) : key;
    st.pop_n(3);
    if (instance.is(ObjType::Dict)) {
      ctx.dicts.put(instance.entity(), ctx.well_known(WellKnown::Category), recorded);
      ctx.forget_name(ctx.well_known(WellKnown::Category));
    }
    // The registry outlives restore: so must the category's dictionary.
    ctx.define_lasting(ctx.well_known_dicts.category_registry, *k, instance);
    (void)st.push(instance);
    return kStatusOk;
  }

  const auto impl = resource_lookup::implementation(ctx, category);
  if (!impl) return resource_lookup::kUndefinedResource;
  const auto proc = resource_lookup::procedure(ctx, *impl, WellKnown::DefineResource);
  if (key.is(ObjType::Dict)) {
    auto named = resource_lookup::key_for_dict(ctx, key, false);
    if (!named) return named.error();
    if (proc) {
      VORN_TRY(resource_lookup::can_call(ctx));
    } else if (auto k = ctx.make_dict_key(*named); !k) {
      return fail(k.error());
    }
    if (auto r = resource_lookup::key_for_dict(ctx, key, true); !r) return r.error();
    st.peek_mut(2) = *named;
  }
  if (proc) return resource_lookup::call_procedure(ctx, *impl, *proc);
  return defineresource_direct(ctx, category);
}

Status defineresource_direct(Context& ctx, NameId category) {
  Stack& st = ctx.op_stack;
  if (st.size() < 3) return kStackUnderflow;
  auto k = ctx.make_dict_key(st.peek(2));
  if (!k) return fail(k.error());
  const PsObject instance = st.peek(1);
  st.pop_n(3);
  const auto& wk = ctx.well_known_dicts;
  const EntityId resources = ctx.vm_global ? wk.global_resources : wk.local_resources;
  // Made local in either half, as the definition step always has.
  const EntityId d = resource_lookup::ensure_category_dict(ctx, resources, category, false, "resource_cat");
  // The definition outlives restore, and so must the instance with all it
  // refers to.
  ctx.define_lasting(d, *k, instance);
  (void)st.push(instance);
  return kStatusOk;
}

Status op_undefineresource(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject cat = st.peek(0);
  if (!cat.is(ObjType::Name)) return kTypeCheck;
  const NameId category = cat.as_name();
  const auto impl = resource_lookup::implementation(ctx, category);
  if (!impl) return resource_lookup::kUndefinedResource;
  if (auto proc = resource_lookup::procedure(ctx, *impl, WellKnown::UndefineResource))
    return resource_lookup::call_procedure(ctx, *impl, *proc);
  auto k = ctx.make_dict_key(st.peek(1));
  if (!k) return fail(k.error());
  st.pop_n(2);
  // Both halves, whatever the allocation mode.
  const auto& wk = ctx.well_known_dicts;
  if (auto d = resource_lookup::category_dict(ctx, wk.local_resources, category)) ctx.dicts.remove(*d, *k);
  if (auto d = resource_lookup::category_dict(ctx, wk.global_resources, category)) ctx.dicts.remove(*d, *k);
  ctx.forget_key(*k);
  return kStatusOk;
}

Status op_resourcestatus(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 2) return kStackUnderflow;
  const PsObject cat = st.peek(0);
  if (!cat.is(ObjType::Name)) return kTypeCheck;
  const NameId category = cat.as_name();
  if (const auto impl = resource_lookup::implementation(ctx, category))
    if (auto proc = resource_lookup::procedure(ctx, *impl, WellKnown::ResourceStatus))
      return resource_lookup::call_procedure(ctx, *impl, *proc);
  auto k = ctx.make_dict_key(st.peek(1));
  if (!k) return fail(k.error());
  const bool found = resource_lookup::lookup(ctx, category, *k, true).has_value();
  if (found && !st.has_room(1)) return kStackOverflow;
  st.pop_n(2);
  if (found) {
    (void)st.push(PsObject::integer(1));
    (void)st.push(PsObject::integer(15000));
  }
  (void)st.push(PsObject::boolean(found));
  return kStatusOk;
}

namespace {
namespace resource_lookup {

// The base name of a font file whose extension is one the Font category
// searches (its ResourceExtensions), else nothing.
std::optional<std::string> font_file_name(const std::vector<std::string>& extensions, std::string_view file) {
  if (file.find('/') != std::string_view::npos) return std::nullopt;
  for (const std::string& ext : extensions)
    if (file.size() > ext.size() && file.ends_with(ext)) return std::string(file.substr(0, file.size() - ext.size()));
  return std::nullopt;
}

// The fonts the Font category finds outside VM: the built-in font files,
// the names FontSubstitutions maps to one of them, and the installed
// fonts.
std::vector<std::string> external_fonts(Context& ctx, EntityId impl) {
  std::vector<std::string> extensions;
  if (const auto exts = ctx.dicts.get(impl, ctx.names.intern(std::string_view("ResourceExtensions")));
      exts && exts->is_array_like())
    for (const PsObject& e : ctx.arrays.view(*exts))
      if (e.is(ObjType::String)) {
        const auto b = ctx.strings.view(e);
        extensions.emplace_back(b.begin(), b.end());
      }
  std::set<std::string, std::less<>> files;
  for (const std::string& f : ctx.files.embedded_names("resources/Font/"))
    if (auto n = font_file_name(extensions, f)) files.insert(std::move(*n));
  std::vector<std::string> out(files.begin(), files.end());
  const auto subs = ctx.dicts.get(ctx.well_known_dicts.userdict, ctx.names.intern(std::string_view("FontSubstitutions")));
  if (subs && subs->is(ObjType::Dict))
    for (const DictKey& k : ctx.dicts.keys(subs->entity())) {
      const auto* n = std::get_if<DictKey::Name>(&k.v);
      const auto to = n ? ctx.dicts.get(subs->entity(), n->id) : std::nullopt;
      if (!to || !to->is(ObjType::Name) || !files.contains(name_bytes(ctx, to->as_name()))) continue;
      out.emplace_back(name_bytes(ctx, n->id));
    }
  for (const auto& [name, path] : vorn_fonts::system_fonts::get_system_font_cache().iter()) out.push_back(name);
  return out;
}

}  // namespace resource_lookup
}  // namespace

Status op_resourceforall(Context& ctx) {
  Stack& st = ctx.op_stack;
  if (st.size() < 4) return kStackUnderflow;
  const PsObject cat = st.peek(0), scratch = st.peek(1), proc = st.peek(2), templ = st.peek(3);
  if (!cat.is(ObjType::Name)) return kTypeCheck;
  if (!scratch.is(ObjType::String)) return kTypeCheck;
  if (!proc.is_array_like() || !proc.executable()) return kTypeCheck;
  if (!templ.is(ObjType::String)) return kTypeCheck;
  // The names are written into the scratch string: like any string write
  // it needs unlimited access (a read-only string stays as it is), and the
  // template must be readable.
  if (!scratch.writable() || !templ.readable()) return kInvalidAccess;
  const auto tb = ctx.strings.view(templ);
  const std::vector<std::uint8_t> pattern(tb.begin(), tb.end());
  st.pop_n(4);

  const NameId category = cat.as_name();
  const auto& wk = ctx.well_known_dicts;
  std::vector<NameId> names;
  std::unordered_set<NameId> seen;
  auto collect = [&](std::optional<EntityId> d) {
    if (!d) return;
    for (const DictKey& k : ctx.dicts.keys(*d)) {
      const auto* n = std::get_if<DictKey::Name>(&k.v);
      if (n && seen.insert(n->id).second) names.push_back(n->id);
    }
  };
  collect(resource_lookup::category_dict(ctx, wk.global_resources, category));
  if (!ctx.vm_global) collect(resource_lookup::category_dict(ctx, wk.local_resources, category));
  if (const auto font = ctx.names.find(std::string_view("Font")); font && category == *font) {
    const auto fd = ctx.dicts.get(wk.systemdict, ctx.well_known(WellKnown::FontDirectory));
    if (fd && fd->is(ObjType::Dict)) collect(fd->entity());
    if (const auto impl = resource_lookup::implementation(ctx, category))
      for (const std::string& n : resource_lookup::external_fonts(ctx, *impl)) {
        const NameId id = ctx.names.intern(n);
        if (seen.insert(id).second) names.push_back(id);
      }
  }
  std::erase_if(names, [&](NameId id) {
    const std::string_view b = resource_lookup::name_bytes(ctx, id);
    return !template_matches(std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()), pattern);
  });
  std::stable_sort(names.begin(), names.end(), [&](NameId a, NameId b) {
    return resource_lookup::bytes_less(resource_lookup::name_bytes(ctx, a), resource_lookup::name_bytes(ctx, b));
  });

  for (const NameId id : names) {
    const std::string_view b = resource_lookup::name_bytes(ctx, id);
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(b.size(), scratch.view_length()));
    // Re-read through the handle every time: the procedure may have grown
    // the string store.
    // Checked each time: the procedure may have begun a save.
    if (auto r = ctx.cow_check_string(scratch.entity(), scratch.view_offset(), n); !r) return fail(r.error());
    if (n > 0) std::memcpy(ctx.strings.get_mut(scratch.entity(), scratch.view_offset(), n).data(), b.data(), n);
    PsObject piece = scratch.subview(0, n);
    piece.set_access(vorn_core::attr::kUnlimited);
    if (!st.push(piece)) return kStackOverflow;
    const Status s = ctx.exec_sync(proc);
    if (s == fail(PsError::Exit)) return kStatusOk;
    if (s != kStatusOk) return s;
  }
  return kStatusOk;
}

namespace {
namespace resource_lookup {

// globalresourcedict and localresourcedict: the category's dictionary of
// that half, made when missing, and true.
Status half_dict(Context& ctx, bool global) {
  Stack& st = ctx.op_stack;
  if (st.empty()) return kStackUnderflow;
  const PsObject cat = st.peek();
  if (!cat.is(ObjType::Name)) return kTypeCheck;
  if (!st.has_room(1)) return kStackOverflow;
  const auto& wk = ctx.well_known_dicts;
  const EntityId d = global ? ensure_category_dict(ctx, wk.global_resources, cat.as_name(), true, "global_res_cat")
                            : ensure_category_dict(ctx, wk.local_resources, cat.as_name(), false, "local_res_cat");
  st.peek_mut() = PsObject::dict(d);
  (void)st.push(PsObject::boolean(true));
  return kStatusOk;
}

}  // namespace resource_lookup
}  // namespace

Status op_globalresourcedict(Context& ctx) { return resource_lookup::half_dict(ctx, true); }
Status op_localresourcedict(Context& ctx) { return resource_lookup::half_dict(ctx, false); }

Status op_categoryimpdict(Context& ctx) {
  return ctx.op_stack.push(PsObject::dict(ctx.well_known_dicts.category_registry)) ? kStatusOk : kStackOverflow;
}

namespace {
constexpr OpDef kResourceDefinitions[] = {
    {"findresource", op_findresource},
    {"defineresource", op_defineresource},
    {"undefineresource", op_undefineresource},
    {"resourcestatus", op_resourcestatus},
    {"resourceforall", op_resourceforall},
    {"globalresourcedict", op_globalresourcedict},
    {"localresourcedict", op_localresourcedict},
    {"categoryimpdict", op_categoryimpdict},
};
}  // namespace

std::span<const OpDef> definitions() { return kResourceDefinitions; }

}  // namespace vorn_ops::resource_ops
