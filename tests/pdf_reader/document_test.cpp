// Opening documents and walking their pages: header, page tree and scan,
// boxes, sizes and page matrices, joined contents, hidden optional-content
// groups and the output-intent profile.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "geometry/geometry.h"
#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "graphics/icc_test_profiles.h"
#include "pdf_reader/diagnostics.h"
#include "pdf_reader/document.h"
#include "pdf_reader/metadata.h"
#include "pdf_reader/outline.h"
#include "pdf_reader/page_boxes.h"
#include "pdf_reader/page_tree.h"
#include "pdf_reader/pdf_fixture.h"
#include "pdf_reader/resolver.h"

namespace {

using vorn_pdf_reader::ObjRef;
using vorn_pdf_reader::PdfDocument;
using vorn_pdf_reader::PdfErrorKind;
using vorn_pdf_reader::PdfRect;
using vorn_test::PdfFixture;

// One object to write. If stream is set, body is ignored; a stream holding an empty string is
// still a stream, with no data, and not the same as nullopt.
struct Obj {
  std::uint32_t num;
  std::string body;
  std::optional<std::string> stream = std::nullopt;  // data of a stream object
  // Extra dictionary entries without the surrounding brackets, for example a /Filter.
  std::string stream_dict = "";
};

// Builds a complete file: header, the objects in the order given, one cross-reference section and
// the trailer. That order is the order in the file, which the tests of the page scan depend on.
// The table runs from 0 to the highest number plus one, so objects 2 to 5 give /Size 6.
std::string file_of(const std::vector<Obj>& objs, const std::string& trailer = "/Root 1 0 R") {
  PdfFixture f;
  f.header();
  std::uint32_t size = 1;
  for (const Obj& o : objs) {
    if (o.stream) {
      f.stream(o.num, o.stream_dict, *o.stream);
    } else {
      f.object(o.num, o.body);
    }
    size = std::max(size, o.num + 1);
  }
  const auto x = f.classic_xref({{0, size}}, "/Size " + std::to_string(size) + " " + trailer);
  f.startxref(x);
  return f.bytes;
}

// Borrows the string's bytes. A document opened from them may be used only while the string lives;
// where a temporary is passed below, the opening is expected to fail and just its error is read.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A document with the bytes it views, which must outlive it.
struct Opened {
  // Held by pointer so that moving an Opened leaves the characters where they are; a short string
  // kept inline would move and leave the document with a dangling view. It is declared before doc,
  // so the document is destroyed first.
  std::unique_ptr<std::string> bytes;
  std::optional<PdfDocument> doc;
  // Does not check that a document is present. open() returns only after it has filled doc.
  PdfDocument* operator->() { return &*doc; }
};

Opened open(std::string bytes) {
  Opened o{std::make_unique<std::string>(std::move(bytes)), std::nullopt};
  // The view is taken from the string in its final place on the heap, not from the parameter,
  // which has been moved from.
  auto doc = PdfDocument::from_bytes_with_icc(as_bytes(*o.bytes), {});
  if (!doc) {
    ADD_FAILURE() << doc.error().message();
    // There is no Opened to return without a document, and ASSERT can't be used in a function that
    // returns a value. The failure is recorded first, because this ends the whole test program.
    std::abort();
  }
  o.doc.emplace(std::move(*doc));
  return o;
}

TEST(PdfDocumentOpen, HeaderWithinTheFirstKilobyte) {
  // An empty /Kids is a valid page tree, so the file opens without a page.
  const std::string body = file_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] >>"}});
  // 1019 bytes before the header: it ends at byte 1024 and is found.
  const std::string at1019 = std::string(1019, ' ') + body;
  auto ok = PdfDocument::from_bytes_with_icc(as_bytes(at1019), {});
  ASSERT_TRUE(ok) << ok.error().message();
  // 1020 bytes before it: the file has no header where one belongs, and
  // is read by its objects (offsets still count from the late header).
  const std::string at1020 = std::string(1020, ' ') + body;
  auto late = PdfDocument::from_bytes_with_icc(as_bytes(at1020), {});
  ASSERT_TRUE(late) << late.error().message();
  EXPECT_TRUE(late->resolver().repair_noted());
  // The second text is one byte short of the marker "%PDF-", so it counts as no header at all.
  for (std::string tiny : {"", "%PDF", "hello"}) {
    auto r = PdfDocument::from_bytes_with_icc(as_bytes(tiny), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), PdfErrorKind::NotPdf) << tiny;
  }
  // The header alone passes that step and fails on the cross-reference.
  auto bare = PdfDocument::from_bytes_with_icc(as_bytes(std::string("%PDF-")), {});
  ASSERT_FALSE(bare);
  EXPECT_NE(bare.error().kind(), PdfErrorKind::NotPdf);
}

