// Writes the first inputs of every fuzz entry point, one folder each below
// the folder given: the fixtures the tests make (documents, filter data,
// fonts and images built by the tests' own builders) and the installed
// files the tests read (the start-up program's resources, the base fonts,
// the TrueType fixture font).
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/fax_test_encoder.h"
#include "codecs/image_test_fixtures.h"
#include "codecs/jbig2_test_encoder.h"
#include "codecs/lzw.h"
#include "fonts/cff_test_builder.h"
#include "fonts/truetype.h"
#include "fonts/truetype_test_fonts.h"
#include "fonts/type1_test_util.h"
#include "pdf_reader/pdf_fixture.h"

namespace {
namespace seeds {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

fs::path root;

void put(const std::string& target, const std::string& name, std::span<const std::uint8_t> bytes) {
  const fs::path dir = root / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
void put(const std::string& target, const std::string& name, std::string_view text) {
  put(target, name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
Bytes with_head(std::initializer_list<std::uint8_t> head, std::span<const std::uint8_t> body) {
  Bytes b(head);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// Installed files whose names end in `suffix`, at most `most` of them.
void put_files(const std::string& target, const fs::path& dir, std::string_view suffix, std::size_t most) {
  if (!fs::is_directory(dir)) return;
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().string().ends_with(suffix)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  if (files.size() > most) files.resize(most);
  for (const fs::path& f : files) put(target, f.filename().string(), file_bytes(f));
}

Bytes deflate(std::span<const std::uint8_t> raw) {
  uLongf len = compressBound(uLong(raw.size()));
  Bytes out(len);
  if (compress2(out.data(), &len, raw.data(), uLong(raw.size()), 6) != Z_OK) return {};
  out.resize(len);
  return out;
}
std::string hex(std::span<const std::uint8_t> b) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (std::uint8_t c : b) s += digits[c >> 4], s += digits[c & 15];
  return s;
}

// Samples with runs and ramps, so that the coders have something to find.
Bytes samples(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i / 7) * 3 + (i % 13 == 0 ? 0x55 : 0));
  return b;
}
// A PNG-predicted block: rows of 16 bytes, each led by the Up filter type.
Bytes png_rows() {
  Bytes b;
  const Bytes s = samples(16 * 8);
  for (int row = 0; row < 8; ++row) {
    b.push_back(2);
    b.insert(b.end(), s.begin() + row * 16, s.begin() + row * 16 + 16);
  }
  return b;
}
vorn_test::FaxImage fax_rows() {
  return vorn_test::image_from_text({"..####..........", ".##..##....##...", "##....##..####..",
                                     "########...##...", "##....##........"});
}

void scanner() {
  put_files("ps_scanner", VORN_RESOURCE_DIR, ".ps", 40);
  put("ps_scanner", "tokens.ps",
      "%!PS\n/name (string \\(nested\\) \\101\\n) <48656C6C6F> <~87cURD]i,\"Ebo80~> 16#FF 2#1010 -1.5e3 .5 "
      "[1 2.0 /x] << /a 1 >> { dup mul { pop } if } //add 36#ZZ 1e400 123456789012\n");
  // Binary tokens: integers, a fixed-point number, a real, a system name, a
  // string, a number array, and a binary object sequence of one integer
  // and a name.
  const Bytes binary{132, 0, 0, 1, 0, 134, 0x12, 0x34, 136, 200, 137, 0x10, 0x00, 0x40, 138, 0x3F, 0x80, 0,
                     0, 145, 1, 142, 3, 'a', 'b', 'c', 149, 32, 2, 0, 0, 0, 1, 0, 0, 0, 2, 128, 2, 32, 0,
                     0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 7, 3, 0, 1, 0, 0, 0, 0, 24, 'x'};
  put("ps_scanner", "binary.bin", binary);
}

void ps_filters() {
  const Bytes raw = samples(600);
  const Bytes z = deflate(raw);
  put("ps_filters", "hex", with_head({0, 0}, text_bytes(hex(raw) + ">")));
  put("ps_filters", "ascii85", with_head({1, 0}, text_bytes("9jqo^BlbD-BleB1DJ+*+F(f,q/0JhKF<GL>Cj@.4Gp$d7F!,L7@<6@)~>")));
  put("ps_filters", "runlength", with_head({2, 0}, Bytes{3, 'a', 'b', 'c', 'd', 0xFE, 'x', 0x80}));
  put("ps_filters", "flate", with_head({3, 1, 0, 1, 1, 8, 0}, z));
  put("ps_filters", "flate-png", with_head({3, 12, 0, 16, 1, 8, 0}, deflate(png_rows())));
  put("ps_filters", "lzw", with_head({4, 1, 0}, vorn_codecs::lzw::encode_all(raw, true)));
  const Bytes jpeg = vorn_test::make_jpeg(16, 8, 3, vorn_test::gradient(16, 8, 3));
  put("ps_filters", "dct", with_head({5, 2, 0}, jpeg));
  put("ps_filters", "jbig2", with_head({6, 0}, vorn_test::jbig2_mmr_page(fax_rows(), 16)));
  put("ps_filters", "jpx", with_head({7, 0}, vorn_test::make_j2k(8, 8, 3, vorn_test::gradient(8, 8, 3))));
  put("ps_filters", "subfile", with_head({8, 1, 3, 'E', 'O', 'D', 0}, text_bytes("some data EOD and more")));
  const Bytes g4 = vorn_test::fax_encode(fax_rows(), {.k = -1, .columns = 16});
  put("ps_filters", "ccitt-g4", with_head({9, 0xFF, 0, 16, 0, 5, 4, 0}, g4));
  const Bytes g3 = vorn_test::fax_encode(fax_rows(), {.k = 0, .columns = 16, .end_of_line = true});
  put("ps_filters", "ccitt-g3", with_head({9, 0, 0, 16, 0, 0, 5, 0}, g3));
  const Bytes eexec = type1_test::encrypt_eexec(text_bytes("/Private 8 dict dup begin /lenIV 4 def end"));
  put("ps_filters", "eexec", with_head({10, 0}, eexec));
  put("ps_filters", "stacked", with_head({0, 0xA5, 3, 1, 0, 1, 1, 8}, text_bytes(hex(z) + ">")));
  // Over a procedure source: pieces of 17 and 1 bytes, the second with every
  // mischief of the stand-in procedure.
  put("ps_filters", "procedure-lzw", with_head({4, 1, 0x5A, 1, 0}, vorn_codecs::lzw::encode_all(raw, true)));
  put("ps_filters", "procedure-stacked", with_head({0, 0xA6, 3, 1, 0, 1, 1, 8, 0, 0x1F}, text_bytes(hex(z) + ">")));
}

void pdf_filters() {
  const Bytes raw = samples(600);
  auto dict = [](std::string_view entries, std::span<const std::uint8_t> data) {
    Bytes b = text_bytes("<< " + std::string(entries) + " >>\n");
    b.insert(b.end(), data.begin(), data.end());
    return b;
  };
  put("pdf_filters", "flate", dict("/Filter /FlateDecode", deflate(raw)));
  put("pdf_filters", "flate-png",
      dict("/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 16 /Colors 1 /BitsPerComponent 8 >>",
           deflate(png_rows())));
  put("pdf_filters", "lzw", dict("/Filter /LZWDecode /DecodeParms << /EarlyChange 1 >>",
                                 vorn_codecs::lzw::encode_all(raw, true)));
  put("pdf_filters", "chain", dict("/Filter [/ASCIIHexDecode /FlateDecode]", text_bytes(hex(deflate(raw)) + ">")));
  put("pdf_filters", "ascii85", dict("/Filter /A85", text_bytes("9jqo^BlbD-BleB1DJ+*+F(f,q/0JhKF<GL>~>")));
  put("pdf_filters", "runlength", dict("/Filter /RunLengthDecode", Bytes{3, 'a', 'b', 'c', 'd', 0xFE, 'x', 0x80}));
  put("pdf_filters", "dct", dict("/Filter /DCTDecode /DecodeParms << /ColorTransform 1 >>",
                                 vorn_test::make_jpeg(16, 8, 3, vorn_test::gradient(16, 8, 3))));
  put("pdf_filters", "ccitt",
      dict("/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 16 /Rows 5 /BlackIs1 true >>",
           vorn_test::fax_encode(fax_rows(), {.k = -1, .columns = 16})));
  put("pdf_filters", "jbig2", dict("/Filter /JBIG2Decode", vorn_test::jbig2_mmr_page(fax_rows(), 16)));
  put("pdf_filters", "jpx", dict("/Filter /JPXDecode", vorn_test::make_j2k(8, 8, 1, vorn_test::gradient(8, 8, 1))));
}

// A one-page document whose page paints a box, with its fonts, an image,
// an outline, an annotation and document information.
std::string full_document() {
  vorn_test::PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 7 0 R /Names << /Dests << /Names [(a) [3 0 R /Fit]] >> >> "
              "/AcroForm << /Fields [] >> >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> /XObject "
              "<< /Im 6 0 R >> >> /Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest (a) >>] "
              "/Rotate 90 /CropBox [10 10 190 190] >>");
  f.flate_stream(4, "", "1 0 0 rg 10 10 50 50 re f BT /F1 12 Tf 20 100 Td (Hi) Tj ET q 20 0 0 20 100 100 cm /Im Do Q");
  f.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  f.stream(6, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
           std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\xFF", 12));
  f.object(7, "<< /Type /Outlines /First 8 0 R /Last 8 0 R /Count 1 >>");
  f.object(8, "<< /Title (One) /Parent 7 0 R /Dest [3 0 R /XYZ 0 0 0] >>");
  f.object(9, "<< /Title (Seed) /Author <FEFF00410042> /CreationDate (D:20240101000000Z) >>");
  const auto x = f.classic_xref({{0, 10}}, "/Size 10 /Root 1 0 R /Info 9 0 R");
  f.startxref(x);
  return f.bytes;
}

// The same kind of document with its objects in an object stream, listed
// by a cross-reference stream.
std::string compressed_document() {
  vorn_test::PdfFixture f;
  f.header("1.5");
  f.object_stream(5, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>"},
                      {3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>"}});
  f.flate_stream(4, "", "0 0 1 rg 0 0 50 50 re f");
  const auto x = f.xref_stream(6, {}, {1, 4, 2}, "/Root 1 0 R");
  f.startxref(x);
  return f.bytes;
}

// Objects alone, with no table: the reader rebuilds one by scanning.
std::string tableless_document() {
  vorn_test::PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 50] /Contents 4 0 R >>");
  f.stream(4, "", "0 g 0 0 10 10 re f", "99");
  f.raw("trailer\n<< /Root 1 0 R >>\n%%EOF\n");
  return f.bytes;
}

// A table whose offsets are all off by some bytes, and an update after it.
std::string shifted_and_updated_document() {
  vorn_test::PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 50] >>");
  const auto first = f.classic_xref({{0, 4}}, "/Size 4 /Root 1 0 R", "\n", 7);
  f.startxref(first);
  f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 60 60] /Rotate 270 >>");
  const auto second = f.classic_xref({{3, 1}}, "/Size 4 /Root 1 0 R /Prev " + std::to_string(first));
  f.startxref(second);
  return f.bytes;
}

// Damage the reader repairs: the header cut off, an object defined twice
// whose later definition is broken, an object stream behind a 1-byte
// index field that wraps, and an encryption dictionary that cannot be
// read.
std::string repaired_document() {
  vorn_test::PdfFixture f;
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 50] /Contents 4 0 R >>");
  f.stream(4, "", "0 g 0 0 10 10 re f");
  f.object(4, "E< /Broken 1 >>");
  std::vector<std::pair<std::uint32_t, std::string>> packed;
  for (std::uint32_t k = 0; k < 260; ++k) packed.emplace_back(10 + k, "(" + std::to_string(k) + ")");
  f.object_stream(6, packed);
  f.object(7, "E< /Filter /Standard /V 2 /R 3 >>");
  const auto x = f.xref_stream(8, {}, {1, 2, 1}, "/Root 1 0 R /Encrypt 7 0 R");
  f.startxref(x);
  return f.bytes;
}

// What the pdf device carries as the file holds it: a JPEG under a soft
// mask that names the image back, a JBIG2 scan with its globals, a form
// painted twice, a tiling pattern, shadings painted with sh and as a
// pattern, a fill and stroke of one path, and inline images (one in a
// colour space the resources name, a mask).
std::string carried_document() {
  const auto str = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  vorn_test::PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
  f.object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /XObject << /Im 5 0 R /Jb 7 0 R "
              "/Fm 9 0 R >> /Pattern << /P 10 0 R /S 11 0 R >> /Shading << /Sh 12 0 R >> /ColorSpace << /Sp [/Indexed "
              "/DeviceRGB 1 <FF000000FF00>] >> >> >>");
  f.flate_stream(4, "", "q 80 0 0 60 10 10 cm /Im Do Q q 16 0 0 16 100 10 cm /Jb Do Q q 1 0 0 1 10 100 cm /Fm Do Q "
                        "q 0.5 0 0 0.5 100 100 cm /Fm Do Q /Pattern cs /P scn 150 150 40 40 re f /S scn 10 150 40 "
                        "40 re f q 60 60 30 30 re W n /Sh sh Q 0 1 0 rg 0 0 1 RG 120 60 30 20 re B "
                        "q 20 0 0 20 150 60 cm BI /W 2 /H 2 /CS /Sp /BPC 8 /F /Fl ID " +
                            str(deflate(Bytes(4, 0x40))) +
                            " EI Q q 40 0 0 10 150 100 cm BI /IM true /W 8 /H 2 /F /AHx ID F00F> EI Q");
  f.stream(5, "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
              "/Filter /DCTDecode /SMask 6 0 R",
           str(vorn_test::make_jpeg(8, 8, 3, vorn_test::gradient(8, 8, 3))));
  f.stream(6, "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 "
              "/SMask 5 0 R",
           std::string(64, '\x80'));
  f.stream(7, "/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 1 "
              "/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 8 0 R >>",
           str(vorn_test::jbig2_mmr_page(fax_rows(), 16)));
  f.stream(8, "", str(vorn_test::jbig2_segment(0, 62, Bytes{0x20, 0, 0, 0, 'T', 0, 'x', 0, 0}, 0)));
  f.stream(9, "/Type /XObject /Subtype /Form /BBox [0 0 80 80] /Group << /S /Transparency >>",
           "1 0 0 rg 0 0 80 80 re f");
  f.stream(10, "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >>",
           "0 0 1 rg 0 0 5 5 re f");
  f.object(11, "<< /PatternType 2 /Shading 12 0 R >>");
  f.object(12, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Function << /FunctionType 2 /Domain "
               "[0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>");
  const auto x = f.classic_xref({{0, 13}}, "/Size 13 /Root 1 0 R");
  f.startxref(x);
  return f.bytes;
}

