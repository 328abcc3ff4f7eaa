// PostScript paint state written as PDF by the vorn executable: device and
// spot colours, screens, transfer and black generation, overprint, images in
// every colour space, every kind of smooth shading and transparency. No
// outside reader is used: beside the structural checks, every reference
// must resolve, every resource the content names must be listed, and the
// data of every image, sampled function and mesh must be as long as its
// dictionary says.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "common/text_pattern.h"
#include "e2e/png_e2e_util.h"
#include "e2e/run_vorn.h"
#include "graphics/icc_test_profiles.h"
#include "pdf_writer/pdf_check.h"

namespace {

using namespace std::string_literals;
using png_e2e::PngDir;
using pdf_check::entry_text;
using pdf_check::PdfFile;
using pdf_check::ref_of;

namespace paint_documents {

struct PaintRun {
  PdfFile file;
  std::string error;
  std::string content;    // the first page's content stream
  std::string resources;  // the first page's Resources text
};

PaintRun paint_run(const PngDir& dir, const std::string& ps) {
  dir.add("job.ps", "%!PS\n" + ps + "\nshowpage\n");
  PaintRun r;
  const auto run = vorn_test::run_vorn({"--device", "pdf", "--dpi", "72", "job.ps"}, "", dir.path);
  if (!dir.has("job.pdf")) {
    r.error = "no file: " + run.out + run.err;
    return r;
  }
  auto c = pdf_check::check_pdf(vorn_test::read_file(dir.path + "/job.pdf"));
  r.file = std::move(c.file);
  r.error = c.error;
  if (!r.error.empty() || r.file.page_ids.empty()) return r;
  const std::string& page = r.file.objects.at(r.file.page_ids[0]).body;
  r.content = *r.file.objects.at(ref_of(page, "Contents")).stream;
  const std::size_t at = page.find("/Resources ");
  r.resources = at == std::string::npos ? "" : page.substr(at);
  return r;
}

const std::string& dict(const PaintRun& r, std::uint32_t id) { return r.file.objects.at(id).dict; }

// The object a resource name stands for in the page's resources.
std::uint32_t resource(const PaintRun& r, const std::string& name) {
  const auto m = vorn_test::TextPattern("/" + name + " (\\d+) 0 R").first_match(r.resources);
  if (!m.empty()) return std::stoul(m[1]);
  return 0;
}

std::vector<double> numbers(const std::string& text) {
  std::vector<double> v;
  static const vorn_test::TextPattern num("-?[0-9.]+");
  for (const auto& m : num.every_match(text)) v.push_back(std::stod(m[0]));
  return v;
}

// Every "N 0 R" names an object of the file.
std::string dangling(const PdfFile& f) {
  static const vorn_test::TextPattern ref("(\\d+) 0 R");
  for (const auto& [n, o] : f.objects)
    for (const auto& m : ref.every_match(o.dict))
      if (!f.objects.count(std::stoul(m[1]))) return "object " + std::to_string(n) + " names " + m[0];
  return "";
}

// Every name the content uses with Do, sh, gs, cs or CS is a resource.
std::string unlisted(const PaintRun& r) {
  static const vorn_test::TextPattern use("/([A-Za-z]+[0-9]+) (Do|sh|gs|cs|CS)\\b");
  for (const auto& m : use.every_match(r.content))
    if (r.resources.find("/" + m[1] + " ") == std::string::npos) return m[1];
  return "";
}

std::size_t components(const std::string& cs) {
  if (cs.rfind("/DeviceGray", 0) == 0 || cs.rfind("[/Indexed", 0) == 0 || cs.rfind("[/Separation", 0) == 0) return 1;
  if (cs.rfind("/DeviceCMYK", 0) == 0) return 4;
  if (cs.rfind("[/DeviceN [", 0) == 0) {
    const std::string names = cs.substr(10, cs.find(']') - 10);
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), '/'));
  }
  return 3;
}

// The sizes a reader checks: image rows, sampled-function tables and mesh
// records, against their data.
std::string bad_lengths(const PdfFile& f) {
  for (const auto& [n, o] : f.objects) {
    if (!o.stream) continue;
    const std::string& d = o.dict;
    const std::size_t len = pdf_check::decoded_data(o).value_or(std::string()).size();
    const std::string id = "object " + std::to_string(n);
    if (d.find("/Subtype /Image\n") != std::string::npos) {
      const auto w = std::stoul(entry_text(d, "Width")), h = std::stoul(entry_text(d, "Height"));
      const bool mask = entry_text(d, "ImageMask") == "true";
      const std::size_t bpc = mask ? 1 : std::stoul(entry_text(d, "BitsPerComponent"));
      std::size_t comps = mask ? 1 : components(entry_text(d, "ColorSpace"));
      if (entry_text(d, "ColorSpace").rfind("[/ICCBased", 0) == 0) {
        const auto icc = static_cast<std::uint32_t>(numbers(entry_text(d, "ColorSpace")).at(0));
        comps = f.objects.count(icc) ? std::stoul(entry_text(f.objects.at(icc).dict, "N")) : 0;
      }
      if (len != (w * comps * bpc + 7) / 8 * h) return id + ": image data of " + std::to_string(len) + " bytes";
    } else if (entry_text(d, "FunctionType") == "0") {
      std::size_t points = 1;
      for (const double s : numbers(entry_text(d, "Size"))) points *= static_cast<std::size_t>(s);
      const std::size_t outputs = numbers(entry_text(d, "Range")).size() / 2;
      if (len != points * outputs) return id + ": sampled function of " + std::to_string(len) + " bytes";
    } else if (const std::string t = entry_text(d, "ShadingType"); t == "4" || t == "6" || t == "7") {
      const std::size_t comps = numbers(entry_text(d, "Decode")).size() / 2 - 2;
      const std::size_t rec = t == "4" ? 5 + comps : 1 + (t == "6" ? 48 : 64) + 4 * comps;
      if (len % rec != 0) return id + ": mesh data of " + std::to_string(len) + " bytes";
    }
  }
  return "";
}

void expect_sound(const PaintRun& r) {
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(dangling(r.file), "");
  EXPECT_EQ(unlisted(r), "");
  EXPECT_EQ(bad_lengths(r.file), "");
}

std::string hex(const std::vector<std::uint8_t>& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s = "<";
  for (const std::uint8_t c : b) {
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s + ">";
}

// How many times `what` stands in `text`.
std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The content holds each of `parts`, in this order.
void expect_in_order(const PaintRun& r, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const std::string& part : parts) {
    at = r.content.find(part, at);
    ASSERT_NE(at, std::string::npos) << part << " in\n" << r.content;
    at += part.size();
  }
}

