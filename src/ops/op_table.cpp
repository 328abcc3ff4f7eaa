#include "ops/op_table.h"

#include <string>
#include <unordered_map>

#include "core/fatal.h"
#include "ops/language/array_ops.h"
#include "ops/io/binary_object_ops.h"
#include "ops/graphics/clip_ops.h"
#include "ops/language/composite_ops.h"
#include "ops/language/control_ops.h"
#include "ops/language/dict_ops.h"
#include "ops/io/file_ops.h"
#include "ops/io/filter_ops.h"
#include "ops/graphics/graphics_state_ops.h"
#include "ops/graphics/insideness_ops.h"
#include "ops/language/math_ops.h"
#include "ops/graphics/matrix_ops.h"
#include "ops/language/misc_ops.h"
#include "ops/language/misc_ops_job_server.h"
#include "ops/op_support.h"
#include "ops/device/page_cycle_ops.h"
#include "ops/device/page_device_ops.h"
#include "ops/graphics/paint_ops.h"
#include "ops/language/param_ops.h"
#include "ops/graphics/path_ops.h"
#include "ops/graphics/path_query_ops.h"
#include "ops/language/relational_ops.h"
#include "ops/language/resource_ops.h"
#include "ops/language/stack_ops.h"
#include "ops/language/string_ops.h"
#include "ops/graphics/transparency_ops.h"
#include "ops/language/type_ops.h"
#include "ops/graphics/userpath_ops.h"
#include "ops/language/vm_ops.h"

