#pragma once
// The PDF value of the pdfmark records (graphics/pdfmark.h): what a mark
// gives that the writer has no field for, captured whole when the mark
// ran. Records own their texts (UTF-8, or UTF-16BE behind its byte-order
// mark as the mark gave it) and bytes and never refer to VM, so restore
// cannot touch them.
//
// The records that hold a variant (this value, the targets and actions,
// the annotation subtypes, the queue's record) make their copy, move and
// destruction once, in graphics/pdfmark.cpp: the variant's visitation is
// the costliest thing a source that builds or reads records would make.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vorn_graphics {

using MarkBytes = std::vector<std::uint8_t>;
using Quad = std::array<double, 4>;
using Rgb3 = std::array<double, 3>;

namespace pdfmark {
// Whether T is one of the variant's alternatives: the variant records are
// made from their alternatives by name, never through the variant's
// converting overload set, which every source that makes one would weigh.
template <class T, class Variant>
inline constexpr bool is_alternative = false;
template <class T, class... Alternatives>
inline constexpr bool is_alternative<T, std::variant<Alternatives...>> = (std::is_same_v<T, Alternatives> || ...);
}  // namespace pdfmark

struct MarkValue;
using MarkArray = std::vector<MarkValue>;
// Keys without the slash, sorted by their bytes, each once.
using MarkDict = std::vector<std::pair<std::string, MarkValue>>;

// A PDF value as a mark gave it. {name} refers to a named object (also to
// the predefined Catalog and DocInfo), {ThisPage}, {PrevPage}, {NextPage}
// and {Page N} to a page, fixed when the mark ran; the writer resolves
// both when it writes the file, so either may come before the object.
struct MarkValue {
  struct Null {
    bool operator==(const Null&) const = default;
  };
  struct Name {
    std::string bytes;
    bool operator==(const Name&) const = default;
  };
  struct String {
    MarkBytes bytes;
    bool operator==(const String&) const = default;
  };
  struct ObjectRef {
    std::string name;
    bool operator==(const ObjectRef&) const = default;
  };
  struct PageRef {
    std::int32_t page = 0;  // may name no page: the writer checks
    bool operator==(const PageRef&) const = default;
  };
  using Variant = std::variant<Null, bool, std::int64_t, double, Name, String, MarkArray, MarkDict, ObjectRef, PageRef>;
  Variant v;

  MarkValue() = default;
  template <class T>
    requires pdfmark::is_alternative<std::remove_cvref_t<T>, Variant>
  MarkValue(T&& alternative)  // NOLINT: implicit by design
      : v(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(alternative)) {}
  MarkValue(const MarkValue& other);
  MarkValue(MarkValue&& other) noexcept;
  MarkValue& operator=(const MarkValue& other);
  MarkValue& operator=(MarkValue&& other) noexcept;
  ~MarkValue();
  bool operator==(const MarkValue&) const = default;
};

inline constexpr std::string_view kCatalogObject = "Catalog";
inline constexpr std::string_view kDocInfoObject = "DocInfo";

namespace pdfmark {
// The entry of a key, or nothing.
const MarkValue* dict_find(const MarkDict& dict, std::string_view key);
// Replaces the value of the key, or inserts the key in its sorted place.
void dict_put(MarkDict& dict, std::string key, MarkValue value);
}  // namespace pdfmark

}  // namespace vorn_graphics