TEST(PdfDocumentOpen, FilesWithoutAHeaderAreReadWhenTheirObjectsMakeADocument) {
  const std::string body = file_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                    {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                    {3, "<< /Type /Page /MediaBox [0 0 20 30] >>"}});
  // Runs from the first object up to the table's keyword, which leaves out the header, the
  // cross-reference section and the trailer.
  const std::string objects_alone = body.substr(body.find("1 0 obj"), body.find("xref") - body.find("1 0 obj"));
  std::string random(3000, '\0');
  std::uint32_t x = 7;
  // A generator with a fixed seed, so the bytes are the same on each run. The arithmetic is
  // unsigned and wraps modulo 2^32, and each byte is taken from bit 16 upward.
  for (char& c : random) c = char((x = x * 1103515245u + 12345u) >> 16);
  struct Case {
    std::string what, bytes;
    bool pdf;
  };
  // Among these files the catalog makes the difference. The PostScript text with a page object but
  // no catalog is refused as NotPdf, while a catalog whose /Pages leads nowhere is accepted and
  // gets its page from the scan.
  const Case cases[] = {
      // The header cut off: every offset of the table is now 9 bytes late.
      {"header cut off", body.substr(body.find('\n') + 1), true},
      {"binary comment in its place", "%\xE2\xE3\xCF\xD3\n" + body.substr(body.find('\n') + 1), true},
      {"objects alone after junk", std::string(40, 'j') + "\n" + objects_alone, true},
      // A catalog whose page tree is gone still makes a document (of the
      // pages the scan finds).
      {"catalog and a page", "1 0 obj << /Type /Catalog /Pages 9 0 R >> endobj\n"
                             "3 0 obj << /Type /Page /MediaBox [0 0 20 30] >> endobj\n", true},
      {"PostScript", "%!PS-Adobe-3.0\n/Times-Roman findfont 12 scalefont setfont\n72 72 moveto (1 0 obj) show\n"
                     "showpage\n", false},
      {"PostScript without its comment", "/n 1 def\n1 0 obj\n<< /Type /Page >>\nshowpage\n", false},
      {"objects but no catalog", "1 0 obj << /Type /Font /Subtype /Type1 >> endobj\n", false},
      {"random bytes", random, false},
      {"text", std::string(2000, 'a'), false},
  };
  for (const Case& c : cases) {
    auto doc = PdfDocument::from_bytes_with_icc(as_bytes(c.bytes), {});
    if (!c.pdf) {
      ASSERT_FALSE(doc) << c.what;
      // The error must be NotPdf itself; a failure of another kind from a later step would not do.
      EXPECT_EQ(doc.error().kind(), PdfErrorKind::NotPdf) << c.what;
      continue;
    }
    ASSERT_TRUE(doc) << c.what << ": " << doc.error().message();
    ASSERT_EQ(doc->page_count(), 1u) << c.what;
    const auto size = doc->page_size(0);
    ASSERT_TRUE(size) << c.what;
    // Each accepted file holds the same single page of 20 by 30, so reading its size proves that
    // the page object was really reached.
    EXPECT_EQ(*size, (std::pair<double, double>(20, 30))) << c.what;
    EXPECT_TRUE(doc->resolver().repair_noted()) << c.what;
  }
}

TEST(PdfDocumentPages, InheritanceBoxesAndRotation) {
  const std::string bytes = file_of({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /MediaBox [0 0 300 400] /Rotate 90 "
          "/Resources << /Font << /F1 9 0 R >> >> >>"},
      // A real /Rotate is no rotation: the inherited 90 stays.
      {3, "<< /Type /Page /Rotate 90.0 /CropBox [10 10 200 5000] /Contents [5 0 R 6 0 R] /Annots [7 0 R << >> 8] >>"},
      {4, "<< /Type /Pages /Kids [<< /Type /Page /Rotate -90 /Resources 10 0 R /MediaBox 11 0 R >>] >>"},
      {5, "", "0 0 m", ""},
      {6, "", "S", ""},
      {10, "<< /XObject << >> >>"},
      {11, "[0 0 50 60]"},
  });
  // The first page takes its media box and resources from the tree. The second is written in place
  // inside node 4 and brings its own rotation, resources and, by reference, media box.
  auto doc = open(bytes);
  ASSERT_EQ(doc->page_count(), 2u);
  const auto& p0 = doc->pages()[0];
  EXPECT_EQ(p0.obj_num, 3u);
  EXPECT_EQ(p0.rotate, 90);
  EXPECT_EQ(p0.media_box, (PdfRect{0, 0, 300, 400}));
  // The crop box is cut to the media box: its top of 5000 comes down to 400.
  EXPECT_EQ(p0.crop_box, (PdfRect{10, 10, 200, 400}));
  EXPECT_NE(p0.resources.get_dict("Font"), nullptr);
  EXPECT_EQ(p0.contents, (std::vector<ObjRef>{{5, 0}, {6, 0}}));
  // Only references are listed, so the dictionary written in place and the number 8 drop out.
  EXPECT_EQ(p0.annots, (std::vector<ObjRef>{{7, 0}}));
  const auto& p1 = doc->pages()[1];
  EXPECT_EQ(p1.obj_num, 0u) << "written directly in /Kids";
  // The negative angle is kept as written and not turned into 270.
  EXPECT_EQ(p1.rotate, -90);
  EXPECT_EQ(p1.media_box, (PdfRect{0, 0, 50, 60}));
  EXPECT_NE(p1.resources.get_dict("XObject"), nullptr);
  // A page's own /Resources replaces the inherited dictionary as a whole. Nothing is merged, so
  // the font of the root is gone.
  EXPECT_EQ(p1.resources.get_dict("Font"), nullptr);

  // The size comes from the crop box, 190 wide and 390 high, and the quarter turn swaps the two.
  EXPECT_EQ(doc->page_size(0).value(), std::pair(390.0, 190.0));
  EXPECT_EQ(doc->page_size(1).value(), std::pair(60.0, 50.0));
  auto joined = doc->page_contents(0);
  ASSERT_TRUE(joined);
  // The streams are joined by a newline, which keeps the last token of one from running into the
  // first of the next.
  EXPECT_EQ(std::string(joined->begin(), joined->end()), "0 0 m\nS");
  // A page without /Contents gives empty contents, not an error.
  EXPECT_TRUE(doc->page_contents(1)->empty());

  // Index 2 is the first past the end of two pages. The four calls have to report it with the same
  // kind and message.
  for (auto err : {doc->page_size(2).error(), doc->page_contents(2).error(), doc->page_boxes(2).error(),
                   doc->page_matrix(2, 72).error()}) {
    EXPECT_EQ(err.kind(), PdfErrorKind::PageOutOfRange);
    EXPECT_EQ(err.message(), "page index 2 out of range (document has 2 pages)");
  }
}

