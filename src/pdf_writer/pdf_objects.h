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

  // Values are built per object of the file, never per content-stream
  // operator: they are made, copied, moved and destroyed out of line, in
  // pdf_objects.cpp, so that the variant's members are made there once.
  PdfObj() = default;
  explicit PdfObj(Variant value);
  PdfObj(const PdfObj& other);
  PdfObj(PdfObj&& other) noexcept;
  PdfObj& operator=(const PdfObj& other);
  PdfObj& operator=(PdfObj&& other) noexcept;
  ~PdfObj();

  static PdfObj null();
  static PdfObj boolean(bool b);
  static PdfObj integer(std::int64_t i);
  static PdfObj real(double d);
  static PdfObj name(std::string_view s);
  static PdfObj name_bytes(Bytes b);
  static PdfObj string(std::string_view s);
  static PdfObj string_bytes(Bytes b);
  static PdfObj hex_string(Bytes b);
  static PdfObj array(std::vector<PdfObj> items);
  static PdfObj dict(PdfDictEntries entries);
  static PdfObj ref(std::uint32_t number);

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
