#include "pdf_writer/pdf_objects.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace vorn_pdf_writer {

namespace {
namespace object_syntax {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// As bytes of the stream's own type: the insert is then one copy.
void append(Bytes& out, std::string_view s) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  out.insert(out.end(), bytes, bytes + s.size());
}

void append_integer(Bytes& out, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.insert(out.end(), buf, r.ptr);
}

// `v` to `decimals` places (0 to 6), trailing zeros and point dropped, as
// the general formatter writes it, where the value scaled by the places is
// below 2^31 and lies clear of a half, so that its rounding cannot differ
// from that of v's exact value: the product's error is at most 2^-22.
// False, with nothing written, for any other value.
bool append_fixed(Bytes& out, double v, int decimals) {
  static constexpr std::int64_t kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  const std::int64_t scale = kScale[decimals];
  const double scaled = std::fabs(v * static_cast<double>(scale));
  if (!(scaled < 2147483648.0)) return false;
  // The fraction of a number below 2^31 is exact.
  const auto truncated = static_cast<std::int64_t>(scaled);
  const double fraction_of_place = scaled - static_cast<double>(truncated);
  if (std::fabs(fraction_of_place - 0.5) < 1e-6) return false;
  const std::int64_t n = truncated + (fraction_of_place > 0.5 ? 1 : 0);
  // Made in a buffer and appended at once: a sign, at most ten digits, a
  // point and six digits.
  char text[24];
  char* at = text;
  // A value that rounds to nothing keeps its sign, as "-0.0000" does.
  if (std::signbit(v)) *at++ = '-';
  at = std::to_chars(at, text + sizeof text, n / scale).ptr;
  std::int64_t fraction = n % scale;
  if (fraction != 0) {
    int places = decimals;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --places;
    }
    *at++ = '.';
    for (int i = places - 1; i >= 0; --i) {
      at[i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    at += places;
  }
  out.insert(out.end(), text, at);
  return true;
}

bool name_byte_escaped(std::uint8_t b) {
  if (b <= 0x20 || b >= 0x7F) return true;
  return std::strchr("#%()/<>[]{}", b) != nullptr;
}

// The serialiser walks nested arrays and dictionaries with an explicit
// stack of pending work, so deep values cannot exhaust the call stack.
struct ObjWork {
  const PdfObj* obj = nullptr;    // a value to write
  const Bytes* key = nullptr;     // or a dictionary key (slash, key, blank)
  const char* text = nullptr;     // or literal separator text
};

}  // namespace object_syntax
}  // namespace

// The moves are declared noexcept, as the variant's own moves are.
static_assert(std::is_nothrow_move_constructible_v<PdfObj::Variant> &&
              std::is_nothrow_move_assignable_v<PdfObj::Variant>);

PdfObj::PdfObj(Variant value) : v(std::move(value)) {}
PdfObj::PdfObj(const PdfObj& other) = default;
PdfObj::PdfObj(PdfObj&& other) noexcept = default;
PdfObj& PdfObj::operator=(const PdfObj& other) = default;
PdfObj& PdfObj::operator=(PdfObj&& other) noexcept = default;
PdfObj::~PdfObj() = default;

PdfObj PdfObj::null() { return PdfObj(Variant(std::in_place_index<0>)); }
PdfObj PdfObj::boolean(bool b) { return PdfObj(Variant(std::in_place_index<1>, b)); }
PdfObj PdfObj::integer(std::int64_t i) { return PdfObj(Variant(std::in_place_index<2>, i)); }
PdfObj PdfObj::real(double d) { return PdfObj(Variant(std::in_place_index<3>, d)); }
PdfObj PdfObj::name_bytes(Bytes b) { return PdfObj(Variant(std::in_place_index<4>, Name{std::move(b)})); }
PdfObj PdfObj::string_bytes(Bytes b) { return PdfObj(Variant(std::in_place_index<5>, String{std::move(b)})); }
PdfObj PdfObj::hex_string(Bytes b) { return PdfObj(Variant(std::in_place_index<6>, HexString{std::move(b)})); }
PdfObj PdfObj::array(std::vector<PdfObj> items) { return PdfObj(Variant(std::in_place_index<7>, std::move(items))); }
PdfObj PdfObj::dict(PdfDictEntries entries) { return PdfObj(Variant(std::in_place_index<8>, std::move(entries))); }
PdfObj PdfObj::ref(std::uint32_t number) { return PdfObj(Variant(std::in_place_index<9>, Ref{number})); }
PdfObj PdfObj::name(std::string_view s) { return name_bytes(to_bytes(s)); }
PdfObj PdfObj::string(std::string_view s) { return string_bytes(to_bytes(s)); }

Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

void push_entry(PdfDictEntries& entries, std::string_view key, PdfObj value) {
  entries.emplace_back(to_bytes(key), std::move(value));
}