TEST(PdfDocumentPages, DefaultMediaBoxAndCropIntersection) {
  const std::string bytes = file_of({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] >>"},
      {3, "<< /Type /Page /CropBox [700 -10 0 800] >>"},
      {4, "<< /Type /Page /MediaBox [0 0 100 100] /CropBox [200 200 300 300] >>"},
      {5, "<< /Type /Page /MediaBox [0 0 100 (x) 100] /Contents 12 0 R >>"},
  });
  auto doc = open(bytes);
  ASSERT_EQ(doc->page_count(), 3u);
  EXPECT_EQ(doc->pages()[0].media_box, (PdfRect{0, 0, 612, 792}));
  // The corners are written with x reversed. Put in order, the box spans 0 to 700 and -10 to 800,
  // and the cut to the default media box of 612 by 792 leaves exactly that box.
  EXPECT_EQ(doc->pages()[0].crop_box, (PdfRect{0, 0, 612, 792}));
  // A crop box that shares no area with the media box is left out.
  EXPECT_EQ(doc->pages()[1].crop_box, (PdfRect{0, 0, 100, 100}));
  EXPECT_EQ(doc->pages()[2].media_box, (PdfRect{0, 0, 612, 792})) << "a malformed box is ignored";
  // A single reference becomes a list of one. Object 12 is not in the file, so the list is built
  // without loading the stream.
  EXPECT_EQ(doc->pages()[2].contents, (std::vector<ObjRef>{{12, 0}}));
}

TEST(PdfDocumentPages, DeepTreesAreWalkedDownToTheLimit) {
  // Node k (object 100 + k) at depth k holds a page and node k + 1; pages
  // sit at depths 1 to 300, and every one of them is listed in order.
  std::vector<Obj> objs = {{1, "<< /Type /Catalog /Pages 100 0 R >>"}};
  // The last node, object 399, names object 400 as its next node. That one is a page, so the list
  // ends with two pages at depth 300.
  for (std::uint32_t k = 0; k < 300; ++k) {
    objs.push_back({100 + k, "<< /Type /Pages /Kids [" + std::to_string(1000 + k) + " 0 R " +
                                 std::to_string(101 + k) + " 0 R] >>"});
    objs.push_back({1000 + k, "<< /Type /Page /Rotate " + std::to_string(k % 4 * 90) + " >>"});
  }
  objs.push_back({400, "<< /Type /Page >>"});
  // Warnings go to standard error. Each capture has to be ended by GetCapturedStderr before the
  // next one starts.
  testing::internal::CaptureStderr();
  auto doc = open(file_of(objs));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // One page from each of the 300 nodes, plus object 400.
  ASSERT_EQ(doc->page_count(), 301u);
  EXPECT_EQ(doc->pages().front().obj_num, 1000u);
  EXPECT_EQ(doc->pages()[299].obj_num, 1299u);
  EXPECT_EQ(doc->pages().back().obj_num, 400u);
}

TEST(PdfDocumentPages, TreesDeeperThanTheLimitAreCutWithAWarning) {
  // A chain of nodes 10, 11, ... whose last node, at depth limit - 1, holds
  // page 4 (at the limit) and node 5, whose page 6 lies one level too deep.
  constexpr std::uint32_t limit = vorn_pdf_reader::page_tree::kMaxTreeDepth;
  // The root is at depth 0 and object 10 at depth 1, so a chain of limit - 1 nodes puts its last
  // one at depth limit - 1.
  constexpr std::uint32_t chain = limit - 1;
  std::vector<Obj> objs = {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                           {2, "<< /Type /Pages /Kids [3 0 R 10 0 R] >>"},
                           {3, "<< /Type /Page >>"},
                           {4, "<< /Type /Page >>"},
                           {5, "<< /Type /Pages /Kids [6 0 R] >>"},
                           {6, "<< /Type /Page >>"}};
  // The chain nodes carry no /Type; they pass as tree nodes by their /Kids. Their numbers start at
  // 10, clear of the six fixed objects.
  for (std::uint32_t i = 0; i < chain; ++i)
    objs.push_back({10 + i, i + 1 < chain ? "<< /Kids [" + std::to_string(11 + i) + " 0 R] >>"
                                          : std::string("<< /Kids [4 0 R 5 0 R] >>")});
  testing::internal::CaptureStderr();
  auto doc = open(file_of(objs));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: page tree deeper than 100000 levels; the pages below are left out\n");
  // Page 3 stands before the chain and page 4 exactly at the limit, so both stay. Page 6, below
  // node 5, is the one that is cut.
  ASSERT_EQ(doc->page_count(), 2u);
  EXPECT_EQ(doc->pages()[0].obj_num, 3u);
  EXPECT_EQ(doc->pages()[1].obj_num, 4u);
}

