/*
 * Turns the bytes after a BI operator into display-list elements, in two stages joined by an
 * InlineImage. The reading stage parses the dictionary, resolves the colour space, works out how
 * long the data should be, finds where it ends and moves the lexer past it. The painting stage
 * runs the filters, brings the samples to one byte a component and hands them to the image_xobject
 * painters. When the context has a carry store, the painted elements are then wrapped around a
 * copy of the image as an image XObject, or a reason is passed on why that cannot be done. The
 * image's data is a view into the lexer's bytes, so those bytes must outlive the painting.
 */
#include "pdf_reader/content/inline_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "graphics/carried_object.h"
#include "pdf_reader/carried_objects.h"
#include "pdf_reader/content/graphics_state.h"
#include "pdf_reader/content/image_samples.h"
#include "pdf_reader/content/image_xobject.h"
#include "pdf_reader/content/interpreter.h"
#include "pdf_reader/filters.h"
#include "pdf_reader/lexer.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader::inline_image {

using vorn_graphics::ImageColorSpace;
using RCS = ResolvedColorSpace;

namespace {

struct Abbrev {
  std::string_view written, stored;
};

// Keys and values need separate tables because the same letter differs by place: `I` as a key is
// Interpolate, `I` as a value is Indexed.
constexpr std::array<Abbrev, 9> kKeyAbbrevs{{{"BPC", "BitsPerComponent"},
                                              {"CS", "ColorSpace"},
                                              {"D", "Decode"},
                                              {"DP", "DecodeParms"},
                                              {"F", "Filter"},
                                              {"H", "Height"},
                                              {"I", "Interpolate"},
                                              {"IM", "ImageMask"},
                                              {"W", "Width"}}};

constexpr std::array<Abbrev, 11> kValueAbbrevs{{{"G", "DeviceGray"},
                                                 {"RGB", "DeviceRGB"},
                                                 {"CMYK", "DeviceCMYK"},
                                                 {"I", "Indexed"},
                                                 {"AHx", "ASCIIHexDecode"},
                                                 {"A85", "ASCII85Decode"},
                                                 {"LZW", "LZWDecode"},
                                                 {"Fl", "FlateDecode"},
                                                 {"RL", "RunLengthDecode"},
                                                 {"CCF", "CCITTFaxDecode"},
                                                 {"DCT", "DCTDecode"}}};

// A linear search of the table. A match returns a view of a string literal; otherwise the result
// is `s` itself and lives no longer than the bytes behind `s`. Names already written in full pass
// through unchanged.
template <std::size_t N>
std::string_view expand(const std::array<Abbrev, N>& table, std::string_view s) {
  for (const Abbrev& a : table)
    if (a.written == s) return a.stored;
  return s;
}

// True when EI stands at `t` and is followed by a delimiter, white space or the end of the bytes.
// `EIx` is refused, which keeps some chance E-I pairs inside binary data from ending it. The first
// test also makes any `t` past the end come out false, so callers need not check it.
bool is_end_marker(std::span<const std::uint8_t> d, std::size_t t) {
  if (t + 1 >= d.size() || d[t] != 'E' || d[t + 1] != 'I') return false;
  return t + 2 >= d.size() || graphics_state::is_delimiter_or_ws(d[t + 2]);
}

// The cast keeps the low 32 bits, so a Width of -1 becomes 4294967295; paint_inline_image puts the
// size through image_size_ok before it uses it.
std::uint32_t dict_u32(const PdfDict& d, std::string_view key, std::uint32_t fallback) {
  if (auto i = d.get_int(key)) return static_cast<std::uint32_t>(*i);
  return fallback;
}

// Both spellings are tested because parse_inline_dict expands names standing alone as values,
// while a name inside a filter array may still be in its short form.
bool names_ascii85(const PdfObj& o) {
  const vorn_pdf_reader::Bytes* n = o.as_name();
  return n && (n->view() == "ASCII85Decode" || n->view() == "A85");
}

namespace inline_carrying {

// Codecs whose data holds its own size, which the decoded samples have
// whatever the dictionary says.
bool codec_sized(Filter f) { return f == Filter::DCTDecode || f == Filter::JPXDecode; }

// A colour-space array of an inline image as an image XObject writes it:
// its family and an Indexed space's base spelt out where the reader takes
// them abbreviated (names standing alone the dictionary spelt out).
PdfObj spelt_out_color_space(const PdfObj& cs) {
  const PdfArray* a = cs.as_array();
  if (!a || a->empty()) return cs;
  // Works on a copy, so the dictionary held by the image stays as it was read.
  PdfArray items = *a;
  const auto spell = [](PdfObj& o) {
    if (const vorn_pdf_reader::Bytes* n = o.as_name()) o = PdfObj::make_name(expand(kValueAbbrevs, n->view()));
  };
  // The family must be spelt out first, since the next test compares it with the long name: [/I
  // /RGB 255 ...] becomes [/Indexed /DeviceRGB 255 ...]. The second item of other families is left
  // alone; in a Separation array it is a colorant's name, and a colorant called `G` must not turn
  // into DeviceGray.
  spell(items[0]);
  if (items.size() > 1 && items[0].as_name() && items[0].as_name()->view() == "Indexed") spell(items[1]);
  return PdfObj::make_array(std::move(items));
}

// The dictionary of the image XObject that the inline image crosses as:
// the size and depth the reader drew it with and its colour space as the
// reader found it (DeviceGray when it names none); or why it cannot cross.
std::expected<PdfDict, std::string> xobject_dictionary(const InlineImage& img) {
  PdfDict d;
  // These five entries are left out here and written again below from the values the image was
  // drawn with. The rest, such as Filter, DecodeParms and Decode, go across as they are, because
  // the data crosses still encoded.
  for (const PdfDictEntry& e : img.dict.entries) {
    const std::string_view key = e.key.view();
    if (key != "Width" && key != "Height" && key != "BitsPerComponent" && key != "ColorSpace" && key != "ImageMask")
      d.entries.push_back(e);
  }
  d.insert(std::string_view("Width"), PdfObj::make_int(img.width));
  d.insert(std::string_view("Height"), PdfObj::make_int(img.height));
  // A stencil has one bit a sample whatever its dictionary said, and an image mask may not have a
  // colour space, so the function returns before that part.
  if (img.is_mask) {
    d.insert(std::string_view("ImageMask"), PdfObj::make_bool(true));
    d.insert(std::string_view("BitsPerComponent"), PdfObj::make_int(1));
    return d;
  }
  const std::uint32_t bpc = img.bits_per_component;
  // PDF allows these depths for an image XObject. A depth of 3, say, ends here with the reason "it
  // has 3 bits a component".
  if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16)
    return std::unexpected("it has " + std::to_string(bpc) + " bits a component");
  d.insert(std::string_view("BitsPerComponent"), PdfObj::make_int(bpc));
  const PdfObj* cs = img.dict.get("ColorSpace");
  if (!cs) {
    d.insert(std::string_view("ColorSpace"), PdfObj::make_name("DeviceGray"));
  } else if (!img.color_space_read || img.components == 0) {
    return std::unexpected(std::string("its colour space cannot be read"));
  } else {
    // A resource name has meaning beside the page's resources and could not be looked up from the
    // image XObject, so the entry it stands for is written in its place.
    d.insert(std::string_view("ColorSpace"),
             img.color_space_resource ? *img.color_space_resource : spelt_out_color_space(*cs));
  }
  return d;
}

// For a device that writes PDF: the image's elements in `out` carried
// around the image as an image XObject of the data as the content stream
// encodes it, or left as they are with one warning why they are.
void carry(const InlineImage& img, InlineImageContext& cx, const ImagePaintState& st, std::string why_not,
           vorn_graphics::DisplayList& out) {
  // With no store there is nowhere to carry to, and with nothing in `out` there is nothing to
  // wrap, so no warning is given either.
  if (!cx.carry || out.empty()) return;
  vorn_graphics::SharedCarriedGraph graph;
  // A reason found while decoding takes precedence and skips the copy. On leaving this block
  // either `graph` is set or `why_not` says what stopped it.
  if (why_not.empty()) {
    if (auto dict = xobject_dictionary(img); !dict) {
      why_not = std::move(dict.error());
    } else if (auto copied = carried_objects::carry_inline_image(cx.resolver, *dict, img.data, *cx.carry)) {
      graph = std::move(*copied);
    } else {
      why_not = copied.error().message();
    }
  }
  // The reader draws inline images without the transfer functions, so
  // that those in force change nothing the copy would lose.
  image_xobject::carry_image(*cx.carry, st, std::move(graph), std::move(why_not), img.is_mask, false, out);
}

}  // namespace inline_carrying
}  // namespace

