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
#include <variant>
#include <vector>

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
};

namespace annotations {

// Elements 0, 1, 3 or 4 numbers; anything else gives no colour.
std::optional<AnnotationColor> color_from_array(std::span<const PdfObj> elements);
std::optional<AnnotationBorder> parse_border(const PdfObj* border);
// Absent only when /Rect is unusable.
std::optional<Annotation> parse_annotation(const Resolver& resolver, std::span<const std::uint32_t> pages,
                                           const PdfDict& dict);
// In /Annots order; an index past the pages gives nothing.
std::vector<Annotation> parse_page_annotations(const Resolver& resolver, std::span<const PageInfo> pages,
                                               std::size_t page_index, const WarningSink& warnings);

}  // namespace annotations
}  // namespace vorn_pdf_reader