TEST(PdfDocumentPages, CyclesAreCutAndRepeatsListedAtEachPlace) {
  // Node 4 lists the root and itself: both are skipped. Page 3, listed
  // twice by the root, and node 6, listed twice by node 4, are listed at
  // each place.
  const std::string bytes = file_of({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 3 0 R] >>"},
      {3, "<< /Type /Page >>"},
      {4, "<< /Type /Pages /Kids [2 0 R 5 0 R 4 0 R 6 0 R 6 0 R] >>"},
      {5, "<< /Type /Page >>"},
      {6, "<< /Type /Pages /Kids [7 0 R] >>"},
      {7, "<< /Type /Page >>"},
  });
  testing::internal::CaptureStderr();
  auto doc = open(bytes);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::vector<std::uint32_t> nums;
  for (const auto& p : doc->pages()) nums.push_back(p.obj_num);
  // The walk goes 3, then into node 4: the root is skipped, 5 is listed, node 4 itself is skipped,
  // and 7 comes twice through node 6; then 3 again. A node is refused only while it is its own
  // ancestor, not for having been seen before.
  EXPECT_EQ(nums, (std::vector<std::uint32_t>{3, 5, 7, 7, 3}));
}

TEST(PdfDocumentPages, TreesThatMultiplyAreCutAtTheNodeLimit) {
  // Each node lists the next one twice: 2^40 pages if walked out.
  std::vector<Obj> objs = {{1, "<< /Type /Catalog /Pages 10 0 R >>"}};
  // Objects 10 to 49 are the nodes, and the last of them names object 50, the page, twice.
  for (std::uint32_t k = 0; k < 40; ++k)
    objs.push_back({10 + k, "<< /Type /Pages /Kids [" + std::to_string(11 + k) + " 0 R " + std::to_string(11 + k) +
                                " 0 R] >>"});
  objs.push_back({50, "<< /Type /Page >>"});
  testing::internal::CaptureStderr();
  auto doc = open(file_of(objs));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: page tree has more than " + std::to_string(vorn_pdf_reader::page_tree::kMaxTreeNodes) +
                " nodes; the pages beyond are left out\n");
  // Just bounds are checked. Inner nodes use up the limit as well as pages, so the page count has
  // to end up below it.
  EXPECT_GT(doc->page_count(), 0u);
  EXPECT_LT(doc->page_count(), vorn_pdf_reader::page_tree::kMaxTreeNodes);
}

TEST(PdfDocumentPages, BrokenTreesAreReplacedByTheScanInFileOrder) {
  // The pages are written out of number order; each tree below leads to
  // none of them, and the scan lists them in the order of the file, with
  // one line saying that the file was repaired.
  const std::vector<std::string> catalogs = {
      "<< /Type /Catalog >>",                           // no /Pages
      "<< /Type /Catalog /Pages 9 0 R >>",              // a missing object
      "<< /Type /Catalog /Pages (pages) >>",            // not a reference
      "<< /Type /Catalog /Pages 3 0 R >>",              // a node whose kids are all missing
      "<< /Type /Catalog /Pages 1 0 R >>",              // the catalog itself
  };
  for (const std::string& catalog : catalogs) {
    // The page objects are written as 5, 4, 6, so the order of the file and the order of the
    // numbers differ, and the result shows which one the scan follows.
    const std::string bytes = file_of({{1, catalog},
                                       {3, "<< /Type /Pages /Kids [8 0 R 9 0 R] >>"},
                                       {5, "<< /Type /Page /MediaBox [0 0 50 50] >>"},
                                       {4, "<< /Type /Page /MediaBox [0 0 40 40] >>"},
                                       {6, "<< /Type /Page /MediaBox [0 0 60 60] >>"}});
    testing::internal::CaptureStderr();
    auto doc = open(bytes);
    const std::string err = testing::internal::GetCapturedStderr();
    // Searches for the line instead of comparing the whole output, since a broken tree may bring
    // other warnings, such as those for missing kids.
    EXPECT_NE(err.find("warning: damaged file: the page tree is missing or broken; repaired by scanning the file\n"),
              std::string::npos)
        << catalog << ": " << err;
    std::vector<std::uint32_t> nums;
    for (const auto& p : doc->pages()) nums.push_back(p.obj_num);
    EXPECT_EQ(nums, (std::vector<std::uint32_t>{5, 4, 6})) << catalog;
  }
}

