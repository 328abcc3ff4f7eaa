#pragma once
// Records of the pdfmark queue. The pdfmark operator parses each mark into
// one PdfMarkRecord and appends it to the Context's PdfMarkBuffer; the PDF
// writer reads the whole buffer when the job ends. Records own their texts
// (UTF-8) and bytes and never refer to VM, so restore cannot touch them.
// Page numbers are 1-based.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vorn_core {

using MarkBytes = std::vector<std::uint8_t>;
using Quad = std::array<double, 4>;
using Rgb3 = std::array<double, 3>;

// How a destination shows its page. A missing or unknown /View is XYZ with
// all three values absent (the default value).
struct ViewSpec {
  struct XYZ {
    std::optional<double> left, top, zoom;
    bool operator==(const XYZ&) const = default;
  };
  struct Fit {
    bool operator==(const Fit&) const = default;
  };
  struct FitH {
    std::optional<double> top;
    bool operator==(const FitH&) const = default;
  };
  struct FitV {
    std::optional<double> left;
    bool operator==(const FitV&) const = default;
  };
  struct FitR {
    double left = 0, bottom = 0, right = 0, top = 0;
    bool operator==(const FitR&) const = default;
  };
  struct FitB {
    bool operator==(const FitB&) const = default;
  };
  struct FitBH {
    std::optional<double> top;
    bool operator==(const FitBH&) const = default;
  };
  struct FitBV {
    std::optional<double> left;
    bool operator==(const FitBV&) const = default;
  };
  using Variant = std::variant<XYZ, Fit, FitH, FitV, FitR, FitB, FitBH, FitBV>;
  Variant v;
  bool operator==(const ViewSpec&) const = default;
};

// The destination of a GoTo action.
struct GoToDest {
  struct Named {
    std::string name;
    bool operator==(const Named&) const = default;
  };
  // page 0 means no usable page.
  struct Explicit {
    ViewSpec view;
    std::uint32_t page = 0;
    bool operator==(const Explicit&) const = default;
  };
  using Variant = std::variant<Named, Explicit>;
  Variant v;
  bool operator==(const GoToDest&) const = default;
};

struct OutlineAction {
  struct URI {
    std::string uri;
    bool operator==(const URI&) const = default;
  };
  struct GoTo {
    GoToDest dest;
    bool operator==(const GoTo&) const = default;
  };
  struct JavaScript {
    std::string script;
    bool operator==(const JavaScript&) const = default;
  };
  struct Named {
    std::string name;
    bool operator==(const Named&) const = default;
  };
  using Variant = std::variant<URI, GoTo, JavaScript, Named>;
  Variant v;
  bool operator==(const OutlineAction&) const = default;
};

// Where a link or outline entry leads.
struct AnnotationTarget {
  struct Page {
    std::int32_t page = 0;
    ViewSpec view;
    bool operator==(const Page&) const = default;
  };
  struct Dest {
    std::string name;
    bool operator==(const Dest&) const = default;
  };
  struct Action {
    OutlineAction action;
    bool operator==(const Action&) const = default;
  };
  using Variant = std::variant<Page, Dest, Action>;
  Variant v;
  bool operator==(const AnnotationTarget&) const = default;
};

// The date text exactly as the mark gave it.
struct DocDate {
  std::string text;
  std::string to_pdf_string() const { return text; }
  bool operator==(const DocDate&) const = default;
};

enum class Trapped : std::uint8_t { True, False, Unknown };

struct DocInfoRecord {
  std::optional<std::string> title, author, subject, keywords, creator, producer;
  std::optional<DocDate> creation_date, mod_date;
  std::optional<Trapped> trapped;

  std::optional<std::string> creation_date_string() const;
  std::optional<std::string> mod_date_string() const;
  bool operator==(const DocInfoRecord&) const = default;
};

struct OutlineRecord {
  std::optional<Rgb3> color;
  std::string title;
  std::optional<std::int32_t> count;  // sign: open or closed; magnitude: descendants
  std::optional<std::int32_t> level;  // greater than 0
  std::optional<std::uint32_t> flags;
  std::optional<AnnotationTarget> target;
  bool operator==(const OutlineRecord&) const = default;
};

// One entry of the outline tree. Trees may be as deep as the records are
// many: copying and destruction walk them without recursion.
struct OutlineNode {
  OutlineRecord record;
  std::vector<OutlineNode> children;

  OutlineNode() = default;
  explicit OutlineNode(OutlineRecord r) : record(std::move(r)) {}
  OutlineNode(const OutlineNode& o);
  OutlineNode(OutlineNode&&) noexcept = default;
  OutlineNode& operator=(const OutlineNode& o);
  OutlineNode& operator=(OutlineNode&& o) noexcept;
  ~OutlineNode();
};

