// pdfmark: the operand protocol and its errors, the key scan (first
// suitable pair wins, lenient and strict reads), the text rule, the current
// page, and every kind's record, written out as compact text so that each
// case is one row of a table.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/context_job.h"
#include "graphics/pdfmark.h"
#include "ops/op_table.h"
#include "ops/pdf/pdfmark_ops.h"
#include "ops/ps_test_util.h"

namespace {

using namespace vorn_core;
using namespace vorn_graphics;
using vorn_test::Ps;

// Gathers the lambdas given to std::visit into one callable. The using-declaration is needed
// because a call operator inherited from several bases would be ambiguous otherwise. No visit here
// has a catch-all lambda, so a record kind added to PdfMarkRecord's variant stops the build in
// describe until it is given a text form.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Deduces the base list from the lambdas, so that Overload{...} can be written without naming
// their types. C++17 needs this guide, since it does not deduce arguments for aggregates by
// itself.
template <class... F>
Overload(F...) -> Overload<F...>;

// Uses the stream's default format: six significant digits and no trailing zeros, so 700.0 prints
// as "700" and 20.5 as "20.5". The expected texts rely on this, because a coordinate reads the
// same whether the program gave an integer or a real.
std::string num(double d) {
  std::ostringstream s;
  s << d;
  return s.str();
}

// An absent number prints as "-", which keeps it apart from a given 0: [/XYZ 0 700 null] becomes
// XYZ(0 700 -).
std::string opt_num(const std::optional<double>& d) { return d ? num(*d) : "-"; }

// Joins a fixed-size array with single blanks. The size is a template parameter because both
// three-number colours and four-number rectangles go through it.
template <std::size_t N>
std::string nums(const std::array<double, N>& a) {
  std::string r;
  // The blank goes in front of each number but the first, so the text has no trailing blank that
  // the expected strings would have to match.
  for (double d : a) r += (r.empty() ? "" : " ") + num(d);
  return r;
}

// Writes a view as its kind with the operands in parentheses. A view that could not be read shows
// up in the tests as XYZ(- - -), the text of an XYZ with none of its three numbers set.
std::string view(const ViewSpec& v) {
  return std::visit(Overload{
                        [](const ViewSpec::XYZ& x) {
                          // Left, top and zoom are optional one by one, so [/XYZ (a) 5] prints
                          // XYZ(- 5 -): the unusable operand is absent while its neighbour is
                          // kept.
                          return "XYZ(" + opt_num(x.left) + " " + opt_num(x.top) + " " + opt_num(x.zoom) + ")";
                        },
                        [](const ViewSpec::Fit&) { return std::string("Fit"); },
                        [](const ViewSpec::FitH& x) { return "FitH(" + opt_num(x.top) + ")"; },
                        [](const ViewSpec::FitV& x) { return "FitV(" + opt_num(x.left) + ")"; },
                        [](const ViewSpec::FitR& x) {
                          // The four FitR edges are plain numbers, not optional ones, so there is
                          // no "-" form here. An array with fewer than four usable numbers is
                          // expected as XYZ(- - -) instead.
                          return "FitR(" + num(x.left) + " " + num(x.bottom) + " " + num(x.right) + " " +
                                 num(x.top) + ")";
                        },
                        [](const ViewSpec::FitB&) { return std::string("FitB"); },
                        [](const ViewSpec::FitBH& x) { return "FitBH(" + opt_num(x.top) + ")"; },
                        [](const ViewSpec::FitBV& x) { return "FitBV(" + opt_num(x.left) + ")"; },
                    },
                    v.v);
}

// A captured value in PDF syntax: null, true, 5, 2.5, /N, (s), [a b],
// <</k v>>, {name}, {Page 3}.
std::string mark_value(const MarkValue& v) {
  // std::visit hands each alternative over with its exact type, so a bool picks the bool lambda
  // and an integer the std::int64_t one, although both could also convert to double. A real gets
  // the suffix "r": without it 2.0 and 2 would both print as "2", and a test could not tell that a
  // value kept its type.
  return std::visit(Overload{
                        [](const MarkValue::Null&) { return std::string("null"); },
                        [](bool b) { return std::string(b ? "true" : "false"); },
                        [](std::int64_t i) { return std::to_string(i); },
                        [](double d) { return num(d) + "r"; },
                        [](const MarkValue::Name& n) { return "/" + n.bytes; },
                        [](const MarkValue::String& t) { return "(" + std::string(t.bytes.begin(), t.bytes.end()) + ")"; },
                        [](const MarkArray& a) {
                          // Recurses into the elements, so an array within an array prints as [[1
                          // 2 3 4]] and an empty one as [].
                          std::string r = "[";
                          for (std::size_t i = 0; i < a.size(); ++i) r += (i ? " " : "") + mark_value(a[i]);
                          return r + "]";
                        },
                        [](const MarkDict& d) {
                          // Writes the entries in the order the dictionary holds them, without
                          // sorting. The expected texts therefore also check the stored order: <<
                          // /Type /Filespec /F (x.sh) >> is expected back with /F ahead of /Type.
                          std::string r = "<<";
                          for (std::size_t i = 0; i < d.size(); ++i)
                            r += (i ? " /" : "/") + d[i].first + " " + mark_value(d[i].second);
                          return r + ">>";
                        },
                        [](const MarkValue::ObjectRef& o) { return "{" + o.name + "}"; },
                        [](const MarkValue::PageRef& p) { return "{Page " + std::to_string(p.page) + "}"; },
                    },
                    v.v);
}

// Wraps the dictionary in a MarkValue so that the extra keys of a record print through the same
// code as nested values.
std::string mark_dict(const MarkDict& d) { return mark_value(MarkValue{d}); }

// Declared ahead of its definition because action needs it for the destination of a GoToR.
std::string goto_dest(const GoToDest& d);

// Gives each kind of action its own prefix. The "goto:" in front of a GoTo matters: target writes
// a plain page as "page:3:Fit" and action writes "goto:page:3:Fit", so a test sees whether the
// place came from the keys of the mark or from an action.
std::string action(const OutlineAction& a) {
  return std::visit(Overload{
                        [](const OutlineAction::URI& u) { return "uri:" + u.uri; },
                        [](const OutlineAction::GoTo& g) {
                          return std::visit(Overload{
                                                [](const GoToDest::Named& n) { return "goto:dest:" + n.name; },
                                                [](const GoToDest::Explicit& e) {
                                                  return "goto:page:" + std::to_string(e.page) + ":" + view(e.view);
                                                },
                                            },
                                            g.dest.v);
                        },
                        [](const OutlineAction::JavaScript& j) { return "js:" + j.script; },
                        [](const OutlineAction::Named& n) { return "named:" + n.name; },
                        [](const OutlineAction::Launch& l) {
                          // new_window has three states: absent adds nothing, true adds ":new" and
                          // false adds ":same". An explicit false therefore stays distinct from a
                          // key that was not given.
                          return "launch:" + mark_value(l.file) + (l.new_window ? *l.new_window ? ":new" : ":same" : "");
                        },
                        [](const OutlineAction::GoToR& g) {
                          // The file is a MarkValue, so it prints as a string in parentheses or as
                          // a whole file specification dictionary. The destination follows, as in
                          // gotor:(o.pdf):page:2:Fit.
                          return "gotor:" + mark_value(g.file) + ":" + goto_dest(g.dest) +
                                 (g.new_window ? *g.new_window ? ":new" : ":same" : "");
                        },
                        [](const OutlineAction::Other& o) { return "other:" + o.kind + mark_dict(o.entries); },
                    },
                    a.v);
}

// The same two forms as a GoTo action but without its prefix, for use inside the GoToR text.
std::string goto_dest(const GoToDest& d) {
  return std::visit(Overload{
                        [](const GoToDest::Named& n) { return "dest:" + n.name; },
                        [](const GoToDest::Explicit& e) { return "page:" + std::to_string(e.page) + ":" + view(e.view); },
                    },
                    d.v);
}

// Where a link, outline entry or document view leads. An action is passed on to action, whose
// prefixes do not collide with the "page:" and "dest:" written here.
std::string target(const AnnotationTarget& t) {
  return std::visit(Overload{
                        [](const AnnotationTarget::Page& p) { return "page:" + std::to_string(p.page) + ":" + view(p.view); },
                        [](const AnnotationTarget::Dest& d) { return "dest:" + d.name; },
                        [](const AnnotationTarget::Action& a) { return action(a.action); },
                    },
                    t.v);
}

// Appends " key=value", or nothing when the value is absent. An empty string that is present still
// prints as "key=", so the tests can tell an empty value from a missing one.
void add(std::string& r, const std::string& key, const std::optional<std::string>& v) {
  if (v) r += " " + key + "=" + *v;
}

// Turns an optional flag or number into the optional text that add takes, passing absence through
// unchanged.
template <class T>
std::optional<std::string> str(const std::optional<T>& v) {
  if (!v) return std::nullopt;
  // The bool case has to be split off at compile time: std::to_string would promote a bool to int
  // and print 1 or 0 in place of true or false.
  if constexpr (std::is_same_v<T, bool>) return *v ? "true" : "false";
  else return std::to_string(*v);
}

// Marks the type of a form field value by its brackets: (x) for text, /Off for a name, [a b] for a
// list. The items of a list carry no brackets of their own.
std::string field_value(const FieldValue& v) {
  return std::visit(Overload{
                        [](const FieldValue::Text& t) { return "(" + t.text + ")"; },
                        [](const FieldValue::Name& n) { return "/" + n.text; },
                        [](const FieldValue::List& l) {
                          std::string r = "[";
                          // The text already holds "[" when the loop starts, so the test is for a
                          // size above 1 rather than for an empty string.
                          for (const auto& i : l.items) r += (r.size() > 1 ? " " : "") + i;
                          return r + "]";
                        },
                    },
                    v.v);
}

// Indexed by the numeric value of the icon enumeration, so the order here has to follow the order
// of the enumerators. A name added or moved there needs the same change here, or the tests print
// another icon's name.
constexpr const char* kIcons[] = {"Comment", "Note", "Key", "Help", "NewParagraph", "Paragraph", "Insert"};
// Indexed by the field type's enumerator value, under the same rule of matching order.
constexpr const char* kFieldTypes[] = {"Btn", "Tx", "Ch", "Sig"};
// Indexed by the link highlight's enumerator value; the order has to match here too.
constexpr const char* kHighlights[] = {"N", "I", "O", "P"};

// The text form that the tables below compare against. Optional fields that are absent leave no
// trace, so an expected string also asserts that nothing else was set. The fields come in a fixed
// order set here, not in the order of the program's keys, and changing that order or a label means
// changing the rows that show it.
std::string describe(const PdfMarkRecord& rec) {
  return std::visit(
      Overload{
          [](const DocInfoRecord& d) {
            std::string r = "DOCINFO";
            add(r, "Title", d.title);
            add(r, "Author", d.author);
            add(r, "Subject", d.subject);
            add(r, "Keywords", d.keywords);
            add(r, "Creator", d.creator);
            add(r, "Producer", d.producer);
            add(r, "CreationDate", d.creation_date_string());
            add(r, "ModDate", d.mod_date_string());
            // Prints the enumerator's number rather than a name, so /Trapped /Unknown is expected
            // as Trapped=2.
            if (d.trapped) r += " Trapped=" + std::to_string(static_cast<int>(*d.trapped));
            // Holds the keys the record has no field for, such as /Company. The part is left out
            // when the dictionary is empty, which makes a bare mark print as just DOCINFO.
            if (!d.extra.empty()) r += " extra=" + mark_dict(d.extra);
            return r;
          },
          [](const OutlineRecord& o) {
            std::string r = "OUT title=" + o.title;
            if (o.target) r += " target=" + target(*o.target);
            add(r, "count", str(o.count));
            add(r, "level", str(o.level));
            if (o.color) r += " color=" + nums(*o.color);
            add(r, "flags", str(o.flags));
            return r;
          },
          [](const AnnotationRecord& a) {
            // The subtype's own fields are written first into a separate text, because the shared
            // ones follow it: page, rect, colour, border, title and contents.
            std::string r = std::visit(
                Overload{
                    [](const AnnotationSubtype::Link& l) {
                      std::string s = "Link";
                      if (l.target) s += " target=" + target(*l.target);
                      if (l.highlight) s += std::string(" H=") + kHighlights[static_cast<int>(*l.highlight)];
                      return s;
                    },
                    [](const AnnotationSubtype::Text& t) {
                      // Open state and icon are not optional in the record, so they always print.
                      // A mark that gives neither is expected with open=false and icon=Note.
                      return std::string("Text open=") + (t.open ? "true" : "false") +
                             " icon=" + kIcons[static_cast<int>(t.icon)];
                    },
                    [](const AnnotationSubtype::FreeText& f) {
                      std::string s = "FreeText";
                      add(s, "DA", f.default_appearance);
                      add(s, "Q", str(f.quadding));
                      return s;
                    },
                    [](const AnnotationSubtype::Widget& w) {
                      const WidgetField& f = w.field;
                      std::string s = "Widget T=" + f.name;
                      if (f.field_type) s += std::string(" FT=") + kFieldTypes[static_cast<int>(*f.field_type)];
                      if (f.value) s += " V=" + field_value(*f.value);
                      if (f.default_value) s += " DV=" + field_value(*f.default_value);
                      add(s, "Ff", str(f.flags));
                      add(s, "MaxLen", str(f.max_len));
                      if (f.options) {
                        // Each choice prints as export/display followed by a semicolon. A lone
                        // string (a) serves as both and gives "a/a;", while [(b) (B)] gives
                        // "b/B;".
                        s += " Opt=";
                        for (const auto& o : *f.options) s += o.export_value + "/" + o.display_text + ";";
                      }
                      add(s, "Q", str(f.quadding));
                      add(s, "DA", f.default_appearance);
                      return s;
                    },
                    [](const AnnotationSubtype::Other& o) { return o.name; },
                },
                a.subtype.v);
            // Puts the kind in front of the finished subtype text. This page is the one the
            // annotation sits on, written "page=", in contrast to the "page:" of a link's target.
            r = "ANN " + r + " page=" + std::to_string(a.page) + " rect=" + nums(a.rect);
            if (a.color) r += " color=" + nums(*a.color);
            if (a.border) {
              r += " border=" + num(a.border->h_radius) + " " + num(a.border->v_radius) + " " + num(a.border->width);
              // A dash array that is present but empty prints as dash=[], and one that is absent
              // prints nothing. The tests expect /Border [0 0 1 []] to give the first and [0 0 1
              // 5] the second.
              if (a.border->dash) {
                r += " dash=[";
                for (std::size_t i = 0; i < a.border->dash->size(); ++i) r += (i ? " " : "") + num((*a.border->dash)[i]);
                r += "]";
              }
            }
            add(r, "title", a.title);
            add(r, "contents", a.contents);
            if (!a.extra.empty()) r += " extra=" + mark_dict(a.extra);
            add(r, "objdef", a.object_name);
            return r;
          },
          [](const DestRecord& d) { return "DEST " + d.name + " page=" + std::to_string(d.page) + " " + view(d.view); },
          [](const PageOverrideRecord& p) {
            // An override for all pages has no page number to show, so PAGES prints without one
            // even when the mark carried a /Page.
            std::string r = p.all_pages ? "PAGES" : "PAGE page=" + std::to_string(p.page);
            if (p.crop_box) r += " crop=" + nums(*p.crop_box);
            if (p.bleed_box) r += " bleed=" + nums(*p.bleed_box);
            if (p.trim_box) r += " trim=" + nums(*p.trim_box);
            if (p.art_box) r += " art=" + nums(*p.art_box);
            add(r, "rotate", str(p.rotate));
            // The open and close actions are independent of each other: when the one under /O is
            // unusable, the one under /C can still be there.
            if (p.actions) {
              if (p.actions->open) r += " open=" + action(*p.actions->open);
              if (p.actions->close) r += " close=" + action(*p.actions->close);
            }
            if (!p.extra.empty()) r += " extra=" + mark_dict(p.extra);
            return r;
          },
          [](const ViewerPrefsRecord& v) {
            std::string r = "VIEWERPREFERENCES";
            add(r, "HideToolbar", str(v.hide_toolbar));
            add(r, "HideMenubar", str(v.hide_menubar));
            add(r, "HideWindowUI", str(v.hide_window_ui));
            add(r, "FitWindow", str(v.fit_window));
            add(r, "CenterWindow", str(v.center_window));
            add(r, "DisplayDocTitle", str(v.display_doc_title));
            add(r, "NonFullScreenPageMode", v.non_full_screen_page_mode);
            add(r, "Direction", v.direction);
            add(r, "PageLayout", v.page_layout);
            add(r, "PageMode", v.page_mode);
            return r;
          },
          [](const MetadataRecord& m) {
            std::string hex;
            // Metadata is raw bytes that may include zeros, so it prints as hexadecimal, high four
            // bits first: the bytes 0xE9 0x00 become E900.
            for (auto b : m.data) {
              static const char* d = "0123456789ABCDEF";
              hex += d[b >> 4];
              hex += d[b & 15];
            }
            return "Metadata <" + hex + ">";
          },
          [](const FormRecord& f) {
            std::string r = "FORM";
            add(r, "NeedAppearances", str(f.need_appearances));
            add(r, "SigFlags", str(f.sig_flags));
            // The optional tells an empty calculation order from none: /CO [] prints CO=[], and an
            // order that was refused prints nothing.
            if (f.calculation_order) {
              r += " CO=[";
              for (std::size_t i = 0; i < f.calculation_order->size(); ++i)
                r += (i ? " " : "") + (*f.calculation_order)[i];
              r += "]";
            }
            add(r, "DA", f.default_appearance);
            add(r, "Q", str(f.quadding));
            return r;
          },
          [](const EmbedRecord& e) {
            // Shows the length of the data and not its content, so a test that cares about the
            // bytes has to look into the record itself, as Embeds does at its end.
            std::string r = "EMBED " + e.file_name + " bytes=" + std::to_string(e.data.size());
            add(r, "UF", e.unicode_file_name);
            add(r, "Desc", e.description);
            add(r, "AF", e.af_relationship);
            add(r, "MIME", e.mime_type);
            if (e.file_spec) r += " spec=" + mark_value(*e.file_spec);
            return r;
          },
          [](const DocViewRecord& d) {
            std::string r = "DOCVIEW";
            add(r, "PageMode", d.page_mode);
            if (d.target) r += " target=" + target(*d.target);
            if (d.open_action) r += " open=" + mark_value(*d.open_action);
            return r;
          },
          [](const CatalogRecord& c) { return "CATALOG " + mark_dict(c.entries); },
      },
      rec.v);
}

// An interpreter in PDF output mode.
class PdfmarkPs : public Ps {
 public:
  // The operator does not exist in a plain Ps. It has to be registered here before any program
  // runs, or the name pdfmark gives an undefined error.
  PdfmarkPs() { vorn_ops::register_pdf_authoring_ops(ctx()); }