TEST(PdfDocumentPages, TreeAndScanChoices) {
  // An empty /Kids gives no pages, without a scan.
  auto empty = open(file_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                    {2, "<< /Type /Pages /Kids [] >>"},
                                    {3, "<< /Type /Page >>"}}));
  EXPECT_EQ(empty->page_count(), 0u);

  // /Root missing: the scan finds the pages in object order, with the
  // resources of a parent.
  auto scanned = open(file_of({{2, "<< /Type /Pages /Kids [4 0 R 3 0 R] /Resources << /Font << >> >> >>"},
                                      {3, "<< /Type /Page /Parent 2 0 R /Rotate 180 >>"},
                                      {4, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << >> >> >>"},
                                      {5, "<< /Type /Page /Kids [] >>"}},
                                     "/Root 1 0 R"));
  ASSERT_EQ(scanned->page_count(), 2u);
  EXPECT_EQ(scanned->pages()[0].obj_num, 3u);
  EXPECT_EQ(scanned->pages()[0].rotate, 180);
  // In the scan inheritance runs upward through /Parent, as page 3 has no resources of its own.
  // Page 4 has some, and those are used.
  EXPECT_NE(scanned->pages()[0].resources.get_dict("Font"), nullptr);
  EXPECT_EQ(scanned->pages()[1].obj_num, 4u);
  EXPECT_NE(scanned->pages()[1].resources.get_dict("XObject"), nullptr);

  // A catalog without /Pages: another catalog object supplies the tree.
  auto other = open(file_of({{1, "<< /Type /Catalog >>"},
                                    {2, "<< /Type /Catalog /Pages 3 0 R >>"},
                                    {3, "<< /Type /Pages /Kids [4 0 R] >>"},
                                    {4, "<< /Type /Page /MediaBox [0 0 10 20] >>"}}));
  ASSERT_EQ(other->page_count(), 1u);
  EXPECT_EQ(other->pages()[0].obj_num, 4u);

  // A kid that cannot be resolved, missing or free, is skipped with one
  // warning each; the other pages stay.
  {
    // Written by hand because file_of has no way to mark an object as free.
    PdfFixture f;
    f.header();
    f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.object(2, "<< /Type /Pages /Kids [3 0 R 9 0 R 4 0 R 5 0 R] >>");
    f.object(3, "<< /Type /Page >>");
    f.object(5, "<< /Type /Page >>");
    // Must come before classic_xref, which writes the table from these placements. Object 4 then
    // has an entry but no body, while object 9 lies beyond the table.
    f.placed[4] = vorn_pdf_reader::XrefEntry::free_entry();
    const auto x = f.classic_xref({{0, 6}}, "/Size 6 /Root 1 0 R");
    f.startxref(x);
    testing::internal::CaptureStderr();
    auto broken = open(f.bytes);
    // The warnings follow the order of /Kids, not the object numbers: 9 comes before 4.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: page tree: object 9 0 not found; that kid is skipped\n"
              "warning: page tree: object 4 0 not found; that kid is skipped\n");
    ASSERT_EQ(broken->page_count(), 2u);
    EXPECT_EQ(broken->pages()[0].obj_num, 3u);
    EXPECT_EQ(broken->pages()[1].obj_num, 5u);
  }

  // Nothing anywhere.
  auto none = PdfDocument::from_bytes_with_icc(as_bytes(file_of({{1, "<< /Foo 1 >>"}})), {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "missing required key /Pages in dictionary");
}

TEST(PdfDocumentPages, PageBoxesReport) {
  // The report gives the page's entries close to how they are written, unlike the page list, whose
  // crop box is put in order and cut to the media box.
  auto doc = open(file_of({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Rotate 450 /CropBox [0 0 200 200] >>"},
      {3, "<< /Type /Page /MediaBox [0 0 200 200] /UserUnit 0 >>"},
      {4, "<< /Type /Page /MediaBox [0 0 200 200] /CropBox [150 150 10 10] /BleedBox [1 2 3 4] "
          "/TrimBox [1 2 3] /ArtBox 5 0 R /UserUnit 2.5 /Dur 3 /Trans << >> /AA << >> /Rotate 45 >>"},
      {5, "[0 0 1 1]"},
  }));
  auto a = doc->page_boxes(0);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->crop_box) << "the same as the media box, and none of its own";
  // A /UserUnit of 0 is not usable as a scale and falls back to 1.
  EXPECT_EQ(a->user_unit, 1.0);
  // The inherited 450 is a full turn and a quarter, 450 - 360 = 90.
  EXPECT_EQ(a->rotate, 90);
  EXPECT_FALSE(a->has_transition);
  EXPECT_FALSE(a->duration);
  auto b = doc->page_boxes(1);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->crop_box, (PdfRect{150, 150, 10, 10})) << "as written";
  EXPECT_EQ(b->bleed_box, (PdfRect{1, 2, 3, 4}));
  // Three numbers do not make a box.
  EXPECT_FALSE(b->trim_box);
  EXPECT_FALSE(b->art_box) << "references are not followed";
  EXPECT_EQ(b->user_unit, 2.5);
  EXPECT_EQ(b->duration, 3.0);
  EXPECT_TRUE(b->has_transition);
  EXPECT_TRUE(b->has_additional_actions);
  // The page's own 45 overrides the inherited 450 and, being no multiple of 90, is reported as 0.
  EXPECT_EQ(b->rotate, 0);
}

