// A PDF file converted by the pdf device keeps its document structure: the
// outline with its order, nesting, open states and targets, named
// destinations of both kinds, links, annotations with their appearance
// streams and the references between them, page labels, the document
// information and XMP metadata, and each page's boxes and turn. The written
// file is read back with qpdf, pdfinfo, vorn inspect and vorn's own reader,
// and its pages drawn by pdftoppm beside vorn's PNG pages of the input.
// With --pages the structure leads to the written pages. And no run writes
// over one of its own inputs, on any device.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "e2e/pdf_checkers.h"
#include "e2e/png_e2e_util.h"
#include "e2e/run_vorn.h"
#include "graphics/icc.h"
#include "pdf_reader/annotations.h"
#include "pdf_reader/catalog.h"
#include "pdf_reader/destination.h"
#include "pdf_reader/document.h"
#include "pdf_reader/metadata.h"
#include "pdf_reader/outline.h"
#include "pdf_reader/page_boxes.h"
#include "pdf_reader/page_labels.h"
#include "pdf_reader/pdf_encryptor.h"
#include "pdf_reader/pdf_fixture.h"
#include "pdf_reader/resolver.h"

namespace {

using pdf_checkers::page_difference;
using pdf_checkers::run_tool;
using pdf_checkers::ToolRun;
using png_e2e::PngDir;
using vorn_test::run_vorn;

namespace structure_fixture {

constexpr std::string_view kXmp =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Structure"
    "</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

// Three pages: the first with links of three kinds, a square whose
// appearance stream has resources of its own, and a note with its popup;
// the second turned a quarter, its media box away from the origin and its
// four other boxes given; the third turned by its parent node. An outline
// of four entries in two levels (a text string in UTF-16, a colour, bold,
// an entry closed), named destinations in the name tree and in the old
// dictionary, page labels, information and XMP.
std::string document() {
  vorn_test::PdfFixture f;
  f.header("1.7");
  f.object(1,
           "<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R /Names << /Dests 30 0 R >> /Dests 31 0 R "
           "/PageLabels << /Nums [0 << /S /r >> 1 << /S /D /P (A-) /St 5 >>] >> /PageMode /UseOutlines "
           "/Metadata 40 0 R /ViewerPreferences << /DisplayDocTitle true >> /Lang (en-GB) >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
  f.object(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 10 0 R "
           "/Resources << /Font << /F1 50 0 R >> >> /Annots [11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R] >>");
  f.object(4,
           "<< /Type /Page /Parent 2 0 R /MediaBox [-50 -50 350 450] /CropBox [0 0 300 400] "
           "/BleedBox [-10 -10 310 410] /TrimBox [10 10 290 390] /ArtBox [20 20 280 380] /Rotate 90 "
           "/Contents 17 0 R >>");
  f.object(5, "<< /Type /Pages /Parent 2 0 R /Kids [6 0 R] /Count 1 /Rotate 270 >>");
  f.object(6, "<< /Type /Page /Parent 5 0 R /MediaBox [0 0 200 300] /Contents 18 0 R >>");
  f.flate_stream(10, "",
                 "0.2 0.3 0.8 rg 20 20 260 100 re f\n"
                 "BT /F1 18 Tf 0 g 20 340 Td (Contents) Tj ET\n"
                 "0 0 0 RG 2 w 20 330 m 280 330 l S\n");
  f.object(11, "<< /Type /Annot /Subtype /Link /Rect [20 300 120 320] /Border [0 0 0] /Dest (chapter) >>");
  f.object(12,
           "<< /Type /Annot /Subtype /Link /Rect [20 270 120 290] /Border [0 0 0] "
           "/A << /S /GoTo /D [4 0 R /FitH 300] >> >>");
  f.object(13,
           "<< /Type /Annot /Subtype /Link /Rect [20 240 120 260] /Border [0 0 0] "
           "/A << /S /URI /URI (https://example.org/structure) >> >>");
  f.object(14,
           "<< /Type /Annot /Subtype /Square /Rect [150 150 250 250] /C [1 0 0] /F 4 /P 3 0 R "
           "/Contents (A square) /AP << /N 19 0 R >> >>");
  f.stream(19,
           "/Type /XObject /Subtype /Form /BBox [0 0 100 100] "
           "/Resources << /ExtGState << /Half << /ca 0.5 >> >> >>",
           "1 0 0 rg 0 0 100 100 re f /Half gs 0 0.6 0 rg 25 25 50 50 re f");
  f.object(15,
           "<< /Type /Annot /Subtype /Text /Rect [260 360 280 380] /Contents (A note) /T (Reviewer) "
           "/Popup 16 0 R /Open false /F 4 /AP << /N 21 0 R >> >>");
  f.object(16, "<< /Type /Annot /Subtype /Popup /Rect [160 300 290 380] /Parent 15 0 R /Open false >>");
  f.stream(21, "/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "1 0.8 0 rg 0 0 20 20 re f");
  f.flate_stream(17, "", "1 0 0 rg 10 10 120 60 re f 0 0 1 rg 10 300 40 90 re f\n");
  f.flate_stream(18, "", "0 0.5 0 rg 20 20 60 200 re f\n");
  f.object(20, "<< /Type /Outlines /First 22 0 R /Last 24 0 R /Count 3 >>");
  f.object(22, "<< /Title (Chapter 1) /Parent 20 0 R /Next 24 0 R /First 23 0 R /Last 23 0 R /Count 1 "
               "/Dest (chapter) >>");
  f.object(23, "<< /Title (Section 1.1) /Parent 22 0 R /Dest [4 0 R /FitH 300] >>");
  // "Anhang Ü" in UTF-16BE.
  f.object(24,
           "<< /Title <FEFF0041006E00680061006E0067002000DC> /Parent 20 0 R /Prev 22 0 R /First 25 0 R "
           "/Last 25 0 R /Count -1 /C [1 0 0] /F 2 /A << /S /GoTo /D [6 0 R /Fit] >> >>");
  f.object(25, "<< /Title (Closed child) /Parent 24 0 R /Dest /old >>");
  f.object(30, "<< /Names [(appendix) << /D [6 0 R /Fit] >> (chapter) [3 0 R /XYZ 0 400 0]] >>");
  f.object(31, "<< /old [4 0 R /Fit] >>");
  f.stream(40, "/Type /Metadata /Subtype /XML", kXmp);
  f.object(41,
           "<< /Title <FEFF005300740072007500630074007500720065> /Author (The author) "
           "/CreationDate (D:20240102030405Z) /Custom (a value of its own) >>");
  f.object(50, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const auto x = f.classic_xref({{0, 51}}, "/Size 51 /Root 1 0 R /Info 41 0 R");
  f.startxref(x);
  return f.bytes;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The lines of `vorn inspect` from its page count on: pages, outline with
// its targets, destinations, annotations by page and kind.
std::vector<std::string> inspected(const PngDir& dir, const std::string& file) {
  const auto r = run_vorn({"inspect", file}, "", dir.path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> out;
  bool on = false;
  for (const std::string& line : lines_of(r.out)) {
    if (line.starts_with("Pages:")) on = true;
    if (line.starts_with("Warnings")) on = false;
    if (on) out.push_back(line);
  }
  return out;
}

// pdfinfo's lines of the pages' sizes, turns and boxes.
std::vector<std::string> boxes(const PngDir& dir, const std::string& file) {
  const ToolRun info = run_tool("pdfinfo", {"-box", "-f", "1", "-l", "3", file}, dir.path);
  EXPECT_EQ(info.exit_code, 0) << info.err;
  std::vector<std::string> out;
  for (const std::string& line : lines_of(info.out))
    if (line.starts_with("Page ")) out.push_back(line);
  return out;
}

std::vector<std::string> destinations(const PngDir& dir, const std::string& file) {
  const ToolRun dests = run_tool("pdfinfo", {"-dests", file}, dir.path);
  EXPECT_EQ(dests.exit_code, 0) << dests.err;
  return lines_of(dests.out);
}

std::vector<std::uint8_t> bytes_of(const std::string& path) {
  const std::string s = vorn_test::read_file(path);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Runs vorn in the folder; the run must end well and tell of no error.
vorn_test::RunResult run(const PngDir& dir, const std::vector<std::string>& args) {
  const auto r = run_vorn(args, "", dir.path);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const char* word : {"Error", "error", "FAILED"})
    EXPECT_EQ((r.out + r.err).find(word), std::string::npos) << r.out << r.err;
  return r;
}

void expect_qpdf_clean(const PngDir& dir, const std::string& file) {
  const ToolRun check = run_tool("qpdf", {"--check", file}, dir.path);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos) << check.out;
}

// Page `page` of `pdf` drawn by pdftoppm at 72 dpi beside vorn's PNG page
// `png`: the same paint in the same places.
void expect_drawn_alike(const PngDir& dir, const std::string& pdf, int page, const std::string& png) {
  SCOPED_TRACE(pdf + " page " + std::to_string(page));
  const std::string n = std::to_string(page);
  // Both drawn in the crop box, turned.
  const ToolRun draw =
      run_tool("pdftoppm", {"-r", "72", "-cropbox", "-f", n, "-l", n, "-png", "-singlefile", pdf, "drawn"}, dir.path);
  ASSERT_EQ(draw.exit_code, 0) << draw.err;
  EXPECT_EQ(draw.err, "");
  const auto theirs = png_e2e::read_png(dir.path + "/drawn.png");
  std::filesystem::remove(dir.path + "/drawn.png");
  const auto ours = png_e2e::read_png(dir.path + "/" + png);
  ASSERT_TRUE(ours && theirs) << png;
  png_e2e::expect_reference(*ours);
  ASSERT_EQ(ours->width, theirs->width);
  ASSERT_EQ(ours->height, theirs->height);
  const auto d = page_difference(*ours, *theirs);
  EXPECT_GT(d.painted, 1000u);
  EXPECT_LT(static_cast<double>(d.strays), 0.01 * static_cast<double>(d.painted)) << d.strays << " of " << d.painted;
}

vorn_pdf_reader::PdfDocument open(const std::vector<std::uint8_t>& bytes) {
  auto doc = vorn_pdf_reader::PdfDocument::from_bytes_with_icc(bytes, vorn_graphics::IccCache());
  EXPECT_TRUE(doc.has_value());
  return std::move(*doc);
}

std::vector<vorn_pdf_reader::PageLabelRange> labels_of(const vorn_pdf_reader::PdfDocument& doc) {
  const auto catalog = vorn_pdf_reader::catalog::document_catalog(doc.resolver());
  if (!catalog) return {};
  return vorn_pdf_reader::page_labels::parse_page_labels(doc.resolver(), *catalog);
}

std::string deflated(const std::string& data) {
  uLongf size = compressBound(uLong(data.size()));
  std::string out(size, '\0');
  if (compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
               uLong(data.size())) != Z_OK)
    std::abort();
  out.resize(size);
  return out;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace structure_fixture

TEST(PdfStructure, TheWrittenFileKeepsTheDocumentsStructure) {
  using namespace structure_fixture;
  const PngDir dir("pdf_structure_whole");
  dir.add("doc.pdf", document());
  const auto r = run(dir, {"--device", "pdf", "doc.pdf"});
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  ASSERT_TRUE(dir.has("doc.pdf.pdf")) << r.err;
  expect_qpdf_clean(dir, "doc.pdf.pdf");

  // The outside reader and vorn's report find the same structure.
  EXPECT_EQ(inspected(dir, "doc.pdf.pdf"), inspected(dir, "doc.pdf"));
  EXPECT_EQ(boxes(dir, "doc.pdf.pdf"), boxes(dir, "doc.pdf"));
  const auto dests = destinations(dir, "doc.pdf.pdf");
  EXPECT_EQ(dests, destinations(dir, "doc.pdf"));
  EXPECT_EQ(dests.size(), 4u);  // the heading and three destinations

  // Drawn as the input is, the annotations' appearances included.
  run(dir, {"--device", "png", "--dpi", "72", "doc.pdf"});
  for (int page = 1; page <= 3; ++page)
    expect_drawn_alike(dir, "doc.pdf.pdf", page, "doc-00" + std::to_string(page) + ".png");

  // Read back by vorn's reader, entry by entry.
  const auto in_bytes = bytes_of(dir.path + "/doc.pdf");
  const auto out_bytes = bytes_of(dir.path + "/doc.pdf.pdf");
  const auto in = open(in_bytes);
  const auto out = open(out_bytes);
  ASSERT_EQ(out.page_count(), 3u);
  const auto outline = out.outline();
  ASSERT_EQ(outline.size(), 2u);
  EXPECT_EQ(outline[0].title, "Chapter 1");
  EXPECT_TRUE(outline[0].open);
  ASSERT_EQ(outline[0].children.size(), 1u);
  EXPECT_EQ(outline[0].children[0].title, "Section 1.1");
  EXPECT_EQ(outline[1].title, "Anhang \u00dc");
  EXPECT_FALSE(outline[1].open);
  EXPECT_TRUE(outline[1].bold);
  EXPECT_FALSE(outline[1].italic);
  EXPECT_EQ(outline[1].color, (std::array<float, 3>{1, 0, 0}));
  ASSERT_EQ(outline[1].children.size(), 1u);
  EXPECT_EQ(outline[1].children[0].title, "Closed child");
  // Each entry leads to the page it led to.
  const auto page_of = [](const vorn_pdf_reader::OutlineItem& item) -> std::optional<std::size_t> {
    const vorn_pdf_reader::Destination* d = nullptr;
    if (item.dest) d = &*item.dest;
    if (item.action)
      if (const auto* go = std::get_if<vorn_pdf_reader::action::GoTo>(&*item.action)) d = &go->dest;
    if (!d) return std::nullopt;
    if (const auto* e = std::get_if<vorn_pdf_reader::destination_kind::Explicit>(d)) return e->page;
    return std::nullopt;
  };
  EXPECT_EQ(page_of(outline[0].children[0]), std::optional<std::size_t>(1));
  EXPECT_EQ(page_of(outline[1]), std::optional<std::size_t>(2));

  EXPECT_EQ(out.destinations(), in.destinations());
  EXPECT_EQ(labels_of(out), labels_of(in));
  ASSERT_EQ(labels_of(out).size(), 2u);

  const auto& info = out.metadata();
  EXPECT_EQ(info.title, std::optional<std::string>("Structure"));
  EXPECT_EQ(info.author, std::optional<std::string>("The author"));
  EXPECT_EQ(info.creation_date, in.metadata().creation_date);
  EXPECT_EQ(info.custom, in.metadata().custom);
  EXPECT_EQ(info.xmp, std::optional<std::string>(std::string(kXmp)));

  // The annotations of each page, of the same kinds and places; the popup
  // still belongs to its note.
  for (std::size_t p = 0; p < 3; ++p) {
    const auto a = in.page_annotations(p);
    const auto b = out.page_annotations(p);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(b->size(), a->size()) << "page " << p + 1;
    for (std::size_t i = 0; i < a->size(); ++i) {
      EXPECT_EQ((*b)[i].kind, (*a)[i].kind);
      EXPECT_EQ((*b)[i].rect, (*a)[i].rect);
      EXPECT_EQ((*b)[i].contents, (*a)[i].contents);
      EXPECT_EQ((*b)[i].has_appearance, (*a)[i].has_appearance);
    }
  }
  const auto annotations = out.page_annotations(0);
  ASSERT_EQ(annotations->size(), 6u);
  const auto* popup = std::get_if<vorn_pdf_reader::annotation_data::Popup>(&(*annotations)[5].data);
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(popup->parent);
  EXPECT_EQ(popup->parent->first, out.pages()[0].annots[4].first);
  const auto* link = std::get_if<vorn_pdf_reader::annotation_data::Link>(&(*annotations)[1].data);
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(link->action);
  const auto* go = std::get_if<vorn_pdf_reader::action::GoTo>(&*link->action);
  ASSERT_NE(go, nullptr);
  EXPECT_EQ(std::get<vorn_pdf_reader::destination_kind::Explicit>(go->dest).page, std::optional<std::size_t>(1));
}

// Outlines of the sizes documents hold cross whole: 200,000 entries in one
// list and 50,000 levels of one entry each (the reader, the writer and the
// report walk them without recursion). Each entry leads to the page; the
// written file passes qpdf, vorn inspect counts every entry in it, and the
// run gives no warning.
TEST(PdfStructure, LongAndDeepOutlinesCrossWhole) {
  using namespace structure_fixture;
  const struct {
    const char* what;
    std::uint32_t entries;
    bool nested;
  } cases[] = {{"long", 200000, false}, {"deep", 50000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PngDir dir(std::string("pdf_structure_outline_") + c.what);
    vorn_test::PdfFixture f;
    f.header("1.7");
    f.object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>");
    f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R >>");
    f.stream(4, "", "0 0 1 rg 20 20 100 100 re f");
    constexpr std::uint32_t kFirst = 10;
    const std::uint32_t last = kFirst + c.entries - 1;
    f.object(5, "<< /Type /Outlines /First 10 0 R /Last " + std::to_string(c.nested ? kFirst : last) + " 0 R >>");
    for (std::uint32_t n = kFirst; n <= last; ++n) {
      const std::string up = std::to_string(c.nested && n > kFirst ? n - 1 : 5);
      std::string item = "<< /Title (Entry " + std::to_string(n - kFirst) + ") /Parent " + up +
                         " 0 R /Dest [3 0 R /Fit]";
      const std::string after = std::to_string(n + 1);
      if (n < last) item += c.nested ? " /First " + after + " 0 R /Last " + after + " 0 R /Count 1" : " /Next " + after + " 0 R";
      f.object(n, item + " >>");
    }
    dir.add("doc.pdf", f.finish_with(last, {}, {}));
    const auto r = run(dir, {"--device", "pdf", "doc.pdf"});
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    ASSERT_TRUE(dir.has("doc.pdf.pdf")) << r.err;
    expect_qpdf_clean(dir, "doc.pdf.pdf");
    const std::vector<std::string> report = inspected(dir, "doc.pdf.pdf");
    ASSERT_GE(report.size(), 4u);
    EXPECT_EQ(report[3], "Outline (" + std::to_string(c.entries) + " entries):");
    // The report's lines are indented by their level up to 32 levels, and
    // name it past them.
    ASSERT_GE(report.size(), 4u + c.entries);
    const std::string arrow = " \xE2\x86\x92 page 1 (fit)";
    EXPECT_EQ(report[6], std::string(c.nested ? 6 : 2, ' ') + "- Entry 2" + arrow);
    EXPECT_EQ(report[3 + c.entries], c.nested ? std::string(64, ' ') + "- (level 50000) Entry 49999" + arrow
                                              : "  - Entry 199999" + arrow);
    // The last entry, at its place.
    const auto out_bytes = bytes_of(dir.path + "/doc.pdf.pdf");
    const auto out = open(out_bytes);
    std::span<const vorn_pdf_reader::OutlineItem> level = out.outline();
    std::size_t levels = 0;
    const vorn_pdf_reader::OutlineItem* end = nullptr;
    while (!level.empty()) {
      ++levels;
      end = &level.back();
      level = end->children;
    }
    EXPECT_EQ(levels, c.nested ? c.entries : 1u);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->title, "Entry " + std::to_string(c.entries - 1));
    ASSERT_TRUE(end->dest.has_value());
    EXPECT_EQ(std::get<vorn_pdf_reader::destination_kind::Explicit>(*end->dest).page, std::optional<std::size_t>(0));
  }
}

// Pages 1 and 3 of the three: the link and the named destination that led
// to page 2 are left out, the outline entries that did (one through that
// name) lead nowhere, with one line that says so, and the labels follow the
// pages written.
TEST(PdfStructure, APageSelectionLeadsTheStructureToTheWrittenPages) {
  using namespace structure_fixture;
  const PngDir dir("pdf_structure_selection");
  dir.add("doc.pdf", document());
  const auto r = run(dir, {"--device", "pdf", "--pages", "1,3", "doc.pdf"});
  // The link to page 2, the outline entry, the old-style destination and
  // the outline entry that names it.
  EXPECT_EQ(count_of(r.err, "warning: "), 1u) << r.err;
  EXPECT_NE(r.err.find("warning: 4 links, outline entries, named destinations and actions lead to pages that are "
                       "not written"),
            std::string::npos)
      << r.err;
  expect_qpdf_clean(dir, "doc.pdf.pdf");

  const auto out_bytes = bytes_of(dir.path + "/doc.pdf.pdf");
  const auto out = open(out_bytes);
  ASSERT_EQ(out.page_count(), 2u);
  const auto labels = labels_of(out);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0], (vorn_pdf_reader::PageLabelRange{0, "r", std::nullopt, 1}));
  EXPECT_EQ(labels[1], (vorn_pdf_reader::PageLabelRange{1, "D", "A-", 6}));
  const auto& dests = out.destinations();
  ASSERT_TRUE(dests.contains("chapter") && dests.contains("appendix"));
  const auto page = [&](const std::string& name) {
    return std::get<vorn_pdf_reader::destination_kind::Explicit>(dests.at(name)).page;
  };
  EXPECT_EQ(page("chapter"), std::optional<std::size_t>(0));
  EXPECT_EQ(page("appendix"), std::optional<std::size_t>(1));
  EXPECT_FALSE(dests.contains("old"));
  const auto outline = out.outline();
  ASSERT_EQ(outline.size(), 2u);
  ASSERT_EQ(outline[0].children.size(), 1u);
  EXPECT_FALSE(outline[0].children[0].dest || outline[0].children[0].action);
  ASSERT_EQ(outline[1].children.size(), 1u);
  EXPECT_FALSE(outline[1].children[0].dest || outline[1].children[0].action);
  // The third page keeps the turn it had from its parent.
  const auto boxes = out.page_boxes(1);
  ASSERT_TRUE(boxes);
  EXPECT_EQ(boxes->rotate, 270);
  // All but the link to page 2; the other links lead where they did.
  const auto annotations = out.page_annotations(0);
  ASSERT_EQ(annotations->size(), 5u);
  const auto* link = std::get_if<vorn_pdf_reader::annotation_data::Link>(&(*annotations)[0].data);
  ASSERT_TRUE(link && link->dest);
  EXPECT_EQ(*link->dest, vorn_pdf_reader::Destination(vorn_pdf_reader::destination_kind::Named{"chapter"}));
  const auto* web = std::get_if<vorn_pdf_reader::annotation_data::Link>(&(*annotations)[1].data);
  ASSERT_TRUE(web && web->action);
  EXPECT_TRUE(std::holds_alternative<vorn_pdf_reader::action::Uri>(*web->action));
  expect_qpdf_clean(dir, "doc.pdf.pdf");
  const ToolRun info = run_tool("pdfinfo", {"-dests", "doc.pdf.pdf"}, dir.path);
  EXPECT_EQ(info.err, "");
}

// Damaged structure crosses as a reader takes it, and the written file is
// one that readers parse without complaint: each annotation lies on its
// page whatever its /P names, a link or named destination that leads to no
// written page (one not written, an object that is no page, null, a name
// no destination has) is left out, an outline entry or opening action that
// does leads nowhere, and /Annots that is no array, or entries that are no
// annotations, are left out; each kind told in one warning line.
TEST(PdfStructure, DamagedStructureIsWrittenAsReadersTakeIt) {
  using namespace structure_fixture;
  // Two pages (3 and 4) under the page tree 2; object 8 is a font, no page.
  const auto document_with = [](const std::string& catalog, const std::string& annots,
                                const std::vector<std::pair<std::uint32_t, std::string>>& objects) {
    vorn_test::PdfFixture f;
    f.header("1.7");
    f.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>");
    f.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 10 0 R /Annots " + annots + " >>");
    f.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 10 0 R >>");
    f.object(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    f.stream(10, "", "0 0 1 rg 10 10 50 50 re f");
    std::uint32_t size = 11;
    for (const auto& [num, body] : objects) {
      f.object(num, body);
      size = std::max(size, num + 1);
    }
    f.startxref(f.classic_xref({{0, size}}, "/Size " + std::to_string(size) + " /Root 1 0 R"));
    return f.bytes;
  };
  const std::string square = "<< /Type /Annot /Subtype /Square /Rect [20 20 60 60] /C [1 0 0] >>";
  const std::string kUnwritten = "lead to pages that are not written";
  const std::string kNowhere = "lead to no page of the input";
  const struct {
    const char* what;
    std::string catalog, annots;
    std::vector<std::pair<std::uint32_t, std::string>> objects;
    bool first_page_only;
    std::vector<std::string> warnings;  // a line holding each, no other
    std::size_t annotations;            // on the first written page
    std::vector<std::string> destinations;
  } cases[] = {
      {"an annotation's /P names the page tree",
       "", "[11 0 R]", {{11, "<< /Type /Annot /Subtype /Square /Rect [20 20 60 60] /P 2 0 R >>"}}, false, {}, 1, {}},
      {"an annotation's /P names a font",
       "", "[11 0 R]", {{11, "<< /Type /Annot /Subtype /Square /Rect [20 20 60 60] /P 8 0 R >>"}}, false, {}, 1, {}},
      {"an annotation's /P names the other page",
       "", "[11 0 R]", {{11, "<< /Type /Annot /Subtype /Text /Rect [20 20 60 60] /P 4 0 R >>"}}, true, {}, 1, {}},
      {"a link's /Dest names a font",
       "", "[11 0 R 12 0 R]", {{11, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [8 0 R /Fit] >>"},
                               {12, square}},
       false, {"1 links, outline entries, named destinations and actions " + kNowhere}, 1, {}},
      {"a GoTo action's /D names the page tree",
       "", "[11 0 R]", {{11, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /GoTo /D [2 0 R /Fit] >> >>"}},
       false, {"1 links, outline entries, named destinations and actions " + kNowhere}, 0, {}},
      {"a link's /Dest is null, another's names no destination, a third's is a page number",
       "", "[11 0 R 12 0 R 13 0 R]",
       {{11, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest null >>"},
        {12, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest (missing) >>"},
        {13, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [1 /Fit] >>"}},
       false, {"2 links, outline entries, named destinations and actions " + kNowhere}, 1, {}},
      {"a link to a page not written",
       "", "[11 0 R 12 0 R]", {{11, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [4 0 R /XYZ 0 0 0] >>"},
                               {12, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [3 0 R /Fit] >>"}},
       true, {"1 links, outline entries, named destinations and actions " + kUnwritten}, 1, {}},
      {"named destinations that are null, a number, a font's or a name",
       "/Names << /Dests 20 0 R >> /Dests << /gone null /kept [3 0 R /Fit] >>", "[]",
       {{20, "<< /Names [(font) [8 0 R /Fit] (good) 21 0 R (name) /kept (none) null (number) 42] >>"},
        {21, "<< /D [3 0 R /FitH 100] >>"}},
       false, {"5 links, outline entries, named destinations and actions " + kNowhere}, 0, {"good", "kept"}},
      {"a named destination, the link by its name and the opening action, all to a page not written",
       "/Names << /Dests << /Kids [20 0 R] >> >> /OpenAction [4 0 R /Fit]", "[11 0 R]",
       {{20, "<< /Limits [(one) (two)] /Names [(one) [3 0 R /Fit] (two) [4 0 R /Fit]] >>"},
        {11, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest (two) >>"}},
       true, {"3 links, outline entries, named destinations and actions " + kUnwritten}, 0, {"one"}},
      {"an outline entry to a font and one to a page not written",
       "/Outlines 20 0 R", "[]",
       {{20, "<< /Type /Outlines /First 21 0 R /Last 22 0 R /Count 2 >>"},
        {21, "<< /Title (font) /Parent 20 0 R /Next 22 0 R /Dest [8 0 R /Fit] >>"},
        {22, "<< /Title (second) /Parent 20 0 R /Prev 21 0 R /A << /S /GoTo /D [4 0 R /Fit] >> >>"}},
       true, {"1 links, outline entries, named destinations and actions " + kNowhere,
              "1 links, outline entries, named destinations and actions " + kUnwritten}, 0, {}},
      {"actions that follow others or answer events, to a page not written",
       "", "[11 0 R 12 0 R]",
       {{11, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (https://example.org) "
             "/Next << /S /GoTo /D [4 0 R /Fit] >> >> >>"},
        {12, "<< /Type /Annot /Subtype /Widget /FT /Btn /T (button) /Rect [20 20 60 60] "
             "/AA << /U << /S /GoTo /D [4 0 R /Fit] >> /D << /S /URI /URI (https://example.org) "
             "/Next [<< /S /GoTo /D [4 0 R /Fit] >> << /S /URI /URI (https://example.org/next) >>] >> >> >>"}},
       true, {"3 links, outline entries, named destinations and actions " + kUnwritten}, 2, {}},
      {"/Annots is a string", "", "5 0 R", {{5, "(not an array)"}}, false,
       {"the /Annots of 1 pages is no array"}, 0, {}},
      {"entries of /Annots that are no annotations", "", "[(junk) 42 7 0 R 9 0 R 11 0 R]",
       {{7, "<< /Font 8 0 R >>"}, {11, square}}, false, {"4 entries of the pages' /Annots are no annotation"}, 1, {}},
  };
  // Each case on its own: a failed assertion ends only its case.
  const auto check = [&](const auto& c) {
    const PngDir dir("pdf_structure_damaged");
    dir.add("doc.pdf", document_with(c.catalog, c.annots, c.objects));
    std::vector<std::string> args = {"--device", "pdf"};
    if (c.first_page_only) args.insert(args.end(), {"--pages", "1"});
    args.push_back("doc.pdf");
    const auto r = run(dir, args);
    EXPECT_EQ(count_of(r.err, "warning: "), c.warnings.size()) << r.err;
    for (const std::string& w : c.warnings) EXPECT_NE(r.err.find("warning: " + w), std::string::npos) << r.err;
    ASSERT_TRUE(dir.has("doc.pdf.pdf")) << r.err;
    expect_qpdf_clean(dir, "doc.pdf.pdf");
    using Args = std::vector<std::string>;
    for (const Args& tool : {Args{"pdfinfo", "doc.pdf.pdf"}, Args{"pdfinfo", "-dests", "doc.pdf.pdf"},
                             Args{"pdftoppm", "-r", "10", "-png", "doc.pdf.pdf", "drawn"}}) {
      const ToolRun run = run_tool(tool[0], Args(tool.begin() + 1, tool.end()), dir.path);
      EXPECT_EQ(run.exit_code, 0) << tool[0] << run.err;
      EXPECT_EQ(run.err, "") << tool[0];
    }
    // The written page tree is the only one.
    const ToolRun expanded =
        run_tool("qpdf", {"--qdf", "--object-streams=disable", "doc.pdf.pdf", "expanded.pdf"}, dir.path);
    ASSERT_EQ(expanded.exit_code, 0) << expanded.err;
    EXPECT_EQ(count_of(vorn_test::read_file(dir.path + "/expanded.pdf"), "/Type /Pages"), 1u);

    const auto out_bytes = bytes_of(dir.path + "/doc.pdf.pdf");
    const auto out = open(out_bytes);
    const auto annotations = out.page_annotations(0);
    ASSERT_TRUE(annotations);
    EXPECT_EQ(annotations->size(), c.annotations);
    // Each lies on its page.
    for (const auto& [num, gen] : out.pages()[0].annots) {
      auto annotation = out.resolver().resolve(num, gen);
      ASSERT_TRUE(annotation && annotation->as_dict());
      if (const vorn_pdf_reader::PdfObj* page = annotation->as_dict()->get("P")) {
        ASSERT_TRUE(page->as_ref());
        EXPECT_EQ(page->as_ref()->num, out.pages()[0].obj_num);
      }
    }
    std::vector<std::string> names;
    for (const auto& [name, dest] : out.destinations()) names.push_back(name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.destinations);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    check(c);
  }
}

// Destinations that stand in objects copied as they are (an event's or a
// form field's action, a chain of actions, an annotation reached by
// reference, a destination object) lead to the written pages however the
// input names them, by object or by number, when pages are left out and
// the others numbered anew; those to a page not written are left out with
// the line that tells of the others. The input's three pages 3, 4 and 5;
// pages 2 and 3 are written.
TEST(PdfStructure, DestinationsInCopiedObjectsLeadToTheWrittenPages) {
  using namespace structure_fixture;
  vorn_test::PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [20 0 R] >> >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 10 0 R /Annots [14 0 R] >>");
  f.object(4,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 10 0 R /Annots [11 0 R 12 0 R 13 0 R] "
           ">>");
  f.object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 10 0 R >>");
  f.stream(10, "", "0 0 1 rg 10 10 50 50 re f");
  f.object(11,
           "<< /Type /Annot /Subtype /Widget /Parent 20 0 R /Rect [20 20 60 60] "
           "/AA << /U << /S /GoTo /D [2 /Fit] >> /D << /S /GoTo /D [3 0 R /Fit] >> "
           "/E << /S /GoTo /D 30 0 R >> /X << /S /GoTo /D 31 0 R >> >> >>");
  f.object(12,
           "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (https://example.org) "
           "/Next << /S /GoTo /D [2 /FitH 5] /Next << /S /GoTo /D [5 0 R /Fit] >> >> >> >>");
  // A reply to a link on the page not written, which is copied with it.
  f.object(13, "<< /Type /Annot /Subtype /Text /Rect [60 60 80 80] /IRT 14 0 R >>");
  f.object(14, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [1 /Fit] /A << /S /GoTo /D [0 /Fit] >> >>");
  f.object(20,
           "<< /FT /Btn /T (button) /Kids [11 0 R] /AA << /K << /S /GoTo /D [1 /Fit] >> >> "
           "/A << /S /GoTo /D [3 0 R /Fit] >> >>");
  f.object(30, "[1 /XYZ 0 0 0]");
  // A destination dictionary that refers to itself through a destination.
  f.object(31, "<< /D [4 0 R /Fit] /Self << /Dest 31 0 R >> /Again << /Dest 31 0 R >> >>");
  f.startxref(f.classic_xref({{0, 32}}, "/Size 32 /Root 1 0 R"));
  const PngDir dir("pdf_structure_copied_destinations");
  dir.add("doc.pdf", f.bytes);
  const auto r = run(dir, {"--device", "pdf", "--pages", "2-3", "doc.pdf"});
  // The widget's /D, the field's /A and the copied link's /A.
  EXPECT_EQ(count_of(r.err, "warning: "), 1u) << r.err;
  EXPECT_NE(r.err.find("warning: 3 links, outline entries, named destinations and actions lead to pages that are "
                       "not written"),
            std::string::npos)
      << r.err;
  expect_qpdf_clean(dir, "doc.pdf.pdf");
  const ToolRun info = run_tool("pdfinfo", {"doc.pdf.pdf"}, dir.path);
  EXPECT_EQ(info.exit_code, 0);
  EXPECT_EQ(info.err, "");

  const auto out_bytes = bytes_of(dir.path + "/doc.pdf.pdf");
  const auto out = open(out_bytes);
  ASSERT_EQ(out.page_count(), 2u);
  const vorn_pdf_reader::Resolver& resolver = out.resolver();
  std::vector<std::uint32_t> page_objects;
  for (const auto& p : out.pages()) page_objects.push_back(p.obj_num);
  const auto annotations = out.pages()[0].annots;
  ASSERT_EQ(annotations.size(), 3u);
  // The value at `path` from the annotation `annotation` of the first
  // written page (-1: the first field of the form).
  const auto kept = [](vorn_pdf_reader::PdfResult<vorn_pdf_reader::PdfObj> r) {
    return r ? std::optional<vorn_pdf_reader::PdfObj>(std::move(*r)) : std::nullopt;
  };
  const auto entry = [&](const std::optional<vorn_pdf_reader::PdfObj>& at, const std::string& key) {
    const vorn_pdf_reader::PdfDict* d = at ? at->dict_or_stream_dict() : nullptr;
    const vorn_pdf_reader::PdfObj* next = d ? d->get(key) : nullptr;
    return next ? kept(resolver.deref(*next)) : std::nullopt;
  };
  // The value at `path` from the annotation `annotation` of the first
  // written page (-1: the first field of the form).
  const auto value_at = [&](int annotation, const std::vector<std::string>& path) {
    std::optional<vorn_pdf_reader::PdfObj> at;
    if (annotation >= 0) {
      const auto [num, gen] = annotations[static_cast<std::size_t>(annotation)];
      at = kept(resolver.resolve(num, gen));
    } else {
      const auto catalog = vorn_pdf_reader::catalog::document_catalog(resolver);
      if (catalog) at = vorn_pdf_reader::PdfObj::make_dict(*catalog);
      const auto fields = entry(entry(at, "AcroForm"), "Fields");
      at = std::nullopt;
      if (fields && fields->as_array() && !fields->as_array()->empty())
        at = kept(resolver.deref((*fields->as_array())[0]));
    }
    for (const std::string& key : path) at = entry(at, key);
    return at;
  };
  const struct {
    const char* what;
    int annotation;
    std::vector<std::string> path;
    std::optional<std::size_t> page;  // none: the destination is left out
  } cases[] = {
      {"an event's GoTo by page number", 0, {"AA", "U", "D"}, 1},
      {"an event's GoTo to the page not written", 0, {"AA", "D"}, std::nullopt},
      {"an event's GoTo to a destination object by page number", 0, {"AA", "E", "D"}, 0},
      {"an event's GoTo to a destination dictionary that refers to itself", 0, {"AA", "X", "D"}, 0},
      {"a chain of actions by page number", 1, {"A", "Next", "D"}, 1},
      {"a chain of actions by page object", 1, {"A", "Next", "Next", "D"}, 1},
      {"a copied link's destination by page number", 2, {"IRT", "Dest"}, 0},
      {"a copied link's action to the page not written", 2, {"IRT", "A"}, std::nullopt},
      {"a form field's event", -1, {"AA", "K", "D"}, 0},
      {"a form field's action to the page not written", -1, {"A"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto dest = value_at(c.annotation, c.path);
    if (!c.page) {
      EXPECT_FALSE(dest);
      continue;
    }
    ASSERT_TRUE(dest);
    const auto parsed = vorn_pdf_reader::destination::parse_destination(resolver, page_objects, *dest);
    ASSERT_TRUE(parsed);
    const auto* explicit_dest = std::get_if<vorn_pdf_reader::destination_kind::Explicit>(&*parsed);
    ASSERT_NE(explicit_dest, nullptr);
    EXPECT_EQ(explicit_dest->page, c.page);
    // Written by its page object, as a local destination is.
    const vorn_pdf_reader::PdfArray* a = dest->as_array();
    if (!a)
      if (const vorn_pdf_reader::PdfDict* d = dest->as_dict())
        if (const vorn_pdf_reader::PdfObj* inner = d->get("D")) a = inner->as_array();
    ASSERT_TRUE(a && !a->empty());
    EXPECT_TRUE((*a)[0].as_ref());
  }
}

// A file enciphered with a password: what crosses is written deciphered,
// the strings of the annotations, the outline and the information as
// text, and the appearance stream in its encoded form, drawn as the input
// draws it.
TEST(PdfStructure, AnEncipheredFilesStructureIsWrittenDeciphered) {
  using namespace structure_fixture;
  const PngDir dir("pdf_structure_enciphered");
  vorn_test::EncryptMode mode;
  mode.v = 2;
  mode.r = 3;
  mode.length_bits = 128;
  const vorn_test::PdfEncryptor enc(mode, "pw", "0123456789abcdef");
  vorn_test::PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 7 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R 5 0 R] /Contents 9 0 R >>");
  f.object(4, "<< /Type /Annot /Subtype /Square /Rect [50 50 150 150] /Contents " + enc.string(4, "a red square") +
                  " /AP << /N 6 0 R >> >>");
  f.object(5, "<< /Type /Annot /Subtype /Link /Rect [0 150 40 170] /Border [0 0 0] /A << /S /URI /URI " +
                  enc.string(5, "https://example.org/deciphered") + " >> >>");
  f.stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Filter /FlateDecode",
           enc.stream(6, deflated("1 0 0 rg 0 0 100 100 re f")));
  f.object(7, "<< /Type /Outlines /First 8 0 R /Last 8 0 R /Count 1 >>");
  f.object(8, "<< /Title " + enc.string(8, "The only page") + " /Parent 7 0 R /Dest [3 0 R /Fit] >>");
  f.stream(9, "", enc.stream(9, "0 0 1 rg 0 0 20 20 re f"));
  f.object(10, "<< /Title " + enc.string(10, "Enciphered") + " >>");
  f.object(11, enc.dict());
  f.startxref(f.classic_xref({{0, 12}}, "/Size 12 /Root 1 0 R /Info 10 0 R /Encrypt 11 0 R " + enc.id_entry()));
  dir.add("secret.pdf", f.bytes);
  run(dir, {"--device", "pdf", "--password", "pw", "secret.pdf"});
  expect_qpdf_clean(dir, "secret.pdf.pdf");
  const auto bytes = bytes_of(dir.path + "/secret.pdf.pdf");
  const auto out = open(bytes);
  EXPECT_EQ(out.metadata().title, std::optional<std::string>("Enciphered"));
  ASSERT_EQ(out.outline().size(), 1u);
  EXPECT_EQ(out.outline()[0].title, "The only page");
  const auto annotations = out.page_annotations(0);
  ASSERT_TRUE(annotations);
  ASSERT_EQ(annotations->size(), 2u);
  EXPECT_EQ((*annotations)[0].contents, std::optional<std::string>("a red square"));
  const auto* link = std::get_if<vorn_pdf_reader::annotation_data::Link>(&(*annotations)[1].data);
  ASSERT_TRUE(link && link->action);
  const auto* uri = std::get_if<vorn_pdf_reader::action::Uri>(&*link->action);
  ASSERT_NE(uri, nullptr);
  EXPECT_EQ(uri->uri, "https://example.org/deciphered");
  // The appearance is drawn, the page's content under it.
  const ToolRun draw = run_tool("pdftoppm", {"-r", "72", "-png", "-singlefile", "secret.pdf.pdf", "drawn"}, dir.path);
  ASSERT_EQ(draw.exit_code, 0) << draw.err;
  EXPECT_EQ(draw.err, "");
  const auto drawn = png_e2e::read_png(dir.path + "/drawn.png");
  ASSERT_TRUE(drawn);
  EXPECT_EQ(png_e2e::png_px(*drawn, 100, 100), (png_e2e::Px{255, 0, 0, 255}));
  EXPECT_EQ(png_e2e::png_px(*drawn, 10, 190), (png_e2e::Px{0, 0, 255, 255}));
}

// The pdf device writes vectors: a page of 200 x 200 inches, far more pixels
// than a raster page may have at the run's resolution, is written, from PDF,
// PostScript and EPS alike.
TEST(PdfStructure, AnyPageSizeIsWritten) {
  using namespace structure_fixture;
  const PngDir dir("pdf_structure_large");
  vorn_test::PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 14400 14400] /Contents 4 0 R >>");
  f.flate_stream(4, "", "1 0 0 rg 0 0 7200 7200 re f\n");
  f.startxref(f.classic_xref({{0, 5}}, "/Size 5 /Root 1 0 R"));
  dir.add("large.pdf", f.bytes);
  dir.add("large.ps", "%!PS\n<< /PageSize [14400 14400] >> setpagedevice 1 0 0 setrgbcolor 0 0 7200 7200 rectfill "
                      "showpage\n");
  dir.add("large.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 14400 14400\n1 0 0 setrgbcolor 0 0 7200 7200 "
                       "rectfill\n");
  for (const auto& [input, output] : {std::pair{"large.pdf", "large.pdf.pdf"}, std::pair{"large.ps", "large.pdf"},
                                      std::pair{"large.eps", "large.pdf"}}) {
    SCOPED_TRACE(input);
    const auto r = run(dir, {"--device", "pdf", "--dpi", "600", input});
    EXPECT_NE(r.err.find(std::string("PDF written: ") + output + " (1 pages)"), std::string::npos) << r.err;
    expect_qpdf_clean(dir, output);
    const auto written = boxes(dir, output);
    ASSERT_FALSE(written.empty());
    EXPECT_NE(written[0].find("14400 x 14400 pts"), std::string::npos) << written[0];
    const ToolRun draw = run_tool("pdftoppm", {"-r", "1", "-png", "-singlefile", output, "small"}, dir.path);
    ASSERT_EQ(draw.exit_code, 0) << draw.err;
    const auto small = png_e2e::read_png(dir.path + "/small.png");
    ASSERT_TRUE(small);
    ASSERT_EQ(small->width, 200u);
    EXPECT_EQ(png_e2e::png_px(*small, 50, 150), (png_e2e::Px{255, 0, 0, 255}));
    EXPECT_EQ(png_e2e::png_px(*small, 150, 50), (png_e2e::Px{255, 255, 255, 255}));
  }
}

// A run whose output would be one of its inputs is refused before any job
// runs: exit 1, one line naming the output, the input it comes from and the
// input it would write over; every input left as it was and nothing written.
TEST(OwnInputs, ARunNeverWritesOverItsOwnInput) {
  using namespace structure_fixture;
  const PngDir dir("own_inputs");
  const std::string page = "%!PS\n0 0 100 100 rectfill showpage\n";
  dir.add("doc.ps", page);
  dir.add("doc.pdf", document());
  dir.add("job.ps", page);
  dir.add("other.pdf", document());
  dir.add("other-002.png", "an input named as a page");
  std::filesystem::create_directory(dir.path + "/sub");
  // Links: the outputs of link.ps (link.pdf) and of linked.ps (linked.pdf)
  // are the input doc.pdf, as a hard link and a symbolic one; the page
  // job-0001.png of job.ps leads to other.pdf.
  ASSERT_EQ(::link((dir.path + "/doc.pdf").c_str(), (dir.path + "/link.pdf").c_str()), 0);
  ASSERT_EQ(::symlink("doc.pdf", (dir.path + "/linked.pdf").c_str()), 0);
  ASSERT_EQ(::symlink("other.pdf", (dir.path + "/job-0001.png").c_str()), 0);
  ASSERT_EQ(::symlink("..", (dir.path + "/sub/up").c_str()), 0);
  dir.add("link.ps", page);
  dir.add("linked.ps", page);
  dir.add("twice.pdf", document());
  ASSERT_EQ(::link((dir.path + "/twice.pdf").c_str(), (dir.path + "/twice.pdf.pdf").c_str()), 0);

  const auto listing = [&] {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path)) {
      if (e.is_directory() || e.is_symlink()) continue;
      files[e.path().string()] = vorn_test::read_file(e.path().string());
    }
    return files;
  };
  const auto before = listing();
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string said;
  } refused[] = {
      {"a PostScript job's PDF file is a later PDF input", {"--device", "pdf", "doc.ps", "doc.pdf"},
       "Error: the output 'doc.pdf' of 'doc.ps' would overwrite the input 'doc.pdf'; nothing was written\n"},
      {"the same with the inputs the other way round", {"--device", "pdf", "doc.pdf", "doc.ps"},
       "Error: the output 'doc.pdf' of 'doc.ps' would overwrite the input 'doc.pdf'; nothing was written\n"},
      {"the same path written another way", {"--device", "pdf", "./doc.ps", "sub/up/doc.pdf"},
       "Error: the output './doc.pdf' of './doc.ps' would overwrite the input 'sub/up/doc.pdf'; nothing was "
       "written\n"},
      {"the output is a hard link to an input", {"--device", "pdf", "link.ps", "doc.pdf"},
       "Error: the output 'link.pdf' of 'link.ps' would overwrite the input 'doc.pdf'; nothing was written\n"},
      {"the output is a symbolic link to an input", {"--device", "pdf", "linked.ps", "doc.pdf"},
       "Error: the output 'linked.pdf' of 'linked.ps' would overwrite the input 'doc.pdf'; nothing was written\n"},
      {"a PDF input's PDF file is a link to itself", {"--device", "pdf", "twice.pdf"},
       "Error: the output 'twice.pdf.pdf' of 'twice.pdf' would overwrite the input 'twice.pdf'; nothing was "
       "written\n"},
      {"a PDF input's PNG page is an input", {"--device", "png", "other.pdf", "other-002.png"},
       "Error: the output 'other-002.png' of 'other.pdf' would overwrite the input 'other-002.png'; nothing was "
       "written\n"},
      {"the same on the viewport device", {"--device", "viewport-png", "other-002.png", "other.pdf"},
       "Error: the output 'other-002.png' of 'other.pdf' would overwrite the input 'other-002.png'; nothing was "
       "written\n"},
      {"a PostScript job's PNG page is a link to an input", {"--device", "png", "job.ps", "other.pdf"},
       "Error: the output 'job-0001.png' of 'job.ps' would overwrite the input 'other.pdf'; nothing was written\n"},
  };
  for (const auto& c : refused) {
    const auto r = run_vorn(c.args, "", dir.path);
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.err;
    EXPECT_EQ(r.err, c.said) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(listing(), before) << c.what;
  }
  // Devices that write nothing run, and so does a run whose outputs are
  // no input.
  run(dir, {"--device", "null", "doc.ps", "doc.pdf"});
  EXPECT_EQ(listing(), before);
  run(dir, {"--device", "pdf", "doc.pdf", "job.ps"});
  EXPECT_TRUE(dir.has("doc.pdf.pdf") && dir.has("job.pdf"));
}

}  // namespace
