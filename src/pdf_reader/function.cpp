#include "pdf_reader/function.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <unordered_map>

#include "common/numeric.h"
#include "common/text.h"
#include "graphics/function_rules.h"
#include "graphics/image_sample_rules.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader {

namespace {
namespace function_reading {

namespace rules = vorn_graphics::function_rules;

// Inputs and outputs clamp by fmax then fmin, so a NaN takes the lower
// bound.
constexpr rules::NanClamp kNan = rules::NanClamp::becomes_low;
constexpr rules::SampledRules kSampled{.nan = kNan, .degenerate_width = 1e-30};
constexpr rules::StitchRules kStitch{.short_bounds_end_takes_first = false, .degenerate_width = 1e-30};

PdfError failure(std::string_view message) { return PdfError::other(message); }
PdfError too_deep() { return failure("functions nested too deeply"); }
PdfError too_large() { return failure("functions too large"); }

// max(v, lo) then min(., hi); a NaN operand yields the other one, so a NaN
// value becomes lo.
double clamp_to(double v, const FnPair& p) { return rules::clamp(v, p[0], p[1], kNan); }

void clamp_outputs(std::vector<double>& out, const std::vector<FnPair>& range) {
  for (std::size_t j = 0; j < out.size() && j < range.size(); ++j) out[j] = clamp_to(out[j], range[j]);
}

// The numbers of a direct array, integers converted; other elements skipped.
std::vector<double> numbers(const PdfObj* o) {
  if (!o || !o->as_array()) return {};
  return objects::array_numbers(*o->as_array());
}

std::uint64_t multiply_saturating(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// ---------------------------------------------------------------------------
// Sample tables

// The samples of `count` entries of `b` bits (0 to 63) each that the data
// holds, normalised. A sample whose first byte is past the data is not
// stored (it reads 0); one cut short by the end keeps the bits read.
std::vector<double> decode_samples(std::span<const std::uint8_t> data, std::uint64_t count, unsigned b) {
  const std::uint64_t bits = std::uint64_t(data.size()) * 8;
  std::vector<double> out;
  if (b == 0) {
    // 0 / 0 for every sample. The table would take no data at all, so it is
    // kept to one entry per data bit.
    out.assign(static_cast<std::size_t>(std::min(count, bits)), std::numeric_limits<double>::quiet_NaN());
    return out;
  }
  const std::uint64_t present = std::min(count, (bits + b - 1) / b);
  const double scale = double((std::uint64_t{1} << b) - 1);
  out.resize(static_cast<std::size_t>(present));
  if (b == 8) {
    for (std::size_t j = 0; j < out.size(); ++j) out[j] = data[j] / scale;
    return out;
  }
  namespace sample_rules = vorn_graphics::image_sample_rules;
  for (std::size_t j = 0; j < out.size(); ++j)
    out[j] =
        double(sample_rules::packed_sample(data, std::uint64_t{j} * b, b, sample_rules::CutSample::keeps_bits_read)) /
        scale;
  return out;
}

double sample_at(const PdfFunction::Sampled& s, std::uint64_t index) {
  return index < s.samples.size() ? s.samples[static_cast<std::size_t>(index)] : 0.0;
}

// ---------------------------------------------------------------------------
// Parsing

// A sub-function as it is shared, with the levels of nesting below it.
struct SharedFunction {
  std::shared_ptr<const PdfFunction> fn;
  unsigned height = 0;
};

// The sub-functions of a /Functions array, with the levels of nesting below
// the function that holds it (0 when empty).
struct FunctionList {
  std::vector<std::shared_ptr<const PdfFunction>> functions;
  unsigned height = 0;
};

std::uint64_t reference_key(const PdfRef& r) { return (std::uint64_t(r.num) << 16) | r.gen; }

// One top-level parse. Functions and /Functions arrays parsed from an
// indirect object are kept by reference: naming the object again shares
// them instead of parsing the whole sub-tree again, which on a graph whose
// arrays name one object several times would take time exponential in the
// depth. Only finished parses are kept, so an object that leads back to
// itself is parsed afresh until the depth limit stops it.
struct OneParse {
  const Resolver& resolver;
  std::unordered_map<std::uint64_t, SharedFunction> functions;
  std::unordered_map<std::uint64_t, FunctionList> lists;
  std::uint64_t entries = 0;
  std::size_t built = 0;

  // Whether the parse is still within its entries after spending n more.
  [[nodiscard]] bool spend(std::uint64_t n) {
    entries = add_saturating(entries, n);
    return entries <= PdfFunction::kMaxParseEntries;
  }
};

PdfResult<PdfFunction> parse_function(const PdfObj& object, OneParse& p, unsigned depth, unsigned& height);

PdfResult<PdfFunction> parse_sampled(const PdfObj& object, const PdfDict& dict, const Resolver& resolver,
                                     std::vector<FnPair> domain, std::vector<FnPair> range) {
  PdfFunction::Sampled s;
  const PdfObj* size = dict.get("Size");
  if (!size || !size->as_array()) return pdf_fail(failure("sampled function missing Size"));
  for (const PdfObj& e : *size->as_array())
    if (const auto i = e.as_int()) s.size.push_back(static_cast<std::uint32_t>(*i));
  const PdfObj* bps = dict.get("BitsPerSample");
  if (!bps || !bps->as_int()) return pdf_fail(failure("missing BitsPerSample"));
  s.bits_per_sample = static_cast<std::uint32_t>(*bps->as_int());
  s.output_count = range.size();
  if (auto e = function::parse_domain_range(dict, "Encode")) {
    s.encode = std::move(*e);
  } else {
    for (std::uint32_t n : s.size) s.encode.push_back({0.0, double(n) - 1.0});
  }
  if (auto d = function::parse_domain_range(dict, "Decode")) s.decode = std::move(*d);
  else s.decode = range;
  auto data = resolver.stream_data_from_obj(object);
  if (!data) return pdf_fail(std::move(data.error()));
  std::uint64_t count = s.output_count;
  for (std::uint32_t n : s.size) count = multiply_saturating(count, n);
  s.samples = decode_samples(*data, count, s.bits_per_sample % 64);
  s.domain = std::move(domain);
  s.range = std::move(range);
  return PdfFunction{std::move(s)};
}

PdfResult<PdfFunction> parse_exponential(const PdfDict& dict, std::vector<FnPair> domain, std::vector<FnPair> range) {
  PdfFunction::Exponential x;
  const PdfObj* n = dict.get("N");
  if (!n || !n->as_number()) return pdf_fail(failure("exponential function missing N"));
  x.exponent = *n->as_number();
  const std::size_t def = std::max<std::size_t>(range.size(), 1);
  const PdfObj* c0 = dict.get("C0");
  x.c0 = c0 && c0->as_array() ? numbers(c0) : std::vector<double>(def, 0.0);
  const PdfObj* c1 = dict.get("C1");
  x.c1 = c1 && c1->as_array() ? numbers(c1) : std::vector<double>(def, 1.0);
  x.domain = std::move(domain);
  x.range = std::move(range);
  return PdfFunction{std::move(x)};
}

// A sub-function at `depth`. One parsed before from the same object is
// shared when its nesting still fits below that depth; a fresh parse there
// would fail at the limit, and so does this.
PdfResult<SharedFunction> parse_shared(const PdfObj& object, OneParse& p, unsigned depth) {
  const std::optional<PdfRef> ref = object.as_ref();
  if (ref) {
    if (auto it = p.functions.find(reference_key(*ref)); it != p.functions.end()) {
      if (depth + it->second.height > PdfFunction::kMaxDepth) return pdf_fail(too_deep());
      return it->second;
    }
  }
  SharedFunction shared;
  auto f = parse_function(object, p, depth, shared.height);
  if (!f) return pdf_fail(std::move(f.error()));
  shared.fn = std::make_shared<const PdfFunction>(std::move(*f));
  if (ref) p.functions.emplace(reference_key(*ref), shared);
  return shared;
}

// The elements of a /Functions array, for a function at `depth`.
PdfResult<FunctionList> parse_list(const PdfArray& elements, OneParse& p, unsigned depth) {
  if (!p.spend(elements.size())) return pdf_fail(too_large());
  FunctionList list;
  list.functions.reserve(elements.size());
  for (const PdfObj& e : elements) {
    auto f = parse_shared(e, p, depth + 1);
    if (!f) return pdf_fail(std::move(f.error()));
    list.height = std::max(list.height, f->height + 1);
    list.functions.push_back(std::move(f->fn));
  }
  return list;
}

// A direct array is parsed in place; an array by reference once per parse.
PdfResult<FunctionList> parse_functions(const PdfObj& value, OneParse& p, unsigned depth) {
  if (const PdfArray* direct = value.as_array()) return parse_list(*direct, p, depth);
  const std::optional<PdfRef> ref = value.as_ref();
  if (ref) {
    if (auto it = p.lists.find(reference_key(*ref)); it != p.lists.end()) {
      if (depth + it->second.height > PdfFunction::kMaxDepth) return pdf_fail(too_deep());
      // Each holder keeps its own copy of the list: counted every time.
      if (!p.spend(it->second.functions.size())) return pdf_fail(too_large());
      return it->second;
    }
  }
  auto d = p.resolver.deref(value);
  if (!d) return pdf_fail(std::move(d.error()));
  if (!d->as_array()) return pdf_fail(failure("stitching Functions is not an array"));
  auto list = parse_list(*d->as_array(), p, depth);
  if (list && ref) p.lists.emplace(reference_key(*ref), *list);
  return list;
}

PdfResult<PdfFunction> parse_stitching(const PdfDict& dict, OneParse& p, std::vector<FnPair> domain,
                                       std::vector<FnPair> range, unsigned depth, unsigned& height) {
  PdfFunction::Stitching st;
  const PdfObj* fns = dict.get("Functions");
  if (!fns) return pdf_fail(failure("stitching missing Functions"));
  auto list = parse_functions(*fns, p, depth);
  if (!list) return pdf_fail(std::move(list.error()));
  st.functions = std::move(list->functions);
  height = list->height;
  const PdfObj* bounds = dict.get("Bounds");
  if (!bounds) return pdf_fail(failure("stitching missing Bounds"));
  if (bounds->as_array()) {
    st.bounds = numbers(bounds);
  } else {
    auto d = p.resolver.deref(*bounds);
    if (!d) return pdf_fail(std::move(d.error()));
    st.bounds = numbers(&*d);
  }
  bool have_encode = false;
  if (const PdfObj* enc = dict.get("Encode")) {
    PdfObj value;
    if (enc->as_array()) {
      value = *enc;
    } else if (auto d = p.resolver.deref(*enc); d && d->as_array()) {
      value = std::move(*d);
    }
    if (value.as_array()) {
      PdfDict one;
      one.insert("Encode", std::move(value));
      if (auto pairs = function::parse_domain_range(one, "Encode")) {
        st.encode = std::move(*pairs);
        have_encode = true;
      }
    }
  }
  if (!have_encode) st.encode.assign(st.functions.size(), FnPair{0.0, 1.0});
  // Bounds and Encode arrays by reference may be shared by any number of
  // functions, each holding its own copy.
  if (!p.spend(add_saturating(st.bounds.size(), st.encode.size()))) return pdf_fail(too_large());
  st.domain = std::move(domain);
  st.range = std::move(range);
  return PdfFunction{std::move(st)};
}

PdfResult<PdfFunction> parse_calculator(const PdfObj& object, const Resolver& resolver, std::vector<FnPair> domain,
                                        std::vector<FnPair> range) {
  auto data = resolver.stream_data_from_obj(object);
  if (!data) return pdf_fail(std::move(data.error()));
  if (!vorn_common::is_valid_utf8(std::span<const std::uint8_t>(*data)))
    return pdf_fail(failure("calculator function: invalid UTF-8"));
  std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
  text = vorn_common::trim_unicode_white_space(text);
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') text = text.substr(1, text.size() - 2);
  auto program = calc::parse_token_sequence(text);
  if (!program) return pdf_fail(std::move(program.error()));
  return PdfFunction{PdfFunction::Calculator{std::move(domain), std::move(range), std::move(*program)}};
}

PdfResult<PdfFunction> parse_function(const PdfObj& object, OneParse& p, unsigned depth, unsigned& height) {
  height = 0;
  if (depth > PdfFunction::kMaxDepth) return pdf_fail(too_deep());
  if (!p.spend(1)) return pdf_fail(too_large());
  ++p.built;
  const Resolver& resolver = p.resolver;
  auto obj = resolver.deref(object);
  if (!obj) return pdf_fail(std::move(obj.error()));
  const PdfDict* dict = obj->dict_or_stream_dict();
  if (!dict) return pdf_fail(failure("function is not a dict/stream"));
  const PdfObj* type = dict->get("FunctionType");
  if (!type || !type->as_int()) return pdf_fail(failure("function missing FunctionType"));
  const auto kind = static_cast<std::uint32_t>(*type->as_int());
  auto domain = function::parse_domain_range(*dict, "Domain");
  if (!domain) return pdf_fail(std::move(domain.error()));
  std::vector<FnPair> range = function::parse_domain_range(*dict, "Range").value_or(std::vector<FnPair>{});
  switch (kind) {
    case 0:
      return parse_sampled(object, *dict, resolver, std::move(*domain), std::move(range));
    case 2:
      return parse_exponential(*dict, std::move(*domain), std::move(range));
    case 3:
      return parse_stitching(*dict, p, std::move(*domain), std::move(range), depth, height);
    case 4:
      return parse_calculator(object, resolver, std::move(*domain), std::move(range));
    default:
      return pdf_fail(failure("unsupported function type " + std::to_string(kind)));
  }
}

// ---------------------------------------------------------------------------
// Evaluation

// The encoded position of input i, within [0, size - 1].
double encode_input(const PdfFunction::Sampled& s, std::size_t i, double input) {
  const FnPair& d = s.domain[i];
  const double last = double(s.size[i]) - 1.0;
  const FnPair e = i < s.encode.size() ? s.encode[i] : FnPair{0.0, last};
  return rules::sample_position(input, d[0], d[1], e[0], e[1], last, kSampled);
}

struct CornerWalk {
  const PdfFunction::Sampled& s;
  std::span<const std::uint64_t> idx;
  std::span<const double> frac;
  std::span<const std::uint64_t> stride;
  std::vector<double>& out;

  // Corners whose weight is 0, or whose whole sub-grid lies past the stored
  // samples (all reading 0), are skipped: distinct corners have distinct
  // offsets, so the walk visits no more corners than there are samples.
  void walk(std::size_t dims_left, std::uint64_t offset, std::uint32_t bits) {
    if (offset >= s.samples.size()) return;
    if (dims_left == 0) {
      double weight = 1;
      for (std::size_t i = 0; i < idx.size(); ++i) weight *= (bits >> i) & 1u ? frac[i] : 1.0 - frac[i];
      for (std::size_t j = 0; j < out.size(); ++j) out[j] += sample_at(s, add_saturating(offset, j)) * weight;
      return;
    }
    const std::size_t i = dims_left - 1;
    if (1.0 - frac[i] != 0.0) walk(i, offset, bits);
    if (frac[i] != 0.0) walk(i, add_saturating(offset, stride[i]), bits | (std::uint32_t{1} << i));
  }
};

void evaluate_sampled(const PdfFunction::Sampled& s, std::span<const double> inputs, std::vector<double>& out) {
  out.assign(s.output_count, 0.0);
  const std::size_t m =
      std::min({inputs.size(), s.domain.size(), s.size.size(), PdfFunction::kMaxSampledInputs});
  const auto sat_u64 = [](double v) { return vorn_common::sat_cast<std::uint64_t>(v); };
  if (s.domain.size() == 1 && m == 1) {
    const rules::Neighbours at = rules::neighbours(encode_input(s, 0, inputs[0]), s.size[0] > 0 ? s.size[0] - 1 : 0);
    for (std::size_t j = 0; j < out.size(); ++j) {
      const double s0 = sample_at(s, add_saturating(multiply_saturating(at.i0, s.output_count), j));
      const double s1 = sample_at(s, add_saturating(multiply_saturating(at.i1, s.output_count), j));
      out[j] = rules::interpolate(s0, s1, at.fraction);
    }
  } else {
    // Left unset: only the first m are written and read, and clearing all
    // of them cost more than the rest of a call.
    std::array<std::uint64_t, PdfFunction::kMaxSampledInputs> idx_at, stride_at;
    std::array<double, PdfFunction::kMaxSampledInputs> frac_at;
    const std::span<std::uint64_t> idx(idx_at.data(), m), stride(stride_at.data(), m);
    const std::span<double> frac(frac_at.data(), m);
    std::uint64_t st = s.output_count;
    std::uint64_t base = 0;
    for (std::size_t i = 0; i < m; ++i) {
      const double e = encode_input(s, i, inputs[i]);
      // Signed size - 2, kept at 0 for sizes of 0 and 1.
      const std::uint64_t top = s.size[i] >= 2 ? s.size[i] - 2 : 0;
      idx[i] = std::min(top, sat_u64(std::floor(e)));
      frac[i] = e - double(idx[i]);
      stride[i] = st;
      base = add_saturating(base, multiply_saturating(idx[i], st));
      st = multiply_saturating(st, s.size[i]);
    }
    if (m == 2) {
      // The walk of two inputs written out, corner for corner in its order
      // and with its products, so that a function shading of a 2-in sampled
      // function, evaluated at every device pixel, gives the same values
      // without the recursion.
      const double low[2] = {1.0 - frac[0], 1.0 - frac[1]};
      const std::uint64_t count = s.samples.size();
      for (std::uint32_t bit1 = 0; bit1 < 2; ++bit1) {
        const double w1 = bit1 ? frac[1] : low[1];
        if (w1 == 0.0) continue;
        const std::uint64_t row = bit1 ? add_saturating(base, stride[1]) : base;
        if (row >= count) continue;
        for (std::uint32_t bit0 = 0; bit0 < 2; ++bit0) {
          const double w0 = bit0 ? frac[0] : low[0];
          if (w0 == 0.0) continue;
          const std::uint64_t offset = bit0 ? add_saturating(row, stride[0]) : row;
          if (offset >= count) continue;
          const double weight = 1.0 * w0 * w1;
          for (std::size_t j = 0; j < out.size(); ++j) out[j] += sample_at(s, add_saturating(offset, j)) * weight;
        }
      }
    } else {
      CornerWalk{s, idx, frac, stride, out}.walk(m, base, 0);
    }
  }
  for (std::size_t j = 0; j < out.size(); ++j) {
    if (j < s.decode.size()) out[j] = rules::decode_output(out[j], s.decode[j][0], s.decode[j][1]);
    if (j < s.range.size()) out[j] = clamp_to(out[j], s.range[j]);
  }
}

std::vector<double> evaluate_exponential(const PdfFunction::Exponential& x, std::span<const double> inputs) {
  const double in = !inputs.empty() && !x.domain.empty() ? clamp_to(inputs[0], x.domain[0]) : 0.0;
  std::vector<double> out = rules::exponential(x.c0, x.c1, x.c0.size(), x.exponent, in, rules::ZeroBase::follows_pow);
  clamp_outputs(out, x.range);
  return out;
}

void evaluate_stitching(const PdfFunction::Stitching& st, std::span<const double> inputs, std::vector<double>& out) {
  if (st.functions.empty()) {
    out.assign(1, 0.0);
    return;
  }
  const bool has_domain = !st.domain.empty();
  const double x = !inputs.empty() && has_domain ? clamp_to(inputs[0], st.domain[0]) : 0.0;
  const double lo = has_domain ? st.domain[0][0] : 0.0, hi = has_domain ? st.domain[0][1] : 1.0;
  const rules::Segment segment = rules::choose_segment(x, st.bounds, lo, hi, st.functions.size(), kStitch);
  const std::size_t k = segment.index;
  const FnPair e = k < st.encode.size() ? st.encode[k] : FnPair{0.0, 1.0};
  const double t = rules::encode_in_segment(x, segment, e[0], e[1], kStitch);
  const double in[1] = {t};
  // One sub-function per level: linear in the depth however the
  // sub-functions are shared.
  st.functions[k]->evaluate_into(in, out);
  clamp_outputs(out, st.range);
}

std::vector<double> evaluate_calculator(const PdfFunction::Calculator& c, std::span<const double> inputs) {
  std::vector<double> stack;
  stack.reserve(16);
  for (std::size_t i = 0; i < inputs.size() && stack.size() < calc::kMaxStack; ++i)
    stack.push_back(i < c.domain.size() ? clamp_to(inputs[i], c.domain[i]) : inputs[i]);
  calc::execute_calc_tokens(stack, c.program);
  const std::size_t n = c.range.size();
  std::vector<double> out(n, 0.0);
  // With fewer values than outputs, the values left fill the first outputs.
  const std::size_t from = stack.size() >= n ? stack.size() - n : 0;
  for (std::size_t i = 0; i < n && from + i < stack.size(); ++i) out[i] = stack[from + i];
  if (!stack.empty()) clamp_outputs(out, c.range);
  return out;
}

// ---------------------------------------------------------------------------
// Calculator programs

bool is_space_at(std::string_view s, std::size_t i, std::size_t& len) {
  len = vorn_common::white_space_length_at(s, i);
  return len != 0;
}

void skip_space(std::string_view s, std::size_t& pos) {
  std::size_t len = 0;
  while (pos < s.size() && is_space_at(s, pos, len)) pos += len;
}

// A maximal run of characters other than white space and braces.
std::string_view collect_word(std::string_view s, std::size_t& pos) {
  const std::size_t from = pos;
  std::size_t len = 0;
  while (pos < s.size() && s[pos] != '{' && s[pos] != '}' && !is_space_at(s, pos, len)) ++pos;
  return s.substr(from, pos - from);
}

bool skip_digits(std::string_view s, std::size_t& i) {
  const std::size_t from = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i > from;
}

bool equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != b[i]) return false;
  return true;
}

// A decimal number, or inf, infinity or nan in any case, with an optional
// sign. Radix forms are not numbers here.
std::optional<double> program_number(std::string_view w) {
  std::size_t i = 0;
  bool negative = false;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) negative = w[i++] == '-';
  const std::string_view rest = w.substr(i);
  if (equal_folded(rest, "inf") || equal_folded(rest, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equal_folded(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();
  const bool int_digits = skip_digits(w, i);
  bool frac_digits = false;
  if (i < w.size() && w[i] == '.') {
    ++i;
    frac_digits = skip_digits(w, i);
  }
  if (!int_digits && !frac_digits) return std::nullopt;
  bool negative_exponent = false;
  if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
    ++i;
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) negative_exponent = w[i++] == '-';
    if (!skip_digits(w, i)) return std::nullopt;
  }
  if (i != w.size()) return std::nullopt;
  const std::string_view body = w[0] == '+' ? w.substr(1) : w;
  double v = 0;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec == std::errc::result_out_of_range) {
    if (negative_exponent) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc()) return std::nullopt;
  return v;
}