// GS0, GS1, ... select overprint on or off as `overprint` lists, for fills
// and strokes alike (with overprint mode 1 where it is on, when `mode`).
void expect_overprint_states(const PaintRun& r, const std::vector<bool>& overprint, bool mode) {
  for (std::size_t i = 0; i < overprint.size(); ++i) {
    const std::uint32_t id = resource(r, "GS" + std::to_string(i));
    ASSERT_NE(id, 0u) << r.resources;
    const std::string& gs = dict(r, id);
    const std::string flag = overprint[i] ? "true" : "false";
    EXPECT_EQ(entry_text(gs, "OP"), flag) << gs;
    EXPECT_EQ(entry_text(gs, "op"), flag) << gs;
    if (mode) {
      EXPECT_EQ(entry_text(gs, "OPM"), overprint[i] ? "1" : "") << gs;
    }
  }
}

// A case of a table of paint operators: the run of `document` is sound,
// its content holds `in_order` in that order, selects `gs` ExtGStates and
// `ri` intents, and its ExtGStates the overprint flags `overprint` lists.
PaintRun expect_operator_case(const std::string& dir_name, const std::string& document,
                              const std::vector<std::string>& in_order, std::size_t gs, std::size_t ri,
                              const std::vector<bool>& overprint, bool mode) {
  PngDir dir(dir_name);
  PaintRun r = paint_run(dir, document + "\n");
  expect_sound(r);
  expect_in_order(r, in_order);
  EXPECT_EQ(count_of(r.content, " gs\n"), gs) << r.content;
  EXPECT_EQ(count_of(r.content, " ri\n"), ri) << r.content;
  expect_overprint_states(r, overprint, mode);
  return r;
}

}  // namespace paint_documents

TEST(PdfPaint, DeviceAndSpotColours) {
  PngDir dir("pdf-paint-colour");
  const paint_documents::PaintRun r =
      paint_documents::paint_run(dir,
                                 "0.1 0.2 0.3 0.4 setcmykcolor 10 10 50 50 rectfill\n"
                                 "[/Separation /Gold /DeviceCMYK {dup 0.5 mul exch 0 exch 0}] setcolorspace\n"
                                 "0.4 setcolor 70 10 50 50 rectfill 0.7 setcolor 70 70 50 50 rectfill\n"
                                 "[/DeviceN [/Cyan /Magenta] /DeviceCMYK {0 0}] setcolorspace\n"
                                 "0.2 0.7 setcolor 130 10 50 50 rectfill\n"
                                 "[/DeviceN [/Magenta /Cyan] /DeviceCMYK {exch 0 0}] setcolorspace\n"
                                 "0.7 0.2 setcolor 190 10 50 50 rectfill\n"
                                 "1 0 0 setrgbcolor 250 10 50 50 rectfill\n");
  paint_documents::expect_sound(r);
  // The second DeviceN space shares the first's resource; its tints come
  // in the first's colorant order.
  EXPECT_NE(r.content.find("0.1 0.2 0.3 0.4 k\n"), std::string::npos) << r.content;
  EXPECT_NE(r.content.find("/CS0 cs\n0.4 scn\n"), std::string::npos) << r.content;
  EXPECT_NE(r.content.find("f\n0.7 scn\n"), std::string::npos) << r.content;
  EXPECT_NE(r.content.find("/CS1 cs\n0.2 0.7 scn\n"), std::string::npos) << r.content;
  EXPECT_EQ(r.content.find("0.7 0.2 scn"), std::string::npos) << r.content;
  EXPECT_EQ(r.content.find("/CS2"), std::string::npos) << r.content;
  EXPECT_NE(r.content.find("1 0 0 rg\n"), std::string::npos) << r.content;
  const auto m = vorn_test::TextPattern("/CS0 \\[/Separation /Gold /DeviceCMYK (\\d+) 0 R\\]").first_match(r.resources);
  ASSERT_FALSE(m.empty()) << r.resources;
  const auto& sep_fn = r.file.objects.at(std::stoul(m[1]));
  EXPECT_NE(sep_fn.dict.find("/Range [0 1 0 1 0 1 0 1]"), std::string::npos) << sep_fn.dict;
  // The last sample (tint 1) is C 0.5, M 0, Y 1, K 0 in truncated bytes.
  EXPECT_EQ(sep_fn.stream->substr(sep_fn.stream->size() - 4), std::string("\x7F\x00\xFF\x00", 4));
  EXPECT_TRUE(vorn_test::TextPattern("/CS1 \\[/DeviceN \\[/Cyan /Magenta\\] /DeviceCMYK \\d+ 0 R\\]").found_in(r.resources))
      << r.resources;
}

TEST(PdfPaint, ScreensTransfersBlackGenerationAndOverprint) {
  PngDir dir("pdf-paint-gstate");
  const paint_documents::PaintRun r = paint_documents::paint_run(
      dir,
      "/f { 50 50 rectfill } def\n"
      "60 45 {dup mul exch dup mul add 1 exch sub} setscreen 10 10 f\n"                        // GS0
      "30 0 {pop} 40 15 {pop} 50 30 {pop} 60 45 {pop} setcolorscreen 70 10 f\n"                // GS1
      "{1 exch sub} settransfer 130 10 f\n"                                                    // GS2
      "{} {} {} {1 exch sub} setcolortransfer 190 10 f\n"                                      // GS3
      "{dup mul} setblackgeneration {0.5 mul} setundercolorremoval 250 10 f\n"                 // GS4
      "true setoverprint 310 10 f false setoverprint 370 10 f true setoverprint 430 10 f\n");  // GS5 GS6 GS5
  paint_documents::expect_sound(r);
  const auto gs = [&](int n) {
    return paint_documents::dict(r, paint_documents::resource(r, "GS" + std::to_string(n)));
  };
  // A screen with a calculator spot function.
  const auto ht = ref_of(gs(0), "HT");
  EXPECT_EQ(entry_text(paint_documents::dict(r, ht), "HalftoneType"), "1");
  EXPECT_EQ(entry_text(paint_documents::dict(r, ht), "Frequency"), "60");
  EXPECT_EQ(entry_text(paint_documents::dict(r, ref_of(paint_documents::dict(r, ht), "SpotFunction")), "FunctionType"),
            "4");
  // Four screens: type 5 with its Default.
  const std::string& ht5 = paint_documents::dict(r, ref_of(gs(1), "HT"));
  EXPECT_EQ(entry_text(ht5, "HalftoneType"), "5");
  for (const char* k : {"Red", "Green", "Blue", "Default"}) EXPECT_NE(ref_of(ht5, k), 0u) << k;
  // settransfer gives one function, setcolortransfer four entries.
  const std::string& tr = paint_documents::dict(r, ref_of(gs(2), "TR2"));
  EXPECT_EQ(entry_text(tr, "Size"), "[256]");
  EXPECT_EQ(r.file.objects.at(ref_of(gs(2), "TR2")).stream->substr(0, 2), "\xFF\xFE");
  // The identity procedures leave no table: Identity in their places.
  EXPECT_TRUE(vorn_test::TextPattern("\\[/Identity /Identity /Identity \\d+ 0 R\\]").matches(entry_text(gs(3), "TR2")))
      << gs(3);
  // Black generation in [0 1], undercolour removal in [-1 1].
  EXPECT_EQ(entry_text(paint_documents::dict(r, ref_of(gs(4), "BG2")), "Range"), "[0 1]");
  const auto ucr = ref_of(gs(4), "UCR2");
  EXPECT_EQ(entry_text(paint_documents::dict(r, ucr), "Range"), "[-1 1]");
  EXPECT_EQ(r.file.objects.at(ucr).stream->substr(0, 1), "\x80");
  EXPECT_EQ(entry_text(gs(5), "OP"), "true");
  EXPECT_EQ(entry_text(gs(5), "OPM"), "1");
  EXPECT_EQ(entry_text(gs(6), "OP"), "false");
  EXPECT_NE(r.content.find("/GS5 gs\n"), r.content.rfind("/GS5 gs\n"));

  // Back to no screen, transfer or black generation of the job's own (a
  // grestore): each is reset, not left in force.
  PngDir dir2("pdf-paint-gstate-reset");
  const paint_documents::PaintRun back =
      paint_documents::paint_run(dir2,
                                 "gsave 60 45 {pop} setscreen {1 exch sub} settransfer {dup mul} setblackgeneration\n"
                                 "{0.5 mul} setundercolorremoval 10 10 50 50 rectfill grestore 70 10 50 50 rectfill\n");
  paint_documents::expect_sound(back);
  EXPECT_NE(back.content.find("f\n/GS3 gs\n/GS4 gs\n/GS5 gs\n70 782 m\n"), std::string::npos) << back.content;
  const auto bgs = [&](int n) {
    return paint_documents::dict(back, paint_documents::resource(back, "GS" + std::to_string(n)));
  };
  EXPECT_EQ(entry_text(bgs(3), "TR2"), "/Default");
  EXPECT_EQ(entry_text(bgs(4), "HT"), "/Default");
  EXPECT_EQ(entry_text(bgs(5), "BG2"), "/Default");
  EXPECT_EQ(entry_text(bgs(5), "UCR2"), "/Default");
}

