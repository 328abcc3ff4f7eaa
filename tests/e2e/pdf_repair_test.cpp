// Damaged and unusual PDF files through the executable: page trees far
// deeper than real ones, kids that are missing, free or listed twice,
// files of objects alone and other damage repaired, unusable page boxes,
// clips and patterns other readers take in their own way, pages that
// cannot be written, and encrypted files whose streams are stored plain;
// checked by the pages found, the warnings printed and the pixels drawn.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/png_e2e_util.h"
#include "pdf_reader/pdf_encryptor.h"
#include "pdf_reader/pdf_fixture.h"

namespace {

using png_e2e::PngDir;
using png_e2e::png_px;
using png_e2e::Px;
using vorn_test::PdfFixture;
using vorn_test::run_vorn;

const Px kRed{255, 0, 0, 255};
const Px kGreen{0, 255, 0, 255};

// The page count the run reports for the file.
std::string processing_line(const std::string& name, std::size_t pages) {
  return "Processing PDF: " + name + " (" + std::to_string(pages) + " pages)\n";
}

// Page object `page`, 10 by 10, filled with the colour `rgb` ("1 0 0")
// by its content stream, object `content`.
void filled_page(PdfFixture& f, std::uint32_t page, std::uint32_t content, const std::string& rgb) {
  f.object(page, "<< /Type /Page /MediaBox [0 0 10 10] /Contents " + std::to_string(content) + " 0 R >>");
  f.stream(content, "", rgb + " rg 0 0 10 10 re f");
}

// A classic table over objects 0 to `size` - 1 and a trailer with /Root.
void finish(PdfFixture& f, std::uint32_t size, const std::string& extra = "") {
  const auto x = f.classic_xref({{0, size}}, "/Size " + std::to_string(size) + " /Root 1 0 R " + extra);
  f.startxref(x);
}

TEST(PdfRepair, PageTreesTenThousandLevelsDeep) {
  // Node 10 + k sits at depth k + 1; the last one holds the green page at
  // depth 10,001. The red page sits right under the root.
  constexpr std::uint32_t kLevels = 10000;
  PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R 10 0 R] >>");
  f.object(3, "<< /Type /Page /MediaBox [0 0 10 10] /Contents 4 0 R >>");
  f.stream(4, "", "1 0 0 rg 0 0 10 10 re f");
  f.object(5, "<< /Type /Page /MediaBox [0 0 10 10] /Contents 6 0 R >>");
  f.stream(6, "", "0 1 0 rg 0 0 10 10 re f");
  for (std::uint32_t k = 0; k < kLevels; ++k)
    f.object(10 + k, "<< /Type /Pages /Kids [" + std::to_string(k + 1 < kLevels ? 11 + k : 5) + " 0 R] >>");
  finish(f, 10 + kLevels);
  PngDir d("pdf_deep_tree");
  d.add("deep.pdf", f.bytes);
  const auto r = run_vorn({"--device", "png", "--dpi", "72", "deep.pdf"}, "", d.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find(processing_line("deep.pdf", 2)), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  const auto top = png_e2e::read_png(d.path + "/deep-001.png");
  const auto bottom = png_e2e::read_png(d.path + "/deep-002.png");
  ASSERT_TRUE(top && bottom) << r.err;
  png_e2e::expect_reference(*top);
  png_e2e::expect_reference(*bottom);
  EXPECT_EQ(png_px(*top, 5, 5), kRed);
  EXPECT_EQ(png_px(*bottom, 5, 5), kGreen);
}

TEST(PdfRepair, KidsListedTwiceAreShownAtEachPlace) {
  // The red page is listed twice, the green one under a node that also
  // lists the root: three pages, red, green, red.
  PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R 8 0 R 3 0 R] /Count 3 >>");
  filled_page(f, 3, 4, "1 0 0");
  filled_page(f, 5, 6, "0 1 0");
  f.object(8, "<< /Type /Pages /Kids [2 0 R 5 0 R] /Count 1 >>");
  finish(f, 9);
  PngDir d("pdf_kids_twice");
  d.add("twice.pdf", f.bytes);
  const auto r = run_vorn({"--device", "png", "--dpi", "72", "twice.pdf"}, "", d.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find(processing_line("twice.pdf", 3)), std::string::npos) << r.err;
  const Px expected[] = {kRed, kGreen, kRed};
  for (int page = 1; page <= 3; ++page) {
    const auto pic = png_e2e::read_png(d.path + "/twice-00" + std::to_string(page) + ".png");
    ASSERT_TRUE(pic) << page << ": " << r.err;
    png_e2e::expect_reference(*pic);
    EXPECT_EQ(png_px(*pic, 5, 5), expected[page - 1]) << page;
  }
}

