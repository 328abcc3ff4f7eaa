// PDF files written by the vorn executable, checked by outside readers that
// the test set-up installs: qpdf must find the file free of errors, and
// pdfimages, pdffonts and pdftotext must see the images, fonts and text the
// job painted. They are used as checkers only, for their exit status and
// the facts they list, never as references of how a page should look. A
// missing checker fails the test: scripts/setup installs them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/png_e2e_util.h"
#include "e2e/run_vorn.h"
#include "fonts/truetype.h"

namespace {

using png_e2e::PngDir;

// The checker's path on PATH, or empty.
std::string ck_find(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + tool;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

struct ToolRun {
  int exit_code = -1;
  std::string out, err;
};

// Runs a checker in `cwd`; a missing one is a failure that says how to get
// it.
ToolRun ck_run(const std::string& tool, const std::vector<std::string>& args, const std::string& cwd) {
  ToolRun r;
  const std::string exe = ck_find(tool);
  if (exe.empty()) {
    ADD_FAILURE() << tool << " is missing: the PDF checkers are installed by scripts/setup in test mode";
    return r;
  }
  const std::string out_path = cwd + "/." + tool + ".out", err_path = cwd + "/." + tool + ".err";
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(out_path.c_str(), "w", stdout) || !freopen(err_path.c_str(), "w", stderr)) _exit(126);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<std::string> copy = args;
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = vorn_test::read_file(out_path);
  r.err = vorn_test::read_file(err_path);
  return r;
}

// One row of "pdfimages -list": type, size, colour, components, bits.
struct ImageRow {
  std::string type;
  int width, height;
  std::string color;
  int comp, bpc;
  bool operator==(const ImageRow&) const = default;
};

std::ostream& operator<<(std::ostream& o, const ImageRow& r) {
  return o << r.type << " " << r.width << "x" << r.height << " " << r.color << " " << r.comp << " " << r.bpc;
}

std::vector<ImageRow> ck_image_rows(const std::string& listing) {
  std::vector<ImageRow> rows;
  std::stringstream lines(listing);
  std::string line;
  std::getline(lines, line);  // the header
  std::getline(lines, line);  // the rule
  while (std::getline(lines, line)) {
    std::stringstream cols(line);
    int page = 0, num = 0;
    ImageRow r{};
    if (cols >> page >> num >> r.type >> r.width >> r.height >> r.color >> r.comp >> r.bpc) rows.push_back(r);
  }
  return rows;
}

struct Fixture {
  const char* name;
  std::string program;
  std::vector<ImageRow> images;
  std::vector<std::string> fonts;  // BaseFont names pdffonts lists
  std::vector<std::string> words;  // text pdftotext finds
};

const std::string kAt = "/at { gsave translate 40 40 scale } def\n";
const std::string kImage = "/ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [2 0 0 -2 0 2]";

std::vector<Fixture> ck_fixtures() {
  return {
      {"shapes",
       "10 10 100 50 rectfill 4 setlinewidth [6 3] 0 setdash 1 setlinecap 2 setlinejoin\n"
       "20 100 moveto 120 180 lineto 60 120 40 200 200 220 curveto closepath stroke\n"
       "newpath 300 300 50 0 360 arc 300 300 20 0 360 arc eofill\n"
       "gsave 400 400 100 100 rectclip 380 380 200 200 rectfill grestore initclip\n",
       {}, {}, {}},
      {"colours",
       "0.1 0.2 0.3 0.4 setcmykcolor 10 10 50 50 rectfill 1 0 0 setrgbcolor 70 10 50 50 rectfill\n"
       "0.5 setgray 130 10 50 50 rectfill\n"
       "[/Separation /Gold /DeviceCMYK {dup 0.5 mul exch 0 exch 0}] setcolorspace 0.4 setcolor\n"
       "10 70 50 50 rectfill 0 0 1 setrgbcolor 0 setlinewidth 10 10 moveto 200 200 lineto stroke\n"
       "[/DeviceN [/Cyan /Magenta] /DeviceCMYK {0 0}] setcolorspace 0.2 0.7 setcolor 70 70 50 50 rectfill\n"
       "[/DeviceN [/Magenta /Cyan] /DeviceCMYK {exch 0 0}] setcolorspace 0.7 0.2 setcolor 130 70 50 50 rectfill\n",
       {}, {}, {}},
      {"screens, transfers and overprint",
       "/f { 50 50 rectfill } def\n"
       "60 45 {dup mul exch dup mul add 1 exch sub} setscreen 10 10 f\n"
       "30 0 {pop} 40 15 {pop} 50 30 {pop} 60 45 {pop} setcolorscreen 70 10 f\n"
       "{1 exch sub} settransfer 130 10 f {} {} {} {1 exch sub} setcolortransfer 190 10 f\n"
       "{dup mul} setblackgeneration {0.5 mul} setundercolorremoval 0 1 0 0 setcmykcolor 250 10 f\n"
       "true setoverprint 310 10 f false setoverprint 370 10 f\n"
       "gsave 60 45 {pop} setscreen {1 exch sub} settransfer 10 100 f grestore 70 100 f\n",
       {}, {}, {}},
      {"images",
       kAt + "10 10 at 2 2 8 [2 0 0 -2 0 2] <00ff80ff> image grestore\n" +
           "60 10 at 2 2 true [2 0 0 -2 0 2] <80c0> imagemask grestore\n" +
           "110 10 at 1 0 0 setrgbcolor 2 2 false [2 0 0 -2 0 2] <80c0> imagemask grestore\n" +
           "160 10 at [/Indexed /DeviceRGB 1 <ff000000ff00>] setcolorspace << " + kImage +
           " /Decode [0 1] /DataSource <00010100> >> image grestore\n" +
           "210 10 at /DeviceRGB setcolorspace << " + kImage +
           " /Decode [0 1 0 1 0 1] /DataSource <ff0000 00ff00 0000ff ffff00> >> image grestore\n" +
           "260 10 at /DeviceCMYK setcolorspace << " + kImage +
           " /Decode [0 1 0 1 0 1 0 1] /DataSource <00000000 ff000000 00ff0000 000000ff> >> image grestore\n" +
           "310 10 at [/Separation /Gold /DeviceRGB {dup 0 exch}] setcolorspace << " + kImage +
           " /Decode [0 1] /DataSource <00408000> >> image grestore\n" +
           "360 10 at [/DeviceN [/Cyan /Gold] /DeviceRGB {pop 1 exch sub dup 1}] setcolorspace << " + kImage +
           " /Decode [0 1 0 1] /DataSource <0000 ff00 00ff 8080> >> image grestore\n" +
           "410 10 at /DeviceRGB setcolorspace << /ImageType 3 /InterleaveType 3 /DataDict << " + kImage +
           " /Decode [0 1 0 1 0 1] /DataSource <ff0000 00ff00 0000ff ffff00> >>\n"
           " /MaskDict << /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 1 /ImageMatrix [2 0 0 -2 0 2]"
           " /Decode [0 1] /DataSource <80 40> >> >> image grestore\n",
       {{"image", 2, 2, "gray", 1, 8},
        {"stencil", 2, 2, "-", 1, 1},
        {"stencil", 2, 2, "-", 1, 1},
        {"image", 2, 2, "index", 1, 8},
        {"image", 2, 2, "rgb", 3, 8},
        {"image", 2, 2, "cmyk", 4, 8},
        {"image", 2, 2, "sep", 1, 8},
        {"image", 2, 2, "devn", 2, 8},
        {"image", 2, 2, "rgb", 3, 8},
        {"smask", 2, 2, "gray", 1, 8}},
       {}, {}},
      {"smooth shadings",
       "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 700 200 700] /Extend [true false]\n"
       "   /Function << /FunctionType 2 /Domain [0 1] /N 1 /C0 [1 0 0] /C1 [0 0 1] >> >> shfill\n"
       "<< /ShadingType 3 /ColorSpace /DeviceCMYK /Coords [100 100 0 100 100 50]\n"
       "   /Function << /FunctionType 2 /Domain [0 1] /N 1 /C0 [0 0 0 0] /C1 [1 0 0 0] >> >> shfill\n"
       "<< /ShadingType 4 /ColorSpace /DeviceRGB\n"
       "   /DataSource [0 400 0 0 1 0  0 400 100 0 1 0  0 500 0 0 1 0] >> shfill\n"
       "<< /ShadingType 5 /ColorSpace /DeviceGray /VerticesPerRow 2\n"
       "   /DataSource [300 400 0.2  380 400 0.5  300 480 0.7  380 480 1] >> shfill\n"
       "<< /ShadingType 6 /ColorSpace /DeviceRGB /DataSource [0\n"
       "   0 200  0 230  0 260  0 290  30 290  60 290  90 290  90 260  90 230  90 200  60 200  30 200\n"
       "   1 0 0  0 1 0  0 0 1  1 1 0] >> shfill\n"
       "<< /ShadingType 7 /ColorSpace /DeviceRGB /DataSource [0\n"
       "   200 200  200 230  200 260  200 290  230 290  260 290  290 290  290 260  290 230  290 200"
       "  260 200  230 200  230 230  230 260  260 260  260 230\n"
       "   0 0 1  0 1 1  1 0 1  1 1 1] >> shfill\n"
       "<< /ShadingType 4 /ColorSpace /DeviceRGB /DataSource [] >> shfill\n",
       {}, {}, {}},
      {"transparency group with a soft mask",
       "<< /Isolated true >> begintransparencygroup\n"
       "  1 0 0 setrgbcolor 10 10 100 100 rectfill\n"
       "  << /Subtype /Luminosity /BBox [20 20 80 80] /TR {1 exch sub} >> beginsoftmask\n"
       "    0.5 setgray 20 20 60 60 rectfill\n"
       "  endsoftmask\n"
       "    0 0 1 setrgbcolor 20 20 60 60 rectfill\n"
       "  clearsoftmask\n"
       "  /Multiply setblendmode 0.25 setfillopacity\n"
       "endtransparencygroup\n"
       "1 setfillopacity /Normal setblendmode\n"
       "<< >> begintransparencygroup 0 1 0 setrgbcolor 200 10 50 50 rectfill endtransparencygroup\n",
       {}, {}, {}},
      {"tiling patterns",
       "/coloured << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10\n"
       "  /PaintProc { pop 0 0 1 setrgbcolor 0 0 5 5 rectfill } >> matrix makepattern def\n"
       "/uncoloured << /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10\n"
       "  /PaintProc { pop 0 0.5 0 setrgbcolor 0 0 5 10 rectfill } >> matrix makepattern def\n"
       "coloured setpattern 50 400 200 200 rectfill\n"
       "1 0 0 uncoloured setpattern 300 400 100 100 rectfill\n",
       {}, {}, {}},
      {"tiling patterns with a soft mask and text in their cells",
       "/masked << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20\n"
       "  /PaintProc { pop << /Subtype /Luminosity /BBox [0 0 10 10] >> beginsoftmask\n"
       "    1 setgray 0 0 20 20 rectfill endsoftmask\n"
       "    0 0 1 setrgbcolor 0 0 20 20 rectfill clearsoftmask } >> matrix makepattern def\n"
       "/lettered << /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 30 30] /XStep 30 /YStep 30\n"
       "  /PaintProc { pop 0 0.5 0 setrgbcolor /Helvetica findfont 20 scalefont setfont\n"
       "    2 5 moveto (A) show } >> matrix makepattern def\n"
       "masked setpattern 50 400 200 200 rectfill\n"
       "1 0 0 lettered setpattern 300 400 100 100 rectfill\n",
       {}, {"Helvetica"}, {}},
      {"text in the built-in fonts",
       "/Helvetica findfont 24 scalefont setfont 72 700 moveto (Hello) show\n"
       "/Times-Roman findfont 18 scalefont setfont 72 650 moveto (Roman) show\n"
       "/Courier findfont 12 scalefont setfont 72 600 moveto (Typed) show\n",
       {}, {"Helvetica", "Times-Roman", "Courier"}, {"Hello", "Roman", "Typed"}},
  };
}

TEST(PdfCheckers, WrittenFilesPassTheOutsideCheckers) {
  for (const Fixture& f : ck_fixtures()) {
    SCOPED_TRACE(f.name);
    PngDir dir("pdf-checkers");
    dir.add("job.ps", "%!PS\n" + f.program + "showpage\n");
    const auto run = vorn_test::run_vorn({"--device", "pdf", "--dpi", "72", "job.ps"}, "", dir.path);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_TRUE(dir.has("job.pdf")) << run.out << run.err;
    for (const char* word : {"Error", "FAILED"}) EXPECT_EQ((run.out + run.err).find(word), std::string::npos) << run.out;

    // Exit status 0: neither errors nor warnings.
    const ToolRun check = ck_run("qpdf", {"--check", "job.pdf"}, dir.path);
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("No syntax or stream encoding errors found"), std::string::npos) << check.out;

    const ToolRun images = ck_run("pdfimages", {"-list", "job.pdf"}, dir.path);
    EXPECT_EQ(images.exit_code, 0) << images.err;
    EXPECT_EQ(images.err, "");
    EXPECT_EQ(ck_image_rows(images.out), f.images) << images.out;

    const ToolRun fonts = ck_run("pdffonts", {"job.pdf"}, dir.path);
    EXPECT_EQ(fonts.exit_code, 0) << fonts.err;
    // One row per font, named by its BaseFont.
    std::vector<std::string> names;
    std::stringstream lines(fonts.out);
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    while (std::getline(lines, line))
      if (std::stringstream cols(line); cols >> line) names.push_back(line);
    std::vector<std::string> expected = f.fonts;
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << fonts.out;

    const ToolRun text = ck_run("pdftotext", {"job.pdf", "-"}, dir.path);
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(text.err, "");
    for (const std::string& w : f.words) EXPECT_NE(text.out.find(w), std::string::npos) << text.out;

    // A reader that draws the page reports nothing it could not read.
    const ToolRun draw = ck_run("pdftoppm", {"-r", "10", "-png", "job.pdf", "page"}, dir.path);
    EXPECT_EQ(draw.exit_code, 0) << draw.err;
    EXPECT_EQ(draw.err, "");
  }
}

