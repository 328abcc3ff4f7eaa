// `vorn inspect` on small PDF files built here: the whole report of a file
// that has something in every section, the shorter reports of plainer
// files, the argument errors and the files that cannot be opened.

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/run_vorn.h"
#include "pdf_reader/pdf_encryptor.h"
#include "pdf_reader/pdf_fixture.h"

namespace {

using vorn_test::PdfFixture;
using vorn_test::run_vorn;

// Objects numbered from 1 in order, a classic table and a trailer.
std::string pdf_of(const std::vector<std::string>& objects, const std::string& trailer) {
  PdfFixture f;
  f.header("1.7");
  for (std::size_t i = 0; i < objects.size(); ++i)
    if (!objects[i].empty()) f.object(std::uint32_t(i + 1), objects[i]);
  const auto x = f.classic_xref({{0, std::uint32_t(objects.size() + 1)}},
                                "/Size " + std::to_string(objects.size() + 1) + " " + trailer);
  f.startxref(x);
  return f.bytes;
}

std::string embedded(const std::string& extra, const std::string& data = "x") {
  return "<< /Type /EmbeddedFile " + extra + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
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

// Something in every section: information, a Letter page, an outline with
// a broken page reference and a chain that stops, a named destination,
// links, widgets and broken annotations, a text field, a radio group and a
// field loop, four attachments and seven warnings.
std::string full_report_pdf() {
  std::vector<std::string> o(40);
  o[0] = "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R /AcroForm 20 0 R /Names 30 0 R >>";
  o[1] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  o[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
         "/Annots [4 0 R 5 0 R 6 0 R 22 0 R 23 0 R 7 0 R 8 0 R 9 0 R 99 0 R 14 0 R 15 0 R] >>";
  o[3] = "<< /Type /Annot /Subtype /Link /Rect [10 10 50 20] /Dest [3 0 R /Fit] >>";
  o[4] = "<< /Type /Annot /Subtype /Link /Rect [10 30 50 40] /A << /S /URI /URI (http://example.com) >> >>";
  o[5] = "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [100 100 200 120] >>";
  o[6] = "<< /Type /Annot /Subtype /Foo /Rect [0 0 1 1] >>";
  o[7] = "<< /Type /Annot /Subtype /Text /Rect [0 0 100] >>";
  o[8] = "5";
  o[9] = "<< /Type /Outlines /First 11 0 R /Last 12 0 R /Count 3 >>";
  o[10] = "<< /Title (Chapter 1) /Dest [3 0 R /Fit] /Next 12 0 R /First 13 0 R /Last 13 0 R >>";
  o[11] = "<< /Title (Broken) /Dest [77 0 R /XYZ 0 0 0] /Prev 11 0 R /Next 98 0 R >>";
  o[12] = "<< /Title (Section 1.1) /Dest /intro >>";
  o[13] = "<< /Type /Annot /Subtype /Square /Rect [0 0 100 (x)] >>";
  o[14] = "(not an annotation)";
  o[19] = "<< /Fields [21 0 R 6 0 R 24 0 R] /NeedAppearances true /SigFlags 3 >>";
  o[20] = "<< /FT /Btn /Ff 49152 /T (choice) /Kids [22 0 R 23 0 R] >>";
  o[21] = "<< /Type /Annot /Subtype /Widget /Parent 21 0 R /Rect [0 0 10 10] /AS /Off >>";
  o[22] = "<< /Type /Annot /Subtype /Widget /Parent 21 0 R /Rect [20 0 30 10] /AS /Off >>";
  o[23] = "<< /T (loop) /Kids [25 0 R] >>";
  o[24] = "<< /T (inner) /Kids [24 0 R] >>";
  o[29] = "<< /Dests << /Names [(intro) [3 0 R /Fit]] >> /EmbeddedFiles 31 0 R >>";
  o[30] = "<< /Names [(d) 38 0 R (b.bin) 34 0 R (a.txt) 32 0 R (c.dat) 36 0 R] >>";
  o[31] = "<< /Type /Filespec /F (a.txt) /EF << /F 33 0 R >> >>";
  o[32] = embedded("/Subtype /text#2Fplain /Params << /Size 512 >>", std::string(512, 'x'));
  o[33] = "<< /Type /Filespec /F (b.bin) /EF << /F 35 0 R >> >>";
  o[34] = embedded("/Params << /Size 1536 >>", std::string(1536, 'x'));
  o[35] = "<< /Type /Filespec /UF (c.dat) /EF << /UF 37 0 R /F 35 0 R >> >>";
  o[36] = embedded("/Subtype /application#2Foctet-stream /Filter /FlateDecode /Params << /Size 3145728 >>",
                   deflated(std::string(3145728, '\0')));
  o[37] = "<< /Type /Filespec /F (d) /EF << /F 39 0 R >> >>";
  o[38] = embedded("");  // one byte, and no claim
  o[39] = "<< /Title (Report) /Author (Ann) /CreationDate (D:20240315143000+05'30') >>";
  return pdf_of(o, "/Root 1 0 R /Info 40 0 R");
}

const char kFullReport[] =
    "Metadata:\n"
    "  Title: Report\n"
    "  Author: Ann\n"
    "  Created: 2024-03-15 14:30:00 +05:30\n"
    "\n"
    "Pages: 1\n"
    "  Page 1 size: 612.0 \xC3\x97 792.0 pt (8.50 \xC3\x97 11.00 in)\n"
    "\n"
    "Outline (3 entries):\n"
    "  - Chapter 1 \xE2\x86\x92 page 1 (fit)\n"
    "    - Section 1.1 \xE2\x86\x92 /intro\n"
    "  - Broken \xE2\x86\x92 (broken page ref)\n"
    "\n"
    "Named destinations: 1\n"
    "\n"
    "Annotations: 6\n"
    "  Page 1: 2 Link, 1 Other(Foo), 3 Widget\n"
    "\n"
    "Form: 2 terminal fields (3 widgets)\n"
    "  By kind: Button: 1, Text: 1\n"
    "  Signatures: present (append-only)\n"
    "  NeedAppearances: true\n"
    "\n"
    "Embedded files: 4\n"
    "  - a.txt (512 B, text/plain)\n"
    "  - b.bin (1.5 KB)\n"
    "  - c.dat (3.0 MB, application/octet-stream)\n"
    "  - d (1 B)\n"
    "\n"
    "Warnings: 7\n"
    "  annotations(page 1): 5\n"
    "  form: 1\n"
    "  outline: 1\n"
    "  [warn] outline: outline node could not be resolved; chain stopped\n"
    "  [warn] annotations(page 1): annotation missing or malformed /Rect; skipped\n"
    "  [warn] annotations(page 1): annotation object is not a dict; skipped\n"
    "  [warn] annotations(page 1): annotation object could not be resolved; skipped\n"
    "  [warn] annotations(page 1): annotation missing or malformed /Rect; skipped\n"
    "  ... and 2 more\n";

std::string write_pdf(const std::string& tag, const std::string& bytes) {
  const std::string path = vorn_test::make_temp_dir(tag) + "/doc.pdf";
  vorn_test::write_file(path, bytes);
  return path;
}

TEST(Inspect, FullReport) {
  const std::string path = write_pdf("inspect_full", full_report_pdf());
  const auto r = run_vorn({"inspect", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, path + "\n\n" + kFullReport);
  EXPECT_EQ(r.err, "");
}

TEST(Inspect, PlainDocumentHasNoOptionalSections) {
  // No information entries, a rotated page with a user unit (its size is
  // in points of paper, half a point a unit), nothing else.
  const std::string path = write_pdf(
      "inspect_plain",
      pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100.5] /Rotate -90 /UserUnit 0.5 >>"},
             "/Root 1 0 R"));
  const auto r = run_vorn({"inspect", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, path +
                       "\n\nPages: 1\n"
                       "  Page 1 size: 100.0 \xC3\x97 50.2 pt (1.39 \xC3\x97 0.70 in)\n"
                       "  Page 1 rotation: 270\xC2\xB0\n"
                       "  Page 1 user unit: 0.5\n"
                       "\n");
}

TEST(Inspect, EmptyTitleAndSingularForm) {
  // An empty title prints nothing; one text field with two widgets is one
  // field of two widgets; an empty form still prints its line.
  const std::string path = write_pdf(
      "inspect_form",
      pdf_of({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /XFA null >> >>",
              "<< /Type /Pages /Kids [] /Count 0 >>", "<< /Title () /Author (Bo) /Trapped /True >>",
              "<< /FT /Tx /T (t) /Kids [5 0 R 6 0 R] >>", "<< /Subtype /Widget /Parent 4 0 R /Rect [0 0 1 1] >>",
              "<< /Subtype /Widget /Parent 4 0 R /Rect [0 0 1 1] >>"},
             "/Root 1 0 R /Info 3 0 R"));
  const auto r = run_vorn({"inspect", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, path +
                       "\n\nMetadata:\n  Author: Bo\n  Trapped: True\n\n"
                       "Pages: 0\n\n"
                       "Form: 1 terminal field (2 widgets)\n"
                       "  By kind: Text: 1\n"
                       "  XFA: present\n\n");
}

// Outline titles kept as objects of their own, entries that lead through a
// GoTo action, text strings in PDFDocEncoding's accents and in UTF-16 of
// either byte order, and control characters (in PDFDocEncoding, UTF-16 and
// UTF-8) that must not reach the terminal as they are.
TEST(Inspect, OutlineTargetsAndTextAsPrinted) {
  std::vector<std::string> o(20);
  o[0] = "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>";
  o[1] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  o[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>";
  o[3] = "<< /Type /Outlines /First 5 0 R /Count 6 >>";
  o[4] = "<< /Title 11 0 R /A << /S /GoTo /D [3 0 R /XYZ 0 0 0] >> /Next 6 0 R >>";
  o[5] = "<< /Title (By name) /A 12 0 R /Next 7 0 R >>";
  o[6] = "<< /Title <FEFF001B005D0030003B006F0077006E006500640007001B005B0032004A0000> "
         "/A << /S /URI /URI (http://example.com) >> /Next 8 0 R >>";
  o[7] = "<< /Title <18411F> /A << /S /GoTo >> /Next 9 0 R >>";
  o[8] = "<< /Title <FFFE41004200> /Dest [3 0 R /Fit] /Next 10 0 R >>";
  o[9] = "<< /Title <FEFF009B0043> >>";
  o[10] = "(Chapter \\(indirect\\))";
  o[11] = "<< /S /GoTo /D (sec.1) >>";
  o[12] = "<< /Title (Bell\\007 and tab\\t) /Author <FFFE41006E006E00> /Producer <EFBBBF1B5B366E> >>";
  const std::string path = write_pdf("inspect_text", pdf_of(o, "/Root 1 0 R /Info 13 0 R"));
  const auto r = run_vorn({"inspect", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, path +
                       "\n\nMetadata:\n"
                       "  Title: Bell\\x07 and tab\\x09\n"
                       "  Author: Ann\n"
                       "  Producer: \\x1B[6n\n"
                       "\n"
                       "Pages: 1\n"
                       "  Page 1 size: 100.0 \xC3\x97 100.0 pt (1.39 \xC3\x97 1.39 in)\n"
                       "\n"
                       "Outline (6 entries):\n"
                       "  - Chapter (indirect) \xE2\x86\x92 page 1 (xyz)\n"
                       "  - By name \xE2\x86\x92 /sec.1\n"
                       "  - \\x1B]0;owned\\x07\\x1B[2J\\x00\n"
                       "  - \xCB\x98" "A\xCB\x9C\n"
                       "  - AB \xE2\x86\x92 page 1 (fit)\n"
                       "  - \\u009B" "C\n"
                       "\n");
  EXPECT_EQ(r.err, "");
}

// The size of an attachment is the length of its data wherever that can
// be read, whatever /Params /Size claims; a claim stands only for data that
// cannot be read.
TEST(Inspect, EmbeddedFileSizeIsTheDataLength) {
  std::vector<std::string> o(12);
  o[0] = "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(four) 3 0 R (packed) 5 0 R "
         "(claimed) 7 0 R] >> >> >>";
  o[1] = "<< /Type /Pages /Kids [] /Count 0 >>";
  o[2] = "<< /Type /Filespec /F (four) /EF << /F 4 0 R >> >>";
  o[3] = embedded("/Params << /Size 8589934592 >>", "abcd");
  o[4] = "<< /Type /Filespec /F (packed) /EF << /F 6 0 R >> >>";
  o[5] = embedded("/Filter /FlateDecode /Params << /Size 7 >>", deflated(std::string(3000, 'z')));
  o[6] = "<< /Type /Filespec /F (claimed) /EF << /F 8 0 R >> >>";
  o[7] = "<< /Type /EmbeddedFile /Params << /Size 2048 >> >>";  // a dictionary: no data to count
  const std::string path = write_pdf("inspect_sizes", pdf_of(o, "/Root 1 0 R"));
  const auto r = run_vorn({"inspect", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, path +
                       "\n\nPages: 0\n\n"
                       "Embedded files: 3\n"
                       "  - claimed (2.0 KB)\n"
                       "  - four (4 B)\n"
                       "  - packed (2.9 KB)\n"
                       "\n");
}

// The layers (optional-content groups) with the state the default
// configuration gives them, and each configuration with its base state,
// its ON and OFF lists and its Order tree: groups under the group they
// follow and under labels, a group listed twice, a text name in UTF-16
// with a control character, an entry that is no group, and an indirect
// Order array that holds itself, cut with a warning.
TEST(Inspect, Layers) {
  std::vector<std::string> o(9);
  o[0] = "<< /Type /Catalog /Pages 2 0 R /OCProperties 3 0 R >>";
  o[1] = "<< /Type /Pages /Kids [] /Count 0 >>";
  o[2] = "<< /OCGs [4 0 R 5 0 R 6 0 R 4 0 R 7 0 R] "
         "/D << /Name (View) /OFF [5 0 R 7 0 R] /Order [4 0 R [5 0 R] 8 0 R] >> "
         "/Configs [<< /Name (Print) /BaseState /OFF /ON [4 0 R 9 0 R] /Order [[(Print group) 6 0 R 4 0 R]] >> "
         "<< /BaseState /Unchanged >>] >>";
  o[3] = "<< /Type /OCG /Name (Background) >>";
  o[4] = "<< /Type /OCG /Name (Notes) >>";
  o[5] = "<< /Type /OCG /Name <FEFF0044007200610066007400070021> >>";
  o[6] = "<< /Type /OCG >>";
  o[7] = "[(Extras) 6 0 R 8 0 R]";
  o[8] = "(not a group)";
  const std::string path = write_pdf("inspect_layers", pdf_of(o, "/Root 1 0 R"));
  const auto r = run_vorn({"inspect", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, path +
                       "\n\nPages: 0\n\n"
                       "Layers: 4\n"
                       "  - Background (on)\n"
                       "  - Notes (off)\n"
                       "  - Draft\\x07! (on)\n"
                       "  - (untitled) (off)\n"
                       "  Default configuration: View\n"
                       "    Base state: ON\n"
                       "    OFF: Notes, (untitled)\n"
                       "    Order:\n"
                       "      - Background\n"
                       "        - Notes\n"
                       "      - Extras\n"
                       "        - Draft\\x07!\n"
                       "  Configuration 1: Print\n"
                       "    Base state: OFF\n"
                       "    ON: Background, (object 9, not a layer)\n"
                       "    Order:\n"
                       "      - Print group\n"
                       "        - Draft\\x07!\n"
                       "        - Background\n"
                       "  Configuration 2\n"
                       "    Base state: Unchanged\n"
                       "\n"
                       "Warnings: 1\n"
                       "  layers: 1\n"
                       "  [warn] layers: /Order array holds itself; the inner copy is dropped\n");
  EXPECT_EQ(r.err, "");
}

// What the file may make endless is cut where a budget says, with one
// warning each: Order arrays nested deeper than the limit, and arrays that
// share their halves twenty levels down, a million arrays to walk in a
// file of a few hundred bytes.
TEST(Inspect, LayersFromHostileFiles) {
  // A hundred arrays, each with the group and the next.
  std::string deep = "[4 0 R]";
  for (int i = 0; i < 99; ++i) deep = "[4 0 R " + deep + "]";
  std::vector<std::string> o(4);
  o[0] = "<< /Type /Catalog /Pages 2 0 R /OCProperties 3 0 R >>";
  o[1] = "<< /Type /Pages /Kids [] /Count 0 >>";
  o[2] = "<< /OCGs [4 0 R] /D << /Order " + deep + " >> >>";
  o[3] = "<< /Type /OCG /Name (Deep) >>";
  std::string path = write_pdf("inspect_layers_deep", pdf_of(o, "/Root 1 0 R"));
  auto r = run_vorn({"inspect", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The top-level array and 64 nested in it.
  std::string tree;
  for (std::size_t depth = 0; depth <= 64; ++depth) tree += std::string(6 + 2 * depth, ' ') + "- Deep\n";
  EXPECT_EQ(r.out, path +
                       "\n\nPages: 0\n\n"
                       "Layers: 1\n"
                       "  - Deep (on)\n"
                       "  Default configuration\n"
                       "    Base state: ON\n"
                       "    Order:\n" + tree + "\n"
                       "Warnings: 1\n"
                       "  layers: 1\n"
                       "  [error] layers: /Order depth limit 64 reached; deeper entries dropped\n");

  // Object 4 + k is [5+k 0 R 5+k 0 R]; the last is empty.
  constexpr int kLevels = 21;
  std::vector<std::string> shared(4 + kLevels + 1);
  shared[0] = "<< /Type /Catalog /Pages 2 0 R /OCProperties 3 0 R >>";
  shared[1] = "<< /Type /Pages /Kids [] /Count 0 >>";
  shared[2] = "<< /D << /Order 4 0 R >> >>";
  for (int k = 0; k < kLevels; ++k)
    shared[std::size_t(3 + k)] = "[" + std::to_string(5 + k) + " 0 R " + std::to_string(5 + k) + " 0 R]";
  shared[std::size_t(3 + kLevels)] = "[]";
  path = write_pdf("inspect_layers_shared", pdf_of(shared, "/Root 1 0 R"));
  r = run_vorn({"inspect", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, path +
                       "\n\nPages: 0\n\n"
                       "Layers: 0\n"
                       "  Default configuration\n"
                       "    Base state: ON\n"
                       "\n"
                       "Warnings: 1\n"
                       "  layers: 1\n"
                       "  [error] layers: layer entry limit 1000000 reached; remaining entries dropped\n");
}

struct ArgCase {
  std::vector<std::string> args;
  int code;
  std::string out;
  std::string err;
};

TEST(Inspect, Arguments) {
  const std::string help =
      "vorn inspect <file.pdf> [--password <pw>]\n\n"
      "Prints a structural summary of a PDF: metadata, outline,\n"
      "annotations, form fields, embedded files, layers, and parse warnings.\n";
  const std::vector<ArgCase> cases = {
      {{"inspect"},
       1,
       "",
       "Error: `vorn inspect` requires a file path\nUsage: vorn inspect <file.pdf> [--password <pw>]\n"},
      {{"inspect", "a.pdf", "b.pdf"}, 1, "", "Error: `vorn inspect` accepts a single file path\n"},
      {{"inspect", "a.pdf", "--help"}, 0, help, ""},
      {{"inspect", "-h", "-x"}, 0, help, ""},
      {{"inspect", "-x", "a.pdf"}, 1, "", "Error: unknown flag '-x' for `vorn inspect`\n"},
      {{"inspect", "-"}, 1, "", "Error: unknown flag '-' for `vorn inspect`\n"},
      {{"inspect", "a.pdf", "--password"}, 1, "", "Error: --password requires a value\n"},
  };
  for (const ArgCase& c : cases) {
    const auto r = run_vorn(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(r.exit_code, c.code) << joined;
    EXPECT_EQ(r.out, c.out) << joined;
    EXPECT_EQ(r.err, c.err) << joined;
  }
}

TEST(Inspect, UnreadableAndBrokenFiles) {
  const std::string dir = vorn_test::make_temp_dir("inspect_bad");
  auto r = run_vorn({"inspect", dir + "/missing.pdf"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: cannot read '" + dir + "/missing.pdf': No such file or directory\n");

  vorn_test::write_file(dir + "/junk.pdf", "not a pdf at all");
  r = run_vorn({"inspect", dir + "/junk.pdf"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: failed to parse '" + dir + "/junk.pdf': ", 0), 0u) << r.err;
}

std::string encrypted_pdf(const vorn_test::PdfEncryptor& enc) {
  PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  f.object(4, "<< /Title " + enc.string(4, "Secret plans") + " >>");
  f.object(5, enc.dict());
  const auto x = f.classic_xref({{0, 6}}, "/Size 6 /Root 1 0 R /Info 4 0 R /Encrypt 5 0 R " + enc.id_entry());
  f.startxref(x);
  return f.bytes;
}

TEST(Inspect, EncryptedFile) {
  vorn_test::EncryptMode mode;
  mode.v = 2;
  mode.r = 3;
  mode.length_bits = 128;
  const vorn_test::PdfEncryptor enc(mode, "pw", "0123456789abcdef");
  const std::string path = write_pdf("inspect_crypt", encrypted_pdf(enc));
  const std::string refused = "Error: '" + path + "' is encrypted with a non-empty password \xE2\x80\x94 use --password <pw>\n";

  auto r = run_vorn({"inspect", path});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, refused);

  r = run_vorn({"inspect", path, "--password", "wrong"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: '" + path + "': incorrect password\n");

  // The last --password wins, and the strings are deciphered.
  r = run_vorn({"inspect", "--password", "wrong", path, "--password", "pw"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, path + "\n\nMetadata:\n  Title: Secret plans\n\nPages: 1\n"
                          "  Page 1 size: 612.0 \xC3\x97 792.0 pt (8.50 \xC3\x97 11.00 in)\n\n");
}

// The crypto library's digests (MD5 here) are loaded when a file first
// needs them: the executable does not name the library, and a plain file
// runs without it. The dynamic loader tells what it maps.
TEST(Inspect, TheCryptoLibraryComesOnlyWithAFileThatNeedsIt) {
  setenv("LD_TRACE_LOADED_OBJECTS", "1", 1);
  const auto listed = run_vorn({"--version"});
  unsetenv("LD_TRACE_LOADED_OBJECTS");
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("libc.so"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("libcrypto"), std::string::npos) << listed.out;

  vorn_test::EncryptMode mode;
  mode.v = 2;
  mode.r = 3;
  mode.length_bits = 128;
  const vorn_test::PdfEncryptor enc(mode, "pw", "0123456789abcdef");
  const std::string encrypted = write_pdf("inspect_crypt_load", encrypted_pdf(enc));
  PdfFixture f;
  f.header("1.7");
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  f.startxref(f.classic_xref({{0, 4}}, "/Size 4 /Root 1 0 R"));
  const std::string plain = write_pdf("inspect_plain_load", f.bytes);
  setenv("LD_DEBUG", "files", 1);
  const auto with_digests = run_vorn({"inspect", encrypted, "--password", "pw"});
  const auto without = run_vorn({"inspect", plain});
  unsetenv("LD_DEBUG");
  EXPECT_EQ(with_digests.exit_code, 0) << with_digests.err;
  EXPECT_NE(with_digests.out.find("Title: Secret plans"), std::string::npos) << with_digests.out;
  EXPECT_NE(with_digests.err.find("file=libcrypto"), std::string::npos) << with_digests.err;
  EXPECT_EQ(without.exit_code, 0) << without.err;
  EXPECT_EQ(without.err.find("libcrypto"), std::string::npos) << without.err;
}

TEST(Inspect, PasswordTakesTheNextArgumentEvenWithADash) {
  vorn_test::EncryptMode mode;
  mode.v = 2;
  mode.r = 3;
  mode.length_bits = 128;
  const vorn_test::PdfEncryptor enc(mode, "-h", "0123456789abcdef");
  const std::string path = write_pdf("inspect_dashpw", encrypted_pdf(enc));
  const auto r = run_vorn({"inspect", path, "--password", "-h"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  Title: Secret plans\n"), std::string::npos) << r.out;
}

}  // namespace