void pdf() {
  put("pdf_conversion", "carried.pdf", carried_document());
  const std::string docs[][2] = {{"full.pdf", full_document()},
                                 {"compressed.pdf", compressed_document()},
                                 {"tableless.pdf", tableless_document()},
                                 {"updated.pdf", shifted_and_updated_document()},
                                 {"repaired.pdf", repaired_document()}};
  for (const auto& [name, bytes] : docs) {
    put("pdf_document", name, bytes);
    put("pdf_objects", name, bytes);
    put("pdf_conversion", name, bytes);
  }
  put("pdf_objects", "objects.txt",
      "1 0 obj << /A [1 -2 3.5 .5 +7 (str\\)ing) <4142> /N#41me true false null 2 0 R] /D << /E << >> >> >> "
      "endobj (\\101\\n\\\r\n) [[[[]]]] 4294967296 -9223372036854775809 1.5e-400");
}

void fonts() {
  // Type 1: the base fonts the interpreter carries, and a small program of
  // the tests' builder with Subrs, a seac glyph and hexadecimal eexec.
  put_files("type1", VORN_URW_T1_DIR, "Regular.t1", 4);
  using namespace type1_test;
  const Bytes square = encrypt_charstring(
      Cs().nums({0, 500}).op(kHsbw).nums({100, 100}).op(kRmoveto).n(300).op(kHlineto).n(300).op(kVlineto).n(-300)
          .op(kHlineto).op(kClosepath).op(kEndchar));
  const Bytes with_subr = encrypt_charstring(Cs().nums({0, 500}).op(kHsbw).n(0).op(kCallsubr).op(kEndchar));
  const Bytes accented =
      encrypt_charstring(Cs().nums({0, 0, 200, 65, 66}).esc(kSeac));
  const Bytes subr = encrypt_charstring(Cs().nums({10, 10}).op(kRmoveto).nums({50, 50}).op(kRlineto).op(kReturn));
  const std::string clear =
      "%!PS-AdobeFont-1.0: Seed 001\n/FontName /Seed def /FontMatrix [0.001 0 0 0.001 0 0] readonly def\n"
      "/FontBBox {0 0 500 500} readonly def /Encoding StandardEncoding def\n";
  const std::string priv = "dup /Private 8 dict dup begin /lenIV 4 def /Subrs 1 array\n" + subr_entry(0, subr) +
                           "ND\n2 index /CharStrings 4 dict dup begin\n" + charstring_entry("A", square) +
                           charstring_entry("B", with_subr) + charstring_entry("Aacute", accented) +
                           charstring_entry(".notdef", square) + "end\nend\n";
  put("type1", "seed.t1", font_program(clear, priv, false));
  put("type1", "seed-hex.t1", font_program(clear, priv, true));

  // CFF: the table of an installed OpenType font, and sets of the tests'
  // builder, one of them CID-keyed.
  const fs::path otf = fs::path(VORN_URW_OTF_DIR) / "NimbusSans-Regular.otf";
  const Bytes otf_bytes = file_bytes(otf);
  if (const auto table = vorn_fonts::truetype::find_table(otf_bytes, "CFF "); table && table->offset < otf_bytes.size())
    put("cff", "NimbusSans-Regular.cff",
        std::span(otf_bytes).subspan(table->offset, std::min<std::size_t>(table->length, otf_bytes.size() - table->offset)));
  using namespace cff_test;
  SetSpec plain;
  plain.global_subrs = {t2("10 10 rmoveto return")};
  FontSpec font;
  font.charstrings = {t2("endchar"), t2("500 100 100 rmoveto 300 hlineto 300 vlineto -300 hlineto endchar"),
                      t2("-107 callgsubr 50 50 rlineto endchar")};
  font.priv = PrivateSpec{.default_width_x = 500, .nominal_width_x = 400, .subrs = {t2("return")}};
  plain.fonts.push_back(font);
  put("cff", "seed.cff", build_cff(plain));
  SetSpec cid;
  FontSpec cid_font;
  cid_font.charstrings = {t2("endchar"), t2("0 0 rmoveto 10 10 rlineto endchar")};
  cid_font.ros = std::vector<int>{391, 392, 0};
  cid_font.fd_array = {FdSpec{.font_matrix = std::nullopt, .priv = PrivateSpec{}}};
  cid_font.fd_select = Bytes{0, 0, 1, 0, 0, 0, 0, 2};
  cid.fonts.push_back(cid_font);
  put("cff", "cid.cff", build_cff(cid));

  // TrueType: the installed fixture font, and fonts of the tests' builder
  // with simple and composite glyphs and a character map.
  put("truetype", "DejaVuSans.ttf", file_bytes(VORN_TEST_DEJAVU_SANS));
  using namespace vorn_fonts_test;
  const ByteVec box = simple_glyph({{{0, 0}, {100, 0}, {100, 100, false}, {0, 100}}});
  const ByteVec composite = composite_glyph({offset_component(1, 10, 20), offset_component(1, 200, 0)});
  put("truetype", "glyphs.ttf", glyph_font({{}, box, composite}));
  put("truetype", "short-loca.ttf", glyph_font({{}, box, composite}, false, 1000));
  const ByteVec with_cmap = build_sfnt({{"head", head_table(1000, true)},
                                        {"maxp", maxp_table(2)},
                                        {"cmap", cmap_table({{3, 1, format4({{65, 66, 65536 - 64}})}})}});
  put("truetype", "cmap.ttf", with_cmap);
}