TEST(PdfPaint, ImagesInEveryColourSpace) {
  PngDir dir("pdf-paint-image");
  const std::string gray_icc = paint_documents::hex(vorn_test::make_gray_profile(1.0));
  const std::string img = "/ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [2 0 0 -2 0 2]";
  const paint_documents::PaintRun r = paint_documents::paint_run(
      dir,
      "/at { gsave translate 40 40 scale } def\n"
      "10 10 at 2 2 8 [2 0 0 -2 0 2] <00ff80ff> image grestore\n"                         // Im0
      "60 10 at 2 2 true [2 0 0 -2 0 2] <80c0> imagemask grestore\n"                      // Im1
      "110 10 at 1 0 0 setrgbcolor 2 2 false [2 0 0 -2 0 2] <80c0> imagemask grestore\n"  // Im2
      "160 10 at [/Indexed /DeviceRGB 1 <ff000000ff00>] setcolorspace\n"
      " << " +
          img +
          " /Decode [0 1] /DataSource <00010100> >> image grestore\n"  // Im3
          "210 10 at [/CIEBasedA << /WhitePoint [0.9505 1 1.089] >>] setcolorspace\n"
          " << " +
          img +
          " /Decode [0 1] /DataSource <00408000> >> image grestore\n"  // Im4
          "260 10 at [/CIEBasedABC << /WhitePoint [0.9505 1 1.089] >>] setcolorspace\n"
          " << " +
          img +
          " /Decode [0 1 0 1 0 1] /DataSource <80ff00 408080 000000 ffffff> >> image grestore\n"  // Im5
          "310 10 at [/ICCBased << /N 1 /DataSource " +
          gray_icc +
          " >>] setcolorspace\n"
          " << " +
          img +
          " /Decode [0 1] /DataSource <00408000> >> image grestore\n"  // Im6
          "360 10 at /DeviceRGB setcolorspace << /ImageType 4 /Width 2 /Height 2 /BitsPerComponent 8\n"
          " /ImageMatrix [2 0 0 -2 0 2] /MaskColor [255 0 0] /Decode [0 1 0 1 0 1]\n"
          " /DataSource <ff0000 00ff00 0000ff ff0000> >> image grestore\n"  // Im7
          "410 10 at /DeviceRGB setcolorspace << /ImageType 4 /Width 2 /Height 2 /BitsPerComponent 8\n"
          " /ImageMatrix [2 0 0 -2 0 2] /MaskColor [255 0 255] /Decode [1 0 1 0 1 0]\n"
          " /DataSource <00ffff ff00ff ffff00 00ffff> >> image grestore\n"  // Im8
          "460 10 at [/Separation /Gold /DeviceCMYK {0 0 0}] setcolorspace\n"
          " << " +
          img +
          " /Decode [0 1] /DataSource <00408000> >> image grestore\n"  // Im9
          "510 10 at /DeviceCMYK setcolorspace\n"
          " << " +
          img + " /Decode [0 1 0 1 0 1 0 1] /DataSource <00000000 ff000000 00ff0000 000000ff> >> image grestore\n");
  paint_documents::expect_sound(r);
  // What a listing of the images shows: colour space, bits, soft mask.
  struct Want {
    const char* space;  // start of the ColorSpace text, or "mask"
    const char* bits;
    bool smask;
  };
  const Want want[] = {
      {"/DeviceGray", "8", false}, {"mask", "1", false},      {"mask", "1", false},
      {"[/Indexed /DeviceRGB 1 ", "8", false}, {"/DeviceRGB", "8", false}, {"/DeviceRGB", "8", false},
      {"[/ICCBased ", "8", false}, {"/DeviceRGB", "8", false}, {"/DeviceRGB", "8", true},
      {"[/Separation /Gold /DeviceCMYK ", "8", false}, {"/DeviceCMYK", "8", false},
  };
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const auto id = paint_documents::resource(r, "Im" + std::to_string(i));
    ASSERT_NE(id, 0u) << i << r.resources;
    const std::string& d = paint_documents::dict(r, id);
    if (std::string(want[i].space) == "mask") {
      EXPECT_EQ(entry_text(d, "ImageMask"), "true") << i;
      EXPECT_EQ(entry_text(d, "Decode"), "[1 0]") << i;
    } else {
      EXPECT_EQ(entry_text(d, "ColorSpace").rfind(want[i].space, 0), 0u) << i << " " << d;
      EXPECT_EQ(entry_text(d, "BitsPerComponent"), want[i].bits) << i;
    }
    EXPECT_EQ(ref_of(d, "SMask") != 0, want[i].smask) << i << " " << d;
  }
  // Stencils of both polarities mark the painted pixels with 1 bits.
  EXPECT_EQ(*r.file.objects.at(paint_documents::resource(r, "Im1")).stream, "\x80\xC0");
  EXPECT_EQ(*r.file.objects.at(paint_documents::resource(r, "Im2")).stream, "\x7F\x3F");
  EXPECT_NE(r.content.find(" cm 1 0 0 rg /Im2 Do Q\n"), std::string::npos) << r.content;
  // The colour-key mask of an undecoded RGB image stays a /Mask range.
  EXPECT_EQ(entry_text(paint_documents::dict(r, paint_documents::resource(r, "Im7")), "Mask"), "[255 255 0 0 0 0]");
  // The decoded one arrives with alpha (the key is matched before the
  // decoding): the masked pixel is 0 in its plane.
  const auto& smask = r.file.objects.at(ref_of(paint_documents::dict(r, paint_documents::resource(r, "Im8")), "SMask"));
  EXPECT_EQ(entry_text(smask.dict, "ColorSpace"), "/DeviceGray");
  EXPECT_EQ(*smask.stream, std::string("\xFF\x00\xFF\xFF", 4));
  // The ICC stream carries its component count and the profile.
  const auto icc = static_cast<std::uint32_t>(
      paint_documents::numbers(entry_text(paint_documents::dict(r, paint_documents::resource(r, "Im6")), "ColorSpace"))
          .at(0));
  EXPECT_EQ(entry_text(paint_documents::dict(r, icc), "N"), "1");
  EXPECT_EQ(r.file.objects.at(icc).stream->size(), vorn_test::make_gray_profile(1.0).size());
  // The unit square lands on the 40 x 40 square at (10, 10), first row on
  // top: in device pixels of the 72 dpi page, y runs down from 792.
  EXPECT_NE(r.content.find("q 40 0 0 -40 10 782 cm /Im0 Do Q\n"), std::string::npos) << r.content;
}