// The text of the block whose "{" is at s[pos - 1], up to the matching
// "}"; pos ends past that brace.
PdfResult<std::string_view> collect_brace_body(std::string_view s, std::size_t& pos) {
  const std::size_t from = pos;
  std::size_t depth = 1;
  for (; pos < s.size(); ++pos) {
    if (s[pos] == '{') ++depth;
    else if (s[pos] == '}' && --depth == 0) break;
  }
  if (pos >= s.size()) return pdf_fail(failure("unterminated { in calculator function"));
  return s.substr(from, pos++ - from);
}

PdfResult<std::vector<CalcToken>> parse_program(std::string_view s, unsigned depth);

PdfResult<std::vector<CalcToken>> parse_block(std::string_view s, std::size_t& pos, unsigned depth) {
  ++pos;  // the "{"
  auto body = collect_brace_body(s, pos);
  if (!body) return pdf_fail(std::move(body.error()));
  if (depth + 1 > calc::kMaxBlockDepth) return pdf_fail(failure("calculator function nested too deeply"));
  return parse_program(*body, depth + 1);
}

PdfResult<std::vector<CalcToken>> parse_program(std::string_view s, unsigned depth) {
  std::vector<CalcToken> out;
  std::size_t pos = 0;
  while (true) {
    skip_space(s, pos);
    if (pos >= s.size()) break;
    if (s[pos] == '}') {
      ++pos;
      continue;
    }
    if (s[pos] != '{') {
      const std::string_view word = collect_word(s, pos);
      if (const auto v = program_number(word))
        out.push_back(CalcToken::number(*v));
      else if (const auto k = calc::word_to_token(word)) out.push_back(CalcToken::op(*k));
      continue;
    }
    auto first = parse_block(s, pos, depth);
    if (!first) return first;
    skip_space(s, pos);
    std::optional<std::vector<CalcToken>> second;
    if (pos < s.size() && s[pos] == '{') {
      auto b = parse_block(s, pos, depth);
      if (!b) return b;
      second = std::move(*b);
      skip_space(s, pos);
    }
    const std::string_view word = collect_word(s, pos);
    if (second && word == "ifelse") {
      out.push_back({CalcKind::IfElse, 0, std::move(*first), std::move(*second)});
      continue;
    }
    out.push_back({CalcKind::If, 0, std::move(*first), {}});
    if (second) out.push_back({CalcKind::If, 0, std::move(*second), {}});
    else if (word == "if") continue;
    if (const auto k = calc::word_to_token(word)) out.push_back(CalcToken::op(*k));
  }
  return out;
}

