// Annotations, form fields and embedded files read from small fixtures.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pdf_reader/annotations.h"
#include "pdf_reader/embedded_files.h"
#include "pdf_reader/form_fields.h"
#include "pdf_reader/lexer.h"
#include "pdf_reader/pdf_fixture.h"
#include "pdf_reader/resolver.h"
#include "pdf_reader/zlib_test_data.h"

namespace {

using namespace vorn_pdf_reader;
using vorn_test::PdfFixture;

// The span points into the caller's characters and copies nothing, so the text behind the view has
// to outlive every use of the span.
std::span<const std::uint8_t> ispan(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Parses the first object in the text. A parse failure is recorded as a test failure, but the call
// still returns a default object, so the calling test goes on.
PdfObj iobj(std::string_view text) {
  Lexer lx(ispan(text));
  auto o = parse_object(lx);
  EXPECT_TRUE(o) << text;
  return o ? *o : PdfObj();
}

// Holds a document under construction and the resolver that reads it. Add every object and stream
// to f first, then call open(), then use r. The resolver is given a span of the fixture's bytes,
// and because f is declared before r, it is destroyed after it.
struct IDoc {
  PdfFixture f;
  std::unique_ptr<Resolver> r;
  // Copies the object positions placed so far into a new cross-reference table, so an object added
  // later would not be in it. The default trailer names object 1 as the root, which is why the
  // form and embedded file tests put their catalog there.
  void open(std::string_view trailer = "<< /Root 1 0 R >>") {
    XrefTable t;
    for (const auto& [n, e] : f.placed) t.set(n, e);
    t.trailer = *iobj(trailer).as_dict();
    r = std::make_unique<Resolver>(f.span(), t);
  }
};

// Parses one annotation dictionary against a document without objects, so no reference in the text
// has anything to lead to. The parsed dictionary is a temporary that lives until the end of the
// return statement, and the document goes when the function returns; callers keep only the
// annotation.
std::optional<Annotation> annot(std::string_view dict) {
  IDoc d;
  d.open();
  return annotations::parse_annotation(*d.r, {}, *iobj(dict).as_dict());
}

TEST(Annotations, RectAndKind) {
  // The fifth number is ignored and the corners are kept in the order written: 10 stays ahead of 5
  // and 20 ahead of 2, with no swap to lower left and upper right.
  auto a = annot("<< /Subtype /Link /Rect [10 20 5 2 99] >>");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->rect, (std::array<double, 4>{10, 20, 5, 2}));
  EXPECT_EQ(a->kind.text(), "Link");
  // Three numbers, or four entries of which one is a string, leave no usable rectangle, and then
  // there is no annotation at all.
  EXPECT_FALSE(annot("<< /Subtype /Link /Rect [0 0 100] >>"));
  EXPECT_FALSE(annot("<< /Subtype /Link /Rect [0 0 100 (x)] >>"));
  // Subtypes match by exact case, so /text becomes Other(text). A missing subtype and one written
  // as a string both end up as Other with an empty name.
  const std::pair<const char*, const char*> kinds[] = {
      {"/Subtype /3D", "ThreeD"},     {"/Subtype /text", "Other(text)"}, {"", "Other()"},
      {"/Subtype (Link)", "Other()"}, {"/Subtype /Widget", "Widget"},    {"/Subtype /RichMedia", "RichMedia"},
      {"/Subtype /Foo", "Other(Foo)"}};
  for (const auto& [entry, text] : kinds) {
    auto k = annot(std::string("<< /Rect [0 0 1 1] ") + entry + " >>");
    ASSERT_TRUE(k) << entry;
    EXPECT_EQ(k->kind.text(), text) << entry;
  }
}

TEST(Annotations, CommonEntries) {
  // An empty /C array means transparent, which differs from having no colour. Flag value 4 sets
  // print alone, an empty /AP dictionary is enough to count as an appearance, and a date that does
  // not parse is kept as its text.
  auto a = annot("<< /Rect [0 0 1 1] /C [] /F 4 /Border [0 0 2 [3 2]] /AP << >> /T (Ann) /M (yesterday) >>");
  ASSERT_TRUE(a);
  EXPECT_TRUE(std::holds_alternative<annotation_color::Transparent>(*a->color));
  EXPECT_TRUE(a->flags.print);
  EXPECT_FALSE(a->flags.hidden);
  EXPECT_EQ(a->border->width, 2);
  EXPECT_EQ(a->border->dash, (std::vector<double>{3, 2}));
  EXPECT_TRUE(a->has_appearance);
  EXPECT_EQ(a->title, "Ann");
  EXPECT_EQ(std::get<std::string>(*a->modified), "yesterday");

  // Two components match no colour space, so the colour is absent. 1023 sets the ten lowest flag
  // bits, and a border width that is not a number falls back to 1.
  a = annot("<< /Rect [0 0 1 1] /C [1 0] /F 1023 /Border [0 0 (x)] /M (D:20240102) >>");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->color);
  EXPECT_TRUE(a->flags.invisible && a->flags.locked_contents && a->flags.toggle_no_view);
  EXPECT_EQ(a->border->width, 1);
  EXPECT_EQ(std::get<PdfDate>(*a->modified).year, 2024);
  EXPECT_FALSE(a->has_appearance);

