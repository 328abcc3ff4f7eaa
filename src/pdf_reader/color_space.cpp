/*
 * Turns PDF colour space objects into resolved values and converts components in those spaces to
 * device colours. Resolution dispatches on a name or on the first element of an array; families
 * that hold another space call back into it with a greater depth, so a definition that refers to
 * itself ends in an error. Conversion mirrors this, with nested spaces handing their base or
 * alternate colour back to the same dispatcher. The ICC cache may be null, and conversion then
 * relies on alternates and plain formulas. A separate cache shares resolved spaces, and failures,
 * between lookups.
 */
#include "pdf_reader/color_space.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/numeric.h"
#include "common/text.h"
#include "common/to_byte.h"
#include "graphics/icc.h"
#include "graphics/paint_state.h"
#include "graphics/tint_grid.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader {

namespace {

using vorn_graphics::DeviceColor;
using vorn_graphics::IccCache;
using RCS = ResolvedColorSpace;

namespace space_reading {

PdfError error(std::string_view message) { return PdfError::other(message); }

std::string name_text(const Bytes& name) { return vorn_common::lossy_utf8(name.span()); }

// The built-in names of the device families and Pattern.
std::optional<RCS> builtin(std::string_view name) {
  // The short names are accepted wherever a name is resolved, and callers test for them before
  // they look in the resources. A resource entry called G or RGB is therefore not reached by its
  // name.
  if (name == "G" || name == "DeviceGray") return RCS{RCS::DeviceGray{}};
  if (name == "RGB" || name == "DeviceRGB") return RCS{RCS::DeviceRGB{}};
  if (name == "CMYK" || name == "DeviceCMYK") return RCS{RCS::DeviceCMYK{}};
  if (name == "Pattern") return RCS{RCS::Pattern{}};
  return std::nullopt;
}

// The numbers of a direct array entry (a reference counts as absent).
std::vector<double> numbers(const PdfDict* d, std::string_view key) {
  // A null dictionary reads as one without the key, so the CIE readers can pass on a missing
  // dictionary and get their defaults.
  if (!d) return {};
  const auto a = d->get_array(key);
  return a ? objects::array_numbers(*a) : std::vector<double>{};
}

// Takes the white point whole or not at all: an array of two numbers gives the default, not a mix
// of both.
std::array<double, 3> white_point(const PdfDict* d) {
  const std::vector<double> w = numbers(d, "WhitePoint");
  if (w.size() >= 3) return {w[0], w[1], w[2]};
  return {0.9505, 1.0, 1.089};
}

// Samples the power curve at 256 even steps over 0 to 1. With gamma 2, entry 128 is (128/255)^2,
// about 0.252, and entry 255 is 1 for any gamma.
std::vector<double> gamma_table(double gamma) {
  std::vector<double> t(256);
  for (int k = 0; k < 256; ++k) t[k] = std::pow(k / 255.0, gamma);
  return t;
}

std::array<double, 6> range_lmn(const std::array<double, 3>& w) {
  return {0, std::max(w[0], 1.0), 0, std::max(w[1], 1.0), 0, std::max(w[2], 1.0)};
}

// The dictionary of the first argument of a CIE family, or none (defaults).
PdfResult<std::optional<PdfObj>> cie_dict(std::span<const PdfObj> args, const Resolver& resolver) {
  if (args.empty()) return std::optional<PdfObj>{};
  auto d = resolver.deref(args[0]);
  if (!d) return pdf_fail(std::move(d.error()));
  // An argument of another type counts as no dictionary and leads to defaults; only a failed
  // dereference is reported as an error.
  if (!d->dict_or_stream_dict()) return std::optional<PdfObj>{};
  return std::optional<PdfObj>{std::move(*d)};
}

PdfResult<RCS> lab(std::span<const PdfObj> args, const Resolver& resolver) {
  auto o = cie_dict(args, resolver);
  if (!o) return pdf_fail(std::move(o.error()));
  // The pointer leads into the object that o owns, so o has to outlive every read through d.
  const PdfDict* d = *o ? (*o)->dict_or_stream_dict() : nullptr;
  RCS::Lab lab;
  const std::vector<double> r = numbers(d, "Range");
  // With fewer than four numbers the range stays as RCS::Lab initialises it.
  if (r.size() >= 4) lab.range = {r[0], r[1], r[2], r[3]};
  lab.white_point = white_point(d);
  return RCS{lab};
}

// Expresses CalRGB as a general CIE ABC space: Gamma becomes the decode tables, Matrix the ABC
// matrix, and the LMN stage is an identity matrix. Only the white point and its range then shape
// that second stage.
PdfResult<RCS> calrgb(std::span<const PdfObj> args, const Resolver& resolver) {
  auto o = cie_dict(args, resolver);
  if (!o) return pdf_fail(std::move(o.error()));
  const PdfDict* d = *o ? (*o)->dict_or_stream_dict() : nullptr;
  RCS::CalRGB cs;
  auto& p = cs.params;
  std::array<double, 3> gamma{1, 1, 1};
  if (const auto g = numbers(d, "Gamma"); g.size() >= 3) gamma = {g[0], g[1], g[2]};
  if (const auto m = numbers(d, "Matrix"); m.size() >= 9) std::copy_n(m.begin(), 9, p.matrix_abc.begin());
  // Tables are built only if some gamma differs from 1 by more than 1e-6. One such component is
  // enough to fill all three, because the tables are set as one array; the linear components then
  // get a straight ramp.
  if (std::fabs(gamma[0] - 1) > 1e-6 || std::fabs(gamma[1] - 1) > 1e-6 || std::fabs(gamma[2] - 1) > 1e-6)
    p.decode_abc = std::array<std::vector<double>, 3>{gamma_table(gamma[0]), gamma_table(gamma[1]),
                                                      gamma_table(gamma[2])};
  p.white_point = white_point(d);
  p.range_abc = {0, 1, 0, 1, 0, 1};
  p.range_lmn = range_lmn(p.white_point);
  p.matrix_lmn = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  return RCS{std::move(cs)};
}

// Expresses CalGray as a CIE space with the single component A, using the same identity LMN stage
// as CalRGB.
PdfResult<RCS> calgray(std::span<const PdfObj> args, const Resolver& resolver) {
  auto o = cie_dict(args, resolver);
  if (!o) return pdf_fail(std::move(o.error()));
  const PdfDict* d = *o ? (*o)->dict_or_stream_dict() : nullptr;
  RCS::CalGray cs;
  auto& p = cs.params;
  double gamma = 1;
  if (d)
    if (const PdfObj* g = d->get("Gamma"); g && g->as_number()) gamma = *g->as_number();
  if (std::fabs(gamma - 1) > 1e-6) p.decode_a = gamma_table(gamma);
  p.white_point = white_point(d);
  p.range_a = {0, 1};
  // With the white point as the matrix, a decoded gray of 1 lands exactly on the white and smaller
  // values scale it down evenly.
  p.matrix_a = p.white_point;
  p.range_lmn = range_lmn(p.white_point);
  p.matrix_lmn = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  return RCS{std::move(cs)};
}

// Only the dictionary and its /N are required. Profile data that cannot be decoded and an
// alternate that does not resolve are both dropped without an error, since convert_icc can fall
// back step by step down to a formula chosen by n.
PdfResult<RCS> icc(std::span<const PdfObj> args, const Resolver& resolver, std::uint32_t depth) {
  if (args.empty()) return pdf_fail(error("ICCBased missing stream ref"));
  auto s = resolver.deref(args[0]);
  if (!s) return pdf_fail(std::move(s.error()));
  const PdfDict* d = s->dict_or_stream_dict();
  if (!d) return pdf_fail(error("ICCBased stream is not a dict/stream"));
  const auto n = d->get_int("N");
  if (!n) return pdf_fail(error("ICCBased missing /N"));
  RCS::IccBased icc;
  icc.n = static_cast<std::uint32_t>(*n);
  if (auto data = resolver.stream_data_from_obj(args[0]); data && !data->empty())
    icc.profile = std::make_shared<const vorn_graphics::Bytes>(std::move(*data));
  if (const PdfObj* alt = d->get("Alternate"))
    if (auto a = color_space::resolve_color_space_obj_depth(*alt, resolver, depth)) icc.alternate = std::move(*a);
  // Bytes 16 to 19 of an ICC header name the profile's data colour space, hence the need for at
  // least 20 bytes. For a Lab profile without an alternate, a Lab one is supplied; otherwise the
  // fallback for n = 3 would read L, a and b as RGB.
  if (!icc.alternate && icc.profile && icc.profile->size() > 19 &&
      std::equal(icc.profile->begin() + 16, icc.profile->begin() + 20, "Lab "))
    icc.alternate = RCS{RCS::Lab{{-128, 127, -128, 127}, {0.9505, 1.0, 1.089}}};
  // Hashed once here, because convert_icc uses the hash as the cache key for every colour it
  // converts.
  if (icc.profile) icc.profile_hash = IccCache::hash_profile(*icc.profile);
  return RCS{std::move(icc)};
}

// Unlike the alternate of a spot colour, a base that does not resolve makes the whole space fail.
PdfResult<RCS> indexed(std::span<const PdfObj> args, const Resolver& resolver, std::uint32_t depth) {
  if (args.size() < 3) return pdf_fail(error("Indexed color space needs 3 args"));
  auto base = color_space::resolve_color_space_obj_depth(args[0], resolver, depth);
  if (!base) return pdf_fail(std::move(base.error()));
  const auto hival = args[1].as_int();
  if (!hival) return pdf_fail(error("Indexed hival not int"));
  RCS::Indexed ix;
  ix.base = std::move(*base);
  ix.hival = static_cast<std::int32_t>(static_cast<std::uint32_t>(*hival));
  auto table = resolver.deref(args[2]);
  if (!table) return pdf_fail(std::move(table.error()));
  // A null table is accepted and leaves the lookup empty, so that each index later reads base
  // components of 0.
  if (table->is_null()) {
  } else if (const Bytes* str = table->as_string()) {
    ix.lookup.assign(str->begin(), str->end());
  } else if (table->dict_or_stream_dict()) {
    auto data = resolver.stream_data_from_obj(args[2]);
    if (!data) return pdf_fail(std::move(data.error()));
    ix.lookup = std::move(*data);
  } else {
    return pdf_fail(error("Indexed lookup not string or stream"));
  }
  return RCS{std::move(ix)};
}

// The alternate (DeviceGray when it does not resolve) and the tint
// transform (none with two arguments or when it does not parse).
void spot_parts(std::span<const PdfObj> args, const Resolver& resolver, std::uint32_t depth,
                   vorn_common::Box<RCS>& alternate, std::optional<PdfFunction>& tint) {
  // Callers must have checked that there are at least two arguments, as args[1] is read without a
  // test.
  auto alt = color_space::resolve_color_space_obj_depth(args[1], resolver, depth);
  alternate = alt ? std::move(*alt) : RCS{RCS::DeviceGray{}};
  if (args.size() > 2)
    if (auto f = PdfFunction::parse(args[2], resolver)) tint = std::move(*f);
}

PdfResult<RCS> separation(std::span<const PdfObj> args, const Resolver& resolver, std::uint32_t depth) {
  if (args.size() < 2) return pdf_fail(error("Separation needs at least 2 args"));
  const Bytes* name = args[0].as_name();
  if (!name) return pdf_fail(error("Separation name not a name"));
  RCS::Separation sep;
  // The bytes are kept as they stand, not as lossy text, because conversion compares the name and
  // looks up its process channel.
  sep.name = std::string(name->view());
  spot_parts(args, resolver, depth, sep.alternate, sep.tint_transform);
  return RCS{std::move(sep)};
}

PdfResult<RCS> devicen(std::span<const PdfObj> args, const Resolver& resolver, std::uint32_t depth) {
  if (args.size() < 2) return pdf_fail(error("DeviceN needs at least 2 args"));
  auto names = resolver.deref(args[0]);
  if (!names) return pdf_fail(std::move(names.error()));
  if (!names->as_array()) return pdf_fail(error("DeviceN names not an array"));
  RCS::DeviceN dn;
  // Elements that are not names are passed over. The size of names is what num_components reports,
  // so it counts the names kept.
  for (const PdfObj& e : *names->as_array())
    if (const Bytes* n = e.as_name()) dn.names.emplace_back(n->view());
  spot_parts(args, resolver, depth, dn.alternate, dn.tint_transform);
  return RCS{std::move(dn)};
}

// The /ColorSpace entry of the resources under the name, copied.
std::optional<PdfObj> resource_entry(std::string_view name, const PdfDict& resources, const Resolver& resolver) {
  const PdfObj* cs = resources.get("ColorSpace");
  if (!cs) return std::nullopt;
  if (const PdfDict* d = cs->as_dict()) {
    // The entry is returned without following it if it is a reference: ColorSpaceCache::resolve
    // builds its key from that reference.
    if (const PdfObj* e = d->get(name)) return *e;
    return std::nullopt;
  }
  const auto r = cs->as_ref();
  if (!r) return std::nullopt;
  auto obj = resolver.resolve(r->num, r->gen);
  if (!obj) return std::nullopt;
  const PdfDict* d = obj->dict_or_stream_dict();
  if (!d) return std::nullopt;
  // The copy is needed because e points into obj, which ends with this call.
  if (const PdfObj* e = d->get(name)) return *e;
  return std::nullopt;
}

PdfError not_found(std::string_view name) {
  return error("color space /" + vorn_common::lossy_utf8(name) + " not found in resources");
}

// ---------------------------------------------------------------------------
// Conversion

double comp(std::span<const double> c, std::size_t i) { return i < c.size() ? c[i] : 0.0; }

// Values 1 to 3 are cast straight to the enumeration, so its numbering has to match; 0 and
// anything above 3 become Perceptual.
vorn_graphics::IccIntent icc_intent(std::uint8_t intent) {
  return intent >= 1 && intent <= 3 ? vorn_graphics::IccIntent(intent) : vorn_graphics::IccIntent::Perceptual;
}

// Adds black to each ink and caps the sum at 1 before inverting. Cyan 0.2 with black 0.3 gives red
// 0.5, while cyan 0.8 with black 0.5 is capped and gives red 0. The four inks are kept unclamped
// beside the RGB.
DeviceColor naive_cmyk(double c, double m, double y, double k) {
  DeviceColor out = DeviceColor::from_rgb(1 - std::min(c + k, 1.0), 1 - std::min(m + k, 1.0), 1 - std::min(y + k, 1.0));
  out.cmyk = vorn_graphics::Cmyk{c, m, y, k};
  return out;
}

// Components handed to the cache: the profile's count (no profile has more
// than 15 channels), missing ones 0.
constexpr std::size_t kMaxIccChannels = 16;

// Declared ahead because the converters of nested spaces call it and it calls them.
DeviceColor convert(const RCS& space, std::span<const double> c, IccCache* icc, std::uint8_t intent);

// Tries the profile through the cache first, then the alternate space, then a device formula
// chosen by the component count. Each step is reached only when the one before it gives no colour.
DeviceColor convert_icc(const RCS::IccBased& s, std::span<const double> c, IccCache* icc, std::uint8_t intent) {
  std::array<double, kMaxIccChannels> comps{};
  // The cap keeps a large /N from running past the fixed array.
  const std::size_t count = std::min<std::size_t>(s.n, kMaxIccChannels);
  for (std::size_t i = 0; i < count; ++i) comps[i] = comp(c, i);
  const std::span<const double> given(comps.data(), count);
  std::optional<vorn_graphics::ProfileKeyBytes> key = s.profile_hash;
  if (!key && icc && s.profile) key = icc->register_profile_with_n(*s.profile, s.n);
  if (icc && key) {
    // A hash made while resolving does not mean that this cache has seen the profile, so it is
    // registered on first use. The result can be ignored, since a conversion that yields nothing
    // goes on to the fallbacks.
    if (!icc->has_profile(*key) && s.profile) (void)icc->register_profile_with_n(*s.profile, s.n);
    if (const auto rgb = icc->convert_color_with_intent(*key, given, icc_intent(intent))) {
      DeviceColor out;
      out.rgb = *rgb;
      // Three-component colours get their CMYK from the cache, while four-component ones already
      // are ink values and pass through unchanged. For other counts cmyk stays unset.
      if (s.n == 3) out.cmyk = icc->convert_to_oi_cmyk(*key, given, icc_intent(intent));
      else if (s.n == 4) out.cmyk = vorn_graphics::Cmyk{comps[0], comps[1], comps[2], comps[3]};
      return out;
    }
  }
  if (s.alternate) return convert(**s.alternate, c, icc, intent);
  switch (s.n) {
    case 1: return DeviceColor::from_gray(comp(c, 0));
    case 3: return DeviceColor::from_rgb(comp(c, 0), comp(c, 1), comp(c, 2));
    case 4: return naive_cmyk(comp(c, 0), comp(c, 1), comp(c, 2), comp(c, 3));
    default: return DeviceColor{};
  }
}

// Base components of an Indexed colour at most; no base takes more.
constexpr std::size_t kMaxBaseComponents = 4096;

// Rounds the component to an index, clamps it to 0..hival and reads that entry of the table as a
// base colour. With an RGB base, 2.4 becomes index 2 and takes bytes 6, 7 and 8.
DeviceColor convert_indexed(const RCS::Indexed& s, std::span<const double> c, IccCache* icc, std::uint8_t intent) {
  const std::int64_t raw = vorn_common::sat_cast<std::int64_t>(std::round(comp(c, 0)));
  const std::uint64_t top = static_cast<std::uint32_t>(s.hival);
  const std::uint64_t index = raw < 0 ? 0 : std::min<std::uint64_t>(std::uint64_t(raw), top);
  const std::size_t k = std::min(s.base->num_components(), kMaxBaseComponents);
  std::vector<double> base(k);
  for (std::size_t i = 0; i < k; ++i) {
    // index <= 2^32 and k <= 4096: no overflow.
    const std::uint64_t at = index * k + i;
    // A table shorter than its indices need is read as if padded with zeros: with 7 bytes and an
    // RGB base, index 2 finds byte 6 and gets 0 for the other two.
    base[i] = at < s.lookup.size() ? s.lookup[static_cast<std::size_t>(at)] / 255.0 : 0.0;
  }
  return convert(*s.base, base, icc, intent);
}

// `alternate`: the tint transform's outputs for `c` where the caller has
// them already, else empty.
DeviceColor convert_separation(const RCS::Separation& s, std::span<const double> c, IccCache* icc,
                                  std::uint8_t intent, std::span<const double> alternate = {}) {
  const double t = comp(c, 0);
  // Returns before the tint transform runs and before any process ink is recorded.
  if (s.name == "None") return DeviceColor::from_rgb(1, 1, 1);
  DeviceColor out;
  if (!s.tint_transform) {
    // Without a transform the tint acts as darkness, so 0.25 gives a gray of 0.75. Over a
    // DeviceCMYK alternate the tint is also recorded as black ink.
    if (std::holds_alternative<RCS::DeviceCMYK>(s.alternate->v)) {
      const double v = 1 - std::min(t, 1.0);
      out = DeviceColor::from_rgb(v, v, v);
      out.cmyk = vorn_graphics::Cmyk{0, 0, 0, t};
    } else {
      out = DeviceColor::from_rgb(1 - t, 1 - t, 1 - t);
    }
  } else {
    if (!alternate.empty()) {
      out = convert(*s.alternate, alternate, icc, intent);
    } else {
      const double in[1] = {t};
      const std::vector<double> alt = s.tint_transform->evaluate(in);
      out = convert(*s.alternate, alt, icc, intent);
    }
  }
  // The mask has one bit per process ink: 1, 2, 4 and 8 for cyan, magenta, yellow and black. A
  // name with mask 4 at tint 0.6 yields the inks 0, 0, 0.6, 0.
  const std::uint8_t mask = vorn_graphics::cmyk_channel_for_name(s.name);
  auto in_channel = [&](double v) -> vorn_graphics::Cmyk {
    return {mask == 1 ? v : 0.0, mask == 2 ? v : 0.0, mask == 4 ? v : 0.0, mask == 8 ? v : 0.0};
  };
  const bool process = mask == 1 || mask == 2 || mask == 4 || mask == 8;
  // Inks that the alternate's conversion has already set take precedence. A mask with several bits
  // gets four zeros here, and a mask of 0 leaves cmyk unset.
  if (!out.cmyk && mask != 0) out.cmyk = process ? in_channel(t) : vorn_graphics::Cmyk{0, 0, 0, 0};
  out.reserved_cmyk = vorn_graphics::separation_process_inks(mask, t);
  return out;
}

DeviceColor convert_devicen(const RCS::DeviceN& s, std::span<const double> c, IccCache* icc, std::uint8_t intent,
                            std::span<const double> alternate = {}) {
  DeviceColor out;
  if (!s.tint_transform) {
    // Without a transform only the first component counts: 0.25 gives a gray of 0.75 whatever the
    // others hold.
    const double v = 1 - comp(c, 0);
    out = DeviceColor::from_rgb(v, v, v);
  } else if (!alternate.empty()) {
    out = convert(*s.alternate, alternate, icc, intent);
  } else {
    out = convert(*s.alternate, s.tint_transform->evaluate(c), icc, intent);
  }
  // Names and components are paired by position, so the inks are gathered only when both counts
  // agree; this also keeps c[i] in bounds.
  if (c.size() == s.names.size()) {
    vorn_graphics::DeviceNProcessInks inks;
    for (std::size_t i = 0; i < s.names.size(); ++i) inks.add(vorn_graphics::cmyk_channel_for_name(s.names[i]), c[i]);
    out.reserved_cmyk = inks.inks();
  }
  return out;
}

// Picks the conversion at compile time for each type the variant can hold. Components are read
// through comp, so a list that is too short counts as padded with zeros.
DeviceColor convert(const RCS& space, std::span<const double> c, IccCache* icc, std::uint8_t intent) {
  return std::visit(
      [&](const auto& s) -> DeviceColor {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, RCS::DeviceGray>) {
          return DeviceColor::from_gray(comp(c, 0));
        } else if constexpr (std::is_same_v<T, RCS::DeviceRGB>) {
          return DeviceColor::from_rgb(comp(c, 0), comp(c, 1), comp(c, 2));
        } else if constexpr (std::is_same_v<T, RCS::DeviceCMYK>) {
          if (icc) return DeviceColor::from_cmyk_icc(*icc, comp(c, 0), comp(c, 1), comp(c, 2), comp(c, 3));
          return naive_cmyk(comp(c, 0), comp(c, 1), comp(c, 2), comp(c, 3));
        } else if constexpr (std::is_same_v<T, RCS::IccBased>) {
          return convert_icc(s, c, icc, intent);
        } else if constexpr (std::is_same_v<T, RCS::Indexed>) {
          return convert_indexed(s, c, icc, intent);
        } else if constexpr (std::is_same_v<T, RCS::Separation>) {
          return convert_separation(s, c, icc, intent);
        } else if constexpr (std::is_same_v<T, RCS::DeviceN>) {
          return convert_devicen(s, c, icc, intent);
        } else if constexpr (std::is_same_v<T, RCS::CalGray>) {
          return DeviceColor::from_cie_a(s.params, comp(c, 0));
        } else if constexpr (std::is_same_v<T, RCS::CalRGB>) {
          return DeviceColor::from_cie_abc(s.params, comp(c, 0), comp(c, 1), comp(c, 2));
        } else if constexpr (std::is_same_v<T, RCS::Lab>) {
          const double l = comp(c, 0), a = comp(c, 1), b = comp(c, 2);
          // The range is sorted first, so that from_lab gets each lower bound before its upper
          // one; the cache below receives the components as given.
          DeviceColor out = DeviceColor::from_lab(color_space::lab_range(s.range), l, a, b);
          if (icc) out.cmyk = icc->convert_lab_to_oi_cmyk(icc_intent(intent), l, a, b);
          return out;
        } else {
          // Types not named above, such as Pattern, have no colour of their own and give the
          // default one.
          return DeviceColor{};
        }
      },
      space.v);
}

}  // namespace space_reading
}  // namespace