std::int64_t to_int64(double v) { return vorn_common::sat_cast<std::int64_t>(v); }
std::uint64_t to_count(double v) { return vorn_common::sat_cast<std::uint64_t>(v); }
std::int32_t to_int32(double v) { return vorn_common::sat_cast<std::int32_t>(v); }

// Operands each token needs; with fewer on the stack it does nothing.
std::size_t operands_needed(CalcKind k) {
  switch (k) {
    case CalcKind::Number:
    case CalcKind::Cvr:
    case CalcKind::True:
    case CalcKind::False: return 0;
    case CalcKind::Neg:
    case CalcKind::Abs:
    case CalcKind::Ceiling:
    case CalcKind::Floor:
    case CalcKind::Round:
    case CalcKind::Truncate:
    case CalcKind::Cvi:
    case CalcKind::Sqrt:
    case CalcKind::Ln:
    case CalcKind::Log:
    case CalcKind::Sin:
    case CalcKind::Cos:
    case CalcKind::Not:
    case CalcKind::Dup:
    case CalcKind::Pop:
    case CalcKind::Copy:
    case CalcKind::Index:
    case CalcKind::If:
    case CalcKind::IfElse: return 1;
    default: return 2;
  }
}

double binary_result(CalcKind k, double a, double b) {
  switch (k) {
    case CalcKind::Add: return a + b;
    case CalcKind::Sub: return a - b;
    case CalcKind::Mul: return a * b;
    case CalcKind::Div: return b == 0.0 ? 0.0 : a / b;
    case CalcKind::Idiv:
    case CalcKind::Mod: {
      if (b == 0.0) return 0.0;
      const std::int64_t ia = to_int64(a), ib = to_int64(b);
      if (ib == 0) return 0.0;
      // The one quotient that overflows: its true value, remainder 0.
      if (ia == std::numeric_limits<std::int64_t>::min() && ib == -1) return k == CalcKind::Idiv ? -double(ia) : 0.0;
      return k == CalcKind::Idiv ? double(ia / ib) : double(ia % ib);
    }
    case CalcKind::Exp: return std::pow(a, b);
    case CalcKind::Atan: {
      double d = std::atan2(a, b) * 57.29577951308232;
      if (d < 0) d += 360.0;
      return d;
    }
    case CalcKind::Eq: return std::fabs(a - b) < 1e-10 ? 1.0 : 0.0;
    case CalcKind::Ne: return std::fabs(a - b) >= 1e-10 ? 1.0 : 0.0;
    case CalcKind::Gt: return a > b ? 1.0 : 0.0;
    case CalcKind::Ge: return a >= b ? 1.0 : 0.0;
    case CalcKind::Lt: return a < b ? 1.0 : 0.0;
    case CalcKind::Le: return a <= b ? 1.0 : 0.0;
    case CalcKind::And:
      return double(to_int64(a) & to_int64(b));
    case CalcKind::Or:
      return double(to_int64(a) | to_int64(b));
    case CalcKind::Xor:
      return double(to_int64(a) ^ to_int64(b));
    case CalcKind::Bitshift: {
      const std::int64_t s = to_int32(b);
      const std::int64_t v = to_int64(a);
      if (s > 0) return double(static_cast<std::int64_t>(static_cast<std::uint64_t>(v) << (s % 64)));
      return double(v >> ((-s) % 64));
    }
    default: return 0.0;
  }
}