  // Four colour components select CMYK. A border array with fewer than three entries gives no
  // border, unlike the bad width above, which still gives one.
  a = annot("<< /Rect [0 0 1 1] /C [0 0 1 0] /Border [0 0] >>");
  EXPECT_TRUE(std::holds_alternative<annotation_color::Cmyk>(*a->color));
  EXPECT_FALSE(a->border);
}

TEST(Annotations, PageWarnings) {
  IDoc d;
  // Objects 4 and 7 are valid annotations. Object 5 is a number, object 6 has a rectangle one
  // number short, and object 9 is never placed, so each way of failing occurs once.
  d.f.object(4, "<< /Subtype /Text /Rect [0 0 1 1] >>");
  d.f.object(5, "42");
  d.f.object(6, "<< /Subtype /Text /Rect [0 0 1] >>");
  d.f.object(7, "<< /Subtype /Popup /Rect [0 0 2 2] >>");
  d.open();
  PageInfo page;
  page.annots = {{4, 0}, {5, 0}, {9, 0}, {6, 0}, {7, 0}};
  const std::vector<PageInfo> pages = {PageInfo{}, page};
  const std::vector<std::uint32_t> numbers = {0, 0};
  WarningSink w;
  const auto list = annotations::parse_page_annotations(*d.r, pages, numbers, 1, w);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].kind.text(), "Popup");
  // Warnings follow the order of the page's references: 5, then 9, then 6. A bad entry costs only
  // itself, since object 7 after them is still listed.
  ASSERT_EQ(w.view().size(), 3u);
  EXPECT_EQ(w.view()[0].message, "annotation object is not a dict; skipped");
  EXPECT_EQ(w.view()[1].message, "annotation object could not be resolved; skipped");
  EXPECT_EQ(w.view()[2].message, "annotation missing or malformed /Rect; skipped");
  // The page index passed in counts from zero while the label counts from one, so index 1 reads as
  // page 2.
  EXPECT_EQ(w.view()[2].phase.text(), "annotations(page 2)");
  EXPECT_EQ(w.view()[2].location, WarningLocation::object(6, 0));
  // Index 2 is one past the two pages given, and the answer is an empty list.
  EXPECT_TRUE(annotations::parse_page_annotations(*d.r, pages, numbers, 2, w).empty());
}

