/*
 * PostScript font operators that find, define, scale, select and compose font dictionaries, taking
 * operands from the operand stack and reporting a Status. Name lookups go through the font loader
 * or the resource dictionaries; scaling derives a new dictionary and leaves the source as it was;
 * setfont stores a font in the graphics state, where currentfont reads it. The selectfont operator
 * chains find, scale and set through the stack. Both definefont and composefont register fonts in
 * the font directory and draw their FIDs from one shared counter. The operators defined here check
 * operand count and types before popping, so an operand of the wrong type is still on the stack
 * when the error is returned.
 */
#include "ops/font/font_ops.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/font_loader.h"
#include "core/glyph_cache.h"
#include "core/graphics_state.h"
#include "ops/op_helpers.h"

namespace vorn_ops::font_ops {

namespace {

using vorn_core::WellKnown;

constexpr Status kInvalidFont = fail(PsError::InvalidFont);

// A push answers false when the stack has no room; this turns that into the stackoverflow status.
Status push_or_overflow(Context& ctx, const PsObject& o) {
  return ctx.op_stack.push(o) ? kStatusOk : kStackOverflow;
}

// The bytes a name or string key stands for (copied: the loader allocates).
std::vector<std::uint8_t> key_bytes(const Context& ctx, const PsObject& key) {
  if (key.is(ObjType::String)) {
    const auto b = ctx.strings.view(key);
    return {b.begin(), b.end()};
  }
  // A name whose bytes cannot be fetched gives an empty key instead of an error.
  const auto text = ctx.names.bytes(key.as_name()).value_or(std::string_view{});
  return {text.begin(), text.end()};
}

bool is_key(const PsObject& o) { return o.is(ObjType::Name) || o.is(ObjType::String); }

Status op_findfont(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject key = ctx.op_stack.peek();
  if (!is_key(key)) return kTypeCheck;
  if (key.is(ObjType::String) && !key.readable()) return kInvalidAccess;
  const auto bytes = key_bytes(ctx, key);
  ctx.op_stack.pop_n(1);
  auto font = vorn_core::font_loader::find_font(ctx, bytes);
  if (!font) return kInvalidFont;
  return push_or_overflow(ctx, *font);
}

// The same lookup as findfont, but a missing font is an answer and not an error: the result is
// "font true" or a lone false. One operand is popped and up to two are pushed, so the stack can
// overflow even though the key had fitted.
Status op_loadfont(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject key = ctx.op_stack.peek();
  if (!is_key(key)) return kTypeCheck;
  const auto bytes = key_bytes(ctx, key);
  ctx.op_stack.pop_n(1);
  auto font = vorn_core::font_loader::find_font(ctx, bytes);
  if (!font) return push_or_overflow(ctx, PsObject::boolean(false));
  VORN_TRY(push_or_overflow(ctx, *font));
  return push_or_overflow(ctx, PsObject::boolean(true));
}

// Drops the directory entry only. The font dictionary itself is not touched, so a font already set
// in the graphics state stays set. Strings are refused here, unlike in findfont.
Status op_undefinefont(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject key = ctx.op_stack.peek();
  if (!key.is(ObjType::Name)) return kTypeCheck;
  ctx.op_stack.pop_n(1);
  ctx.dicts.remove(ctx.well_known_dicts.font_directory, vorn_core::DictKey::name(key.as_name()));
  return kStatusOk;
}

// Shared tail of makefont and scalefont, called once both operands are popped and the matrix is
// plain numbers.
Status finish_copy(Context& ctx, EntityId font, const std::array<double, 6>& m) {
  auto copy = copy_font_with_matrix(ctx, font, m);
  if (!copy) return fail(copy.error());
  return push_or_overflow(ctx, *copy);
}

Status op_makefont(Context& ctx) {
  if (ctx.op_stack.size() < 2) return kStackUnderflow;
  const PsObject m = ctx.op_stack.peek();
  if (!m.is(ObjType::Array)) return kTypeCheck;
  // Exactly six elements are required here, while read_matrix_from_array accepts longer arrays and
  // ignores the rest.
  if (m.view_length() != 6) return kRangeCheck;
  if (!m.readable()) return kInvalidAccess;
  const PsObject font = ctx.op_stack.peek(1);
  if (!font.is(ObjType::Dict)) return kTypeCheck;
  if (!dict_readable(ctx, font.entity())) return kInvalidAccess;
  // The matrix is read before the pop, so an element that is not a number raises typecheck with
  // both operands still in place.
  const auto matrix = read_matrix_from_array(ctx.arrays.view(m));
  if (!matrix) return fail(matrix.error());
  ctx.op_stack.pop_n(2);
  return finish_copy(ctx, font.entity(), *matrix);
}

Status op_scalefont(Context& ctx) {
  if (ctx.op_stack.size() < 2) return kStackUnderflow;
  const PsObject s = ctx.op_stack.peek();
  if (!s.is_number()) return kTypeCheck;
  const PsObject font = ctx.op_stack.peek(1);
  if (!font.is(ObjType::Dict)) return kTypeCheck;
  if (!dict_readable(ctx, font.entity())) return kInvalidAccess;
  const double v = s.number();
  ctx.op_stack.pop_n(2);
  // Scaling is makefont with a uniform matrix: 12 scalefont does the same as [12 0 0 12 0 0]
  // makefont.
  return finish_copy(ctx, font.entity(), {v, 0, 0, v, 0, 0});
}

Status op_setfont(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject font = ctx.op_stack.peek();
  if (!font.is(ObjType::Dict)) return kTypeCheck;
  if (!dict_readable(ctx, font.entity())) return kInvalidAccess;
  ctx.op_stack.pop_n(1);
  ctx.gstate.font = font;
  return kStatusOk;
}

Status op_currentfont(Context& ctx) {
  // No font has been set in this graphics state yet, so there is nothing to push.
  if (!ctx.gstate.font) return kInvalidFont;
  return push_or_overflow(ctx, *ctx.gstate.font);
}

// Needs at least two objects on the stack; the caller checks that.
void swap_top(Context& ctx) { std::swap(ctx.op_stack.peek_mut(0), ctx.op_stack.peek_mut(1)); }

Status op_selectfont(Context& ctx) {
  if (ctx.op_stack.size() < 2) return kStackUnderflow;
  if (!ctx.op_stack.peek().is_number() || !is_key(ctx.op_stack.peek(1))) return kTypeCheck;
  // The stack goes from "key size" to "size key", findfont turns that into "size font", and the
  // second swap gives "font size", the order scalefont expects. The scaled font it leaves is what
  // setfont consumes.
  swap_top(ctx);
  VORN_TRY(op_findfont(ctx));
  swap_top(ctx);
  VORN_TRY(op_scalefont(ctx));
  return op_setfont(ctx);
}

std::string key_text(const Context& ctx, const PsObject& key) {
  const auto b = key_bytes(ctx, key);
  return {b.begin(), b.end()};
}

// A CMap's WMode as an integer: reals truncated toward zero and clamped,
// NaN as 0.
std::int32_t cmap_wmode(const Context& ctx, const PsObject& cmap) {
  if (!cmap.is(ObjType::Dict)) return 0;
  const auto w = ctx.dicts.get(cmap.entity(), ctx.well_known(WellKnown::WMode));
  if (!w) return 0;
  if (w->is(ObjType::Integer)) return w->as_int();
  if (!w->is(ObjType::Real)) return 0;
  const double v = w->number();
  // NaN must be caught before the clamp, which would pass it through to a cast with no defined
  // result.
  if (std::isnan(v)) return 0;
  // The clamp keeps the cast within the range of the integer: 1.9 gives 1, and 3e9 gives
  // 2147483647.
  return static_cast<std::int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

// An instance of the category by findresource, which loads it from the
// resource files when it is not defined yet; nothing when that fails.
// With `status_first` only an instance resourcestatus knows is looked for
// (the Font category answers a missing font with its default font). The
// lookup runs PostScript, which may leave anything on the operand stack
// when it fails: the stack is cut back to its depth before the run.
std::expected<std::optional<PsObject>, Status> composefont_resource(Context& ctx, std::string_view category,
                                                                    const PsObject& key, bool status_first = false) {
  // An instance already defined is returned at once, without running any PostScript.
  if (auto found = find_resource_direct(ctx, category, key_text(ctx, key))) return found;
  const auto op = [&](std::string_view name) { return PsObject::name(ctx.names.intern(name), true); };
  const PsObject category_name = PsObject::name(ctx.names.intern(category));
  std::expected<PsObject, PsError> proc = std::unexpected(PsError::VMError);
  // When the resource is known, resourcestatus leaves two values and true; "if" takes the true,
  // the two pops drop the values, and findresource leaves the instance. When it is unknown, only
  // false is pushed and "if" consumes it, so the stack ends at its starting depth and nothing is
  // found.
  if (status_first) {
    // key category resourcestatus { pop pop key category findresource } if
    const PsObject found_items[5] = {op("pop"), op("pop"), key, category_name, op("findresource")};
    auto found_proc = ctx.new_array(found_items);
    if (!found_proc) return std::unexpected(fail(found_proc.error()));
    const PsObject items[5] = {key, category_name, op("resourcestatus"), found_proc->cvx(), op("if")};
    proc = ctx.new_array(items);
  } else {
    const PsObject items[3] = {key, category_name, op("findresource")};
    proc = ctx.new_array(items);
  }
  if (!proc) return std::unexpected(fail(proc.error()));
  const std::size_t depth = ctx.op_stack.size();
  const Status s = ctx.exec_sync(proc->cvx());
  std::optional<PsObject> found;
  // The depth test keeps an operand that was there before the run from being taken for the result.
  if (s == kStatusOk && ctx.op_stack.size() > depth && ctx.op_stack.peek().is(ObjType::Dict))
    found = ctx.op_stack.peek();
  ctx.op_stack.truncate(depth);
  // A quit has to reach the caller so that the program ends. Other failures of the run count as
  // "not found".
  if (s == fail(PsError::Quit)) return std::unexpected(s);
  return found;
}

Status op_composefont(Context& ctx) {
  if (ctx.op_stack.size() < 3) return kStackUnderflow;
  const PsObject array = ctx.op_stack.peek();
  if (!array.is(ObjType::Array)) return kTypeCheck;
  const PsObject key = ctx.op_stack.peek(2);
  if (!is_key(key)) return kTypeCheck;
  const PsObject cmap_operand = ctx.op_stack.peek(1);
  PsObject cmap;
  if (is_key(cmap_operand)) {
    const auto found = composefont_resource(ctx, "CMap", cmap_operand);
    // An error here means a quit or a failed allocation; a CMap that is merely missing comes back
    // empty and becomes undefinedresource.
    if (!found) return found.error();
    if (!*found) return fail(PsError::UndefinedResource);
    cmap = **found;
  } else if (cmap_operand.is(ObjType::Dict)) {
    cmap = cmap_operand;
  } else {
    return kTypeCheck;
  }
  std::vector<PsObject> descendants;
  {
    // The elements are copied because the lookups in the loop can run PostScript, which may
    // allocate or change arrays while a view into them is in use.
    const std::vector<PsObject> elements(ctx.arrays.view(array).begin(), ctx.arrays.view(array).end());
    for (const PsObject& e : elements) {
      if (e.is(ObjType::Dict)) {
        descendants.push_back(e);
      } else if (is_key(e)) {
        const std::string text = key_text(ctx, e);
        // Instances already defined in either category are tried before anything is loaded, so a
        // defined Font wins over a CIDFont of the same name that would still have to be loaded.
        auto found = find_resource_direct(ctx, "CIDFont", text);
        if (!found) found = find_resource_direct(ctx, "Font", text);
        // A CIDFont not used yet is loaded from its resource file, a font
        // not loaded yet as findfont would load it (the built-in and the
        // installed fonts), but never in place of one that is missing.
        for (const bool font_category : {false, true}) {
          if (found) break;
          const auto loaded = composefont_resource(ctx, font_category ? "Font" : "CIDFont", e, font_category);
          if (!loaded) return loaded.error();
          found = *loaded;
        }
        if (!found) return fail(PsError::UndefinedResource);
        descendants.push_back(*found);
      } else {
        return kTypeCheck;
      }
    }
  }
  // A string key is interned, so FontName and both registrations below use a name whichever form
  // the operand had.
  const vorn_core::NameId name = key.is(ObjType::Name) ? key.as_name() : ctx.names.intern(key_bytes(ctx, key));
  ctx.op_stack.pop_n(3);

  const auto n = static_cast<std::int32_t>(descendants.size());
  std::vector<PsObject> codes;
  codes.reserve(descendants.size());
  // Encoding is the identity: three descendants give [0 1 2], so font number i selects element i
  // of FDepVector.
  for (std::int32_t i = 0; i < n; ++i) codes.push_back(PsObject::integer(i));
  const PsObject matrix_values[6] = {PsObject::real(1.0), PsObject::real(0.0), PsObject::real(0.0),
                                     PsObject::real(1.0), PsObject::real(0.0), PsObject::real(0.0)};
  auto matrix = ctx.new_array(matrix_values);
  if (!matrix) return fail(matrix.error());
  auto encoding = ctx.new_array(codes);
  if (!encoding) return fail(encoding.error());
  auto fdepvector = ctx.new_array(descendants);
  if (!fdepvector) return fail(fdepvector.error());
  const PsObject font = ctx.new_dict(12, "type0font");
  const EntityId fd = font.entity();
  const auto put = [&](std::string_view k, const PsObject& v) { ctx.dicts.put(fd, ctx.names.intern(k), v); };
  put("FontType", PsObject::integer(0));
  put("FMapType", PsObject::integer(9));
  put("FontMatrix", *matrix);
  put("Encoding", *encoding);
  put("FDepVector", *fdepvector);
  put("CMap", cmap);
  put("FontName", PsObject::name(name));
  put("WMode", PsObject::integer(cmap_wmode(ctx, cmap)));
  put("FID", PsObject::font(ctx.next_font_id++));
  // The allocation mode in force decides which resource dictionary receives the font;
  // find_resource_direct searches both.
  const EntityId resources = ctx.vm_global ? ctx.well_known_dicts.global_resources : ctx.well_known_dicts.local_resources;
  const vorn_core::NameId font_category = ctx.names.intern("Font");
  auto instances = ctx.dicts.get(resources, font_category);
  // The Font category dictionary is created on first use, and also replaces an entry that is not a
  // dictionary.
  if (!instances || !instances->is(ObjType::Dict)) {
    instances = ctx.new_dict(20, "font_res_cat");
    ctx.define_lasting(resources, vorn_core::DictKey::name(font_category), *instances);
  }
  const auto font_key = vorn_core::DictKey::name(name);
  // The font is entered under the same key in the font directory and in the Font category, where
  // find_resource_direct will find it for a later composefont.
  ctx.define_lasting(ctx.well_known_dicts.font_directory, font_key, font);
  ctx.define_lasting(instances->entity(), font_key, font);
  return push_or_overflow(ctx, font);
}

// Operator names and their handlers. Both currentfont and rootfont share one handler, so they push
// the same font.
constexpr OpDef kDefinitions[] = {
    {".loadfont", op_loadfont},     {"definefont", op_definefont},   {"undefinefont", op_undefinefont},
    {"findfont", op_findfont},      {"scalefont", op_scalefont},     {"makefont", op_makefont},
    {"setfont", op_setfont},        {"currentfont", op_currentfont}, {"rootfont", op_currentfont},
    {"selectfont", op_selectfont},  {"composefont", op_composefont}, {".cff_startdata", op_cff_startdata},
    {".cid_startdata", op_cid_startdata},
};

}  // namespace

// Registers the caller's own dictionary, not a copy, and pushes it back. The key may be anything
// make_dict_key accepts, not just a name or string.
Status op_definefont(Context& ctx) {
  if (ctx.op_stack.size() < 2) return kStackUnderflow;
  const PsObject font = ctx.op_stack.peek();
  if (!font.is(ObjType::Dict)) return kTypeCheck;
  auto key = ctx.make_dict_key(ctx.op_stack.peek(1));
  if (!key) return fail(key.error());
  ctx.op_stack.pop_n(2);
  const vorn_core::NameId fid = ctx.well_known(WellKnown::FID);
  // An FID is added only when there is none, so defining one dictionary under a second key keeps
  // its number.
  if (!ctx.dicts.get(font.entity(), fid)) ctx.dicts.put(font.entity(), fid, PsObject::font(ctx.next_font_id++));
  ctx.define_lasting(ctx.well_known_dicts.font_directory, *key, font);
  return push_or_overflow(ctx, font);
}

// Fewer than six elements is a rangecheck and a non-number among the first six a typecheck; later
// elements are ignored.
std::expected<std::array<double, 6>, PsError> read_matrix_from_array(std::span<const PsObject> elements) {
  if (elements.size() < 6) return std::unexpected(PsError::RangeCheck);
  std::array<double, 6> m{};
  for (std::size_t i = 0; i < 6; ++i) {
    if (!elements[i].is_number()) return std::unexpected(PsError::TypeCheck);
    m[i] = elements[i].number();
  }
  return m;
}

std::expected<PsObject, PsError> copy_font_with_matrix(Context& ctx, EntityId font,
                                                       const std::array<double, 6>& matrix) {
  const vorn_core::NameId fm_key = ctx.well_known(WellKnown::FontMatrix);
  const auto fm_obj = ctx.dicts.get(font, fm_key);
  if (!fm_obj || !fm_obj->is(ObjType::Array)) return std::unexpected(PsError::InvalidFont);
  const auto fm = read_matrix_from_array(ctx.arrays.view(*fm_obj));
  if (!fm) return std::unexpected(fm.error());
  using vorn_geometry::Matrix;
  const Matrix f{(*fm)[0], (*fm)[1], (*fm)[2], (*fm)[3], (*fm)[4], (*fm)[5]};
  const Matrix m{matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5]};
  // The operand order matters, since matrix products do not commute. With a FontMatrix of [0.001 0
  // 0 0.001 0 0], a scale of 12 gives [0.012 0 0 0.012 0 0].
  const Matrix n = m.multiply(f);
  const PsObject values[6] = {PsObject::real(n.a),  PsObject::real(n.b),  PsObject::real(n.c),
                              PsObject::real(n.d),  PsObject::real(n.tx), PsObject::real(n.ty)};
  const auto stamp = ctx.save_stack.stamp();
  // The product goes into a new array because the copy shares its values with the source: writing
  // into the existing array would rescale the source font too.
  auto array = ctx.arrays.allocate_from_with(values, stamp, false);
  if (!array) return std::unexpected(array.error());
  const EntityId copy = ctx.dicts.allocate_with(ctx.dicts.max_length(font), "font", stamp, false);
  // One pass: the key table is copied whole, its values shared.
  ctx.dicts.entry_mut(copy).map = ctx.dicts.entry(font).map;
  ctx.dicts.put(copy, fm_key, PsObject::array(*array, 0, 6));
  // Without the source's FID, a later definefont gives the copy a number of its own.
  ctx.dicts.remove(copy, vorn_core::DictKey::name(ctx.well_known(WellKnown::FID)));
  // Origins are kept flat: if font 8 is scaled from 7, and 9 from 8, both record 7. A font with no
  // record counts as its own origin.
  const auto from = ctx.glyph_cache_origin.find(font);
  ctx.glyph_cache_origin.emplace(copy, vorn_core::GlyphCacheOrigin{from != ctx.glyph_cache_origin.end() ? from->second.origin : font});
  return PsObject::dict(copy);
}

// Looks only at instances already defined and runs no PostScript. Local resources come first, so a
// local instance hides a global one with the same key. A category that is absent or not a
// dictionary is skipped, and the value found is returned whatever its type.
std::optional<PsObject> find_resource_direct(Context& ctx, std::string_view category, std::string_view key) {
  const vorn_core::NameId cat = ctx.names.intern(category);
  const vorn_core::NameId k = ctx.names.intern(key);
  for (EntityId resources : {ctx.well_known_dicts.local_resources, ctx.well_known_dicts.global_resources}) {
    const auto instances = ctx.dicts.get(resources, cat);
    if (!instances || !instances->is(ObjType::Dict)) continue;
    if (auto v = ctx.dicts.get(instances->entity(), k)) return v;
  }
  return std::nullopt;
}

std::span<const OpDef> definitions() { return kDefinitions; }

}  // namespace vorn_ops::font_ops