// The rows of "pdffonts": name, type (one or two words), encoding, and
// whether the program is embedded.
struct FontRow {
  std::string name, type, encoding, emb;
};

std::vector<FontRow> ck_font_rows(const std::string& listing) {
  std::vector<FontRow> rows;
  std::stringstream lines(listing);
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::stringstream cols(line);
    std::vector<std::string> w;
    for (std::string t; cols >> t;) w.push_back(t);
    // ... encoding emb sub uni object generation
    if (w.size() < 8) continue;
    FontRow r{w[0], "", w[w.size() - 6], w[w.size() - 5]};
    for (std::size_t i = 1; i + 6 < w.size(); ++i) r.type += (r.type.empty() ? "" : " ") + w[i];
    rows.push_back(r);
  }
  return rows;
}

// Ink of a page: dark and opaque.
bool ck_ink(const png_e2e::PngPicture& p, std::uint32_t x, std::uint32_t y) {
  const png_e2e::Px px = png_e2e::png_px(p, x, y);
  return px.a > 127 && px.r < 128;
}

struct InkBox {
  std::uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
  std::size_t count = 0;
};

InkBox ck_ink_box(const png_e2e::PngPicture& p, std::uint32_t top, std::uint32_t bottom) {
  InkBox b;
  for (std::uint32_t y = top; y < bottom && y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x)
      if (ck_ink(p, x, y)) {
        ++b.count;
        b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x), b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
      }
  return b;
}