double unary_result(CalcKind k, double b) {
  switch (k) {
    case CalcKind::Neg: return -b;
    case CalcKind::Abs: return std::fabs(b);
    case CalcKind::Ceiling: return std::ceil(b);
    case CalcKind::Floor: return std::floor(b);
    case CalcKind::Round: return std::round(b);
    case CalcKind::Truncate:
    case CalcKind::Cvi: return std::trunc(b);
    case CalcKind::Sqrt: return std::sqrt(b);
    case CalcKind::Ln: return std::log(b);
    case CalcKind::Log: return std::log10(b);
    case CalcKind::Sin: return std::sin(b * 0.017453292519943295);
    case CalcKind::Cos: return std::cos(b * 0.017453292519943295);
    case CalcKind::Not: return b == 0.0 ? 1.0 : 0.0;
    default: return b;
  }
}

// ---------------------------------------------------------------------------
// Sample needs and discontinuities

// The need of a shared sub-function is worked out once, so a graph of
// functions costs its function count.
unsigned min_samples_of(const PdfFunction& f, std::unordered_map<const PdfFunction*, unsigned>& known) {
  if (const auto* s = std::get_if<PdfFunction::Sampled>(&f.v)) return s->size.empty() ? 0 : s->size[0];
  if (const auto* st = std::get_if<PdfFunction::Stitching>(&f.v)) {
    if (auto it = known.find(&f); it != known.end()) return it->second;
    unsigned total = 0;
    for (const auto& g : st->functions) {
      const unsigned need = std::max(min_samples_of(*g, known), 2u);
      total = total > std::numeric_limits<unsigned>::max() - need ? std::numeric_limits<unsigned>::max() : total + need;
    }
    known.emplace(&f, total);
    return total;
  }
  if (const auto* a = std::get_if<PdfFunction::Array>(&f.v)) {
    unsigned most = 0;
    for (const PdfFunction& g : a->functions) most = std::max(most, min_samples_of(g, known));
    return most;
  }
  return 0;
}

