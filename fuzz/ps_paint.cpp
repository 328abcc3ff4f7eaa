// The interpreter's path, paint, clip, colour and text operators: the input
// chooses a program of them with numbers from the ordinary to the extreme,
// run with the built-in fonts, and the page it recorded drawn by the raster
// device at a small size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/file_store.h"
#include "core/font_loader.h"
#include "core/shared_writer.h"
#include "engine/eval.h"
#include "fonts/builtin_fonts.h"
#include "fuzz_input.h"
#include "graphics/paint_records.h"
#include "ops/op_table.h"
#include "render/pixmill_device.h"

namespace {
namespace paint_fuzz {

// Turns the input's bytes into the text of a PostScript program, runs it in a fresh context, and
// replays the display list it leaves on a device whose rows are thrown away. Every choice in the
// text takes its bytes from one shared input cursor, so adding, dropping or reordering a read
// changes the program that a saved input stands for. Nesting is bounded by depth and length, not
// by the input running out. The operators, fonts and emptied errordict have to be in place before
// the text runs, and the list is taken only afterwards.
class Program {
 public:
  explicit Program(vorn_fuzz::FuzzInput& in) : in_(in) {}

  std::string body(int depth, int length) {
    std::string out;
    for (int i = 0; i < length; ++i) {
      out += element(depth);
      out += ' ';
    }
    return out;
  }

 private:
  // Uses up one byte per call. n must not be zero, and choices past 256 could not be reached.
  unsigned pick(unsigned n) { return in_.byte() % n; }

  std::string number() {
    static const char* const kNumbers[] = {"0",    "1",     "-1",    "2",      "10",    "100",   "0.5",
                                           "-0.5", "300",   "-300",  "1e-6",   "1e6",   "1e20",  "-1e20",
                                           "1e38", "-1e38", "3.5e4", "65535",  "16#7fffffff", "-2147483648", "0.001"};
    // One time in four the number comes from the table of extremes.
    const unsigned k = pick(4);
    if (k == 0) return kNumbers[pick(static_cast<unsigned>(std::size(kNumbers)))];
    // The ordinary case is a whole number from -64 (byte 0) to 191 (byte 255).
    return std::to_string(static_cast<int>(in_.byte()) - 64);
  }

  // Each number ends in a space, so callers append the next token directly; a count of 0 gives an
  // empty string.
  std::string numbers(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += number() + ' ';
    return out;
  }

  std::string text() {
    static const char* const kTexts[] = {"(Hg)", "()", "(\\000\\377ab)", "(fi ffl)", "(  W)"};
    return kTexts[pick(static_cast<unsigned>(std::size(kTexts)))];
  }

  std::string image() {
    const std::string size = std::to_string(1 + pick(9)) + " " + std::to_string(1 + pick(9));
    const std::string matrix = "[" + numbers(6) + "]";
    // The digit count is even, so each call of the data procedure yields whole bytes: a pick of 2
    // with digit f gives {<ffffff>}, three bytes.
    const std::string data = "{<" + std::string(2 * (1 + pick(6)), "0f3c"[pick(4)]) + ">}";
    if (pick(2)) return size + (pick(2) ? " true " : " false ") + matrix + " " + data + " imagemask";
    // The shift gives 1, 2, 4 or 8 bits per sample; imagemask above takes a boolean in that place.
    return size + " " + std::to_string(1u << pick(4)) + " " + matrix + " " + data + " image";
  }

  // An operator with operands of its own shape: text, arrays, procedures,
  // dictionaries.
  std::string composite() {
    static const char* const kFonts[] = {"/Times-Roman", "/Courier", "/Helvetica-Bold", "/Symbol", "/ZapfDingbats"};
    switch (pick(15)) {
      case 0: return text() + (pick(2) ? " true" : " false") + " charpath";
      case 1: return text() + " show";
      case 2: return numbers(2) + text() + " ashow";
      case 3: return numbers(2) + std::to_string(pick(256)) + " " + text() + " widthshow";
      case 4: return numbers(2) + std::to_string(pick(256)) + " " + numbers(2) + text() + " awidthshow";
      // The array holds 0 to 8 numbers whatever the string's length, so it can be too short: (Hg)
      // needs four.
      case 5: return text() + " [" + numbers(static_cast<int>(pick(9))) + "] xyshow";
      // kshow pushes two character codes before each call, which the pops remove so that rmoveto
      // sees only its own operands.
      case 6: return "{pop pop " + numbers(2) + "rmoveto} " + text() + " kshow";
      case 7: return pick(2) ? "/A glyphshow" : "/.notdef glyphshow";
      case 8: return text() + " stringwidth";
      case 9:
        return std::string(kFonts[pick(static_cast<unsigned>(std::size(kFonts)))]) + " findfont " + number() +
               " scalefont setfont";
      case 10: return "[" + numbers(static_cast<int>(pick(5))) + "] " + number() + " setdash";
      case 11: return "[" + numbers(6) + "] concat";
      case 12: return image();
      case 13:
        // Both types get six coordinates, though an axial shading (2) is defined by four and a
        // radial one (3) by six.
        return "<< /ShadingType " + std::to_string(2 + pick(2)) + " /ColorSpace /DeviceRGB /Coords [" + numbers(6) +
               "] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N " + number() +
               " >> /Extend [true " + (pick(2) ? "true" : "false") + "] >> shfill";
      // A user path has to give its bounding box before any path construction, hence setbbox
      // first.
      default: return "{" + numbers(4) + "setbbox " + numbers(2) + "moveto " + numbers(2) + "lineto} ustroke";
    }
  }