TEST(PdfRepair, KidsThatAreMissingOrFreeAreSkipped) {
  // Object 9 is not in the file and object 6 is free: one warning each, and
  // the two pages around them are drawn.
  PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R 9 0 R 6 0 R 4 0 R] /Count 4 >>");
  filled_page(f, 3, 5, "1 0 0");
  filled_page(f, 4, 7, "0 1 0");
  f.placed[6] = vorn_pdf_reader::XrefEntry::free_entry();
  finish(f, 8);
  PngDir d("pdf_missing_kid");
  d.add("kids.pdf", f.bytes);
  const auto r = run_vorn({"--device", "png", "--dpi", "72", "kids.pdf"}, "", d.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("warning: page tree: object 9 0 not found; that kid is skipped\n"
                                "warning: page tree: object 6 0 not found; that kid is skipped\n"))
      << r.err;
  EXPECT_NE(r.err.find(processing_line("kids.pdf", 2)), std::string::npos) << r.err;
  const auto first = png_e2e::read_png(d.path + "/kids-001.png");
  const auto second = png_e2e::read_png(d.path + "/kids-002.png");
  ASSERT_TRUE(first && second) << r.err;
  png_e2e::expect_reference(*first);
  png_e2e::expect_reference(*second);
  EXPECT_EQ(png_px(*first, 5, 5), kRed);
  EXPECT_EQ(png_px(*second, 5, 5), kGreen);
}

TEST(PdfRepair, FilesOfObjectsAloneAreRebuilt) {
  // No cross-reference section and no trailer: the objects, run together
  // on one line, then the same cut off inside the content stream (whose
  // drawing up to the cut still shows).
  const std::string objects =
      "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj 2 0 obj << /Type /Pages /Kids [3 0 R] >> "
      "endobj 3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 20 10] /Contents 4 0 R >> endobj "
      "4 0 obj << /Length 48 >> stream\n1 0 0 rg 0 0 10 10 re f 0 1 0 rg 10 0 10 10 re f\nendstream endobj\n";
  const std::string cut = objects.substr(0, objects.find("0 1 0 rg"));
  // The catalog last and of the highest number, right behind objects of
  // lower numbers whose first bytes reach into it.
  const std::string reversed =
      "%PDF-1.4\n4 0 obj << /Length 48 >> stream\n1 0 0 rg 0 0 10 10 re f 0 1 0 rg 10 0 10 10 re f\nendstream "
      "endobj 3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 20 10] /Contents 4 0 R >> endobj 2 0 obj "
      "<< /Type /Pages /Kids [3 0 R] >> endobj 1 0 obj << /Producer (p) >> endobj "
      "5 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
  PngDir d("pdf_objects_alone");
  d.add("whole.pdf", objects);
  d.add("cut.pdf", cut);
  d.add("reversed.pdf", reversed);
  for (const char* name : {"whole", "cut", "reversed"}) {
    const auto [r, pic] = png_e2e::render_pdf(d, name);
    EXPECT_NE(r.err.find(processing_line(std::string(name) + ".pdf", 1)), std::string::npos) << r.err;
    ASSERT_TRUE(pic) << r.err;
    png_e2e::expect_reference(*pic);
    EXPECT_EQ(png_px(*pic, 5, 5), kRed) << name;
    EXPECT_EQ(png_px(*pic, 15, 5), std::string(name) == "cut" ? png_e2e::kPngNothing : kGreen) << name;
  }
}