// The case numbers are positions in the variant v, so reordering or inserting a type there means
// renumbering them. convert_indexed uses the result as the length of one table entry.
std::size_t ResolvedColorSpace::num_components() const {
  switch (v.index()) {
    case 0: return 1;
    case 1: return 3;
    case 2: return 4;
    case 3: return std::get<IccBased>(v).n;
    case 4: return 1;
    case 5: return 1;
    case 6: return std::get<DeviceN>(v).names.size();
    case 7: return 1;
    case 8: return 3;
    case 9: return 3;
    default: return 0;
  }
}

namespace color_space {

PdfResult<ResolvedColorSpace> resolve_color_space_obj_depth(const PdfObj& obj, const Resolver& resolver,
                                                            std::uint32_t depth) {
  // Counts nesting, not objects: each array passes depth + 1 to the spaces inside it, which ends a
  // chain of references that loops back.
  if (depth > kMaxDepth) return pdf_fail(space_reading::error("color space recursion limit exceeded"));
  auto d = resolver.deref(obj);
  if (!d) return pdf_fail(std::move(d.error()));
  if (const Bytes* name = d->as_name()) {
    if (auto b = space_reading::builtin(name->view())) return std::move(*b);
    return pdf_fail(space_reading::error("unknown color space name: /" + space_reading::name_text(*name)));
  }
  if (const PdfArray* a = d->as_array(); a && !a->empty()) {
    // The family name may itself be a reference, so it is followed before it is compared.
    auto first = resolver.deref((*a)[0]);
    if (!first) return pdf_fail(std::move(first.error()));
    const Bytes* family = first->as_name();
    if (!family) return pdf_fail(space_reading::error("color space array[0] is not a name"));
    const std::span<const PdfObj> args(a->data() + 1, a->size() - 1);
    const std::uint32_t inner = depth + 1;
    const std::string_view f = family->view();
    if (f == "I" || f == "Indexed") return space_reading::indexed(args, resolver, inner);
    if (f == "Lab") return space_reading::lab(args, resolver);
    if (f == "CalRGB") return space_reading::calrgb(args, resolver);
    if (f == "CalGray") return space_reading::calgray(args, resolver);
    if (f == "DeviceN") return space_reading::devicen(args, resolver, inner);
    if (f == "ICCBased") return space_reading::icc(args, resolver, inner);
    if (f == "Separation") return space_reading::separation(args, resolver, inner);
    if (f == "Pattern") return RCS{RCS::Pattern{}};
    if (f == "DeviceRGB") return RCS{RCS::DeviceRGB{}};
    if (f == "DeviceGray") return RCS{RCS::DeviceGray{}};
    if (f == "DeviceCMYK") return RCS{RCS::DeviceCMYK{}};
    return pdf_fail(space_reading::error("unsupported color space: /" + space_reading::name_text(*family)));
  }
  // An empty array ends here too, along with objects that are neither a name nor an array.
  return pdf_fail(space_reading::error("cannot resolve color space from: " + objects::text_form(*d)));
}

PdfResult<ResolvedColorSpace> resolve_color_space(const ColorSpaceRef& ref, const PdfDict& resources,
                                                  const Resolver& resolver) {
  switch (ref.kind) {
    case ColorSpaceRef::Kind::DeviceGray: return RCS{RCS::DeviceGray{}};
    case ColorSpaceRef::Kind::DeviceRGB: return RCS{RCS::DeviceRGB{}};
    case ColorSpaceRef::Kind::DeviceCMYK: return RCS{RCS::DeviceCMYK{}};
    case ColorSpaceRef::Kind::Named: break;
  }
  // Built-in names win over a resource entry of the same name, in the same order as in
  // ColorSpaceCache::resolve.
  if (auto b = space_reading::builtin(ref.name)) return std::move(*b);
  const auto entry = space_reading::resource_entry(ref.name, resources, resolver);
  if (!entry) return pdf_fail(space_reading::not_found(ref.name));
  return resolve_color_space_obj_depth(*entry, resolver, 0);
}

// Puts each pair in ascending order, so a range written as 127, -128, -100, 100 comes back as
// -128, 127, -100, 100.
std::array<double, 4> lab_range(const std::array<double, 4>& range) {
  return {std::min(range[0], range[1]), std::max(range[0], range[1]), std::min(range[2], range[3]),
          std::max(range[2], range[3])};
}

// Gives no key for a space that is not ICCBased or whose profile data was not kept while
// resolving.
std::optional<vorn_graphics::ProfileKeyBytes> register_icc_profile(IccCache& icc, const ResolvedColorSpace& space) {
  const auto* s = std::get_if<RCS::IccBased>(&space.v);
  if (!s || !s->profile) return std::nullopt;
  return icc.register_profile_with_n(*s->profile, s->n);
}

DeviceColor components_to_device_color_icc_with_intent(const ResolvedColorSpace& space,
                                                       std::span<const double> components, IccCache* icc,
                                                       std::uint8_t intent) {
  return space_reading::convert(space, components, icc, intent);
}

DeviceColor spot_components_to_device_color(const ResolvedColorSpace& space, std::span<const double> components,
                                            std::span<const double> alternate, IccCache* icc, std::uint8_t intent) {
  // Only a space with a tint transform can use the outputs passed in; None and spaces without a
  // transform take the ordinary path, which ignores them. If alternate is empty, the converters
  // run the transform themselves.
  if (const auto* sep = std::get_if<RCS::Separation>(&space.v); sep && sep->tint_transform && sep->name != "None")
    return space_reading::convert_separation(*sep, components, icc, intent, alternate);
  if (const auto* dn = std::get_if<RCS::DeviceN>(&space.v); dn && dn->tint_transform)
    return space_reading::convert_devicen(*dn, components, icc, intent, alternate);
  return space_reading::convert(space, components, icc, intent);
}

std::uint8_t painted_channels_for_cs(const ResolvedColorSpace& space) {
  // A palette colour paints with the inks of its base, so Indexed layers are peeled off first.
  const RCS* s = &space;
  while (const auto* ix = std::get_if<RCS::Indexed>(&s->v)) s = ix->base.get();
  if (std::holds_alternative<RCS::DeviceCMYK>(s->v)) return 15;
  if (const auto* icc = std::get_if<RCS::IccBased>(&s->v)) return icc->n == 4 ? 15 : 0;
  if (const auto* sep = std::get_if<RCS::Separation>(&s->v)) return vorn_graphics::cmyk_channel_for_name(sep->name);
  if (const auto* dn = std::get_if<RCS::DeviceN>(&s->v)) {
    std::uint8_t mask = 0;
    // The bits of the names are joined: colorants with masks 1 and 8 together give 9. Names
    // without a process channel add nothing.
    for (const std::string& n : dn->names) mask |= vorn_graphics::cmyk_channel_for_name(n);
    return mask;
  }
  return 0;
}

bool makes_no_marks(const ResolvedColorSpace& space) {
  // The shared helper reads each colorant's name through this accessor; a Separation is handed to
  // it as a list of one name.
  const auto text = [](const std::string& name) -> const std::string& { return name; };
  if (const auto* sep = std::get_if<RCS::Separation>(&space.v))
    return vorn_graphics::colorants_make_no_marks(std::span(&sep->name, 1), text);
  const auto* dn = std::get_if<RCS::DeviceN>(&space.v);
  return dn && vorn_graphics::colorants_make_no_marks(dn->names, text);
}

std::array<std::uint8_t, 3> alt_comps_to_rgb_f64(std::span<const double> components,
                                                 const ResolvedColorSpace& alternate) {
  const auto byte = vorn_common::unit_byte_round_half_up<double>;
  // Unlike the converter's own comp, this one also clamps to 0..1, so the rounding to bytes stays
  // in range: 0.5 is 127.5 and becomes 128.
  auto comp = [&](std::size_t i) { return vorn_common::clamp01(space_reading::comp(components, i)); };
  if (std::holds_alternative<RCS::DeviceGray>(alternate.v)) {
    const std::uint8_t g = byte(comp(0));
    return {g, g, g};
  }
  if (std::holds_alternative<RCS::DeviceRGB>(alternate.v)) return {byte(comp(0)), byte(comp(1)), byte(comp(2))};
  if (std::holds_alternative<RCS::DeviceCMYK>(alternate.v)) {
    const double k = comp(3);
    return {byte(1 - std::min(comp(0) + k, 1.0)), byte(1 - std::min(comp(1) + k, 1.0)),
            byte(1 - std::min(comp(2) + k, 1.0))};
  }
  // Alternates outside the three device families come out as black.
  return {0, 0, 0};
}

void push_cie_converted(const ResolvedColorSpace& space, std::span<const double> components,
                        std::vector<float>& out) {
  // No cache is passed, so the result depends on the space and components alone, not on any
  // profile. The values are appended, and out keeps what it already held.
  const DeviceColor c = space_reading::convert(space, components, nullptr, 0);
  for (double v : c.rgb) out.push_back(vorn_graphics::tint_grid::to_float(v));
}

}  // namespace color_space