TEST(FormFields, NamesKindsWidgetsAndInheritance) {
  IDoc d;
  d.f.object(1, "<< /Type /Catalog /AcroForm 2 0 R >>");
  // /SigFlags 3 sets both the signatures and the append-only bit. /XFA counts as present even when
  // its value is null, and the calculation order keeps the string but drops the reference.
  d.f.object(2, "<< /Fields [3 0 R 6 0 R] /DA (/Helv 0 Tf) /Q 1 /SigFlags 3 /XFA null /CO [(x) 3 0 R] >>");
  d.f.object(3, "<< /T (a) /FT /Tx /Q 7 /Kids [4 0 R 8 0 R] >>");
  d.f.object(4, "<< /T (b) /Kids [5 0 R] >>");
  d.f.object(5, "<< /T (c) /FT /Ch /V 3.9 >>");
  d.f.object(8, "<< /FT /Sig >>");
  // 49152 is 32768 + 16384, and the 32768 bit makes the button a radio button. The number in /V is
  // dropped from the list, leaving A and b.
  d.f.object(6, "<< /FT /Btn /Ff 49152 /T (r) /V [/A (b) 1] /Kids [7 0 R 9 0 R] >>");
  d.f.object(7, "<< /Subtype /Widget /Rect [0 0 1 1] >>");
  d.f.object(9, "<< /Subtype /Widget /Rect [0 0 1 1] >>");
  d.open();
  WarningSink w;
  const auto form = form_fields::parse_acroform(*d.r, w);
  ASSERT_TRUE(form);
  EXPECT_TRUE(form->signatures_exist && form->append_only && form->has_xfa);
  EXPECT_EQ(form->calculation_order, std::vector<std::string>{"x"});
  ASSERT_EQ(form->fields.size(), 2u);
  const FormField& a = form->fields[0];
  ASSERT_EQ(a.children.size(), 2u);
  EXPECT_EQ(a.children[0].name, "a.b");
  // The parent is /Tx, yet this child without an /FT of its own has kind None: the field type is
  // not handed down.
  EXPECT_EQ(a.children[0].kind.tag, FieldKind::Tag::None);
  EXPECT_EQ(a.children[0].children[0].name, "a.b.c");
  // A real number is cut to its whole part, so 3.9 becomes 3.
  EXPECT_EQ(a.children[0].children[0].value, FieldValue(field_value::Int{3}));
  // Object 8 has no /T, so it adds nothing to the path and carries its parent's full name. It is
  // still a child field, as it has a field type.
  EXPECT_EQ(a.children[1].name, "a");
  EXPECT_EQ(a.children[1].kind.text(), "Signature");
  const FormField& r = form->fields[1];
  EXPECT_EQ(r.kind.button_type, ButtonType::Radio);
  // Kids that are bare widget annotations are recorded by object number.
  EXPECT_EQ(r.widgets, (std::vector<std::uint32_t>{7, 9}));
  EXPECT_EQ(r.value, FieldValue(field_value::List{{"A", "b"}}));
  EXPECT_TRUE(w.view().empty());
}

