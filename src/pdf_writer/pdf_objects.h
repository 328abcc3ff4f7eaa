#pragma once
// The writer's PDF value. Every object of a written file is built as a
// PdfObj and serialised at once; the exact bytes of names, strings, numbers
// and containers are fixed here.

#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vorn_pdf_writer {

using Bytes = std::vector<std::uint8_t>;

struct PdfObj;
// Keys are stored without the slash, in the order they were built;
// duplicates are allowed and all of them are written.
using PdfDictEntries = std::vector<std::pair<Bytes, PdfObj>>;

struct PdfObj {
  struct Null {};
  struct Name { Bytes bytes; };
  struct String { Bytes bytes; };
  struct HexString { Bytes bytes; };
  struct Ref { std::uint32_t number = 0; };
  // Alternative index: 0 Null, 1 Bool, 2 Integer, 3 Real, 4 Name, 5 String,
  // 6 HexString, 7 Array, 8 Dict, 9 Ref.
  using Variant = std::variant<Null, bool, std::int64_t, double, Name, String, HexString, std::vector<PdfObj>,
                               PdfDictEntries, Ref>;
  Variant v;

  PdfObj() = default;
  explicit PdfObj(Variant value) : v(std::move(value)) {}

  static PdfObj null() { return PdfObj{Null{}}; }
  static PdfObj boolean(bool b) { return PdfObj{Variant{b}}; }
  static PdfObj integer(std::int64_t i) { return PdfObj{Variant{i}}; }
  static PdfObj real(double d) { return PdfObj{Variant{d}}; }
  static PdfObj name(std::string_view s);
  static PdfObj name_bytes(Bytes b) { return PdfObj{Name{std::move(b)}}; }
  static PdfObj string(std::string_view s);
  static PdfObj string_bytes(Bytes b) { return PdfObj{String{std::move(b)}}; }
  static PdfObj hex_string(Bytes b) { return PdfObj{HexString{std::move(b)}}; }
  static PdfObj array(std::vector<PdfObj> items) { return PdfObj{Variant{std::move(items)}}; }
  static PdfObj dict(PdfDictEntries entries) { return PdfObj{Variant{std::move(entries)}}; }
  static PdfObj ref(std::uint32_t number) { return PdfObj{Ref{number}}; }

  // Appends the serialisation; no white space before or after the value.
  void write_to(Bytes& out) const;
};

// Appends an entry to a dictionary being built.
void push_entry(PdfDictEntries& entries, std::string_view key, PdfObj value);
Bytes to_bytes(std::string_view s);

// The largest magnitude a written number has: the format's largest integer.
inline constexpr double kLargestNumber = 2147483647.0;

// Appends a number by the one rule every writer of numbers follows: 0 for
// zero and for values that are not finite, magnitudes clamped to
// kLargestNumber, whole values below it as integers, else `decimals` (0
// to 6) decimals with trailing zeros and point removed.
void write_number(Bytes& out, double v, int decimals);
// The object rule: six decimals.
void write_real(Bytes& out, double v);

}  // namespace vorn_pdf_writer