void images() {
  using namespace vorn_test;
  put("images", "gray.jpg", with_head({0, 0}, make_jpeg(16, 8, 1, gradient(16, 8, 1))));
  put("images", "rgb.jpg", with_head({0, 0}, make_jpeg(16, 8, 3, gradient(16, 8, 3))));
  put("images", "cmyk-progressive.jpg", with_head({0, 8}, make_jpeg(8, 8, 4, gradient(8, 8, 4), true)));
  put("images", "ycck.jpg", with_head({0, 2}, make_jpeg(8, 8, 4, gradient(8, 8, 4), false, JpegStored::Ycck)));
  const ImageBytes j2k = make_j2k(8, 8, 3, gradient(8, 8, 3));
  put("images", "rgb.j2k", with_head({1, 1}, j2k));
  put("images", "palette.jp2",
      with_head({1, 1}, make_jp2(8, 8, 1, 8, make_j2k(8, 8, 1, gradient(8, 8, 1)), {{255, 0, 0}, {0, 255, 0}})));
  put("images", "page.jbig2", with_head({2, 0, 0, 0}, jbig2_mmr_page(fax_rows(), 16)));
  put("images", "g4.fax", with_head({3, 0, 0xFF, 0, 16, 0, 5}, fax_encode(fax_rows(), {.k = -1, .columns = 16})));
  put("images", "g3-2d.fax",
      with_head({3, 1, 2, 0, 16, 0, 0}, fax_encode(fax_rows(), {.k = 2, .columns = 16, .end_of_line = true})));
}