  std::string element(int depth) {
    struct Operator {
      const char* name;
      // How many numbers go before the name; a boolean operand is part of the name itself.
      int operands;
    };
    static const Operator kOperators[] = {
        {"moveto", 2},       {"lineto", 2},      {"rmoveto", 2},       {"rlineto", 2},       {"curveto", 6},
        {"rcurveto", 6},     {"arc", 5},         {"arcn", 5},          {"arct", 5},          {"closepath", 0},
        {"newpath", 0},      {"fill", 0},        {"eofill", 0},        {"stroke", 0},        {"clip", 0},
        {"eoclip", 0},       {"rectfill", 4},    {"rectstroke", 4},    {"rectclip", 4},      {"setlinewidth", 1},
        {"setlinejoin", 1},  {"setlinecap", 1},  {"setmiterlimit", 1}, {"setgray", 1},       {"setrgbcolor", 3},
        {"setcmykcolor", 4}, {"sethsbcolor", 3}, {"scale", 2},         {"rotate", 1},        {"translate", 2},
        {"gsave", 0},        {"grestore", 0},    {"initclip", 0},      {"strokepath", 0},    {"flattenpath", 0},
        {"reversepath", 0},  {"pathbbox", 0},    {"setflat", 1},       {"clippath", 0},      {"pop", 0},
        {"clear", 0},        {"currentpoint", 0}, {"setcharwidth", 2}, {"true setstrokeadjust", 0},
        {"false setstrokeadjust", 0},
    };
    // Groups nest at most two deep, with 1 to 4 elements each, so 32 top-level elements expand to
    // at most 32 * 4 * 4 = 512. At depth 2 the test reads no byte.
    if (depth < 2 && pick(8) == 0) return "gsave " + body(depth + 1, 1 + static_cast<int>(pick(4))) + "grestore";
    if (pick(3) == 0) return composite();
    const Operator& op = kOperators[pick(static_cast<unsigned>(std::size(kOperators)))];
    return numbers(op.operands) + op.name;
  }

  // Not owned: the input must outlive the Program.
  vorn_fuzz::FuzzInput& in_;
};

class NullSink final : public vorn_graphics::PageSink {
 public:
  vorn_graphics::SinkResult begin_page(std::uint32_t, std::uint32_t) override { return {}; }
  vorn_graphics::SinkResult write_rows(std::span<const std::uint8_t>) override { return {}; }
  vorn_graphics::SinkResult end_page() override { return {}; }
};

class NullFactory final : public vorn_graphics::PageSinkFactory {
 public:
  // The name is ignored, so no output file is opened.
  std::expected<std::unique_ptr<vorn_graphics::PageSink>, std::string> create_sink(const std::string&) override {
    return std::make_unique<NullSink>();
  }
};

}  // namespace paint_fuzz
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn_fuzz::FuzzInput in(data, size);
  paint_fuzz::Program program(in);
  // The fixed start sets a font and a current point, so text and relative path operators can work
  // from the first element. The length comes from the input's size: 31 bytes give 32 elements, 32
  // bytes give one.
  const std::string body = "/Times-Roman findfont 12 scalefont setfont 0 0 moveto " + program.body(0, 1 + static_cast<int>(size % 32));
  // The program an input stands for, for reproducing a finding by hand.
  if (std::getenv("VORN_FUZZ_SHOW_PROGRAM")) std::fprintf(stderr, "%s\n", body.c_str());
  vorn_core::Context ctx;
  vorn_engine::eval::install(ctx);
  vorn_ops::build_system_dict(ctx);
  for (const auto& font : vorn_fonts::builtin_fonts::programs()) {
    const std::string name =
        std::string(vorn_core::font_loader::kBuiltInFontFolder) + "/" + std::string(font.name) + ".t1";
    // Each font is registered under two paths, with and without the resources folder, before the
    // program's first findfont.
    ctx.files.add_embedded_file(name, font.data);
    ctx.files.add_embedded_file("resources/" + name, font.data);
  }
  ctx.output = std::make_unique<vorn_core::SharedWriter>();
  const vorn_core::EntityId errordict = ctx.well_known_dicts.errordict;
  // With no handlers left, an error does not end the program, so the operators after a failing one
  // still run.
  for (const auto& k : ctx.dicts.keys(errordict)) ctx.dicts.remove(errordict, k);
  (void)vorn_engine::eval::parse_and_exec(ctx, body);
  // The program never calls showpage, so its marks are taken straight from the context, even when
  // the run returned an error.
  vorn_render::PixmillDevice device(96, 128, std::make_unique<paint_fuzz::NullFactory>());
  (void)device.replay_and_show(ctx.take_display_list(), "fuzz");
  (void)device.finish();
  return 0;
}
