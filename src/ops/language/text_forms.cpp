#include "ops/language/text_forms.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "common/text.h"
#include "core/context_core.h"
#include "ops/language/view_key.h"

namespace vorn_ops::text_forms {

using vorn_core::ObjType;

namespace {

// printf into a string; "%.6f" of the largest double needs about 316 bytes.
std::string text_form_printf(const char* fmt, double x) {
  char buf[400];
  const int n = std::snprintf(buf, sizeof buf, fmt, x);
  if (n < 0) return {};
  return std::string(buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1);
}

std::string_view text_form_name_bytes(const Context& ctx, vorn_core::NameId id) {
  return ctx.names.bytes(id).value_or(std::string_view{});
}

std::string_view text_form_operator_name(const Context& ctx, const PsObject& op) {
  const std::size_t i = op.op_index();
  if (i >= ctx.operators.size()) return {};
  return text_form_name_bytes(ctx, ctx.operators[i].name);
}

}  // namespace

std::string format_real(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  // Six decimals, halves away from zero. A value so large that the scaled
  // form overflows has no fraction to round.
  const double scaled = x * 1000000.0;
  const double r = std::isfinite(scaled) ? std::round(scaled) / 1000000.0 : x;
  if (std::fabs(r) < 10000000000.0 && r == std::trunc(r)) return text_form_printf("%.1f", r);
  std::string s = text_form_printf("%.6f", r);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.push_back('0');
  }
  return s;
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

std::string cvs_text(const Context& ctx, const PsObject& obj) {
  switch (obj.type()) {
    case ObjType::Boolean: return obj.as_bool() ? "true" : "false";
    case ObjType::Integer: return std::to_string(obj.as_int());
    case ObjType::Real: return format_real(obj.as_real());
    // PostScript strings are bytes: cvs copies them as they stand.
    case ObjType::Name: return std::string(text_form_name_bytes(ctx, obj.as_name()));
    case ObjType::String: {
      const auto b = ctx.strings.view(obj);
      return std::string(reinterpret_cast<const char*>(b.data()), b.size());
    }
    case ObjType::Operator: return std::string(text_form_operator_name(ctx, obj));
    default: return "--nostringval--";
  }
}

namespace {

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
      out += text_form_name_bytes(ctx, o.as_name());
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
      out += text_form_operator_name(ctx, o);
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

}  // namespace

void write_obj_equal(const Context& ctx, const PsObject& obj, std::string& out, std::size_t max_bytes) {
  if (!obj.is(ObjType::Array)) {
    append_obj_equal_scalar(ctx, obj, out);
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
      else append_obj_equal_scalar(ctx, e, out);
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
        out += text_form_name_bytes(ctx, e.as_name());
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