TEST(PdfDocumentPages, PageMatrixTable) {
  using vorn_pdf_reader::document::page_matrix_for;
  struct Case {
    PdfRect crop;
    std::int32_t rotate;
    double dpi;
    std::array<double, 6> want;
  };
  // The matrix maps x to a x + c y + tx and y to b x + d y + ty, scaled by dpi / 72. For the crop
  // 10 20 110 220 at 144 dpi without a turn the scale is 2, and the top left corner (10, 220) goes
  // to (20 - 20, -440 + 440) = (0, 0): y runs downward on the device.
  const Case cases[] = {
      {{0, 0, 612, 792}, 0, 72, {1, 0, 0, -1, 0, 792}},
      {{0, 0, 612, 792}, 90, 72, {0, 1, 1, 0, 0, 0}},
      {{0, 0, 612, 792}, -90, 72, {0, -1, -1, 0, 792, 612}},
      {{0, 0, 612, 792}, 270, 72, {0, -1, -1, 0, 792, 612}},
      {{10, 20, 110, 220}, 180, 144, {-2, 0, 0, 2, 220, -40}},
      {{10, 20, 110, 220}, 45, 144, {2, 0, 0, -2, -20, 440}},
      {{10, 20, 110, 220}, 90, 144, {0, 2, 2, 0, -40, -20}},
      {{0, 0, 100, 100}, 90, 100, {0, 1.3888888889, 1.3888888889, 0, 0, 0}},
      {{0, 0, 100, 100}, 0, 100, {100.0 / 72, 0, 0, -100.0 / 72, 0, 100 * (100.0 / 72)}},
  };
  for (const Case& c : cases) {
    const auto m = page_matrix_for(c.crop, c.rotate, c.dpi);
    // The comparison is exact, so rounding is part of the expected result. At 100 dpi the quarter
    // turn expects the scale rounded to ten decimals, 1.3888888889, but the upright page the full
    // 100 / 72.
    EXPECT_EQ((std::array<double, 6>{m.a, m.b, m.c, m.d, m.tx, m.ty}), c.want) << c.rotate << " @ " << c.dpi;
  }
  auto doc = open(file_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                  {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"},
                                  {3, "<< /Type /Page /Rotate 90 >>"},
                                  {4, "<< /Type /Page /Rotate 45 >>"}}));
  const auto m = doc->page_matrix(0, 72).value();
  EXPECT_EQ((std::array<double, 6>{m.a, m.b, m.c, m.d, m.tx, m.ty}), (std::array<double, 6>{0, 1, 1, 0, 0, 0}));
  // Without a media box the page is 612 by 792; turned by 90 degrees it is wider than high.
  EXPECT_EQ(doc->page_size(0).value(), std::pair(792.0, 612.0));
  EXPECT_EQ(doc->page_size(1).value(), std::pair(612.0, 792.0)) << "45 degrees is no rotation";
}

TEST(PdfDocumentPages, JoinedContentsSkipStreamsThatFail) {
  auto doc = open(file_of({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"},
      {3, "<< /Type /Page /Contents [5 0 R 6 0 R] >>"},
      {4, "<< /Type /Page /Contents [6 0 R 7 0 R 6 0 R] >>"},
      {5, "", "not flate", "/Filter /FlateDecode"},
      {6, "", "1 w", ""},
      {7, "", "", ""},
  }));
  auto a = doc->page_contents(0);
  ASSERT_TRUE(a);
  // The stream that fails to decode leaves nothing behind, not even a separator, and the page is
  // not an error.
  EXPECT_EQ(std::string(a->begin(), a->end()), "1 w");
  auto b = doc->page_contents(1);
  ASSERT_TRUE(b);
  // The same stream named twice is read at both places: its text, a newline, the empty stream, a
  // newline, its text again.
  EXPECT_EQ(std::string(b->begin(), b->end()), "1 w\n\n1 w") << "an empty stream still adds its newline";
}