// Reads key and value pairs until the keyword ID. Tokens other than names are skipped where a key
// is expected, so a stray number or operator does not end the dictionary. On success the lexer
// stands directly after ID, which read_inline_image relies on to find the first data byte.
PdfResult<std::optional<PdfDict>> parse_inline_dict(Lexer& lx) {
  PdfDict dict;
  for (;;) {
    auto t = lx.next_token();
    if (!t) return pdf_fail(std::move(t.error()));
    switch (t->kind()) {
      case TokenKind::Eof: return std::nullopt;
      case TokenKind::Keyword:
        if (t->is_keyword("ID")) return dict;
        continue;
      case TokenKind::Name: break;
      default: continue;
    }
    const std::string key(expand(kKeyAbbrevs, t->bytes().view()));
    auto v = lx.next_token();
    if (!v) return pdf_fail(std::move(v.error()));
    PdfObj value;
    switch (v->kind()) {
      case TokenKind::Bool: value = PdfObj::make_bool(v->boolean()); break;
      case TokenKind::Int: value = PdfObj::make_int(v->integer()); break;
      case TokenKind::Real: value = PdfObj::make_real(v->real()); break;
      case TokenKind::Name: value = PdfObj::make_name(expand(kValueAbbrevs, v->bytes().view())); break;
      case TokenKind::LitString:
      case TokenKind::HexString: value = PdfObj::make_string(v->take_bytes()); break;
      case TokenKind::ArrayBegin: {
        auto a = ContentInterpreter::parse_inline_array(lx);
        if (!a) return pdf_fail(std::move(a.error()));
        value = PdfObj::make_array(std::move(*a));
        break;
      }
      case TokenKind::DictBegin: value = PdfObj::make_dict(parse_dict_body(lx)); break;
      default: break;  // brackets, keywords (ID included) and the end: null
    }
    // The test uses the expanded key, so `/W 10 /Width 20` counts as a duplicate and keeps 10.
    if (!dict.get(key)) dict.insert(std::string_view(key), std::move(value));
  }
}