// The positions of a function's jumps, in the order of the function tree:
// a stitching function's own bounds, then those of each sub-function mapped
// into its sub-interval. A position found deep down is carried up through
// the sub-interval of every stitching function above it, in turn, and
// dropped where it falls outside one (the same arithmetic as collecting each
// sub-function's list and mapping it up). Shared sub-functions unfold into
// a tree that can be exponentially larger than the function, so the walk
// stops after as many functions and bounds as one parse may hold: every
// function whose unfolded tree would parse by itself is walked whole.
struct DiscontinuityWalk {
  // A sub-interval [h, l] of a stitching function with domain (lo, hi),
  // fed through its encode pair (e0, e1).
  struct Level {
    double e0, e1, h, l, lo, hi;
  };

  std::vector<double>& out;
  std::vector<Level> above;  // innermost last
  std::uint64_t work = 0;

  bool spent() const { return work >= PdfFunction::kMaxParseEntries; }

  void add(double d) {
    for (auto it = above.rbegin(); it != above.rend(); ++it) {
      d = (d - it->e0) * (it->l - it->h) / (it->e1 - it->e0) + it->h;
      if (!(it->lo < d && d < it->hi)) return;
    }
    out.push_back(d);
  }

  void walk(const PdfFunction& f) {
    if (spent()) return;
    ++work;
    if (const auto* a = std::get_if<PdfFunction::Array>(&f.v)) {
      for (const PdfFunction& g : a->functions) walk(g);
      return;
    }
    const auto* st = std::get_if<PdfFunction::Stitching>(&f.v);
    if (!st) return;
    const double lo = st->domain.empty() ? 0.0 : st->domain[0][0];
    const double hi = st->domain.empty() ? 1.0 : st->domain[0][1];
    for (double b : st->bounds) {
      if (spent()) return;
      ++work;
      if (lo < b && b < hi) add(b);
    }
    // Functions past bounds + 1 are never selected and have no sub-interval.
    for (std::size_t j = 0; j < st->functions.size() && j <= st->bounds.size(); ++j) {
      const FnPair e = j < st->encode.size() ? st->encode[j] : FnPair{0.0, 1.0};
      if (!(std::fabs(e[1] - e[0]) >= 1e-15)) continue;
      const double h = j > 0 ? st->bounds[j - 1] : lo;
      const double l = j < st->bounds.size() ? st->bounds[j] : hi;
      above.push_back({e[0], e[1], h, l, lo, hi});
      walk(*st->functions[j]);
      above.pop_back();
    }
  }
};

}  // namespace function_reading
}  // namespace

