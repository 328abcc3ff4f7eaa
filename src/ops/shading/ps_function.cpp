/*
 * Evaluates function dictionaries natively: a vector of numbers goes in, and a vector of outputs
 * or a PostScript error comes back. The work has two phases. First read_files walks the function
 * and the functions it stitches with a mutable context and gathers the bytes of file sources,
 * since reading a file may run a procedure. Then evaluate works on a const context: it clamps the
 * inputs, branches on FunctionType and clamps the outputs, with stitching calling back into it one
 * level deeper. A sampled function over a file therefore needs read_function_data to run before
 * evaluate_ps_function.
 */
#include "ops/shading/ps_function.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/numeric.h"
#include "graphics/function_rules.h"
#include "graphics/image_sample_rules.h"
#include "ops/op_helpers.h"

namespace vorn_ops::shading_ops {

namespace {
namespace function_evaluation {

namespace rules = vorn_graphics::function_rules;

// Inputs and outputs clamp by comparisons, so NaN passes through.
constexpr rules::NanClamp kNan = rules::NanClamp::stays_nan;

std::unexpected<PsError> fail(PsError e) { return std::unexpected(e); }

double number_or_zero(const PsObject& o) { return o.is_number() ? o.number() : 0.0; }

// Lets an array that is too short fall back entry by entry instead of being indexed past its end.
double at_or(const std::vector<double>& v, std::size_t i, double fallback) { return i < v.size() ? v[i] : fallback; }

// Value i is held to the pair at 2i and 2i + 1, and a missing bound counts as 0 or 1. With two
// inputs and a Domain of [0 2], the first is held to 0..2 and the second to 0..1. An absent Domain
// arrives as an empty list, so each input is then held to 0..1.
void clamp_pairs(std::vector<double>& values, const std::vector<double>& pairs) {
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = rules::clamp(values[i], at_or(pairs, 2 * i, 0.0), at_or(pairs, 2 * i + 1, 1.0), kNan);
}

// An absent key and an empty array look alike here; code that must answer undefined for the first
// calls get_dict_float_vec itself.
std::vector<double> numbers(const Context& ctx, EntityId dict, std::string_view key) {
  return get_dict_float_vec(ctx, dict, key).value_or(std::vector<double>{});
}

// One sample of `bits` bits at bit offset `bit`; 0 when the data ends
// before it does, and for widths the reader does not take (0, or more than
// 32).
std::uint64_t sample_value(std::span<const std::uint8_t> data, std::uint64_t bit, std::uint64_t bits) {
  if (bits == 0 || bits > 32) return 0;
  return vorn_graphics::image_sample_rules::packed_sample(data, bit, static_cast<std::uint32_t>(bits),
                                                          vorn_graphics::image_sample_rules::CutSample::reads_zero);
}

// A missing or non-numeric N counts as 1, which makes the function linear between C0 and C1. The
// longer of the two arrays sets the number of outputs.
std::expected<std::vector<double>, PsError> exponential(const Context& ctx, EntityId dict, double x) {
  const auto n_obj = ctx.dicts.get(dict, ctx.names, "N");
  const double n = n_obj && n_obj->is_number() ? n_obj->number() : 1.0;
  const std::vector<double> c0 = get_dict_float_vec(ctx, dict, "C0").value_or(std::vector<double>{0.0});
  const std::vector<double> c1 = get_dict_float_vec(ctx, dict, "C1").value_or(std::vector<double>{1.0});
  // 0 to any power but 0 and 1 is 0, even a negative one.
  return rules::exponential(c0, c1, std::max(c0.size(), c1.size()), n, x, rules::ZeroBase::gives_zero);
}

// Declared ahead of its body because stitching and evaluate call each other.
std::expected<std::vector<double>, PsError> evaluate(const Context& ctx, EntityId dict, std::span<const double> inputs,
                                                     int depth, const FunctionData& files);

// Picks the one subfunction whose segment holds x, maps x into that segment's Encode interval and
// evaluates that subfunction alone. The others are not looked at, so a fault in one of them shows
// only for an x that falls to it.
std::expected<std::vector<double>, PsError> stitching(const Context& ctx, EntityId dict, double x, int depth,
                                                      const FunctionData& files) {
  const std::vector<double> domain = get_dict_float_vec(ctx, dict, "Domain").value_or(std::vector<double>{0, 1});
  const double d0 = at_or(domain, 0, 0.0), d1 = at_or(domain, 1, 1.0);
  const auto bounds = get_dict_float_vec(ctx, dict, "Bounds");
  if (!bounds) return fail(PsError::Undefined);
  const auto encode = get_dict_float_vec(ctx, dict, "Encode");
  if (!encode) return fail(PsError::Undefined);
  const auto functions = ctx.dicts.get(dict, ctx.names, "Functions");
  if (!functions) return fail(PsError::Undefined);
  if (!functions->is(ObjType::Array)) return fail(PsError::TypeCheck);
  const std::size_t k = functions->view_length();
  // An empty array has no element for the chosen index to name, so it must be refused before a
  // segment is picked.
  if (k == 0) return fail(PsError::RangeCheck);
  const rules::StitchRules stitch{.short_bounds_end_takes_first = true, .degenerate_width = 1e-10};
  const rules::Segment segment = rules::choose_segment(x, *bounds, d0, d1, k, stitch);
  const std::size_t chosen = segment.index;
  // Segment i uses the Encode entries 2i and 2i + 1: segment 1 takes entries 2 and 3, and 0 to 1
  // where the array is too short.
  const double t = rules::encode_in_segment(x, segment, at_or(*encode, 2 * chosen, 0.0),
                                            at_or(*encode, 2 * chosen + 1, 1.0), stitch);
  // The array object may be a view into a longer array, so the index counts from the view's
  // offset.
  const PsObject sub = ctx.arrays.get_element(functions->entity(), functions->view_offset() + chosen);
  if (!sub.is(ObjType::Dict)) return fail(PsError::TypeCheck);
  const double in[1] = {t};
  // The growing depth is what ends a function that stitches itself, for evaluate refuses to go
  // past the limit.
  return evaluate(ctx, sub.entity(), in, depth + 1, files);
}

// Finds the grid cell around the input and interpolates between its samples, linearly for one
// input and bilinearly for two. The number of outputs comes from Range, one for each pair.
std::expected<std::vector<double>, PsError> sampled(const Context& ctx, EntityId dict, std::span<const double> inputs,
                                                    const FunctionData& files) {
  const std::vector<double> domain = numbers(ctx, dict, "Domain");
  const std::vector<double> range = numbers(ctx, dict, "Range");
  const auto size_v = get_dict_float_vec(ctx, dict, "Size");
  if (!size_v) return fail(PsError::Undefined);
  const auto bps_obj = ctx.dicts.get(dict, ctx.names, "BitsPerSample");
  if (!bps_obj || !bps_obj->is(ObjType::Integer)) return fail(PsError::Undefined);
  const auto encode = get_dict_float_vec(ctx, dict, "Encode");
  const auto decode = get_dict_float_vec(ctx, dict, "Decode");
  const std::size_t n = range.size() / 2;
  // Without a pair in Range the number of outputs is unknown, and a single 0 stands in for the
  // result.
  if (n == 0) return std::vector<double>{0.0};
  std::vector<std::uint64_t> size;
  size.reserve(size_v->size());
  // NaN fails the comparison just as negative sizes do, so both become 0 before the cast.
  for (double s : *size_v) size.push_back(vorn_common::sat_cast<std::uint64_t>(s > 0 ? s : 0.0));
  const auto source = ctx.dicts.get(dict, ctx.names, "DataSource");
  if (!source) return fail(PsError::Undefined);
  // Read in place: nothing here allocates in VM or runs PostScript. A
  // file's bytes were read when the function was made.
  std::span<const std::uint8_t> data;
  if (source->is(ObjType::String)) {
    data = ctx.strings.view(*source);
  } else if (const auto* read = source->is(ObjType::File) ? files.find(dict) : nullptr) {
    data = *read;
  } else {
    return fail(PsError::TypeCheck);
  }
  // The shift is taken modulo 64; a width of 0 has no sample values.
  const auto bps = static_cast<std::uint64_t>(bps_obj->as_int()) & 63u;
  // The largest value a sample can hold, used as the divisor that brings samples to 0..1: 255 for
  // 8 bits. The mask above keeps the shift below 64, where it is defined.
  const std::uint64_t max_raw = (std::uint64_t{1} << bps) - 1;
  const double maxval = static_cast<double>(max_raw);

  std::vector<double> out(n, 0.0);
  const std::size_t m = inputs.size();
  // Other input counts answer zeros, one for each output. The test also guarantees a Size entry
  // for each input, which the lambdas below index without checking.
  if ((m != 1 && m != 2) || size.size() < m) return out;

  // The two grid indices on either side of a position along one dimension, and how far the
  // position lies from the first towards the second.
  struct Cell {
    std::uint64_t i0, i1;
    double f;
  };
  // Takes input j from its Domain interval to a position on the grid. Without an Encode the target
  // interval is 0 to Size - 1, so 5 samples give 0 to 4.
  auto encode_dim = [&](std::size_t j) {
    const double x = inputs[j];
    const double d0 = at_or(domain, 2 * j, 0.0), d1 = at_or(domain, 2 * j + 1, 1.0);
    const std::uint64_t last = size[j] - 1;  // wraps for a size of 0, as an unsigned subtraction does
    const std::size_t have = encode ? encode->size() : 0;
    const double e0 = have > 2 * j ? (*encode)[2 * j] : 0.0;
    const double e1 = have > 2 * j + 1 ? (*encode)[2 * j + 1] : static_cast<double>(last);
    const rules::SampledRules sampled{.nan = kNan, .degenerate_width = 1e-10};
    const double e = rules::sample_position(x, d0, d1, e0, e1, static_cast<double>(last), sampled);
    const rules::Neighbours at = rules::neighbours(e, last);
    return Cell{at.i0, at.i1, at.fraction};
  };
  // The first input varies fastest and the outputs of one grid point lie side by side. With Size0
  // = 4, n = 3 and 8 bits, the point i = 1, j = 2 has index (1 + 8) × 3 = 27 for output 0, which
  // starts at bit 216.
  auto sample = [&](std::uint64_t i, std::uint64_t j, std::size_t k) {
    // ((i + j × Size0) × n + k) × bps, in wrapping unsigned arithmetic:
    // an offset past the data reads 0 either way.
    const std::uint64_t index = (i + j * size[0]) * n + k;
    std::uint64_t bit = 0;
    // A product that overflowed could wrap to an offset inside the data and fetch an unrelated
    // sample, so it reads as 0.
    if (__builtin_mul_overflow(index, bps, &bit)) return 0.0;
    // At a width of 0 maxval is 0 as well, and the division below would give NaN.
    if (max_raw == 0) return 0.0;
    return static_cast<double>(sample_value(data, bit, bps)) / maxval;
  };
  const Cell c0 = encode_dim(0);
  const Cell c1 = m == 2 ? encode_dim(1) : Cell{0, 0, 0.0};
  for (std::size_t k = 0; k < n; ++k) {
    double v = 0;
    if (m == 1) {
      v = rules::interpolate(sample(c0.i0, 0, k), sample(c0.i1, 0, k), c0.f);
    } else {
      const double f0 = c0.f, f1 = c1.f;
      // The four weights add up to 1. For f0 = 0.25 and f1 = 0.5 they are 0.125, 0.375, 0.125 and
      // 0.375, in the order written.
      v = sample(c0.i1, c1.i1, k) * f0 * f1 + sample(c0.i0, c1.i1, k) * (1 - f0) * f1 +
          sample(c0.i1, c1.i0, k) * f0 * (1 - f1) + sample(c0.i0, c1.i0, k) * (1 - f0) * (1 - f1);
    }
    // Range replaces a Decode that is absent as a whole; a Decode that is merely too short is
    // filled up with 0 and 1, not from Range.
    const double dec0 = decode ? at_or(*decode, 2 * k, 0.0) : at_or(range, 2 * k, 0.0);
    const double dec1 = decode ? at_or(*decode, 2 * k + 1, 1.0) : at_or(range, 2 * k + 1, 1.0);
    out[k] = rules::decode_output(v, dec0, dec1);
  }
  return out;
}

// Needs at least one input, because types 2 and 3 read in[0] unchecked. Each nested function
// passes through here too, so its own Domain and Range apply before those of the function around
// it see the result.
std::expected<std::vector<double>, PsError> evaluate(const Context& ctx, EntityId dict, std::span<const double> inputs,
                                                     int depth, const FunctionData& files) {
  if (depth >= kMaxFunctionDepth) return fail(PsError::LimitCheck);
  const auto type = ctx.dicts.get(dict, ctx.names, "FunctionType");
  if (!type || !type->is(ObjType::Integer)) return fail(PsError::Undefined);
  std::vector<double> in(inputs.begin(), inputs.end());
  clamp_pairs(in, numbers(ctx, dict, "Domain"));
  std::expected<std::vector<double>, PsError> out = fail(PsError::RangeCheck);
  switch (type->as_int()) {
    case 0:
      out = sampled(ctx, dict, in, files);
      break;
    case 2:
      out = exponential(ctx, dict, in[0]);
      break;
    case 3:
      out = stitching(ctx, dict, in[0], depth, files);
      break;
    default:
      return fail(PsError::RangeCheck);
  }
  if (!out) return out;
  // Outputs stay unclamped without a Range. Where it is shorter than the outputs, the rest are
  // held to 0..1.
  if (const auto range = get_dict_float_vec(ctx, dict, "Range")) clamp_pairs(*out, *range);
  return out;
}

// The bytes a sampled function's samples take: Size's product times the
// outputs times BitsPerSample, in bits rounded up to bytes; nothing past
// the budget.
std::optional<std::uint64_t> sample_bytes(const Context& ctx, EntityId dict) {
  const auto size = get_dict_float_vec(ctx, dict, "Size");
  const auto bps = ctx.dicts.get(dict, ctx.names, "BitsPerSample");
  // Asks for no bytes instead of failing: sampled reports the missing entry as undefined once the
  // function is evaluated.
  if (!size || !bps || !bps->is(ObjType::Integer)) return std::uint64_t{0};
  std::uint64_t bits = static_cast<std::uint64_t>(bps->as_int()) & 63u;
  bits *= numbers(ctx, dict, "Range").size() / 2;
  for (const double s : *size) {
    const auto samples = vorn_common::sat_cast<std::uint64_t>(s > 0 ? s : 0.0);
    if (__builtin_mul_overflow(bits, samples, &bits)) return std::nullopt;
  }
  // Dividing first avoids the overflow that adding 7 to bits could cause. Nine samples of 4 bits
  // make 36 bits, thus 4 + 1 = 5 bytes.
  const std::uint64_t bytes = bits / 8 + (bits % 8 != 0);
  if (bytes > kMaxFunctionFileBytes) return std::nullopt;
  return bytes;
}

// Reads for all stitched functions, as the inputs that will choose among them are not known yet.
// Malformed entries are passed over with success and left for evaluate to report.
std::expected<void, PsError> read_files(Context& ctx, EntityId dict, int depth, FunctionData& out) {
  if (depth >= kMaxFunctionDepth) return fail(PsError::LimitCheck);
  const auto type = ctx.dicts.get(dict, ctx.names, "FunctionType");
  if (!type || !type->is(ObjType::Integer)) return {};
  if (type->as_int() == 3) {
    const auto functions = ctx.dicts.get(dict, ctx.names, "Functions");
    if (!functions || !functions->is(ObjType::Array)) return {};
    // A procedure run by a nested read may change the dictionary, so the loop goes by its own copy
    // of the array object.
    const PsObject list = *functions;
    for (std::uint32_t i = 0; i < list.view_length(); ++i) {
      const PsObject sub = ctx.arrays.get_element(list.entity(), list.view_offset() + i);
      if (sub.is(ObjType::Dict))
        if (auto r = read_files(ctx, sub.entity(), depth + 1, out); !r) return r;
    }
    return {};
  }
  // A function listed twice is read once. A second read would go on from where the first one left
  // the file and find other bytes or none.
  if (type->as_int() != 0 || out.find(dict)) return {};
  const auto source = ctx.dicts.get(dict, ctx.names, "DataSource");
  if (!source || !source->is(ObjType::File)) return {};
  const auto wanted = sample_bytes(ctx, dict);
  if (!wanted) return fail(PsError::LimitCheck);
  // A procedure behind the file may run and change anything: only the
  // slot and the count are held across the reads.
  const std::uint32_t slot = source->index();
  auto bytes = ctx.files.read_up_to(slot, static_cast<std::size_t>(*wanted));
  if (!bytes) return fail(vorn_core::read_error(bytes.error()));
  out.files.emplace_back(dict, std::move(*bytes));
  return {};
}

}  // namespace function_evaluation
}  // namespace

// The pointer leads into files, so it holds only until an entry is added there.
const std::vector<std::uint8_t>* FunctionData::find(EntityId function) const {
  for (const auto& [dict, bytes] : files)
    if (dict == function) return &bytes;
  return nullptr;
}

// A function that is not a dictionary, such as a procedure, gives empty data and success, so
// callers need not tell the two apart first.
std::expected<FunctionData, PsError> read_function_data(Context& ctx, const PsObject& function) {
  FunctionData data;
  if (!function.is(ObjType::Dict)) return data;
  if (auto r = function_evaluation::read_files(ctx, function.entity(), 0, data); !r) return std::unexpected(r.error());
  return data;
}

std::expected<std::vector<double>, PsError> evaluate_ps_function(const Context& ctx, EntityId function,
                                                                 std::span<const double> inputs,
                                                                 const FunctionData& files) {
  return function_evaluation::evaluate(ctx, function, inputs, 0, files);
}

std::optional<std::vector<double>> get_dict_float_vec(const Context& ctx, EntityId dict, std::string_view key) {
  const auto v = ctx.dicts.get(dict, ctx.names, key);
  if (!v || !v->is(ObjType::Array)) return std::nullopt;
  return extract_float_array(ctx, v->entity(), v->view_offset(), v->view_length());
}

std::vector<double> extract_float_array(const Context& ctx, EntityId array, std::uint32_t offset,
                                        std::uint32_t count) {
  std::vector<double> out;
  out.reserve(count);
  // Elements that are not numbers become 0 and are not dropped, which keeps the later ones at
  // their places in pairs such as those of Domain and Encode.
  for (const PsObject& e : ctx.arrays.get(array, offset, count)) out.push_back(function_evaluation::number_or_zero(e));
  return out;
}

}  // namespace vorn_ops::shading_ops
