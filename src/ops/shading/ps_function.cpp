#include "ops/shading/ps_function.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/numeric.h"
#include "ops/color/color_spaces.h"
#include "ops/op_support.h"

namespace vorn_ops::shading_ops {

namespace {

std::unexpected<PsError> fn_fail(PsError e) { return std::unexpected(e); }

double fn_num(const PsObject& o) { return o.is_number() ? o.number() : 0.0; }

double fn_at(const std::vector<double>& v, std::size_t i, double fallback) { return i < v.size() ? v[i] : fallback; }

// Raised to the lower bound, then lowered to the upper: a reversed pair
// gives the upper bound; NaN bounds take no part.
double fn_clamp(double x, double lo, double hi) {
  if (x < lo) x = lo;
  if (x > hi) x = hi;
  return x;
}

void fn_clamp_pairs(std::vector<double>& values, const std::vector<double>& pairs) {
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = fn_clamp(values[i], fn_at(pairs, 2 * i, 0.0), fn_at(pairs, 2 * i + 1, 1.0));
}

std::vector<double> fn_vec(const Context& ctx, EntityId dict, std::string_view key) {
  return get_dict_float_vec(ctx, dict, key).value_or(std::vector<double>{});
}

// One sample of `bits` bits at bit offset `bit`; 0 past the data and for
// widths the reader does not take (0, or more than 32).
std::uint64_t fn_sample(std::span<const std::uint8_t> data, std::uint64_t bit, std::uint64_t bits) {
  const std::uint64_t byte = bit / 8;
  if (bits == 16) return byte + 1 < data.size() ? (std::uint64_t{data[byte]} << 8) | data[byte + 1] : 0;
  if (bits == 8) return byte < data.size() ? data[byte] : 0;
  if (bits == 0 || bits > 32) return 0;
  std::uint64_t v = 0;
  for (std::uint64_t i = 0; i < bits; ++i) {
    const std::uint64_t b = bit + i;
    if (b / 8 >= data.size()) return 0;  // the data ends first
    v = (v << 1) | ((data[b / 8] >> (7 - b % 8)) & 1u);
  }
  return v;
}

std::expected<std::vector<double>, PsError> fn_type2(const Context& ctx, EntityId dict, double x) {
  const auto n_obj = ctx.dicts.get(dict, ctx.names, "N");
  const double n = n_obj && n_obj->is_number() ? n_obj->number() : 1.0;
  const std::vector<double> c0 = get_dict_float_vec(ctx, dict, "C0").value_or(std::vector<double>{0.0});
  const std::vector<double> c1 = get_dict_float_vec(ctx, dict, "C1").value_or(std::vector<double>{1.0});
  double f = 0;
  if (n == 1) f = x;
  else if (n == 0) f = 1;
  else if (x == 0) f = 0;
  else if (x == 1) f = 1;
  else f = std::pow(x, n);
  std::vector<double> out(std::max(c0.size(), c1.size()));
  for (std::size_t k = 0; k < out.size(); ++k) {
    const double a = fn_at(c0, k, 0.0), b = fn_at(c1, k, 1.0);
    out[k] = a + f * (b - a);
  }
  return out;
}

std::expected<std::vector<double>, PsError> fn_evaluate(const Context& ctx, EntityId dict,
                                                        std::span<const double> inputs, int depth);

std::expected<std::vector<double>, PsError> fn_type3(const Context& ctx, EntityId dict, double x, int depth) {
  const std::vector<double> domain = get_dict_float_vec(ctx, dict, "Domain").value_or(std::vector<double>{0, 1});
  const double d0 = fn_at(domain, 0, 0.0), d1 = fn_at(domain, 1, 1.0);
  const auto bounds = get_dict_float_vec(ctx, dict, "Bounds");
  if (!bounds) return fn_fail(PsError::Undefined);
  const auto encode = get_dict_float_vec(ctx, dict, "Encode");
  if (!encode) return fn_fail(PsError::Undefined);
  const auto functions = ctx.dicts.get(dict, ctx.names, "Functions");
  if (!functions) return fn_fail(PsError::Undefined);
  if (!functions->is(ObjType::Array)) return fn_fail(PsError::TypeCheck);
  const std::size_t k = functions->view_length();
  if (k == 0) return fn_fail(PsError::RangeCheck);
  std::vector<double> breaks;
  breaks.reserve(bounds->size() + 2);
  breaks.push_back(d0);
  breaks.insert(breaks.end(), bounds->begin(), bounds->end());
  breaks.push_back(d1);
  std::size_t chosen = 0;
  for (std::size_t i = 0; i < k; ++i)
    if (i + 1 < breaks.size() && (i == k - 1 || x < breaks[i + 1])) {
      chosen = i;
      break;
    }
  const double e0 = fn_at(*encode, 2 * chosen, 0.0), e1 = fn_at(*encode, 2 * chosen + 1, 1.0);
  const double b0 = breaks[chosen], b1 = fn_at(breaks, chosen + 1, b0);
  const double t = std::fabs(b1 - b0) < 1e-10 ? e0 : e0 + (e1 - e0) * (x - b0) / (b1 - b0);
  const PsObject sub = ctx.arrays.get_element(functions->entity(), functions->view_offset() + chosen);
  if (!sub.is(ObjType::Dict)) return fn_fail(PsError::TypeCheck);
  const double in[1] = {t};
  return fn_evaluate(ctx, sub.entity(), in, depth + 1);
}

std::expected<std::vector<double>, PsError> fn_type0(const Context& ctx, EntityId dict,
                                                     std::span<const double> inputs) {
  const std::vector<double> domain = fn_vec(ctx, dict, "Domain");
  const std::vector<double> range = fn_vec(ctx, dict, "Range");
  const auto size_v = get_dict_float_vec(ctx, dict, "Size");
  if (!size_v) return fn_fail(PsError::Undefined);
  const auto bps_obj = ctx.dicts.get(dict, ctx.names, "BitsPerSample");
  if (!bps_obj || !bps_obj->is(ObjType::Integer)) return fn_fail(PsError::Undefined);
  const auto encode = get_dict_float_vec(ctx, dict, "Encode");
  const auto decode = get_dict_float_vec(ctx, dict, "Decode");
  const std::size_t n = range.size() / 2;
  if (n == 0) return std::vector<double>{0.0};
  std::vector<std::uint64_t> size;
  size.reserve(size_v->size());
  for (double s : *size_v) size.push_back(vorn_common::sat_cast<std::uint64_t>(s > 0 ? s : 0.0));
  const auto source = ctx.dicts.get(dict, ctx.names, "DataSource");
  if (!source) return fn_fail(PsError::Undefined);
  if (!source->is(ObjType::String)) return fn_fail(PsError::TypeCheck);
  // Read in place: nothing here allocates in VM or runs PostScript.
  const std::span<const std::uint8_t> data = ctx.strings.view(*source);
  // The shift is taken modulo 64; a width of 0 has no sample values.
  const auto bps = static_cast<std::uint64_t>(bps_obj->as_int()) & 63u;
  const std::uint64_t max_raw = (std::uint64_t{1} << bps) - 1;
  const double maxval = static_cast<double>(max_raw);

  std::vector<double> out(n, 0.0);
  const std::size_t m = inputs.size();
  if ((m != 1 && m != 2) || size.size() < m) return out;

  struct Cell {
    std::uint64_t i0, i1;
    double f;
  };
  auto encode_dim = [&](std::size_t j) {
    const double x = inputs[j];
    const double d0 = fn_at(domain, 2 * j, 0.0), d1 = fn_at(domain, 2 * j + 1, 1.0);
    const std::uint64_t last = size[j] - 1;  // wraps for a size of 0, as an unsigned subtraction does
    const std::size_t have = encode ? encode->size() : 0;
    const double e0 = have > 2 * j ? (*encode)[2 * j] : 0.0;
    const double e1 = have > 2 * j + 1 ? (*encode)[2 * j + 1] : static_cast<double>(last);
    double e = std::fabs(d1 - d0) < 1e-10 ? e0 : e0 + (e1 - e0) * (x - d0) / (d1 - d0);
    if (e < 0) e = 0;
    if (e > static_cast<double>(last)) e = static_cast<double>(last);
    const double fl = std::floor(e);
    const std::uint64_t i0 = vorn_common::sat_cast<std::uint64_t>(fl > 0 ? fl : 0.0);
    return Cell{i0, std::min(i0 + 1, last), e - static_cast<double>(i0)};
  };
  auto sample = [&](std::uint64_t i, std::uint64_t j, std::size_t k) {
    // ((i + j × Size0) × n + k) × bps, in wrapping unsigned arithmetic:
    // an offset past the data reads 0 either way.
    const std::uint64_t index = (i + j * size[0]) * n + k;
    std::uint64_t bit = 0;
    if (__builtin_mul_overflow(index, bps, &bit)) return 0.0;
    if (max_raw == 0) return 0.0;
    return static_cast<double>(fn_sample(data, bit, bps)) / maxval;
  };
  const Cell c0 = encode_dim(0);
  const Cell c1 = m == 2 ? encode_dim(1) : Cell{0, 0, 0.0};
  for (std::size_t k = 0; k < n; ++k) {
    double v = 0;
    if (m == 1) {
      const double s0 = sample(c0.i0, 0, k), s1 = sample(c0.i1, 0, k);
      v = s0 + (s1 - s0) * c0.f;
    } else {
      const double f0 = c0.f, f1 = c1.f;
      v = sample(c0.i1, c1.i1, k) * f0 * f1 + sample(c0.i0, c1.i1, k) * (1 - f0) * f1 +
          sample(c0.i1, c1.i0, k) * f0 * (1 - f1) + sample(c0.i0, c1.i0, k) * (1 - f0) * (1 - f1);
    }
    const double dec0 = decode ? fn_at(*decode, 2 * k, 0.0) : fn_at(range, 2 * k, 0.0);
    const double dec1 = decode ? fn_at(*decode, 2 * k + 1, 1.0) : fn_at(range, 2 * k + 1, 1.0);
    out[k] = dec0 + v * (dec1 - dec0);
  }
  return out;
}

std::expected<std::vector<double>, PsError> fn_evaluate(const Context& ctx, EntityId dict,
                                                        std::span<const double> inputs, int depth) {
  if (depth >= kMaxFunctionDepth) return fn_fail(PsError::LimitCheck);
  const auto type = ctx.dicts.get(dict, ctx.names, "FunctionType");
  if (!type || !type->is(ObjType::Integer)) return fn_fail(PsError::Undefined);
  std::vector<double> in(inputs.begin(), inputs.end());
  fn_clamp_pairs(in, fn_vec(ctx, dict, "Domain"));
  std::expected<std::vector<double>, PsError> out = fn_fail(PsError::RangeCheck);
  switch (type->as_int()) {
    case 0: out = fn_type0(ctx, dict, in); break;
    case 2: out = fn_type2(ctx, dict, in[0]); break;
    case 3: out = fn_type3(ctx, dict, in[0], depth); break;
    default: return fn_fail(PsError::RangeCheck);
  }
  if (!out) return out;
  if (const auto range = get_dict_float_vec(ctx, dict, "Range")) fn_clamp_pairs(*out, *range);
  return out;
}

}  // namespace

std::expected<std::vector<double>, PsError> evaluate_ps_function(const Context& ctx, EntityId function,
                                                                 std::span<const double> inputs) {
  return fn_evaluate(ctx, function, inputs, 0);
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
  for (const PsObject& e : ctx.arrays.get(array, offset, count)) out.push_back(fn_num(e));
  return out;
}

}  // namespace vorn_ops::shading_ops