// Keys for references hold just object and generation number, which different documents can share,
// so one cache must serve a single document.
PdfResult<ColorSpaceCache::Shared> ColorSpaceCache::resolve(const ColorSpaceRef& ref, const PdfDict& resources,
                                                            const Resolver& resolver) {
  // A name that is not built in means whatever the current resources say, so it cannot be a key by
  // itself: two pages may use the same name for different spaces.
  const bool named = ref.kind == ColorSpaceRef::Kind::Named && !space_reading::builtin(ref.name);
  std::string key;
  std::optional<PdfObj> entry;
  if (named) {
    entry = space_reading::resource_entry(ref.name, resources, resolver);
    if (!entry) return pdf_fail(space_reading::not_found(ref.name));
    // The entry itself is the key: a reference by its number, a direct
    // value by its content (which names every reference inside it, and
    // tells apart the bytes of palettes and names that are not text). A
    // direct stream is not kept.
    if (const auto r = entry->as_ref()) {
      key = "R " + std::to_string(r->num) + " " + std::to_string(r->gen);
    } else if (!entry->as_stream()) {
      key = "D " + objects::content_key(*entry);
    }
  } else {
    // The leading letter keeps the four sorts of key apart, so a built-in name cannot collide with
    // an object number, a content key or a kind.
    key = ref.kind == ColorSpaceRef::Kind::Named ? "B " + ref.name : "K " + std::to_string(int(ref.kind));
  }
  // An empty key marks a direct stream, which is resolved anew at each call.
  if (!key.empty())
    if (const auto it = entries_.find(key); it != entries_.end()) return it->second;
  // The entry found for the key is resolved directly, which saves a second lookup in the
  // resources.
  auto resolved = named ? color_space::resolve_color_space_obj_depth(*entry, resolver, 0)
                        : color_space::resolve_color_space(ref, resources, resolver);
  PdfResult<Shared> out = resolved ? PdfResult<Shared>(std::make_shared<const ResolvedColorSpace>(std::move(*resolved)))
                                   : PdfResult<Shared>(pdf_fail(std::move(resolved.error())));
  // Failures are stored as well, so a broken space is not parsed again each time it is used. A
  // name missing from the resources has returned earlier and is not stored.
  if (!key.empty()) entries_.emplace(std::move(key), out);
  return out;
}

}  // namespace vorn_pdf_reader
