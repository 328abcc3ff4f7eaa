#include "ops/color/cie_tables.h"

#include <memory>
#include <span>
#include <utility>

#include "ops/color/color_spaces.h"
#include "ops/op_helpers.h"

namespace vorn_ops::cie_tables {

using vorn_graphics::CieAbcParams;
using vorn_graphics::CieAParams;
using vorn_graphics::CieDefgParams;
using vorn_graphics::CieDefParams;

namespace {
namespace cie_table_reading {

using Tables3 = std::array<std::vector<double>, 3>;

std::unexpected<PsError> error(PsError e) { return std::unexpected(e); }

// The three tables of DecodeABC or DecodeLMN over the pairs of the range,
// or nothing when the key holds no three procedures.
std::expected<std::optional<Tables3>, PsError> three_tables(Context& ctx, EntityId dict, std::string_view key,
                                                            const std::array<double, 6>& range) {
  const auto procs = get_cie_decode_procs(ctx, dict, key);
  if (!procs) return std::optional<Tables3>{};
  Tables3 out;
  for (std::size_t j = 0; j < 3; ++j) {
    auto t = eval_decode_table_range(ctx, (*procs)[j], range[2 * j], range[2 * j + 1]);
    if (!t) return std::unexpected(t.error());
    out[j] = std::move(*t);
  }
  return std::optional<Tables3>{std::move(out)};
}

// DecodeABC and DecodeLMN of an ABC record, read from the dictionary.
std::expected<void, PsError> decode_abc(Context& ctx, EntityId dict, CieAbcParams& p) {
  auto abc = three_tables(ctx, dict, "DecodeABC", p.range_abc);
  if (!abc) return std::unexpected(abc.error());
  if (*abc) p.decode_abc = std::move(**abc);
  auto lmn = three_tables(ctx, dict, "DecodeLMN", p.range_lmn);
  if (!lmn) return std::unexpected(lmn.error());
  if (*lmn) p.decode_lmn = std::move(**lmn);
  return {};
}

// The header of a Table entry: its grid sizes and the array of slices.
struct CieGrid {
  std::vector<std::uint32_t> sizes;
  PsObject slices;
  std::size_t entries = 1;  // product of the sizes
};

std::expected<CieGrid, PsError> read_grid(const Context& ctx, EntityId dict, std::size_t dims) {
  const auto table = ctx.dicts.get(dict, ctx.names, "Table");
  if (!table) return error(PsError::Undefined);
  if (!table->is(ObjType::Array) || table->view_length() < dims + 1) return error(PsError::TypeCheck);
  CieGrid g;
  std::vector<std::int32_t> given;
  for (std::size_t i = 0; i < dims; ++i) {
    const PsObject n = ctx.arrays.get_element(table->entity(), table->view_offset() + static_cast<std::uint32_t>(i));
    given.push_back(n.is(ObjType::Integer) ? n.as_int() : 0);
  }
  g.slices = ctx.arrays.get_element(table->entity(), table->view_offset() + static_cast<std::uint32_t>(dims));
  if (!g.slices.is(ObjType::Array)) return error(PsError::TypeCheck);
  for (std::int32_t n : given)
    if (n <= 0) return error(PsError::RangeCheck);
  std::uint64_t entries = 1;
  for (std::int32_t n : given) {
    entries *= static_cast<std::uint64_t>(n);  // each factor < 2^31, the product stays below 2^55 here
    if (entries > kMaxCieGridEntries) return error(PsError::LimitCheck);
    g.sizes.push_back(static_cast<std::uint32_t>(n));
  }
  g.entries = static_cast<std::size_t>(entries);
  return g;
}

// `count` entries from `first` on, three bytes each (A, B, C) scaled into
// the ABC ranges; entries the bytes do not cover stay 0.
void fill_run(Tables3& planes, std::size_t first, std::size_t count, std::span<const std::uint8_t> bytes,
              const std::array<double, 6>& range) {
  const std::size_t covered = std::min(count, bytes.size() / 3);
  for (std::size_t e = 0; e < covered; ++e) {
    for (std::size_t c = 0; c < 3; ++c) {
      const double lo = range[2 * c], hi = range[2 * c + 1];
      planes[c][first + e] = lo + bytes[3 * e + c] * (hi - lo) / 255.0;
    }
  }
}

Tables3 zero_planes(std::size_t entries) {
  return {std::vector<double>(entries), std::vector<double>(entries), std::vector<double>(entries)};
}

// The strings among the first `limit` elements fill consecutive runs of
// `per_string` entries from run `first_run` on; other elements are stepped
// over, and the strings after them move up.
void fill_strings(const Context& ctx, std::span<const PsObject> elems, std::size_t limit, std::size_t first_run,
                  std::size_t per_string, Tables3& planes, const std::array<double, 6>& range) {
  std::size_t run = first_run;
  for (std::size_t i = 0; i < std::min(elems.size(), limit); ++i) {
    if (!elems[i].is(ObjType::String)) continue;
    fill_run(planes, run * per_string, per_string, ctx.strings.view(elems[i]), range);
    ++run;
  }
}

// DEF: a string of ni x nj entries per first index.
Tables3 def_planes(const Context& ctx, const CieGrid& g, const std::array<double, 6>& range) {
  Tables3 planes = zero_planes(g.entries);
  fill_strings(ctx, ctx.arrays.view(g.slices), g.sizes[0], 0, std::size_t{g.sizes[1]} * g.sizes[2], planes, range);
  return planes;
}

// DEFG: an array per first index (other elements stepped over like the
// strings), holding a string of nj x nk entries per second index.
Tables3 defg_planes(const Context& ctx, const CieGrid& g, const std::array<double, 6>& range) {
  Tables3 planes = zero_planes(g.entries);
  const auto outer = ctx.arrays.view(g.slices);
  std::size_t h_slot = 0;
  for (std::size_t h = 0; h < std::min<std::size_t>(outer.size(), g.sizes[0]); ++h) {
    if (!outer[h].is(ObjType::Array)) continue;
    fill_strings(ctx, ctx.arrays.view(outer[h]), g.sizes[1], h_slot * g.sizes[1], std::size_t{g.sizes[2]} * g.sizes[3],
                 planes, range);
    ++h_slot;
  }
  return planes;
}

// A CIEBasedDEF (3 inputs) or CIEBasedDEFG (4) record: its input range,
// the Table grid, the ABC part with its decode tables, and the planes.
template <class Space, class Params, std::size_t N>
std::expected<ColorSpace, PsError> table_space(Context& ctx, EntityId dict, std::string_view range_key,
                                               std::array<double, 2 * N> Params::*range,
                                               Tables3 (*fill)(const Context&, const CieGrid&,
                                                               const std::array<double, 6>&)) {
  Params p;
  p.*range = color_spaces::get_cie_numbers(ctx, dict, range_key, p.*range);
  const auto grid = read_grid(ctx, dict, N);
  if (!grid) return std::unexpected(grid.error());
  p.abc = color_spaces::extract_cie_abc_params(ctx, dict);
  // The planes first, while nothing has run that could change the strings:
  // the decode procedures are arbitrary PostScript.
  Tables3 planes = fill(ctx, *grid, p.abc.range_abc);
  if (auto r = decode_abc(ctx, dict, p.abc); !r) return std::unexpected(r.error());
  p.table_a = std::move(planes[0]);
  p.table_b = std::move(planes[1]);
  p.table_c = std::move(planes[2]);
  for (std::size_t i = 0; i < N; ++i) p.grid_size[i] = grid->sizes[i];
  return ColorSpace{Space{dict, std::make_shared<const Params>(std::move(p))}};
}

}  // namespace cie_table_reading
}  // namespace

std::optional<std::array<PsObject, 3>> get_cie_decode_procs(const Context& ctx, EntityId dict, std::string_view key) {
  const auto v = ctx.dicts.get(dict, ctx.names, key);
  if (!v || !v->is(ObjType::Array) || v->view_length() < 3) return std::nullopt;
  const auto elems = ctx.arrays.view(*v);
  std::array<PsObject, 3> out;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!is_procedure(elems[i])) return std::nullopt;
    out[i] = elems[i];
  }
  return out;
}