TEST(PdfPaint, ShadingsOfEveryType) {
  PngDir dir("pdf-paint-shading");
  const paint_documents::PaintRun r = paint_documents::paint_run(dir, R"(
<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 700 200 700] /Extend [true false]
   /Function << /FunctionType 2 /Domain [0 1] /N 1 /C0 [1 0 0] /C1 [0 0 1] >> >> shfill
gsave 2 2 scale
<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [185 345 0 185 345 15] /Extend [false true]
   /Function << /FunctionType 2 /Domain [0 1] /N 1 /C0 [1] /C1 [0] >> >> shfill
grestore
<< /ShadingType 3 /ColorSpace /DeviceCMYK /Coords [100 100 0 100 100 50]
   /Function << /FunctionType 2 /Domain [0 1] /N 1 /C0 [0 0 0 0] /C1 [1 0 0 0] >> >> shfill
<< /ShadingType 4 /ColorSpace /DeviceRGB
   /DataSource [0 400 0 0 1 0  0 400 100 0 1 0  0 500 0 0 1 0] >> shfill
<< /ShadingType 5 /ColorSpace /DeviceGray /VerticesPerRow 2
   /DataSource [300 400 0.5  380 400 0.5  300 480 0.5  380 480 0.5] >> shfill
<< /ShadingType 6 /ColorSpace /DeviceRGB /DataSource [0
   0 200  0 230  0 260  0 290  30 290  60 290  90 290  90 260  90 230  90 200  60 200  30 200
   1 0 0  1 0 0  1 0 0  1 0 0] >> shfill
<< /ShadingType 7 /ColorSpace /DeviceRGB /DataSource [0
   200 200  200 230  200 260  200 290  230 290  260 290  290 290  290 260  290 230  290 200  260 200  230 200
   230 230  230 260  260 260  260 230
   0 0 1  0 0 1  0 0 1  0 0 1] >> shfill
)");
  paint_documents::expect_sound(r);
  const char* types[] = {"2", "3", "3", "4", "4", "6", "7"};
  for (std::size_t i = 0; i < std::size(types); ++i) {
    const auto id = paint_documents::resource(r, "Sh" + std::to_string(i));
    ASSERT_NE(id, 0u) << i << r.resources;
    EXPECT_EQ(entry_text(paint_documents::dict(r, id), "ShadingType"), types[i]) << i;
    EXPECT_NE(r.content.find("/Sh" + std::to_string(i) + " sh Q\n"), std::string::npos) << i;
  }
  // The ramp from red to blue: samples 0, 128 and 255.
  const auto& fn = r.file.objects.at(ref_of(paint_documents::dict(r, paint_documents::resource(r, "Sh0")), "Function"));
  ASSERT_EQ(fn.stream->size(), 768u);
  EXPECT_EQ(fn.stream->substr(0, 3), "\xFF\x00\x00"s);
  EXPECT_EQ(fn.stream->substr(128 * 3, 3), "\x7F\x00\x80"s);
  EXPECT_EQ(fn.stream->substr(255 * 3, 3), "\x00\x00\xFF"s);
  EXPECT_EQ(entry_text(paint_documents::dict(r, paint_documents::resource(r, "Sh0")), "Extend"), "[true false]");
  // The scaled radial keeps its own matrix; the others are in device space.
  EXPECT_NE(r.content.find("q 2 0 0 -2 0 792 cm /Sh1 sh Q\n"), std::string::npos) << r.content;
  EXPECT_EQ(entry_text(paint_documents::dict(r, paint_documents::resource(r, "Sh2")), "ColorSpace"), "/DeviceCMYK");
  // One triangle, two triangles of the lattice.
  EXPECT_EQ(r.file.objects.at(paint_documents::resource(r, "Sh3")).stream->size(), 3u * 8);
  EXPECT_EQ(r.file.objects.at(paint_documents::resource(r, "Sh4")).stream->size(), 6u * 6);
}

