#include "pdf_reader/annotations.h"

#include "common/text.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader {

namespace {

constexpr std::string_view kAnnotSubtypeNames[] = {
#define VORN_PDF_ANNOT_NAME(kind, name) name,
    VORN_PDF_ANNOTATION_KINDS(VORN_PDF_ANNOT_NAME)
#undef VORN_PDF_ANNOT_NAME
};
constexpr std::string_view kAnnotKindTexts[] = {
#define VORN_PDF_ANNOT_TEXT(kind, name) #kind,
    VORN_PDF_ANNOTATION_KINDS(VORN_PDF_ANNOT_TEXT)
#undef VORN_PDF_ANNOT_TEXT
};

std::optional<std::string> annot_text(const PdfDict& d, std::string_view key) {
  const PdfObj* v = d.get(key);
  return v ? metadata::pdf_string_to_rust_pub(*v) : std::nullopt;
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

AnnotationKind AnnotationKind::from_subtype(const PdfObj* subtype) {
  AnnotationKind k;
  const Bytes* name = subtype ? subtype->as_name() : nullptr;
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

std::string AnnotationKind::text() const {
  if (tag == Tag::Other) return "Other(" + other + ")";
  return std::string(kAnnotKindTexts[std::size_t(tag)]);
}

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

std::optional<AnnotationColor> color_from_array(std::span<const PdfObj> elements) {
  float v[4] = {};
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

std::optional<Annotation> parse_annotation(const Resolver&, std::span<const std::uint32_t>, const PdfDict& dict) {
  const auto rect = dict.get_array("Rect");
  if (!rect || rect->size() < 4) return std::nullopt;
  Annotation an;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto n = (*rect)[i].as_number();
    if (!n) return std::nullopt;
    an.rect[i] = *n;
  }
  an.kind = AnnotationKind::from_subtype(dict.get("Subtype"));
  an.contents = annot_text(dict, "Contents");
  an.name = annot_text(dict, "NM");
  if (const PdfObj* m = dict.get("M"))
    if (const Bytes* s = m->as_string()) {
      if (auto date = PdfDate::parse(s->span()))
        an.modified = AnnotationDate(*date);
      else
        an.modified = AnnotationDate(vorn_common::lossy_utf8(s->span()));
    }
  an.title = annot_text(dict, "T");
  an.subject = annot_text(dict, "Subj");
  if (const auto f = dict.get_int("F")) an.flags = AnnotationFlags::from_bits(std::uint32_t(std::uint64_t(*f)));
  if (const auto c = dict.get_array("C")) an.color = color_from_array(*c);
  an.border = parse_border(dict.get("Border"));
  an.has_appearance = dict.get("AP") != nullptr;
  return an;
}

std::vector<Annotation> parse_page_annotations(const Resolver& resolver, std::span<const PageInfo> pages,
                                               std::size_t page_index, const WarningSink& warnings) {
  std::vector<Annotation> out;
  if (page_index >= pages.size()) return out;
  std::vector<std::uint32_t> nums;
  nums.reserve(pages.size());
  for (const PageInfo& p : pages) nums.push_back(p.obj_num);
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
    auto an = parse_annotation(resolver, nums, *d);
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
