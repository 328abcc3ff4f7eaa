#pragma once
// The document's interactive form: form-wide settings and the tree of
// fields with their full names, types, values and widget annotations. The
// walk stops at a field seen before, below 32 levels and after 100,000
// fields, each time with a warning; a field that cannot be read is left
// out with its sub-tree while its siblings go on.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "pdf_reader/diagnostics.h"
#include "pdf_reader/objects.h"

namespace vorn_pdf_reader {

class Resolver;

enum class ButtonType : std::uint8_t { Checkbox, Radio, Push };

struct ChoiceOption {
  std::string export_value;
  std::string display_text;
  friend bool operator==(const ChoiceOption&, const ChoiceOption&) = default;
};

// The settings of each field type, from the field's own entries and /Ff.
struct ButtonSettings {
  std::vector<std::string> options;
  bool no_toggle_to_off = false, radio = false, pushbutton = false, radios_in_unison = false;
  friend bool operator==(const ButtonSettings&, const ButtonSettings&) = default;
};
struct TextSettings {
  std::optional<std::string> default_appearance;  // own /DA, else the inherited one
  std::optional<std::string> rich_value;
  std::optional<std::uint32_t> max_len;
  std::optional<std::uint8_t> quadding;  // own /Q only
  bool multiline = false, password = false, file_select = false, do_not_spell_check = false, do_not_scroll = false,
       comb = false, rich_text = false;
  friend bool operator==(const TextSettings&, const TextSettings&) = default;
};
struct ChoiceSettings {
  std::vector<ChoiceOption> options;
  std::vector<std::uint32_t> selected;
  std::uint32_t top_index = 0;
  bool combo = false, edit = false, sort = false, multi_select = false, do_not_spell_check = false,
       commit_on_sel_change = false;
  friend bool operator==(const ChoiceSettings&, const ChoiceSettings&) = default;
};
struct SignatureSettings {
  bool has_lock = false, has_seed_value = false;
  friend bool operator==(const SignatureSettings&, const SignatureSettings&) = default;
};

// Selected by the field's own /FT; the type is not inherited. Only the
// settings of the tag's type are filled.
struct FieldKind {
  enum class Tag : std::uint8_t { Button, Text, Choice, Signature, None, Other };
  Tag tag = Tag::None;
  ButtonType button_type = ButtonType::Checkbox;  // Button only
  std::string other;                              // Other only: the /FT name
  ButtonSettings button;
  TextSettings text_field;
  ChoiceSettings choice;
  SignatureSettings signature;

  // "Button", "Text", "Choice", "Signature", "Other"; None has no text.
  std::string_view text() const noexcept;
};

namespace field_value {
struct None {
  friend bool operator==(const None&, const None&) = default;
};
struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
struct Name {
  std::string name;
  friend bool operator==(const Name&, const Name&) = default;
};
struct List {
  std::vector<std::string> items;
  friend bool operator==(const List&, const List&) = default;
};
struct Bool {
  bool value = false;
  friend bool operator==(const Bool&, const Bool&) = default;
};
struct Int {
  std::int64_t value = 0;
  friend bool operator==(const Int&, const Int&) = default;
};
}  // namespace field_value

using FieldValue = std::variant<field_value::None, field_value::Text, field_value::Name, field_value::List,
                                field_value::Bool, field_value::Int>;

struct FormField {
  std::string name;  // fully qualified
  std::string partial_name;
  std::optional<std::string> alternate_name;
  std::optional<std::string> mapping_name;
  FieldKind kind;
  FieldValue value;
  FieldValue default_value;
  bool read_only = false;
  bool required = false;
  bool no_export = false;
  bool has_actions = false;
  std::vector<std::uint32_t> widgets;  // object numbers
  std::vector<FormField> children;
};

struct FormCatalog {
  std::vector<FormField> fields;
  std::vector<std::string> calculation_order;
  std::optional<std::string> default_appearance;
  bool signatures_exist = false;
  bool append_only = false;
  bool need_appearances = false;
  bool has_xfa = false;
  std::uint8_t quadding = 0;
};

namespace form_fields {

inline constexpr std::uint32_t kMaxFieldDepth = 32;
inline constexpr std::size_t kMaxFields = 100000;

// The object as it stands; a reference is not followed.
FieldValue field_value_from_pdf_object(const PdfObj* obj);
// Absent without a catalog or a usable /AcroForm.
std::optional<FormCatalog> parse_acroform(const Resolver& resolver, const WarningSink& warnings);

}  // namespace form_fields
}  // namespace vorn_pdf_reader
