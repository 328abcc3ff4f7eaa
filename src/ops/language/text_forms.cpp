#include "ops/language/text_forms.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "common/text.h"
#include "core/context_core.h"
#include "core/std_streams.h"
#include "ops/language/view_key.h"

namespace vorn_ops::text_forms {

using vorn_core::ObjType;

namespace {
namespace text_form_writing {

std::string_view name_bytes(const Context& ctx, vorn_core::NameId id) {
  return ctx.names.bytes(id).value_or(std::string_view{});
}

std::string_view operator_name(const Context& ctx, const PsObject& op) {
  const std::size_t i = op.op_index();
  if (i >= ctx.operators.size()) return {};
  return name_bytes(ctx, ctx.operators[i].name);
}

}  // namespace text_form_writing
}  // namespace

std::size_t format_real_to(double x, std::span<char, kRealTextCapacity> out) {
  auto put = [&](std::string_view t) {
    std::memcpy(out.data(), t.data(), t.size());
    return t.size();
  };
  if (std::isnan(x)) return put("NaN");
  if (std::isinf(x)) return put(x < 0 ? "-inf" : "inf");
  // Six decimals, halves away from zero. A value so large that the scaled
  // form overflows has no fraction to round. to_chars with a precision
  // writes the exactly rounded digits, as printf's %.1f and %.6f do, without
  // printf's multi-precision machinery.
  const double scaled = x * 1000000.0;
  const double r = std::isfinite(scaled) ? std::round(scaled) / 1000000.0 : x;
  char* const first = out.data();
  char* const last = first + out.size();
  // Below 2^32 a step of r is under 1e-6, so r, the double nearest to the
  // integer m / 10^6, rounds to six decimals as exactly that decimal: its
  // digits are those of m, written here without any floating-point work.
  if (const double m = std::isfinite(scaled) ? std::round(scaled) : 0.0; std::fabs(r) < 4294967296.0) {
    char* p = first;
    if (std::signbit(r)) *p++ = '-';
    const auto u = static_cast<std::uint64_t>(std::fabs(m));
    p = std::to_chars(p, last, u / 1000000).ptr;
    *p++ = '.';
    std::uint32_t frac = static_cast<std::uint32_t>(u % 1000000);
    if (frac == 0) {
      *p++ = '0';
    } else {
      int digits = 6;
      while (frac % 10 == 0) {
        frac /= 10;
        --digits;
      }
      for (int k = digits - 1; k >= 0; --k) {
        p[k] = static_cast<char>('0' + frac % 10);
        frac /= 10;
      }
      p += digits;
    }
    return static_cast<std::size_t>(p - first);
  }
  if (std::fabs(r) < 10000000000.0 && r == std::trunc(r))
    return static_cast<std::size_t>(std::to_chars(first, last, r, std::chars_format::fixed, 1).ptr - first);
  char* end = std::to_chars(first, last, r, std::chars_format::fixed, 6).ptr;
  // Six decimals always bring a point: drop the trailing zeros, keep one
  // digit after it.
  while (end[-1] == '0') --end;
  if (end[-1] == '.') *end++ = '0';
  return static_cast<std::size_t>(end - first);
}

std::string format_real(double x) {
  char buf[kRealTextCapacity];
  return std::string(buf, format_real_to(x, buf));
}

std::string format_real_shortest(double x) {
  // Positional notation of the shortest round-trip digits: a subnormal
  // needs about 330 characters.
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  if (r.ec != std::errc{}) return {};
  return std::string(buf, r.ptr);
}

std::string format_radix(std::uint32_t value, int radix) {
  static constexpr char kRadixDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const auto base = static_cast<std::uint32_t>(radix < 2 ? 2 : radix > 36 ? 36 : radix);
  if (value == 0) return "0";
  char buf[32];
  std::size_t n = 0;
  while (value != 0) {
    buf[n++] = kRadixDigits[value % base];
    value /= base;
  }
  std::string s;
  s.reserve(n);
  while (n > 0) s.push_back(buf[--n]);
  return s;
}

std::string_view cvs_text_view(const Context& ctx, const PsObject& obj, std::span<char, kRealTextCapacity> scratch) {
  switch (obj.type()) {
    case ObjType::Boolean: return obj.as_bool() ? "true" : "false";
    case ObjType::Integer: {
      const auto r = std::to_chars(scratch.data(), scratch.data() + scratch.size(), obj.as_int());
      return {scratch.data(), static_cast<std::size_t>(r.ptr - scratch.data())};
    }
    case ObjType::Real: return {scratch.data(), format_real_to(obj.as_real(), scratch)};
    // PostScript strings are bytes: cvs copies them as they stand.
    case ObjType::Name: return text_form_writing::name_bytes(ctx, obj.as_name());
    case ObjType::String: {
      const auto b = ctx.strings.view(obj);
      return {reinterpret_cast<const char*>(b.data()), b.size()};
    }
    case ObjType::Operator: return text_form_writing::operator_name(ctx, obj);
    default: return "--nostringval--";
  }
}

std::string cvs_text(const Context& ctx, const PsObject& obj) {
  char scratch[kRealTextCapacity];
  return std::string(cvs_text_view(ctx, obj, scratch));
}

namespace {
namespace text_form_writing {

// The form of one object that is not an array (arrays are opened by the
// walk in write_obj_equal).
void append_obj_equal_scalar(const Context& ctx, const PsObject& o, std::string& out) {
  switch (o.type()) {
    case ObjType::Null: out += "null"; break;
    case ObjType::Mark:
    case ObjType::DictMark: out += "-mark-"; break;
    case ObjType::Boolean: out += o.as_bool() ? "true" : "false"; break;
    case ObjType::Integer: out += std::to_string(o.as_int()); break;
    case ObjType::Real: out += format_real(o.as_real()); break;
    case ObjType::Name:
      if (!o.executable()) out.push_back('/');
      out += name_bytes(ctx, o.as_name());
      break;
    case ObjType::String: {
      const auto b = ctx.strings.view(o);
      out.push_back('(');
      out.append(reinterpret_cast<const char*>(b.data()), b.size());
      out.push_back(')');
      break;
    }
    case ObjType::Dict: out += "-dict-"; break;
    case ObjType::Operator:
      out += "--";
      out += operator_name(ctx, o);
      out += "--";
      break;
    case ObjType::Font:
      out += "-fontID:";
      out += std::to_string(o.index());
      out += "-";
      break;
    default: out += "--nostringval--"; break;
  }
}

}  // namespace text_form_writing
}  // namespace

void write_obj_equal(const Context& ctx, const PsObject& obj, std::string& out, std::size_t max_bytes) {
  if (!obj.is(ObjType::Array)) {
    text_form_writing::append_obj_equal_scalar(ctx, obj, out);
    return;
  }
  // An explicit stack instead of recursion, so deep nesting cannot exhaust
  // the machine stack; `open` holds the views being written, so an array
  // met again inside itself is written once, as [...] or {...}.
  struct Frame {
    PsObject array;
    std::uint32_t next = 0;
  };
  std::vector<Frame> frames;
  std::unordered_set<ViewKey, ViewKeyHash> open;
  const std::size_t start = out.size();

  auto enter = [&](const PsObject& a) {
    const bool exe = a.executable();
    if (!open.insert(ViewKey::of(a)).second) {
      out += exe ? "{...}" : "[...]";
      return;
    }
    out.push_back(exe ? '{' : '[');
    frames.push_back(Frame{a, 0});
  };

  enter(obj);
  while (!frames.empty()) {
    if (out.size() - start > max_bytes) {
      out += "...";
      return;
    }
    Frame& f = frames.back();
    if (f.next < f.array.view_length()) {
      const PsObject e = ctx.arrays.get_element(f.array.entity(), f.array.view_offset() + f.next);
      if (f.next > 0) out.push_back(' ');
      ++f.next;
      if (e.is(ObjType::Array)) enter(e);  // may move `f`
      else text_form_writing::append_obj_equal_scalar(ctx, e, out);
      continue;
    }
    out.push_back(f.array.executable() ? '}' : ']');
    open.erase(ViewKey::of(f.array));
    frames.pop_back();
  }
}

void write_obj_equal(const Context& ctx, const PsObject& obj, vorn_core::ByteSink& sink) {
  std::string text;
  write_obj_equal(ctx, obj, text);
  (void)sink.write(vorn_common::text_bytes(text));
}

std::string obj_equal_text(const Context& ctx, const PsObject& obj) {
  std::string s;
  write_obj_equal(ctx, obj, s);
  return s;
}

std::string printarray_text(const Context& ctx, const PsObject& array) {
  std::string out = "[";
  bool first = true;
  for (const PsObject& e : ctx.arrays.view(array)) {
    if (!first) out.push_back(' ');
    first = false;
    switch (e.type()) {
      case ObjType::Null: out += "null"; break;
      case ObjType::Mark:
      case ObjType::DictMark: out += "-mark-"; break;
      case ObjType::Boolean: out += e.as_bool() ? "true" : "false"; break;
      case ObjType::Integer: out += std::to_string(e.as_int()); break;
      case ObjType::Real: out += format_real_shortest(e.as_real()); break;
      case ObjType::Name:
        if (!e.executable()) out.push_back('/');
        out += text_form_writing::name_bytes(ctx, e.as_name());
        break;
      case ObjType::String: {
        const auto b = ctx.strings.view(e);
        out.push_back('(');
        out.append(reinterpret_cast<const char*>(b.data()), b.size());
        out.push_back(')');
        break;
      }
      case ObjType::Array: out += e.executable() ? "{...}" : "[...]"; break;
      default:
        out.push_back('-');
        out += e.type_name();
        out.push_back('-');
        break;
    }
  }
  out.push_back(']');
  return out;
}

}  // namespace vorn_ops::text_forms