std::expected<std::vector<double>, PsError> eval_decode_table_range(Context& ctx, const PsObject& proc, double lo,
                                                                    double hi) {
  const PsObject p = proc;  // the caller's object may live where the procedure writes
  std::vector<double> table(256);
  for (int i = 0; i < 256; ++i) {
    const double x = (i / 255.0) * (hi - lo) + lo;
    if (!ctx.op_stack.has_room()) return cie_table_reading::error(PsError::StackOverflow);
    (void)ctx.op_stack.push(PsObject::real(x));
    if (const Status s = ctx.exec_sync(p); s != kStatusOk)
      return cie_table_reading::error(status_error(s));
    double entry = x;
    if (!ctx.op_stack.empty()) {
      const PsObject r = ctx.op_stack.pop();
      if (r.is_number()) entry = r.number();
    }
    table[static_cast<std::size_t>(i)] = entry;
  }
  return table;
}

std::expected<ColorSpace, PsError> precompute_cie_decode_tables(Context& ctx, const ColorSpace& space) {
  switch (space.kind()) {
    case 5: {  // CIEBasedA
      const auto& in = std::get<ColorSpace::CIEBasedA>(space.v);
      const EntityId dict = in.dict;
      CieAParams p = in.params ? *in.params : CieAParams{};
      if (const auto a = ctx.dicts.get(dict, ctx.names, "DecodeA"); a && is_procedure(*a)) {
        auto t = eval_decode_table_range(ctx, *a, p.range_a[0], p.range_a[1]);
        if (!t) return std::unexpected(t.error());
        p.decode_a = std::move(*t);
      }
      auto lmn = cie_table_reading::three_tables(ctx, dict, "DecodeLMN", p.range_lmn);
      if (!lmn) return std::unexpected(lmn.error());
      if (*lmn) p.decode_lmn = std::move(**lmn);
      return ColorSpace{ColorSpace::CIEBasedA{dict, std::make_shared<const CieAParams>(std::move(p))}};
    }
    case 4: {  // CIEBasedABC
      const auto& in = std::get<ColorSpace::CIEBasedABC>(space.v);
      const EntityId dict = in.dict;
      CieAbcParams p = in.params ? *in.params : CieAbcParams{};
      if (auto r = cie_table_reading::decode_abc(ctx, dict, p); !r) return std::unexpected(r.error());
      return ColorSpace{ColorSpace::CIEBasedABC{dict, std::make_shared<const CieAbcParams>(std::move(p))}};
    }
    case 6:
      return cie_table_reading::table_space<ColorSpace::CIEBasedDEF, CieDefParams, 3>(
          ctx, std::get<ColorSpace::CIEBasedDEF>(space.v).dict, "RangeDEF", &CieDefParams::range_def,
          cie_table_reading::def_planes);
    case 7:
      return cie_table_reading::table_space<ColorSpace::CIEBasedDEFG, CieDefgParams, 4>(
          ctx, std::get<ColorSpace::CIEBasedDEFG>(space.v).dict, "RangeDEFG", &CieDefgParams::range_defg,
          cie_table_reading::defg_planes);
    default: return space;
  }
}

}  // namespace vorn_ops::cie_tables