  // Runs the program and answers what it queued, one record per line, or
  // the stack and errors it left when it left any.
  std::string queued(const std::string& program) {
    // Records pile up in the context over several calls, so the count is taken before the run and
    // only what lies behind it is described. Without this, a second call on the same interpreter
    // would repeat the records of the first.
    const std::size_t before = ctx().pdfmarks.records.size();
    // Starts from the stack and error text of the run. A clean program contributes nothing, so a
    // leftover operand or an error shows up in front of the records and fails the comparison. The
    // expected "5 -mark- 6\nOUT title=x" has both parts.
    std::string r = result(program);
    const auto& recs = ctx().pdfmarks.records;
    for (std::size_t i = before; i < recs.size(); ++i) r += (r.empty() ? "" : "\n") + describe(recs[i]);
    return r;
  }

  // The warnings given so far, one a line, in byte order.
  std::string warnings() const {
    // The warnings are kept in the context for the life of the interpreter and are not cleared by
    // reading them. A test that wants the warnings of one program needs an interpreter of its own.
    std::string r;
    // The const_cast is there because ctx() is called on a non-const object; the loop only reads.
    for (const std::string& w : const_cast<PdfmarkPs*>(this)->ctx().pdfmarks.warnings_given)
      r += (r.empty() ? "" : "\n") + w;
    return r;
  }
};

// One row of a table. The pointers are not copied, so the texts have to live until run_cases
// returns.
struct MarkCase {
  const char* program;
  const char* expected;  // the records queued; "" for none
};

// Gives each row a new interpreter, so named objects, queued records, page counts and definitions
// from one row cannot affect the next. The program is added to the failure message to tell which
// row failed.
void run_cases(const std::vector<MarkCase>& cases) {
  for (const MarkCase& c : cases) {
    PdfmarkPs ps;
    EXPECT_EQ(ps.queued(c.program), c.expected) << c.program;
  }
}

// Runs the same program with and without the registration. Without it the operands stay on the
// stack with an undefined error and nothing is queued; with it the mark is consumed and one record
// appears.
TEST(Pdfmark, UndefinedUntilPdfModeRegistersIt) {
  Ps ps;
  EXPECT_EQ(ps.result("[ /Title (x) /OUT pdfmark"), "-mark- /Title (x) /OUT !undefined");
  EXPECT_TRUE(ps.ctx().pdfmarks.records.empty());
  PdfmarkPs pdf;
  EXPECT_EQ(pdf.queued("[ /Title (x) /OUT pdfmark"), "OUT title=x");
}

// Two kinds of outcome are kept apart. A missing mark or a last operand that is not a name raises
// an error and leaves the operands in place. An unknown or unusable kind is consumed with no error
// and no record, hence the rows that expect "". Kind names are case-sensitive: /out and /METADATA
// are not /OUT and /Metadata. The mark left by << does not count as the opening mark.
TEST(Pdfmark, OperandProtocol) {
  run_cases({
      {"pdfmark", "!unmatchedmark"},
      {"1 2 pdfmark", "1 2 !unmatchedmark"},
      {"[ pdfmark", "-mark- !typecheck"},
      {"[ /Title (x) (OUT) pdfmark", "-mark- /Title (x) (OUT) !typecheck"},
      {"<< /Title (x) /OUT pdfmark", "-dictmark- /Title (x) /OUT !unmatchedmark"},
      // Only the objects from the topmost mark up are taken.
      {"5 [ 6 [ /Title (x) /OUT pdfmark", "5 -mark- 6\nOUT title=x"},
      {"[ /OUT pdfmark", ""},
      {"[ /Title (x) /out pdfmark", ""},
      {"[ /Title (x) /METADATA pdfmark", ""},
      {"[ /Title (x) /NOSUCHKIND pdfmark", ""},
      {"[ /Title (x) () cvn pdfmark", ""},
      {"mark /Title (x) /OUT pdfmark", "OUT title=x"},
      // The executable attribute plays no part.
      {"[ /Title (x) /OUT cvx pdfmark", "OUT title=x"},
  });
}

// The scan walks from the first operand in steps of a key and its value. In "/X /Title (A)" the
// name /Title is the value of /X, so (A) is left over and there is no title. A non-name in key
// position, such as the 7, is stepped over alone, which lets /Title (A) pair up after it. A
// lenient read such as /Title passes over a value of the wrong type; a strict one such as /Rect or
// /Count stops at the first pair.
TEST(Pdfmark, KeyScan) {
  run_cases({
      {"[ /Title (A) /Title (B) /OUT pdfmark", "OUT title=A"},
      {"[ /Title 5 /Title (B) /OUT pdfmark", "OUT title=B"},
      {"[ /Rect 5 /Rect [0 0 10 10] /Subtype /Text /ANN pdfmark", ""},
      {"[ 7 /Title (A) /OUT pdfmark", "OUT title=A"},
      {"[ /Title (A) /Count /OUT pdfmark", "OUT title=A"},
      // A name in value position is no key.
      {"[ /X /Title (A) /OUT pdfmark", ""},
      {"[ /X /Title /Title (A) /OUT pdfmark", "OUT title=A"},
      // Strict: the first /Count decides.
      {"[ /Title (A) /Count 1.5 /Count 3 /OUT pdfmark", "OUT title=A"},
      {"[ /Title (A) /Count 3 /Count 4 /OUT pdfmark", "OUT title=A count=3"},
  });
}

// Text starting with the bytes FE FF is kept. Otherwise valid UTF-8 passes, as C3 A9 does, and a
// byte that does not fit becomes U+FFFD, written EF BF BD; the two bytes FF FE become two of them.
// A single backslash puts the raw byte into the program, while a double one leaves an octal escape
// for PostScript to decode. The expected text with "b" is split in two literals because a
// hexadecimal escape would otherwise swallow the b as a further digit.
TEST(Pdfmark, TextRule) {
  run_cases({
      // UTF-16BE behind its byte-order mark stays as it is.
      {"[ /Title (\376\377\116\055\145\345) /OUT pdfmark", "OUT title=\xFE\xFFN-e\xE5"},
      {"[ /Title (\376\377\330=\336\001) /Author (\376\377) /DOCINFO pdfmark",
       "DOCINFO Title=\xFE\xFF\xD8=\xDE\x01 Author=\xFE\xFF"},
      {"[ /Title (\376x) /OUT pdfmark", "OUT title=\xEF\xBF\xBDx"},
      {"[ /Title (\\303\\251) /OUT pdfmark", "OUT title=\xC3\xA9"},
      {"[ /Title (\\351) /OUT pdfmark", "OUT title=\xEF\xBF\xBD"},
      {"[ /Title (a\\377\\376b) /OUT pdfmark", "OUT title=a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
      // Only /DataSource and /Metadata keep their bytes.
      {"[ /Metadata (\\351\\000) /Metadata pdfmark", "Metadata <E900>"},
      {"[ /Dest (\\351) /Page 1 /DEST pdfmark", "DEST \xEF\xBF\xBD page=1 XYZ(- - -)"},
  });
}

// An unusable /View does not cost the mark its record: the view falls back to XYZ(- - -). Surplus
// operands are ignored, a non-number in an optional place counts as absent, and FitR needs four
// numbers. The two packed-array rows differ in what is packed: "[/FitH 4] 1 packedarray" holds one
// array, so its first element is no name, while "/FitH 4 2 packedarray" holds the name and the
// number and reads as FitH(4).
TEST(Pdfmark, ViewArrays) {
  run_cases({
      {"[ /Dest /d /Page 1 /View [/XYZ null null 2] /DEST pdfmark", "DEST d page=1 XYZ(- - 2)"},
      {"[ /Dest /d /Page 1 /View [/XYZ 10 20.5 0 9] /DEST pdfmark", "DEST d page=1 XYZ(10 20.5 0)"},
      {"[ /Dest /d /Page 1 /View [/XYZ (a) 5] /DEST pdfmark", "DEST d page=1 XYZ(- 5 -)"},
      {"[ /Dest /d /Page 1 /View [/FitR 0 0 100] /DEST pdfmark", "DEST d page=1 XYZ(- - -)"},
      {"[ /Dest /d /Page 1 /View [/FitR 0 0 100 /x] /DEST pdfmark", "DEST d page=1 XYZ(- - -)"},
      {"[ /Dest /d /Page 1 /View [/FitR 1 2 3 4 5] /DEST pdfmark", "DEST d page=1 FitR(1 2 3 4)"},
      {"[ /Dest /d /Page 1 /View [/FitH] /DEST pdfmark", "DEST d page=1 FitH(-)"},
      {"[ /Dest /d /Page 1 /View [/FitH 7] /DEST pdfmark", "DEST d page=1 FitH(7)"},
      {"[ /Dest /d /Page 1 /View [/FitV 3] /DEST pdfmark", "DEST d page=1 FitV(3)"},
      {"[ /Dest /d /Page 1 /View [/FitBH null] /DEST pdfmark", "DEST d page=1 FitBH(-)"},
      {"[ /Dest /d /Page 1 /View [/FitBV 2] /DEST pdfmark", "DEST d page=1 FitBV(2)"},
      {"[ /Dest /d /Page 1 /View [/Fit 1 2] /DEST pdfmark", "DEST d page=1 Fit"},
      {"[ /Dest /d /Page 1 /View [/FitB] /DEST pdfmark", "DEST d page=1 FitB"},
      {"[ /Dest /d /Page 1 /View [/fit] /DEST pdfmark", "DEST d page=1 XYZ(- - -)"},
      {"[ /Dest /d /Page 1 /View [] /DEST pdfmark", "DEST d page=1 XYZ(- - -)"},
      {"[ /Dest /d /Page 1 /View [(Fit)] /DEST pdfmark", "DEST d page=1 XYZ(- - -)"},
      {"[ /Dest /d /Page 1 /View /Fit /DEST pdfmark", "DEST d page=1 XYZ(- - -)"},
      {"[ /Dest /d /Page 1 /View [/Fit] cvx /DEST pdfmark", "DEST d page=1 Fit"},
      {"[ /Dest /d /Page 1 /View [/FitH 4] 1 packedarray /DEST pdfmark", "DEST d page=1 XYZ(- - -)"},
      {"[ /Dest /d /Page 1 /View /FitH 4 2 packedarray /DEST pdfmark", "DEST d page=1 FitH(4)"},
  });
}

// Each row gives the keys between a fixed link prefix and the closing /ANN. An action is tried
// first, then /Dest or /Page: an unusable Launch falls back to /Dest /d. A first /Action of 5
// hides a later /Action, yet still gives way to /A. An action kind without a field form of its own
// is kept whole as "other", with its kind key and /Type removed.
TEST(Pdfmark, LinkTargetsAndActions) {
  const std::string link = "[ /Rect [0 0 1 1] /Subtype /Link ";
  const std::string tail = " /ANN pdfmark";
  const std::string ann = "ANN Link target=";
  // The annotation sits on page 1 here because a new interpreter has finished no pages and the
  // links give no /SrcPg.
  const std::string rest = " page=1 rect=0 0 1 1";
  // A link's /Page is where it leads; /SrcPg, else the page being drawn,
  // is where it is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/Action << /S /URI /URI (u) >> /Dest /d", "uri:u"},
      {"/Action << /S /Launch >> /Dest /d", "dest:d"},
      {"/Action << /S /GoTo /D [3 /Fit] >>", "goto:page:3:Fit"},
      {"/Action << /S /GoTo /D [0 /FitH 5] >>", "goto:page:0:FitH(5)"},
      {"/Action << /S /GoTo /D [3 /Nonsense] >>", "goto:page:3:XYZ(- - -)"},
      {"/Action << /S /GoTo /D (chap1) >>", "goto:dest:chap1"},
      {"/Action << /S /GoTo /D /chap2 >>", "goto:dest:chap2"},
      {"/Action << /S /Named /N /NextPage >>", "named:NextPage"},
      {"/Action << /S /Named /N (LastPage) >>", "named:LastPage"},
      {"/Action << /S /JavaScript /JS (app.alert(1)) >>", "js:app.alert(1)"},
      // The first /Action pair decides, and only a dictionary is one.
      {"/Action 5 /Action << /S /URI /URI (u) >> /Page 2", "page:2:XYZ(- - -)"},
      {"/Dest (s) /Dest /n", "dest:n"},
      {"/Dest 1 /Dest (s)", "dest:s"},
      {"/Page 4 /View [/FitB]", "page:4:FitB"},
      {"/Page 4 /SrcPg 2", "page:4:XYZ(- - -) page=2"},
      {"/Page 0", "page:0:XYZ(- - -)"},
      // The forms of the published pdfmark reference and of PDF itself.
      {"/Action << /Subtype /URI /URI (u) >>", "uri:u"},
      {"/A << /S /URI /URI (u) >> /Dest /d", "uri:u"},
      {"/Action 5 /A << /S /Named /N /PrevPage >>", "named:PrevPage"},
      {"/Action /Launch /File (x.pdf)", "launch:(x.pdf)"},
      {"/Action /Launch /File << /Type /Filespec /F (x.sh) >> /NewWindow true",
       "launch:<</F (x.sh) /Type /Filespec>>:new"},
      {"/Action /GoToR /File (o.pdf) /Page 2 /View [/Fit]", "gotor:(o.pdf):page:2:Fit"},
      {"/Action /GoToR /File (o.pdf) /Dest (c) /NewWindow false", "gotor:(o.pdf):dest:c:same"},
      {"/Action /GoToR /File (o.pdf) /Dest /c /Page 3", "gotor:(o.pdf):dest:c"},
      {"/Action /GoTo /Page 3 /View [/FitH 5]", "page:3:FitH(5)"},
      {"/Action << /S /Launch /F (a) /Win << /F (a.exe) >> >>", "other:Launch<</F (a) /Win <</F (a.exe)>>>>"},
      {"/Action << /Subtype /GoToR /F (o.pdf) /D [0 /Fit] /Type /Action >>", "other:GoToR<</D [0 /Fit] /F (o.pdf)>>"},
      {"/A << /S /SubmitForm /F (http://x/) /Flags 4 >>", "other:SubmitForm<</F (http://x/) /Flags 4>>"},
      {"/A << /S /JavaScript /JS {script} >>", "other:JavaScript<</JS {script}>>"},
      {"/Action << /S /GoTo /D [{Page 2} /Fit] >>", "goto:page:2:Fit"},
      {"/Action << /S /GoTo /D [{ThisPage} /XYZ 0 0 null] >>", "goto:page:1:XYZ(0 0 -)"},
      {"/Action << /S /GoTo /D [{NextPage} /Fit] >>", "goto:page:2:Fit"},
  };
  for (const auto& [keys, expected] : cases) {
    PdfmarkPs ps;
    // A row whose expected text already holds " page=" names the annotation's own page, so only
    // the rectangle is added; the others get the default page 1 as well. The search includes the
    // blank and the equals sign, so it does not match the "page:4" of a target.
    const std::string want = expected.find(" page=") == std::string::npos ? expected + rest : expected + " rect=0 0 1 1";
    EXPECT_EQ(ps.queued(link + keys + tail), ann + want) << keys;
  }
  // What gives no action or no target at all.
  const char* no_target[] = {
      "/Action << /S /GoTo /D [3] >>",
      "/Action << /S /GoTo /D [-1 /Fit] >>",
      "/Action << /S /GoTo /D [1.0 /Fit] >>",
      "/Action << /S /GoTo /D 3 >>",
      "/Action << /S /GoTo >>",
      "/Action << /S /URI /URI /u >>",
      "/Action << /S /JavaScript /JS /x >>",
      "/Action << /S /Named /N 1 >>",
      "/Action << /S (URI) /URI (u) >>",
      "/Action << /URI (u) >>",
      "/Action << /S /Bad >>",
      "/Action << /S /GoToR /F (x) >>",
      "/Action /Launch",
      "/Action /Launch /File 5",
      "/Action /GoToR /File (o.pdf)",
      "/Action /Article /File (o.pdf)",
      "/A 5",
      "/Page -1",
      "/Page 2.0",
      "",
  };
  // The annotation is still queued in these rows, just without a target. Page numbers must be
  // integers of 0 or more, so -1, 1.0 and 2.0 are refused, although 0 is accepted in the table
  // above.
  for (const char* keys : no_target) {
    PdfmarkPs ps;
    EXPECT_EQ(ps.queued(link + keys + tail), "ANN Link" + rest) << keys;
  }
}

// The page being drawn is one more than the number of finished pages: a count of 2 puts a mark on
// page 3.
TEST(Pdfmark, CurrentPage) {
  PdfmarkPs ps;
  EXPECT_EQ(ps.queued("[ /Rect [0 0 1 1] /Subtype /Text /ANN pdfmark"), "ANN Text open=false icon=Note page=1 rect=0 0 1 1");
  ps.ctx().pdfmarks.page_count = 2;
  EXPECT_EQ(ps.queued("[ /Rect [0 0 1 1] /Subtype /Text /ANN pdfmark"), "ANN Text open=false icon=Note page=3 rect=0 0 1 1");
  EXPECT_EQ(ps.queued("[ /CropBox [0 0 1 1] /PAGE pdfmark"), "PAGE page=3 crop=0 0 1 1");
  // A page fixed when the mark ran stays.
  ps.ctx().pdfmarks.page_count = 5;
  // Record 1 is the second annotation, made while the count was 2. It still says page 3 after the
  // count has moved to 5, so the number is settled when the mark runs and not when the record is
  // read.
  EXPECT_EQ(describe(ps.ctx().pdfmarks.records[1]), "ANN Text open=false icon=Note page=3 rect=0 0 1 1");
}

// Shows how far a damaged key reaches. A /Rect with three elements becomes 0 0 0 0, and a
// non-number in it counts as 0, but a /Rect that is missing drops the annotation. A colour needs
// three numbers and a fourth is ignored. A border needs three numbers; a bad dash array costs only
// the dash. For /Open, the name /true works like the boolean, while the name /false is passed
// over. For subtypes other than Link, /Page says where the annotation sits and goes before /SrcPg.
TEST(Pdfmark, Annotations) {
  run_cases({
      {"[ /Rect [0 0 100 20] /Subtype /Link /Dest /chap1 /ANN pdfmark",
       "ANN Link target=dest:chap1 page=1 rect=0 0 100 20"},
      {"[ /Rect [0 0 1] /Subtype /Text /ANN pdfmark", "ANN Text open=false icon=Note page=1 rect=0 0 0 0"},
      {"[ /Rect [10 10 (a) 20] /Subtype /Text /Open /true /Name /Key /ANN pdfmark",
       "ANN Text open=true icon=Key page=1 rect=10 10 0 20"},
      {"[ /Rect [0 0 1 1 9] /Subtype /Text /Open true /Name /Star /ANN pdfmark",
       "ANN Text open=true icon=Note page=1 rect=0 0 1 1"},
      {"[ /Rect [0 0 1 1] /Subtype /Text /Open /false /Open true /ANN pdfmark",
       "ANN Text open=true icon=Note page=1 rect=0 0 1 1"},
      {"[ /Rect [0 0 1 1] /Subtype /Text /Open (true) /Name /Comment /ANN pdfmark",
       "ANN Text open=false icon=Comment page=1 rect=0 0 1 1"},
      {"[ /Rect [2 1 0 -1] /Subtype /Text /Name /Insert /ANN pdfmark",
       "ANN Text open=false icon=Insert page=1 rect=2 1 0 -1"},
      // Every other kind keeps its keys as given.
      {"[ /Rect [0 0 10 10] /Subtype /Square /ANN pdfmark", "ANN Square page=1 rect=0 0 10 10"},
      {"[ /Rect [0 0 10 10] /Subtype /Highlight /QuadPoints [0 10 10 10 0 0 10 0] /Color [1 1 0] /CA 0.5 "
       "/Contents (c) /ANN pdfmark",
       "ANN Highlight page=1 rect=0 0 10 10 color=1 1 0 contents=c extra=<</CA 0.5r /QuadPoints [0 10 10 10 0 0 10 0]>>"},
      {"[ /Rect [0 0 10 10] /Subtype /Ink /InkList [[1 2 3 4]] /BS << /W 2 >> /ANN pdfmark",
       "ANN Ink page=1 rect=0 0 10 10 extra=<</BS <</W 2>> /InkList [[1 2 3 4]]>>"},
      {"[ /Rect [0 0 10 10] /Subtype /Stamp /Name /Approved /F 4 /ANN pdfmark",
       "ANN Stamp page=1 rect=0 0 10 10 extra=<</F 4 /Name /Approved>>"},
      // The first pair of a key wins; what the kind reads itself is not
      // copied.
      {"[ /Rect [0 0 1 1] /Subtype /Link /Dest /d /F 4 /F 5 /NM (n) /ANN pdfmark",
       "ANN Link target=dest:d page=1 rect=0 0 1 1 extra=<</F 4 /NM (n)>>"},
      {"[ /Rect [0 0 1 1] /Subtype /Square /IC [1 0 0] /_objdef {sq} /ANN pdfmark",
       "ANN Square page=1 rect=0 0 1 1 extra=<</IC [1 0 0]>> objdef=sq"},
      {"[ /Rect [0 0 1 1] /Subtype /Popup /Parent {sq} /P {ThisPage} /ANN pdfmark",
       "ANN Popup page=1 rect=0 0 1 1 extra=<</P {Page 1} /Parent {sq}>>"},
      {"[ /Rect [0 0 1 1] /Subtype () cvn /ANN pdfmark", ""},
      {"[ /Subtype /Text /ANN pdfmark", ""},
      {"[ /Rect [0 0 10 10] /Subtype (Text) /ANN pdfmark", ""},
      {"[ /Rect [0 0 10 10] /ANN pdfmark", ""},
      {"[ /Rect [0 0 10 10] /Subtype /Link /Page 0 /SrcPg 4 /ANN pdfmark",
       "ANN Link target=page:0:XYZ(- - -) page=4 rect=0 0 10 10"},
      {"[ /Rect [0 0 1 1] /Subtype /Text /Page 2 /SrcPg 4 /ANN pdfmark",
       "ANN Text open=false icon=Note page=2 rect=0 0 1 1"},
      {"[ /Rect [0 0 1 1] /Subtype /Text /SrcPg 0 /ANN pdfmark", "ANN Text open=false icon=Note page=1 rect=0 0 1 1"},
      {"[ /Rect [0 0 1 1] /Subtype /Link /H /O /Color [1 0 0 0.5] /ANN pdfmark",
       "ANN Link H=O page=1 rect=0 0 1 1 color=1 0 0"},
      {"[ /Rect [0 0 1 1] /Subtype /Link /H /X /Color [0.5] /ANN pdfmark", "ANN Link page=1 rect=0 0 1 1"},
      {"[ /Rect [0 0 1 1] /Subtype /Link /Color [1 (a) 0] /ANN pdfmark", "ANN Link page=1 rect=0 0 1 1"},
      {"[ /Rect [0 0 1 1] /Subtype /Link /Border [0 0 2] /ANN pdfmark", "ANN Link page=1 rect=0 0 1 1 border=0 0 2"},
      {"[ /Rect [0 0 1 1] /Subtype /Link /Border [0 0 1 [3 2]] /ANN pdfmark",
       "ANN Link page=1 rect=0 0 1 1 border=0 0 1 dash=[3 2]"},
      {"[ /Rect [0 0 1 1] /Subtype /Link /Border [0 0 1 []] /ANN pdfmark",
       "ANN Link page=1 rect=0 0 1 1 border=0 0 1 dash=[]"},
      {"[ /Rect [0 0 1 1] /Subtype /Link /Border [0 0 1 [3 /x]] /ANN pdfmark",
       "ANN Link page=1 rect=0 0 1 1 border=0 0 1"},
      {"[ /Rect [0 0 1 1] /Subtype /Link /Border [0 0 1 5] /ANN pdfmark", "ANN Link page=1 rect=0 0 1 1 border=0 0 1"},
      {"[ /Rect [0 0 1 1] /Subtype /Link /Border [0 0] /ANN pdfmark", "ANN Link page=1 rect=0 0 1 1"},
      {"[ /Rect [0 0 1 1] /Subtype /Link /Border [0 /a 2] /ANN pdfmark", "ANN Link page=1 rect=0 0 1 1"},
      {"[ /Rect [0 0 1 1] /Subtype /FreeText /DA (/Helv 12 Tf) /Q 2 /Title (t) /Contents (c) /ANN pdfmark",
       "ANN FreeText DA=/Helv 12 Tf Q=2 page=1 rect=0 0 1 1 title=t contents=c"},
      {"[ /Rect [0 0 1 1] /Subtype /FreeText /Q -1 /ANN pdfmark", "ANN FreeText page=1 rect=0 0 1 1"},
  });
}

// A widget without a field name is dropped, and an empty name counts as none. A name in /T goes
// before a string, even when the string comes first: "/T (s) /T /n" gives n. In /Opt the unusable
// elements are skipped one at a time, and a list with nothing usable counts as absent. A /V array
// with one non-string is refused whole, and the later /V (x) is not tried. Unlike FreeText, a
// widget keeps a negative /Q.
TEST(Pdfmark, Widgets) {
  // The rows below take c_str() of temporary strings built from this prefix. That holds because
  // the temporaries live until the end of the whole run_cases statement; moving the table into a
  // variable of its own would leave the pointers dangling.
  const std::string w = "[ /Rect [0 0 1 1] /Subtype /Widget ";
  run_cases({
      {(w + "/T (f) /Q -1 /ANN pdfmark").c_str(), "ANN Widget T=f Q=-1 page=1 rect=0 0 1 1"},
      {(w + "/T () /ANN pdfmark").c_str(), ""},
      {(w + "/ANN pdfmark").c_str(), ""},
      {(w + "/T /name.sub /ANN pdfmark").c_str(), "ANN Widget T=name.sub page=1 rect=0 0 1 1"},
      {(w + "/T (s) /T /n /ANN pdfmark").c_str(), "ANN Widget T=n page=1 rect=0 0 1 1"},
      {(w + "/T (f) /Opt [(a) [(b) (B)] [(c)] 5 [(d) 7]] /ANN pdfmark").c_str(),
       "ANN Widget T=f Opt=a/a;b/B; page=1 rect=0 0 1 1"},
      {(w + "/T (f) /Opt [5 /x] /ANN pdfmark").c_str(), "ANN Widget T=f page=1 rect=0 0 1 1"},
      {(w + "/T (f) /Opt [] /ANN pdfmark").c_str(), "ANN Widget T=f page=1 rect=0 0 1 1"},
      {(w + "/T (f) /FT /Btn /ANN pdfmark").c_str(), "ANN Widget T=f FT=Btn page=1 rect=0 0 1 1"},
      {(w + "/T (f) /FT /Button /ANN pdfmark").c_str(), "ANN Widget T=f page=1 rect=0 0 1 1"},
      {(w + "/T (f) /V (x) /DV /Off /ANN pdfmark").c_str(), "ANN Widget T=f V=(x) DV=/Off page=1 rect=0 0 1 1"},
      {(w + "/T (f) /V [(a) (b)] /DV [] /ANN pdfmark").c_str(), "ANN Widget T=f V=[a b] DV=[] page=1 rect=0 0 1 1"},
      {(w + "/T (f) /V [(a) /b] /V (x) /DV 3 /ANN pdfmark").c_str(), "ANN Widget T=f page=1 rect=0 0 1 1"},
      {(w + "/T (f) /Ff 4096 /MaxLen -3 /DA (d) /ANN pdfmark").c_str(),
       "ANN Widget T=f Ff=4096 MaxLen=-3 DA=d page=1 rect=0 0 1 1"},
  });
}

// The title must be a string, so /Title /A queues nothing. /Count may be negative, but an
// /OutlineLevel of 0 and an /F of -1 are dropped while the entry itself stays. An action goes
// before /Dest here as it does for links.
TEST(Pdfmark, Outlines) {
  run_cases({
      {"[ /Title (Ch 1) /Count -2 /Page 3 /View [/Fit] /OUT pdfmark",
       "OUT title=Ch 1 target=page:3:Fit count=-2"},
      {"[ /Title (A) /OutlineLevel 0 /F -1 /OUT pdfmark", "OUT title=A"},
      {"[ /Title (A) /OutlineLevel 2 /F 3 /Color [0 0.5 1] /OUT pdfmark", "OUT title=A level=2 color=0 0.5 1 flags=3"},
      {"[ /Title (A) /Dest /d /Action << /S /URI /URI (u) >> /OUT pdfmark", "OUT title=A target=uri:u"},
      {"[ /Title /A /OUT pdfmark", ""},
  });
}

// The name is the one required key. It may be a name or a string, and an empty one still makes a
// record, which is why two blanks follow DEST in those rows. A missing or unusable page or view
// falls back to a default.
TEST(Pdfmark, Dests) {
  run_cases({
      // Without a page number of 1 or more, the page being drawn.
      {"[ /Dest /d1 /Page 0 /DEST pdfmark", "DEST d1 page=1 XYZ(- - -)"},
      {"[ /Dest /d1 /DEST pdfmark", "DEST d1 page=1 XYZ(- - -)"},
      {"[ /Dest /d1 /Page 2.0 /DEST pdfmark", "DEST d1 page=1 XYZ(- - -)"},
      {"[ /Dest /d1 /View [/XYZ 0 700 null] /DEST pdfmark", "DEST d1 page=1 XYZ(0 700 -)"},
      {"[ /Page 2 /DEST pdfmark", ""},
      {"[ /Dest (d1) /Page 2 /DEST pdfmark", "DEST d1 page=2 XYZ(- - -)"},
      {"[ /Dest () /Page 2 /DEST pdfmark", "DEST  page=2 XYZ(- - -)"},
      {"[ /Dest () cvn /Page 2 /View [/Fit] /DEST pdfmark", "DEST  page=2 Fit"},
  });
}

// A mark is queued only when it changes something, so a bare /PAGE gives no record. Boxes need
// four numbers; /Rotate needs an integer but its value is not checked, so 45 is kept. An integer
// /Page settles the page even when it is out of range: /Page 0 /SrcPg 4 means the current page, 1.
// A real such as 2.0 is passed over, and /SrcPg 4 decides.
TEST(Pdfmark, PageOverrides) {
  run_cases({
      {"[ /PAGES pdfmark", ""},
      {"[ /PAGE pdfmark", ""},
      {"[ /Rotate 90 /PAGES pdfmark", "PAGES rotate=90"},
      {"[ /Rotate 45 /PAGE pdfmark", "PAGE page=1 rotate=45"},
      {"[ /Rotate 90.0 /PAGE pdfmark", ""},
      {"[ /CropBox [0 0 612] /PAGE pdfmark", ""},
      {"[ /CropBox [0 0 612 /x] /PAGE pdfmark", ""},
      {"[ /CropBox [0 0 10 10] /Page 0 /SrcPg 4 /PAGE pdfmark", "PAGE page=1 crop=0 0 10 10"},
      {"[ /CropBox [0 0 10 10] /Page 2.0 /SrcPg 4 /PAGE pdfmark", "PAGE page=4 crop=0 0 10 10"},
      {"[ /CropBox [0 0 10 10] /SrcPg 4 /PAGE pdfmark", "PAGE page=4 crop=0 0 10 10"},
      {"[ /CropBox [0 0 10 10] /SrcPg -4 /PAGE pdfmark", "PAGE page=1 crop=0 0 10 10"},
      {"[ /CropBox [0 0 10 10] /Page 3 /PAGES pdfmark", "PAGES crop=0 0 10 10"},
      {"[ /BleedBox [1 2 3 4 5] /TrimBox [1 2 3 4] /ArtBox [0.5 0 1 1] /PAGE pdfmark",
       "PAGE page=1 bleed=1 2 3 4 trim=1 2 3 4 art=0.5 0 1 1"},
      {"[ /AA << /O << /S /URI /URI (u) >> >> /PAGE pdfmark", "PAGE page=1 open=uri:u"},
      {"[ /AA << /O << /S /Bad >> /C << /S /Named /N /Close >> >> /PAGES pdfmark", "PAGES close=named:Close"},
      {"[ /AA << /O 5 >> /PAGE pdfmark", ""},
      {"[ /AA 5 /AA << /O << /S /URI /URI (u) >> >> /PAGE pdfmark", ""},
  });
}

// The data must be a string and the first /DataSource decides, so 1 followed by (x) embeds
// nothing. Empty data is fine and gives bytes=0, while an empty file name is refused.
TEST(Pdfmark, Embeds) {
  run_cases({
      {"[ /FS (a.txt) /DataSource (hello) /EMBED pdfmark", "EMBED a.txt bytes=5"},
      {"[ /FS () /DataSource (hello) /EMBED pdfmark", ""},
      {"[ /FS (a.txt) /DataSource currentfile /EMBED pdfmark", ""},
      {"[ /FS (a.txt) /EMBED pdfmark", ""},
      {"[ /FS (a.txt) /DataSource 1 /DataSource (x) /EMBED pdfmark", ""},
      {"[ /FS /b.bin /DataSource () /UF (\\303\\251.bin) /Desc (d) /AFRelationship /Data /MIMEType (text/plain) "
       "/EMBED pdfmark",
       "EMBED b.bin bytes=0 UF=\xC3\xA9.bin Desc=d AF=Data MIME=text/plain"},
  });
  // The table shows only lengths, so the content is compared here. The bytes E9 00 FF would change
  // under the text rule and a C string would end at the zero, so equality proves that the data
  // passes through untouched.
  PdfmarkPs ps;
  ASSERT_EQ(ps.queued("[ /FS (z) /DataSource (\\351\\000\\377) /EMBED pdfmark"), "EMBED z bytes=3");
  // Refers into the record queue, so no further mark may run on this interpreter while the
  // reference is in use: a growing queue could move its records.
  const auto& e = std::get<EmbedRecord>(ps.ctx().pdfmarks.records.back().v);
  EXPECT_EQ(e.data, (MarkBytes{0xE9, 0x00, 0xFF}));
}

// Unlike most kinds, a mark with no usable key still gives a record. A date stays as typed, even
// "yesterday". /Trapped is read strictly and must be one of its own names, so the boolean true is
// refused, and /true followed by /False gives nothing.
TEST(Pdfmark, DocInfo) {
  run_cases({
      {"[ /DOCINFO pdfmark", "DOCINFO"},
      {"[ /CreationDate (yesterday) /Trapped true /DOCINFO pdfmark", "DOCINFO CreationDate=yesterday"},
      {"[ /Title (t) /Author (a) /Subject (s) /Keywords (k) /Creator (c) /Producer (p) /ModDate (D:2020) "
       "/Trapped /Unknown /DOCINFO pdfmark",
       "DOCINFO Title=t Author=a Subject=s Keywords=k Creator=c Producer=p ModDate=D:2020 Trapped=2"},
      {"[ /Trapped /true /Trapped /False /DOCINFO pdfmark", "DOCINFO"},
      {"[ /Title /t /DOCINFO pdfmark", "DOCINFO"},
  });
}

// Booleans here are read leniently: /HideToolbar 1 /HideToolbar false gives false. Names such as
// /PageLayout /Whatever are kept without a check. One unusable element refuses the whole /CO
// array, in contrast to /Opt, where such elements are skipped. Integers are not taken from reals,
// so /SigFlags 3.0 is dropped and /Q -2 remains.
TEST(Pdfmark, MetadataViewerPrefsAndForms) {
  run_cases({
      {"[ /Metadata 5 /Metadata pdfmark", ""},
      {"[ /Metadata (x) /Metadata pdfmark", "Metadata <78>"},
      {"[ /Metadata 5 /Metadata (y) /Metadata pdfmark", "Metadata <79>"},
      {"[ /PageMode /UseOutlines /VIEWERPREFERENCES pdfmark", "VIEWERPREFERENCES PageMode=UseOutlines"},
      {"[ /HideToolbar 1 /VIEWERPREFERENCES pdfmark", ""},
      {"[ /HideToolbar 1 /HideToolbar false /FitWindow true /Direction /R2L /PageLayout /Whatever "
       "/VIEWERPREFERENCES pdfmark",
       "VIEWERPREFERENCES HideToolbar=false FitWindow=true Direction=R2L PageLayout=Whatever"},
      {"[ /HideMenubar true /HideWindowUI false /CenterWindow true /DisplayDocTitle true "
       "/NonFullScreenPageMode /UseThumbs /VIEWERPREFERENCES pdfmark",
       "VIEWERPREFERENCES HideMenubar=true HideWindowUI=false CenterWindow=true DisplayDocTitle=true "
       "NonFullScreenPageMode=UseThumbs"},
      {"[ /CO [/f1 (f2) 3] /FORM pdfmark", ""},
      {"[ /CO [/f1 (f2)] /FORM pdfmark", "FORM CO=[f1 f2]"},
      {"[ /CO [] /FORM pdfmark", "FORM CO=[]"},
      {"[ /FORM pdfmark", ""},
      {"[ /NeedAppearances 1 /NeedAppearances true /SigFlags 3 /DA (d) /Q 1 /FORM pdfmark",
       "FORM NeedAppearances=true SigFlags=3 DA=d Q=1"},
      {"[ /SigFlags 3.0 /Q -2 /FORM pdfmark", "FORM Q=-2"},
  });
}

// The title has to be a copy made when the mark runs. The first program overwrites the string's
// first character and then restores to a state before it existed; the second only overwrites it. A
// record that shared the string's storage would show Xbc, or storage that is gone.
TEST(Pdfmark, RecordsOutliveTheirStrings) {
  PdfmarkPs ps;
  EXPECT_EQ(ps.queued("save /s (abc) def [ /Title s /OUT pdfmark s 0 (X) putinterval restore"), "OUT title=abc");
  EXPECT_EQ(ps.queued("/s (abc) def [ /Title s /OUT pdfmark s 0 (X) putinterval"), "OUT title=abc");
  // Looks at the first record again after another program has run: neither the restore nor the
  // later mark has touched it.
  EXPECT_EQ(describe(ps.ctx().pdfmarks.records.at(0)), "OUT title=abc");
}


// A /PUT to a predefined object becomes an ordinary record of the matching kind: {Catalog} a
// CATALOG, {DocInfo} a DOCINFO and a page object a PAGE. Keys with a field of their own go there
// and the rest into extra, so /Rotate and /Trans end up in different places. {Page 3} and {Page3}
// mean the same page. {PrevPage} gives nothing on the first page, as there is no page before it.
TEST(Pdfmark, DocViewCatalogAndPagePuts) {
  run_cases({
      {"[ /PageMode /UseOutlines /Page 2 /View [/Fit] /DOCVIEW pdfmark",
       "DOCVIEW PageMode=UseOutlines target=page:2:Fit"},
      {"[ /Dest /intro /DOCVIEW pdfmark", "DOCVIEW target=dest:intro"},
      {"[ /Action << /S /URI /URI (u) >> /DOCVIEW pdfmark", "DOCVIEW target=uri:u"},
      {"[ /OpenAction [{Page 3} /FitH 100] /DOCVIEW pdfmark", "DOCVIEW open=[{Page 3} /FitH 100]"},
      {"[ /DOCVIEW pdfmark", ""},
      {"[ /PageMode (UseOutlines) /DOCVIEW pdfmark", ""},
      // What {Catalog} and {DocInfo} take: page labels, and keys of their own.
      {"[ {Catalog} << /PageLabels << /Nums [0 << /S /r >> 4 << /S /D /St 1 >>] >> >> /PUT pdfmark",
       "CATALOG <</PageLabels <</Nums [0 <</S /r>> 4 <</S /D /St 1>>]>>>>"},
      {"[ {DocInfo} << /Title (T) /Company (C) >> /PUT pdfmark", "DOCINFO Title=T extra=<</Company (C)>>"},
      {"[ /Title (T) /Company (C) /Company (D) /DOCINFO pdfmark", "DOCINFO Title=T extra=<</Company (C)>>"},
      {"[ {Catalog} 5 /PUT pdfmark", ""},
      // A page takes the keys of a PAGE mark for it.
      {"[ {ThisPage} << /Trans << /S /Dissolve >> /Rotate 90 >> /PUT pdfmark",
       "PAGE page=1 rotate=90 extra=<</Trans <</S /Dissolve>>>>"},
      {"[ {Page 3} << /CropBox [0 0 10 10] >> /PUT pdfmark", "PAGE page=3 crop=0 0 10 10"},
      {"[ {Page3} << /Dur 5 >> /PUT pdfmark", "PAGE page=3 extra=<</Dur 5>>"},
      {"[ {PrevPage} << /Dur 5 >> /PUT pdfmark", ""},
      {"[ /Trans << /S /Wipe >> /PAGE pdfmark", "PAGE page=1 extra=<</Trans <</S /Wipe>>>>"},
      {"[ /Dur 2 /PAGES pdfmark", "PAGES extra=<</Dur 2>>"},
  });
  PdfmarkPs ps;
  // With four pages finished, the current one is 5, so {PrevPage} is 4 and {NextPage} is 6. Both
  // marks run in one program, which is why the expected text has two lines.
  ps.ctx().pdfmarks.page_count = 4;
  EXPECT_EQ(ps.queued("[ {PrevPage} << /Dur 1 >> /PUT pdfmark [ {NextPage} << /Dur 2 >> /PUT pdfmark"),
            "PAGE page=4 extra=<</Dur 1>>\nPAGE page=6 extra=<</Dur 2>>");
}

// Text form of a named object, with just the parts its kind uses: elements for an array, the
// dictionary for a dict or stream, the data for a stream and the record number for an annotation.
std::string named_object(const NamedObject& o) {
  // Indexed by NamedObjectKind, so the order has to follow its enumerators.
  static constexpr const char* kKinds[] = {"dict", "array", "stream", "annotation"};
  std::string r = kKinds[static_cast<int>(o.kind)];
  if (o.kind == NamedObjectKind::Array) r += " " + mark_value(MarkValue{o.array});
  if (o.kind != NamedObjectKind::Array && o.kind != NamedObjectKind::Annotation) r += " " + mark_dict(o.dict);
  if (o.kind == NamedObjectKind::Stream) r += " (" + std::string(o.data.begin(), o.data.end()) + ")";
  if (o.closed) r += " closed";
  // An annotation keeps its content in the record queue; the named object holds the index of that
  // record and is how a later /PUT finds it.
  if (o.kind == NamedObjectKind::Annotation) r += " record " + std::to_string(o.record);
  return r;
}

// Runs the life of each object kind in one program, because the effect of a step depends on the
// steps before it. In {d} the later /A replaces the earlier one, unlike repeated keys in a single
// mark, where the first wins.
TEST(Pdfmark, NamedObjects) {
  PdfmarkPs ps;
  // For {a}, index 2 is set first, /APPEND adds (y) as the fourth element and /PUTINTERVAL fills
  // the first two, giving [1 2 /x (y)]. {s} receives "abc" and then what the filter reads from the
  // program itself up to %EOD, which is "def" and a newline. The line breaks around that data are
  // therefore part of the test. {d} refers to {a} before {a} is defined, so a reference is kept by
  // name.
  const std::string program =
      "[ /_objdef {d} /type /dict /OBJ pdfmark\n"
      "[ {d} << /A 1 /B {a} >> /PUT pdfmark [ {d} << /A (one) >> /PUT pdfmark\n"
      "[ /_objdef {a} /type /array /OBJ pdfmark\n"
      "[ {a} 2 /x /PUT pdfmark [ {a} (y) /APPEND pdfmark [ {a} 0 [1 2] /PUTINTERVAL pdfmark\n"
      "[ /_objdef {s} /type /stream /OBJ pdfmark\n"
      "[ {s} (abc) /PUT pdfmark [ {s} << /Type /EmbeddedFile >> /PUT pdfmark\n"
      "[ {s} currentfile 0 (%EOD) /SubFileDecode filter /PUT pdfmark\ndef\n%EOD\n"
      "[ {s} /CLOSE pdfmark [ {s} (more) /PUT pdfmark [ {s} << /Subtype (text/plain) cvn >> /PUT pdfmark\n"
      "[ /Rect [0 0 1 1] /Subtype /Text /_objdef {note} /ANN pdfmark\n"
      "[ {note} << /Popup {pop} >> /PUT pdfmark\n";
  // The /Popup key was put after the annotation had been queued, and it appears in that record's
  // extra keys rather than in a new record.
  EXPECT_EQ(ps.queued(program), "ANN Text open=false icon=Note page=1 rect=0 0 1 1 extra=<</Popup {pop}>> objdef=note");
  std::string objects;
  // Relies on the container giving the objects in name order, which is the order of the expected
  // text.
  for (const auto& [name, o] : ps.ctx().pdfmarks.named_objects) objects += name + ": " + named_object(o) + "\n";
  EXPECT_EQ(objects,
            "a: array [1 2 /x (y)]\n"
            "d: dict <</A (one) /B {a}>>\n"
            "note: annotation record 0\n"
            "s: stream <</Subtype /text/plain /Type /EmbeddedFile>> (abcdef\n) closed\n");
  // Closing a stream stops further data but not further dictionary keys: "(more)" is refused with
  // this warning, while the /Subtype put after it is accepted.
  EXPECT_EQ(ps.warnings(), "warning: pdfmark /PUT: {s} is closed");
}

// Every mark that cannot be used says why, once; one that is used with a
// key left out says which.
TEST(Pdfmark, UnusableMarksWarn) {
  // The whole set of warnings is compared, so a row also fails when an extra one appears. The row
  // that repeats "[ /OUT pdfmark" expects a single line, since the same warning is not given
  // twice. The last row runs two good marks and expects silence.
  const struct {
    const char* program;
    const char* warnings;
  } cases[] = {
      {"[ /Title (x) /out pdfmark", "warning: pdfmark /out: no such kind"},
      {"[ /Title (x) () cvn pdfmark", "warning: pdfmark /: no such kind"},
      {"[ /OUT pdfmark [ /OUT pdfmark", "warning: pdfmark /OUT: no /Title string"},
      {"[ /Rect 5 /Subtype /Link /ANN pdfmark", "warning: pdfmark /ANN: no /Rect array"},
      {"[ /Rect [0 0 1 1] /ANN pdfmark", "warning: pdfmark /ANN: no /Subtype name"},
      {"[ /Rect [0 0 1 1] /Subtype /Widget /ANN pdfmark", "warning: pdfmark /ANN: a Widget needs a field name /T"},
      {"[ /Rect [0 0 1 1] /Subtype /Text /_objdef (x) /ANN pdfmark",
       "warning: pdfmark /ANN: /_objdef needs an object name in braces"},
      {"[ /Dest 5 /Page 1 /DEST pdfmark", "warning: pdfmark /DEST: no /Dest name or string"},
      {"[ /FS (a) /EMBED pdfmark", "warning: pdfmark /EMBED: no /DataSource string"},
      {"[ /FS << /Type /Filespec >> /EMBED pdfmark", "warning: pdfmark /EMBED: no /Name, and no file name in /FS"},
      {"[ /Metadata 5 /Metadata pdfmark", "warning: pdfmark /Metadata: no /Metadata string"},
      {"[ /PAGE pdfmark", "warning: pdfmark /PAGE: no usable page key"},
      {"[ /FORM pdfmark", "warning: pdfmark /FORM: none of /NeedAppearances, /SigFlags, /CO, /DA and /Q is usable"},
      {"[ /VIEWERPREFERENCES pdfmark", "warning: pdfmark /VIEWERPREFERENCES: no usable key"},
      {"[ /_objdef {x} /type /set /OBJ pdfmark", "warning: pdfmark /OBJ: /type must be /dict, /array or /stream"},
      {"[ /_objdef {Catalog} /type /dict /OBJ pdfmark", "warning: pdfmark /OBJ: {Catalog} is predefined"},
      {"[ /_objdef {x} /type /dict /OBJ pdfmark [ /_objdef {x} /type /array /OBJ pdfmark",
       "warning: pdfmark /OBJ: {x} is defined already"},
      {"[ {nothing} << >> /PUT pdfmark", "warning: pdfmark /PUT: {nothing} names no object"},
      {"[ (x) << >> /PUT pdfmark", "warning: pdfmark /PUT: the first operand must name an object in braces"},
      {"[ /_objdef {x} /type /dict /OBJ pdfmark [ {x} 5 /PUT pdfmark",
       "warning: pdfmark /PUT: the value must be a dictionary"},
      {"[ /_objdef {x} /type /dict /OBJ pdfmark [ {x} /APPEND pdfmark", "warning: pdfmark /APPEND: {x} is no array"},
      {"[ /_objdef {x} /type /array /OBJ pdfmark [ {x} -1 5 /PUT pdfmark",
       "warning: pdfmark /PUT: the index must be an integer of 0 or more"},
      {"[ /_objdef {x} /type /array /OBJ pdfmark [ {x} 2000000 5 /PUT pdfmark",
       "warning: pdfmark /PUT: the array is too large"},
      {"[ /_objdef {x} /type /array /OBJ pdfmark [ {x} /CLOSE pdfmark", "warning: pdfmark /CLOSE: {x} is no stream"},
      // An action that cannot be used leaves the mark its other keys.
      {"[ /Rect [0 0 1 1] /Subtype /Link /Action << /S /Bogus >> /ANN pdfmark",
       "warning: pdfmark /ANN: /Action left out: no action kind /Bogus"},
      {"[ /Title (x) /Action << /Subtype /Launch >> /OUT pdfmark",
       "warning: pdfmark /OUT: /Action left out: /Launch lacks what it needs"},
      {"[ /Title (x) /A << /S /GoToR /F (a.pdf) >> /OUT pdfmark",
       "warning: pdfmark /OUT: /A left out: /GoToR lacks what it needs"},
      {"[ /Title (x) /A << /URI (u) >> /OUT pdfmark", "warning: pdfmark /OUT: /A left out: no /S name"},
      {"[ /Title (x) /Action /Launch /OUT pdfmark",
       "warning: pdfmark /OUT: /Action /Launch left out: no usable /File"},
      {"[ /Title (x) /Action /GoToR /File (a.pdf) /OUT pdfmark",
       "warning: pdfmark /OUT: /Action /GoToR left out: no usable /File, or no /Page or /Dest"},
      {"[ /Title (x) /Action /Fly /OUT pdfmark", "warning: pdfmark /OUT: /Action /Fly left out: no such action by name"},
      {"[ /Title (x) /Action 5 /OUT pdfmark",
       "warning: pdfmark /OUT: /Action left out: neither a dictionary nor a name"},
      {"[ /Page 1 /Rotate 90 /AA << /C << /S /Bogus >> >> /PAGE pdfmark",
       "warning: pdfmark /PAGE: /AA /C left out: no action kind /Bogus"},
      // A PostScript array that holds itself cannot be written.
      {"/a [0] def a 0 a put [ /Rect [0 0 1 1] /Subtype /Square /IC a /ANN pdfmark",
       "warning: pdfmark /ANN: /IC left out: the values are nested too deeply"},
      {"[ /Rect [0 0 1 1] /Subtype /Square /X currentfile /ANN pdfmark",
       "warning: pdfmark /ANN: /X left out: a value PDF cannot hold"},
      {"[ /Rect [0 0 1 1] /Subtype /Text /_objdef {n} /ANN pdfmark [ /Rect [0 0 1 1] /Subtype /Text /_objdef {n} "
       "/ANN pdfmark",
       "warning: pdfmark /ANN: {n} is defined already; the annotation goes without the name"},
      {"[ /Title (x) /OUT pdfmark [ /Rect [0 0 1 1] /Subtype /Circle /ANN pdfmark", ""},
  };
  for (const auto& c : cases) {
    PdfmarkPs ps;
    // The stack and records are ignored here, as the other tests cover them. The new interpreter
    // for each row is needed because a warning already given would not be given again.
    ps.queued(c.program);
    EXPECT_EQ(ps.warnings(), c.warnings) << c.program;
  }
}

// Here /FS holds a file specification or names an object, and the data sits in a stream elsewhere,
// hence bytes=0. The file name comes from /Name when it is given, else from the specification,
// where /UF goes before /F: u.txt wins over f.txt. For /FS {spec} the name is looked up in the
// named dictionary, giving g.txt, while the record keeps the reference. A page object is no file
// specification, so that mark is dropped.
TEST(Pdfmark, AttachmentsAsFileSpecifications) {
  run_cases({
      {"[ /_objdef {f} /type /stream /OBJ pdfmark [ {f} (data) /PUT pdfmark "
       "[ /Name (n.txt) /FS << /Type /Filespec /F (f.txt) /EF << /F {f} >> >> /EMBED pdfmark",
       "EMBED n.txt bytes=0 spec=<</EF <</F {f}>> /F (f.txt) /Type /Filespec>>"},
      {"[ /FS << /Type /Filespec /F (f.txt) /UF (u.txt) >> /EMBED pdfmark",
       "EMBED u.txt bytes=0 spec=<</F (f.txt) /Type /Filespec /UF (u.txt)>>"},
      {"[ /_objdef {spec} /type /dict /OBJ pdfmark [ {spec} << /F (g.txt) >> /PUT pdfmark [ /FS {spec} /EMBED pdfmark",
       "EMBED g.txt bytes=0 spec={spec}"},
      {"[ /Name (p) /FS {ThisPage} /EMBED pdfmark", ""},
  });
}

// Rectangles are given in the current user space and kept in default user
// space; the other values stay as given.
TEST(Pdfmark, RectanglesInDefaultUserSpace) {
  // With the scale set before the translation, x = 0 becomes (0 + 10) * 2 = 20 and x = 5 becomes
  // 30. Under the rotation (10, 20) goes to (-20, 10), and the result is ordered again as lower
  // left and upper right: -20 0 0 10. The flipped matrix maps y to 100 - y, so 0 and 10 become 100
  // and 90 and are reordered too. When grestore has undone the scaling, the corners stay in the
  // order given, 2 1 0 -1.
  run_cases({
      {"2 2 scale 10 10 translate [ /Rect [0 0 5 5] /Subtype /Square /ANN pdfmark",
       "ANN Square page=1 rect=20 20 30 30"},
      {"90 rotate [ /Rect [0 0 10 20] /Subtype /Link /ANN pdfmark", "ANN Link page=1 rect=-20 0 0 10"},
      {"gsave 3 3 scale grestore [ /Rect [2 1 0 -1] /Subtype /Text /ANN pdfmark",
       "ANN Text open=false icon=Note page=1 rect=2 1 0 -1"},
      {"[1 0 0 -1 0 100] setmatrix [ /Rect [0 0 10 10] /Subtype /Widget /T (w) /ANN pdfmark",
       "ANN Widget T=w page=1 rect=0 90 10 100"},
  });
}

}  // namespace