TEST(Annotations, KindEntries) {
  namespace ad = annotation_data;
  auto data = [](std::string_view dict) {
    auto a = annot(dict);
    EXPECT_TRUE(a) << dict;
    return a ? a->data : AnnotationData(ad::None{});
  };
  // Quads are taken eight numbers at a time. Twelve numbers make one quad, and the four left over
  // are dropped.
  const auto hl = std::get<ad::TextMarkup>(data("<< /Subtype /Highlight /Rect [0 0 1 1] "
                                                "/QuadPoints [1 2 3 4 5 6 7 8 9 10 11 12] >>"));
  EXPECT_EQ(hl.quad_points, (std::vector<QuadPoints>{{1, 2, 3, 4, 5, 6, 7, 8}}));
  // A non-number is skipped, so the numbers after it move up.
  EXPECT_EQ(std::get<ad::TextMarkup>(data("<< /Subtype /Squiggly /Rect [0 0 1 1] /QuadPoints [1 /x 2 3 4 5 6 7 8] >>"))
                .quad_points,
            (std::vector<QuadPoints>{{1, 2, 3, 4, 5, 6, 7, 8}}));

  // /L needs four numbers and /LE two names, so both are absent here; the other entries are read
  // regardless.
  const auto line = std::get<ad::Line>(data("<< /Subtype /Line /Rect [0 0 1 1] /L [0 0 10] /LE [/OpenArrow] "
                                            "/IC [1 0 0] /LL 5 /Cap true /CP /Top /IT /LineArrow >>"));
  EXPECT_FALSE(line.line);
  EXPECT_FALSE(line.line_endings);
  EXPECT_EQ(line.interior_color, AnnotationColor(annotation_color::Rgb{1, 0, 0}));
  EXPECT_EQ(line.leader_length, 5.0);
  EXPECT_EQ(line.caption, true);
  EXPECT_EQ(line.caption_position, "Top");
  EXPECT_EQ(line.intent, "LineArrow");
  // A fifth number in /L is ignored and the first four are used.
  const auto line2 = std::get<ad::Line>(data("<< /Subtype /Line /Rect [0 0 1 1] /L [1 2 3 4 5] /LE [/OpenArrow /None] >>"));
  EXPECT_EQ(line2.line, (std::array<double, 4>{1, 2, 3, 4}));
  EXPECT_EQ(line2.line_endings, (LineEndings{"OpenArrow", "None"}));

  // Integers are clamped to the range 0 to 2, so 7 becomes 2 and -1 becomes 0. A real is not
  // accepted, even a whole one: 1.0 gives the default 0.
  const std::pair<const char*, std::uint8_t> quadding[] = {{"/Q 7", 2}, {"/Q -1", 0}, {"/Q 1", 1}, {"/Q 1.0", 0}};
  for (const auto& [q, want] : quadding)
    EXPECT_EQ(std::get<ad::FreeText>(data(std::string("<< /Subtype /FreeText /Rect [0 0 1 1] ") + q + " >>")).quadding,
              want)
        << q;
  // /RD with three numbers is dropped, while /CL goes into a list of its own length. /LE is a
  // single name here, not the pair a line uses.
  const auto ft = std::get<ad::FreeText>(data("<< /Subtype /FreeText /Rect [0 0 1 1] /DA (/Helv 12 Tf) /CL [1 2 3 4] "
                                              "/RD [1 1 1] /LE /Circle /IT /FreeTextCallout >>"));
  EXPECT_EQ(ft.default_appearance, "/Helv 12 Tf");
  EXPECT_EQ(ft.callout, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_FALSE(ft.rect_diff);
  EXPECT_EQ(ft.line_ending, "Circle");
  EXPECT_EQ(ft.intent, "FreeTextCallout");

  // The entry 5 is not an array and is skipped, but an empty stroke is kept, so the result has two
  // strokes.
  const auto ink = std::get<ad::Ink>(data("<< /Subtype /Ink /Rect [0 0 1 1] /InkList [[1 2 3] 5 []] >>"));
  EXPECT_EQ(ink.ink_list, (std::vector<std::vector<double>>{{1, 2, 3}, {}}));
  const auto poly = std::get<ad::Poly>(data("<< /Subtype /PolyLine /Rect [0 0 1 1] /Vertices [1 2 3 4] /IC [] >>"));
  EXPECT_EQ(poly.vertices, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(poly.interior_color, AnnotationColor(annotation_color::Transparent{}));
  EXPECT_EQ(std::get<ad::Shape>(data("<< /Subtype /Circle /Rect [0 0 1 1] /RD [1 2 3 4] >>")).rect_diff,
            (std::array<double, 4>{1, 2, 3, 4}));
  EXPECT_EQ(std::get<ad::Stamp>(data("<< /Subtype /Stamp /Rect [0 0 1 1] /Name /Approved >>")).icon, "Approved");
  EXPECT_EQ(std::get<ad::Caret>(data("<< /Subtype /Caret /Rect [0 0 1 1] /Sy /P >>")).symbol, "P");
  const auto text = std::get<ad::Text>(data("<< /Subtype /Text /Rect [0 0 1 1] /Open true /Name /Note /State (x) >>"));
  EXPECT_TRUE(text.open);
  EXPECT_EQ(text.icon, "Note");
  EXPECT_EQ(text.state, "x");

  // The parent is stored as an object and generation number. Object 12 does not exist in this
  // document, so the reference is not resolved first.
  const auto popup = std::get<ad::Popup>(data("<< /Subtype /Popup /Rect [0 0 1 1] /Parent 12 0 R >>"));
  EXPECT_EQ(popup.parent, (std::pair<std::uint32_t, std::uint16_t>{12, 0}));
  // A parent given as a direct dictionary has no object number to record, so it counts as missing.
  EXPECT_FALSE(std::get<ad::Popup>(data("<< /Subtype /Popup /Rect [0 0 1 1] /Parent << >> >>")).parent);
  // Widgets get no data of their own, and /QuadPoints on one is ignored.
  EXPECT_TRUE(std::holds_alternative<ad::None>(data("<< /Subtype /Widget /Rect [0 0 1 1] /QuadPoints [1 2 3 4 5 6 7 8] >>")));

  // Arrays behind a reference count as missing; the file specification is
  // followed.
  IDoc d;
  d.f.object(5, "[1 2 3 4 5 6 7 8]");
  // When both names are present, /UF is preferred to /F, hence new.txt below.
  d.f.object(6, "<< /Type /Filespec /F (old.txt) /UF (new.txt) >>");
  d.open();
  const auto link = annotations::parse_annotation(
      *d.r, {}, *iobj("<< /Subtype /Link /Rect [0 0 1 1] /QuadPoints 5 0 R /H /P /Dest /Chapter >>").as_dict());
  ASSERT_TRUE(link);
  const auto& l = std::get<ad::Link>(link->data);
  EXPECT_TRUE(l.quad_points.empty());
  EXPECT_EQ(l.highlight, "P");
  EXPECT_EQ(l.dest, (std::optional<Destination>(destination_kind::Named{"Chapter"})));
  const auto fa = annotations::parse_annotation(
      *d.r, {}, *iobj("<< /Subtype /FileAttachment /Rect [0 0 1 1] /FS 6 0 R /Name /Paperclip >>").as_dict());
  ASSERT_TRUE(fa);
  EXPECT_EQ(std::get<ad::FileAttachment>(fa->data), (ad::FileAttachment{"new.txt", "Paperclip"}));
}

TEST(FormFields, SettingsOfEachType) {
  IDoc d;
  d.f.object(1, "<< /Type /Catalog /AcroForm 2 0 R >>");
  d.f.object(2, "<< /Fields [3 0 R 4 0 R 6 0 R 7 0 R] /DA (/Helv 0 Tf) >>");
  // 33603584 is 33554432 + 32768 + 16384: radios in unison, radio and no toggle to off. The number
  // in /Opt is skipped.
  d.f.object(3, "<< /T (b) /FT /Btn /Ff 33603584 /Opt [/A (b) 3] >>");
  // This /DA replaces the form's own for the fields beneath, so the text field in object 5 ends up
  // with /Cour and not /Helv.
  d.f.object(4, "<< /T (p) /DA (/Cour 9 Tf) /Kids [5 0 R] >>");
  // 4096 is the multiline bit. 4294967296 is one more than 32 bits can hold, so the maximum length
  // is treated as absent and not cut down, whereas /Q 9 is clamped to 2.
  d.f.object(5, "<< /T (t) /FT /Tx /Ff 4096 /MaxLen 4294967296 /Q 9 /RV (<b/>) >>");
  // 2228224 is 2097152 + 131072, multiple selection and combo. A lone string serves as both export
  // value and label; a one-element array and a number are skipped. In /I, -1 and 4294967296 are
  // out of range, and 1 and 0 keep their written order.
  d.f.object(6, "<< /T (c) /FT /Ch /Ff 2228224 /Opt [(x) [(e) (Shown)] [(a)] 7] /I [1 -1 4294967296 0] /TI 3 >>");
  d.f.object(7, "<< /T (s) /FT /Sig /Lock << >> >>");
  d.open();
  WarningSink w;
  const auto form = form_fields::parse_acroform(*d.r, w);
  ASSERT_TRUE(form);
  ASSERT_EQ(form->fields.size(), 4u);
  const ButtonSettings& b = form->fields[0].kind.button;
  EXPECT_EQ(b.options, (std::vector<std::string>{"A", "b"}));
  EXPECT_TRUE(b.no_toggle_to_off && b.radio && b.radios_in_unison);
  EXPECT_FALSE(b.pushbutton);
  ASSERT_EQ(form->fields[1].children.size(), 1u);
  const TextSettings& t = form->fields[1].children[0].kind.text_field;
  EXPECT_EQ(t.default_appearance, "/Cour 9 Tf");
  EXPECT_EQ(t.rich_value, "<b/>");
  EXPECT_FALSE(t.max_len);
  EXPECT_EQ(t.quadding, std::uint8_t{2});
  EXPECT_TRUE(t.multiline);
  EXPECT_FALSE(t.password || t.comb);
  const ChoiceSettings& c = form->fields[2].kind.choice;
  EXPECT_EQ(c.options, (std::vector<ChoiceOption>{{"x", "x"}, {"e", "Shown"}}));
  EXPECT_EQ(c.selected, (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ(c.top_index, 3u);
  EXPECT_TRUE(c.combo && c.multi_select);
  EXPECT_FALSE(c.edit || c.sort);
  const SignatureSettings& s = form->fields[3].kind.signature;
  EXPECT_TRUE(s.has_lock);
  EXPECT_FALSE(s.has_seed_value);
}

TEST(FormFields, ValuesAsTheyStand) {
  // A null pointer stands for a field without /V.
  EXPECT_EQ(form_fields::field_value_from_pdf_object(nullptr), FieldValue(field_value::None{}));
  // An empty array and a reference both give None; the function has no resolver to follow one
  // with. Reals are cut toward zero, so -2.7 becomes -2, and one too large for 64 bits stops at
  // INT64_MAX.
  const std::pair<const char*, FieldValue> cases[] = {
      {"[]", field_value::None{}},          {"12 0 R", field_value::None{}},   {"-2.7", field_value::Int{-2}},
      {"99999999999999999999.5", field_value::Int{INT64_MAX}}, {"true", field_value::Bool{true}}, {"/On", field_value::Name{"On"}},
      {"(t)", field_value::Text{"t"}}};
  for (const auto& [text, want] : cases) {
    const PdfObj o = iobj(text);
    EXPECT_EQ(form_fields::field_value_from_pdf_object(&o), want) << text;
  }
}

TEST(FormFields, CycleDepthAndMissingForm) {
  IDoc d;
  d.f.object(1, "<< /Type /Catalog /AcroForm << /Fields [3 0 R 10 0 R] >> >>");
  // Objects 3 and 4 name each other as kids, so following them without a check would never end.
  d.f.object(3, "<< /T (p) /Kids [4 0 R] >>");
  d.f.object(4, "<< /T (k) /Kids [3 0 R] >>");
  // Forty levels, each a direct kid of the last.
  std::string deep = "<< /T (l39) /FT /Tx >>";
  // Built from the inside out: l39 is wrapped by l38 and so on up to l0. The levels are direct
  // dictionaries that never repeat, so only the depth limit can stop the descent.
  for (int i = 38; i >= 0; --i) deep = "<< /T (l" + std::to_string(i) + ") /Kids [" + deep + "] >>";
  d.f.object(10, deep);
  d.open();
  WarningSink w;
  const auto form = form_fields::parse_acroform(*d.r, w);
  ASSERT_TRUE(form);
  ASSERT_EQ(form->fields.size(), 2u);
  // The child k is kept, and only the step back from it to object 3 is cut.
  EXPECT_TRUE(form->fields[0].children[0].children.empty());
  int levels = 0;
  for (const FormField* f = &form->fields[1]; f; f = f->children.empty() ? nullptr : &f->children[0]) ++levels;
  // Levels l0 to l31 remain, and the eight below them are dropped with a single warning.
  EXPECT_EQ(levels, 32);
  ASSERT_EQ(w.view().size(), 2u);
  EXPECT_EQ(w.view()[0].message, "form-field cycle detected; sub-tree truncated");
  EXPECT_EQ(w.view()[0].location, WarningLocation::object(3, 0));
  EXPECT_EQ(w.view()[1].message, "form-field depth limit 32 reached; deeper sub-fields dropped");
  EXPECT_EQ(w.view()[1].severity, WarningSeverity::Error);
  EXPECT_EQ(w.view()[1].phase.text(), "form");

  IDoc none;
  none.f.object(1, "<< /Type /Catalog >>");
  none.open();
  // A catalog without /AcroForm gives no form at all, as distinct from a form with no fields.
  EXPECT_FALSE(form_fields::parse_acroform(*none.r, w));
}

TEST(EmbeddedFiles, Specifications) {
  IDoc d;
  d.f.object(1, "<< /Type /Catalog /Names << /EmbeddedFiles 2 0 R >> >>");
  // Names and values alternate. The entry b has a string where a stream reference belongs, and c
  // is not a dictionary, so both are left out. The name a appears twice and the later one wins,
  // which leaves a, d and e.
  d.f.object(2,
             "<< /Names [(a) 3 0 R (b) << /EF << /F (x) >> >> (c) (plain) (d) << /EF << /UF 5 0 R /F 4 0 R >> "
             "/AFRelationship /source >> (a) 6 0 R (e) << /EF << /F 9 0 R >> /AFRelationship /Source >>] >>");
  d.f.object(3, "<< /F (first) /EF << /F 4 0 R >> >>");
  // The name is decoded twice. The lexer turns #23 into a number sign, giving application#2Fpdf,
  // and the MIME step then turns #2F into a slash.
  d.f.stream(4, "/Subtype /application#232Fpdf /Params << /Size -5 /CheckSum (ab) >>", "x");
  d.f.stream(5, "/Subtype /x#C3#A9 /Params << /Size 0 /ModDate (D:2023) >>", "y");
  d.f.object(6, "<< /F (second) /Desc (later) /EF << /F 4 0 R >> >>");
  d.open();
  const auto files = embedded_files::parse_embedded_files(*d.r);
  ASSERT_EQ(files.size(), 3u);
  const EmbeddedFile& a = files.at("a");
  EXPECT_EQ(a.name, "a");
  EXPECT_EQ(a.file_name, "second");
  EXPECT_EQ(a.description, "later");
  EXPECT_EQ(a.subtype, "application/pdf");
  // The data's own length, whatever /Params /Size claims.
  EXPECT_EQ(a.size, 1u);
  EXPECT_EQ(a.checksum, (std::vector<std::uint8_t>{'a', 'b'}));
  const EmbeddedFile& dd = files.at("d");
  // With both entries in /EF, /UF is chosen over /F, so this is stream 5 and not 4.
  EXPECT_EQ(dd.stream, (std::pair<std::uint32_t, std::uint16_t>{5, 0}));
  EXPECT_EQ(dd.size, 1u);
  // The lexer yields the bytes C3 and A9, and the MIME step takes each as a character of its own,
  // so they come out as four bytes of UTF-8.
  EXPECT_EQ(dd.subtype, "x\xC3\x83\xC2\xA9");
  EXPECT_EQ(dd.mod_date->year, 2023);
  // Relationship names match by exact case: source in lower case is kept as Other with its text,
  // while /Source on the last entry is recognised.
  EXPECT_EQ(dd.af_relationship->tag, AfRelationship::Tag::Other);
  EXPECT_EQ(dd.af_relationship->other, "source");
  // An unresolvable stream still lists the file, without its details.
  const EmbeddedFile& e = files.at("e");
  EXPECT_EQ(e.af_relationship->tag, AfRelationship::Tag::Source);
  EXPECT_FALSE(e.subtype);
  EXPECT_FALSE(e.size);
}

TEST(EmbeddedFiles, EachStreamIsMeasuredOnce) {
  // Forty names of one compressed stream of 3 MiB and forty of one stored
  // plain: the first is inflated once for all of them, the second, whose
  // length is its stored length, not at all.
  IDoc d;
  std::string names;
  for (int i = 0; i < 80; ++i)
    names += "(n" + std::to_string(100 + i) + ") " + std::to_string(100 + i) + " 0 R ";
  d.f.object(1, "<< /Type /Catalog /Names << /EmbeddedFiles << /Names [" + names + "] >> >> >>");
  const std::vector<std::uint8_t> zeros(3u << 20, 0);
  const auto packed = vorn_test::zlib_compress(zeros);
  // The /Size of 5 is deliberately untrue, so a size taken from it would fail the check against 3
  // MiB.
  d.f.stream(4, "/Filter /FlateDecode /Params << /Size 5 >>",
             std::string(reinterpret_cast<const char*>(packed.data()), packed.size()));
  d.f.stream(5, "", "plain data");
  // Objects 100 to 139 point at the compressed stream 4 and objects 140 to 179 at the plain stream
  // 5.
  for (int i = 0; i < 80; ++i)
    d.f.object(std::uint32_t(100 + i), "<< /EF << /F " + std::string(i < 40 ? "4" : "5") + " 0 R >> >>");
  d.open();
  const auto files = embedded_files::parse_embedded_files(*d.r);
  ASSERT_EQ(files.size(), 80u);
  for (const auto& [name, file] : files)
    EXPECT_EQ(file.size, file.stream.first == 4 ? std::uint64_t(3u << 20) : 10u) << name;
  // The sizes alone would also be right if the stream were inflated forty times; this count is
  // what shows that the result is reused.
  EXPECT_EQ(d.r->stats().streams_decoded, 1u);
}

TEST(EmbeddedFiles, MimeNames) {
  // A sign is accepted among the hex digits, so #+A is 10, a newline, while bad or cut-off escapes
  // stay as written. The lone byte FF is not valid UTF-8: it first becomes the replacement
  // character EF BF BD, and each of those three bytes is then written as its own character.
  const std::pair<const char*, const char*> cases[] = {
      {"a#2Fb", "a/b"}, {"#+A", "\n"}, {"#zz", "#zz"}, {"ab#2", "ab#2"}, {"\xC3\xA9", "\xC3\x83\xC2\xA9"},
      {"\xFF", "\xC3\xAF\xC2\xBF\xC2\xBD"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(embedded_files::decode_mime_name(ispan(in)), want) << in;
}

}  // namespace
