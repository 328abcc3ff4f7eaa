#pragma once
// A page's annotation dictionaries as records: the entries every
// annotation has and its subtype. A malformed annotation is skipped with a
// warning and never stops the page; within one, an unusable entry falls
// back to its default. Drawing appearances is the renderer's business.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pdf_reader/destination.h"
#include "pdf_reader/diagnostics.h"
#include "pdf_reader/metadata.h"
#include "pdf_reader/objects.h"
#include "pdf_reader/page_tree.h"

namespace vorn_pdf_reader {

class Resolver;

// X(kind, /Subtype name), in the order of the kinds; Other holds any name
// not listed.
#define VORN_PDF_ANNOTATION_KINDS(X)                                                                          \
  X(Text, "Text") X(Link, "Link") X(FreeText, "FreeText") X(Line, "Line") X(Square, "Square")               \
  X(Circle, "Circle") X(Polygon, "Polygon") X(PolyLine, "PolyLine") X(Highlight, "Highlight")               \
  X(Underline, "Underline") X(Squiggly, "Squiggly") X(StrikeOut, "StrikeOut") X(Stamp, "Stamp")             \
  X(Caret, "Caret") X(Ink, "Ink") X(Popup, "Popup") X(FileAttachment, "FileAttachment") X(Widget, "Widget") \
  X(Screen, "Screen") X(PrinterMark, "PrinterMark") X(TrapNet, "TrapNet") X(Watermark, "Watermark")         \
  X(Sound, "Sound") X(Movie, "Movie") X(ThreeD, "3D") X(RichMedia, "RichMedia")

struct AnnotationKind {
  enum class Tag : std::uint8_t {
#define VORN_PDF_ANNOT_TAG(kind, name) kind,
    VORN_PDF_ANNOTATION_KINDS(VORN_PDF_ANNOT_TAG)
#undef VORN_PDF_ANNOT_TAG
    Other
  };
  Tag tag = Tag::Other;
  std::string other;  // Other only: the /Subtype as text, empty when missing

  // By the /Subtype name's bytes, letter case included.
  static AnnotationKind from_subtype(const PdfObj* subtype);
  // "Link", "ThreeD", "Other(Foo)".
  std::string text() const;

