// pdfmarks written as the published pdfmark reference writes them, through
// the vorn executable, read back by outside readers (qpdf's JSON view,
// pdfinfo, pdfdetach) and by `vorn inspect`: actions of every form, named
// objects and the predefined names, DOCVIEW and page labels, attachments
// given as file specifications, annotations of every kind, the warning of a
// mark that cannot be used, UTF-16 titles, and numbers the format can hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text_pattern.h"
#include "e2e/json_value.h"
#include "e2e/pdf_checkers.h"
#include "e2e/png_e2e_util.h"
#include "e2e/run_vorn.h"

namespace {

using Json = vorn_test::JsonValue;
using png_e2e::PngDir;
using pdf_checkers::run_tool;

// run is filled in either case, while objects keeps its default when no job.pdf was written or
// qpdf's output did not parse. The values are in qpdf's JSON notation, which the expected strings
// below repeat: a text string starts with u:, a PDF name with /, and a reference is the bare
// string "5 0 R".
struct Job {
  vorn_test::RunResult run;
  Json objects;  // "obj:N 0 R" -> {"value": ...} or {"stream": ...}, and "trailer"
};

// Runs the program in pdf mode and reads job.pdf back with qpdf, which must
// find it free of errors.
Job run_job(const PngDir& dir, const std::string& program) {
  // The header is added here, so a test's program begins with its first mark. vorn runs inside the
  // folder on a relative name, and the readers below look for job.pdf in the same folder.
  dir.add("job.ps", "%!PS\n" + program);
  Job job;
  job.run = vorn_test::run_vorn({"--device", "pdf", "job.ps"}, "", dir.path);
  EXPECT_EQ(job.run.exit_code, 0) << job.run.err;
  // Google Test's ASSERT macros return without a value and so cannot stand in a function returning
  // a Job. The failure is recorded by hand and the half-filled job returned.
  if (!dir.has("job.pdf")) {
    ADD_FAILURE() << "no job.pdf: " << job.run.out << job.run.err;
    return job;
  }
  const auto check = run_tool("qpdf", {"--check", "job.pdf"}, dir.path);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  // qpdf reports on stderr what it had to repair or finds doubtful, so silence is required beside
  // the exit code.
  EXPECT_EQ(check.err, "");
  const auto json = run_tool("qpdf", {"--json=2", "--json-key=qpdf", "job.pdf"}, dir.path);
  EXPECT_EQ(json.exit_code, 0) << json.err;
  const Json doc = Json::parse(json.out);
  // The "qpdf" member is an array of two: element 0 describes the file, element 1 holds the
  // objects and the trailer.
  if (!doc.discarded()) job.objects = doc["qpdf"][1];
  return job;
}

// The value of an object, a reference "N 0 R" followed.
Json deref(Job& job, const Json& v) {
  // Compiled once, since every lookup comes through here. Only generation 0 is recognised; any
  // other string is handed back unchanged.
  static const vorn_test::TextPattern reference("[0-9]+ 0 R");
  if (v.is_string() && reference.matches(v.text())) {
    // A stream answers with its dictionary, so callers index it like any other object; its data
    // comes from stream_data. One step is followed: references inside the result stay strings and
    // need a deref of their own.
    const Json o = job.objects["obj:" + v.text()];
    return o.contains("stream") ? o["stream"]["dict"] : o["value"];
  }
  return v;
}

// The trailer wraps its dictionary in "value" just as an object does, so /Root is read from there
// and then followed.
Json catalog(Job& job) { return deref(job, job.objects["trailer"]["value"]["/Root"]); }

// The pages' references in order.
std::vector<std::string> pages(Job& job) {
  // The root's /Kids are taken to be the pages themselves; intermediate nodes of a deeper page
  // tree would be returned as if they were pages. The jobs here have three pages at most.
  std::vector<std::string> out;
  const Json tree = deref(job, catalog(job)["/Pages"]);
  for (const Json& k : tree["/Kids"].elements()) out.push_back(k.text());
  return out;
}

// The page counts from 0, and at() throws when the document has fewer pages. The annotations come
// in the order of /Annots, which the tests index by the order of their marks.
std::vector<Json> annotations(Job& job, std::size_t page) {
  std::vector<Json> out;
  // The reference is a plain string here and is wrapped as JSON so that deref can follow it.
  const Json page_dict = deref(job, Json(pages(job).at(page)));
  // A page without annotations may have no /Annots at all, which gives an empty list. The array is
  // read straight from the page dictionary, while each element may be a reference.
  if (page_dict.contains("/Annots"))
    for (const Json& a : page_dict.at("/Annots").elements()) out.push_back(deref(job, a));
  return out;
}

// The decoded data of a stream object.
std::string stream_data(const PngDir& dir, const std::string& ref) {
  // --show-object takes the bare object number, so "12 0 R" is cut at its first space to "12".
  // --filtered-stream-data undoes the stream's compression, so callers compare plain bytes.
  const auto r = run_tool(
      "qpdf", {"--show-object=" + ref.substr(0, ref.find(' ')), "--filtered-stream-data", "job.pdf"}, dir.path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// An action may be written as /Action or /A, as a dictionary with /Subtype or /S, or as a kind
// name with its keys beside it in the mark. Each must come out as one /A dictionary with /S and
// /Type. The expected strings list the keys alphabetically, not in the order the marks give them.
TEST(PdfmarkReaders, ActionsOfEveryFormOnLinksAndOutlines) {
  PngDir dir("pdfmark-readers-actions");
  // All links are marked before the first showpage and so belong to page 1. The second showpage
  // makes the page that {Page 2} and /Page 2 point to, so both are used before their target
  // exists.
  Job job = run_job(dir,
                    "[ /Rect [72 700 200 720] /Subtype /Link /Action << /Subtype /URI /URI (https://example.org/) >> "
                    "/ANN pdfmark\n"
                    "[ /Rect [72 680 200 695] /Subtype /Link /Action /Launch /File (notes.txt) /ANN pdfmark\n"
                    "[ /Rect [72 660 200 675] /Subtype /Link /Action /GoToR /File (other.pdf) /Page 3 "
                    "/View [/FitH 700] /ANN pdfmark\n"
                    "[ /Rect [72 640 200 655] /Subtype /Link /Action /GoToR /File (other.pdf) /Dest (chap2) "
                    "/NewWindow true /ANN pdfmark\n"
                    "[ /Rect [72 620 200 635] /Subtype /Link /A << /S /GoTo /D [{Page 2} /Fit] >> /ANN pdfmark\n"
                    // A link's /Page is where it leads: the link is on page 1.
                    "[ /Rect [72 600 200 615] /Subtype /Link /Page 2 /View [/Fit] /ANN pdfmark\n"
                    "[ /Rect [72 580 200 595] /Subtype /Link /Action << /S /Launch /F (run.sh) /NewWindow false >> "
                    "/ANN pdfmark\n"
                    "[ /Title (Home) /Action << /Subtype /URI /URI (https://example.org/) >> /OUT pdfmark\n"
                    "[ /Title (Other) /Action /GoToR /File (other.pdf) /Page 1 /OUT pdfmark\n"
                    "[ /Title (Send) /A << /S /SubmitForm /F (https://example.org/f) /Flags 4 >> /OUT pdfmark\n"
                    "showpage showpage\n");
  const std::vector<std::string> page_refs = pages(job);
  ASSERT_EQ(page_refs.size(), 2u);
  const std::vector<Json> links = annotations(job, 0);
  ASSERT_EQ(links.size(), 7u);
  std::vector<std::string> actions;
  // A link without /A is shown by its destination with "dest " in front, so a destination can't
  // pass for an action or the other way round.
  for (const Json& l : links) actions.push_back(l.contains("/A") ? l["/A"].dump() : "dest " + l["/Dest"].dump());
  EXPECT_EQ(actions[0], R"({"/S":"/URI","/Type":"/Action","/URI":"u:https://example.org/"})");
  EXPECT_EQ(actions[1], R"({"/F":"u:notes.txt","/S":"/Launch","/Type":"/Action"})");
  // A page of another file is its index there.
  EXPECT_EQ(actions[2], R"({"/D":[2,"/FitH",700],"/F":"u:other.pdf","/S":"/GoToR","/Type":"/Action"})");
  // The destination's name belongs to other.pdf, so it stays a string and is not resolved to a
  // page of this document.
  EXPECT_EQ(actions[3], R"({"/D":"u:chap2","/F":"u:other.pdf","/NewWindow":true,"/S":"/GoToR","/Type":"/Action"})");
  EXPECT_EQ(actions[4], R"({"/D":[")" + page_refs[1] + R"(","/Fit"],"/S":"/GoTo","/Type":"/Action"})");
  // /Page with /View and no action gives a plain /Dest, holding the reference of page 2 itself.
  EXPECT_EQ(actions[5], R"(dest [")" + page_refs[1] + R"(","/Fit"])");
  EXPECT_EQ(actions[6], R"({"/F":"u:run.sh","/NewWindow":false,"/S":"/Launch","/Type":"/Action"})");
  // The sixth link's /Page 2 must not have moved the link onto page 2.
  EXPECT_TRUE(annotations(job, 1).empty());

  const Json outlines = deref(job, catalog(job)["/Outlines"]);
  const Json first = outlines.at("/First");
  std::vector<std::string> items;
  // Outline items form a chain: /First leads to the first, and each names its follower in /Next
  // until one has none. Walking it checks the order as well as the content.
  for (Json item = deref(job, first);; item = deref(job, item["/Next"])) {
    items.push_back(item["/Title"].text() + " " + item["/A"].dump());
    if (!item.contains("/Next")) break;
  }
  // For the second item /Page 1 of the other file becomes index 0, and as the mark has no /View
  // the destination is /XYZ with three nulls, which leaves position and zoom as they are.
  EXPECT_EQ(items, (std::vector<std::string>{
                       R"(u:Home {"/S":"/URI","/Type":"/Action","/URI":"u:https://example.org/"})",
                       R"(u:Other {"/D":[0,"/XYZ",null,null,null],"/F":"u:other.pdf","/S":"/GoToR","/Type":"/Action"})",
                       R"(u:Send {"/F":"u:https://example.org/f","/Flags":4,"/S":"/SubmitForm","/Type":"/Action"})"}));
  EXPECT_EQ(job.run.err.find("warning"), std::string::npos) << job.run.err;
}

TEST(PdfmarkReaders, NamedObjectsAndThePredefinedNames) {
  PngDir dir("pdfmark-readers-objects");
  // Objects are named with /_objdef and filled by later marks. Everything up to the first showpage
  // concerns page 1; the /Text annotation and the two page marks after it are read while page 2 is
  // current, which decides what {ThisPage}, {PrevPage} and {NextPage} mean.
  Job job = run_job(dir,
                    // A reference may come before the object it names.
                    "[ /_objdef {box} /type /dict /OBJ pdfmark\n"
                    "[ {box} << /Kind (box) /Next {list} /Here {ThisPage} >> /PUT pdfmark\n"
                    "[ /_objdef {list} /type /array /OBJ pdfmark\n"
                    "[ {list} 0 (zero) /PUT pdfmark [ {list} (one) /APPEND pdfmark\n"
                    "[ {list} 2 [(two) (three)] /PUTINTERVAL pdfmark\n"
                    "[ /_objdef {data} /type /stream /OBJ pdfmark\n"
                    "[ {data} (stream data, ) /PUT pdfmark\n"
                    "[ {data} currentfile 0 (%EOD) /SubFileDecode filter /PUT pdfmark\n"
                    "and from the file\n"
                    "%EOD\n"
                    "[ {data} /CLOSE pdfmark\n"
                    "[ {Catalog} << /VornBox {box} /VornData {data} /VornInfo {DocInfo} >> /PUT pdfmark\n"
                    "[ /Rect [100 100 200 200] /Subtype /Square /_objdef {sq} /ANN pdfmark\n"
                    "[ /Rect [200 200 300 300] /Subtype /Popup /Parent {sq} /_objdef {pop} /ANN pdfmark\n"
                    "[ {sq} << /Popup {pop} >> /PUT pdfmark\n"
                    "showpage\n"
                    "[ /Rect [0 0 10 10] /Subtype /Text /P {ThisPage} /Prev {PrevPage} /Next {NextPage} "
                    "/Third {Page 3} /First {Page1} /ANN pdfmark\n"
                    "[ {PrevPage} << /Dur 3 >> /PUT pdfmark\n"
                    "[ {Page 3} << /Trans << /S /Wipe >> >> /PUT pdfmark\n"
                    "showpage showpage\n");
  const std::vector<std::string> p = pages(job);
  ASSERT_EQ(p.size(), 3u);
  Json cat = catalog(job);
  Json box = deref(job, cat["/VornBox"]);
  EXPECT_EQ(box["/Kind"], "u:box");
  EXPECT_EQ(box["/Here"], p[0]);
  // The array starts empty: index 0 is put, /APPEND adds index 1, and /PUTINTERVAL from index 2
  // adds two more, so it grows to four elements.
  EXPECT_EQ(deref(job, box["/Next"]).dump(), R"(["u:zero","u:one","u:two","u:three"])");
  // Each /PUT on a stream adds to its data: first the string, then what the filter reads from the
  // job itself. The filter stops at %EOD, so the newline before that marker is still part of the
  // data.
  EXPECT_EQ(stream_data(dir, cat["/VornData"].text()), "stream data, and from the file\n");
  // {DocInfo} must be the trailer's own /Info object, not a copy; equal references prove it.
  EXPECT_EQ(cat["/VornInfo"], job.objects["trailer"]["value"]["/Info"]);

  const std::vector<Json> first = annotations(job, 0);
  ASSERT_EQ(first.size(), 2u);
  const Json page1 = deref(job, Json(p[0]));
  EXPECT_EQ(first[0]["/Subtype"], "/Square");
  // The two annotations refer to each other, so each reference is compared with the page's /Annots
  // entry: {sq} and {pop} must name the very objects the page lists.
  EXPECT_EQ(first[0]["/Popup"], page1["/Annots"][1]);
  EXPECT_EQ(first[1]["/Parent"], page1["/Annots"][0]);
  // The mark was read during page 2, so {PrevPage} has to reach back to a page already finished by
  // showpage.
  EXPECT_EQ(page1["/Dur"], 3);

  const std::vector<Json> second = annotations(job, 1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]["/P"], p[1]);
  EXPECT_EQ(second[0]["/Prev"], p[0]);
  // {NextPage} and {Page 3} are written before page 3 is begun and must still end as its
  // reference.
  EXPECT_EQ(second[0]["/Next"], p[2]);
  EXPECT_EQ(second[0]["/Third"], p[2]);
  EXPECT_EQ(second[0]["/First"], p[0]);
  EXPECT_EQ(deref(job, Json(p[2]))["/Trans"].dump(), R"({"/S":"/Wipe"})");
  EXPECT_EQ(job.run.err.find("warning"), std::string::npos) << job.run.err;
}

TEST(PdfmarkReaders, DocViewAndPageLabels) {
  PngDir dir("pdfmark-readers-docview");
  // /PageMode is set twice and the later mark has to win. The page labels go in through {Catalog}
  // as a raw number tree whose keys are page indexes from 0.
  dir.add("job.ps", "%!PS\n"
                    "[ /PageMode /UseThumbs /VIEWERPREFERENCES pdfmark\n"
                    "[ /PageMode /UseOutlines /Page 2 /View [/FitH 500] /DOCVIEW pdfmark\n"
                    "[ {Catalog} << /PageLabels << /Nums [0 << /S /r >> 2 << /S /D /St 7 /P (A-) >>] >> >> "
                    "/PUT pdfmark\n"
                    "showpage showpage showpage\n");
  const auto run = vorn_test::run_vorn({"--device", "pdf", "job.ps"}, "", dir.path);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // This test reads qpdf's own view of labels and pages beside the objects, so it runs the tools
  // itself instead of calling run_job.
  const auto json =
      run_tool("qpdf", {"--json=2", "--json-key=pagelabels", "--json-key=pages", "--json-key=qpdf", "job.pdf"},
               dir.path);
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const Json doc = Json::parse(json.out);
  ASSERT_FALSE(doc.discarded());
  // The first range has no /St and so counts from 1, which qpdf fills in; the second keeps its
  // start of 7 and its prefix.
  EXPECT_EQ(doc["pagelabels"].dump(), R"([{"index":0,"label":{"/S":"/r","/St":1}},{"index":2,"label":{"/P":"u:A-","/S":"/D","/St":7}}])");
  std::string labels;
  for (const Json& page : doc["pages"].elements()) labels += page["label"].dump() + " ";
  // Pages 0 and 1 count on in the first range as 1 and 2; page 2 starts the second range at 7.
  EXPECT_EQ(labels, R"({"/S":"/r","/St":1} {"/S":"/r","/St":2} {"/P":"u:A-","/S":"/D","/St":7} )");
  // Only objects is filled, enough for catalog and pages; run stays empty and must not be
  // consulted.
  Job job;
  job.objects = doc["qpdf"][1];
  Json cat = catalog(job);
  EXPECT_EQ(cat["/PageMode"], "/UseOutlines");
  // The opening view becomes /OpenAction as a direct destination array, with /Page 2 resolved to
  // the second page's reference.
  EXPECT_EQ(cat["/OpenAction"].dump(), R"([")" + pages(job)[1] + R"(","/FitH",500])");
}

// A named destination without /Page (hyperref's, through dvips) is on the
// page being drawn, so that links and outline items to it lead there.
TEST(PdfmarkReaders, NamedDestinationsOfThePageBeingDrawn) {
  PngDir dir("pdfmark-readers-dests");
  // target is marked before the first showpage and p2 after it, so they belong to pages 1 and 2.
  // first is also marked during page 2, but its /Page 1 decides. A destination may be named by a
  // string and used by a name, as (p2) and /p2 are.
  dir.add("job.ps", "%!PS\n"
                    "[ /Dest /target /View [/XYZ 0 700 null] /DEST pdfmark\n"
                    "[ /Rect [72 600 300 630] /Border [0 0 1] /Dest /target /Subtype /Link /ANN pdfmark\n"
                    "showpage\n"
                    "[ /Dest (p2) /View [/Fit] /DEST pdfmark\n"
                    "[ /Dest /first /Page 1 /DEST pdfmark\n"
                    "[ /Title (Second) /Dest /p2 /OUT pdfmark\n"
                    "showpage\n");
  const auto converted = vorn_test::run_vorn({"--device", "pdf", "job.ps"}, "", dir.path);
  ASSERT_EQ(converted.exit_code, 0) << converted.err;
  EXPECT_EQ(converted.err.find("warning"), std::string::npos) << converted.err;
  const auto dests = run_tool("pdfinfo", {"-dests", "job.pdf"}, dir.path);
  ASSERT_EQ(dests.exit_code, 0) << dests.err;
  // first has no /View and so is listed as XYZ with three nulls, while target keeps the zero it
  // was given apart from its null zoom.
  EXPECT_EQ(dests.out, "Page  Destination                 Name\n"
                       "   1 [ XYZ null null null      ] \"first\"\n"
                       "   1 [ XYZ    0  700 null      ] \"target\"\n"
                       "   2 [ Fit                     ] \"p2\"\n");
}

TEST(PdfmarkReaders, AttachmentsGivenAsFileSpecifications) {
  PngDir dir("pdfmark-readers-embed");
  // One attachment is a full file specification whose /EF points to a stream built by marks, the
  // other a file name with its data in /DataSource. The type is made with cvn because a name
  // containing a slash cannot be typed directly: /text/plain would read as two names. /Size is 11
  // + 12 = 23 bytes, newlines included.
  Job job = run_job(dir,
                    "[ /_objdef {notes} /type /stream /OBJ pdfmark\n"
                    "[ {notes} (first line\\nsecond line\\n) /PUT pdfmark\n"
                    "[ {notes} << /Type /EmbeddedFile /Subtype (text/plain) cvn /Params << /Size 23 >> >> /PUT pdfmark\n"
                    "[ {notes} /CLOSE pdfmark\n"
                    "[ /Name (notes.txt) /FS << /Type /Filespec /F (notes.txt) /UF (notes.txt) /Desc (Notes) "
                    "/EF << /F {notes} >> >> /EMBED pdfmark\n"
                    "[ /FS (old.txt) /DataSource (old form) /EMBED pdfmark\n"
                    "showpage\n");
  (void)job;
  const auto list = run_tool("pdfdetach", {"-list", "job.pdf"}, dir.path);
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.out, "2 embedded files\n1: notes.txt\n2: old.txt\n");
  for (const auto& [index, text] : std::vector<std::pair<std::string, std::string>>{
           {"1", "first line\nsecond line\n"}, {"2", "old form"}}) {
    // Both turns save to the same out.bin, so the content is compared before the next one replaces
    // it. pdfdetach counts attachments from 1.
    const auto save = run_tool("pdfdetach", {"-save", index, "-o", "out.bin", "job.pdf"}, dir.path);
    EXPECT_EQ(save.exit_code, 0) << save.err;
    EXPECT_EQ(vorn_test::read_file(dir.path + "/out.bin"), text) << index;
  }
  const auto json = run_tool("qpdf", {"--json=2", "--json-key=attachments", "job.pdf"}, dir.path);
  const Json doc = Json::parse(json.out);
  ASSERT_FALSE(doc.discarded());
  EXPECT_EQ(doc["attachments"]["notes.txt"]["description"], "Notes");
  EXPECT_EQ(doc["attachments"]["notes.txt"]["streams"]["/F"]["mimetype"], "text/plain");
  const auto inspect = vorn_test::run_vorn({"inspect", "job.pdf"}, "", dir.path);
  // 23 B is the length of the two lines and 8 B that of "old form", for which the mark gives no
  // size and no type.
  EXPECT_NE(inspect.out.find("Embedded files: 2\n  - notes.txt (23 B, text/plain)\n  - old.txt (8 B)\n"),
            std::string::npos)
      << inspect.out;
}

TEST(PdfmarkReaders, AnnotationsOfEveryKindKeepTheirKeys) {
  PngDir dir("pdfmark-readers-annotations");
  // The scale of 2 applies to /Rect and /Border alone. /L, /Vertices, /QuadPoints and /InkList are
  // expected back unchanged, which is why the job writes them already doubled: the line's /L [60
  // 20 80 40] spans its /Rect [30 10 40 20] once that is scaled.
  Job job = run_job(
      dir,
      "[ /_objdef {clip} /type /stream /OBJ pdfmark [ {clip} (attached) /PUT pdfmark\n"
      // Rectangles and the lengths of borders are given in user space:
      // here twice the default.
      "2 2 scale\n"
      "[ /Rect [10 10 20 20] /Subtype /Square /IC [1 0 0] /Color [0 0 1] /Contents (square) "
      "/Border [0.5 0.25 1.5 [3 1]] /ANN pdfmark\n"
      "[ /Rect [20 10 30 20] /Subtype /Circle /BS << /W 3 /S /D /D [2 1] >> /ANN pdfmark\n"
      "[ /Rect [30 10 40 20] /Subtype /Line /L [60 20 80 40] /LE [/OpenArrow /None] /ANN pdfmark\n"
      "[ /Rect [40 10 50 20] /Subtype /Polygon /Vertices [80 20 100 20 90 40] /ANN pdfmark\n"
      "[ /Rect [50 10 60 20] /Subtype /Highlight /QuadPoints [100 40 120 40 100 20 120 20] /ANN pdfmark\n"
      "[ /Rect [60 10 70 20] /Subtype /Underline /QuadPoints [120 40 140 40 120 20 140 20] /ANN pdfmark\n"
      "[ /Rect [70 10 80 20] /Subtype /Ink /InkList [[140 20 150 30 160 20]] /ANN pdfmark\n"
      "[ /Rect [80 10 90 20] /Subtype /Stamp /Name /Approved /ANN pdfmark\n"
      "[ /Rect [90 10 100 20] /Subtype /FileAttachment /Name /PushPin "
      "/FS << /Type /Filespec /F (a.txt) /EF << /F {clip} >> >> /ANN pdfmark\n"
      "[ /Rect [100 10 110 20] /Subtype /Caret /Title (Me) /ANN pdfmark\n"
      "[ /Rect [110 10 120 20] /Subtype /Link /Dest /nowhere /F 4 /BS << /W 0 >> /ANN pdfmark\n"
      "showpage\n");
  const std::vector<Json> all = annotations(job, 0);
  ASSERT_EQ(all.size(), 11u);
  std::string rows;
  for (const Json& a : all) rows += a["/Subtype"].text() + " " + a["/Rect"].dump() + "\n";
  EXPECT_EQ(rows,
            "/Square [20,20,40,40]\n/Circle [40,20,60,40]\n/Line [60,20,80,40]\n/Polygon [80,20,100,40]\n"
            "/Highlight [100,20,120,40]\n/Underline [120,20,140,40]\n/Ink [140,20,160,40]\n/Stamp [160,20,180,40]\n"
            "/FileAttachment [180,20,200,40]\n/Caret [200,20,220,40]\n/Link [220,20,240,40]\n");
  EXPECT_EQ(all[0]["/IC"].dump(), "[1,0,0]");
  // The mark's /Color is written under the PDF key /C, as /Title of the caret below becomes /T.
  EXPECT_EQ(all[0]["/C"].dump(), "[0,0,1]");
  // Radii, width and dashes are all doubled: 0.5, 0.25, 1.5 and [3 1] become 1, 0.5, 3 and [6 2].
  EXPECT_EQ(all[0]["/Border"].dump(), "[1,0.5,3,[6,2]]");
  EXPECT_EQ(all[0]["/Contents"], "u:square");
  // Unlike /Border, a /BS dictionary passes through unscaled: its width stays 3 and its dashes [2
  // 1].
  EXPECT_EQ(all[1]["/BS"].dump(), R"({"/D":[2,1],"/S":"/D","/W":3})");
  EXPECT_EQ(all[2]["/L"].dump(), "[60,20,80,40]");
  EXPECT_EQ(all[2]["/LE"].dump(), R"(["/OpenArrow","/None"])");
  EXPECT_EQ(all[3]["/Vertices"].dump(), "[80,20,100,20,90,40]");
  EXPECT_EQ(all[4]["/QuadPoints"].dump(), "[100,40,120,40,100,20,120,20]");
  EXPECT_EQ(all[6]["/InkList"].dump(), "[[140,20,150,30,160,20]]");
  EXPECT_EQ(all[7]["/Name"], "/Approved");
  EXPECT_EQ(all[9]["/T"], "u:Me");
  EXPECT_EQ(all[10]["/F"], 4);
  // No mark defines this destination, yet the link keeps the name, written as a string.
  EXPECT_EQ(all[10]["/Dest"], "u:nowhere");
  // The way to the data is annotation, file specification, /EF, then the stream's reference, which
  // stream_data needs unfollowed.
  EXPECT_EQ(stream_data(dir, deref(job, all[8]["/FS"])["/EF"]["/F"].text()), "attached");

  const auto inspect = vorn_test::run_vorn({"inspect", "job.pdf"}, "", dir.path);
  EXPECT_NE(inspect.out.find("Annotations: 11\n  Page 1: "), std::string::npos) << inspect.out;
  // Each kind is searched for separately, so the order in which inspect lists them is left open.
  for (const char* kind : {"1 Square", "1 Circle", "1 Line", "1 Polygon", "1 Highlight", "1 Underline", "1 Ink",
                           "1 Stamp", "1 FileAttachment", "1 Caret", "1 Link"})
    EXPECT_NE(inspect.out.find(kind), std::string::npos) << kind << inspect.out;
}

// A mark that cannot be used says so in one line naming its kind, and the
// rest of the job is written.
TEST(PdfmarkReaders, UnusableMarksWarnOnceEach) {
  PngDir dir("pdfmark-readers-warnings");
  // The mark with /Rect 5 stands twice on purpose: the expected list holds its warning once, so an
  // identical line is not repeated.
  Job job = run_job(dir,
                    "[ /Title (lower case) /out pdfmark\n"
                    "[ /Rect 5 /Subtype /Link /ANN pdfmark\n"
                    "[ /Rect 5 /Subtype /Link /ANN pdfmark\n"
                    "[ {nothing} << /A 1 >> /PUT pdfmark\n"
                    "[ /Rect [0 0 10 10] /Subtype /Stamp /Popup {missing} /Far {Page 9} /ANN pdfmark\n"
                    // The entry stays, without the action it cannot use.
                    "[ /Title (kept) /Action << /S /Bogus >> /OUT pdfmark\n"
                    "showpage\n");
  std::vector<std::string> lines;
  for (const auto& m : vorn_test::TextPattern("warning: [^\n]*\n").every_match(job.run.err)) lines.push_back(m[0]);
  // The first four lines follow the order of the marks. The names inside the stamp come last,
  // after the later /OUT, because a value may name an object or page that is still to come.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "warning: pdfmark /out: no such kind\n",
                       "warning: pdfmark /ANN: no /Rect array\n",
                       "warning: pdfmark /PUT: {nothing} names no object\n",
                       "warning: pdfmark /OUT: /Action left out: no action kind /Bogus\n",
                       "warning: pdfmark /ANN: {Page 9} names no page of the document\n",
                       "warning: pdfmark /ANN: {missing} names no object\n",
                   }));
  const std::vector<Json> stamps = annotations(job, 0);
  // Both marks without a usable /Rect are gone, while the stamp stays and loses only the /Popup
  // that names nothing.
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_FALSE(stamps[0].contains("/Popup"));
  const Json kept = deref(job, deref(job, catalog(job)["/Outlines"])["/First"]);
  EXPECT_EQ(kept["/Title"], "u:kept");
  EXPECT_FALSE(kept.contains("/A"));
}

TEST(PdfmarkReaders, Utf16TitlesAreWrittenAsGiven) {
  PngDir dir("pdfmark-readers-utf16");
  // U+4E2D U+65E5 and U+1F600 behind the byte-order mark.
  Job job = run_job(dir,
                    "[ /Title (\\376\\377\\116\\055\\145\\345) /DOCINFO pdfmark\n"
                    "[ /Title (\\376\\377\\330\\075\\336\\000) /OUT pdfmark\n"
                    "showpage\n");
  const auto info = run_tool("pdfinfo", {"job.pdf"}, dir.path);
  // pdfinfo prints the title as UTF-8, three bytes for each of the two characters.
  EXPECT_NE(info.out.find("Title:           \xE4\xB8\xAD\xE6\x97\xA5\n"), std::string::npos) << info.out;
  const auto json = run_tool("qpdf", {"--json=2", "--json-key=outlines", "job.pdf"}, dir.path);
  const Json doc = Json::parse(json.out);
  ASSERT_FALSE(doc.discarded());
  EXPECT_EQ(doc["outlines"][0]["title"], "\xF0\x9F\x98\x80");
}

// Whatever the job computes, every number of the file is one readers take:
// at most ten digits before the point.
TEST(PdfmarkReaders, NumbersStayWithinTheFormat) {
  PngDir dir("pdfmark-readers-numbers");
  // The huge values enter by different ways: annotation keys, an outline view, a page box, a path
  // and a scaled matrix, since each could write its numbers on its own.
  Job job = run_job(dir,
                    "[ /Rect [1e20 0 2e30 10] /Subtype /Text /ANN pdfmark\n"
                    "[ /Rect [0 0 10 10] /Subtype /Square /IC [1e25 0 0] /ANN pdfmark\n"
                    "[ /Title (far) /Page 1 /View [/XYZ -1e22 1e22 null] /OUT pdfmark\n"
                    "[ /CropBox [0 0 1e19 1e19] /PAGE pdfmark\n"
                    "1e25 1e25 moveto 0 0 lineto stroke\n"
                    "1e30 1e30 scale 0 0 1 1 rectfill\n"
                    "showpage\n");
  const std::vector<Json> all = annotations(job, 0);
  ASSERT_EQ(all.size(), 2u);
  // Values too large end at 2147483647, the largest 32-bit signed integer and ten digits long.
  // Both x values pass that limit, so they become equal.
  EXPECT_EQ(all[0]["/Rect"].dump(), "[2147483647,0,2147483647,10]");
  EXPECT_EQ(all[1]["/IC"].dump(), "[2147483647,0,0]");
  const auto render = run_tool("pdftoppm", {"-r", "10", "-png", "job.pdf", "page"}, dir.path);
  EXPECT_EQ(render.exit_code, 0) << render.err;
  EXPECT_EQ(render.err, "");
  // --qdf writes the streams uncompressed, so the search below covers the numbers of the page
  // content as well as those of the objects.
  const auto qdf = run_tool("qpdf", {"--qdf", "--object-streams=disable", "job.pdf", "-"}, dir.path);
  ASSERT_EQ(qdf.exit_code, 0) << qdf.err;
  // Dates and hex strings aside (the file identifier is a hash, whose hex
  // digits can hold eleven decimal ones in a row), no run of eleven digits.
  const std::string numbers = vorn_test::TextPattern("<[0-9A-Fa-f]*>").replace_every(qdf.out, "<>");
  // A date such as D:20240101120000 has fourteen digits after its colon. Barring a colon before
  // the run skips its start, and barring a digit keeps the search from beginning in its middle.
  EXPECT_FALSE(vorn_test::TextPattern("[^:0-9][0-9]{11}").found_in(numbers)) << qdf.out;
}

}  // namespace
