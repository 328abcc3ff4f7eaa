/*
 * Turns a colour space operand into a ColorSpace value and answers questions about such a value:
 * its component count, its inks, its starting colour. An operand goes through
 * resolve_color_space_from_obj, which finds the family number and hands arrays to array_space, and
 * from there to the parser of that family. That number is the thread through the code: it indexes
 * the name table, equals the variant's alternative number and drives the switches. An Indexed
 * space with a lookup procedure has an empty byte table until resolve_indexed_proc_lookup is run
 * on it. Failures come back as PsError values.
 */
#include "ops/color/color_spaces.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <variant>

#include "common/numeric.h"
#include "common/to_byte.h"
#include "core/file_store.h"
#include "graphics/icc.h"
#include "graphics/paint_state.h"
#include "ops/op_helpers.h"

namespace vorn_ops::color_spaces {

using vorn_graphics::CieAbcParams;
using vorn_graphics::CieAParams;
using vorn_graphics::CieDefgParams;
using vorn_graphics::CieDefParams;
using vorn_graphics::DeviceColor;

namespace {

// By variant number.
constexpr std::string_view kFamilyNames[] = {
    "DeviceGray", "DeviceRGB",    "DeviceCMYK", "Indexed",  "CIEBasedABC", "CIEBasedA",
    "CIEBasedDEF", "CIEBasedDEFG", "ICCBased",   "Separation", "DeviceN",     "Pattern",
};
// Catches a family added to the variant but not to the table, or the reverse. Only the counts are
// compared, so the order of the names has to be kept equal to the variant's by hand.
static_assert(std::size(kFamilyNames) == std::variant_size_v<ColorSpace::Variant>);

// These number the alternatives of ColorSpace::Variant and the entries of kFamilyNames at once;
// moving an alternative means changing all three together. The device kinds 0 to 2 are written as
// plain numbers below.
constexpr std::size_t kIndexed = 3, kCieAbc = 4, kCieA = 5, kCieDef = 6, kCieDefg = 7, kIccBased = 8,
                      kSeparation = 9, kDeviceN = 10;

// Has entries for kinds 0 to 2 only, so a kind must be known to be a device kind, or be replaced
// by 0, before it is used as an index here.
constexpr std::uint32_t kDeviceComponents[] = {1, 3, 4};

namespace space_arrays {

// The unexpected value converts to any std::expected whose error type is PsError, so the parsers
// can share it whatever they return.
std::unexpected<PsError> error(PsError e) { return std::unexpected(e); }

// The family a name object stands for.
std::optional<std::size_t> kind_of_name(const vorn_core::NameTable& names, const PsObject& o) {
  // A non-name and a name of no known family both give nothing. Callers that report TypeCheck for
  // the first and another error for the second test the type themselves before calling.
  if (!o.is(ObjType::Name)) return std::nullopt;
  const auto bytes = names.bytes(o.as_name());
  if (!bytes) return std::nullopt;
  return family_kind(*bytes);
}

// The result is 0, 1 or 2 when there is one, so callers pass it to device_space and index
// kDeviceComponents without another check.
std::optional<std::size_t> device_kind(const vorn_core::NameTable& names, const PsObject& o) {
  const auto k = kind_of_name(names, o);
  if (k && *k <= 2) return k;
  return std::nullopt;
}

// Anything that is not a name gives empty bytes instead of an error, so a DeviceN names array
// yields one entry per element and its component count stays equal to the array's length.
vorn_graphics::Bytes name_bytes(const Context& ctx, const PsObject& o) {
  if (!o.is(ObjType::Name)) return {};
  const std::string_view b = ctx.names.bytes(o.as_name()).value_or("");
  return vorn_graphics::Bytes(b.begin(), b.end());
}

// Element 1 of a CIE or ICCBased array: the array has exactly two elements
// and the second is a dictionary.
std::expected<EntityId, PsError> dict_operand(const Context& ctx, EntityId array, std::uint32_t offset,
                                              std::uint32_t length) {
  // The length is tested before element 1 is read, so a one-element array is a RangeCheck and not
  // a read past the operand.
  if (length != 2) return error(PsError::RangeCheck);
  const PsObject d = ctx.arrays.get_element(array, offset + 1);
  if (!d.is(ObjType::Dict)) return error(PsError::TypeCheck);
  return d.entity();
}

// The CIE dictionary, which must hold a WhitePoint.
std::expected<EntityId, PsError> cie_dict(const Context& ctx, EntityId array, std::uint32_t offset,
                                          std::uint32_t length) {
  auto d = dict_operand(ctx, array, offset, length);
  if (!d) return d;
  // Only the presence of the key is tested. A WhitePoint that is not an array, or holds fewer than
  // three elements, passes here and is replaced by kDefaultWhitePoint where get_cie_numbers reads
  // it.
  if (!ctx.dicts.get(*d, ctx.names, "WhitePoint")) return error(PsError::RangeCheck);
  return d;
}

// The bytes of a DataSource file up to its end, a read error or the cap
// (past which the bytes are no usable profile). A procedure data source's
// failure (an error, stop, exit, quit) is the error.
std::expected<vorn_graphics::Bytes, PsError> read_profile_file(Context& ctx, std::uint32_t file) {
  vorn_graphics::Bytes out;
  std::uint8_t buf[16384];
  for (;;) {
    auto n = ctx.files.read_into(file, buf);
    // This test must stand before the next one, which takes every remaining read error as the end
    // of the data and keeps the bytes read so far.
    if (!n && n.error().kind == vorn_core::IoErrorKind::Procedure) return error(n.error().procedure_error);
    if (!n || *n == 0) break;
    // Tested before the append, so the buffer does not grow past the cap. The empty result is a
    // success: parse_iccbased_colorspace then registers no profile but still makes the space.
    if (out.size() + *n > kMaxProfileBytes) return vorn_graphics::Bytes{};
    out.insert(out.end(), buf, buf + *n);
  }
  return out;
}

// The ranges and matrices keep the values CieAbcParams starts with; only the white point is set
// here.
CieAbcParams default_abc() {
  CieAbcParams p;
  p.white_point = kDefaultWhitePoint;
  return p;
}

// CIEBasedDEF and CIEBasedDEFG as parsed: only the input range; the
// table and the ABC part are read with the decode tables.
template <class Space, class Params, class Range>
std::expected<ColorSpace, PsError> table_space(const Context& ctx, EntityId array, std::uint32_t offset,
                                               std::uint32_t length, std::string_view range_key, Range Params::*range) {
  // Serves both table families: the member pointer picks the range to fill (range_def or
  // range_defg), and its length sets how many numbers get_cie_numbers asks for. The field's
  // starting value doubles as the default.
  const auto dict = cie_dict(ctx, array, offset, length);
  if (!dict) return std::unexpected(dict.error());
  auto p = std::make_shared<Params>();
  p->abc = default_abc();
  (*p).*range = get_cie_numbers(ctx, *dict, range_key, (*p).*range);
  // The dictionary's id is kept beside the parameters because the parts not read here are still to
  // be fetched from it.
  return ColorSpace{Space{*dict, std::move(p)}};
}

// The space of an array whose first element names the family `kind`; each
// made where it is returned, so that no result is assigned over another.
std::expected<ColorSpace, PsError> array_space(Context& ctx, std::size_t kind, EntityId e, std::uint32_t off,
                                               std::uint32_t length) {
  // Indexed, Separation and DeviceN need elements 1 to 3, so the length is checked here, once,
  // before their parsers read them; longer arrays are accepted and the rest ignored. The CIE and
  // ICCBased parsers get the length because they demand exactly two elements. A device name in an
  // array needs nothing after it. Pattern reaches the default case and is Undefined.
  switch (kind) {
    case 0:
    case 1:
    case 2: return device_space(kind);
    case kIndexed: return length >= 4 ? parse_indexed_colorspace(ctx, e, off) : error(PsError::Undefined);
    case kSeparation: return length >= 4 ? parse_separation_colorspace(ctx, e, off) : error(PsError::Undefined);
    case kDeviceN: return length >= 4 ? parse_devicen_colorspace(ctx, e, off) : error(PsError::Undefined);
    case kIccBased: return parse_iccbased_colorspace(ctx, e, off, length);
    case kCieA: return parse_cie_a_colorspace(ctx, e, off, length);
    case kCieAbc: return parse_cie_abc_colorspace(ctx, e, off, length);
    case kCieDef: return parse_cie_def_colorspace(ctx, e, off, length);
    case kCieDefg: return parse_cie_defg_colorspace(ctx, e, off, length);
    default: return error(PsError::Undefined);
  }
}

// The process channel mask of a colorant's name.
std::uint8_t colorant_channel(const vorn_graphics::Bytes& name) {
  return vorn_graphics::cmyk_channel_for_name(
      std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
}

}  // namespace space_arrays
}  // namespace

std::string_view family_name(std::size_t kind) noexcept {
  // The view points at string literals, so it stays valid for the whole run.
  return kind < std::size(kFamilyNames) ? kFamilyNames[kind] : std::string_view{};
}

std::optional<std::size_t> family_kind(std::string_view name) noexcept {
  for (std::size_t i = 0; i < std::size(kFamilyNames); ++i)
    if (kFamilyNames[i] == name) return i;
  return std::nullopt;
}

ColorSpace device_space(std::size_t kind) {
  // Every kind other than 1 and 2 gives DeviceGray. This agrees with the fallback to
  // kDeviceComponents[0] elsewhere in this code, so space and component count stay in step.
  switch (kind) {
    case 1: return ColorSpace::DeviceRGB{};
    case 2: return ColorSpace::DeviceCMYK{};
    default: return ColorSpace::DeviceGray{};
  }
}

std::uint32_t component_count(const ColorSpace& space) noexcept {
  switch (space.kind()) {
    case 1:
    case kCieAbc:
    case kCieDef: return 3;
    case 2:
    case kCieDefg: return 4;
    case kIccBased: return std::get<ColorSpace::ICCBased>(space.v).n;
    case kDeviceN: return std::get<ColorSpace::DeviceN>(space.v).components;
    // One component: DeviceGray, Indexed, CIEBasedA, Separation, and also Pattern.
    default: return 1;
  }
}

std::uint8_t painted_channels(const ColorSpace& space) noexcept {
  // Steps from an Indexed space down to its base, since the base's colours are what gets painted.
  // It relies on an Indexed space having its base set, as both places that build one here do.
  const ColorSpace* s = &space;
  while (const auto* idx = std::get_if<ColorSpace::Indexed>(&s->v)) s = &*idx->base;
  switch (s->kind()) {
    case 2: return vorn_graphics::kChanAll;
    case kIccBased: return std::get<ColorSpace::ICCBased>(s->v).n == 4 ? vorn_graphics::kChanAll : 0;
    case kSeparation: return space_arrays::colorant_channel(std::get<ColorSpace::Separation>(s->v).name);
    case kDeviceN: {
      // The masks are joined with or, so two colorants of the same channel count once.
      std::uint8_t mask = 0;
      for (const vorn_graphics::Bytes& name : std::get<ColorSpace::DeviceN>(s->v).names)
        mask |= space_arrays::colorant_channel(name);
      return mask;
    }
    default: return 0;
  }
}

std::optional<vorn_graphics::Cmyk> process_inks(const ColorSpace& space, std::span<const double> tints) {
  if (const auto* sep = std::get_if<ColorSpace::Separation>(&space.v)) {
    // A Separation colour reads the first tint only. With no tint there is nothing to compute
    // from, so the answer is none.
    if (tints.empty()) return std::nullopt;
    return vorn_graphics::separation_process_inks(space_arrays::colorant_channel(sep->name), tints[0]);
  }
  const auto* dn = std::get_if<ColorSpace::DeviceN>(&space.v);
  // Names and tints are paired by position, so a differing count gives no result rather than a
  // partial one. This also turns away every space that is neither Separation nor DeviceN.
  if (!dn || dn->names.size() != tints.size()) return std::nullopt;
  vorn_graphics::DeviceNProcessInks inks;
  for (std::size_t i = 0; i < tints.size(); ++i) inks.add(space_arrays::colorant_channel(dn->names[i]), tints[i]);
  return inks.inks();
}

bool makes_no_marks(const ColorSpace& space) noexcept {
  const auto text = [](const vorn_graphics::Bytes& name) {
    return std::string_view(reinterpret_cast<const char*>(name.data()), name.size());
  };
  if (const auto* sep = std::get_if<ColorSpace::Separation>(&space.v))
    return vorn_graphics::colorants_make_no_marks(std::span(&sep->name, 1), text);
  const auto* dn = std::get_if<ColorSpace::DeviceN>(&space.v);
  // A null pointer here means another family, for which the answer is false.
  return dn && vorn_graphics::colorants_make_no_marks(dn->names, text);
}

std::expected<ResolvedSpace, PsError> resolve_color_space_from_obj(Context& ctx, const PsObject& operand) {
  if (operand.is(ObjType::Name)) {
    // A bare name can stand only for a device space. The other families, Pattern among them, are
    // Undefined in this form even though family_kind knows their names.
    const auto k = space_arrays::device_kind(ctx.names, operand);
    if (!k) return space_arrays::error(PsError::Undefined);
    return ResolvedSpace{device_space(*k), kDeviceComponents[*k]};
  }
  if (!operand.is(ObjType::Array)) return space_arrays::error(PsError::TypeCheck);
  const std::uint32_t length = operand.view_length();
  if (length == 0) return space_arrays::error(PsError::RangeCheck);
  const EntityId e = operand.entity();
  // The operand may be a view into a larger array, so element k lies at off + k; the parsers are
  // given the pair of entity and offset for that reason.
  const std::uint32_t off = operand.view_offset();
  const PsObject first = ctx.arrays.get_element(e, off);
  if (!first.is(ObjType::Name)) return space_arrays::error(PsError::TypeCheck);
  const auto kind = space_arrays::kind_of_name(ctx.names, first);
  if (!kind) return space_arrays::error(PsError::Undefined);

  auto space = space_arrays::array_space(ctx, *kind, e, off, length);
  if (!space) return std::unexpected(space.error());
  // Counted before the return statement, which moves the space away; counting in the braces after
  // the move would read a moved-from value.
  const std::uint32_t n = component_count(*space);
  return ResolvedSpace{std::move(*space), n};
}

std::expected<ColorSpace, PsError> parse_indexed_colorspace(Context& ctx, EntityId array, std::uint32_t offset) {
  const PsObject base = ctx.arrays.get_element(array, offset + 1);
  const PsObject hival = ctx.arrays.get_element(array, offset + 2);
  const PsObject lookup = ctx.arrays.get_element(array, offset + 3);
  // The base must be given as a name: an array is a TypeCheck, while a name outside the three
  // device families is a RangeCheck.
  if (!base.is(ObjType::Name)) return space_arrays::error(PsError::TypeCheck);
  const auto base_kind = space_arrays::device_kind(ctx.names, base);
  if (!base_kind) return space_arrays::error(PsError::RangeCheck);
  if (!hival.is(ObjType::Integer)) return space_arrays::error(PsError::TypeCheck);
  // This bound also keeps hival + 1 at 256 or less, so the table sizes computed from it cannot
  // overflow.
  if (hival.as_int() < 0 || hival.as_int() > 255) return space_arrays::error(PsError::RangeCheck);

  ColorSpace::Indexed idx;
  idx.base = device_space(*base_kind);
  idx.hival = static_cast<std::uint32_t>(hival.as_int());
  if (lookup.is(ObjType::String)) {
    const auto bytes = ctx.strings.view(lookup);
    // Each index needs one byte per base component: DeviceRGB with hival 255 needs 3 * 256 = 768
    // bytes. A shorter string is refused, so later reads of any index up to hival stay in range; a
    // longer one is copied whole.
    if (bytes.size() < std::size_t{kDeviceComponents[*base_kind]} * (idx.hival + 1))
      return space_arrays::error(PsError::RangeCheck);
    idx.lookup.assign(bytes.begin(), bytes.end());
  } else if (lookup.is(ObjType::Array)) {
    // The lookup bytes stay empty, which marks the table as not built yet; default_color_for_space
    // answers black for such a space.
    idx.lookup_proc = lookup;
  } else {
    return space_arrays::error(PsError::TypeCheck);
  }
  return ColorSpace{std::move(idx)};
}

std::expected<ColorSpace, PsError> parse_separation_colorspace(Context& ctx, EntityId array, std::uint32_t offset) {
  const PsObject name = ctx.arrays.get_element(array, offset + 1);
  auto alt = parse_alt_space_name(ctx.names, ctx.arrays.get_element(array, offset + 2));
  if (!alt) return std::unexpected(alt.error());
  ColorSpace::Separation sep;
  sep.name = space_arrays::name_bytes(ctx, name);
  sep.alternate = std::move(alt->first);
  sep.alt_components = alt->second;
  // Kept as the object it is; nothing here runs it or looks at its type.
  sep.tint_transform = ctx.arrays.get_element(array, offset + 3);
  return ColorSpace{std::move(sep)};
}

std::expected<ColorSpace, PsError> parse_devicen_colorspace(Context& ctx, EntityId array, std::uint32_t offset) {
  const PsObject names = ctx.arrays.get_element(array, offset + 1);
  if (!names.is(ObjType::Array)) return space_arrays::error(PsError::TypeCheck);
  auto alt = parse_alt_space_name(ctx.names, ctx.arrays.get_element(array, offset + 2));
  if (!alt) return std::unexpected(alt.error());
  ColorSpace::DeviceN dn;
  // The names are copied in array order, which is the order process_inks matches them with tints.
  for (const PsObject& n : ctx.arrays.view(names)) dn.names.push_back(space_arrays::name_bytes(ctx, n));
  dn.components = static_cast<std::uint32_t>(dn.names.size());
  dn.alternate = std::move(alt->first);
  dn.alt_components = alt->second;
  dn.tint_transform = ctx.arrays.get_element(array, offset + 3);
  return ColorSpace{std::move(dn)};
}

std::expected<ColorSpace, PsError> parse_iccbased_colorspace(Context& ctx, EntityId array, std::uint32_t offset,
                                                             std::uint32_t length) {
  const auto dict = space_arrays::dict_operand(ctx, array, offset, length);
  if (!dict) return std::unexpected(dict.error());
  const auto n = ctx.dicts.get(*dict, ctx.names, "N");
  if (!n) return space_arrays::error(PsError::RangeCheck);
  if (!n->is(ObjType::Integer)) return space_arrays::error(PsError::TypeCheck);
  // Later code depends on this set: default_color_for_space takes the first n values of a
  // four-element array, and n == 4 is read as CMYK.
  if (n->as_int() != 1 && n->as_int() != 3 && n->as_int() != 4) return space_arrays::error(PsError::RangeCheck);

  ColorSpace::ICCBased icc;
  icc.dict = *dict;
  icc.n = static_cast<std::uint32_t>(n->as_int());
  vorn_graphics::Bytes bytes;
  // The profile is optional. With no DataSource, or one that is neither a string nor a file, the
  // space is still made and n alone decides how its colours are treated.
  if (const auto src = ctx.dicts.get(*dict, ctx.names, "DataSource")) {
    if (src->is(ObjType::String)) {
      const auto b = ctx.strings.view(*src);
      bytes.assign(b.begin(), b.end());
    } else if (src->is(ObjType::File)) {
      // Reading uses up the file from its current position and may run a procedure data source,
      // whose failure is the one read failure that fails the whole operand.
      auto read = space_arrays::read_profile_file(ctx, src->index());
      if (!read) return std::unexpected(read.error());
      bytes = std::move(*read);
    }
  }
  // Empty bytes cover a missing source, an empty one and one past the cap; in each case the
  // profile stays unset.
  if (!bytes.empty()) icc.profile = ctx.icc.register_profile(bytes);
  return ColorSpace{std::move(icc)};
}

std::expected<ColorSpace, PsError> parse_cie_a_colorspace(Context& ctx, EntityId array, std::uint32_t offset,
                                                          std::uint32_t length) {
  const auto dict = space_arrays::cie_dict(ctx, array, offset, length);
  if (!dict) return std::unexpected(dict.error());
  auto p = std::make_shared<CieAParams>();
  // Each field's starting value is passed as its own default, so a missing or short entry leaves
  // the field as it was. The white point is the exception and falls back to kDefaultWhitePoint.
  p->range_a = get_cie_numbers(ctx, *dict, "RangeA", p->range_a);
  p->matrix_a = get_cie_numbers(ctx, *dict, "MatrixA", p->matrix_a);
  p->range_lmn = get_cie_numbers(ctx, *dict, "RangeLMN", p->range_lmn);
  p->matrix_lmn = get_cie_numbers(ctx, *dict, "MatrixLMN", p->matrix_lmn);
  p->white_point = get_cie_numbers(ctx, *dict, "WhitePoint", kDefaultWhitePoint);
  return ColorSpace{ColorSpace::CIEBasedA{*dict, std::move(p)}};
}

std::expected<ColorSpace, PsError> parse_cie_abc_colorspace(Context& ctx, EntityId array, std::uint32_t offset,
                                                            std::uint32_t length) {
  const auto dict = space_arrays::cie_dict(ctx, array, offset, length);
  if (!dict) return std::unexpected(dict.error());
  auto p = std::make_shared<CieAbcParams>(extract_cie_abc_params(ctx, *dict));
  return ColorSpace{ColorSpace::CIEBasedABC{*dict, std::move(p)}};
}

std::expected<ColorSpace, PsError> parse_cie_def_colorspace(Context& ctx, EntityId array, std::uint32_t offset,
                                                            std::uint32_t length) {
  return space_arrays::table_space<ColorSpace::CIEBasedDEF, CieDefParams>(ctx, array, offset, length, "RangeDEF",
                                                                          &CieDefParams::range_def);
}

std::expected<ColorSpace, PsError> parse_cie_defg_colorspace(Context& ctx, EntityId array, std::uint32_t offset,
                                                             std::uint32_t length) {
  return space_arrays::table_space<ColorSpace::CIEBasedDEFG, CieDefgParams>(ctx, array, offset, length, "RangeDEFG",
                                                                            &CieDefgParams::range_defg);
}

std::expected<std::pair<ColorSpace, std::uint32_t>, PsError> parse_alt_space_name(const vorn_core::NameTable& names,
                                                                                  const PsObject& element) {
  if (!element.is(ObjType::Name)) return space_arrays::error(PsError::TypeCheck);
  const auto k = space_arrays::device_kind(names, element);
  // RangeCheck, where resolve_color_space_from_obj gives Undefined for the same name as a whole
  // operand.
  if (!k) return space_arrays::error(PsError::RangeCheck);
  return std::pair{device_space(*k), kDeviceComponents[*k]};
}

std::vector<double> get_cie_float_array(const Context& ctx, EntityId dict, std::string_view key,
                                        std::span<const double> defaults) {
  const auto v = ctx.dicts.get(dict, ctx.names, key);
  if (!v || !v->is(ObjType::Array)) return std::vector<double>(defaults.begin(), defaults.end());
  std::vector<double> out;
  // An element that is not a number takes its place as 0, so the later ones keep their positions:
  // [1 /x 3] gives 1, 0, 3. Dropping it would shift a matrix and could make the array look too
  // short.
  for (const PsObject& e : ctx.arrays.view(*v)) out.push_back(e.is_number() ? e.number() : 0.0);
  return out;
}

CieAbcParams extract_cie_abc_params(const Context& ctx, EntityId dict) {
  // Every entry falls back on its own, so a bad MatrixABC does not affect a good RangeABC.
  CieAbcParams p = space_arrays::default_abc();
  p.range_abc = get_cie_numbers(ctx, dict, "RangeABC", p.range_abc);
  p.matrix_abc = get_cie_numbers(ctx, dict, "MatrixABC", p.matrix_abc);
  p.range_lmn = get_cie_numbers(ctx, dict, "RangeLMN", p.range_lmn);
  p.matrix_lmn = get_cie_numbers(ctx, dict, "MatrixLMN", p.matrix_lmn);
  p.white_point = get_cie_numbers(ctx, dict, "WhitePoint", kDefaultWhitePoint);
  return p;
}

DeviceColor default_color_for_space(const ColorSpace& space, Context& ctx) {
  const DeviceColor black = DeviceColor::from_rgb(0, 0, 0);
  switch (space.kind()) {
    // Black in CMYK is full K with no other ink; all zeros would be white.
    case 2: return DeviceColor::from_cmyk_icc(ctx.icc, 0, 0, 0, 1);
    case kIndexed: {
      const auto& idx = std::get<ColorSpace::Indexed>(space.v);
      const std::size_t base = idx.base->kind();
      const std::uint32_t c = kDeviceComponents[base <= 2 ? base : 0];
      // The starting colour is index 0, the first c bytes of the table. A table not yet built from
      // its procedure is empty and ends here as black.
      if (idx.lookup.size() < c) return black;
      // Bytes 0 to 255 become 0 to 1: an RGB table that begins 255, 0, 51 starts as 1, 0, 0.2.
      auto v = [&](std::size_t i) { return idx.lookup[i] / 255.0; };
      if (c == 1) return DeviceColor::from_gray(v(0));
      if (c == 3) return DeviceColor::from_rgb(v(0), v(1), v(2));
      return DeviceColor::from_cmyk_icc(ctx.icc, v(0), v(1), v(2), v(3));
    }
    case kCieAbc: {
      const auto& p = std::get<ColorSpace::CIEBasedABC>(space.v).params;
      return p ? DeviceColor::from_cie_abc(*p, 0, 0, 0) : black;
    }
    case kCieA: {
      const auto& p = std::get<ColorSpace::CIEBasedA>(space.v).params;
      return p ? DeviceColor::from_cie_a(*p, 0) : black;
    }
    case kCieDef: {
      const auto& p = std::get<ColorSpace::CIEBasedDEF>(space.v).params;
      return p ? DeviceColor::from_cie_def(*p, 0, 0, 0) : black;
    }
    case kCieDefg: {
      const auto& p = std::get<ColorSpace::CIEBasedDEFG>(space.v).params;
      return p ? DeviceColor::from_cie_defg(*p, 0, 0, 0, 0) : black;
    }
    case kIccBased: {
      const auto& icc = std::get<ColorSpace::ICCBased>(space.v);
      // The fourth value is used only when n is 4, where it is K and must be 1 for black; the span
      // below cuts the array to n values.
      const double comps[4] = {0, 0, 0, icc.n == 4 ? 1.0 : 0.0};
      if (icc.profile) {
        if (auto rgb = ctx.icc.convert_color(*icc.profile, std::span(comps, icc.n)))
          return DeviceColor::from_rgb((*rgb)[0], (*rgb)[1], (*rgb)[2]);
      }
      // Reached without a profile and also when the conversion gives no result, so a failing
      // profile still leaves a usable starting colour.
      return icc.n == 4 ? DeviceColor::from_cmyk_icc(ctx.icc, 0, 0, 0, 1) : black;
    }
    case kSeparation: case kDeviceN: {
      // Black is the full tint of every colorant, and overprinting puts
      // down the process inks of that tint, as a setcolor of it would.
      DeviceColor full = black;
      // One tint per colorant, as process_inks requires for DeviceN; three colorants give 1, 1, 1.
      const std::vector<double> tints(component_count(space), 1.0);
      full.reserved_cmyk = process_inks(space, tints);
      return full;
    }
    default: return black;
  }
}

std::expected<ColorSpace, PsError> resolve_indexed_proc_lookup(Context& ctx, const ColorSpace& space) {
  const auto* in = std::get_if<ColorSpace::Indexed>(&space.v);
  // A space whose table is already bytes, or that is not Indexed, is returned as a copy and
  // nothing is run.
  if (!in || !in->lookup_proc) return space;
  // Copied out: the procedure may change anything, the caller's space too.
  const PsObject proc = *in->lookup_proc;
  const std::uint32_t hival = in->hival;
  const std::size_t base = in->base->kind();
  const std::uint32_t c = kDeviceComponents[base <= 2 ? base : 0];

  // Sized in full before the first run: DeviceCMYK with hival 15 gives 4 * 16 = 64 bytes, with
  // index i at bytes 4i to 4i + 3.
  vorn_graphics::Bytes table(std::size_t{c} * (hival + 1));
  for (std::uint32_t i = 0; i <= hival; ++i) {
    // Tested before every push, since the procedure may leave extra operands behind that fill the
    // stack over the runs.
    if (!ctx.op_stack.has_room()) return space_arrays::error(PsError::StackOverflow);
    (void)ctx.op_stack.push(PsObject::integer(static_cast<std::int32_t>(i)));
    // A failure in any run drops the partly filled table, and the caller's space is left
    // unassigned by this function. Whatever the procedure left on the operand stack stays there.
    if (const Status s = ctx.exec_sync(proc); s != kStatusOk) return space_arrays::error(status_error(s));
    // The last component is on top of the stack, so the bytes are filled backwards. For RGB and
    // index 2, the first pop goes to byte 8 (blue), then 7, then 6 (red).
    for (std::uint32_t j = c; j-- > 0;) {
      double v = 0.0;
      // On an empty stack the component is 0. As the top is taken first, it is the leading
      // components that go without: two values for RGB fill blue and green, and red becomes 0. A
      // popped object that is not a number also counts as 0.
      if (!ctx.op_stack.empty()) {
        const PsObject o = ctx.op_stack.pop();
        if (o.is_number()) v = o.number();
      }
      // The procedure may return any number, so it is brought into 0 to 1 before it is rounded to
      // a byte; 1.7 counts as 1 and -0.2 as 0.
      v = vorn_common::clamp01(v);
      table[std::size_t{i} * c + j] = vorn_common::unit_byte_round(v);
    }
  }
  // Built anew without a lookup procedure, so passing the result in again returns it at once
  // instead of running the procedure a second time.
  ColorSpace::Indexed out;
  out.base = device_space(base);
  out.hival = hival;
  out.lookup = std::move(table);
  return ColorSpace{std::move(out)};
}

}  // namespace vorn_ops::color_spaces
