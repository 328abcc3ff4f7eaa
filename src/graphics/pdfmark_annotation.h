#pragma once
// The ANN records of the pdfmark queue (graphics/pdfmark.h): links, notes,
// free text, form widgets, and every other kind as given.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "graphics/pdfmark_action.h"
#include "graphics/pdfmark_value.h"

namespace vorn_graphics {

struct BorderSpec {
  double h_radius = 0, v_radius = 0, width = 0;
  std::optional<std::vector<double>> dash;
  bool operator==(const BorderSpec&) const = default;
};

enum class HighlightMode : std::uint8_t { N, I, O, P };
enum class TextIcon : std::uint8_t { Comment, Note, Key, Help, NewParagraph, Paragraph, Insert };
enum class FieldType : std::uint8_t { Btn, Tx, Ch, Sig };

struct FieldValue {
  struct Text {
    std::string text;  // given as a string
    bool operator==(const Text&) const = default;
  };
  struct Name {
    std::string text;  // given as a name
    bool operator==(const Name&) const = default;
  };
  struct List {
    std::vector<std::string> items;  // an array of strings
    bool operator==(const List&) const = default;
  };
  using Variant = std::variant<Text, Name, List>;
  Variant v;

  FieldValue() = default;
  template <class T>
    requires pdfmark::is_alternative<std::remove_cvref_t<T>, Variant>
  FieldValue(T&& alternative)  // NOLINT: implicit by design
      : v(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(alternative)) {}
  FieldValue(const FieldValue& other);
  FieldValue(FieldValue&& other) noexcept;
  FieldValue& operator=(const FieldValue& other);
  FieldValue& operator=(FieldValue&& other) noexcept;
  ~FieldValue();
  bool operator==(const FieldValue&) const = default;
};

struct ChoiceOption {
  std::string export_value;
  std::string display_text;
  bool operator==(const ChoiceOption&) const = default;
};

// The form-field part of a Widget annotation.
struct WidgetField {
  std::string name;  // /T, never empty
  std::optional<FieldType> field_type;
  std::optional<FieldValue> value, default_value;
  std::optional<std::int32_t> flags, max_len, quadding;
  std::optional<std::vector<ChoiceOption>> options;
  std::optional<std::string> default_appearance;
  bool operator==(const WidgetField&) const = default;
};

struct AnnotationSubtype {
  struct Link {
    std::optional<AnnotationTarget> target;
    std::optional<HighlightMode> highlight;
    bool operator==(const Link&) const = default;
  };
  struct Text {
    bool open = false;
    TextIcon icon = TextIcon::Note;
    bool operator==(const Text&) const = default;
  };
  struct FreeText {
    std::optional<std::string> default_appearance;
    std::optional<std::int32_t> quadding;  // not negative
    bool operator==(const FreeText&) const = default;
  };
  struct Widget {
    WidgetField field;
    bool operator==(const Widget&) const = default;
  };
  // Every other kind (Square, Circle, Line, Highlight, Ink, Stamp,
  // FileAttachment, Popup, ...): its keys are the record's extra ones.
  struct Other {
    std::string name;
    bool operator==(const Other&) const = default;
  };
  using Variant = std::variant<Link, Text, FreeText, Widget, Other>;
  Variant v;

  AnnotationSubtype() = default;
  template <class T>
    requires pdfmark::is_alternative<std::remove_cvref_t<T>, Variant>
  AnnotationSubtype(T&& alternative)  // NOLINT: implicit by design
      : v(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(alternative)) {}
  AnnotationSubtype(const AnnotationSubtype& other);
  AnnotationSubtype(AnnotationSubtype&& other) noexcept;
  AnnotationSubtype& operator=(const AnnotationSubtype& other);
  AnnotationSubtype& operator=(AnnotationSubtype&& other) noexcept;
  ~AnnotationSubtype();
  bool operator==(const AnnotationSubtype&) const = default;
};

struct AnnotationRecord {
  std::optional<Rgb3> color;
  AnnotationSubtype subtype;
  std::optional<std::string> title;
  std::optional<std::string> contents;
  std::optional<BorderSpec> border;
  Quad rect{0, 0, 0, 0};  // in default user space
  std::int32_t page = 1;
  MarkDict extra;  // the keys the fields above do not hold, as given
  std::optional<std::string> object_name;  // /_objdef
  bool operator==(const AnnotationRecord&) const = default;
};

}  // namespace vorn_graphics