// JBIG2 streams of every kind the program's own decoder reads, made by the
// tests' encoder: the length of the global segments, the globals, then the
// page's segments.
void jbig2() {
  using namespace vorn_test;
  const auto input = [](const Jbig2Bytes& globals, const Jbig2Bytes& data) {
    Jbig2Bytes out = {std::uint8_t(globals.size() >> 8), std::uint8_t(globals.size())};
    out.insert(out.end(), globals.begin(), globals.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
  };
  const auto cat = [](std::initializer_list<Jbig2Bytes> parts) {
    Jbig2Bytes out;
    for (const Jbig2Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const TestBitmap shape = noise_bitmap(24, 16, 3), other = noise_bitmap(24, 16, 4);
  const std::vector<TestBitmap> glyphs = {bitmap_from_rows({".##.", "#..#", "####", "#..#"}),
                                          bitmap_from_rows({"###.", "#..#", "###.", "###."})};
  std::vector<TextInstance> line = {{0, 1, 0, {}}, {1, 6, 0, {}}, {0, 3, 6, {}}};
  line[1].refined = other;
  const Jbig2Bytes page = jbig2_segment_referring(0, 48, {}, jbig2_page_information(32, 24, 4 | 0x40));
  put("jbig2", "intermediate-xnor",
      input({}, cat({page, jbig2_segment_referring(1, 36, {}, generic_region_arith(shape, 2, 3, 3)),
                     jbig2_segment_referring(2, 40, {1}, refinement_region_arith(other, shape, 2, 3, 3, 1, true)),
                     jbig2_segment_referring(3, 42, {2}, refinement_region_arith(shape, other, 2, 3, 3, 0, true))})));
  Jbig2Bytes text = jbig2_region_info(30, 24, 0, 0, 0);
  const Jbig2Bytes huffman_text = text_region_huffman(glyphs, line, true, 1);
  text.insert(text.end(), huffman_text.begin(), huffman_text.end());
  put("jbig2", "huffman-text",
      input(jbig2_segment_referring(1, 0, {}, symbol_dictionary_huffman(glyphs), 0),
            cat({page, jbig2_segment_referring(2, 6, {1}, text)})));
  Jbig2Bytes arith_text = jbig2_region_info(30, 24, 0, 0, 2);
  const Jbig2Bytes coded_text = text_region_arith(glyphs, line, true, 1, 0);
  arith_text.insert(arith_text.end(), coded_text.begin(), coded_text.end());
  put("jbig2", "arithmetic-text",
      input({}, cat({page, jbig2_segment_referring(1, 0, {}, symbol_dictionary_arith(glyphs, 2)),
                     jbig2_segment_referring(2, 4, {1}, arith_text),
                     jbig2_segment_referring(3, 43, {2}, refinement_region_arith(shape, shape, 0, 0, 4, 1, false))})));
  Jbig2Bytes halftone = jbig2_region_info(16, 8, 4, 4, 4);
  const Jbig2Bytes cells = halftone_region_arith(4, 2, 4, 2, {0, 1, 1, 0, 1, 0, 0, 1}, 0);
  halftone.insert(halftone.end(), cells.begin(), cells.end());
  put("jbig2", "halftone",
      input({}, cat({page, jbig2_segment_referring(1, 16, {}, pattern_dictionary_arith({glyphs[0], glyphs[1]})),
                     jbig2_segment_referring(2, 20, {1}, halftone),
                     jbig2_segment_referring(3, 42, {2}, refinement_region_arith(noise_bitmap(16, 8, 5),
                                                                                noise_bitmap(16, 8, 6), 4, 4, 4, 0,
                                                                                false))})));
}

// Filtered PNG rows as the run encoder meets them: white rows (filter
// byte and zero differences), rows of anti-aliased text marks, and pixels
// that repeat four bytes back; cut into pieces by both encoders.
void run_deflate() {
  Bytes rows;
  for (int r = 0; r < 64; ++r) {
    rows.push_back(r % 3 == 0 ? 1 : 2);
    for (int x = 0; x < 4 * 300; ++x)
      rows.push_back(r % 5 == 0 && x % 97 < 12 ? static_cast<std::uint8_t>((x * 37 + r) % 251)
                     : r % 7 == 0          ? static_cast<std::uint8_t>(x % 4 * 60)
                                           : 0);
  }
  // Mode 0 with cuts 4x: three pieces, the first by the run encoder in
  // parts, the second by libdeflate at level 1, the last by the run encoder.
  Bytes head = {0x04, 2};
  for (const std::uint8_t how : {0, 3, 0}) {
    head.push_back(how);
    head.push_back(3);
    for (const std::uint16_t c : {4000, 1000, 333, 7}) {
      head.push_back(static_cast<std::uint8_t>(c >> 8));
      head.push_back(static_cast<std::uint8_t>(c));
    }
  }
  put("run_deflate", "rows", with_head({}, [&] { Bytes b = head; b.insert(b.end(), rows.begin(), rows.end()); return b; }()));
  // The same as runs (mode 1, cuts 64x): long white runs between marks.
  head[0] = 0x0D;
  Bytes runs = head;
  for (int r = 0; r < 40; ++r) {
    for (const std::uint8_t b : {std::uint8_t{1}, std::uint8_t{0}, std::uint8_t{0xFF}, std::uint8_t{7}})
      runs.push_back(b), runs.push_back(static_cast<std::uint8_t>(r % 2 ? 64 + 20 : 3));
  }
  put("run_deflate", "runs", runs);
  // Skewed counts for the length limit (mode 0x80): Fibonacci-like counts.
  Bytes skewed = {0x80};
  for (int i = 0; i < 286; ++i) skewed.push_back(static_cast<std::uint8_t>(i < 24 ? i * 2 / 3 : 0)), skewed.push_back(i < 24 ? 1 : 0);
  put("run_deflate", "skewed", skewed);
  put("deflate_ends", "rows-1", with_head({1, 0, 9, 0x10}, rows));
  put("deflate_ends", "rows-6", with_head({6, 1, 0, 0x01}, rows));
  // Programs are chosen by the bytes alone: a few patterns of choices.
  Bytes choices;
  for (int i = 0; i < 256; ++i) choices.push_back(static_cast<std::uint8_t>(i * 7 + i / 5));
  put("ps_procedures", "choices", choices);
  put("ps_procedures", "nested", Bytes{5, 6, 7, 1, 2, 3, 9, 5, 6, 4, 3, 2, 1, 0, 8, 8, 8, 4, 5, 6, 7});
  put("pdf_reals", "seventeen", text_bytes("\x01\x03\x01\x04\x01\x05\xc9\x02\x07\x06\x05\x04\x03\x02\x01\x09\x09\x09\x09\x09\x09\x09\x09\x05"));
}

}  // namespace seeds
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vorn_fuzz_seeds FOLDER\n");
    return 2;
  }
  seeds::root = argv[1];
  seeds::scanner();
  seeds::ps_filters();
  seeds::pdf_filters();
  seeds::pdf();
  seeds::fonts();
  seeds::images();
  seeds::jbig2();
  seeds::run_deflate();
  return 0;
}