// Tries the most reliable sign first: a marker at the expected length, then the end of ASCII85
// data, then a scan for a white-space byte followed by EI.
InlineDataSpan find_inline_data_end(std::span<const std::uint8_t> d, std::size_t pos, bool filtered, bool ascii85,
                                    std::uint32_t expected) {
  const std::size_t end = d.size();
  pos = std::min(pos, end);
  // Clamps all offsets, so that data_begin <= data_end <= the end of the bytes and `resume` never
  // passes the end, whatever the branches below add to them.
  auto span = [&](std::size_t data_end, std::size_t resume, bool marked = true) {
    return InlineDataSpan{pos, std::min(std::max(data_end, pos), end), std::min(resume, end), marked};
  };
  // Signed, so that `L - back` can fall below zero for very short data and be brought back to 0
  // instead of wrapping.
  const std::int64_t L = filtered ? 0 : expected;
  if (!filtered) {
    // Looks for EI two bytes early, one byte early and exactly at the expected length. With pos 10
    // and L 4 it tests offsets 12, 13 and 14; a marker at 14 gives data [10, 14) and resumes at
    // 17, past EI and its separator.
    for (std::int64_t back : {2, 1, 0}) {
      const std::size_t t = pos + static_cast<std::size_t>(std::max<std::int64_t>(L - back, 0));
      if (is_end_marker(d, t)) return span(t, t + 3);
    }
  }
  if (ascii85) {
    for (std::size_t i = pos; i + 1 < end; ++i) {
      if (d[i] != '~') continue;
      if (d[i + 1] == '>') {
        std::size_t e = i + 2;
        while (e < end && lexer::is_white(d[e])) ++e;
        return span(e, e + 3);
      }
      // Accepts an end mark whose `>` is missing, provided that EI follows the white space.
      if (lexer::is_white(d[i + 1])) {
        std::size_t j = i + 1;
        while (j < end && lexer::is_white(d[j])) ++j;
        if (j + 1 < end && d[j] == 'E' && d[j + 1] == 'I') return span(j, j + 3);
      }
    }
  }
  // For unfiltered data the scan starts after the declared length, so samples that happen to spell
  // EI within it are not taken for the end. Filtered data is scanned from its beginning.
  const std::size_t start = std::min(end, pos + static_cast<std::size_t>(L));
  if (end - start < 3) return span(start, end, false);
  for (std::size_t p = start; p + 2 < end; ++p) {
    // The white-space byte is not part of the data. Resuming at p + 4 passes that byte, EI and the
    // separator.
    if (lexer::is_white(d[p]) && is_end_marker(d, p + 1)) return span(p, p + 4);
  }
  return span(end - 2, end, false);
}