namespace vorn_ops {

namespace {

// The operator families that have handlers. A family added to the program
// adds its definitions here.
constexpr std::span<const OpDef> (*kFamilies[])() = {
    stack_ops::definitions,
    math_ops::definitions,
    relational_ops::definitions,
    control_ops::definitions,
    dict_ops::definitions,
    type_ops::definitions,
    composite_ops::definitions,
    array_ops::definitions,
    string_ops::definitions,
    misc_ops::definitions,
    file_ops::definitions,
    filter_ops::definitions,
    binary_object_ops::definitions,
    vm_ops::definitions,
    param_ops::definitions,
    resource_ops::definitions,
    misc_ops::job_server_definitions,
    graphics_state_ops::definitions,
    matrix_ops::definitions,
    path_ops::definitions,
    paint_ops::definitions,
    clip_ops::definitions,
    path_query_ops::definitions,
    insideness_ops::definitions,
    userpath_ops::definitions,
    transparency_ops::definitions,
    page_device_ops::definitions,
    page_cycle_ops::definitions,
};

// Every built-in name, in registration order: a name's position is its
// operator index.
constexpr std::string_view kBuiltinNames[] = {
    // Stack
    "pop", "dup", "exch", "copy", "index", "roll", "clear", "count", "mark", "cleartomark", "counttomark",
    // Arithmetic
    "add", "sub", "mul", "div", "idiv", "mod", "abs", "neg", "ceiling", "floor", "round", "truncate", "sqrt",
    "exp", "ln", "log", "sin", "cos", "atan", "rand", "srand", "rrand", "max", "min",
    // Relational, boolean and bitwise
    "eq", "ne", "gt", "ge", "lt", "le", "and", "or", "xor", "not", "bitshift",
    // Control
    "exec", "if", "ifelse", "for", "repeat", "loop", "forall", "exit", "stop", "stopped", "quit",
    ".quitwithcode", "countexecstack", "execstack",
    // Type, attribute and conversion
    "type", "cvx", "cvlit", "cvn", "cvs", "cvrs", "cvi", "cvr", "xcheck", "executeonly", "noaccess",
    "readonly", "rcheck", "wcheck",
    // Dictionaries
    "dict", "begin", "end", "def", "load", "store", "known", "where", "maxlength", "currentdict",
    "countdictstack", "dictstack", "undef", "cleardictstack", "dictname",
    // Composite access
    "length", "get", "put", "getinterval", "putinterval",
    // Array and string construction
    "array", "aload", "astore", "reverse", "printarray", "]", ">>", "string", "anchorsearch", "search",
    // Files
    "print", "=", "==", "flush", "pstack", "file", "closefile", "read", "write", "readstring", "writestring",
    "readline", "readhexstring", "writehexstring", "bytesavailable", "flushfile", "currentfile", "line",
    "filename", "fileposition", "setfileposition", "status", "eexec", "token", "deletefile", "renamefile",
    "filenameforall", "run",
    // Filters and binary object output
    "filter", "setobjectformat", "currentobjectformat", "printobject", "writeobject",
    // Virtual memory
    "save", "restore", "vmstatus", "setglobal", "currentglobal", "gcheck", "vmreclaim",
    // Parameters
    "setuserparams", "currentuserparams", "setsystemparams", "currentsystemparams", "setdevparams",
    "currentdevparams",
    // Resources
    "findresource", "defineresource", "undefineresource", "resourcestatus", "resourceforall",
    "globalresourcedict", "localresourcedict", "categoryimpdict",
    // Job server and user objects
    "defineuserobject", "undefineuserobject", "execuserobject", "exitserver", "startjob",
    // bind and packed arrays
    "bind", "setpacking", "currentpacking", "packedarray",
    // Miscellaneous
    "realtime", "usertime", "join", ".error", "setoverprint", "currentoverprint", "setcacheparams",
    "currentcacheparams", "cachestatus", "setcachelimit", "setvmthreshold", "ucachestatus", "setucacheparams",
    "resetfile", ".nextfid", ".systemundef", ".setinteractivepaint", "echo", "exechistorystack",
    "internaldict",
    // Graphics state
    "gsave", "grestore", "grestoreall", "gstate", "currentgstate", "setgstate", "setlinewidth",
    "currentlinewidth", "setlinecap", "currentlinecap", "setlinejoin", "currentlinejoin", "setmiterlimit",
    "currentmiterlimit", "setdash", "currentdash", "setflat", "currentflat", "setstrokeadjust",
    "currentstrokeadjust", "initgraphics",
    // Matrices
    "matrix", "identmatrix", "currentmatrix", "setmatrix", "defaultmatrix", "initmatrix", "translate", "scale",
    "rotate", "concat", "concatmatrix", "invertmatrix", "transform", "itransform", "dtransform", "idtransform",
    // Path construction
    "newpath", "currentpoint", "moveto", "rmoveto", "lineto", "rlineto", "curveto", "rcurveto", "closepath",
    "arc", "arcn", "arcto", "arct",
    // User paths
    "setbbox", "uappend", "upath", "ufill", "ueofill", "ustroke", "ustrokepath", "inufill", "inueofill",
    "inustroke", "ucache",
    // Transparency and optional content
    "setfillopacity", "currentfillopacity", "setstrokeopacity", "currentstrokeopacity", "setblendmode",
    "currentblendmode", "setalphaisshape", "currentalphaisshape", "settextknockout", "currenttextknockout",
    "begintransparencygroup", "endtransparencygroup", "beginsoftmask", "endsoftmask", "clearsoftmask",
    "defineocg", "beginoptionalcontent", "endoptionalcontent",
    // Painting, page device and page cycle
    "fill", "eofill", "stroke", "rectfill", "rectstroke", "erasepage", "setpagedevice", "currentpagedevice",
    "nulldevice", "showpage", "copypage", "flushpage", ".showpage_continue", ".copypage_continue",
    // Clipping
    "clip", "eoclip", "clippath", "initclip", "rectclip", "clipsave", "cliprestore",
    // Path queries and insideness
    "pathbbox", "flattenpath", "reversepath", "pathforall", "strokepath", "infill", "ineofill", "instroke",
    // Colour
    "setgray", "currentgray", "setrgbcolor", "currentrgbcolor", "setcmykcolor", "currentcmykcolor",
    "sethsbcolor", "currenthsbcolor", "setcolorspace", "currentcolorspace", "setcolor", "currentcolor",
    // Halftones, transfer, rendering, patterns and forms
    "setscreen", "currentscreen", "setcolorscreen", "currentcolorscreen", "sethalftone", "currenthalftone",
    "settransfer", "currenttransfer", "setcolortransfer", "currentcolortransfer", "setblackgeneration",
    "currentblackgeneration", "setundercolorremoval", "currentundercolorremoval", "setcolorrendering",
    "currentcolorrendering", "setrenderingintent", "currentrenderingintent", "setsmoothness",
    "currentsmoothness", "settrapparams", "currenttrapparams", "settrapzone", "makepattern", "setpattern",
    "execform",
    // Images and shadings
    "image", "imagemask", "colorimage", "shfill",
    // Fonts and text
    ".loadfont", "definefont", "undefinefont", "findfont", "scalefont", "makefont", "setfont", "currentfont",
    "rootfont", "selectfont", "composefont", "show", "ashow", "widthshow", "awidthshow", "kshow",
    "stringwidth", "charpath", "cshow", "xshow", "yshow", "xyshow", "setcachedevice", "setcachedevice2",
    "setcharwidth", "glyphshow", ".cff_startdata", ".loadsystemfont", ".loadbinarysystemfont",
    ".loadbinaryfontfile",
    // Accepted and ignored
    "break", "pauseexechistory", "resumeexechistory", "letter", "legal", "a4", "a3", "b5",
};
static_assert(std::size(kBuiltinNames) == 375);

constexpr std::string_view kPdfAuthoringNames[] = {"pdfmark", "setdistillerparams", "currentdistillerparams"};

// Names whose behaviour belongs to the table itself.
constexpr OpDef kTableOps[] = {
    {"copy", op_copy_dispatch},
    {"break", op_noop},
    {"pauseexechistory", op_noop},
    {"resumeexechistory", op_noop},
    {"ucache", op_noop},
    {"settrapzone", op_noop},
    {"letter", op_noop},
    {"legal", op_noop},
    {"a4", op_noop},
    {"a3", op_noop},
    {"b5", op_noop},
};

void register_op(Context& ctx, std::string_view name, OpHandler handler) {
  if (ctx.operators.size() > 0xFFFF) vorn_core::fatal("operator table full");
  const vorn_core::NameId id = ctx.names.intern(name);
  const auto index = static_cast<std::uint16_t>(ctx.operators.size());
  ctx.operators.push_back(vorn_core::OpEntry{handler, id});
  ctx.dicts.put(ctx.well_known_dicts.systemdict, id, PsObject::op(index));
}

// The handler of every built-in and PDF-mode name: what the families and
// the table define, op_unregistered for the rest. A name defined twice or
// not built in is a programming error.
std::unordered_map<std::string_view, OpHandler> collect_handlers() {
  std::unordered_map<std::string_view, OpHandler> handlers;
  for (std::string_view n : kBuiltinNames) handlers.emplace(n, op_unregistered);
  for (std::string_view n : kPdfAuthoringNames) handlers.emplace(n, op_unregistered);
  auto take = [&](std::span<const OpDef> defs) {
    for (const OpDef& d : defs) {
      auto it = handlers.find(d.name);
      if (it == handlers.end()) vorn_core::fatal(("operator family defines an unknown name: " + std::string(d.name)).c_str());
      if (it->second != op_unregistered) vorn_core::fatal(("operator defined twice: " + std::string(d.name)).c_str());
      it->second = d.handler;
    }
  };
  for (auto family : kFamilies) take(family());
  take(kTableOps);
  return handlers;
}

void register_all(Context& ctx, std::span<const std::string_view> names) {
  const auto handlers = collect_handlers();
  for (std::string_view n : names) register_op(ctx, n, handlers.at(n));
}

}  // namespace

std::span<const std::string_view> builtin_operator_names() { return kBuiltinNames; }
std::span<const std::string_view> pdf_authoring_operator_names() { return kPdfAuthoringNames; }

Status op_unregistered(Context&) { return fail(PsError::Unregistered); }
Status op_noop(Context&) { return kStatusOk; }

Status op_copy_dispatch(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  switch (ctx.op_stack.peek().type()) {
    case ObjType::String:
    case ObjType::Array:
    case ObjType::PackedArray:
    case ObjType::Dict:
      return composite_ops::op_copy_composite(ctx);
    case ObjType::Integer:
      return stack_ops::op_copy(ctx);
    default:
      return kTypeCheck;
  }
}

void build_system_dict(Context& ctx) {
  register_all(ctx, kBuiltinNames);

  // Until the start-up program installs its own handlers, every error runs
  // '{stop}'.
  const vorn_core::NameId stop = ctx.names.intern("stop");
  for (std::uint8_t code = 0; code <= static_cast<std::uint8_t>(PsError::ConfigurationError); ++code) {
    const PsObject body[] = {PsObject::name(stop, true)};
    auto e = ctx.arrays.allocate_from(body);
    if (!e) vorn_core::fatal("cannot allocate the initial error handlers");
    const PsObject handler = PsObject::array(*e, 0, 1).cvx();
    const std::string_view error = vorn_core::error_name(static_cast<PsError>(code));
    ctx.dicts.put(ctx.well_known_dicts.errordict, ctx.names.intern(error), handler);
  }

  constexpr std::string_view kVersion = "0.1.0";
  auto v = ctx.strings.allocate_from(kVersion);
  if (!v) vorn_core::fatal("cannot allocate the version string");
  ctx.dicts.put(ctx.well_known_dicts.systemdict, ctx.names.intern("version"),
                PsObject::string(*v, 0, static_cast<std::uint32_t>(kVersion.size())));
}

void register_pdf_authoring_ops(Context& ctx) { register_all(ctx, kPdfAuthoringNames); }

}  // namespace vorn_ops
