/*
 * Turns binary tokens and binary object sequences into objects held by a Context. The two front
 * ends wrap their input, a byte slice or a file slot, in a source with the same take and consumed
 * calls, and pass it to the template parse_any, which branches on the lead byte. Simple values are
 * built there directly. A sequence's body is taken whole and goes to parse_bos_body, whose builder
 * follows records by their offset in the body. Number arrays, whether in a token or in a string,
 * share one element loop on top of decode_fixed_repr.
 */
#include "core/binary_token.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "core/context_core.h"
#include "core/context_files.h"
#include "core/file_store.h"

namespace vorn_core::binary_token {

// Reads just enough of the header to find the length, without judging it. While the header is
// incomplete, or its length is zero or larger than `after`, the result is all of `after`, and
// parse_any decides whether that is an error.
std::size_t sequence_extent(std::uint8_t lead, std::span<const std::uint8_t> after) noexcept {
  if (after.size() < 3) return after.size();
  // Odd lead bytes (129 and 131) mean low byte first. parse_any uses the same test, and the two
  // must agree.
  const bool low = (lead & 1) != 0;
  auto u16 = [&](const std::uint8_t* p) {
    return low ? std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 : std::uint64_t{p[1]} | std::uint64_t{p[0]} << 8;
  };
  // Byte 1 counts the top-level objects and bytes 2-3 hold the length; a
  // zero count selects the extended header with the length in bytes 4-7.
  std::uint64_t overall = u16(after.data() + 1);
  if (after[0] == 0) {
    if (after.size() < 7) return after.size();
    const std::uint8_t* p = after.data() + 3;
    // The four length bytes are joined from two 16-bit halves, whose order follows the byte order
    // too. Bytes 00 00 01 00 give 65536 with low byte first and 256 with high byte first.
    overall = low ? (u16(p) | u16(p + 2) << 16) : (u16(p + 2) | u16(p) << 16);
  }
  // Zero must be caught here, since overall - 1 would wrap to a huge number. The parser then
  // refuses it as shorter than its own header.
  if (overall == 0) return after.size();
  // The stored length includes the lead byte, which is not part of `after`. A sequence of length
  // 20 therefore takes 19 bytes from here.
  return overall - 1 < after.size() ? static_cast<std::size_t>(overall - 1) : after.size();
}

// An entry's position is its encoded index, so inserting, removing or reordering one changes the
// meaning of those after it. The empty entries keep the later names at 256 and up. Should the list
// be too short, the language fills the end with empty views, which system_name reports as no name.
const std::array<std::string_view, kSystemNameCount> kSystemNameTable = {
    "abs", "add", "aload", "anchorsearch",
    "and", "arc", "arcn", "arct",
    "arcto", "array", "ashow", "astore",
    "awidthshow", "begin", "bind", "bitshift",
    "ceiling", "charpath", "clear", "cleartomark",
    "clip", "clippath", "closepath", "concat",
    "concatmatrix", "copy", "count", "counttomark",
    "currentcmykcolor", "currentdash", "currentdict", "currentfile",
    "currentfont", "currentgray", "currentgstate", "currenthsbcolor",
    "currentlinecap", "currentlinejoin", "currentlinewidth", "currentmatrix",
    "currentpoint", "currentrgbcolor", "currentshared", "curveto",
    "cvi", "cvlit", "cvn", "cvr",
    "cvrs", "cvs", "cvx", "def",
    "defineusername", "dict", "div", "dtransform",
    "dup", "end", "eoclip", "eofill",
    "eoviewclip", "eq", "exch", "exec",
    "exit", "file", "fill", "findfont",
    "flattenpath", "floor", "flush", "flushfile",
    "for", "forall", "ge", "get",
    "getinterval", "grestore", "gsave", "gstate",
    "gt", "identmatrix", "idiv", "idtransform",
    "if", "ifelse", "image", "imagemask",
    "index", "ineofill", "infill", "initviewclip",
    "inueofill", "inufill", "invertmatrix", "itransform",
    "known", "le", "length", "lineto",
    "load", "loop", "lt", "makefont",
    "matrix", "maxlength", "mod", "moveto",
    "mul", "ne", "neg", "newpath",
    "not", "null", "or", "pathbbox",
    "pathforall", "pop", "print", "printobject",
    "put", "putinterval", "rcurveto", "read",
    "readhexstring", "readline", "readstring", "rectclip",
    "rectfill", "rectstroke", "rectviewclip", "repeat",
    "restore", "rlineto", "rmoveto", "roll",
    "rotate", "round", "save", "scale",
    "scalefont", "search", "selectfont", "setbbox",
    "setcachedevice", "setcachedevice2", "setcharwidth", "setcmykcolor",
    "setdash", "setfont", "setgray", "setgstate",
    "sethsbcolor", "setlinecap", "setlinejoin", "setlinewidth",
    "setmatrix", "setrgbcolor", "setshared", "shareddict",
    "show", "showpage", "stop", "stopped",
    "store", "string", "stringwidth", "stroke",
    "strokepath", "sub", "systemdict", "token",
    "transform", "translate", "truncate", "type",
    "uappend", "ucache", "ueofill", "ufill",
    "undef", "upath", "userdict", "ustroke",
    "viewclip", "viewclippath", "where", "widthshow",
    "write", "writehexstring", "writeobject", "writestring",
    "wtranslation", "xor", "xshow", "xyshow",
    "yshow", "FontDirectory", "SharedFontDirectory", "Courier",
    "Courier-Bold", "Courier-BoldOblique", "Courier-Oblique", "Helvetica",
    "Helvetica-Bold", "Helvetica-BoldOblique", "Helvetica-Oblique", "Symbol",
    "Times-Bold", "Times-BoldItalic", "Times-Italic", "Times-Roman",
    "execuserobject", "currentcolor", "currentcolorspace", "currentglobal",
    "execform", "filter", "findresource", "globaldict",
    "makepattern", "setcolor", "setcolorspace", "setglobal",
    "setpagedevice", "setpattern", {}, {},
    {}, {}, {}, {},
    {}, {}, {}, {},
    {}, {}, {}, {},
    {}, {}, {}, {},
    {}, {}, {}, {},
    {}, {}, {}, {},
    {}, {}, {}, {},
    "=", "==", "ISOLatin1Encoding", "StandardEncoding",
    "[", "]", "atan", "banddevice",
    "bytesavailable", "cachestatus", "closefile", "colorimage",
    "condition", "copypage", "cos", "countdictstack",
    "countexecstack", "cshow", "currentblackgeneration", "currentcacheparams",
    "currentcolorscreen", "currentcolortransfer", "currentcontext", "currentflat",
    "currenthalftone", "currenthalftonephase", "currentmiterlimit", "currentobjectformat",
    "currentpacking", "currentscreen", "currentstrokeadjust", "currenttransfer",
    "currentundercolorremoval", "defaultmatrix", "definefont", "deletefile",
    "detach", "deviceinfo", "dictstack", "echo",
    "erasepage", "errordict", "execstack", "executeonly",
    "exp", "false", "filenameforall", "fileposition",
    "fork", "framedevice", "grestoreall", "handleerror",
    "initclip", "initgraphics", "initmatrix", "instroke",
    "inustroke", "join", "kshow", "ln",
    "lock", "log", "mark", "monitor",
    "noaccess", "notify", "nulldevice", "packedarray",
    "quit", "rand", "rcheck", "readonly",
    "realtime", "renamefile", "renderbands", "resetfile",
    "reversepath", "rootfont", "rrand", "run",
    "scheck", "setblackgeneration", "setcachelimit", "setcacheparams",
    "setcolorscreen", "setcolortransfer", "setfileposition", "setflat",
    "sethalftone", "sethalftonephase", "setmiterlimit", "setobjectformat",
    "setpacking", "setscreen", "setstrokeadjust", "settransfer",
    "setucacheparams", "setundercolorremoval", "sin", "sqrt",
    "srand", "stack", "status", "statusdict",
    "true", "ucachestatus", "undefinefont", "usertime",
    "ustrokepath", "version", "vmreclaim", "vmstatus",
    "wait", "wcheck", "xcheck", "yield",
    "defineuserobject", "undefineuserobject", "UserObjects", "cleardictstack",
    "A", "B", "C", "D",
    "E", "F", "G", "H",
    "I", "J", "K", "L",
    "M", "N", "O", "P",
    "Q", "R", "S", "T",
    "U", "V", "W", "X",
    "Y", "Z", "a", "b",
    "c", "d", "e", "f",
    "g", "h", "i", "j",
    "k", "l", "m", "n",
    "o", "p", "q", "r",
    "s", "t", "u", "v",
    "w", "x", "y", "z",
    "setvmthreshold", "<<", ">>", "currentcolorrendering",
    "currentdevparams", "currentoverprint", "currentpagedevice", "currentsystemparams",
    "currentuserparams", "defineresource", "findencoding", "gcheck",
    "glyphshow", "languagelevel", "product", "pstack",
    "resourceforall", "resourcestatus", "revision", "serialnumber",
    "setcolorrendering", "setdevparams", "setoverprint", "setsystemparams",
    "setuserparams", "startjob", "undefineresource", "GlobalFontDirectory",
    "ASCII85Decode", "ASCII85Encode", "ASCIIHexDecode", "ASCIIHexEncode",
    "CCITTFaxDecode", "CCITTFaxEncode", "DCTDecode", "DCTEncode",
    "LZWDecode", "LZWEncode", "NullEncode", "RunLengthDecode",
    "RunLengthEncode", "SubFileDecode", "CIEBasedA", "CIEBasedABC",
    "DeviceCMYK", "DeviceGray", "DeviceRGB", "Indexed",
    "Pattern", "Separation", "CIEBasedDEF", "CIEBasedDEFG",
    "DeviceN",
};

// An index past the table and one in its gap both give nullopt. The caller picks the error:
// Undefined for a name token in parse_any, SyntaxError for a sequence record in name_text.
std::optional<std::string_view> system_name(std::uint32_t index) noexcept {
  if (index >= kSystemNameCount || kSystemNameTable[index].empty()) return std::nullopt;
  return kSystemNameTable[index];
}

namespace {

std::unexpected<PsError> syntax_error() { return std::unexpected(PsError::SyntaxError); }

// Needs two readable bytes at p and does not check. Bytes 01 02 give 513 with low byte first and
// 258 otherwise.
std::uint16_t read_u16(const std::uint8_t* p, bool low_first) noexcept {
  return low_first ? static_cast<std::uint16_t>(p[0] | (p[1] << 8)) : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Needs four readable bytes at p and does not check.
std::uint32_t read_u32(const std::uint8_t* p, bool low_first) noexcept {
  // Each byte is widened to unsigned before its shift. As a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  if (low_first)
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// Takes the bits as an IEEE single, so 0x3F800000 gives 1.0. Widening to double loses nothing.
double single_to_double(std::uint32_t bits) noexcept { return static_cast<double>(std::bit_cast<float>(bits)); }

// The scale is the number of fraction bits, so the result is value / 2^scale: 384 with scale 8
// gives 1.5. Scale 0 keeps the integer type instead of making a real. The scale kRealScale must
// not arrive here, because the value is then raw bits.
PsObject fixed_object(std::int32_t value, std::uint32_t scale) {
  if (scale == 0) return PsObject::integer(value);
  return PsObject::real(std::ldexp(static_cast<double>(value), -static_cast<int>(scale)));
}

// The bytes after the lead byte, handed out in pieces. A piece stays valid
// until the next take.
class SliceSource {
 public:
  // Holds a view and no copy, so the bytes must outlive the source.
  explicit SliceSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::optional<std::span<const std::uint8_t>> take(std::size_t n) {
    // Compared with what is left rather than as pos_ + n, which could wrap for a huge n. pos_
    // stays within the size, so the subtraction cannot wrap. A refused take moves nothing.
    if (n > bytes_.size() - pos_) return std::nullopt;
    auto piece = bytes_.subspan(pos_, n);
    pos_ += n;
    return piece;
  }
  std::size_t consumed() const { return pos_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Reads pieces from a file slot. read_n_bytes grows its buffer with the
// data actually read, so a declared length beyond what the file holds fails
// at its end without allocating the declared size.
class StreamSource {
 public:
  StreamSource(FileStore& files, std::uint32_t slot) : files_(files), slot_(slot) {}
  // Both sources offer this same call, which is what lets parse_any serve either. On failure the
  // count of consumed bytes stays as it was, and only a procedure's own error is remembered.
  std::optional<std::span<const std::uint8_t>> take(std::size_t n) {
    auto r = files_.read_n_bytes(slot_, n);
    if (!r) {
      // The I/O error text is dropped (syntaxerror), but a procedure data
      // source's failure is the token's.
      if (r.error().kind == IoErrorKind::Procedure) failure_ = r.error().procedure_error;
      return std::nullopt;
    }
    // Replacing the buffer ends the life of the piece handed out before. parse_any therefore
    // copies counts, lengths and representation bytes into locals before it takes again.
    buf_ = std::move(*r);
    consumed_ += n;
    return std::span<const std::uint8_t>(buf_);
  }
  std::size_t consumed() const { return consumed_; }
  std::optional<PsError> failure() const { return failure_; }

 private:
  FileStore& files_;
  std::uint32_t slot_;
  std::vector<std::uint8_t> buf_;
  std::size_t consumed_ = 0;
  // Set when a procedure data source failed. parse_from_stream reports it in place of the
  // SyntaxError that parse_any makes of a failed take.
  std::optional<PsError> failure_;
};

// Builds the records of one sequence. Each build spends one unit of a
// budget of as many records as the body can hold: a tree uses every record
// at most once, while records that refer to themselves or share records
// would otherwise cost up to 2^100 builds before the depth limit.
class BosBuilder {
 public:
  // Whole records only: a body of 44 bytes allows 5 builds.
  BosBuilder(Context& ctx, std::span<const std::uint8_t> body, bool low_first)
      : ctx_(ctx), body_(body), low_(low_first), budget_(body.size() / 8) {}

  // Builds the object of the 8-byte record at body offset p, recursing for arrays. Byte 0 holds
  // the type and the executable flag, byte 1 is not read, bytes 2-3 are the length and bytes 4-7
  // the value. For strings, arrays and names spelled out in the body, the value is an offset from
  // the start of the body. The first error ends the whole build.
  std::expected<PsObject, PsError> build(std::uint64_t p, std::uint32_t depth) {
    // Top-level records have depth 0, so depth 100 is still built and 101 is refused.
    if (depth > kMaxDepth) return syntax_error();
    if (budget_ == 0) return syntax_error();
    // Spent before the record is looked at and not given back. An array record that lists itself
    // in a body of 5 records thus fails at the sixth build.
    --budget_;
    // p is 64 bits wide and at most a 32-bit offset plus 8 * 65534, so p + 8 cannot wrap.
    if (p + 8 > body_.size()) return syntax_error();
    const std::uint8_t* r = body_.data() + p;
    // The low seven bits are the type and the top bit the flag: 0x89 is an executable array, type
    // 9.
    const std::uint8_t type = r[0] & 0x7F;
    const bool exec = (r[0] & 0x80) != 0;
    const std::uint16_t length = read_u16(r + 2, low_);
    const std::uint32_t value = read_u32(r + 4, low_);
    switch (type) {
      case 0: return PsObject::null();
      case 1: return PsObject::integer(static_cast<std::int32_t>(value));
      case 2:
        if (length == 0) return PsObject::real(single_to_double(value));
        // A nonzero length makes the value a fixed-point number with length modulo 64 fraction
        // bits. Value 384 with length 8 gives 1.5, and length 64 leaves the value unscaled, though
        // still a real.
        return PsObject::real(std::ldexp(static_cast<double>(static_cast<std::int32_t>(value)), -(length % 64)));
      case 3:
      case 6: {
        // For names the length is signed: 0xFFFF becomes -1, which marks the value as a
        // system-name index.
        auto text = name_text(static_cast<std::int16_t>(length), value);
        if (!text) return std::unexpected(text.error());
        const NameId id = ctx_.names.intern(*text);
        if (type == 3) return PsObject::name(id, exec);
        // Type 6 gives the value found on the dictionary stack now, not the name. The record's
        // executable flag is not applied to it.
        if (auto v = ctx_.dict_load(id)) return *v;
        return std::unexpected(PsError::Undefined);
      }
      case 4: return PsObject::boolean(value != 0);
      case 5: {
        std::span<const std::uint8_t> bytes;
        // For an empty string the value is not checked, so an offset outside the body does no harm
        // there.
        if (length > 0) {
          // The sum is made in 64 bits. In 32 bits a large offset could wrap and pass the test.
          if (std::uint64_t{value} + length > body_.size()) return syntax_error();
          bytes = body_.subspan(value, length);
        }
        auto s = ctx_.new_string(bytes);
        if (!s) return s;
        return exec ? s->cvx() : *s;
      }
      case 9: {
        std::vector<PsObject> elements;
        // The declared length can be 65535 in a tiny body, but no more than budget_ elements can
        // still be built, so no more are reserved.
        elements.reserve(std::min<std::size_t>(length, budget_));
        for (std::uint32_t k = 0; k < length; ++k) {
          // Elements are consecutive records starting at the array's offset, which may point
          // anywhere in the body, even back at the array itself. The checks at the top of build
          // end such cycles.
          auto e = build(std::uint64_t{value} + 8ull * k, depth + 1);
          if (!e) return e;
          elements.push_back(*e);
        }
        auto a = ctx_.new_array(elements);
        if (!a) return a;
        return exec ? a->cvx() : *a;
      }
      case 10: return PsObject::mark();
      default: return syntax_error();  // 7, 8 and 11 to 127
    }
  }

 private:
  // The result views either the static name table or the body, so it must be used while the body
  // is alive. build interns it at once.
  std::expected<std::string_view, PsError> name_text(std::int16_t length, std::uint32_t value) const {
    if (length == -1) {
      if (auto n = system_name(value)) return *n;
      return syntax_error();
    }
    if (length <= 0) return syntax_error();  // user names and other negative lengths
    if (std::uint64_t{value} + static_cast<std::uint64_t>(length) > body_.size()) return syntax_error();
    return std::string_view(reinterpret_cast<const char*>(body_.data()) + value, static_cast<std::size_t>(length));
  }

  Context& ctx_;
  std::span<const std::uint8_t> body_;
  bool low_;
  // Builds left for the whole sequence. All top-level objects draw on it, because parse_bos_body
  // uses one builder for them.
  std::size_t budget_;
};

// The n numbers of a homogeneous number array of representation `repr`,
// `size` bytes each, from data that holds them all.
std::expected<std::vector<PsObject>, PsError> number_array_elements(std::uint8_t repr, std::uint32_t n,
                                                                    std::uint32_t size,
                                                                    std::span<const std::uint8_t> data) {
  std::vector<PsObject> elements;
  elements.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    // subspan checks nothing, so the caller must have made sure of n * size bytes. Both callers
    // do.
    auto f = decode_fixed_repr(repr, data.subspan(std::size_t{i} * size, size), true);
    if (!f) return std::unexpected(f.error());
    // 255 cannot be a real scale, as those end at 31, so it serves as the sign that the value
    // holds the bits of a single.
    elements.push_back(f->scale == kRealScale ? PsObject::real(single_to_double(static_cast<std::uint32_t>(f->value)))
                                              : fixed_object(f->value, f->scale));
  }
  return elements;
}

// Expects the lead byte to be read already and takes the rest piece by piece. A take that fails
// becomes SyntaxError, whatever the source's reason.
template <class Source>
BinaryResult parse_any(Context& ctx, std::uint8_t lead, Source& src) {
  // Makes the token from a finished object, or passes its error on. consumed is read at the call,
  // so it must come after the last take.
  auto single = [&](std::expected<PsObject, PsError> o) -> BinaryResult {
    if (!o) return std::unexpected(o.error());
    return BinaryToken{*o, BinaryToken::kSingle, src.consumed()};
  };
  auto take = [&](std::size_t n) { return src.take(n); };

  switch (lead) {
    case 128:
    case 129:
    case 130:
    case 131: {
      const bool low = (lead & 1) != 0;
      auto head = take(3);
      if (!head) return syntax_error();
      // Normal header: byte 1 counts the top-level objects and bytes 2-3
      // hold the overall length. A zero count byte selects the extended
      // header: bytes 2-3 are the count and bytes 4-7 the overall length.
      const std::uint8_t short_count = (*head)[0];
      std::uint32_t count;
      std::uint64_t overall;
      std::uint64_t header;
      if (short_count != 0) {
        count = short_count;
        overall = read_u16(head->data() + 1, low);
        header = 4;
      } else {
        count = read_u16(head->data() + 1, low);
        auto ext = take(4);
        if (!ext) return syntax_error();
        overall = read_u32(ext->data(), low);
        header = 8;
      }
      // The length covers the lead byte and header, so a smaller one would wrap in the subtraction
      // below. An equal one leaves an empty body, which passes only with a count of 0.
      if (overall < header) return syntax_error();
      // The body is taken in one piece because records refer to each other and to text by offset,
      // in either direction.
      auto body = take(static_cast<std::size_t>(overall - header));
      if (!body) return syntax_error();
      auto top = parse_bos_body(ctx, *body, count, low);
      if (!top) return std::unexpected(top.error());
      return BinaryToken{*top, BinaryToken::kSequence, src.consumed()};
    }
    case 132:
    case 133: {
      auto b = take(4);
      if (!b) return syntax_error();
      // Bytes 00 00 01 00 are 256 after lead byte 132 and 65536 after 133.
      return single(PsObject::integer(static_cast<std::int32_t>(read_u32(b->data(), lead == 133))));
    }
    case 134:
    case 135: {
      auto b = take(2);
      if (!b) return syntax_error();
      // The cast to 16 bits brings in the sign: FF FE after lead byte 134 is -2, not 65534.
      return single(PsObject::integer(static_cast<std::int16_t>(read_u16(b->data(), lead == 135))));
    }
    case 136: {
      auto b = take(1);
      if (!b) return syntax_error();
      return single(PsObject::integer(static_cast<std::int8_t>((*b)[0])));
    }
    case 137: {
      auto r = take(1);
      if (!r) return syntax_error();
      const std::uint8_t repr = (*r)[0];
      // Check the representation before reading its bytes.
      auto probe = decode_fixed_repr(repr, std::array<std::uint8_t, 4>{});
      // Decoding four zero bytes checks the representation and gives its size, so an invalid one
      // fails with nothing more read. The IEEE representations are refused here, since `reals` is
      // left false.
      if (!probe) return std::unexpected(probe.error());
      auto b = take(probe->size);
      if (!b) return syntax_error();
      auto f = decode_fixed_repr(repr, *b);
      if (!f) return std::unexpected(f.error());
      // For example representation 40 with bytes 01 80: two bytes, high first, scale 8, value 384,
      // so the real 1.5.
      return single(fixed_object(f->value, f->scale));
    }
    case 138:
    case 139:
    case 140: {
      auto b = take(4);
      if (!b) return syntax_error();
      // Lead bytes 139 and 140 are both read low byte first, 138 high byte first.
      return single(PsObject::real(single_to_double(read_u32(b->data(), lead != 138))));
    }
    case 141: {
      auto b = take(1);
      if (!b) return syntax_error();
      return single(PsObject::boolean((*b)[0] != 0));
    }
    case 142:
    case 143:
    case 144: {
      auto len = take(lead == 142 ? 1 : 2);
      if (!len) return syntax_error();
      // Lead byte 142 has a one-byte length, up to 255. The other two have two bytes, up to 65535.
      const std::size_t n = lead == 142 ? (*len)[0] : read_u16(len->data(), lead == 144);
      auto bytes = take(n);
      if (!bytes) return syntax_error();
      return single(ctx.new_string(*bytes));
    }
    case 145:
    case 146: {
      auto b = take(1);
      if (!b) return syntax_error();
      const std::uint32_t index = (*b)[0];
      // One byte could name an index up to 255, but the table has no names from 226 on in that
      // range.
      const auto name = index <= 225 ? system_name(index) : std::nullopt;
      if (!name) return std::unexpected(PsError::Undefined);
      return single(PsObject::name(ctx.names.intern(*name), lead == 146));
    }
    case 149: {
      auto head = take(3);
      if (!head) return syntax_error();
      const std::uint8_t repr = (*head)[0];
      // The representation byte also sets the byte order of the count: from 128 up, both the count
      // and the numbers are low byte first.
      const std::uint16_t n = read_u16(head->data() + 1, repr >= 128);
      auto probe = decode_fixed_repr(repr, std::array<std::uint8_t, 4>{}, true);
      if (!probe) return std::unexpected(probe.error());
      const std::uint32_t size = probe->size;
      // At most 65535 * 4 bytes, so the product cannot overflow.
      auto data = take(std::size_t{n} * size);
      if (!data) return syntax_error();
      auto elements = number_array_elements(repr, n, size, *data);
      if (!elements) return std::unexpected(elements.error());
      return single(ctx.new_array(*elements));
    }
    default:
      return syntax_error();  // 147, 148 (user names) and 150 to 159
  }
}

}  // namespace

// The range r falls in sets the size, the byte order and the scale, which is the distance from the
// start of the range. With r = 130 and bytes 0A 00 00 00 the size is 4, the scale 2 and the value
// 10, which fixed_object turns into 2.5.
std::expected<FixedRepr, PsError> decode_fixed_repr(std::uint8_t r, std::span<const std::uint8_t> bytes, bool reals) {
  FixedRepr f;
  bool low = false;
  if (r <= 31) {
    f.size = 4, f.scale = r;
  } else if (r <= 47) {
    f.size = 2, f.scale = r - 32u;
  } else if (r <= 49) {
    if (!reals) return syntax_error();
    f.size = 4, f.scale = kRealScale;
  } else if (r >= 128 && r <= 159) {
    f.size = 4, f.scale = r - 128u, low = true;
  } else if (r >= 160 && r <= 175) {
    f.size = 2, f.scale = r - 160u, low = true;
  } else if (r == 176 || r == 177) {
    if (!reals) return syntax_error();
    f.size = 4, f.scale = kRealScale, low = true;
  } else {
    // Reached for 50 to 127 and for 178 to 255.
    return syntax_error();
  }
  // Extra bytes are ignored, which is why a four-byte probe also works for the two-byte
  // representations.
  if (bytes.size() < f.size) return syntax_error();
  f.value = f.size == 4 ? static_cast<std::int32_t>(read_u32(bytes.data(), low))
                        : static_cast<std::int16_t>(read_u16(bytes.data(), low));
  return f;
}

// Bytes 149 32 0 2 0 5 0 6 mean representation 32 (two bytes, scale 0, high byte first) and a
// count of 2, giving the integers 5 and 6.
std::expected<std::vector<PsObject>, PsError> decode_number_string(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4 || bytes[0] != 149) return syntax_error();
  const std::uint8_t repr = bytes[1];
  const std::uint16_t n = read_u16(bytes.data() + 2, repr >= 128);
  auto probe = decode_fixed_repr(repr, std::array<std::uint8_t, 4>{}, true);
  if (!probe) return std::unexpected(probe.error());
  const std::uint32_t size = probe->size;
  const auto data = bytes.subspan(4);
  // number_array_elements relies on this check for its subspans.
  if (data.size() < std::size_t{n} * size) return syntax_error();
  return number_array_elements(repr, n, size, data);
}

// The top-level objects are the first `count` records of the body. The rest of the body holds what
// they refer to.
std::expected<PsObject, PsError> parse_bos_body(Context& ctx, std::span<const std::uint8_t> body,
                                                std::uint32_t count, bool low_first) {
  // Checked before the reserve below, so a large count with a short body costs no memory.
  if (body.size() < std::uint64_t{count} * 8) return syntax_error();
  BosBuilder builder(ctx, body, low_first);
  std::vector<PsObject> top;
  top.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // One builder serves the whole loop, so records used up by an earlier object's arrays are
    // missing from the budget of later ones.
    auto o = builder.build(std::uint64_t{i} * 8, 0);
    if (!o) return o;
    top.push_back(*o);
  }
  auto a = ctx.new_array(top);
  if (!a) return a;
  return a->cvx();
}

// Bytes after the token are left alone; the token's consumed count tells the caller where to go
// on.
BinaryResult parse_from_slice(Context& ctx, std::uint8_t lead, std::span<const std::uint8_t> after) {
  SliceSource src(after);
  return parse_any(ctx, lead, src);
}

BinaryResult parse_from_stream(Context& ctx, std::uint8_t lead, std::uint32_t slot) {
  StreamSource src(ctx.files, slot);
  BinaryResult r = parse_any(ctx, lead, src);
  // A procedure's failure replaces the parser's error only when parsing failed.
  if (!r && src.failure()) return std::unexpected(*src.failure());
  return r;
}

}  // namespace vorn_core::binary_token
