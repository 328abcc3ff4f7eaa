// The document features the pdfmark records ask for, as the writer builds
// them: outlines and the destination and action encoders, named
// destinations, attachments, annotations, the interactive form, and the
// way document assembly puts them together (page actions, Annots order,
// the Catalog).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "graphics/pdfmark.h"
#include "pdf_writer/annotations.h"
#include "pdf_writer/attachments.h"
#include "pdf_writer/form_fields.h"
#include "pdf_writer/mark_objects.h"
#include "pdf_writer/memory_pdf.h"
#include "pdf_writer/names.h"
#include "pdf_writer/outline.h"
#include "pdf_writer/pdf_check.h"
#include "pdf_writer/pdf_device.h"
#include "pdf_writer/pdf_writer.h"

namespace {

using namespace vorn_graphics;
using vorn_pdf_writer::PdfObj;
using vorn_pdf_writer::PdfWriter;

namespace mark_records {

std::string body(const PdfWriter& w, std::uint32_t n) {
  const auto* b = w.body(n);
  if (!b || !*b) return "<none>";
  return std::string((*b)->begin(), (*b)->end());
}

// Serialises a value that is not an object of its own, such as a destination array or an action
// dictionary, so that encoders can be compared without a writer taking a number.
std::string text(const PdfObj& o) {
  vorn_pdf_writer::Bytes b;
  o.write_to(b);
  return std::string(b.begin(), b.end());
}

// Leaves the level at its default, so that records from here nest by their counts. A test that
// wants nesting by level sets it afterwards and leaves the count out.
OutlineRecord item(const std::string& title, std::optional<std::int32_t> count = std::nullopt) {
  OutlineRecord r;
  r.title = title;
  r.count = count;
  return r;
}

// Writers' number order starts at `first` (the numbers below it taken).
PdfWriter writer(std::uint32_t first) {
  // A new writer's next number is 1, so writer(10) uses up 1 to 9 and gives them no bodies. The
  // page numbers the tests pass in, such as 3 and 4, lie in that range and cannot collide with the
  // objects under test.
  PdfWriter w;
  while (w.next_id() < first) (void)w.alloc_id();
  return w;
}

}  // namespace mark_records

// Numbers go level by level, not in record order: root 10, then A 11 and B 12, then A1 13 and A2
// 14, then A1a 15, and B1 16 last. Siblings are linked by Prev and Next, and a parent names its
// first and last child, so a change of numbering order shows up in all these bodies.
TEST(PdfOutline, NumbersCountsAndLinks) {
  // A (A1 (A1a), A2), B (B1), by counts; A closed, B open.
  const std::vector<OutlineRecord> records{mark_records::item("A", -2), mark_records::item("A1", 1),
                                           mark_records::item("A1a"),   mark_records::item("A2"),
                                           mark_records::item("B", 1),  mark_records::item("B1")};
  PdfWriter w = mark_records::writer(10);
  const std::uint32_t pages[] = {3, 4};
  const auto root = vorn_pdf_writer::outline::write_outline_tree(w, pdfmark::build_outline_tree(records), pages);
  ASSERT_EQ(root, 10u);
  EXPECT_EQ(w.next_id(), 17u);
  EXPECT_EQ(mark_records::body(w, 10), "<</Type /Outlines\n/First 11 0 R\n/Last 12 0 R\n/Count 6\n>>");
  // The count of -2 in the record stands for A's two direct children, its sign for being closed.
  // The Count written takes in what opening A would show: A1, A2 and, because A1 is open, A1a,
  // which makes -3.
  EXPECT_EQ(mark_records::body(w, 11),
            "<</Title (A)\n/Parent 10 0 R\n/Next 12 0 R\n/First 13 0 R\n/Last 14 0 R\n/Count -3\n>>");
  EXPECT_EQ(mark_records::body(w, 12),
            "<</Title (B)\n/Parent 10 0 R\n/Prev 11 0 R\n/First 16 0 R\n/Last 16 0 R\n/Count 1\n>>");
  EXPECT_EQ(mark_records::body(w, 13),
            "<</Title (A1)\n/Parent 11 0 R\n/Next 14 0 R\n/First 15 0 R\n/Last 15 0 R\n/Count 1\n>>");
  EXPECT_EQ(mark_records::body(w, 14), "<</Title (A2)\n/Parent 11 0 R\n/Prev 13 0 R\n>>");
  EXPECT_EQ(mark_records::body(w, 15), "<</Title (A1a)\n/Parent 13 0 R\n>>");
  EXPECT_EQ(mark_records::body(w, 16), "<</Title (B1)\n/Parent 12 0 R\n>>");

  // Without records there is no root either: the result is empty and the next number is still 1,
  // so an empty outline leaves no gap in the numbering.
  PdfWriter none;
  EXPECT_EQ(vorn_pdf_writer::outline::write_outline_tree(none, {}, pages), std::nullopt);
  EXPECT_EQ(none.next_id(), 1u);
}

TEST(PdfOutline, TargetsColourAndFlags) {
  // Every item gets the title t(1), whose parentheses must come out escaped in the PDF string, as
  // the body of number 11 shows.
  const auto with = [](AnnotationTarget t) {
    OutlineRecord r = mark_records::item("t(1)");
    r.target = std::move(t);
    return r;
  };
  // Page targets count from 1 and index the list of page object numbers: page 2 of {3, 4} is
  // object 4, hence /Dest [4 0 R /Fit] below.
  OutlineRecord coloured = with(AnnotationTarget{AnnotationTarget::Page{2, ViewSpec{ViewSpec::Fit{}}}});
  coloured.color = Rgb3{0.5, 0.25, 1};
  coloured.flags = 2;
  // No counts and no levels, so the six are siblings under root 10 and take 11 to 16 in this
  // order. The loop and the checks below pick items by these numbers; a record put in the middle
  // shifts them.
  const std::vector<OutlineRecord> records{
      coloured,
      with(AnnotationTarget{AnnotationTarget::Page{0, {}}}),
      with(AnnotationTarget{AnnotationTarget::Page{3, {}}}),
      with(AnnotationTarget{AnnotationTarget::Dest{"chap1"}}),
      with(AnnotationTarget{AnnotationTarget::Action{OutlineAction{OutlineAction::GoTo{GoToDest{GoToDest::Named{"chap1"}}}}}}),
      with(AnnotationTarget{AnnotationTarget::Action{
          OutlineAction{OutlineAction::GoTo{GoToDest{GoToDest::Explicit{ViewSpec{}, 7}}}}}}),
  };
  PdfWriter w = mark_records::writer(10);
  const std::uint32_t pages[] = {3, 4};
  ASSERT_EQ(vorn_pdf_writer::outline::write_outline_tree(w, pdfmark::build_outline_tree(records), pages), 10u);
  EXPECT_EQ(mark_records::body(w, 11),
            "<</Title (t\\(1\\))\n/Parent 10 0 R\n/Next 12 0 R\n/Dest [4 0 R /Fit]\n/C [0.5 0.25 1]\n/F 2\n>>");
  // Pages 0 and 3 of two, and a GoTo to page 7: no Dest, no A.
  for (const std::uint32_t n : {12u, 13u, 16u}) {
    // A target that cannot be resolved costs the item its entry and not its place: the item is
    // still written and keeps its number, so its neighbours' links stay whole.
    EXPECT_EQ(mark_records::body(w, n).find("/Dest"), std::string::npos) << n;
    EXPECT_EQ(mark_records::body(w, n).find("/A"), std::string::npos) << n;
  }
  // A named destination is written by its name without being looked up, as nothing here defines
  // chap1. The same name reached through a GoTo action goes into /A instead of /Dest.
  EXPECT_NE(mark_records::body(w, 14).find("/Dest (chap1)\n"), std::string::npos) << mark_records::body(w, 14);
  EXPECT_NE(mark_records::body(w, 15).find("/A <</Type /Action\n/S /GoTo\n/D (chap1)\n>>"), std::string::npos)
      << mark_records::body(w, 15);
}

// A chain as deep as the records are many is written without recursion.
TEST(PdfOutline, DeepChain) {
  // Large enough that one stack frame per level would be likely to exhaust the stack, in building
  // the tree, counting it or writing it.
  constexpr std::int32_t kDepth = 100000;
  std::vector<OutlineRecord> records;
  records.reserve(kDepth);
  for (std::int32_t i = 0; i < kDepth; ++i) {
    OutlineRecord r = mark_records::item("x");
    // Each record lies one level below the one before it, so each item is the sole child of its
    // predecessor.
    r.level = i + 1;
    records.push_back(std::move(r));
  }
  const auto tree = pdfmark::build_outline_tree(records);
  EXPECT_EQ(vorn_pdf_writer::outline::total_visible_descendants(tree), std::uint64_t(kDepth));
  PdfWriter w;
  // No item has a target, so an empty page list will do. The root takes 1 and the item at index i
  // takes i + 2.
  ASSERT_EQ(vorn_pdf_writer::outline::write_outline_tree(w, tree, {}), 1u);
  EXPECT_EQ(mark_records::body(w, 1), "<</Type /Outlines\n/First 2 0 R\n/Last 2 0 R\n/Count 100000\n>>");
  // Level mode without counts: closed items.
  EXPECT_EQ(mark_records::body(w, 2), "<</Title (x)\n/Parent 1 0 R\n/First 3 0 R\n/Last 3 0 R\n/Count -99999\n>>");
  // The last item, index 99999, has number 100001 and parent 100000. It has no children, so First,
  // Last and Count are left out.
  EXPECT_EQ(mark_records::body(w, kDepth + 1), "<</Title (x)\n/Parent " + std::to_string(kDepth) + " 0 R\n>>");
}

TEST(PdfOutline, DestinationsAndActions) {
  using V = ViewSpec;
  // One row for each kind of view, with unset coordinates written as null so that the later
  // operands keep their positions. Numbers lose a needless fraction: 792.0 becomes 792, while 1.5
  // stays.
  const struct {
    V view;
    const char* text;
  } views[] = {
      {V{V::XYZ{}}, "[5 0 R /XYZ null null null]"},
      {V{V::XYZ{0.0, 792.0, std::nullopt}}, "[5 0 R /XYZ 0 792 null]"},
      {V{V::Fit{}}, "[5 0 R /Fit]"},
      {V{V::FitH{}}, "[5 0 R /FitH null]"},
      {V{V::FitV{1.5}}, "[5 0 R /FitV 1.5]"},
      {V{V::FitR{1, 2, 3, 4}}, "[5 0 R /FitR 1 2 3 4]"},
      {V{V::FitB{}}, "[5 0 R /FitB]"},
      {V{V::FitBH{7.0}}, "[5 0 R /FitBH 7]"},
      {V{V::FitBV{}}, "[5 0 R /FitBV null]"},
  };
  // This encoder takes the page's object number, here 5, not a page number counted from 1; finding
  // the page is the caller's task.
  for (const auto& c : views)
    EXPECT_EQ(mark_records::text(vorn_pdf_writer::outline::page_view_dest_array(5, c.view)), c.text);

  using A = OutlineAction;
  const std::uint32_t pages[] = {5, 6};
  // Explicit GoTo targets go through the page list: page 2 of {5, 6} is object 6, while pages 0
  // and 3 fall outside it and give no action at all. A named target needs no page. The URI and the
  // script are strings and are escaped; the named action is written as a PDF name.
  const struct {
    A action;
    const char* text;  // empty: no dictionary
  } actions[] = {
      {A{A::URI{"http://x/(y)"}}, "<</Type /Action\n/S /URI\n/URI (http://x/\\(y\\))\n>>"},
      {A{A::GoTo{GoToDest{GoToDest::Explicit{V{V::Fit{}}, 2}}}}, "<</Type /Action\n/S /GoTo\n/D [6 0 R /Fit]\n>>"},
      {A{A::GoTo{GoToDest{GoToDest::Explicit{V{}, 0}}}}, ""},
      {A{A::GoTo{GoToDest{GoToDest::Explicit{V{}, 3}}}}, ""},
      {A{A::GoTo{GoToDest{GoToDest::Named{"intro"}}}}, "<</Type /Action\n/S /GoTo\n/D (intro)\n>>"},
      {A{A::JavaScript{"app.alert(1)"}}, "<</Type /Action\n/S /JavaScript\n/JS (app.alert\\(1\\))\n>>"},
      {A{A::Named{"NextPage"}}, "<</Type /Action\n/S /Named\n/N /NextPage\n>>"},
  };
  for (const auto& c : actions) {
    const auto a = vorn_pdf_writer::outline::encode_action(c.action, pages);
    // An action that cannot be encoded comes back empty and is mapped to "", which is what the
    // rows for pages 0 and 3 expect.
    EXPECT_EQ(a ? mark_records::text(*a) : "", c.text);
  }
}

namespace mark_records {

// The view keeps its default, which is written as /XYZ null null null.
DestRecord dest(const std::string& name, std::int32_t page) {
  DestRecord d;
  d.name = name;
  d.page = page;
  return d;
}

}  // namespace mark_records

TEST(PdfNames, DestsEmbeddedFilesAndTheRoot) {
  const std::uint32_t pages[] = {3, 4, 5};
  {
    PdfWriter w = mark_records::writer(10);
    // The name a comes twice and the later record wins: page 3 is object 5, not page 1's object 3.
    // The record c goes to page 9 of three and is dropped. What is left is sorted by name, and
    // Limits holds the first and last names kept, so c must not appear there.
    const std::vector<DestRecord> records{mark_records::dest("b", 2), mark_records::dest("a", 1),
                                          mark_records::dest("c", 9), mark_records::dest("a", 3)};
    ASSERT_EQ(vorn_pdf_writer::names::build_dests_leaf(w, records, pages), 10u);
    EXPECT_EQ(mark_records::body(w, 10),
              "<</Limits [(a) (b)]\n/Names [(a) [5 0 R /XYZ null null null] (b) [4 0 R /XYZ null null null]]\n>>");
    // Only missing pages: nothing, no number.
    const std::vector<DestRecord> missing{mark_records::dest("c", 9), mark_records::dest("d", 0)};
    EXPECT_EQ(vorn_pdf_writer::names::build_dests_leaf(w, missing, pages), std::nullopt);
    // With neither a Dests leaf nor an embedded files leaf there is no names root. Together with
    // the failed leaf above it takes no number, so the next one is still 11, just after the one
    // leaf written.
    EXPECT_EQ(vorn_pdf_writer::names::write_names_root(w, std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(w.next_id(), 11u);
  }
  {
    // Five records make four files, because two share the key ab. Each file takes two numbers, its
    // stream and then its specification, so the files fill 10 to 17 and the leaf gets 18.
    EmbedRecord big, a, ab, replaced, empty;
    big.file_name = "B";
    big.data.assign(3000, 'x');  // shrinks when deflated
    big.mime_type = "text/plain";
    big.af_relationship = "Source";
    a.file_name = "report.txt";
    // The Unicode name, where there is one, is the key for sorting and the /UF entry; file_name
    // still goes to /F. This file therefore sorts as a, between B and ab, and not as report.txt.
    a.unicode_file_name = "a";
    a.data = {'1', '2', '3'};
    a.description = "first";
    // The relationship is matched with its case: "Source" on the first file reaches its
    // specification, while "source" here leaves /AFRelationship out of object 13.
    a.af_relationship = "source";
    ab.file_name = "ab";
    ab.data = {'q'};
    // Same key as the record before it, so this one takes its place: object 14 holds the two bytes
    // rr and nothing is written for q.
    replaced.file_name = "ab";
    replaced.data = {'r', 'r'};
    empty.file_name = "z";
    // Pointers into the locals above, so the records must stay where they are until the leaf has
    // been built.
    const EmbedRecord* records[] = {&big, &a, &ab, &replaced, &empty};
    PdfWriter w = mark_records::writer(10);
    const auto leaf = vorn_pdf_writer::attachments::build_embedded_files_leaf(w, records);
    // Streams and specifications in key order B, a, ab, z; the leaf last.
    ASSERT_EQ(leaf, 18u);
    EXPECT_EQ(mark_records::body(w, 18),
              "<</Limits [(B) (z)]\n/Names [(B) 11 0 R (a) 13 0 R (ab) 15 0 R (z) 17 0 R]\n>>");
    // The compressed length depends on the compressor, so the text is compared up to /Length and
    // the filter is looked for separately. Size in Params is that of the data before compression,
    // 3000, and the slash of the MIME type is written as #2F because a PDF name cannot hold a bare
    // slash.
    const std::string b = mark_records::body(w, 10);
    EXPECT_EQ(b.substr(0, b.find("/Length")),
              "<</Type /EmbeddedFile\n/Params <</Size 3000\n>>\n/Subtype /text#2Fplain\n");
    EXPECT_NE(b.find("/Filter /FlateDecode"), std::string::npos);
    EXPECT_EQ(mark_records::body(w, 11),
              "<</Type /Filespec\n/F (B)\n/UF (B)\n/EF <</F 10 0 R\n>>\n/AFRelationship /Source\n>>");
    EXPECT_EQ(mark_records::body(w, 13),
              "<</Type /Filespec\n/F (report.txt)\n/UF (a)\n/EF <</F 12 0 R\n>>\n/Desc (first)\n>>");
    // Two bytes do not get smaller by deflating, so the stream is stored as it is, with no Filter
    // and with Length equal to Size.
    EXPECT_EQ(mark_records::body(w, 14),
              "<</Type /EmbeddedFile\n/Params <</Size 2\n>>\n/Length 2\n>>\nstream\nrr\nendstream");
    // An empty attachment is still a file: it gets a stream of length 0 and a specification like
    // the others.
    EXPECT_EQ(mark_records::body(w, 16),
              "<</Type /EmbeddedFile\n/Params <</Size 0\n>>\n/Length 0\n>>\nstream\n\nendstream");
    EXPECT_EQ(vorn_pdf_writer::names::write_names_root(w, std::nullopt, leaf), 19u);
    EXPECT_EQ(mark_records::body(w, 19), "<</EmbeddedFiles 18 0 R\n>>");
  }
}

namespace mark_records {

// Gives all annotations one rectangle with a fractional side, so that /Rect [1 2 3.5 4] also shows
// how numbers are written.
AnnotationRecord annot(AnnotationSubtype s, std::int32_t page) {
  AnnotationRecord r;
  r.subtype = std::move(s);
  r.page = page;
  r.rect = {1, 2, 3.5, 4};
  return r;
}

}  // namespace mark_records

TEST(PdfAnnotations, PagesNumbersAndKeys) {
  using S = AnnotationSubtype;
  // The link sits on page 2 and leads to page 1: the record's page decides whose list it joins,
  // the target's page decides its /Dest, here object 3.
  AnnotationRecord link1 =
      mark_records::annot(S{S::Link{AnnotationTarget{AnnotationTarget::Page{1, {}}}, HighlightMode::P}}, 2);
  link1.color = Rgb3{1, 0, 0};
  // The dash array becomes a fourth element of /Border. The second link has none and its border is
  // written with three numbers.
  link1.border = BorderSpec{0, 0, 1, std::vector<double>{3, 2}};
  link1.title = "T";
  link1.contents = "C";
  AnnotationRecord text = mark_records::annot(S{S::Text{false, TextIcon::Help}}, 1);
  AnnotationRecord beyond = mark_records::annot(S{S::Text{}}, 5);
  AnnotationRecord widget = mark_records::annot(S{S::Widget{}}, 1);
  // Page 0 does not exist, but it is the target and not the link's own page. The link is therefore
  // written as object 12, merely without /Dest, whereas the record placed on page 5 is left out
  // altogether.
  AnnotationRecord link2 =
      mark_records::annot(S{S::Link{AnnotationTarget{AnnotationTarget::Page{0, {}}}, std::nullopt}}, 2);
  link2.border = BorderSpec{0, 0, 2, std::nullopt};
  // No default appearance is given, so the writer supplies its own /DA string. The second value,
  // 2, comes out as /Q.
  AnnotationRecord free = mark_records::annot(S{S::FreeText{std::nullopt, 2}}, 1);
  AnnotationRecord named =
      mark_records::annot(S{S::Link{AnnotationTarget{AnnotationTarget::Dest{"intro"}}, std::nullopt}}, 1);
  const std::vector<AnnotationRecord> records{link1, text, beyond, widget, link2, free, named};
  PdfWriter w = mark_records::writer(10);
  const std::uint32_t pages[] = {3, 4};
  std::vector<const AnnotationRecord*> queued;
  // The queue points into records, which must neither grow nor go away before the lists are
  // collected.
  for (const AnnotationRecord& r : records) queued.push_back(&r);
  const auto lists = vorn_pdf_writer::annotations::collect_per_page(w, queued, pages);
  // One list per page. Of the seven records five are written: the first link 10, the text 11, the
  // second link 12, the free text 13 and the named link 14.
  ASSERT_EQ(lists.size(), 2u);
  // Record order, the widget and the record on page 5 taking no number.
  EXPECT_EQ(lists[0], (std::vector<std::uint32_t>{11, 13, 14}));
  EXPECT_EQ(lists[1], (std::vector<std::uint32_t>{10, 12}));
  EXPECT_EQ(mark_records::body(w, 10),
            "<</Type /Annot\n/Subtype /Link\n/Rect [1 2 3.5 4]\n/C [1 0 0]\n/Border [0 0 1 [3 2]]\n/T (T)\n"
            "/Contents (C)\n/Dest [3 0 R /XYZ null null null]\n/H /P\n>>");
  EXPECT_EQ(mark_records::body(w, 11),
            "<</Type /Annot\n/Subtype /Text\n/Rect [1 2 3.5 4]\n/Open false\n/Name /Help\n>>");
  EXPECT_EQ(mark_records::body(w, 12), "<</Type /Annot\n/Subtype /Link\n/Rect [1 2 3.5 4]\n/Border [0 0 2]\n>>");
  EXPECT_EQ(mark_records::body(w, 13),
            "<</Type /Annot\n/Subtype /FreeText\n/Rect [1 2 3.5 4]\n/DA (0 0 0 rg /Helv 10 Tf)\n/Q 2\n>>");
  EXPECT_EQ(mark_records::body(w, 14), "<</Type /Annot\n/Subtype /Link\n/Rect [1 2 3.5 4]\n/Dest (intro)\n>>");
  EXPECT_EQ(w.next_id(), 15u);
}

namespace mark_records {

// Makes a text field's widget, on page 1 unless told otherwise. Dots in the name separate the
// levels of the field tree.
AnnotationRecord widget(const std::string& name, std::int32_t page = 1) {
  AnnotationSubtype::Widget w;
  w.field.name = name;
  w.field.field_type = FieldType::Tx;
  AnnotationRecord r = annot(AnnotationSubtype{w}, page);
  // Replaces the rectangle set by annot(); it has to agree with the /Rect in kWidgetHead.
  r.rect = {0, 0, 10, 10};
  return r;
}

// The entries that open the body of each widget made by widget(); a test appends the keys that
// follow. It is a std::string and not a literal pointer so that + joins the parts.
const std::string kWidgetHead = "<</Type /Annot\n/Subtype /Widget\n/Rect [0 0 10 10]\n";

}  // namespace mark_records

TEST(PdfForm, FieldTrees) {
  // The bodies map needs to hold just the numbers a case is about. The AcroForm's number is
  // checked for all cases and must be the last one taken, so a surplus or missing object fails
  // even where its body is not listed.
  struct Case {
    const char* what;
    std::vector<AnnotationRecord> widgets;
    std::map<std::uint32_t, std::string> bodies;  // numbers from 10 on
    std::uint32_t acroform;
  };
  // Splits into a and b once the empty components are dropped, so the widget becomes field b under
  // a parent a.
  AnnotationRecord titled = mark_records::widget("a..b.");
  titled.title = "Who";
  // For a.b.c and a.d the widgets take 10 and 11, the prefix a takes 12, a.b takes 13 and the
  // AcroForm 14. Kids are ordered by field name, so 13 (b) precedes 11 (d), just as first precedes
  // last under person. Widgets of one field keep their record order. When a field has an object
  // apart from its widgets, T and FT move to it and the widgets keep just Parent.
  const Case cases[] = {
      {"one widget is its field",
       {mark_records::widget("email")},
       {{10, mark_records::kWidgetHead + "/T (email)\n/FT /Tx\n>>"},
        {11, "<</Fields [10 0 R]\n/NeedAppearances true\n>>"}},
       11},
      {"a prefix becomes a field of its own",
       {mark_records::widget("person.last"), mark_records::widget("person.first")},
       {{10, mark_records::kWidgetHead + "/Parent 12 0 R\n/T (last)\n/FT /Tx\n>>"},
        {11, mark_records::kWidgetHead + "/Parent 12 0 R\n/T (first)\n/FT /Tx\n>>"},
        {12, "<</T (person)\n/Kids [11 0 R 10 0 R]\n>>"},
        {13, "<</Fields [12 0 R]\n/NeedAppearances true\n>>"}},
       13},
      {"two widgets of one field",
       {mark_records::widget("gender"), mark_records::widget("gender")},
       {{10, mark_records::kWidgetHead + "/Parent 12 0 R\n>>"},
        {11, mark_records::kWidgetHead + "/Parent 12 0 R\n>>"},
        {12, "<</T (gender)\n/FT /Tx\n/Kids [10 0 R 11 0 R]\n>>"}},
       13},
      {"prefixes numbered after the widgets, shortest first",
       {mark_records::widget("a.b.c"), mark_records::widget("a.d")},
       {{12, "<</T (a)\n/Kids [13 0 R 11 0 R]\n>>"},
        {13, "<</T (b)\n/Parent 12 0 R\n/Kids [10 0 R]\n>>"},
        {11, mark_records::kWidgetHead + "/Parent 12 0 R\n/T (d)\n/FT /Tx\n>>"}},
       14},
      // Empty components do not hide a field from its parent, and a title
      // is the field's TU, never a second T.
      {"empty components and a title",
       {titled},
       {{10, mark_records::kWidgetHead + "/TU (Who)\n/Parent 11 0 R\n/T (b)\n/FT /Tx\n>>"},
        {11, "<</T (a)\n/Kids [10 0 R]\n>>"},
        {12, "<</Fields [11 0 R]\n/NeedAppearances true\n>>"}},
       12},
      // A field that is also the prefix of another keeps both reachable:
      // its Kids hold the field below it, then its own widget.
      {"a field that is a prefix of another",
       {mark_records::widget("a.b"), mark_records::widget("a")},
       {{10, mark_records::kWidgetHead + "/Parent 12 0 R\n/T (b)\n/FT /Tx\n>>"},
        {11, mark_records::kWidgetHead + "/Parent 12 0 R\n>>"},
        {12, "<</T (a)\n/FT /Tx\n/Kids [10 0 R 11 0 R]\n>>"},
        {13, "<</Fields [12 0 R]\n/NeedAppearances true\n>>"}},
       13},
      {"a name without components names no field",
       {mark_records::widget(".."), mark_records::widget("x")},
       {{10, "<none>"}, {12, "<</Fields [11 0 R]\n/NeedAppearances true\n>>"}},
       12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<vorn_pdf_writer::form_fields::FormWidget> input;
    for (std::size_t i = 0; i < c.widgets.size(); ++i) input.push_back({i, &c.widgets[i]});
    PdfWriter w = mark_records::writer(10);
    // With no form record, NeedAppearances is written as true. A widget whose name has no
    // components still uses up its number: ".." takes 10 and leaves it without a body, x becomes
    // 11.
    const auto out = vorn_pdf_writer::form_fields::write_form(w, input, nullptr, 1);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->acroform, c.acroform);
    EXPECT_EQ(w.next_id(), c.acroform + 1);
    for (const auto& [n, body] : c.bodies) EXPECT_EQ(mark_records::body(w, n), body) << n;
  }
}

TEST(PdfForm, SettingsValuesAndPages) {
  // Neither widgets nor a form record: no AcroForm and no number taken. With a form record alone,
  // as further down, the AcroForm is written with empty Fields.
  PdfWriter none;
  EXPECT_EQ(vorn_pdf_writer::form_fields::write_form(none, {}, nullptr, 1), std::nullopt);
  EXPECT_EQ(none.next_id(), 1u);

  FormRecord first, later;
  first.sig_flags = 3;
  first.need_appearances = false;
  later.calculation_order = std::vector<std::string>{"a", "b"};
  later.default_appearance = "/Helv 0 Tf";
  later.quadding = 1;
  // The two records set different keys, so the merged one must carry all five: SigFlags and
  // NeedAppearances from first, CO, DA and Q from later.
  const FormRecord merged = later.merge_over(first);
  PdfWriter w = mark_records::writer(10);
  const auto empty = vorn_pdf_writer::form_fields::write_form(w, {}, &merged, 2);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->acroform, 10u);
  // There is a list for each page even when no widget exists, so the result can be indexed by page
  // without a check.
  EXPECT_EQ(empty->page_widgets.size(), 2u);
  EXPECT_EQ(mark_records::body(w, 10),
            "<</Fields []\n/NeedAppearances false\n/SigFlags 3\n/CO [(a) (b)]\n/DA (/Helv 0 Tf)\n/Q 1\n>>");

  AnnotationRecord choice = mark_records::widget("c", 2);
  // The record came from widget(), so its subtype holds a Widget; std::get would throw for another
  // kind.
  auto& f = std::get<AnnotationSubtype::Widget>(choice.subtype.v).field;
  f.field_type = FieldType::Ch;
  f.flags = 131072;
  // The kind of value decides its form in the file: a name gives /Yes, a list gives an array of
  // strings, and text, as for field e below, gives one escaped string.
  f.value = FieldValue{FieldValue::Name{"Yes"}};
  f.default_value = FieldValue{FieldValue::List{{"R", "G"}}};
  f.max_len = 4;
  // An option whose two strings are equal is written as a single string, (Red); one whose strings
  // differ becomes a pair, [(R) (Red)].
  f.options = std::vector<ChoiceOption>{{"Red", "Red"}, {"R", "Red"}};
  f.quadding = 2;
  f.default_appearance = "0 g";
  AnnotationRecord lost = mark_records::widget("d", 0);
  AnnotationRecord text = mark_records::widget("e", 1);
  std::get<AnnotationSubtype::Widget>(text.subtype.v).field.value = FieldValue{FieldValue::Text{"(v)"}};
  const std::vector<AnnotationRecord> records{choice, lost, text};
  std::vector<vorn_pdf_writer::form_fields::FormWidget> input;
  // The indices passed are 0, 2 and 4, as if other records stood between the widgets. The gaps do
  // not reach the file: the widgets still take 10, 11 and 12.
  for (std::size_t i = 0; i < records.size(); ++i) input.push_back({i * 2, &records[i]});
  PdfWriter v = mark_records::writer(10);
  const auto out = vorn_pdf_writer::form_fields::write_form(v, input, nullptr, 2);
  ASSERT_TRUE(out);
  EXPECT_EQ(mark_records::body(v, 10), mark_records::kWidgetHead +
                                           "/T (c)\n/FT /Ch\n/Ff 131072\n/V /Yes\n/DV [(R) (G)]\n/MaxLen 4\n"
                                           "/Opt [(Red) [(R) (Red)]]\n/Q 2\n/DA (0 g)\n>>");
  EXPECT_EQ(mark_records::body(v, 12), mark_records::kWidgetHead + "/T (e)\n/FT /Tx\n/V (\\(v\\))\n>>");
  // The widget on page 0 is written and is a field, but on no page.
  EXPECT_EQ(mark_records::body(v, 11), mark_records::kWidgetHead + "/T (d)\n/FT /Tx\n>>");
  EXPECT_EQ(mark_records::body(v, 13), "<</Fields [10 0 R 11 0 R 12 0 R]\n/NeedAppearances true\n>>");
  // Page 1 has field e's widget, 12, and page 2 has field c's, 10. Number 11 is in neither list
  // although it is among the Fields.
  EXPECT_EQ(out->page_widgets, (std::vector<std::vector<std::uint32_t>>{{12}, {10}}));
}

// The objects of every feature in the order document assembly takes their
// numbers, page actions that go to a page, and widgets after a page's other
// annotations.
TEST(PdfMarkAssembly, NumberOrderAndPageActions) {
  PdfMarkBuffer marks;
  auto& q = marks;
  // No record asks for a page mode; having an outline is enough to put /PageMode /UseOutlines into
  // the Catalog.
  OutlineRecord intro = mark_records::item("Intro");
  intro.target = AnnotationTarget{AnnotationTarget::Page{2, ViewSpec{ViewSpec::Fit{}}}};
  q.push(intro);
  // The widget is pushed between the link and the text annotation on purpose: its number, 9, and
  // its place at the end of Annots must come from the assembly and not from the order of the
  // records.
  q.push(mark_records::annot(AnnotationSubtype{AnnotationSubtype::Link{}}, 1));
  q.push(mark_records::widget("w"));
  q.push(mark_records::annot(AnnotationSubtype{AnnotationSubtype::Text{}}, 1));
  q.push(mark_records::dest("d", 1));
  EmbedRecord e;
  e.file_name = "f.txt";
  e.data = {'h', 'i'};
  q.push(e);
  FormRecord form;
  form.need_appearances = false;
  q.push(form);
  PageOverrideRecord all;
  all.all_pages = true;
  // The first action is the open one, the second the close one. The open action goes to page 9 of
  // two, so it resolves to nothing on a page that has no other.
  all.actions = PageAdditionalActions{
      OutlineAction{OutlineAction::GoTo{GoToDest{GoToDest::Explicit{ViewSpec{}, 9}}}},
      OutlineAction{OutlineAction::Named{"NextPage"}}};
  q.push(all);
  PageOverrideRecord first;
  first.page = 1;
  // Sets the open action alone. Overrides combine action by action, so page 1 still gets its close
  // action from the record for all pages.
  first.actions = PageAdditionalActions{
      OutlineAction{OutlineAction::GoTo{GoToDest{GoToDest::Explicit{ViewSpec{ViewSpec::Fit{}}, 2}}}}, std::nullopt};
  q.push(first);
  q.push(MetadataRecord{{'<', 'x', '/', '>'}});

  pdf_test::MemoryPdf pdf(612, 792, 72);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(pdf.device.replay_and_show(vorn_graphics::DisplayList{}, "j-0001.png").has_value());
  // The marks are handed over when the document ends, after the pages have taken 3 to 6, which is
  // why the objects for them start at 7. A page's own object can still name the later numbers in
  // its Annots.
  const auto check = pdf_check::check_pdf(pdf.ended(&marks));
  ASSERT_EQ(check.error, "");
  // Lookups go through at(), which throws for a missing number, so a shift in the numbering fails
  // the test instead of comparing an empty body.
  const auto& o = check.file.objects;
  // 3 and 5 the pages, each shown with its content stream (4 and 6) after
  // it; then at the end 7 Link, 8 Text, 9 the widget, 10 AcroForm; 11 and
  // 12 the outline; 13 Dests, 14 to 16 the attachment, 17 Names; 18 XMP;
  // 19 Info.
  EXPECT_EQ(o.at(1).body,
            "<</Type /Catalog\n/Pages 2 0 R\n/Outlines 11 0 R\n/Names 17 0 R\n/PageMode /UseOutlines\n"
            "/Metadata 18 0 R\n/AcroForm 10 0 R\n>>");
  EXPECT_EQ(check.file.info, 19u);
  EXPECT_EQ(check.file.page_ids, (std::vector<std::uint32_t>{3, 5}));
  const std::string& p1 = o.at(3).body;
  EXPECT_EQ(pdf_check::entry_text(p1, "Annots"), "[7 0 R 8 0 R 9 0 R]");
  // The page's own open action wins over the one for all pages; the close
  // action comes from all pages.
  EXPECT_NE(p1.find("/AA <</O <</Type /Action\n/S /GoTo\n/D [5 0 R /Fit]\n>>\n/C <</Type /Action\n/S /Named\n"
                    "/N /NextPage\n>>\n>>"),
            std::string::npos)
      << p1;
  // Page 2 has only the close action: the open one goes to a missing page.
  const std::string& p2 = o.at(5).body;
  EXPECT_NE(p2.find("/AA <</C <</Type /Action\n/S /Named\n/N /NextPage\n>>\n>>"), std::string::npos) << p2;
  EXPECT_EQ(p2.find("/Annots"), std::string::npos);
  // NeedAppearances is false because the form record says so; without one it would be true, as in
  // the field tree cases.
  EXPECT_EQ(o.at(10).body, "<</Fields [9 0 R]\n/NeedAppearances false\n>>");
  EXPECT_EQ(o.at(12).body, "<</Title (Intro)\n/Parent 11 0 R\n/Dest [5 0 R /Fit]\n>>");
  EXPECT_EQ(o.at(13).body, "<</Limits [(d) (d)]\n/Names [(d) [3 0 R /XYZ null null null]]\n>>");
  EXPECT_EQ(o.at(16).body, "<</Limits [(f.txt) (f.txt)]\n/Names [(f.txt) 15 0 R]\n>>");
  EXPECT_EQ(o.at(17).body, "<</Dests 13 0 R\n/EmbeddedFiles 16 0 R\n>>");

  // Without the marks nothing of them is written.
  pdf_test::MemoryPdf plain(612, 792, 72);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(plain.device.replay_and_show(vorn_graphics::DisplayList{}, "j-0001.png").has_value());
  // The same two pages ended without marks: the Catalog shrinks to Type and Pages, so none of the
  // optional entries is written with an empty value.
  const auto bare = pdf_check::check_pdf(plain.ended());
  ASSERT_EQ(bare.error, "");
  EXPECT_EQ(bare.file.objects.at(1).body, "<</Type /Catalog\n/Pages 2 0 R\n>>");
}

namespace mark_records {

// Holds a name and no number; the name is resolved when MarkObjects turns the value into a PDF
// object.
MarkValue ref(std::string name) { return MarkValue{MarkValue::ObjectRef{std::move(name)}}; }
MarkValue name(std::string n) { return MarkValue{MarkValue::Name{std::move(n)}}; }

}  // namespace mark_records

// Named objects take their numbers when first referred to, so references
// may come before the object's own mark; what names nothing is null.
TEST(PdfNamedObjects, NumbersBodiesAndNulls) {
  PdfMarkBuffer marks;
  NamedObject list{.kind = NamedObjectKind::Array};
  // Covers the kinds of element: a plain integer, an object whose number is not yet taken, page 2,
  // which is object 4, and a name nobody defined, which must keep its place in the array as null.
  list.array = {MarkValue{std::int64_t{1}}, mark_records::ref("info"), MarkValue{MarkValue::PageRef{2}},
                mark_records::ref("missing")};
  marks.named_objects.emplace("list", list);
  NamedObject info{.kind = NamedObjectKind::Dict};
  // Back refers to list, which refers to info, so the two form a cycle. It ends because a
  // reference is written as a number and the other object's body is not followed in place.
  info.dict = {
      {"Back", mark_records::ref("list")}, {"Kind", mark_records::name("Note")}, {"Who", mark_records::ref("DocInfo")}};
  marks.named_objects.emplace("info", info);
  NamedObject raw{.kind = NamedObjectKind::Stream};
  // The Length of 99 is deliberately false: the three bytes of data must give /Length 3. The
  // Filter is kept, and with it the data goes out without further compression.
  raw.dict = {{"Filter", mark_records::name("ASCIIHexDecode")}, {"Length", MarkValue{std::int64_t{99}}}};
  raw.data = {'4', '1', '>'};
  marks.named_objects.emplace("raw", raw);
  marks.named_objects.emplace("note", NamedObject{.kind = NamedObjectKind::Annotation});

  PdfWriter w = mark_records::writer(10);
  const std::uint32_t pages[] = {3, 4};
  // The reference to Catalog resolves to 1 0 R, the number passed last here. The page list bounds
  // page references: page 3 of two gives null.
  vorn_pdf_writer::MarkObjects objects(&w, &marks, pages, 1);
  EXPECT_EQ(mark_records::text(objects.value(mark_records::ref("list"), "PUT")), "10 0 R");
  EXPECT_EQ(mark_records::text(objects.value(mark_records::ref("Catalog"), "PUT")), "1 0 R");
  EXPECT_EQ(mark_records::text(objects.value(mark_records::ref("raw"), "PUT")), "11 0 R");
  EXPECT_EQ(mark_records::text(objects.value(mark_records::ref("note"), "ANN")), "12 0 R");
  EXPECT_EQ(mark_records::text(objects.value(MarkValue{MarkValue::PageRef{3}}, "PUT")), "null");
  EXPECT_EQ(mark_records::text(objects.value(mark_records::ref("nothing"), "PUT")), "null");
  // Nothing has referred to DocInfo so far, so it has no number. The reference inside info is met
  // while the bodies are being written, and then it gets one.
  EXPECT_EQ(objects.info_number(), std::nullopt);
  // Writing can add work: the body of list refers to info for the first time and gives it 13, and
  // the body of info does the same for DocInfo with 14. The undefined name asked for above took no
  // number, or these would be one higher.
  objects.write_pending();

  EXPECT_EQ(mark_records::body(w, 10), "[1 13 0 R 4 0 R null]");
  EXPECT_EQ(mark_records::body(w, 13), "<</Back 10 0 R\n/Kind /Note\n/Who 14 0 R\n>>");
  EXPECT_EQ(objects.info_number(), 14u);
  // Data a mark filtered itself is written as given, measured anew.
  EXPECT_EQ(mark_records::body(w, 11), "<</Filter /ASCIIHexDecode\n/Length 3\n>>\nstream\n41>\nendstream");
  // The annotation's body is the annotation writer's; left without one it
  // is null, so the reference still names an object.
  EXPECT_EQ(mark_records::body(w, 12), "null");
}

// Unfiltered stream data is compressed; the writer's own keys stay when a
// mark puts entries into one of its dictionaries.
TEST(PdfNamedObjects, StreamsAndPutEntries) {
  PdfMarkBuffer marks;
  NamedObject data{.kind = NamedObjectKind::Stream};
  data.dict = {{"Type", mark_records::name("EmbeddedFile")}};
  // Two hundred equal bytes shrink to 12, the Length expected below. That figure depends on the
  // compressor and its settings, so a change to either can alter it without the stream being
  // wrong.
  data.data = std::vector<std::uint8_t>(200, 'a');
  marks.named_objects.emplace("data", data);
  PdfWriter w = mark_records::writer(10);
  vorn_pdf_writer::MarkObjects objects(&w, &marks, {}, 1);
  vorn_pdf_writer::PdfDictEntries catalog;
  vorn_pdf_writer::push_entry(catalog, "Type", PdfObj::name("Catalog"));
  vorn_pdf_writer::push_entry(catalog, "PageMode", PdfObj::name("UseNone"));
  // One entry for each outcome: Type is on the kept list and stays Catalog, PageMode is replaced
  // where it stands, and Extra is new and goes to the end.
  const std::vector<std::pair<std::string, MarkValue>> put = {{"Type", mark_records::name("Other")},
                                                              {"PageMode", mark_records::name("UseOutlines")},
                                                              {"Extra", mark_records::ref("data")}};
  const std::string_view kept[] = {"Type"};
  objects.put_entries(catalog, put, "PUT", kept);
  EXPECT_EQ(mark_records::text(PdfObj::dict(catalog)), "<</Type /Catalog\n/PageMode /UseOutlines\n/Extra 10 0 R\n>>");
  // The reference in Extra gave data its number, 10, during put_entries. The body follows here, so
  // this call has to come after the entries are put.
  objects.write_pending();
  const std::string body = mark_records::body(w, 10);
  // rfind from position 0 matches at the start or not at all, so this compares the dictionary and
  // leaves the compressed bytes after it unchecked.
  EXPECT_EQ(body.rfind("<</Type /EmbeddedFile\n/Length 12\n/Filter /FlateDecode\n>>", 0), 0u) << body;
}

}  // namespace