std::uint64_t unfiltered_read_limit(std::uint64_t declared_bytes) {
  // The minimum is taken before doubling, so a huge declared size cannot overflow the product. A
  // declared 1000 bytes gives 2000 + 65536 = 67536.
  return 2 * std::min<std::uint64_t>(declared_bytes, kMaxDecodedBytes) + kInlineDecodeSlack;
}

PdfResult<std::optional<InlineImage>> read_inline_image(Lexer& lx, InlineImageContext& cx) {
  auto parsed = parse_inline_dict(lx);
  if (!parsed) return pdf_fail(std::move(parsed.error()));
  if (!*parsed) return std::nullopt;
  InlineImage img;
  img.dict = std::move(**parsed);
  const PdfDict& dict = img.dict;
  const auto data = lx.data;

  // One white-space byte after ID.
  std::size_t pos = lx.pos;
  // CR LF counts as one separator. Nothing more is skipped, since a further space or line feed may
  // already be the first sample.
  if (pos < data.size()) {
    if (data[pos] == '\n' || data[pos] == ' ') {
      ++pos;
    } else if (data[pos] == '\r') {
      ++pos;
      if (pos < data.size() && data[pos] == '\n') ++pos;
    }
  }

  img.width = dict_u32(dict, "Width", 0);
  img.height = dict_u32(dict, "Height", 0);
  img.is_mask = dict.get_bool("ImageMask") == true;
  img.bits_per_component = img.is_mask ? 1 : dict_u32(dict, "BitsPerComponent", 8);
  const PdfObj* filter = dict.get("Filter");
  bool ascii85 = false;
  if (filter) {
    // The first filter in the array is the one applied to the bytes in the stream, so [/A85 /Fl]
    // ends with `~>` while [/Fl /A85] does not.
    if (const PdfArray* a = filter->as_array()) ascii85 = !a->empty() && names_ascii85((*a)[0]);
    else ascii85 = names_ascii85(*filter);
  }
  img.ones_paint = image_samples::decode_inverts_stencil(dict.get("Decode"));

  if (!img.is_mask) {
    if (const PdfObj* cs = dict.get("ColorSpace")) {
      // Starts as a failure because the result needs some value; both branches below replace it.
      PdfResult<RCS> rc = pdf_fail(PdfError::other(""));
      if (const vorn_pdf_reader::Bytes* name = cs->as_name()) {
        // The page's resources are asked first, with the name already expanded (`/RGB` arrives as
        // DeviceRGB). Without an entry the name itself is resolved.
        img.color_space_resource = cx.color_space_entry ? cx.color_space_entry(name->view()) : std::nullopt;
        rc = color_space::resolve_color_space_obj_depth(img.color_space_resource ? *img.color_space_resource : *cs,
                                                        cx.resolver, 0);
      } else {
        rc = color_space::resolve_color_space_obj_depth(*cs, cx.resolver, 0);
      }
      // On failure `resolved` keeps its DeviceGray default, so the image is still read and painted
      // as gray, and the false flag stops xobject_dictionary from carrying it.
      img.color_space_read = rc.has_value();
      if (rc) img.resolved = std::move(*rc);
    }
  }
  img.components = img.is_mask ? 1 : static_cast<std::uint32_t>(img.resolved.num_components());
  // The expected length wraps in 32 bits, as the end-of-data rules take it.
  std::uint32_t expected = 0;
  if (!filter) {
    // Rows are padded to whole bytes: 10 samples of 1 bit in one component take 10 bits, so 2
    // bytes, and 5 such rows give 10.
    const std::uint32_t row_bits = img.bits_per_component * img.width * std::max<std::uint32_t>(img.components, 1);
    expected = img.height * (row_bits / 8 + (row_bits % 8 ? 1 : 0));
    // At most 32 x 2^32 x 2^32 bits a row: the product is taken in long double.
    const long double row_bytes =
        std::ceil(static_cast<long double>(img.bits_per_component) * img.width *
                  std::max<std::uint32_t>(img.components, 1) / 8);
    const long double declared = row_bytes * img.height;
    // Converting a floating-point value too large for the integer type is undefined, so sizes from
    // 1e18 up are replaced by 2^60.
    img.declared_bytes = declared < 1e18L ? static_cast<std::uint64_t>(declared) : std::uint64_t{1} << 60;
  }
  const InlineDataSpan span = find_inline_data_end(data, pos, filter != nullptr, ascii85, expected);
  lx.pos = span.resume;
  img.data = data.subspan(span.data_begin, span.data_end - span.data_begin);
  img.end_marked = span.marked;
  return img;
}