namespace function {

PdfResult<std::vector<FnPair>> parse_domain_range(const PdfDict& dict, std::string_view key) {
  const PdfObj* v = dict.get(key);
  if (!v || !v->as_array()) return pdf_fail(function_reading::failure("missing /" + std::string(key)));
  const std::vector<double> n = objects::array_numbers(*v->as_array());
  std::vector<FnPair> out;
  out.reserve((n.size() + 1) / 2);
  for (std::size_t i = 0; i < n.size(); i += 2) out.push_back({n[i], i + 1 < n.size() ? n[i + 1] : n[i]});
  return out;
}

}  // namespace function

namespace calc {

std::optional<CalcKind> word_to_token(std::string_view word) noexcept {
  struct Entry {
    std::string_view word;
    CalcKind kind;
  };
  static constexpr Entry kWords[] = {
#define VORN_CALC_WORD(kind, word) {word, CalcKind::kind},
      VORN_CALC_OPERATORS(VORN_CALC_WORD) VORN_CALC_LATE_OPERATORS(VORN_CALC_WORD)
#undef VORN_CALC_WORD
  };
  for (const Entry& e : kWords)
    if (e.word == word) return e.kind;
  return std::nullopt;
}

PdfResult<std::vector<CalcToken>> parse_token_sequence(std::string_view text) {
  return function_reading::parse_program(text, 0);
}

void execute_calc_tokens(std::vector<double>& stack, std::span<const CalcToken> tokens) {
  for (const CalcToken& t : tokens) {
    if (stack.size() < function_reading::operands_needed(t.kind)) continue;
    const std::size_t n = stack.size();
    switch (t.kind) {
      case CalcKind::Number:
        if (n < kMaxStack) stack.push_back(t.value);
        break;
      case CalcKind::True:
      case CalcKind::False:
        if (n < kMaxStack) stack.push_back(t.kind == CalcKind::True ? 1.0 : 0.0);
        break;
      case CalcKind::Cvr: break;
      case CalcKind::Dup:
        if (n < kMaxStack) stack.push_back(stack.back());
        break;
      case CalcKind::Pop: stack.pop_back(); break;
      case CalcKind::Exch: std::swap(stack[n - 1], stack[n - 2]); break;
      case CalcKind::Copy: {
        const std::uint64_t count = function_reading::to_count(stack.back());
        const std::size_t rest = n - 1;
        if (count >= 1 && count <= rest && rest + count > kMaxStack) break;  // would overflow: nothing
        stack.pop_back();
        if (count >= 1 && count <= rest)
          for (std::size_t i = rest - count; i < rest; ++i) stack.push_back(stack[i]);
        break;
      }
      case CalcKind::Index: {
        const std::uint64_t count = function_reading::to_count(stack.back());
        stack.pop_back();
        if (count < stack.size()) stack.push_back(stack[stack.size() - 1 - count]);
        break;
      }
      case CalcKind::Roll: {
        const std::int64_t j = function_reading::to_int32(stack[n - 1]);
        const std::uint64_t count = function_reading::to_count(stack[n - 2]);
        stack.resize(n - 2);
        if (count >= 1 && count <= stack.size()) {
          const auto c = static_cast<std::int64_t>(count);
          const std::int64_t shift = ((j % c) + c) % c;
          std::rotate(stack.end() - c, stack.end() - shift, stack.end());
        }
        break;
      }
      case CalcKind::If:
      case CalcKind::IfElse: {
        const double cond = stack.back();
        stack.pop_back();
        if (cond != 0.0) execute_calc_tokens(stack, t.block);
        else if (t.kind == CalcKind::IfElse) execute_calc_tokens(stack, t.else_block);
        break;
      }
      default:
        if (function_reading::operands_needed(t.kind) == 1) {
          stack.back() = function_reading::unary_result(t.kind, stack.back());
        } else {
          const double b = stack.back();
          stack.pop_back();
          stack.back() = function_reading::binary_result(t.kind, stack.back(), b);
        }
        break;
    }
  }
}

}  // namespace calc

