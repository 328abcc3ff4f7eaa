/*
 * Turns the annotation dictionaries of one page into records that own their values. Control runs
 * from parse_page_annotations, which resolves the page's references, to parse_annotation, which
 * reads the common entries, and on to annot_data, which fills the part that depends on the
 * subtype. The subtype therefore has to be known before the data is read. The small annot_ helpers
 * fetch one entry and return an empty result when it can't be used, so an unusable entry costs
 * only itself. Warnings are raised at page level, where the object's number is known. Nothing is
 * kept between calls.
 */
#include "pdf_reader/annotations.h"

#include <algorithm>

#include "common/text.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader {

namespace {

// Expanded from the same list as the Tag enum, so position i here is the tag with value i;
// from_subtype relies on that when it casts the index. Tag::Other comes after the list and has no
// element.
constexpr std::string_view kAnnotSubtypeNames[] = {
#define VORN_PDF_ANNOT_NAME(kind, name) name,
    VORN_PDF_ANNOTATION_KINDS(VORN_PDF_ANNOT_NAME)
#undef VORN_PDF_ANNOT_NAME
};
// The enumerators' spelling, indexed by tag like the table above. The two differ where a subtype
// is no valid C++ identifier: "3D" there is "ThreeD" here.
constexpr std::string_view kAnnotKindTexts[] = {
#define VORN_PDF_ANNOT_TEXT(kind, name) #kind,
    VORN_PDF_ANNOTATION_KINDS(VORN_PDF_ANNOT_TEXT)
#undef VORN_PDF_ANNOT_TEXT
};

// A name as text, lossy; absent when missing or not a name.
std::optional<std::string> annot_name(const PdfDict& d, std::string_view key) {
  const PdfObj* v = d.get(key);
  const Bytes* n = v ? v->as_name() : nullptr;
  return n ? std::optional<std::string>(vorn_common::lossy_utf8(n->span())) : std::nullopt;
}

// The first four elements, all numbers, of an array written in place.
std::optional<std::array<double, 4>> annot_four(const PdfDict& d, std::string_view key) {
  const auto a = d.get_array(key);
  return a ? objects::array_four_numbers(*a) : std::nullopt;
}

std::optional<AnnotationColor> annot_color(const PdfDict& d, std::string_view key) {
  const auto a = d.get_array(key);
  return a ? annotations::color_from_array(*a) : std::nullopt;
}

std::vector<QuadPoints> annot_quads(const PdfDict& d) {
  const auto a = d.get_array("QuadPoints");
  return a ? annotations::parse_quad_points(*a) : std::vector<QuadPoints>{};
}

std::optional<LineEndings> annot_endings(const PdfDict& d) {
  const auto a = d.get_array("LE");
  return a ? annotations::parse_line_ending_pair(*a) : std::nullopt;
}

// Picks the alternative of AnnotationData by tag. Several tags share one alternative, so a reader
// of the record needs `kind` as well to tell, say, a Square from a Circle.
AnnotationData annot_data(const Resolver& resolver, std::span<const std::uint32_t> pages, const PdfDict& d,
                          AnnotationKind::Tag kind) {
  namespace ad = annotation_data;
  using Tag = AnnotationKind::Tag;
  switch (kind) {
    case Tag::Link: {
      ad::Link l;
      // Dest and A are read independently; when a link has both, both are kept and the choice is
      // left to the user of the record.
      if (const PdfObj* dest = d.get("Dest")) l.dest = destination::parse_destination(resolver, pages, *dest);
      if (const PdfObj* a = d.get("A")) l.action = destination::parse_action(resolver, pages, *a);
      l.highlight = annot_name(d, "H");
      l.quad_points = annot_quads(d);
      return l;
    }
    case Tag::Text:
      return ad::Text{d.get_bool("Open") == true, annot_name(d, "Name"), metadata::dict_text(d, "State"),
                      metadata::dict_text(d, "StateModel")};
    case Tag::FreeText: {
      ad::FreeText t;
      t.default_appearance = metadata::dict_text(d, "DA");
      // Clamped before the cast to eight bits, since a plain cast would wrap: 257 would turn into
      // 1, while here it gives 2. A negative value gives 0, and a missing one leaves the default
      // 0.
      if (const auto q = d.get_int("Q")) t.quadding = *q < 0 ? 0 : *q > 2 ? 2 : std::uint8_t(*q);
      t.rich_contents = metadata::dict_text(d, "RC");
      t.default_style = metadata::dict_text(d, "DS");
      if (const auto cl = d.get_array("CL")) t.callout = objects::array_numbers(*cl);
      t.intent = annot_name(d, "IT");
      t.rect_diff = annot_four(d, "RD");
      // Here LE is read as a single name; for lines and polygons annot_endings reads an array of
      // two.
      t.line_ending = annot_name(d, "LE");
      return t;
    }
    case Tag::Highlight:
    case Tag::Underline:
    case Tag::Squiggly:
    case Tag::StrikeOut: return ad::TextMarkup{annot_quads(d)};
    case Tag::Line: {
      ad::Line l;
      l.line = annot_four(d, "L");
      l.line_endings = annot_endings(d);
      l.interior_color = annot_color(d, "IC");
      l.leader_length = d.get_f64("LL");
      l.leader_extension = d.get_f64("LLE");
      l.leader_offset = d.get_f64("LLO");
      l.caption = d.get_bool("Cap");
      l.caption_position = annot_name(d, "CP");
      l.intent = annot_name(d, "IT");
      return l;
    }
    case Tag::Square:
    case Tag::Circle: return ad::Shape{annot_color(d, "IC"), annot_four(d, "RD")};
    case Tag::Polygon:
    case Tag::PolyLine: {
      ad::Poly p;
      if (const auto v = d.get_array("Vertices")) p.vertices = objects::array_numbers(*v);
      p.line_endings = annot_endings(d);
      p.interior_color = annot_color(d, "IC");
      p.intent = annot_name(d, "IT");
      return p;
    }
    case Tag::Ink: {
      ad::Ink ink;
      // An element that is not an array is passed over, so a position in ink_list need not be the
      // position in the file's InkList.
      if (const auto lists = d.get_array("InkList"))
        for (const PdfObj& e : *lists)
          if (const PdfArray* a = e.as_array()) ink.ink_list.push_back(objects::array_numbers(*a));
      return ink;
    }
    case Tag::Stamp: return ad::Stamp{annot_name(d, "Name"), annot_name(d, "IT")};
    case Tag::Caret: return ad::Caret{annot_four(d, "RD"), annot_name(d, "Sy")};
    case Tag::FileAttachment:
      return ad::FileAttachment{destination::parse_file_spec(resolver, d.get("FS")), annot_name(d, "Name")};
    case Tag::Popup: {
      ad::Popup p;
      p.open = d.get_bool("Open") == true;
      // Only the object and generation number are kept and the parent is not resolved, so a popup
      // and a parent that name each other cause no loop.
      if (const auto r = d.get_ref("Parent")) p.parent = std::pair{r->num, r->gen};
      return p;
    }
    // Tags without a record of their own, such as Widget, Screen or Other, end here; their common
    // entries are still read by parse_annotation.
    default: return ad::None{};
  }
}

void annot_warn(const WarningSink& w, std::size_t page, const ObjRef& ref, const char* message) {
  ParseWarning pw;
  pw.phase = ParsePhase::annotations(page);
  pw.message = message;
  pw.location = WarningLocation::object(ref.first, ref.second);
  pw.severity = WarningSeverity::Warn;
  w.push(std::move(pw));
}

}  // namespace