TEST(PdfDocumentLevel, HiddenOptionalContentGroups) {
  auto doc = open(file_of({
      {1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /D 4 0 R >> >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] >>"},
      {3, "<< /Type /Page >>"},
      {4, "<< /OFF [5 0 R 7 0 R 9] /ON [6 0 R] >>"},
  }));
  // The set holds the object numbers of the references in /OFF; the plain 9 is ignored. Objects 5
  // and 7 do not exist in this file, so the groups are not looked up.
  EXPECT_EQ(doc->ocg_off(), (std::unordered_set<std::uint32_t>{5, 7}));
  // /OFF is a number here and not an array, which counts as no hidden groups.
  auto none = open(file_of({{1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /D << /OFF 8 >> >> >>"},
                                   {2, "<< /Type /Pages /Kids [] >>"}}));
  EXPECT_TRUE(none->ocg_off().empty());
}

// Built from iterators, so zero bytes inside the profile are kept.
std::string profile_text(const std::vector<std::uint8_t>& p) { return std::string(p.begin(), p.end()); }

TEST(PdfDocumentLevel, OutputIntentProfileIsTheFirstCmykOne) {
  const auto rgb = vorn_test::make_srgb_profile();
  const auto cmyk = vorn_test::make_cmyk_profile();
  // The list leads past an RGB profile, a missing object and a stream too short to be a profile
  // before it reaches the CMYK one. The /S label does not decide, since object 6 carries the same
  // one as the entry that is chosen.
  const std::string bytes = file_of({
      {1, "<< /Type /Catalog /Pages 2 0 R /OutputIntents [5 0 R 9 0 R 6 0 R << /S /GTS_PDFX /DestOutputProfile 7 0 R >>] >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] >>"},
      {3, "<< /Type /Page >>"},
      {5, "<< /S /GTS_PDFA1 /DestOutputProfile 8 0 R >>"},
      {6, "<< /S /GTS_PDFX /DestOutputProfile 4 0 R >>"},
      {4, "", "too short", ""},
      {7, "", profile_text(cmyk), ""},
      {8, "", profile_text(rgb), ""},
  });
  auto doc = open(bytes);
  ASSERT_TRUE(doc->output_intent_profile());
  EXPECT_EQ(*doc->output_intent_profile(), cmyk);

  // Opening finds the profile but does not switch to it. That takes the explicit call below.
  EXPECT_FALSE(doc->icc_cache().output_intent_active);
  ASSERT_TRUE(doc->apply_output_intent_as_default_cmyk());
  // Profiles are filed under a hash of their bytes, so the key can be worked out here from the
  // same data.
  const auto key = vorn_graphics::IccCache::hash_profile(cmyk);
  EXPECT_EQ(doc->icc_cache().system_cmyk_key(), key);
  EXPECT_TRUE(doc->icc_cache().output_intent_active);
  EXPECT_TRUE(doc->icc_cache().has_profile(key));
  // These conversions return nothing when they cannot be done, so having a value shows that the
  // installed profile serves both directions.
  EXPECT_TRUE(doc->icc_cache().convert_cmyk_readonly(0, 0, 0, 1).has_value());
  EXPECT_TRUE(doc->icc_cache().convert_rgb_to_cmyk_readonly(1, 0, 0).has_value());
}

TEST(PdfDocumentLevel, OutputIntentAbsentOrUnusable) {
  // No output intents: nothing to install.
  auto plain = open(file_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] >>"}}));
  // The missing profile is carried through: applying it returns false and leaves the cache without
  // a CMYK key.
  EXPECT_FALSE(plain->output_intent_profile());
  EXPECT_FALSE(plain->apply_output_intent_as_default_cmyk());
  EXPECT_FALSE(plain->icc_cache().system_cmyk_key());

  // A profile that claims CMYK but does not parse: installed as the CMYK
  // source, yet the output-intent flag is cleared and the result is false.
  std::string fake(128, '\0');
  fake.replace(16, 4, "CMYK");
  fake.replace(36, 4, "acsp");
  auto doc = open(file_of({{1, "<< /Type /Catalog /Pages 2 0 R /OutputIntents [<< /DestOutputProfile 4 0 R >>] >>"},
                                  {2, "<< /Type /Pages /Kids [] >>"},
                                  {4, "", fake, ""}}));
  // The header is enough for the profile to be chosen at opening, and an output intent needs no
  // /S. That the profile cannot be used shows only when it is applied.
  ASSERT_TRUE(doc->output_intent_profile());
  EXPECT_FALSE(doc->apply_output_intent_as_default_cmyk());
  EXPECT_FALSE(doc->icc_cache().output_intent_active);
  EXPECT_EQ(doc->icc_cache().system_cmyk_key(), vorn_graphics::IccCache::hash_profile(*doc->output_intent_profile()));
}

// Opening reads the catalog the trailer names and what the page list
// needs, and nothing else: the catalog comes last, after font dictionaries
// the pages name but opening never needs, with or without the entries the
// opening looks for.
TEST(PdfDocumentLevel, OpeningParsesOnlyTheCatalogAndThePageTree) {
  // Objects 1 to 40 are fonts, 41 to 43 pages, 44 is the tree and 45 the catalog.
  constexpr std::uint32_t kFonts = 40, kPages = 3;
  // Includes catalogs with one or both entries absent. A missing entry must not set off a search
  // for another catalog, as the catalog named by /Root is sound.
  for (const std::string extra : {"", "/OCProperties << /D << /OFF [] >> >>", "/OutputIntents []",
                                  "/OCProperties << /D << >> >> /OutputIntents []"}) {
    std::vector<Obj> objs;
    for (std::uint32_t i = 1; i <= kFonts; ++i)
      objs.push_back({i, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
    const std::uint32_t tree = kFonts + 1 + kPages, cat = tree + 1;
    std::string kids;
    for (std::uint32_t i = 0; i < kPages; ++i) {
      const std::string font = std::to_string(1 + i) + " 0 R";
      objs.push_back({kFonts + 1 + i, "<< /Type /Page /Parent " + std::to_string(tree) +
                                          " 0 R /Resources << /Font << /F1 " + font + " >> >> >>"});
      kids += std::to_string(kFonts + 1 + i) + " 0 R ";
    }
    objs.push_back({tree, "<< /Type /Pages /Kids [" + kids + "] /Count 3 >>"});
    objs.push_back({cat, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R " + extra + " >>"});
    auto doc = open(file_of(objs, "/Root " + std::to_string(cat) + " 0 R"));
    ASSERT_EQ(doc->page_count(), kPages) << extra;
    // One catalog, one tree node and three pages make 5. The fonts the pages refer to stay
    // unparsed.
    EXPECT_EQ(doc->resolver().stats().objects_parsed, 1 + 1 + kPages) << extra;
    EXPECT_EQ(doc->resolver().stats().header_scans, 0u) << extra;
  }
}

// Where /Root does not lead to a sound catalog, opening searches the file
// for one and reads the hidden groups and the output intent from it; the
// hidden groups only when /Root at least resolves.
TEST(PdfDocumentLevel, DamagedRootSendsOpeningToTheFirstCatalog) {
  const auto cmyk = vorn_test::make_cmyk_profile();
  // Object 1 is a sound catalog with a hidden group and a profile, but most of the trailers below
  // name something else. Finding group 5 or the profile therefore shows that the search reached
  // object 1.
  const std::vector<Obj> base = {
      {1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /D << /OFF [5 0 R] >> >> "
          "/OutputIntents [<< /DestOutputProfile 7 0 R >>] >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R >>"},
      {5, "<< /Type /OCG /Name (Hidden) >>"},
      {7, "", profile_text(cmyk), ""},
  };
  struct Case {
    const char* name;
    std::string trailer;
    // Left empty, object 9 is not written at all.
    std::optional<std::string> object9;
    bool hidden_group;
    bool profile;
  };
  // The groups and the profile part ways in two cases: with a reference to a missing object or a
  // direct /Root, the profile is found by the search but the groups are not. In the last case
  // object 9 is sound and has neither entry, so object 1 must not fill in for it.
  const Case cases[] = {
      {"root names a page", "/Root 3 0 R", std::nullopt, true, true},
      {"root names a catalog without pages", "/Root 9 0 R", "<< /Type /Catalog >>", true, true},
      {"root names a dictionary of another type", "/Root 9 0 R", "<< /Type /Pages /Kids [3 0 R] >>", true, true},
      {"root names a number", "/Root 9 0 R", "42", true, true},
      {"root names a missing object", "/Root 12 0 R", std::nullopt, false, true},
      {"root is direct", "/Root << /Type /Catalog /Pages 2 0 R >>", std::nullopt, false, true},
      // A sound catalog is the answer even when an older one comes first.
      {"root names a sound catalog", "/Root 9 0 R", "<< /Type /Catalog /Pages 2 0 R >>", false, false},
  };
  for (const Case& c : cases) {
    std::vector<Obj> objs = base;
    // Comes after the base objects, so object 1 stays the first catalog in the file.
    if (c.object9) objs.push_back({9, *c.object9});
    auto doc = open(file_of(objs, c.trailer));
    EXPECT_EQ(doc->page_count(), 1u) << c.name;
    using Groups = std::unordered_set<std::uint32_t>;
    EXPECT_EQ(doc->ocg_off(), c.hidden_group ? Groups{5} : Groups{}) << c.name;
    EXPECT_EQ(doc->output_intent_profile().has_value(), c.profile) << c.name;
    // The check before this one does not stop the test, so the optional is tested again before it
    // is dereferenced.
    if (c.profile && doc->output_intent_profile()) {
      // Compared as a boolean, so a mismatch does not print the bytes of both profiles.
      EXPECT_TRUE(*doc->output_intent_profile() == cmyk) << c.name;
    }
  }
}

TEST(PdfDocumentLevel, DocumentPartsAreParsedOnce) {
  auto doc = open(file_of({
      {1, "<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] >>"},
      {3, "<< /Type /Page >>"},
      {5, "<< /First 6 0 R >>"},
      {6, "<< /Title (One) /Next 6 0 R /Dest [3 0 R /Fit] >>"},
  }, "/Root 1 0 R /Info << /Title (Doc) >>"));
  // The outline is parsed on this first call, and its warnings join those of the document, which
  // is why they are counted after it.
  const auto first = doc->outline();
  // The entry that names itself as its sibling: one cycle warning.
  ASSERT_EQ(doc->parse_warnings().size(), 1u);
  EXPECT_NE(doc->parse_warnings()[0].message.find("cycle"), std::string::npos) << doc->parse_warnings()[0].message;
  const auto again = doc->outline();
  // Equal data pointers mean that both calls hand out the same stored items and not a second
  // parse.
  EXPECT_EQ(first.data(), again.data());
  EXPECT_EQ(doc->parse_warnings().size(), 1u) << "a second call adds no warnings";
  ASSERT_FALSE(first.empty());
  // The two calls must return a reference to one object. The title comes from an /Info dictionary
  // written directly in the trailer.
  EXPECT_EQ(&doc->metadata(), &doc->metadata());
  EXPECT_EQ(doc->metadata().title.value_or(""), "Doc");
}

}  // namespace