// DejaVuSans from the system font index (the font put in the user's
// folder whatever the machine has), as a Type 42 font and as the CIDFont of
// a composite font whose CIDs are its glyph indices: outside readers see
// both embedded, extract their text and draw the glyphs the PNG device
// draws.
TEST(PdfCheckers, TrueTypeFontsFromTheIndexAreEmbedded) {
  PngDir dir("pdf-checkers-truetype");
  const std::filesystem::path home = std::filesystem::path(dir.path) / "home";
  std::filesystem::create_directories(home / ".fonts");
  std::filesystem::copy_file(VORN_TEST_DEJAVU_SANS, home / ".fonts" / "DejaVuSans.ttf");
  setenv("HOME", home.c_str(), 1);
  const std::string font = vorn_test::read_file(VORN_TEST_DEJAVU_SANS);
  const auto cmap = vorn_fonts::truetype::parse_cmap(
      std::span(reinterpret_cast<const std::uint8_t*>(font.data()), font.size()));
  std::string cids;
  for (const char c : std::string("Word")) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", cmap.lookup(static_cast<unsigned char>(c)).value_or(0));
    cids += hex;
  }
  dir.add("job.ps", "%!PS\n/DejaVuSans findfont dup /FontType get 42 ne {stop} if 60 scalefont setfont\n"
                    "40 600 moveto (Hamburg) show\n"
                    "/DejaVuSans-H /Identity-H [/DejaVuSans findfont] composefont 60 scalefont setfont\n"
                    "40 400 moveto <" + cids + "> show\nshowpage\n");
  for (const char* device : {"pdf", "png"}) {
    const auto run = vorn_test::run_vorn({"--device", device, "--dpi", "72", "job.ps"}, "", dir.path);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (const char* word : {"Error", "FAILED"}) EXPECT_EQ((run.out + run.err).find(word), std::string::npos) << run.out;
  }
  ASSERT_TRUE(dir.has("job.pdf"));

  const ToolRun check = ck_run("qpdf", {"--check", "job.pdf"}, dir.path);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  const ToolRun fonts = ck_run("pdffonts", {"job.pdf"}, dir.path);
  EXPECT_EQ(fonts.exit_code, 0) << fonts.err;
  const auto rows = ck_font_rows(fonts.out);
  ASSERT_EQ(rows.size(), 2u) << fonts.out;
  EXPECT_EQ(rows[0].name, "DejaVuSans");
  EXPECT_EQ(rows[0].type, "TrueType") << fonts.out;
  EXPECT_EQ(rows[0].emb, "yes") << fonts.out;
  EXPECT_EQ(rows[1].name, "DejaVuSans");
  EXPECT_EQ(rows[1].type, "CID TrueType") << fonts.out;
  EXPECT_EQ(rows[1].encoding, "Identity-H") << fonts.out;
  EXPECT_EQ(rows[1].emb, "yes") << fonts.out;

  const ToolRun text = ck_run("pdftotext", {"job.pdf", "-"}, dir.path);
  EXPECT_EQ(text.err, "");
  EXPECT_NE(text.out.find("Hamburg"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Word"), std::string::npos) << text.out;

  const ToolRun draw = ck_run("pdftoppm", {"-r", "72", "-png", "job.pdf", "page"}, dir.path);
  ASSERT_EQ(draw.exit_code, 0) << draw.err;
  EXPECT_EQ(draw.err, "");
  const auto ours = png_e2e::read_png(dir.path + "/job-0001.png");
  const auto theirs = png_e2e::read_png(dir.path + "/page-1.png");
  ASSERT_TRUE(ours && theirs);
  ASSERT_EQ(ours->width, theirs->width);
  ASSERT_EQ(ours->height, theirs->height);
  // Line by line: the same ink in the same places, up to the rasterizers'
  // edges. Another glyph, or the right glyph placed elsewhere, differs in
  // far more pixels than the edges do.
  for (const auto& [top, bottom] : {std::pair{png_e2e::png_row(680), png_e2e::png_row(560)},
                                    std::pair{png_e2e::png_row(480), png_e2e::png_row(360)}}) {
    SCOPED_TRACE(top);
    const InkBox a = ck_ink_box(*ours, top, bottom), b = ck_ink_box(*theirs, top, bottom);
    ASSERT_GT(a.count, 2000u);
    for (const auto& [u, v] : {std::pair{a.x0, b.x0}, {a.x1, b.x1}, {a.y0, b.y0}, {a.y1, b.y1}})
      EXPECT_NEAR(static_cast<double>(u), static_cast<double>(v), 1.0);
    // Ink of either page with none of the other's within a pixel.
    const auto near_ink = [](const png_e2e::PngPicture& p, std::uint32_t x, std::uint32_t y) {
      for (std::uint32_t v = y - 1; v <= y + 1; ++v)
        for (std::uint32_t u = x - 1; u <= x + 1; ++u)
          if (u < p.width && v < p.height && ck_ink(p, u, v)) return true;
      return false;
    };
    std::size_t stray = 0;
    for (std::uint32_t y = top; y < bottom; ++y)
      for (std::uint32_t x = 1; x + 1 < ours->width; ++x)
        stray += (ck_ink(*ours, x, y) && !near_ink(*theirs, x, y)) || (ck_ink(*theirs, x, y) && !near_ink(*ours, x, y));
    EXPECT_LT(static_cast<double>(stray), 0.01 * static_cast<double>(a.count)) << stray << " of " << a.count;
  }
}

}  // namespace