namespace damaged_files {

// A 50 x 50 page with a red square from (10, 10) to (40, 40), each object
// starting a line; `offsets` gets where each object's header begins.
std::string square_objects(std::vector<std::size_t>& offsets, const std::string& head = "%PDF-1.4\n") {
  const std::string content = "1 0 0 rg 10 10 30 30 re f";
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 50] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  std::string out = head;
  offsets.clear();
  for (std::size_t i = 0; i < std::size(objects); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  return out;
}

// A classic table giving `offsets` for objects 1 to 4, its trailer and
// "startxref".
std::string table(const std::vector<std::size_t>& offsets, std::size_t at) {
  std::string out = "xref\n0 5\n0000000000 65535 f \n";
  for (const std::size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  return out + "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
}

struct DamagedFile {
  std::string name;
  std::string bytes;
  std::string warning;  // the one line that says the file was repaired, or empty
};

std::vector<DamagedFile> damaged_squares() {
  std::vector<DamagedFile> files;
  std::vector<std::size_t> at;
  const std::string body = square_objects(at);
  const std::string sound = body + table(at, body.size());
  const std::size_t sx = sound.rfind("startxref");
  const std::string repaired = "; repaired by scanning the file\n";
  files.push_back({"sound", sound, ""});
  files.push_back({"no_startxref", sound.substr(0, sx),
                   "warning: damaged file: the file has no startxref" + repaired});
  files.push_back({"startxref_cut", sound.substr(0, sx + 10),
                   "warning: damaged file: the offset after startxref cannot be read" + repaired});
  files.push_back({"startxref_letters", sound.substr(0, sx) + "startxref\nabc\n%%EOF\n",
                   "warning: damaged file: the offset after startxref cannot be read" + repaired});
  files.push_back({"startxref_wrong", sound.substr(0, sx) + "startxref\n99999\n%%EOF\n",
                   "warning: damaged file: startxref does not lead to a cross-reference section" + repaired});
  // The table cut after two of its entries, the trailer gone with it.
  files.push_back({"table_cut", sound.substr(0, sound.find("\n", body.size() + 30) + 1),
                   "warning: damaged file: no usable cross-reference table" + repaired});
  // Entries that point at each other's objects, and one into the middle
  // of the content stream.
  files.push_back({"table_wrong", body + table({at[1], at[0], at[3], at[2]}, body.size()),
                   "warning: damaged file: object 1 0 is not where the cross-reference table places it" + repaired});
  files.push_back({"entry_inside_object", body + table({at[0], at[1], at[2], at[3] + 40}, body.size()),
                   "warning: damaged file: object 4 0 is not where the cross-reference table places it" + repaired});
  files.push_back({"objects_only", body, "warning: damaged file: no usable cross-reference table" + repaired});
  // Bytes in front of the header: offsets counted from the header are
  // sound; offsets counted from the start of the file are repaired.
  const std::string junk(300, 'j');
  files.push_back({"junk_relative_offsets", junk + "\n" + sound, ""});
  std::vector<std::size_t> absolute;
  const std::string shifted = square_objects(absolute, junk + "\n%PDF-1.4\n");
  files.push_back({"junk_absolute_offsets", shifted + table(absolute, shifted.size()),
                   "warning: damaged file: startxref does not lead to a cross-reference section" + repaired});
  // No header: cut off (every offset of the table now 9 bytes late), or
  // objects alone after other bytes.
  const std::string no_header = "warning: damaged file: no %PDF- header in the first 1024 bytes; read by its objects\n";
  files.push_back({"header_cut_off", sound.substr(sound.find('\n') + 1), no_header});
  files.push_back({"objects_after_junk", "j\xFF\x01junk\n" + body.substr(body.find('\n') + 1), no_header});
  // The page tree's one kid is missing: the page is found by the scan.
  std::string kid_missing = sound;
  kid_missing.replace(kid_missing.find("/Kids [3 0 R]"), 13, "/Kids [7 0 R]");
  files.push_back({"kid_missing", kid_missing,
                   "warning: page tree: object 7 0 not found; that kid is skipped\n"
                   "warning: damaged file: the page tree is missing or broken" + repaired});
  return files;
}

}  // namespace damaged_files

TEST(PdfRepair, DamagedFilesAreRepairedWithOneWarning) {
  PngDir d("pdf_damaged");
  for (const auto& file : damaged_files::damaged_squares()) {
    d.add(file.name + ".pdf", file.bytes);
    const auto [r, pic] = png_e2e::render_pdf(d, file.name);
    EXPECT_EQ(r.err.substr(0, r.err.find("\n====")), file.warning) << file.name;
    ASSERT_TRUE(pic) << file.name << ": " << r.err;
    png_e2e::expect_reference(*pic, "square");
    EXPECT_EQ(pic->width, 50u) << file.name;
    EXPECT_EQ(png_px(*pic, 25, 25), kRed) << file.name;
    EXPECT_EQ(png_px(*pic, 5, 5), png_e2e::kPngNothing) << file.name;
  }
}

TEST(PdfRepair, FilesNamedPdfThatHoldNoDocumentAreRefused) {
  // Neither PostScript (even without its %! line) nor other bytes become
  // a page for having the name of a PDF file.
  const struct {
    std::string name, bytes;
  } cases[] = {
      {"program", "/Times-Roman findfont 12 scalefont setfont\n72 72 moveto (1 0 obj) show\nshowpage\n"},
      {"bytes", "\x89\x01\x02 1 0 obj << /Type /Page >> endobj\n\xFE\xFF"},
  };
  PngDir d("pdf_no_document");
  for (const auto& c : cases) {
    d.add(c.name + ".pdf", c.bytes);
    const auto r = run_vorn({"--device", "png", "--dpi", "72", c.name + ".pdf"}, "", d.path);
    EXPECT_NE(r.exit_code, 0) << c.name;
    EXPECT_NE(r.err.find("not a PDF file (missing %PDF header)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_FALSE(d.has(c.name + ".png")) << c.name;
  }
}

TEST(PdfRepair, TheLastGoodDefinitionOfAnObjectIsDrawn) {
  // A file of objects alone whose content stream, object 4, is written
  // twice: the later definition is drawn (green); when the later one is
  // broken, the earlier (red).
  const std::string head =
      "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [3 0 R] >>\n"
      "endobj\n3 0 obj\n<< /Type /Page /MediaBox [0 0 20 20] /Contents 4 0 R >>\nendobj\n";
  auto content = [](const std::string& rgb) {
    const std::string ops = rgb + " rg 0 0 20 20 re f";
    return "4 0 obj\n<< /Length " + std::to_string(ops.size()) + " >>\nstream\n" + ops + "\nendstream\nendobj\n";
  };
  const struct {
    std::string name, bytes;
    Px drawn;
  } cases[] = {
      {"updated", head + content("1 0 0") + content("0 1 0"), kGreen},
      {"update_broken", head + content("1 0 0") + "4 0 obj\n<< /Length 9 >> stream\n", kRed},
      {"update_garbage", head + content("1 0 0") + "4 0 obj\n}} 0 1 0 rg\nendobj\n", kRed},
  };
  PngDir d("pdf_last_good_definition");
  for (const auto& c : cases) {
    d.add(c.name + ".pdf", c.bytes);
    const auto [r, pic] = png_e2e::render_pdf(d, c.name);
    ASSERT_TRUE(pic) << c.name << ": " << r.err;
    png_e2e::expect_reference(*pic, c.drawn == kGreen ? "green" : "red");
    EXPECT_EQ(png_px(*pic, 10, 10), c.drawn) << c.name;
    EXPECT_EQ(r.err.substr(0, r.err.find("\n====")),
              "warning: damaged file: no usable cross-reference table; repaired by scanning the file\n")
        << c.name;
  }
}

TEST(PdfRepair, ObjectsPastAWrappedObjectStreamIndexAreFound) {
  // The catalog, the page tree and the page are objects 65,537 to 65,539
  // of one object stream behind a 2-byte index field, which wraps to 1 to
  // 3; objects 1 to 3 of the stream are nothing of the kind. With the
  // cross-reference stream, and with it cut off (the file rebuilt).
  PdfFixture f;
  f.header();
  std::vector<std::pair<std::uint32_t, std::string>> packed;
  for (std::uint32_t k = 0; k < 65537; ++k) packed.emplace_back(100 + k, "<< /Type /Filler >>");
  packed.emplace_back(1, "<< /Type /Catalog /Pages 2 0 R >>");
  packed.emplace_back(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  packed.emplace_back(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 50] /Contents 4 0 R >>");
  f.flate_stream(4, "", "1 0 0 rg 10 10 30 30 re f");
  f.object_stream(5, packed);
  ASSERT_EQ(f.placed[1], vorn_pdf_reader::XrefEntry::compressed(5, 1));
  const std::string before_xref = f.bytes;
  const auto x = f.xref_stream(6, {{0, 7}, {100, 65537}}, {1, 3, 2}, "/Root 1 0 R");
  f.startxref(x);
  PngDir d("pdf_wrapped_index");
  d.add("wrapped.pdf", f.bytes);
  d.add("rebuilt.pdf", before_xref);
  const struct {
    std::string name, warning;
  } cases[] = {
      {"wrapped",
       "warning: damaged file: object 1 0 is not at index 1 of object stream 5 where the cross-reference table "
       "places it; found by its number in the stream's table\n"},
      {"rebuilt", "warning: damaged file: no usable cross-reference table; repaired by scanning the file\n"},
  };
  for (const auto& c : cases) {
    const auto [r, pic] = png_e2e::render_pdf(d, c.name);
    EXPECT_EQ(r.err.substr(0, r.err.find("\n====")), c.warning) << c.name;
    ASSERT_TRUE(pic) << c.name << ": " << r.err;
    png_e2e::expect_reference(*pic, "square");
    EXPECT_EQ(png_px(*pic, 25, 25), kRed) << c.name;
  }
}

TEST(PdfRepair, ObjectStreamsOfAFileWithoutItsTableAreRead) {
  // Catalog, page tree and page packed in object stream 5; the
  // cross-reference stream that placed them is cut off, or was never
  // written.
  const std::string content = "1 0 0 rg 10 10 30 30 re f";
  const std::string packed[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 50] /Contents 4 0 R >>"};
  std::string head, objs;
  for (std::size_t i = 0; i < std::size(packed); ++i) {
    head += std::to_string(i + 1) + " " + std::to_string(objs.size()) + " ";
    objs += packed[i] + "\n";
  }
  std::string file = "%PDF-1.5\n4 0 obj\n<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                     "\nendstream\nendobj\n5 0 obj\n<< /Type /ObjStm /N 3 /First " + std::to_string(head.size()) +
                     " /Length " + std::to_string(head.size() + objs.size()) + " >>\nstream\n" + head + objs +
                     "\nendstream\nendobj\n";
  const std::string cut = file + "6 0 obj\n<< /Type /XRef /W [1 2 1] /Size 7 /Root 1 0 R /Len";
  PngDir d("pdf_objstm_scan");
  d.add("never.pdf", file);
  d.add("cut.pdf", cut);
  for (const char* name : {"never", "cut"}) {
    const auto [r, pic] = png_e2e::render_pdf(d, name);
    EXPECT_EQ(r.err.substr(0, r.err.find("\n====")),
              "warning: damaged file: no usable cross-reference table; repaired by scanning the file\n")
        << name;
    ASSERT_TRUE(pic) << name << ": " << r.err;
    png_e2e::expect_reference(*pic, "square");
    EXPECT_EQ(png_px(*pic, 25, 25), kRed) << name;
  }
}

// A one-page file: the page dictionary's box entries, and its content.
std::string one_page(const std::string& page_entries, const std::string& content) {
  PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R " + page_entries + " /Contents 4 0 R >>");
  f.stream(4, "", content);
  finish(f, 5);
  return f.bytes;
}

TEST(PdfPageBoxes, UnusableBoxesFallBackAsOtherReadersTakeThem) {
  // The red square covers (10, 10) to (40, 40) of the page's space.
  struct Case {
    std::string name, boxes;
    std::uint32_t width, height;
    Px at_corner;  // the pixel 5 pixels in from the top-left corner
  };
  const Px white = png_e2e::kPngNothing;
  const Case cases[] = {
      {"inverted_media", "/MediaBox [50 50 0 0]", 50, 50, white},
      {"empty_media", "/MediaBox [0 0 0 0]", 612, 792, white},
      {"flat_media", "/MediaBox [0 0 50 0]", 612, 792, white},
      {"inverted_crop", "/MediaBox [0 0 50 50] /CropBox [40 40 10 10]", 30, 30, kRed},
      {"disjoint_crop", "/MediaBox [0 0 50 50] /CropBox [100 100 200 200]", 50, 50, white},
      {"flat_crop", "/MediaBox [0 0 50 50] /CropBox [10 10 10 40]", 50, 50, white},
      {"touching_crop", "/MediaBox [0 0 50 50] /CropBox [50 0 90 50]", 50, 50, white},
  };
  PngDir d("pdf_page_boxes");
  for (const Case& c : cases) {
    d.add(c.name + ".pdf", one_page(c.boxes, "1 0 0 rg 10 10 30 30 re f"));
    const auto [r, pic] = png_e2e::render_pdf(d, c.name);
    ASSERT_TRUE(pic) << c.name << ": " << r.err;
    png_e2e::expect_reference(*pic, c.name);
    EXPECT_EQ(pic->width, c.width) << c.name;
    EXPECT_EQ(pic->height, c.height) << c.name;
    EXPECT_EQ(png_px(*pic, 5, 5), c.at_corner) << c.name;
    // The square, 25 units from the left and the bottom of the media box.
    const std::uint32_t x = c.width == 30 ? 15 : 25;
    EXPECT_EQ(png_px(*pic, x, pic->height - x), kRed) << c.name;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  }
}

TEST(PdfPageBoxes, UserUnitScalesThePageAndItsContent) {
  // 9 x 11 units of 72 points: a page of 9 by 11 inches, whose square of
  // one unit at (1, 1) is 72 points wide.
  PngDir d("pdf_user_unit");
  d.add("unit.pdf", one_page("/MediaBox [0 0 9 11] /UserUnit 72", "0 0 1 rg 1 1 1 1 re f"));
  const auto [r, pic] = png_e2e::render_pdf(d, "unit");
  ASSERT_TRUE(pic) << r.err;
  EXPECT_EQ(pic->width, 648u);
  EXPECT_EQ(pic->height, 792u);
  png_e2e::expect_reference(*pic);
  EXPECT_EQ(png_px(*pic, 108, 792 - 108), (Px{0, 0, 255, 255}));
  EXPECT_EQ(png_px(*pic, 60, 792 - 108), png_e2e::kPngNothing);
  EXPECT_EQ(png_px(*pic, 150, 792 - 108), png_e2e::kPngNothing);
  const auto inspected = run_vorn({"inspect", d.path + "/unit.pdf"});
  EXPECT_NE(inspected.out.find("  Page 1 size: 648.0 \xC3\x97 792.0 pt (9.00 \xC3\x97 11.00 in)\n"
                               "  Page 1 user unit: 72\n"),
            std::string::npos)
      << inspected.out;
}

TEST(PdfPageBoxes, PagesThatCannotBeWrittenLeaveNoFile) {
  // The page files pass the largest file the run may write (the system
  // then fails the writes, its signal for them being ignored): the pages
  // fail, and neither a cut file nor anything else stays behind, for PDF
  // pages and PostScript pages alike; what a page's name held before stays.
  PngDir d("pdf_unwritable");
  // Samples no deflate can shrink: each page's PNG is larger than the
  // limit, while what the run says fits in it.
  std::string noise;
  std::uint32_t seed = 1;
  for (int i = 0; i < 100 * 100; ++i) {
    seed = seed * 1103515245u + 12345u;
    noise += static_cast<char>(seed >> 24);
  }
  d.add("page.pdf", one_page("/MediaBox [0 0 100 100]", "q 100 0 0 100 0 0 cm BI /W 100 /H 100 /BPC 8 /CS /G ID " +
                                                            noise + " EI Q"));
  d.add("job.ps", "%!PS\n<< /PageSize [100 100] >> setpagedevice 100 100 scale\n"
                  "100 100 8 [100 0 0 100 0 0] { 100 string dup 0 1 99 { rand 255 and put dup } for pop } image\n"
                  "showpage\n");
  d.add("page.png", "an earlier page");
  vorn_test::RunLimits limits;
  limits.max_file_bytes = 4096;
  const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
  const auto pdf = run_vorn({"--device", "png", "--dpi", "72", "page.pdf"}, "", d.path, limits);
  const auto ps = run_vorn({"--device", "png", "--dpi", "72", "job.ps"}, "", d.path, limits);
  std::signal(SIGXFSZ, ignored);
  EXPECT_NE(pdf.exit_code, 0);
  EXPECT_NE(pdf.err.find("Page 1: write error"), std::string::npos) << pdf.err;
  EXPECT_EQ(vorn_test::read_file(d.path + "/page.png"), "an earlier page");
  EXPECT_NE(ps.exit_code, 0) << ps.err;
  EXPECT_FALSE(d.has("job-0001.png")) << ps.err;
  for (const auto& e : std::filesystem::directory_iterator(d.path))
    EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
}

TEST(PdfContentFallbacks, AClipWrittenBeforeItsPathClipsToThePathPainted) {
  // The page's right half is filled after the clip: only the part inside
  // the rectangle from (10, 10) to (50, 40) shows. In the second case the
  // rectangle is filled red by the operator that ends it, unclipped, and
  // the blue fill after it is clipped to it; in the third the clip written
  // before "n" with no path at all clips nothing.
  struct Case {
    std::string name, content;
    Px inside, outside;
  };
  const Px blue{0, 0, 255, 255};
  const Case cases[] = {
      {"before_n", "W 10 10 40 30 re n 0 0 1 rg 0 0 100 50 re f", blue, png_e2e::kPngNothing},
      {"before_n_even_odd", "W* 10 10 40 30 re n 0 0 1 rg 0 0 100 50 re f", blue, png_e2e::kPngNothing},
      {"before_f", "1 0 0 rg W 10 10 40 30 re f 0 0 1 rg 0 0 100 50 re f", blue, png_e2e::kPngNothing},
      {"after_path", "10 10 40 30 re W n 0 0 1 rg 0 0 100 50 re f", blue, png_e2e::kPngNothing},
      {"nothing_to_clip", "W n 0 0 1 rg 0 0 100 50 re f", blue, blue},
  };
  PngDir d("pdf_clip_before_path");
  for (const Case& c : cases) {
    d.add(c.name + ".pdf", one_page("/MediaBox [0 0 100 50]", c.content));
    const auto [r, pic] = png_e2e::render_pdf(d, c.name);
    ASSERT_TRUE(pic) << c.name << ": " << r.err;
    png_e2e::expect_reference(*pic, c.name);
    EXPECT_EQ(png_px(*pic, 30, 50 - 25), c.inside) << c.name;
    EXPECT_EQ(png_px(*pic, 80, 50 - 25), c.outside) << c.name;
    EXPECT_EQ(png_px(*pic, 30, 50 - 45), c.outside) << c.name;
  }
}

TEST(PdfContentFallbacks, UnusableTilingPatternsPaintNothing) {
  // A page filled with pattern /P0, whose 10 by 10 cell paints its lower
  // left quarter red; the unusable patterns leave the page white with one
  // warning, where they used to paint it black.
  struct Case {
    std::string name, pattern_entries, cell;
    std::string warning;
  };
  const std::string red_quarter = "1 0 0 rg 0 0 5 5 re f";
  const Case cases[] = {
      {"sound", "/XStep 10 /YStep 10", red_quarter, ""},
      {"no_xstep", "/YStep 10", red_quarter, "warning: tiling pattern /P0 has no usable /XStep; it paints nothing\n"},
      {"no_ystep", "/XStep 10", red_quarter, "warning: tiling pattern /P0 has no usable /YStep; it paints nothing\n"},
      {"zero_step", "/XStep 0 /YStep 10", red_quarter,
       "warning: tiling pattern /P0 has no usable /XStep; it paints nothing\n"},
      {"uses_itself", "/XStep 10 /YStep 10 /Resources << /Pattern << /P0 5 0 R >> >>",
       red_quarter + " /Pattern cs /P0 scn 5 5 5 5 re f",
       "warning: tiling pattern /P0 uses itself in its cell; it paints nothing\n"},
  };
  PngDir d("pdf_unusable_patterns");
  for (const Case& c : cases) {
    PdfFixture f;
    f.header();
    f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 50] /Contents 4 0 R "
                "/Resources << /Pattern << /P0 5 0 R >> >> >>");
    f.stream(4, "", "/Pattern cs /P0 scn 0 0 100 50 re f /Pattern CS /P0 SCN 4 w 0 25 m 100 25 l S");
    f.stream(5, "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] " + c.pattern_entries, c.cell);
    finish(f, 6);
    d.add(c.name + ".pdf", f.bytes);
    const auto [r, pic] = png_e2e::render_pdf(d, c.name);
    ASSERT_TRUE(pic) << c.name << ": " << r.err;
    png_e2e::expect_reference(*pic, c.name);
    // One line for the page, the pattern's fill and stroke together.
    if (c.warning.empty()) {
      EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("warning", r.err.find(c.warning) + 1), std::string::npos) << r.err;
    }
    const Px quarter = c.name == "sound" ? kRed : png_e2e::kPngNothing;
    EXPECT_EQ(png_px(*pic, 32, 50 - 12), quarter) << c.name;
    EXPECT_EQ(png_px(*pic, 37, 50 - 17), png_e2e::kPngNothing) << c.name;
    EXPECT_EQ(png_px(*pic, 2, 50 - 25), quarter) << c.name;
  }
}

TEST(PdfRepair, AnEncryptionDictionaryThatCannotBeReadDrawsNothingEncrypted) {
  // The page's content is enciphered; the /Encrypt object is damaged. Its
  // enciphered bytes are not drawn as if they were plain: the page stays
  // white, and says why. With a sound earlier definition of the object
  // (the damaged one appended by an update), the page is drawn.
  for (const vorn_test::EncryptMode& mode :
       {vorn_test::EncryptMode{2, 3, 128}, vorn_test::EncryptMode{5, 6, 256, "AESV3", "AESV3", true}}) {
    const vorn_test::PdfEncryptor enc(mode, "", "0123456789abcdef");
    auto file = [&](bool sound_before) {
      PdfFixture f;
      f.header("1.7");
      f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
      f.object(2, "<< /Type /Pages /Kids [3 0 R] >>");
      f.object(3, "<< /Type /Page /MediaBox [0 0 10 10] /Contents 4 0 R >>");
      f.stream(4, "", enc.stream(4, "1 0 0 rg 0 0 10 10 re f"));
      if (sound_before) f.object(5, enc.dict());
      f.object(5, "E" + enc.dict().substr(1));
      finish(f, 6, "/Encrypt 5 0 R " + enc.id_entry());
      return f.bytes;
    };
    PngDir d("pdf_damaged_encrypt");
    d.add("damaged.pdf", file(false));
    d.add("updated.pdf", file(true));
    const auto [damaged, blank] = png_e2e::render_pdf(d, "damaged");
    ASSERT_TRUE(blank) << damaged.err;
    png_e2e::expect_reference(*blank, "blank");
    EXPECT_EQ(png_px(*blank, 5, 5), png_e2e::kPngNothing);
    EXPECT_EQ(damaged.err.substr(0, damaged.err.find("\n====")),
              "warning: damaged file: the encryption dictionary 5 0 R cannot be read (unexpected token: expected "
              "object, got Keyword([69])); the encrypted strings and streams are left out\n");
    const auto [updated, drawn] = png_e2e::render_pdf(d, "updated");
    ASSERT_TRUE(drawn) << updated.err;
    png_e2e::expect_reference(*drawn, "red");
    EXPECT_EQ(png_px(*drawn, 5, 5), kRed);
    EXPECT_EQ(updated.err.substr(0, updated.err.find("\n====")),
              "warning: damaged file: object 5 0 is not where the cross-reference table places it; repaired by "
              "scanning the file\n");
  }
}

TEST(PdfRepair, IdentityCryptFilterStreamsAreDrawnAsStored) {
  // AES-256 strings with streams under /Identity: the content, two whole
  // AES blocks long, is stored plain and must be drawn as it is.
  vorn_test::EncryptMode mode{5, 6, 256, "Identity", "AESV3", true};
  const vorn_test::PdfEncryptor enc(mode, "", "0123456789abcdef");
  const std::string content = "1 0 0 rg 0 0 10 10 re f % 32 by.";
  ASSERT_EQ(content.size(), 32u);
  PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] >>");
  f.object(3, "<< /Type /Page /MediaBox [0 0 10 10] /Contents 4 0 R >>");
  f.stream(4, "", enc.stream(4, content));
  f.object(5, enc.dict());
  finish(f, 6, "/Encrypt 5 0 R " + enc.id_entry());
  PngDir d("pdf_identity_crypt");
  d.add("plain.pdf", f.bytes);
  const auto [r, pic] = png_e2e::render_pdf(d, "plain");
  ASSERT_TRUE(pic) << r.err;
  png_e2e::expect_reference(*pic);
  EXPECT_EQ(png_px(*pic, 5, 5), kRed);
}

}  // namespace