struct DestRecord {
  ViewSpec view;
  std::string name;
  std::int32_t page = 1;
  bool operator==(const DestRecord&) const = default;
};

struct PageAdditionalActions {
  std::optional<OutlineAction> open;   // /AA /O
  std::optional<OutlineAction> close;  // /AA /C

  // Field by field: this record's value where it has one, else other's.
  PageAdditionalActions merge_over(const PageAdditionalActions& other) const;
  bool operator==(const PageAdditionalActions&) const = default;
};

struct PageOverrideRecord {
  std::optional<Quad> crop_box, bleed_box, trim_box, art_box;
  std::optional<PageAdditionalActions> actions;
  bool all_pages = false;  // PAGES
  std::int32_t page = 1;   // the page of a PAGE record
  std::optional<std::int32_t> rotate;
  bool operator==(const PageOverrideRecord&) const = default;
};

struct ViewerPrefsRecord {
  std::optional<std::string> non_full_screen_page_mode, direction, page_layout, page_mode;
  std::optional<bool> hide_toolbar, hide_menubar, hide_window_ui, fit_window, center_window, display_doc_title;

  ViewerPrefsRecord merge_over(const ViewerPrefsRecord& other) const;
  bool operator==(const ViewerPrefsRecord&) const = default;
};

struct FormRecord {
  std::optional<std::vector<std::string>> calculation_order;  // /CO
  std::optional<std::string> default_appearance;             // /DA
  std::optional<std::int32_t> sig_flags;                     // /SigFlags
  std::optional<std::int32_t> quadding;                      // /Q
  std::optional<bool> need_appearances;                      // /NeedAppearances

  FormRecord merge_over(const FormRecord& other) const;
  bool operator==(const FormRecord&) const = default;
};

struct EmbedRecord {
  std::string file_name;  // /FS, never empty
  MarkBytes data;         // /DataSource
  std::optional<std::string> unicode_file_name, description, af_relationship, mime_type;
  bool operator==(const EmbedRecord&) const = default;
};

// The XMP packet of a Metadata mark.
struct MetadataRecord {
  MarkBytes data;
  bool operator==(const MetadataRecord&) const = default;
};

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
  using Variant = std::variant<Link, Text, FreeText, Widget>;
  Variant v;
  bool operator==(const AnnotationSubtype&) const = default;
};

struct AnnotationRecord {
  std::optional<Rgb3> color;
  AnnotationSubtype subtype;
  std::optional<std::string> title;
  std::optional<std::string> contents;
  std::optional<BorderSpec> border;
  Quad rect{0, 0, 0, 0};
  std::int32_t page = 1;
  bool operator==(const AnnotationRecord&) const = default;
};

// One parsed mark. Alternative index: 0 DocInfo, 1 Outline, 2 Annotation,
// 3 Dest, 4 PageOverride, 5 ViewerPrefs, 6 Metadata, 7 Form, 8 Embed.
struct PdfMarkRecord {
  using Variant = std::variant<DocInfoRecord, OutlineRecord, AnnotationRecord, DestRecord, PageOverrideRecord,
                               ViewerPrefsRecord, MetadataRecord, FormRecord, EmbedRecord>;
  Variant v;

  PdfMarkRecord() = default;
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, PdfMarkRecord>)
  PdfMarkRecord(T&& alt) : v(std::forward<T>(alt)) {}  // NOLINT: implicit by design

  std::size_t kind() const noexcept { return v.index(); }
};

struct PdfMarkBuffer {
  std::vector<PdfMarkRecord> records;  // in execution order, never reordered
  // Pages completed so far; marks that name no page use page_count + 1.
  std::uint32_t page_count = 0;

  void push(PdfMarkRecord r) { records.push_back(std::move(r)); }
  // A written file took in every record queued so far, so that the next
  // file starts afresh; records of jobs that wrote no file (a prologue of
  // marks only) stay for the next file that is written.
  void file_written() { records.clear(); }
  // The page being drawn, for marks without /Page and /SrcPg.
  std::int32_t current_page() const noexcept {
    return page_count >= INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(page_count) + 1;
  }
};

namespace pdfmark {

// The outline tree of the OUT records in queue order: by levels when any
// record has one, otherwise by counts. Every record becomes exactly one
// node; depth is unlimited and costs no recursion.
std::vector<OutlineNode> build_outline_tree(std::span<const OutlineRecord> records);

}  // namespace pdfmark
}  // namespace vorn_core