template <class T>
  requires(!std::is_same_v<std::decay_t<T>, PdfFunction>)
PdfFunction::PdfFunction(T&& function) : v(std::in_place_type<std::decay_t<T>>, std::forward<T>(function)) {}

// Every kind of function, moved and copied in.
static_assert(std::variant_size_v<PdfFunction::Variant> == 5, "a new kind of function is made here too");
#define VORN_PDF_FUNCTION_KIND(K)                        \
  template PdfFunction::PdfFunction(PdfFunction::K&&);   \
  template PdfFunction::PdfFunction(PdfFunction::K&);    \
  template PdfFunction::PdfFunction(const PdfFunction::K&);
VORN_PDF_FUNCTION_KIND(Sampled)
VORN_PDF_FUNCTION_KIND(Exponential)
VORN_PDF_FUNCTION_KIND(Stitching)
VORN_PDF_FUNCTION_KIND(Calculator)
VORN_PDF_FUNCTION_KIND(Array)
#undef VORN_PDF_FUNCTION_KIND

static_assert(std::is_nothrow_move_constructible_v<PdfFunction::Variant> &&
                  std::is_nothrow_move_assignable_v<PdfFunction::Variant>,
              "the moves below are declared noexcept");
PdfFunction::PdfFunction(const PdfFunction& other) = default;
PdfFunction::PdfFunction(PdfFunction&& other) noexcept = default;
PdfFunction& PdfFunction::operator=(const PdfFunction& other) = default;
PdfFunction& PdfFunction::operator=(PdfFunction&& other) noexcept = default;
PdfFunction::~PdfFunction() = default;

