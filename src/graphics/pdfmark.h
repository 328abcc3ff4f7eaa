#pragma once
// Records of the pdfmark queue. The pdfmark operator parses each mark into
// one PdfMarkRecord and appends it to the Context's PdfMarkBuffer; the PDF
// writer reads the whole buffer when the job ends. Records own their texts
// (UTF-8, or UTF-16BE behind its byte-order mark as the mark gave it) and
// bytes and never refer to VM, so restore cannot touch them. Values the
// writer has no fields for are captured whole as MarkValues, PostScript
// values turned into PDF ones when the mark ran. Page numbers are 1-based.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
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
  // An action of another kind (Launch, GoToR, SubmitForm, ...): its /S and
  // its other entries as given.
  struct Other {
    std::string kind;
    MarkDict entries;
    bool operator==(const Other&) const = default;
  };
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
  // Opens a file (a file name or a file specification).
  struct Launch {
    MarkValue file;
    std::optional<bool> new_window;
    bool operator==(const Launch&) const = default;
  };
  // A page (1-based) or a named destination of another PDF file.
  struct GoToR {
    MarkValue file;
    GoToDest dest;
    std::optional<bool> new_window;
    bool operator==(const GoToR&) const = default;
  };
  using Variant = std::variant<URI, GoTo, JavaScript, Named, Launch, GoToR, Other>;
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
  MarkDict extra;  // the other keys, as given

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
  MarkDict extra;  // the other keys of the page dictionary, as given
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
  std::string file_name;  // /FS, never empty; the tree key of a file_spec
  MarkBytes data;         // /DataSource
  std::optional<std::string> unicode_file_name, description, af_relationship, mime_type;
  // A file specification given whole (a dictionary or a reference); then
  // the record has no data of its own.
  std::optional<MarkValue> file_spec;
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
  // Every other kind (Square, Circle, Line, Highlight, Ink, Stamp,
  // FileAttachment, Popup, ...): its keys are the record's extra ones.
  struct Other {
    std::string name;
    bool operator==(const Other&) const = default;
  };
  using Variant = std::variant<Link, Text, FreeText, Widget, Other>;
  Variant v;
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

// DOCVIEW: how the viewer opens the document.
struct DocViewRecord {
  std::optional<std::string> page_mode;
  std::optional<AnnotationTarget> target;   // /Action, /A, /Dest or /Page with /View
  std::optional<MarkValue> open_action;     // /OpenAction given whole
  bool operator==(const DocViewRecord&) const = default;
};

// Entries a {Catalog} /PUT adds to the document catalog (PageLabels, ...).
struct CatalogRecord {
  MarkDict entries;
  bool operator==(const CatalogRecord&) const = default;
};

// One parsed mark. Alternative index: 0 DocInfo, 1 Outline, 2 Annotation,
// 3 Dest, 4 PageOverride, 5 ViewerPrefs, 6 Metadata, 7 Form, 8 Embed,
// 9 DocView, 10 Catalog.
struct PdfMarkRecord {
  using Variant = std::variant<DocInfoRecord, OutlineRecord, AnnotationRecord, DestRecord, PageOverrideRecord,
                               ViewerPrefsRecord, MetadataRecord, FormRecord, EmbedRecord, DocViewRecord,
                               CatalogRecord>;
  Variant v;

  PdfMarkRecord() = default;
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, PdfMarkRecord>)
  PdfMarkRecord(T&& alt) : v(std::forward<T>(alt)) {}  // NOLINT: implicit by design

  std::size_t kind() const noexcept { return v.index(); }
};

enum class NamedObjectKind : std::uint8_t { Dict, Array, Stream, Annotation };

// An object made by /_objdef and filled by /PUT, /PUTINTERVAL and /APPEND.
struct NamedObject {
  NamedObjectKind kind = NamedObjectKind::Dict;
  MarkDict dict;       // a dictionary's entries, a stream's dictionary
  MarkArray array;     // an array's elements
  MarkBytes data;      // a stream's data
  bool closed = false;  // a stream after /CLOSE takes no more data
  std::size_t record = 0;  // an annotation's record in the queue
  bool operator==(const NamedObject&) const = default;
};

struct PdfMarkBuffer {
  std::vector<PdfMarkRecord> records;  // in execution order, never reordered
  std::map<std::string, NamedObject, std::less<>> named_objects;
  // Pages completed so far; marks that name no page use page_count + 1.
  std::uint32_t page_count = 0;
  // Warnings already given for the marks of the next file, each once.
  std::set<std::string, std::less<>> warnings_given;

  void push(PdfMarkRecord r) { records.push_back(std::move(r)); }
  // A written file took in every record and named object made so far, so
  // that the next file starts afresh; those of jobs that wrote no file (a
  // prologue of marks only) stay for the next file that is written.
  void file_written() {
    records.clear();
    named_objects.clear();
    warnings_given.clear();
  }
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
}  // namespace vorn_graphics