// A variant starts out as its first alternative, which is Link; without this initialiser a fresh
// record would look like a link.
Annotation::Annotation() : data(annotation_data::None{}) {}

AnnotationKind AnnotationKind::from_subtype(const PdfObj* subtype) {
  AnnotationKind k;
  const Bytes* name = subtype ? subtype->as_name() : nullptr;
  // A missing subtype, or one that is not a name, leaves Tag::Other with empty text.
  if (!name) return k;
  const std::string_view s(reinterpret_cast<const char*>(name->span().data()), name->span().size());
  for (std::size_t i = 0; i < std::size(kAnnotSubtypeNames); ++i)
    if (kAnnotSubtypeNames[i] == s) {
      k.tag = Tag(i);
      return k;
    }
  k.other = vorn_common::lossy_utf8(name->span());
  return k;
}

// Other has to be handled before the table lookup, because its value is one past the table's last
// element.
std::string AnnotationKind::text() const {
  if (tag == Tag::Other) return "Other(" + other + ")";
  return std::string(kAnnotKindTexts[std::size_t(tag)]);
}

// Reads the lowest ten bits and ignores the rest. For example 68 is 64 + 4, which sets read_only
// and print.
AnnotationFlags AnnotationFlags::from_bits(std::uint32_t f) noexcept {
  AnnotationFlags a;
  a.invisible = f & 1;
  a.hidden = f & 2;
  a.print = f & 4;
  a.no_zoom = f & 8;
  a.no_rotate = f & 16;
  a.no_view = f & 32;
  a.read_only = f & 64;
  a.locked = f & 128;
  a.toggle_no_view = f & 256;
  a.locked_contents = f & 512;
  return a;
}

namespace annotations {

// The number of elements picks the colour space: [0.5] is Gray, [1 0 0] is Rgb, and an empty array
// is Transparent, which is not the same as no colour. Two elements, or one that is no number, give
// nothing. Values are not clamped.
std::optional<AnnotationColor> color_from_array(std::span<const PdfObj> elements) {
  float v[4] = {};
  // Must come before the loop, which writes one slot of the four-element `v` per element.
  if (elements.size() > 4) return std::nullopt;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const auto n = elements[i].as_number();
    if (!n) return std::nullopt;
    v[i] = float(*n);
  }
  switch (elements.size()) {
    case 0: return annotation_color::Transparent{};
    case 1: return annotation_color::Gray{v[0]};
    case 3: return annotation_color::Rgb{v[0], v[1], v[2]};
    case 4: return annotation_color::Cmyk{v[0], v[1], v[2], v[3]};
    default: return std::nullopt;
  }
}