void write_number(Bytes& out, double v, int decimals) {
  if (!std::isfinite(v) || v == 0.0) {
    out.push_back('0');
    return;
  }
  // Readers keep reals at least to single precision and integers to 32
  // bits; a magnitude beyond the largest integer means nothing on a page
  // and would take up to 309 digits, which readers refuse.
  v = std::clamp(v, -kLargestNumber, kLargestNumber);
  // Most numbers of a page are integers well inside the range, told by a
  // truncation rather than a call to round.
  if (std::fabs(v) < kLargestNumber && static_cast<double>(static_cast<std::int64_t>(v)) == v) {
    object_syntax::append_integer(out, static_cast<std::int64_t>(v));
    return;
  }
  decimals = std::clamp(decimals, 0, 6);
  if (object_syntax::append_fixed(out, v, decimals)) return;
  // At most ten digits before the point and six after it.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  const char* end = r.ptr;
  if (decimals > 0) {
    while (end > buf && end[-1] == '0') --end;
    if (end > buf && end[-1] == '.') --end;
  }
  out.insert(out.end(), static_cast<const char*>(buf), end);
}

void write_real(Bytes& out, double v) { write_number(out, v, 6); }

void PdfObj::write_to(Bytes& out) const {
  std::vector<object_syntax::ObjWork> work;
  work.push_back(object_syntax::ObjWork{this, nullptr, nullptr});
  while (!work.empty()) {
    const object_syntax::ObjWork w = work.back();
    work.pop_back();
    if (w.text) {
      object_syntax::append(out, w.text);
      continue;
    }
    if (w.key) {
      out.push_back('/');
      out.insert(out.end(), w.key->begin(), w.key->end());
      out.push_back(' ');
      continue;
    }
    const Variant& value = w.obj->v;
    switch (value.index()) {
      case 0: object_syntax::append(out, "null"); break;
      case 1: object_syntax::append(out, std::get<bool>(value) ? "true" : "false"); break;
      case 2: object_syntax::append_integer(out, std::get<std::int64_t>(value)); break;
      case 3: write_real(out, std::get<double>(value)); break;
      case 4:
        out.push_back('/');
        for (const std::uint8_t b : std::get<Name>(value).bytes) {
          if (object_syntax::name_byte_escaped(b)) {
            out.push_back('#');
            out.push_back(static_cast<std::uint8_t>(object_syntax::kHexDigits[b >> 4]));
            out.push_back(static_cast<std::uint8_t>(object_syntax::kHexDigits[b & 15]));
          } else {
            out.push_back(b);
          }
        }
        break;
      case 5:
        out.push_back('(');
        for (const std::uint8_t b : std::get<String>(value).bytes) {
          if (b == '(' || b == ')' || b == '\\') {
            out.push_back('\\');
            out.push_back(b);
          } else if (b == '\r') {
            // Readers turn a raw CR in a literal string into LF; only the
            // escape keeps the byte.
            out.push_back('\\');
            out.push_back('r');
          } else {
            out.push_back(b);
          }
        }
        out.push_back(')');
        break;
      case 6:
        out.push_back('<');
        for (const std::uint8_t b : std::get<HexString>(value).bytes) {
          out.push_back(static_cast<std::uint8_t>(object_syntax::kHexDigits[b >> 4]));
          out.push_back(static_cast<std::uint8_t>(object_syntax::kHexDigits[b & 15]));
        }
        out.push_back('>');
        break;
      case 7: {
        const auto& items = std::get<std::vector<PdfObj>>(value);
        out.push_back('[');
        work.push_back(object_syntax::ObjWork{nullptr, nullptr, "]"});
        for (std::size_t i = items.size(); i-- > 0;) {
          work.push_back(object_syntax::ObjWork{&items[i], nullptr, nullptr});
          if (i > 0) work.push_back(object_syntax::ObjWork{nullptr, nullptr, " "});
        }
        break;
      }
      case 8: {
        const auto& entries = std::get<PdfDictEntries>(value);
        out.push_back('<');
        out.push_back('<');
        work.push_back(object_syntax::ObjWork{nullptr, nullptr, ">>"});
        for (std::size_t i = entries.size(); i-- > 0;) {
          work.push_back(object_syntax::ObjWork{nullptr, nullptr, "\n"});
          work.push_back(object_syntax::ObjWork{&entries[i].second, nullptr, nullptr});
          work.push_back(object_syntax::ObjWork{nullptr, &entries[i].first, nullptr});
        }
        break;
      }
      default:
        object_syntax::append_integer(out, std::get<Ref>(value).number);
        object_syntax::append(out, " 0 R");
        break;
    }
  }
}

}  // namespace vorn_pdf_writer