void paint_inline_image(const InlineImage& img, InlineImageContext& cx, const ImagePaintState& st,
                        vorn_graphics::DisplayList& out) {
  const PdfDict& dict = img.dict;
  const std::uint32_t W = img.width, H = img.height, bpc = img.bits_per_component, n = img.components;
  const RCS& resolved = img.resolved;
  // Sizes are not limited by the format; images beyond ours paint nothing.
  if (!image_samples::image_size_ok(W, H, std::max<std::uint32_t>(n, 1))) return;

  std::vector<std::uint8_t> bytes;
  bool decoded = false;
  // Why the image cannot cross as the content stream encodes it.
  std::string why_not;
  if (dict.get("Filter")) {
    const ObjectDeref deref = cx.resolver.object_deref();
    if (auto fl = filters::parse_filters(dict, &deref); fl && !fl->filters.empty()) {
      // Data that inflates without end is decoded only as far as the image
      // can use it: its samples, and as much again for predictor bytes and
      // slack.
      const std::uint64_t row_bits = std::uint64_t{std::max<std::uint32_t>(bpc, 8)} * W * std::max<std::uint32_t>(n, 1);
      const std::uint64_t samples = std::uint64_t{H} * ((row_bits + 7) / 8);
      // For 100 x 50 RGB at 8 bits, a row is 300 bytes, the samples 15000, and the cap 2 * 15000 +
      // 65536 = 95536 bytes.
      const std::size_t cap = std::size_t(std::min<std::uint64_t>(2 * samples + kInlineDecodeSlack, kMaxDecodedBytes));
      if (auto d = filters::decode_stream(img.data, fl->filters, fl->params, std::nullopt, cap)) {
        bytes = std::move(*d);
        decoded = true;
        // The last filter is the one that yields the samples. If their count disagrees with W x H
        // x components, the XObject's dictionary would contradict its own data, so the image is
        // painted but not carried.
        if (cx.carry && inline_carrying::codec_sized(fl->filters.back()) &&
            bytes.size() != std::uint64_t{W} * H * std::max<std::uint32_t>(n, 1))
          why_not = "its data gives it another size than its dictionary";
      } else {
        why_not = "its data cannot be decoded";
      }
    } else if (!fl) {
      why_not = "its filters cannot be read";
    }
  }
  // The raw bytes serve as samples when there is no filter, and also when the filters fail; in
  // that second case `why_not` already keeps the image from being carried.
  if (!decoded) bytes.assign(img.data.begin(), img.data.end());

  if (img.is_mask) {
    // The last `false` means that an overprinted CMYK zero fill still paints here, unlike for
    // image XObjects.
    image_xobject::paint_stencil(st, std::make_shared<const vorn_graphics::Bytes>(std::move(bytes)), W, H,
                                 img.ones_paint, 8, std::nullopt, false, st.rendering_intent, false, out);
    inline_carrying::carry(img, cx, st, std::move(why_not), out);
    return;
  }

  ImageColorSpace image_cs = color_space::to_image_color_space(resolved);
  // Expansion comes before /Decode, because the steps that follow work on one byte a component.
  if (bpc != 8 && bpc != 0)
    bytes = image_samples::expand_bits_to_bytes(bytes, bpc, W, H, n, image_cs.kind() == 4);
  // /Decode, as for image XObjects: a decode of [1 0] on a fax-like
  // inline image must paint it the right way round.
  if (auto d = dict.get_array("Decode")) {
    const std::vector<double> dv = objects::array_numbers(*d);
    const std::uint32_t nc = vorn_graphics::image_component_count(image_cs);
    // /Decode needs a minimum and maximum for each component, so RGB needs six numbers; a shorter
    // array is ignored.
    if (nc && dv.size() >= std::size_t{2} * nc) {
      // The largest value a sample can hold: 15 for 4 bits, and 255 when the depth lies outside 1
      // to 16.
      const double index_max = bpc >= 1 && bpc <= 16 ? std::ldexp(1.0, int(bpc)) - 1.0 : 255.0;
      image_samples::apply_decode(bytes, dv, image_cs, nc, index_max);
    }
  }
  auto [cs2, s2] = image_samples::cmyk_group_promote_image(cx.has_output_intent, cx.in_soft_mask,
                                                           std::move(image_cs), std::move(bytes), W, H);
  (void)color_space::register_icc_profile(cx.icc, resolved);

  // The painted channels come from the colour space the file named, not from `cs2`, which the
  // promotion may have changed.
  image_xobject::paint_image(st, std::move(cs2), std::make_shared<const vorn_graphics::Bytes>(std::move(s2)), W, H,
                             color_space::painted_channels_for_cs(resolved), out);
  inline_carrying::carry(img, cx, st, std::move(why_not), out);
}

// The lexer has already moved past the image when painting begins, so an image that paints
// nothing, for example one refused for its size, still returns Done and the content goes on after
// it.
PdfResult<InlineImageOutcome> handle_inline_image(Lexer& lx, InlineImageContext& cx, const ImagePaintState& st,
                                                  vorn_graphics::DisplayList& out) {
  auto img = read_inline_image(lx, cx);
  if (!img) return pdf_fail(std::move(img.error()));
  if (!*img) return InlineImageOutcome::StreamEnd;
  paint_inline_image(**img, cx, st, out);
  return InlineImageOutcome::Done;
}

}  // namespace vorn_pdf_reader::inline_image