PdfResult<PdfFunction> PdfFunction::parse(const PdfObj& object, const Resolver& resolver, ParseStats* stats) {
  function_reading::OneParse p{resolver, {}, {}, 0, 0};
  unsigned height = 0;
  auto f = function_reading::parse_function(object, p, 0, height);
  if (stats) stats->functions_built = p.built;
  return f;
}

std::vector<double> PdfFunction::evaluate(std::span<const double> inputs) const {
  std::vector<double> out;
  evaluate_into(inputs, out);
  return out;
}

void PdfFunction::evaluate_into(std::span<const double> inputs, std::vector<double>& out) const {
  std::visit(
      [&](const auto& f) {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, Sampled>) {
          function_reading::evaluate_sampled(f, inputs, out);
        } else if constexpr (std::is_same_v<T, Exponential>) {
          out = function_reading::evaluate_exponential(f, inputs);
        } else if constexpr (std::is_same_v<T, Stitching>) {
          function_reading::evaluate_stitching(f, inputs, out);
        } else if constexpr (std::is_same_v<T, Calculator>) {
          out = function_reading::evaluate_calculator(f, inputs);
        } else {
          out.clear();
          std::vector<double> part;
          for (const PdfFunction& g : f.functions) {
            g.evaluate_into(inputs, part);
            out.insert(out.end(), part.begin(), part.end());
          }
        }
      },
      v);
}

unsigned PdfFunction::min_samples() const {
  std::unordered_map<const PdfFunction*, unsigned> known;
  return function_reading::min_samples_of(*this, known);
}

void PdfFunction::collect_discontinuities(std::vector<double>& out) const {
  if (const auto* a = std::get_if<Array>(&v)) {
    for (const PdfFunction& f : a->functions) f.collect_discontinuities(out);
    return;
  }
  function_reading::DiscontinuityWalk{out, {}, 0}.walk(*this);
}

}  // namespace vorn_pdf_reader