TEST(PdfPaint, TransparencyGroupSoftMaskAndOptionalContent) {
  PngDir dir("pdf-paint-transparency");
  const paint_documents::PaintRun r = paint_documents::paint_run(
      dir,
      "<< >> begintransparencygroup\n"
      "  0.5 setfillopacity /Multiply setblendmode 1 0 0 setrgbcolor 10 10 100 100 rectfill\n"
      "  0.25 setstrokeopacity 0 0 1 setrgbcolor 4 setlinewidth 10 10 moveto 110 110 lineto stroke\n"
      "endtransparencygroup\n"
      "<< /Subtype /Luminosity /BBox [200 10 300 110] >> beginsoftmask\n"
      "  1 setgray 200 10 50 100 rectfill\n"
      "endsoftmask\n"
      "  0 1 0 setrgbcolor 200 10 100 100 rectfill\n"
      "clearsoftmask\n"
      "<< /Name /On >> defineocg beginoptionalcontent 0 setgray 400 10 50 50 rectfill "
      "endoptionalcontent\n"
      "<< /Name /Off /DefaultVisible false >> defineocg beginoptionalcontent "
      "0.3 setgray 460 10 50 50 rectfill endoptionalcontent\n");
  paint_documents::expect_sound(r);
  // The group closes with 0.5 and Multiply in force: it is its own form,
  // painted under them; everything painted inside it is in the form, the
  // masked content and the visible layer are in the page, the hidden layer
  // is nowhere.
  const std::uint32_t fm = paint_documents::resource(r, "Fm0");
  ASSERT_NE(fm, 0u) << r.resources;
  const auto& group = r.file.objects.at(fm);
  EXPECT_NE(group.dict.find("/Group <</S /Transparency"), std::string::npos) << group.dict;
  for (const char* part : {"1 0 0 rg\n", "0 0 1 RG\n"})
    EXPECT_NE(group.stream->find(part), std::string::npos) << part << *group.stream;
  for (const char* part : {"/Fm0 Do\n", "0 1 0 rg\n", "400 782 m\n"})
    EXPECT_NE(r.content.find(part), std::string::npos) << part << r.content;
  EXPECT_EQ(r.content.find("0.3 g"), std::string::npos) << r.content;
  EXPECT_EQ(group.stream->find("0.3 g"), std::string::npos) << *group.stream;
  // Constant alpha and blend mode as ExtGState entries, in the page for
  // the group and in the form for what is painted inside it.
  const auto gs_entries = [&](const std::string& resources) {
    std::map<std::string, std::string> seen;
    static const vorn_test::TextPattern gs("/GS\\d+ (\\d+) 0 R");
    for (const auto& m : gs.every_match(resources)) {
      const std::string& d = paint_documents::dict(r, std::stoul(m[1]));
      for (const char* k : {"ca", "CA", "BM"})
        if (const auto v = entry_text(d, k); !v.empty()) seen[k] = v;
      if (d.find("/SMask ") != std::string::npos) seen["SMask"] = d;
    }
    return seen;
  };
  const auto inside = gs_entries(group.dict);
  EXPECT_EQ(inside.at("ca"), "0.5");
  EXPECT_EQ(inside.at("CA"), "0.25");
  EXPECT_EQ(inside.at("BM"), "/Multiply");
  auto seen = gs_entries(r.resources);
  EXPECT_EQ(seen["ca"], "0.5");
  EXPECT_EQ(seen["BM"], "/Multiply");
  // The soft mask: a luminosity form that paints the mask's content.
  ASSERT_NE(seen["SMask"], "");
  EXPECT_NE(seen["SMask"].find("/S /Luminosity"), std::string::npos) << seen["SMask"];
  const auto m = vorn_test::TextPattern("/G (\\d+) 0 R").first_match(seen["SMask"]);
  ASSERT_FALSE(m.empty());
  const auto& form = r.file.objects.at(std::stoul(m[1]));
  EXPECT_EQ(entry_text(form.dict, "Subtype"), "/Form");
  EXPECT_NE(form.dict.find("/S /Transparency"), std::string::npos) << form.dict;
  EXPECT_NE(form.stream->find("1 g\n200 782 m\n"), std::string::npos) << *form.stream;
  // Its box is the mask's own, in the device pixels the page matrix maps.
  EXPECT_EQ(entry_text(form.dict, "BBox"), "[200 682 300 782]") << form.dict;
  // Each q has its Q.
  using paint_documents::count_of;
  EXPECT_EQ(count_of(r.content, "q\n") + count_of(r.content, "q "), count_of(r.content, "Q\n"));
}