  friend bool operator==(const AnnotationKind&, const AnnotationKind&) = default;
};

namespace annotation_color {
struct Transparent {
  friend bool operator==(const Transparent&, const Transparent&) = default;
};
struct Gray {
  float g = 0;
  friend bool operator==(const Gray&, const Gray&) = default;
};
struct Rgb {
  float r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
struct Cmyk {
  float c = 0, m = 0, y = 0, k = 0;
  friend bool operator==(const Cmyk&, const Cmyk&) = default;
};
}  // namespace annotation_color

using AnnotationColor =
    std::variant<annotation_color::Transparent, annotation_color::Gray, annotation_color::Rgb, annotation_color::Cmyk>;

// /M: a date when it parses, else the text as written.
using AnnotationDate = std::variant<PdfDate, std::string>;

struct AnnotationFlags {
  bool invisible = false, hidden = false, print = false, no_zoom = false, no_rotate = false, no_view = false,
       read_only = false, locked = false, toggle_no_view = false, locked_contents = false;
  static AnnotationFlags from_bits(std::uint32_t f) noexcept;
  friend bool operator==(const AnnotationFlags&, const AnnotationFlags&) = default;
};

struct AnnotationBorder {
  double horizontal_radius = 0;
  double vertical_radius = 0;
  double width = 1;
  std::vector<double> dash;
  friend bool operator==(const AnnotationBorder&, const AnnotationBorder&) = default;
};

// x1 y1 x2 y2 x3 y3 x4 y4.
using QuadPoints = std::array<double, 8>;
using LineEndings = std::pair<std::string, std::string>;

// The entries of one kind of annotation; an optional field is absent when
// its entry is missing or unusable.
namespace annotation_data {
struct None {
  friend bool operator==(const None&, const None&) = default;
};
struct Link {
  std::optional<Destination> dest;
  std::optional<Action> action;
  std::optional<std::string> highlight;
  std::vector<QuadPoints> quad_points;
};
struct Text {
  bool open = false;
  std::optional<std::string> icon, state, state_model;
  friend bool operator==(const Text&, const Text&) = default;
};
struct FreeText {
  std::optional<std::string> default_appearance;
  std::uint8_t quadding = 0;
  std::optional<std::string> rich_contents, default_style;
  std::optional<std::vector<double>> callout;
  std::optional<std::string> intent;
  std::optional<std::array<double, 4>> rect_diff;
  std::optional<std::string> line_ending;
  friend bool operator==(const FreeText&, const FreeText&) = default;
};
struct TextMarkup {
  std::vector<QuadPoints> quad_points;
  friend bool operator==(const TextMarkup&, const TextMarkup&) = default;
};
struct Line {
  std::optional<std::array<double, 4>> line;
  std::optional<LineEndings> line_endings;
  std::optional<AnnotationColor> interior_color;
  std::optional<double> leader_length, leader_extension, leader_offset;
  std::optional<bool> caption;
  std::optional<std::string> caption_position, intent;
  friend bool operator==(const Line&, const Line&) = default;
};
struct Shape {
  std::optional<AnnotationColor> interior_color;
  std::optional<std::array<double, 4>> rect_diff;
  friend bool operator==(const Shape&, const Shape&) = default;
};
struct Poly {
  std::vector<double> vertices;
  std::optional<LineEndings> line_endings;
  std::optional<AnnotationColor> interior_color;
  std::optional<std::string> intent;
  friend bool operator==(const Poly&, const Poly&) = default;
};
struct Ink {
  std::vector<std::vector<double>> ink_list;
  friend bool operator==(const Ink&, const Ink&) = default;
};
struct Stamp {
  std::optional<std::string> icon, intent;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};
struct Caret {
  std::optional<std::array<double, 4>> rect_diff;
  std::optional<std::string> symbol;
  friend bool operator==(const Caret&, const Caret&) = default;
};
struct FileAttachment {
  std::optional<std::string> file_name, icon;
  friend bool operator==(const FileAttachment&, const FileAttachment&) = default;
};
struct Popup {
  bool open = false;
  std::optional<std::pair<std::uint32_t, std::uint16_t>> parent;
  friend bool operator==(const Popup&, const Popup&) = default;
};
}  // namespace annotation_data

using AnnotationData =
    std::variant<annotation_data::Link, annotation_data::Text, annotation_data::FreeText, annotation_data::TextMarkup,
                 annotation_data::Line, annotation_data::Shape, annotation_data::Poly, annotation_data::Ink,
                 annotation_data::Stamp, annotation_data::Caret, annotation_data::FileAttachment,
                 annotation_data::Popup, annotation_data::None>;

struct Annotation {
  AnnotationKind kind;
  std::array<double, 4> rect{};  // as written, not normalised
  std::optional<std::string> contents;
  std::optional<std::string> name;
  std::optional<AnnotationDate> modified;
  std::optional<std::string> title;
  std::optional<std::string> subject;
  AnnotationFlags flags;
  std::optional<AnnotationColor> color;
  std::optional<AnnotationBorder> border;
  bool has_appearance = false;
  // None until the subtype's data is read; set by the constructor, made in
  // annotations.cpp, so that the data variant's conversion and destroy
  // code are not made wherever the record is parsed.
  AnnotationData data;

  Annotation();
};

namespace annotations {

// Elements 0, 1, 3 or 4 numbers; anything else gives no colour.
std::optional<AnnotationColor> color_from_array(std::span<const PdfObj> elements);
std::optional<AnnotationBorder> parse_border(const PdfObj* border);
// Groups of eight of the array's numbers; a shorter rest is dropped.
std::vector<QuadPoints> parse_quad_points(std::span<const PdfObj> elements);
// At least two elements, the first two names.
std::optional<LineEndings> parse_line_ending_pair(std::span<const PdfObj> elements);
// Absent only when /Rect is unusable.
std::optional<Annotation> parse_annotation(const Resolver& resolver, std::span<const std::uint32_t> pages,
                                           const PdfDict& dict);
// In /Annots order; an index past the pages gives nothing. `page_numbers`
// are the pages' object numbers, made once for all pages of a document.
std::vector<Annotation> parse_page_annotations(const Resolver& resolver, std::span<const PageInfo> pages,
                                               std::span<const std::uint32_t> page_numbers, std::size_t page_index,
                                               const WarningSink& warnings);

}  // namespace annotations
}  // namespace vorn_pdf_reader