// Fewer than three elements give no border at all, while a non-number among the first three falls
// back to 0, 0 or 1. [0 0 2 [3 1]] gives radii 0, width 2 and the dash 3 1.
std::optional<AnnotationBorder> parse_border(const PdfObj* border) {
  const PdfArray* a = border ? border->as_array() : nullptr;
  if (!a || a->size() < 3) return std::nullopt;
  AnnotationBorder b;
  b.horizontal_radius = (*a)[0].as_number().value_or(0);
  b.vertical_radius = (*a)[1].as_number().value_or(0);
  b.width = (*a)[2].as_number().value_or(1);
  if (a->size() > 3)
    if (const PdfArray* dash = (*a)[3].as_array()) b.dash = objects::array_numbers(*dash);
  return b;
}

std::vector<QuadPoints> parse_quad_points(std::span<const PdfObj> elements) {
  const std::vector<double> v = objects::array_numbers(elements);
  std::vector<QuadPoints> out;
  out.reserve(v.size() / 8);
  // The sum on the left avoids `size - 8`, which would wrap for fewer than eight numbers. With 20
  // numbers the loop runs at 0 and 8 and stops at 16, since 24 > 20: two quads, four numbers
  // dropped.
  for (std::size_t i = 0; i + 8 <= v.size(); i += 8) {
    QuadPoints q{};
    std::copy_n(v.begin() + std::ptrdiff_t(i), 8, q.begin());
    out.push_back(q);
  }
  return out;
}

std::optional<LineEndings> parse_line_ending_pair(std::span<const PdfObj> elements) {
  if (elements.size() < 2) return std::nullopt;
  const Bytes* a = elements[0].as_name();
  const Bytes* b = elements[1].as_name();
  if (!a || !b) return std::nullopt;
  return LineEndings{vorn_common::lossy_utf8(a->span()), vorn_common::lossy_utf8(b->span())};
}

std::optional<Annotation> parse_annotation(const Resolver& resolver, std::span<const std::uint32_t> pages,
                                           const PdfDict& dict) {
  // Checked first, so that nothing else is read for an annotation that will be skipped.
  const auto rect = annot_four(dict, "Rect");
  if (!rect) return std::nullopt;
  Annotation an;
  an.rect = *rect;
  an.kind = AnnotationKind::from_subtype(dict.get("Subtype"));
  an.contents = metadata::dict_text(dict, "Contents");
  an.name = metadata::dict_text(dict, "NM");
  if (const PdfObj* m = dict.get("M"))
    if (const Bytes* s = m->as_string()) {
      if (auto date = PdfDate::parse(s->span()))
        an.modified = AnnotationDate(*date);
      else
        an.modified = AnnotationDate(vorn_common::lossy_utf8(s->span()));
    }
  an.title = metadata::dict_text(dict, "T");
  an.subject = metadata::dict_text(dict, "Subj");
  // Keeps the low 32 bits, so a flag word written as a negative number still yields its bits: -1
  // sets all ten flags.
  if (const auto f = dict.get_int("F")) an.flags = AnnotationFlags::from_bits(std::uint32_t(std::uint64_t(*f)));
  if (const auto c = dict.get_array("C")) an.color = color_from_array(*c);
  an.border = parse_border(dict.get("Border"));
  // The presence of the entry is enough; what it holds is not looked at.
  an.has_appearance = dict.get("AP") != nullptr;
  an.data = annot_data(resolver, pages, dict, an.kind.tag);
  return an;
}

std::vector<Annotation> parse_page_annotations(const Resolver& resolver, std::span<const PageInfo> pages,
                                               std::span<const std::uint32_t> page_numbers, std::size_t page_index,
                                               const WarningSink& warnings) {
  std::vector<Annotation> out;
  if (page_index >= pages.size()) return out;
  // A failure skips one reference and goes on, so the result can be shorter than the page's list
  // and its indexes need not match.
  for (const ObjRef& ref : pages[page_index].annots) {
    auto obj = resolver.resolve(ref.first, ref.second);
    if (!obj) {
      annot_warn(warnings, page_index, ref, "annotation object could not be resolved; skipped");
      continue;
    }
    const PdfDict* d = obj->dict_or_stream_dict();
    if (!d) {
      annot_warn(warnings, page_index, ref, "annotation object is not a dict; skipped");
      continue;
    }
    auto an = parse_annotation(resolver, page_numbers, *d);
    if (!an) {
      annot_warn(warnings, page_index, ref, "annotation missing or malformed /Rect; skipped");
      continue;
    }
    out.push_back(std::move(*an));
  }
  return out;
}

}  // namespace annotations
}  // namespace vorn_pdf_reader
