// The document-level parsers: destinations, views and actions, name trees
// and named destinations, page labels, the outline with its cycles, its
// depth and its budget, and optional-content membership expressions.

#include <gtest/gtest.h>

#include <string>

#include "graphics/group_records.h"
#include "pdf_reader/destination.h"
#include "pdf_reader/diagnostics.h"
#include "pdf_reader/layers/ocmd.h"
#include "pdf_reader/lexer.h"
#include "pdf_reader/name_tree.h"
#include "pdf_reader/catalog.h"
#include "pdf_reader/outline.h"
#include "pdf_reader/page_labels.h"
#include "pdf_reader/pdf_fixture.h"
#include "pdf_reader/resolver.h"

namespace {

using namespace vorn_pdf_reader;
using namespace vorn_pdf_reader::destination;
using vorn_test::PdfFixture;

// The span borrows the characters of s and copies nothing, so the text has to stay alive as long
// as the span or a lexer reading from it.
std::span<const std::uint8_t> dspan(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Parses one object from text. A failed parse is recorded with EXPECT, since ASSERT returns
// without a value and can't be used in a function that returns one; the caller then goes on with a
// default object.
PdfObj obj_of(std::string_view text) {
  Lexer lx(dspan(text));
  auto o = parse_object(lx);
  EXPECT_TRUE(o) << text;
  return o ? *o : PdfObj();
}

// A resolver over the fixture's objects, with a trailer.
struct Doc {
  // Place the fixture's objects before open() runs: the resolver takes its span and its table from
  // the fixture as it stands then, and objects added later are not in that table.
  PdfFixture f;
  std::unique_ptr<Resolver> r;
  void open(std::string_view trailer = "") {
    XrefTable t;
    // The table is filled straight from the recorded placements, so these files need no written
    // cross-reference section.
    for (const auto& [n, e] : f.placed) t.set(n, e);
    // The trailer text must be a dictionary, because the result of as_dict() is dereferenced
    // unchecked. The parsed temporary lives until the end of this statement, long enough for the
    // assignment.
    if (!trailer.empty()) t.trailer = *obj_of(trailer).as_dict();
    r = std::make_unique<Resolver>(f.span(), t);
  }
};

// Absent values print as "-". Present ones start with the six decimals of std::to_string and lose
// their trailing zeros: 1.5 goes from "1.500000" to "1.5", and 10 from "10.000000" over "10." to
// "10". The decimal point stops the loop, so the zero of 10 itself survives.
std::string optional_number_text(const std::optional<double>& v) {
  if (!v) return "-";
  std::string s = std::to_string(*v);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// Prints the view's name and then its operands in the order a destination array gives them, which
// for FitR is left, bottom, right, top. Operands that were not given show as "-", so they differ
// from a written 0.
std::string view_text(const ViewSpec& v) {
  using namespace view_spec;
  if (auto* x = std::get_if<Xyz>(&v))
    return "XYZ " + optional_number_text(x->left) + " " + optional_number_text(x->top) + " " +
           optional_number_text(x->zoom);
  if (std::get_if<Fit>(&v)) return "Fit";
  if (auto* x = std::get_if<FitH>(&v)) return "FitH " + optional_number_text(x->top);
  if (auto* x = std::get_if<FitV>(&v)) return "FitV " + optional_number_text(x->left);
  if (auto* x = std::get_if<FitR>(&v))
    return "FitR " + optional_number_text(x->left) + " " + optional_number_text(x->bottom) + " " +
           optional_number_text(x->right) + " " + optional_number_text(x->top);
  if (std::get_if<FitB>(&v)) return "FitB";
  if (auto* x = std::get_if<FitBH>(&v)) return "FitBH " + optional_number_text(x->top);
  if (auto* x = std::get_if<FitBV>(&v)) return "FitBV " + optional_number_text(x->left);
  return "?";
}

// Keeps two kinds of failure apart: "none" means the object was no destination, while "page -"
// means a destination whose page could not be found. The page number is the zero-based index, not
// the object number.
std::string dest_text(const std::optional<Destination>& d) {
  if (!d) return "none";
  if (auto* n = std::get_if<destination_kind::Named>(&*d)) return "named '" + n->name + "'";
  const auto& e = std::get<destination_kind::Explicit>(*d);
  return "page " + (e.page ? std::to_string(*e.page) : std::string("-")) + " " + view_text(e.view);
}

// Object numbers in page order. The position is the page index, so a reference to object 3 gives
// page 0 and one to object 4 gives page 1.
const std::vector<std::uint32_t> kPages = {3, 4};

TEST(PdfDestinations, Forms) {
  Doc d;
  d.f.object(3, "<< /Type /Page >>");
  d.f.object(4, "<< /Type /Page >>");
  // Object 20 leads to itself through /D, and 21 and 22 lead to each other. Following /D has to
  // end on both loops, and the expected result is no destination.
  d.f.object(20, "<< /D 20 0 R >>");
  d.f.object(21, "<< /D 22 0 R >>");
  d.f.object(22, "<< /D 21 0 R >>");
  d.f.object(23, "<< /D [4 0 R /FitB] >>");
  d.f.object(24, "[3 0 R /FitBV 7]");
  d.open();
  // The view name sits in the second slot whatever is written there: in [3 0 R 5 6 7] the 5 is no
  // name, so the view falls back to XYZ with left 6 and top 7. FitR pads missing numbers with 0
  // and ignores a fifth. A zoom of 0 or below counts as none. An integer page is taken as an index
  // unchecked against the list, so -1 wraps to SIZE_MAX. The explicit length 16 keeps the expected
  // name whole past its zero byte.
  struct Case {
    std::string_view obj;
    std::string expect;
  } cases[] = {
      {"[3 0 R /XYZ null null 0]", "page 0 XYZ - - -"},
      {"[4 0 R /XYZ 10 20 1.5]", "page 1 XYZ 10 20 1.5"},
      {"[4 0 R /XYZ 10 20 -2]", "page 1 XYZ 10 20 -"},
      {"[3 0 R]", "page 0 XYZ - - -"},
      {"[3 0 R 5 6 7]", "page 0 XYZ 6 7 -"},
      {"[3 0 R /FitR 1 2]", "page 0 FitR 1 2 0 0"},
      {"[3 0 R /FitR 1 2 3 4 5]", "page 0 FitR 1 2 3 4"},
      {"[3 0 R /FitH]", "page 0 FitH -"},
      {"[3 0 R /FitH 9]", "page 0 FitH 9"},
      {"[3 0 R /FitV 9]", "page 0 FitV 9"},
      {"[3 0 R /FitBH (x)]", "page 0 FitBH -"},
      {"[3 0 R /fit]", "page 0 XYZ - - -"},
      {"[3 0 R /Fit 1 2]", "page 0 Fit"},
      {"[3 /Fit]", "page 3 Fit"},
      {"[-1 /Fit]", "page " + std::to_string(SIZE_MAX) + " Fit"},
      {"[9 0 R /Fit]", "page - Fit"},
      {"[(x) /Fit]", "page - Fit"},
      {"[]", "page - XYZ - - -"},
      {"(Chapter1)", "named 'Chapter1'"},
      {"/Chapter1", "named 'Chapter1'"},
      {"<FEFF0041>", std::string("named '\xEF\xBF\xBD\xEF\xBF\xBD\0A'", 16)},
      {"<< /D [3 0 R /Fit] >>", "page 0 Fit"},
      {"<< /X 1 >>", "none"},
      {"23 0 R", "page 1 FitB"},
      {"24 0 R", "page 0 FitBV 7"},
      {"20 0 R", "none"},
      {"21 0 R", "none"},
      {"<< /D 21 0 R >>", "none"},
      {"99 0 R", "none"},
      {"5", "none"},
  };
  // The case objects are not part of the file, but references inside them are looked up through
  // the resolver, which is how 23 0 R reaches the array under /D of object 23.
  for (const Case& c : cases) EXPECT_EQ(dest_text(parse_destination(*d.r, kPages, obj_of(c.obj))), c.expect) << c.obj;
  // Without a page list, references find no page.
  EXPECT_EQ(dest_text(parse_destination(*d.r, {}, obj_of("[3 0 R /Fit]"))), "page - Fit");
}

// Each entry ends in a semicolon, so an empty list, "[]", differs from a list holding one empty
// name, "[;]".
std::string fields_text(const std::vector<std::string>& v) {
  std::string s = "[";
  for (const auto& f : v) s += f + ";";
  return s + "]";
}

// Turns an action into one line of text. The last line takes Other with std::get, so an
// alternative that has no branch here throws instead of printing something misleading.
std::string action_text(const std::optional<Action>& a) {
  if (!a) return "none";
  using namespace action;
  // Three states: "new", "same", and "-" when the flag is absent or not a boolean, as with
  // /NewWindow 1.
  auto nw = [](const std::optional<bool>& b) { return b ? (*b ? "new" : "same") : "-"; };
  if (auto* x = std::get_if<GoTo>(&*a)) return "GoTo " + dest_text(x->dest);
  if (auto* x = std::get_if<GoToR>(&*a)) return "GoToR '" + x->file + "' " + dest_text(x->dest) + " " + nw(x->new_window);
  if (auto* x = std::get_if<GoToE>(&*a)) return "GoToE '" + x->target + "' " + dest_text(x->dest) + " " + nw(x->new_window);
  if (auto* x = std::get_if<Launch>(&*a)) return "Launch '" + x->file + "' " + nw(x->new_window);
  if (auto* x = std::get_if<Uri>(&*a)) return "URI '" + x->uri + "'" + (x->is_map ? " map" : "");
  if (auto* x = std::get_if<action::Named>(&*a)) return "Named '" + x->name + "'";
  if (auto* x = std::get_if<JavaScript>(&*a)) return "JS '" + x->script + "'";
  if (auto* x = std::get_if<SubmitForm>(&*a))
    return "Submit '" + x->url + "' " + fields_text(x->fields) + " " + std::to_string(x->flags);
  if (auto* x = std::get_if<ResetForm>(&*a)) return "Reset " + fields_text(x->fields) + " " + std::to_string(x->flags);
  if (auto* x = std::get_if<Hide>(&*a)) return "Hide " + fields_text(x->fields) + (x->hide ? " hide" : " show");
  if (std::get_if<Sound>(&*a)) return "Sound";
  if (std::get_if<Movie>(&*a)) return "Movie";
  if (auto* x = std::get_if<Thread>(&*a)) return "Thread " + (x->title ? "'" + *x->title + "'" : std::string("-"));
  return "Other '" + std::get<Other>(*a).subtype + "'";
}

TEST(PdfActions, Forms) {
  Doc d;
  d.f.object(3, "<< /Type /Page >>");
  d.f.stream(30, "", "app.alert(1)");
  d.f.object(31, "[(f1) (f2)]");
  d.f.object(32, "<< /S /URI /URI (http://a.example/) >>");
  d.open();
  // A dictionary gives an action even when its parts are unusable: a missing /S or one written as
  // a string becomes Other with an empty subtype, and a GoTo without a usable /D gets an empty
  // name. In GoToR a page reference finds no page although object 3 is in kPages, while the
  // integer 0 is kept. /UF wins over /F if it is a string. Flags keep their low 32 bits, so
  // 4294967297, which is 2^32 + 1, becomes 1, and the real 2.0 counts as 0. Hide stays on unless
  // /H is the boolean false.
  struct Case {
    std::string_view obj;
    std::string expect;
  } cases[] = {
      {"<< >>", "Other ''"},
      {"<< /S (GoTo) >>", "Other ''"},
      {"<< /S /SetOCGState >>", "Other 'SetOCGState'"},
      {"<< /S /goto >>", "Other 'goto'"},
      {"<< /S /GoTo >>", "GoTo named ''"},
      {"<< /S /GoTo /D [3 0 R /Fit] /Next << /S /URI >> >>", "GoTo page 0 Fit"},
      {"<< /S /GoTo /D 5 >>", "GoTo named ''"},
      {"<< /S /GoToR /F (a.pdf) /D [0 /Fit] /NewWindow true >>", "GoToR 'a.pdf' page 0 Fit new"},
      {"<< /S /GoToR /D [3 0 R /Fit] /NewWindow 1 >>", "GoToR '' page - Fit -"},
      {"<< /S /GoToE /T (target) /D (dest) /NewWindow false >>", "GoToE 'target' named 'dest' same"},
      {"<< /S /GoToE /T << /R /C >> >>", "GoToE '' named '' -"},
      {"<< /S /Launch /F << /UF 5 /F (a.pdf) >> >>", "Launch 'a.pdf' -"},
      {"<< /S /Launch /F << /UF <FEFF00E9> /F (x) >> >>", "Launch '\xC3\xA9' -"},
      {"<< /S /Launch /F /a.pdf >>", "Launch '' -"},
      {"<< /S /URI /URI (http://x/) /IsMap true >>", "URI 'http://x/' map"},
      {"<< /S /URI /URI /n /IsMap 1 >>", "URI 'n'"},
      {"<< /S /Named /N /NextPage >>", "Named 'NextPage'"},
      {"<< /S /Named /N (NextPage) >>", "Named ''"},
      {"<< /S /JavaScript /JS (app.alert\\(2\\)) >>", "JS 'app.alert(2)'"},
      {"<< /S /JavaScript /JS 30 0 R >>", "JS ''"},
      {"<< /S /SubmitForm /F (http://s/) /Fields [(a) 5 0 R (b)] /Flags 4294967297 >>", "Submit 'http://s/' [a;b;] 1"},
      {"<< /S /SubmitForm /Flags 2.0 /Fields 31 0 R >>", "Submit '' [f1;f2;] 0"},
      {"<< /S /ResetForm /Fields [(x)] /Flags 4 >>", "Reset [x;] 4"},
      {"<< /S /Hide >>", "Hide [] hide"},
      {"<< /S /Hide /T (one) /H false >>", "Hide [] show"},
      {"<< /S /Hide /T [(one) (two)] /H 0 >>", "Hide [one;two;] hide"},
      {"<< /S /Sound >>", "Sound"},
      {"<< /S /Movie >>", "Movie"},
      {"<< /S /Thread /T (Title) /D (d) >>", "Thread 'Title'"},
      {"<< /S /Thread /D (d) >>", "Thread -"},
      {"32 0 R", "URI 'http://a.example/'"},
      {"[1 2]", "none"},
      {"77 0 R", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(action_text(parse_action(*d.r, kPages, obj_of(c.obj))), c.expect) << c.obj;
  // A null pointer stands for an absent key: no file name here, and an empty list of field names
  // below.
  EXPECT_EQ(parse_file_spec(*d.r, nullptr), std::nullopt);
  // The parser takes a pointer, so the object needs a name that keeps it alive through the call.
  const PdfObj s = obj_of("(plain.pdf)");
  EXPECT_EQ(parse_file_spec(*d.r, &s), "plain.pdf");
  EXPECT_TRUE(parse_field_name_list(*d.r, nullptr).empty());
}

// ---------------------------------------------------------------------------
// Name trees

std::string map_text(const std::unordered_map<std::string, Destination>& m) {
  // An unordered_map has no fixed order, so the entries are copied into a sorted map first.
  // Strings compare as unsigned bytes, which puts a name starting with the byte EF after the ASCII
  // ones in the expected text.
  std::map<std::string, std::string> sorted;
  for (const auto& [k, v] : m) sorted[k] = dest_text(v);
  std::string s;
  for (const auto& [k, v] : sorted) s += k + "=" + v + "; ";
  return s;
}

// Reads destinations from both places a catalog can hold them, the name tree under /Names and the
// plain dictionary under /Dests, and expects one merged map.
TEST(PdfNameTrees, NamedDestinations) {
  Doc d;
  // The name "both" is defined in each place. The expected FitH 5 comes from object 20, so the
  // /Dests dictionary wins over the tree.
  d.f.object(1, "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 10 0 R >> /Dests 20 0 R >>");
  d.f.object(2, "<< /Type /Pages >>");
  d.f.object(3, "<< /Type /Page >>");
  d.f.object(4, "<< /Type /Page >>");
  // The root's kids lead back to the root and on to a leaf.
  d.f.object(10, "<< /Kids [10 0 R 11 0 R 12 0 R 13 0 R] /Names [(root) [3 0 R /Fit]] >>");
  // The trailing (c) has no value beside it and yields no entry; the two complete pairs before it
  // are kept.
  d.f.object(11, "<< /Names [(a) [3 0 R /Fit] (b) [4 0 R /Fit] (c)] /Limits [(a) (c)] >>");
  // Keys must be strings, directly or by reference: /name is skipped, and 14 0 R becomes
  // "fromref". The pair whose value is 5 is left out, and the pairs after it are still read.
  d.f.object(12, "<< /Names [/name [3 0 R /Fit] 14 0 R [4 0 R /FitB] (bad) 5 (both) [3 0 R /Fit] "
                 "<FEFF0041> [3 0 R /Fit]] >>");
  // Here /Names itself is a reference. The expected map has no "hidden", so the array in object 15
  // adds nothing.
  d.f.object(13, "<< /Names 15 0 R >>");
  d.f.object(14, "(fromref)");
  d.f.object(15, "[(hidden) [3 0 R /Fit]]");
  // Values may be a bare array or a dictionary with /D. The number under /skip is neither and is
  // dropped.
  d.f.object(20, "<< /both [4 0 R /FitH 5] /old << /D [4 0 R /Fit] >> /skip 7 >>");
  d.open("<< /Root 1 0 R >>");
  // The root lists itself among its kids, yet its name appears and the walk ends. The last key
  // holds a zero byte, which has to be added as a std::string of length 1 because a literal would
  // stop there.
  EXPECT_EQ(map_text(parse_named_destinations(*d.r, kPages)),
            std::string("a=page 0 Fit; b=page 1 Fit; both=page 1 FitH 5; fromref=page 1 FitB; old=page 1 Fit; "
                        "root=page 0 Fit; ") +
                "\xEF\xBF\xBD\xEF\xBF\xBD" + std::string(1, '\0') + "A=page 0 Fit; ");

  // No /Root: the catalog is found by the scan.
  Doc e;
  e.f.object(1, "<< /Type /Catalog /Pages 2 0 R /Dests << /x [3 0 R /Fit] >> >>");
  e.f.object(2, "<< /Type /Pages >>");
  e.open("<< /Size 3 >>");
  // Object 3 is never written in this file. The page is found by matching the reference's number
  // against kPages, not by loading the object.
  EXPECT_EQ(map_text(parse_named_destinations(*e.r, kPages)), "x=page 0 Fit; ");
}

TEST(PdfNameTrees, DepthLimit) {
  // A chain of nodes by reference, one name each: depths 0 to 63 count.
  Doc d;
  // Node k is object 100 + k, carries the name "nk" and points to node k + 1. With 70 nodes the
  // chain runs past the limit, so the cut is made by depth and not by the end of the chain.
  for (int k = 0; k < 70; ++k)
    d.f.object(100 + k, "<< /Names [(n" + std::to_string(k) + ") 1] /Kids [" + std::to_string(101 + k) + " 0 R] >>");
  d.open();
  // The walker hands over raw values, so the callback does its own dereferencing. Returning
  // nullopt marks a value as unusable.
  auto parse_int = [](const Resolver& r, const PdfObj& v) -> std::optional<std::int64_t> {
    auto x = r.deref(v);
    return x ? x->as_int() : std::nullopt;
  };
  const auto m = name_tree::walk_name_tree<std::int64_t>(*d.r, PdfObj::make_ref(100, 0), parse_int);
  // Depths 0 to 63 make 64 names, the last being n63. The node at depth 64 contributes nothing,
  // not even its own name.
  EXPECT_EQ(m.size(), 64u);
  EXPECT_TRUE(m.contains("n63"));
  EXPECT_FALSE(m.contains("n64"));
}

TEST(PdfNameTrees, EntryLimit) {
  // One leaf of 1,000,005 names, built in memory; its kid is not visited.
  PdfArray names;
  // Two array slots for each name and its value: 2 x 1,000,005.
  names.reserve(2000010);
  for (int k = 0; k < 1000005; ++k) {
    names.push_back(PdfObj::make_string("k" + std::to_string(k)));
    names.push_back(PdfObj::make_int(k));
  }
  PdfDict kid;
  // This kid is a valid leaf written in place, so only the entry limit can keep its name out of
  // the result.
  kid.insert("Names", PdfObj::make_array({PdfObj::make_string("kid"), PdfObj::make_int(1)}));
  PdfDict root;
  root.insert("Names", PdfObj::make_array(std::move(names)));
  root.insert("Kids", PdfObj::make_array({PdfObj::make_dict(std::move(kid))}));
  // The whole tree is built from direct objects, so the resolver needs neither bytes nor table
  // entries.
  Resolver r({}, XrefTable{});
  auto parse_int = [](const Resolver&, const PdfObj& v) { return v.as_int(); };
  const auto m = name_tree::walk_name_tree<std::int64_t>(r, PdfObj::make_dict(std::move(root)), parse_int);
  // Names k0 to k999999 fill the limit of 1,000,000. The five after them are dropped, and so is
  // the name in the kid.
  EXPECT_EQ(m.size(), 1000000u);
  EXPECT_TRUE(m.contains("k999999"));
  EXPECT_FALSE(m.contains("k1000000"));
  EXPECT_FALSE(m.contains("kid"));
}

// ---------------------------------------------------------------------------
// Page labels

std::string labels_text(const std::vector<PageLabelRange>& ranges) {
  // Writes first page, style, prefix and start with colons between them and "-" for a missing
  // style or prefix. A range at page 4 with style D, prefix A- and start 5 reads "4:D:A-:5".
  std::string s;
  for (const PageLabelRange& r : ranges)
    s += std::to_string(r.first_page) + ":" + r.style.value_or("-") + ":" + r.prefix.value_or("-") + ":" +
         std::to_string(r.start) + "; ";
  return s;
}

TEST(PdfPageLabels, RangesOfTheNumberTree) {
  // Ranges come out sorted by first page even where the kids are listed the other way round. A
  // range needs an integer key of at least 0 and a dictionary, direct or by reference. Bad parts
  // inside the dictionary do not cost the range: with /S as a string, /P as a name and /St 0 it
  // stays as "3:-:-:1", without style or prefix and starting at 1.
  const struct {
    const char* what;
    std::string labels;  // the catalog's /PageLabels
    std::string ranges;
  } cases[] = {
      {"none", "", ""},
      {"one leaf", "<< /Nums [0 << /S /r >> 4 << /S /D /P (A-) /St 5 >> 9 << /P (Index) >>] >>",
       "0:r:-:1; 4:D:A-:5; 9:-:Index:1; "},
      {"kids by reference, out of order", "<< /Kids [11 0 R 10 0 R] >>", "0:R:-:1; 3:a:-:2; 7:D:-:1; "},
      {"a node that leads back to itself stops there", "12 0 R", "2:D:-:1; "},
      {"entries that are no range are left out",
       "<< /Nums [-1 << /S /D >> (k) << /S /D >> 2 (not a dict) 3 << /S (D) /P /name /St 0 >> 5 13 0 R 6] >>",
       "3:-:-:1; 5:A:-:7; "},
      {"a page given twice takes the later range", "<< /Nums [1 << /S /r >> 1 << /S /R >>] >>", "1:R:-:1; "},
      {"neither a tree nor a reference to one", "[0 << /S /D >>]", ""},
  };
  for (const auto& c : cases) {
    Doc d;
    // For an empty text the key is left out altogether, so the first case tests an absent
    // /PageLabels, not an empty one.
    d.f.object(1, "<< /Type /Catalog /Pages 2 0 R" + (c.labels.empty() ? "" : " /PageLabels " + c.labels) + " >>");
    d.f.object(2, "<< /Type /Pages >>");
    d.f.object(10, "<< /Nums [0 << /S /R >> 3 << /S /a /St 2 >>] >>");
    d.f.object(11, "<< /Nums [7 << /S /D >>] >>");
    // This node is its own kid. Its range must appear once, and the walk must end.
    d.f.object(12, "<< /Kids [12 0 R] /Nums [2 << /S /D >>] >>");
    d.f.object(13, "<< /S /A /St 7 >>");
    d.open("<< /Root 1 0 R >>");
    const auto catalog = catalog::document_catalog(*d.r);
    // The catalog is dereferenced in the next statement, so a missing one has to end the test
    // here.
    ASSERT_TRUE(catalog) << c.what;
    EXPECT_EQ(labels_text(page_labels::parse_page_labels(*d.r, *catalog)), c.ranges) << c.what;
  }
}

TEST(PdfPageLabels, DepthLimit) {
  // A chain of nodes by reference, one range each: depths 0 to 63 count.
  Doc d;
  // Each node holds the range that starts at the page equal to its depth, so the first page of the
  // last range shows how deep the walk went.
  for (int k = 0; k < 70; ++k)
    d.f.object(100 + k, "<< /Nums [" + std::to_string(k) + " << /S /D >>] /Kids [" + std::to_string(101 + k) +
                            " 0 R] >>");
  d.f.object(1, "<< /Type /Catalog /Pages 2 0 R /PageLabels 100 0 R >>");
  d.open("<< /Root 1 0 R >>");
  const auto catalog = catalog::document_catalog(*d.r);
  ASSERT_TRUE(catalog);
  const auto ranges = page_labels::parse_page_labels(*d.r, *catalog);
  // Asserted rather than expected, because back() on an empty list is undefined.
  ASSERT_EQ(ranges.size(), 64u);
  EXPECT_EQ(ranges.back().first_page, 63u);
}

// ---------------------------------------------------------------------------
// Outline

std::string warnings_text(const WarningSink& w) {
  // One line per warning: phase, severity and message joined by colons, then "@num.gen" if the
  // warning names an object. The comparisons therefore check the order of the warnings as well as
  // their text.
  std::string s;
  for (const ParseWarning& p : w.view()) {
    s += p.phase.text() + ":" + std::string(severity_text(p.severity)) + ":" + p.message;
    if (p.location.kind == WarningLocation::Kind::Object)
      s += "@" + std::to_string(p.location.num) + "." + std::to_string(p.location.gen);
    s += "\n";
  }
  return s;
}

// Each entry is a pair of parentheses with its children nested inside, so the text shows the shape
// of the tree. It recurses once per level and suits shallow outlines.
std::string outline_text(const std::vector<OutlineItem>& items) {
  std::string s;
  for (const OutlineItem& i : items) {
    s += "(" + i.title;
    if (i.italic) s += " i";
    if (i.bold) s += " b";
    if (i.open) s += " open";
    // The three components are joined without a separator: red, given as 1 0 0, reads "c100".
    if (i.color)
      s += " c" + optional_number_text((*i.color)[0]) + optional_number_text((*i.color)[1]) +
           optional_number_text((*i.color)[2]);
    if (i.dest) s += " dest";
    if (i.action) s += " action";
    s += outline_text(i.children) + ")";
  }
  return s;
}

TEST(PdfOutline, ItemsAndCycles) {
  Doc d;
  d.f.object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>");
  d.f.object(2, "<< /Type /Pages >>");
  d.f.object(3, "<< /Type /Page >>");
  d.f.object(5, "<< /Type /Outlines /First 10 0 R >>");
  // In /F, bit 1 is italic and bit 2 bold, so 3 sets both. A positive /Count means open. The
  // string in the middle of /C counts as 0, which leaves the color 1 0 0.
  d.f.object(10, "<< /Title (One) /F 3 /Count 5 /C [1 (x) 0] /Dest [3 0 R /Fit] /A << /S /Named /N /X >> "
                 "/Next 11 0 R /First 20 0 R >>");
  // None of these entries takes effect: 2.0 is a real and not an integer, a count of 0 is not
  // open, and a color needs three components. The item is still kept, with an empty title.
  d.f.object(11, "<< /F 2.0 /Count 0 /C [1 0] /Next 12 0 R >>");
  // The title is accepted as a name too. /Next leads back to the first item, which closes the loop
  // of the top-level chain.
  d.f.object(12, "<< /Title /Three /Count -2 /Next 10 0 R >>");
  // A child whose /First points back to its parent.
  d.f.object(20, "<< /Title (Child) /First 10 0 R /Next 21 0 R >>");
  d.f.object(21, "[not a dict]");
  d.open("<< /Root 1 0 R >>");
  WarningSink w;
  EXPECT_EQ(outline_text(outline::parse_outline_tree(*d.r, kPages, w)),
            "(One i b open c100 dest action(Child))()(Three)");
  // The order follows the walk: the child's /First and then its /Next are reported before the
  // top-level chain reaches its own cycle. The first and last lines read alike because both point
  // at object 10.
  EXPECT_EQ(warnings_text(w),
            "outline:warn:outline cycle detected; sibling chain truncated@10.0\n"
            "outline:warn:outline node is not a dict; chain stopped@21.0\n"
            "outline:warn:outline cycle detected; sibling chain truncated@10.0\n");
}

TEST(PdfOutline, EmptyOutlines) {
  // The four catalogs hold a direct /Outlines dictionary, one whose /First is a string, a
  // reference to a missing object, and no entry at all. Each gives an empty outline without a
  // warning; the direct dictionary does so although object 10 is a usable entry.
  for (std::string_view cat : {"<< /Type /Catalog /Outlines << /First 10 0 R >> >>",
                               "<< /Type /Catalog /Outlines 5 0 R >>", "<< /Type /Catalog /Outlines 6 0 R >>",
                               "<< /Type /Catalog >>"}) {
    Doc d;
    d.f.object(1, cat);
    d.f.object(5, "<< /First (x) >>");
    d.f.object(10, "<< /Title (One) >>");
    d.open("<< /Root 1 0 R >>");
    WarningSink w;
    EXPECT_TRUE(outline::parse_outline_tree(*d.r, kPages, w).empty()) << cat;
    EXPECT_TRUE(w.view().empty());
  }
  // An unresolvable node stops its chain.
  Doc d;
  d.f.object(1, "<< /Type /Catalog /Outlines 5 0 R >>");
  d.f.object(5, "<< /First 10 0 R >>");
  // This item has no title but still counts, hence "()". The warning names object 11, the target
  // that is missing, and not the item pointing to it.
  d.f.object(10, "<< /Next 11 0 R >>");
  d.open("<< /Root 1 0 R >>");
  WarningSink w;
  EXPECT_EQ(outline_text(outline::parse_outline_tree(*d.r, kPages, w)), "()");
  EXPECT_EQ(warnings_text(w), "outline:warn:outline node could not be resolved; chain stopped@11.0\n");
}

// Outlines as deep as their files make them are kept whole: 50,000
// levels of one entry each, walked (and destroyed) without recursion.
TEST(PdfOutline, DeepOutlinesAreKeptWhole) {
  constexpr int kLevels = 50000;
  Doc d;
  d.f.object(1, "<< /Type /Catalog /Outlines 5 0 R >>");
  d.f.object(5, "<< /First 100 0 R >>");
  // The last level gets no /First, so the chain ends cleanly and no warning is expected.
  for (int k = 0; k < kLevels; ++k)
    d.f.object(100 + k, "<< /Title (L" + std::to_string(k) + ")" +
                            (k + 1 < kLevels ? " /First " + std::to_string(101 + k) + " 0 R" : "") + " >>");
  d.open("<< /Root 1 0 R >>");
  WarningSink w;
  const auto items = outline::parse_outline_tree(*d.r, kPages, w);
  int depth = 0;
  // Steps down by pointer instead of calling outline_text, which would nest 50,000 calls.
  const std::vector<OutlineItem>* level = &items;
  while (!level->empty()) {
    ASSERT_EQ(level->size(), 1u);
    EXPECT_EQ((*level)[0].title, "L" + std::to_string(depth));
    level = &(*level)[0].children;
    ++depth;
  }
  EXPECT_EQ(depth, kLevels);
  EXPECT_EQ(warnings_text(w), "");
}

// An outline larger than its budget keeps the entries that fit, in order,
// and counts those left out, also below them and past a cycle, which is
// not reported again where nothing is kept.
TEST(PdfOutline, EntriesPastTheBudgetAreLeftOutAndCounted) {
  // A chain of 150,000 entries, the third with two children, the last
  // leading back to the first.
  constexpr int kEntries = 150000;
  Doc d;
  d.f.object(1, "<< /Type /Catalog /Outlines 5 0 R >>");
  d.f.object(5, "<< /First 1000 0 R >>");
  // Entry k is object 1000 + k, so the chain starts above the two children, 500 and 501, and
  // shares no number with them.
  for (int k = 0; k < kEntries; ++k)
    d.f.object(1000 + k, "<< /Title (t) /Next " + std::to_string(k + 1 < kEntries ? 1001 + k : 1000) + " 0 R" +
                             (k == 2 ? " /First 500 0 R" : "") + " >>");
  d.f.object(500, "<< /Title (c) /Next 501 0 R >>");
  d.f.object(501, "<< /Title (c) >>");
  d.open("<< /Root 1 0 R >>");
  const struct {
    // An entry costs the size of an OutlineItem plus its title bytes, one here. The third entry's
    // children are charged before the fourth entry, so five units buy three top-level entries and
    // two children.
    std::size_t budget;
    std::size_t kept;
    std::size_t children;
  } cases[] = {
      {outline::kMaxOutlineBytes, kEntries, 2},
      // Two entries of one letter each fit, and the third not.
      {2 * (sizeof(OutlineItem) + 1), 2, 0},
      // The children of the third fit, and the fourth not.
      {5 * (sizeof(OutlineItem) + 1), 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    WarningSink w;
    const auto items = outline::parse_outline_tree(*d.r, kPages, w, c.budget);
    ASSERT_EQ(items.size(), c.kept);
    // With two entries kept there is no third to look at, so the count of its children is taken as
    // 0.
    EXPECT_EQ(items.size() > 2 ? items[2].children.size() : 0u, c.children);
    // The file holds 150,000 + 2 entries. The smallest budget leaves out 150,000 of them, the
    // middle one 149,997, and the default none.
    const std::size_t left_out = kEntries + 2 - c.kept - c.children;
    EXPECT_EQ(warnings_text(w),
              left_out == 0 ? std::string("outline:warn:outline cycle detected; sibling chain truncated@1000.0\n")
                            : "outline:error:outline larger than " + std::to_string(c.budget) + " bytes; " +
                                  std::to_string(left_out) + " of its " + std::to_string(kEntries + 2) +
                                  " entries left out\n");
  }
}

// ---------------------------------------------------------------------------
// Optional-content membership

std::string expr_text(const vorn_graphics::VisibilityExpr& e) {
  using E = vorn_graphics::VisibilityExpr;
  if (auto* x = std::get_if<E::Ocg>(&e.v)) return std::to_string(x->id);
  if (auto* x = std::get_if<E::Not>(&e.v)) return "Not(" + expr_text(*x->operand) + ")";
  const bool is_and = std::holds_alternative<E::And>(e.v);
  const auto& ops = is_and ? std::get<E::And>(e.v).operands : std::get<E::Or>(e.v).operands;
  std::string s = is_and ? "And(" : "Or(";
  for (std::size_t i = 0; i < ops.size(); ++i) s += (i ? " " : "") + expr_text(ops[i]);
  return s + ")";
}

// The policy is printed as its enum number. As the cases show, AllOn is 0, AllOff 2 and AnyOff 3;
// a missing or unrecognized /P gives 1.
std::string visibility_text(const vorn_graphics::OcgVisibility& v) {
  using V = vorn_graphics::OcgVisibility;
  if (auto* x = std::get_if<V::Expr>(&v.v)) return "expr " + expr_text(x->expr) + (x->default_visible ? " on" : " off");
  const auto& m = std::get<V::Membership>(v.v);
  std::string s = "groups";
  for (auto g : m.ocgs) s += " " + std::to_string(g);
  return s + " policy " + std::to_string(int(m.policy)) + (m.default_visible ? " on" : " off");
}

TEST(PdfOcmd, Expressions) {
  Doc d;
  d.f.object(40, "[/Or 5 0 R 6 0 R]");
  d.f.object(41, "7");
  d.open();
  std::string nested = "5 0 R";
  // Wraps the group in 70 /Not arrays, past the limit of 64. The outcome is no shortened
  // expression: the whole of it is dropped and /OCGs is used instead.
  for (int k = 0; k < 70; ++k) nested = "[/Not " + nested + "]";
  // A usable /VE wins over /OCGs; one that is dropped leaves the groups and policy to decide.
  // Object 40 shows the two roles of a reference: as the value of /VE it is followed to its array,
  // but as an operand it is taken as a group, so And(40) does not expand. An unusable operand
  // costs only itself as long as another remains.
  struct Case {
    std::string ocmd;
    std::string expect;
    std::string warnings;
  } cases[] = {
      {"<< >>", "groups policy 1 on", ""},
      {"<< /VE [/And 10 0 R [/Not 11 0 R]] /OCGs 5 0 R >>", "expr And(10 Not(11)) on", ""},
      {"<< /VE [/Or (x) 5 0 R] >>", "expr Or(5) on",
       "layers:warn:/VE operand is neither an OCG ref nor a nested array; dropped\n"},
      {"<< /VE [/Or] /OCGs [7 0 R] >>", "groups 7 policy 1 on", "layers:warn:/VE /Or has no usable operands; dropped\n"},
      {"<< /VE [/Not 5 0 R 6 0 R] >>", "groups policy 1 on",
       "layers:warn:/VE /Not expects 1 operand, got 2; dropped\n"},
      {"<< /VE [/Xor 5 0 R] >>", "groups policy 1 on", "layers:warn:/VE has unknown leading operator /Xor; dropped\n"},
      {"<< /VE [(And) 5 0 R] /OCGs 8 0 R >>", "groups 8 policy 1 on", ""},
      {"<< /VE 7 >>", "groups policy 1 on", "layers:warn:/VE expression on OCMD is not an array; ignored\n"},
      {"<< /VE 41 0 R >>", "groups policy 1 on", "layers:warn:/VE expression on OCMD is not an array; ignored\n"},
      {"<< /VE 40 0 R >>", "expr Or(5 6) on", ""},
      {"<< /VE [/And 40 0 R] >>", "expr And(40) on", ""},
      {"<< /VE [/Not [/Or 1 0 R]] >>", "expr Not(Or(1)) on", ""},
      {"<< /VE " + nested + " /OCGs [9 0 R] >>", "groups 9 policy 1 on",
       "layers:error:/VE depth limit 64 reached; expression truncated\n"},
      {"<< /OCGs [5 0 R (x) 6 0 R] /P /AllOff >>", "groups 5 6 policy 2 on", ""},
      {"<< /OCGs [5 0 R] /P /anyoff >>", "groups 5 policy 1 on", ""},
      {"<< /OCGs 5 0 R >>", "groups 5 policy 1 on", ""},
      {"<< /OCGs 5 0 R /P /AllOn >>", "groups 5 policy 0 on", ""},
      {"<< /OCGs 5 0 R /P /AnyOff >>", "groups 5 policy 3 on", ""},
      {"<< /OCGs 5 0 R /P (AllOn) >>", "groups 5 policy 1 on", ""},
  };
  for (const Case& c : cases) {
    // A new sink for each case, so the comparison sees that case's warnings and none from earlier
    // ones.
    WarningSink w;
    const auto v = layers::ocmd::build_ocmd_visibility(*d.r, *obj_of(c.ocmd).as_dict(), true, w);
    EXPECT_EQ(visibility_text(v), c.expect) << c.ocmd;
    EXPECT_EQ(warnings_text(w), c.warnings) << c.ocmd;
  }
  // The same dictionary with the default set to false: groups and policy stay, and the flag alone
  // changes.
  WarningSink w;
  EXPECT_EQ(
      visibility_text(layers::ocmd::build_ocmd_visibility(*d.r, *obj_of("<< /OCGs 5 0 R >>").as_dict(), false, w)),
      "groups 5 policy 1 off");
}

}  // namespace
