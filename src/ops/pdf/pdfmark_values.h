#pragma once
// What the pdfmark parsers share: the key scan and the reads of a mark's
// keys, PostScript values captured as PDF values (references to named
// objects and pages included), texts, rectangles mapped to default user
// space, and the one warning a mark that cannot be used gives.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/object.h"
#include "ops/op_def.h"

// Only named here: the sources that make or read the values see them whole.
// The aliases are the record header's own, declared again (to the same
// types) so that the declarations below read as the definitions do.
namespace vorn_graphics {
struct MarkValue;
using Quad = std::array<double, 4>;
using Rgb3 = std::array<double, 3>;
using MarkDict = std::vector<std::pair<std::string, MarkValue>>;
}

namespace vorn_ops::pdfmark_values {

// Nesting and size a captured value may reach: a PostScript array can hold
// itself, and one string can be named a million times over.
inline constexpr std::size_t kMaxDepth = 32;
inline constexpr std::size_t kMaxValues = std::size_t{1} << 20;
inline constexpr std::size_t kMaxBytes = std::size_t{1} << 28;

// What one mark may still capture.
struct CaptureBudget {
  std::size_t values = kMaxValues;
  std::size_t bytes = kMaxBytes;
};

// A result, or why the mark cannot be used.
template <class T>
using MarkResult = std::expected<T, std::string>;

// What the parse of one mark gathers besides its record: the budget of
// its captured values, and the keys left out of a mark that is still used.
struct MarkScope {
  CaptureBudget budget;
  std::vector<std::string> notes;
};

// The key scan: every value paired with the key, in argument order, goes
// to `take` until it accepts one. A name in value position is never a key;
// a stray non-name is skipped on its own; a name in the last place has no
// value.
void scan_key(const Context& ctx, std::span<const vorn_core::PsObject> args, std::string_view key,
              const std::function<bool(const vorn_core::PsObject&)>& take);
// The strict read: the value of the first pair with the key.
std::optional<vorn_core::PsObject> first_value(const Context& ctx, std::span<const vorn_core::PsObject> args,
                                               std::string_view key);
// The lenient read: the value of the first pair with the key whose value
// has the type.
std::optional<vorn_core::PsObject> first_value_of(const Context& ctx, std::span<const vorn_core::PsObject> args,
                                                  std::string_view key, vorn_core::ObjType type);

// The typed reads of a key: a string's text, a name's bytes, a boolean
// (lenient); an integer, an array's elements, the first four numbers of
// an array of at least four (strict).
std::optional<std::string> extract_string(const Context& ctx, std::span<const vorn_core::PsObject> args,
                                          std::string_view key);
std::optional<std::string> extract_name(const Context& ctx, std::span<const vorn_core::PsObject> args,
                                        std::string_view key);
// A name's text, with ill-formed stretches replaced (lenient).
std::optional<std::string> extract_name_text(const Context& ctx, std::span<const vorn_core::PsObject> args,
                                             std::string_view key);
// A name-valued pair anywhere in the list wins over every string-valued
// one; a name gives its text.
std::optional<std::string> extract_name_or_string(const Context& ctx, std::span<const vorn_core::PsObject> args,
                                                  std::string_view key);
std::optional<bool> extract_bool(const Context& ctx, std::span<const vorn_core::PsObject> args, std::string_view key);
std::optional<std::int32_t> extract_i32(const Context& ctx, std::span<const vorn_core::PsObject> args,
                                        std::string_view key);
std::optional<std::vector<vorn_core::PsObject>> extract_array(const Context& ctx,
                                                              std::span<const vorn_core::PsObject> args,
                                                              std::string_view key);
std::optional<vorn_graphics::Quad> extract_rect_array(const Context& ctx, std::span<const vorn_core::PsObject> args,
                                                      std::string_view key);
// /Color: the first three numbers of an array of at least three.
std::optional<vorn_graphics::Rgb3> extract_color(const Context& ctx, std::span<const vorn_core::PsObject> args);

// An array or a packed array.
inline bool is_array(const vorn_core::PsObject& o) {
  return o.is(vorn_core::ObjType::Array) || o.is(vorn_core::ObjType::PackedArray);
}
// A name's bytes, and their text with ill-formed stretches replaced.
std::string_view name_bytes(const Context& ctx, const vorn_core::PsObject& name);
std::string name_text(const Context& ctx, const vorn_core::PsObject& name);
// An array's elements, copied, so that nothing holds on to the store.
std::vector<vorn_core::PsObject> elements(const Context& ctx, const vorn_core::PsObject& array);

// The value a table gives a name, or nothing.
template <class E, std::size_t N>
std::optional<E> enum_of(std::string_view name, const std::pair<std::string_view, E> (&table)[N]) {
  for (const auto& [text, value] : table)
    if (text == name) return value;
  return std::nullopt;
}

// Why a mark cannot be used.
std::unexpected<std::string> unusable(std::string why);

// The PDF value of a PostScript one; the error says why there is none.
std::expected<vorn_graphics::MarkValue, std::string> capture(const Context& ctx, const vorn_core::PsObject& value,
                                                             CaptureBudget& budget);

// The key/value pairs of an argument list whose keys are not in `known`,
// the first pair of a key winning, as a dictionary. A value that cannot be
// captured leaves its key out, with a note.
vorn_graphics::MarkDict capture_other_keys(const Context& ctx, std::span<const vorn_core::PsObject> args,
                                           std::span<const std::string_view> known, MarkScope& scope);

// A dictionary's entries with name (or string) keys as key/value pairs in
// the byte order of the keys: the argument list of a mark made of it.
std::vector<vorn_core::PsObject> dict_pairs(const Context& ctx, vorn_core::EntityId dict);

// A reference written as a procedure: {name} or {Catalog} names an object,
// {ThisPage}, {PrevPage}, {NextPage}, {PageN} and {Page N} a page.
struct Reference {
  std::optional<std::string> object;  // the object's name
  std::int32_t page = 0;              // else the 1-based page
};
std::optional<Reference> reference(const Context& ctx, const vorn_core::PsObject& value);

// The text of a string's bytes: the bytes when they start with the
// UTF-16BE byte-order mark, else their UTF-8 with ill-formed stretches
// replaced; and the text of a string.
std::string bytes_text(std::span<const std::uint8_t> bytes);
std::string string_text(const Context& ctx, const vorn_core::PsObject& string);

// A rectangle of the current user space in default user space: its
// corners through the current matrix and back through the default one,
// the box around them (unchanged while the two matrices are the same).
vorn_graphics::Quad to_default_user_space(const Context& ctx, const vorn_graphics::Quad& rect);
// A length of the current user space (a border's width, radii and dash),
// scaled as the same matrices scale an area's side on average.
double to_default_user_length(const Context& ctx, double length);

// "warning: pdfmark KIND: text" on standard error, once per text for the
// marks of one file.
void warn(Context& ctx, std::string_view kind, std::string_view text);

// Tells the queue how many pages have been shown: marks that name no page
// belong to the next one. Here, so that the page cycle need not parse the
// records.
void set_pages_shown(Context& ctx, std::uint32_t pages_shown);

// The device has written the marks into its file: they are not written
// again.
void marks_written(Context& ctx);

}  // namespace vorn_ops::pdfmark_values