// Text is painted under the transfer, halftone and black generation of its
// page as a fill is: the same ExtGStates, selected before its text object.
TEST(PdfPaint, TextIsShownUnderThePaintStateOfItsPage) {
  const std::string font = "/Helvetica findfont 20 scalefont setfont\n";
  using paint_documents::count_of;
  struct Case {
    const char* name;
    const char* set;
    const char* key;        // the ExtGState entry the state gives
    const char* type_key;   // and an entry of the object it names
    const char* type_value;
  };
  const Case cases[] = {
      {"transfer", "{1 exch sub} settransfer", "TR2", "FunctionType", "0"},
      {"colour transfer", "{} {} {} {1 exch sub} setcolortransfer", "TR2", "", ""},
      {"black generation", "{dup mul} setblackgeneration", "BG2", "FunctionType", "0"},
      {"undercolour removal", "{0.5 mul} setundercolorremoval", "UCR2", "Range", "[-1 1]"},
      {"halftone", "60 45 {pop} setscreen", "HT", "HalftoneType", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngDir dir(std::string("pdf-paint-text-") + c.key);
    const paint_documents::PaintRun r =
        paint_documents::paint_run(dir, font + c.set + "\n72 700 moveto (A) show 72 650 moveto (B) show\n");
    paint_documents::expect_sound(r);
    // One state for both lines, selected once, before their one text object.
    EXPECT_EQ(count_of(r.content, " gs\n"), 1u) << r.content;
    EXPECT_NE(r.content.find("/GS0 gs\nBT\n"), std::string::npos) << r.content;
    EXPECT_EQ(count_of(r.content, "BT\n"), 1u) << r.content;
    ASSERT_NE(paint_documents::resource(r, "GS0"), 0u) << r.resources;
    const std::string& gs = paint_documents::dict(r, paint_documents::resource(r, "GS0"));
    if (*c.type_key) {
      EXPECT_EQ(entry_text(paint_documents::dict(r, ref_of(gs, c.key)), c.type_key), c.type_value) << gs;
    } else {
      EXPECT_TRUE(vorn_test::TextPattern("\\[/Identity /Identity /Identity \\d+ 0 R\\]").matches(entry_text(gs, c.key)))
          << gs;
    }
  }

  // A fill and the text after it under one transfer select it once; text
  // after a grestore back to none selects the default again.
  PngDir dir("pdf-paint-text-shared");
  const paint_documents::PaintRun shared = paint_documents::paint_run(
      dir, font +
               "gsave {1 exch sub} settransfer {dup mul} setblackgeneration 10 10 50 50 rectfill\n"
               "72 700 moveto (A) show grestore 72 650 moveto (B) show\n");
  paint_documents::expect_sound(shared);
  EXPECT_EQ(count_of(shared.content, " gs\n"), 4u) << shared.content;
  EXPECT_NE(shared.content.find("f\nBT\n"), std::string::npos) << shared.content;
  EXPECT_NE(shared.content.find("ET\n/GS2 gs\n/GS3 gs\nBT\n"), std::string::npos) << shared.content;
  const auto sgs = [&](int n) {
    return paint_documents::dict(shared, paint_documents::resource(shared, "GS" + std::to_string(n)));
  };
  EXPECT_EQ(entry_text(sgs(2), "TR2"), "/Default");
  EXPECT_EQ(entry_text(sgs(3), "BG2"), "/Default");

  // A page that sets none of them writes its text as it always has.
  PngDir plain_dir("pdf-paint-text-plain");
  const paint_documents::PaintRun plain =
      paint_documents::paint_run(plain_dir, font + "72 700 moveto (A) show 72 650 moveto (B) show\n");
  paint_documents::expect_sound(plain);
  EXPECT_EQ(plain.content,
            "1 0 0 -1 0 792 cm\n0 0 612 792 re W n\nBT\n/F0 1 Tf\n0 g\n20 0 0 -20 72 92 Tm\n<41> Tj\n0 -2.5 Td\n"
            "<42> Tj\nET\n");
  EXPECT_EQ(plain.resources.find("/ExtGState"), std::string::npos) << plain.resources;
}

// Text is shown under the overprint and rendering intent of its show as a
// fill is painted under them: the fill's overprint ExtGState and its ri,
// selected before the text object, and only where they change what is in
// force.
TEST(PdfPaint, TextIsShownUnderTheOverprintAndIntentOfItsShow) {
  const std::string font = "/Helvetica findfont 20 scalefont setfont\n";
  // Black text over a magenta tint, as prepress producers write it.
  const std::string tint = "0 1 0 0 setcmykcolor 50 600 300 150 rectfill 0 0 0 1 setcmykcolor\n";
  using paint_documents::count_of;
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> in_order;  // what the content holds, in this order
    std::size_t gs, ri, text_objects;   // how many " gs", " ri" and "BT" lines
    std::vector<bool> overprint;        // OP and op of GS0, GS1, ...
  };
  const Case cases[] = {
      {"overprinted text", tint + "true setoverprint 72 640 moveto (A) show",
       {"f\n/GS0 gs\nBT\n"}, 1, 0, 1, {true}},
      {"overprint on, then off", tint + "true setoverprint 72 640 moveto (A) show false setoverprint (B) show",
       {"f\n/GS0 gs\nBT\n", "ET\n/GS1 gs\nBT\n"}, 2, 0, 2, {true, false}},
      {"a fill and the text after it", "true setoverprint 10 10 50 50 rectfill 72 640 moveto (A) show",
       {"/GS0 gs\n", "f\nBT\n"}, 1, 0, 1, {true}},
      {"text then a fill", "true setoverprint 72 640 moveto (A) show false setoverprint 10 10 50 50 rectfill",
       {"/GS0 gs\nBT\n", "ET\n/GS1 gs\n"}, 2, 0, 1, {true, false}},
      {"an intent", "/Perceptual setrenderingintent 72 640 moveto (A) show", {"/Perceptual ri\nBT\n"}, 0, 1, 1, {}},
      {"the default intent after a fill's",
       "/Saturation setrenderingintent 10 10 50 50 rectfill /RelativeColorimetric setrenderingintent "
       "72 640 moveto (A) show",
       {"/Saturation ri\n", "f\n/RelativeColorimetric ri\nBT\n"}, 0, 2, 1, {}},
      {"one font under two intents", "72 640 moveto (A) show /AbsoluteColorimetric setrenderingintent (B) show",
       {"BT\n", "ET\n/AbsoluteColorimetric ri\nBT\n"}, 0, 1, 2, {}},
      // An initclip with no clip open writes no Q: the intent stays known.
      {"text after an initclip", "10 10 50 50 rectfill initclip 72 640 moveto (A) show", {"f\nBT\n"}, 0, 0, 1, {}},
      // The Q that ends a clip brings back the intent its q saved: text
      // after it writes one only where that is not its own.
      {"an intent set inside a clip",
       "gsave 0 0 300 300 rectclip /Perceptual setrenderingintent 72 100 moveto (A) show grestore "
       "72 640 moveto (B) show",
       {"W n\n/Perceptual ri\nBT\n", "ET\nQ\nBT\n"}, 0, 1, 2, {}},
      // Set before the clip, it is first written inside, so the Q ends it.
      {"an intent set before a clip",
       "/Perceptual setrenderingintent gsave 0 0 300 300 rectclip 72 100 moveto (A) show grestore "
       "72 640 moveto (B) show",
       {"W n\n/Perceptual ri\nBT\n", "ET\nQ\n/Perceptual ri\nBT\n"}, 0, 2, 2, {}},
      // Text that paints nothing takes neither: its pattern paints the
      // glyphs' outlines, which take both as any pattern fill does.
      {"text painted by a pattern",
       "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 6 6] /XStep 6 /YStep 6\n"
       "   /PaintProc { pop 0 0 3 3 rectfill } >> matrix makepattern setpattern\n"
       "true setoverprint /Saturation setrenderingintent 72 640 moveto (A) show",
       {"BT\n/F0 1 Tf\n3 Tr\n", "ET\n/Saturation ri\n/GS0 gs\n/Pattern cs\n"}, 1, 1, 1, {true}},
      {"overprint set inside a clip",
       "gsave 0 0 300 300 rectclip true setoverprint 72 100 moveto (A) show grestore 72 640 moveto (B) show",
       {"W n\n/GS0 gs\nBT\n", "ET\nQ\nBT\n"}, 1, 0, 2, {true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const paint_documents::PaintRun r = paint_documents::expect_operator_case(
        "pdf-paint-text-op-" + std::to_string(&c - cases), font + c.program, c.in_order, c.gs, c.ri, c.overprint,
        true);
    EXPECT_EQ(count_of(r.content, "BT\n"), c.text_objects) << r.content;
  }

  // In a pattern's cell and in a form, whose streams are their own.
  PngDir cell_dir("pdf-paint-text-op-cell");
  const paint_documents::PaintRun cell = paint_documents::paint_run(
      cell_dir, font +
                    "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 60 60] /XStep 60 /YStep 60\n"
                    "   /PaintProc { pop true setoverprint /Perceptual setrenderingintent 0 0 0 1 setcmykcolor\n"
                    "                5 5 moveto (A) show } >> matrix makepattern setpattern\n"
                    "0 0 300 300 rectfill\n"
                    "/F << /FormType 1 /BBox [0 0 200 200] /Matrix [1 0 0 1 0 0]\n"
                    "   /PaintProc { pop /Saturation setrenderingintent 10 10 moveto (F) show } >> def\n"
                    "0 setgray 100 400 translate F execform 10 300 moveto (G) show\n");
  paint_documents::expect_sound(cell);
  const auto stream_of = [&](const std::string& name) -> std::string {
    for (const auto& [n, o] : cell.file.objects)
      if (o.stream && o.dict.find(name) != std::string::npos) return *o.stream;
    return "";
  };
  const std::string pattern = stream_of("/PatternType 1");
  EXPECT_NE(pattern.find("/Perceptual ri\n/GS0 gs\nBT\n"), std::string::npos) << pattern;
  const std::string form = stream_of("/Subtype /Form");
  EXPECT_NE(form.find("/Saturation ri\nBT\n"), std::string::npos) << form;
  // The form's intent ends with it.
  EXPECT_EQ(count_of(cell.content, " ri\n"), 0u) << cell.content;

  // A page that sets neither writes its fills, strokes and text as it
  // always has.
  PngDir plain_dir("pdf-paint-text-op-plain");
  const paint_documents::PaintRun plain = paint_documents::paint_run(
      plain_dir, font +
                     "0 0 0 1 setcmykcolor 10 10 50 50 rectfill 72 700 moveto (A) show 0.5 setgray 20 20 moveto "
                     "100 100 lineto stroke 72 650 moveto (B) show\n");
  paint_documents::expect_sound(plain);
  EXPECT_EQ(plain.content,
            "1 0 0 -1 0 792 cm\n0 0 612 792 re W n\n0 0 0 1 k\n10 782 m\n60 782 l\n60 732 l\n10 732 l\nh\nf\n"
            "BT\n/F0 1 Tf\n0 0 0 1 k\n20 0 0 -20 72 92 Tm\n<41> Tj\nET\n"
            "0.5 G\n1 w\n0 J\n0 j\n10 M\n[] 0 d\n20 772 m\n100 692 l\nS\n"
            "BT\n/F0 1 Tf\n0.5 g\n20 0 0 -20 72 142 Tm\n<42> Tj\nET\n");
  EXPECT_EQ(plain.resources.find("/ExtGState"), std::string::npos) << plain.resources;
}

TEST(PdfPaint, ImagesAndPatternFillsTakeTheOverprintAndIntentOfTheirOperator) {
  const std::string procedures =
      "/img { gsave 72 300 translate 100 100 scale 2 2 8 [2 0 0 2 0 0]\n"
      "       <ff00000000ff0000 0000ff00000000ff> false 4 colorimage grestore } def\n"
      "/mask { gsave 72 500 translate 100 100 scale 8 8 true [8 0 0 8 0 0] <ff00ff00ff00ff00> imagemask grestore }"
      " def\n"
      "/pat << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 6 6] /XStep 6 /YStep 6\n"
      "   /PaintProc { pop 0 0 3 3 rectfill } >> matrix makepattern def\n";
  using paint_documents::count_of;
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> in_order;  // what the content holds, in this order
    std::size_t gs, ri;                 // how many " gs" and " ri" lines
    std::vector<bool> overprint;        // OP and op of GS0, GS1, ...
  };
  const Case cases[] = {
      {"an overprinted CMYK image", "true setoverprint img", {"/GS0 gs\nq ", " cm /Im0 Do Q\n"}, 1, 0, {true}},
      {"an image under an intent", "/Saturation setrenderingintent img", {"/Saturation ri\nq ", "/Im0 Do Q\n"}, 0, 1,
       {}},
      {"an image mask under both", "true setoverprint /Perceptual setrenderingintent 1 0 0 setrgbcolor mask",
       {"/Perceptual ri\n/GS0 gs\nq ", " cm 1 0 0 rg /Im0 Do Q\n"}, 1, 1, {true}},
      {"an overprinted image, then a fill without", "true setoverprint img false setoverprint 10 10 50 50 rectfill",
       {"/GS0 gs\nq ", "/Im0 Do Q\n/GS1 gs\n", "h\nf\n"}, 2, 0, {true, false}},
      {"the default intent after an image's", "/Saturation setrenderingintent img /RelativeColorimetric "
       "setrenderingintent mask",
       {"/Saturation ri\nq ", "/Im0 Do Q\n/RelativeColorimetric ri\nq "}, 0, 2, {}},
      // The Q that ends a clip brings back the intent its q saved.
      {"an intent set inside a clip", "gsave 0 0 300 300 rectclip /Perceptual setrenderingintent img grestore img",
       {"W n\n/Perceptual ri\nq ", "/Im0 Do Q\nQ\nq "}, 0, 1, {}},
      {"a pattern fill under overprint", "pat setpattern true setoverprint 0 0 300 300 rectfill",
       {"/GS0 gs\n/Pattern cs\n/P0 scn\n"}, 1, 0, {true}},
      {"a pattern fill under an intent", "pat setpattern /AbsoluteColorimetric setrenderingintent 0 0 300 300 rectfill",
       {"/AbsoluteColorimetric ri\n/Pattern cs\n/P0 scn\n"}, 0, 1, {}},
      {"a pattern fill, then one without", "pat setpattern true setoverprint 0 0 300 300 rectfill false setoverprint "
       "300 300 100 100 rectfill",
       {"/GS0 gs\n/Pattern cs\n", "h\nf\n/GS1 gs\n/P0 scn\n"}, 2, 0, {true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    paint_documents::expect_operator_case("pdf-paint-image-op-" + std::to_string(&c - cases), procedures + c.program,
                                          c.in_order, c.gs, c.ri, c.overprint, false);
  }

  // A page that sets neither writes its images, image masks and pattern
  // fills as it always has, also after the Q of a clip, which leaves the
  // tracked intent unknown to fills and strokes.
  PngDir plain_dir("pdf-paint-image-op-plain");
  const paint_documents::PaintRun plain = paint_documents::paint_run(
      plain_dir, procedures +
                     "gsave 0 0 300 300 rectclip 0 0 0 1 setcmykcolor 10 10 50 50 rectfill img grestore\n"
                     "img 1 0 0 setrgbcolor mask\n"
                     "gsave pat setpattern 300 300 100 100 rectfill grestore\n"
                     "gsave 0 0 300 300 rectclip 20 20 moveto 80 80 lineto stroke grestore\n"
                     "pat setpattern 400 400 50 50 rectfill\n");
  paint_documents::expect_sound(plain);
  EXPECT_EQ(plain.content,
            "1 0 0 -1 0 792 cm\n0 0 612 792 re W n\n"
            "q\n0 792 m\n300 792 l\n300 492 l\n0 492 l\nh\nW n\n0 0 0 1 k\n10 782 m\n60 782 l\n60 732 l\n10 732 l\nh\nf\n"
            "q 100 0 0 100 72 392 cm /Im0 Do Q\nQ\n"
            "q 100 0 0 100 72 392 cm /Im1 Do Q\n"
            "q 100 0 0 100 72 192 cm 1 0 0 rg /Im2 Do Q\n"
            "/Pattern cs\n/P0 scn\n300 492 m\n400 492 l\n400 392 l\n300 392 l\nh\nf\n"
            "q\n0 792 m\n300 792 l\n300 492 l\n0 492 l\nh\nW n\n/RelativeColorimetric ri\n1 0 0 RG\n1 w\n0 J\n0 j\n10 M\n"
            "[] 0 d\n20 772 m\n80 712 l\nS\nQ\n"
            "/Pattern cs\n/P0 scn\n400 392 m\n450 392 l\n450 342 l\n400 342 l\nh\nf\n");
  EXPECT_EQ(plain.resources.find("/ExtGState"), std::string::npos) << plain.resources;
}

TEST(PdfPaint, SmoothShadingsTakeTheOverprintAndIntentOfTheirOperator) {
  const std::string shadings =
      "/ax << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0]\n"
      "  /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> def\n"
      "/rad << /ShadingType 3 /ColorSpace /DeviceCMYK /Coords [100 100 0 100 100 80]\n"
      "  /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0 0] /C1 [0 0 1 0] /N 1 >> >> def\n"
      "/mesh << /ShadingType 4 /ColorSpace /DeviceRGB\n"
      "  /DataSource [0 0 0 1 0 0  0 200 0 0 1 0  0 100 200 0 0 1] >> def\n"
      "/patch << /ShadingType 6 /ColorSpace /DeviceGray /DataSource [0\n"
      "  0 0 0 33 0 67 0 100 33 100 67 100 100 100 100 67 100 33 100 0 67 0 33 0  0.5 1 0.2 0.7] >> def\n"
      "/fn << /ShadingType 1 /ColorSpace /DeviceRGB /Matrix [100 0 0 100 0 0]\n"
      "  /Function { 2 copy mul 3 1 roll } >> def\n"
      "/shpat << /PatternType 2 /Shading ax >> matrix makepattern def\n";
  using paint_documents::count_of;
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> in_order;  // what the content holds, in this order
    std::size_t gs, ri;                 // how many " gs" and " ri" lines
    std::vector<bool> overprint;        // OP and op of GS0, GS1, ...
  };
  const Case cases[] = {
      {"an axial shfill under overprint", "true setoverprint ax shfill", {"/GS0 gs\nq ", "/Sh0 sh Q\n"}, 1, 0, {true}},
      {"a radial shfill under an intent", "/Saturation setrenderingintent rad shfill",
       {"/Saturation ri\nq ", "/Sh0 sh Q\n"}, 0, 1, {}},
      {"a mesh and a patch shading under both", "true setoverprint /Perceptual setrenderingintent mesh shfill patch shfill",
       {"/Perceptual ri\n/GS0 gs\nq ", "/Sh0 sh Q\nq ", "/Sh1 sh Q\n"}, 1, 1, {true}},
      // The pattern's shading was made before either was set: it takes
      // the fill's.
      {"a shading pattern fill under overprint", "shpat setpattern true setoverprint 0 0 300 300 rectfill",
       {"W n\n/GS0 gs\nq ", "/Sh0 sh Q\n"}, 1, 0, {true}},
      {"a shading pattern fill under an intent", "shpat setpattern /AbsoluteColorimetric setrenderingintent "
       "0 0 300 300 rectfill",
       {"W n\n/AbsoluteColorimetric ri\nq ", "/Sh0 sh Q\n"}, 0, 1, {}},
      {"a function shading under both", "true setoverprint /AbsoluteColorimetric setrenderingintent fn shfill",
       {"/AbsoluteColorimetric ri\n/GS0 gs\nq ", "/Im0 Do Q\n"}, 1, 1, {true}},
      {"an overprinted shading, then a fill without", "true setoverprint ax shfill false setoverprint "
       "10 10 50 50 rectfill",
       {"/GS0 gs\nq ", "/Sh0 sh Q\n/GS1 gs\n", "h\nf\n"}, 2, 0, {true, false}},
      // The Q that ends the pattern fill's clip brings back the intent its
      // q saved, so the shading after it selects its own again.
      {"an intent set before a pattern fill and a shading", "/Saturation setrenderingintent shpat setpattern "
       "0 0 300 300 rectfill rad shfill",
       {"W n\n/Saturation ri\nq ", "/Sh0 sh Q\nQ\nQ\n/Saturation ri\nq ", "/Sh1 sh Q\n"}, 0, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    paint_documents::expect_operator_case("pdf-paint-shading-op-" + std::to_string(&c - cases), shadings + c.program,
                                          c.in_order, c.gs, c.ri, c.overprint, true);
  }

  // A shading composites with the opacity and blend mode of its operator.
  PngDir blend_dir("pdf-paint-shading-op-blend");
  const paint_documents::PaintRun blend =
      paint_documents::paint_run(blend_dir, shadings + "0.5 setfillopacity /Multiply setblendmode ax shfill\n");
  paint_documents::expect_sound(blend);
  paint_documents::expect_in_order(blend, {"/GS0 gs\n/GS1 gs\nq ", "/Sh0 sh Q\n"});
  ASSERT_NE(paint_documents::resource(blend, "GS1"), 0u) << blend.resources;
  EXPECT_EQ(entry_text(paint_documents::dict(blend, paint_documents::resource(blend, "GS0")), "ca"), "0.5");
  EXPECT_EQ(entry_text(paint_documents::dict(blend, paint_documents::resource(blend, "GS1")), "BM"), "/Multiply");

  // A page that sets neither writes its shadings as it always has, also
  // after the Q of a clip and of a pattern fill.
  PngDir plain_dir("pdf-paint-shading-op-plain");
  const paint_documents::PaintRun plain = paint_documents::paint_run(
      plain_dir, shadings +
                     "gsave 0 0 300 300 rectclip ax shfill grestore rad shfill\n"
                     "gsave 0.5 0.5 scale mesh shfill patch shfill grestore fn shfill\n"
                     "gsave shpat setpattern 300 300 100 100 rectfill grestore\n"
                     "0 0 1 setrgbcolor 400 400 50 50 rectfill\n");
  paint_documents::expect_sound(plain);
  EXPECT_EQ(plain.content,
            "1 0 0 -1 0 792 cm\n0 0 612 792 re W n\n"
            "q\n0 792 m\n300 792 l\n300 492 l\n0 492 l\nh\nW n\nq 1 0 0 -1 0 792 cm /Sh0 sh Q\nQ\n"
            "q 1 0 0 -1 0 792 cm /Sh1 sh Q\n"
            "q 0.5 0 0 -0.5 0 792 cm /Sh2 sh Q\nq 0.5 0 0 -0.5 0 792 cm /Sh3 sh Q\n"
            "q 100 0 0 100 0 692 cm /Im0 Do Q\n"
            "q\nq\n300 492 m\n400 492 l\n400 392 l\n300 392 l\nh\nW n\nq 1 0 0 -1 0 792 cm /Sh4 sh Q\nQ\nQ\n"
            "/RelativeColorimetric ri\n0 0 1 rg\n400 392 m\n450 392 l\n450 342 l\n400 342 l\nh\nf\n");
  EXPECT_EQ(plain.resources.find("/ExtGState"), std::string::npos) << plain.resources;
}

}  // namespace
