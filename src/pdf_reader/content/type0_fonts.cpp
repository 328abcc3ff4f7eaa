// Composite (Type 0) fonts: the CMap, metrics, ToUnicode map and Ordering
// are gathered first, then a program is chosen: embedded ones are
// classified by their first bytes, missing or useless ones are replaced by
// an installed font or a CJK fallback (each found once for the process,
// installed_fonts.h). Predefined CMaps are parsed once per process by
// cmap::predefined_cmap.

#include <algorithm>
#include <cstdio>

#include "common/text.h"
#include "fonts/cff_parser.h"
#include "fonts/truetype.h"
#include "pdf_reader/content/cid_metrics.h"
#include "pdf_reader/content/cid_programs.h"
#include "pdf_reader/content/cmap.h"
#include "pdf_reader/content/font.h"
#include "pdf_reader/content/font_resolve.h"
#include "pdf_reader/content/gid_maps.h"
#include "pdf_reader/content/glyphs.h"
#include "pdf_reader/content/installed_fonts.h"
#include "pdf_reader/content/simple_fonts.h"
#include "pdf_reader/content/to_unicode.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader::font {

namespace {

namespace tt = vorn_fonts::truetype;
using ByteVec = std::vector<std::uint8_t>;

namespace composite_fonts {

// Turns a Type 0 font dictionary into either a TrueType-style or a CFF-style CID font. Encoding,
// metrics and naming data are collected into one common record, and the descendant's Subtype then
// selects the branch that finds and classifies a program. Small helpers test leading bytes and
// decode glyph maps, while lambdas inside resolve_type0 share the collected state and finish the
// fonts. Since those lambdas capture by reference, the record has to be intact whenever one of
// them runs.
bool starts(std::span<const std::uint8_t> b, std::string_view s) {
  return b.size() >= s.size() && std::equal(s.begin(), s.end(), b.begin(),
                                            [](char c, std::uint8_t x) { return static_cast<std::uint8_t>(c) == x; });
}

bool contains(std::span<const std::uint8_t> b, std::string_view s) {
  const std::string_view v(reinterpret_cast<const char*>(b.data()), b.size());
  return v.find(s) != std::string_view::npos;
}

std::string text(std::span<const std::uint8_t> b) { return vorn_common::lossy_utf8(b); }
std::string text(const ::vorn_pdf_reader::Bytes& b) { return text(std::span<const std::uint8_t>(b.data(), b.size())); }

// Reads big-endian pairs: bytes 0x01 0x02 give 258. An odd last byte is dropped, so five bytes
// give two values.
std::vector<std::uint16_t> be16(std::span<const std::uint8_t> b) {
  std::vector<std::uint16_t> v(b.size() / 2);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  return v;
}

std::optional<std::vector<std::uint16_t>> cid_to_gid_stream(const Resolver& r, const PdfDict& cid_font) {
  const PdfObj* m = cid_font.get("CIDToGIDMap");
  // A name such as Identity carries no table, so it gives nothing, as do a missing entry and an
  // unreadable stream. A readable but empty stream still gives a map, one with no entries.
  if (!m || m->as_name()) return std::nullopt;
  auto data = r.stream_data_from_obj(*m);
  if (!data) return std::nullopt;
  return be16(*data);
}

CMap identity_cmap() {
  CMap c;
  // Every possible first byte starts a two-byte code. With no code_to_cid entries added, this is
  // the state resolve_type0 starts from and keeps for Identity names.
  c.code_lengths.fill(2);
  return c;
}

// The program's first font of a collection: its tag.
std::span<const std::uint8_t> first_tag(std::span<const std::uint8_t> b) {
  // A collection header holds the offset of its first font at byte 12; the size test guarantees
  // that those four bytes can be read.
  if (starts(b, "ttcf") && b.size() > 16) {
    const std::uint32_t off = tt::read_u32(b, 12);
    // The sum is taken in 64 bits so that an offset near the 32-bit limit cannot wrap and pass the
    // test. The empty span returned here matches no tag in starts.
    if (static_cast<std::uint64_t>(off) + 4 > b.size()) return {};
    return b.subspan(off, 4);
  }
  // Needs at least four bytes; the caller checks the size first.
  return b.first(4);
}

// Whether the program has an outline with ink for some CID of W, each of
// its glyphs run at most once.
bool draws_a_cid_of_w(const CidCffPdfFont& f) {
  const std::size_t glyphs = f.cff->charstrings.size();
  std::vector<bool> tried(glyphs, false);
  const auto& table = f.cff->cid_to_gid;
  for (const auto& [cid, width] : f.widths) {
    std::size_t gid = cid;
    if (!table.empty()) {
      // With a table, a CID past its end or mapped to 0xFFFF has no glyph. With an empty table the
      // CID itself is the glyph index.
      if (cid >= table.size() || table[cid] == 0xFFFF) continue;
      gid = table[cid];
    }
    // Glyph 0 is .notdef, and its outline would say nothing about whether the program holds real
    // characters. The tried flags matter because several CIDs can map to the same glyph.
    if (gid == 0 || gid >= glyphs || tried[gid]) continue;
    tried[gid] = true;
    const auto path = glyph_path_at_gid(f, static_cast<std::uint16_t>(gid));
    if (path && !path->empty()) return true;
  }
  return false;
}

CidTrueTypePdfFont cid_truetype(ByteVec bytes, const CidFontCommon& common) {
  CidTrueTypePdfFont f;
  f.units_per_em = tt::get_units_per_em(bytes);
  // A zero here would be useless as a scale, so the usual 1000 units take its place.
  if (f.units_per_em == 0) f.units_per_em = 1000;
  f.cmap = tt::parse_cmap(bytes);
  // The bytes are moved only now, after the two reads above that still need them.
  f.font_data = std::move(bytes);
  f.widths = common.widths;
  f.default_width = common.default_width;
  f.code_lengths = common.code_lengths;
  f.code_to_cid = common.code_to_cid;
  f.wmode = common.wmode;
  f.default_vertical = common.default_vertical;
  f.vertical_widths = common.vertical_widths;
  return f;
}

}  // namespace composite_fonts
}  // namespace

// Collects everything that does not depend on the program first, then branches on Subtype. An
// unusable CMap or ToUnicode stream is tolerated, while a missing or malformed descendant or a
// missing descriptor is returned as an error. The missing argument decides what happens when
// neither an embedded program nor an installed one can be found.
PdfResult<PdfFont> resolve_type0(const Resolver& r, const PdfDict& font, MissingProgram missing) {
  // 1. The CMap.
  const PdfObj* enc = font.get("Encoding");
  // When Encoding is not a direct name, name_view stays empty, so ucs2 is false and the rules
  // below that go by the name do not apply.
  const ::vorn_pdf_reader::Bytes* enc_name = enc ? enc->as_name() : nullptr;
  const std::string_view name_view = enc_name ? enc_name->view() : std::string_view();
  const bool ucs2 = name_view.size() >= 4 && name_view.find("UCS2") != std::string_view::npos;
  CMap cm = composite_fonts::identity_cmap();
  if (enc) {
    // An embedded CMap stream is tried first and the name only after that. Names starting with
    // Identity keep the two-byte identity CMap, and so does a predefined name that cannot be
    // found, after a warning.
    auto data = r.stream_data_from_obj(*enc);
    if (data) {
      cm = CMap::parse_with_loader(*data, [](std::string_view n) { return cmap::load_predefined_cmap(n); });
    } else if (!name_view.empty() && !name_view.starts_with("Identity")) {
      if (const auto pre = cmap::predefined_cmap(name_view)) {
        // This has to be a copy: the code map is changed and moved out of cm below, while the
        // predefined CMap is shared by the whole process.
        cm = *pre;
      } else {
        std::fprintf(stderr,
                     "warning: predefined CMap '%s' not found; set VORN_CMAP_DIR or install poppler-data for CJK "
                     "support\n",
                     composite_fonts::text(*enc_name).c_str());
      }
    }
  }
  CidFontCommon common;
  common.wmode = cm.wmode;
  if (name_view.size() >= 2) {
    // The suffix of the name overrides the writing mode of the CMap. Identity-V depends on this,
    // because no CMap is loaded for it.
    if (name_view.ends_with("-V")) common.wmode = 1;
    else if (name_view.ends_with("-H")) common.wmode = 0;
  }
  // For a UCS2 name without any mapping, printable ASCII is mapped to the CIDs the Adobe CJK
  // collections give it, starting with the space at 1. 'A' is code 65 and becomes CID 34.
  if (cm.code_to_cid.empty() && cm.code_lengths[0] == 2 && ucs2)
    for (std::uint32_t c = 0x20; c <= 0x7E; ++c) cm.code_to_cid[c] = c - 31;
  common.code_lengths = cm.code_lengths;
  // This empties the code map of cm, so later code must read it from common.
  common.code_to_cid = std::move(cm.code_to_cid);

  // 2. The descendant.
  const PdfObj* desc_entry = font.get("DescendantFonts");
  if (!desc_entry) return fail("Type0 font missing DescendantFonts");
  auto desc = r.deref(*desc_entry);
  if (!desc) return std::unexpected(std::move(desc.error()));
  const PdfArray* arr = desc->as_array();
  if (!arr) return fail("DescendantFonts is not an array");
  if (arr->empty()) return fail("DescendantFonts is empty");
  // Only the first descendant is used; further elements of the array are ignored.
  auto first = r.deref((*arr)[0]);
  if (!first) return std::unexpected(std::move(first.error()));
  const PdfDict* cid_ptr = first->dict_or_stream_dict();
  if (!cid_ptr) return fail("CIDFont is not a dict");
  const PdfDict cid_font = *cid_ptr;
  const std::string subtype(cid_font.get_name("Subtype").value_or(""));

  // 3. Descriptor; 4. metrics; 5. ToUnicode; 6. Ordering.
  auto descriptor = get_font_descriptor(cid_font, r);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  if (!*descriptor) return fail("CIDFont missing FontDescriptor");
  const PdfDict& fd = **descriptor;
  common.default_width = cid_default_width(cid_font);
  common.default_vertical = cid_default_vertical(cid_font);
  common.widths = parse_cid_widths(cid_font, r);
  common.vertical_widths = parse_cid_w2(cid_font, r);
  // Stays empty when the stream is missing or unreadable, which the gid_maps step at the end of
  // the CIDFontType2 branch tests for.
  std::unordered_map<std::uint32_t, std::uint32_t> to_unicode;
  if (const PdfObj* tu = font.get("ToUnicode"))
    if (auto bytes = r.stream_data_from_obj(*tu))
      for (const auto& [k, v] : parse_to_unicode(*bytes)) to_unicode.emplace(k, v);
  ByteVec ordering;
  {
    std::optional<PdfDict> info;
    if (const PdfObj* si = cid_font.get("CIDSystemInfo")) {
      // CIDSystemInfo may be direct or a reference. If neither form yields a dictionary, the
      // ordering stays empty and no error is raised.
      if (const PdfDict* d = si->dict_or_stream_dict()) info = *d;
      else if (auto rs = r.deref(*si); rs && rs->dict_or_stream_dict()) info = *rs->dict_or_stream_dict();
    }
    if (info)
      if (const PdfObj* o = info->get("Ordering")) {
        // Ordering is accepted as a name as well as a string, and its raw bytes are kept.
        const ::vorn_pdf_reader::Bytes* b = o->as_name() ? o->as_name() : o->as_string();
        if (b) ordering.assign(b->data(), b->data() + b->size());
      }
  }
  const std::string base_raw(cid_font.get_name("BaseFont").value_or(""));
  // A stand-in program knows nothing of the font's own CIDs: they are the
  // collection's, which a CIDFont without an Ordering (or claiming
  // Identity) under a predefined CJK CMap takes from the CMap's name.
  ByteVec substitute_ordering = ordering;
  if (const std::string_view o(reinterpret_cast<const char*>(ordering.data()), ordering.size());
      o.empty() || o == "Identity")
    if (const std::string_view guessed = cjk_ordering_of_cmap(name_view); !guessed.empty())
      substitute_ordering.assign(guessed.begin(), guessed.end());
  const std::optional<std::int64_t> flags = fd.get_int("Flags");
  // Both views point into the vectors above, so neither ordering nor substitute_ordering may be
  // changed from here on.
  const std::string_view ord_view(reinterpret_cast<const char*>(ordering.data()), ordering.size());
  const std::string_view substitute_ord_view(reinterpret_cast<const char*>(substitute_ordering.data()),
                                             substitute_ordering.size());

  // An installed OpenType program standing in for a font of no
  // collection reaches its glyphs through the text's characters.
  const auto with_characters = [&](PdfResult<PdfFont> made) {
    if (made && (substitute_ord_view.empty() || substitute_ord_view == "Identity"))
      if (auto* cff = std::get_if<CidCffPdfFont>(&made->value)) cff->substitute_to_unicode = to_unicode;
    return made;
  };

  auto finish_tt = [&](CidTrueTypePdfFont f) {
    // The substitute flag picks the ordering, so callers must set it before they call finish_tt.
    f.ordering = f.substitute ? substitute_ordering : ordering;
    f.ucs2 = ucs2;
    f.to_unicode = to_unicode;
    return PdfFont{std::move(f)};
  };
  // No installed font stands in: the failure, or a font of no glyphs.
  auto no_stand_in = [&](PdfError why) -> PdfResult<PdfFont> {
    // Otherwise the result is a font with an empty program that still carries the widths and code
    // mapping of common, marked by no_glyphs.
    if (missing == MissingProgram::Fail) return std::unexpected(std::move(why));
    CidTrueTypePdfFont f = composite_fonts::cid_truetype({}, common);
    f.identity = true;
    f.substitute = true;
    f.no_glyphs = true;
    return finish_tt(std::move(f));
  };

  if (subtype == "CIDFontType0") {
    // Looks for an installed font by name, then for a CJK fallback by ordering, and for UCS2
    // encodings lastly for three common Latin families. Each step runs only if the one before it
    // failed, and the error passed to no_stand_in is that of the last attempt.
    auto not_embedded = [&]() -> PdfResult<PdfFont> {
      PdfResult<SharedProgram> bytes = cached_system_truetype_font(base_raw);
      if (!bytes) bytes = cached_cjk_fallback_font(substitute_ordering, base_raw, flags);
      if (!bytes && ucs2)
        for (const char* n : {"DejaVuSans", "LiberationSans", "NimbusSans"})
          if (!bytes) bytes = cached_system_truetype_font(n);
      if (!bytes) return no_stand_in(std::move(bytes.error()));
      // The span views memory owned by the shared program, so bytes must stay alive while it is
      // used.
      const std::span<const std::uint8_t> installed = (*bytes)->bytes();
      if (installed.size() > 4) {
        const auto tag = composite_fonts::first_tag(installed);
        if (composite_fonts::starts(tag, "OTTO"))
          return with_characters(create_cid_cff_from_installed(
              *bytes, {substitute_ordering, std::nullopt, substitute_ord_view == "Identity", true}, common));
      }
      // The font owns its data, so the shared program is copied rather than moved.
      CidTrueTypePdfFont f = composite_fonts::cid_truetype(ByteVec(installed.begin(), installed.end()), common);
      f.substitute = true;
      return finish_tt(std::move(f));
    };
    // FontFile3 wins over FontFile. Once either entry is present, a stream that cannot be read is
    // an error and no installed font is tried.
    const PdfObj* prog = fd.get("FontFile3");
    if (!prog) prog = fd.get("FontFile");
    if (!prog) return not_embedded();
    auto data = r.stream_data_from_obj(*prog);
    if (!data) return std::unexpected(std::move(data.error()));
    ByteVec& b = *data;
    // The explicit length 4 is needed: a view made from the literal alone would end at its leading
    // zero byte, and starts would then accept every program.
    if (b.size() >= 5 && composite_fonts::starts(b, std::string_view("\0\1\0\0", 4))) {
      sanitize_index_to_loc_format(b);
      const auto m = cid_font.get_name("CIDToGIDMap");
      CidTrueTypePdfFont f = composite_fonts::cid_truetype(std::move(b), common);
      f.identity = !(m && *m != "Identity");
      return finish_tt(std::move(f));
    }
    if (b.size() >= 5 && composite_fonts::starts(b, "OTTO"))
      return create_cid_cff_from_otf(
          b, {ordering, composite_fonts::cid_to_gid_stream(r, cid_font), !is_cff_cid_keyed(b)}, common);
    // PostScript text is either a CIDFont resource, told by its header words, or a plain Type 1
    // program.
    if (composite_fonts::starts(b, "%!")) {
      if (composite_fonts::contains(b, "Resource-CIDFont")) return create_cid_from_ps_cidfont(b, common);
      return create_cid_from_type1(b, common);
    }
    // 0x80 is the segment marker that opens a binary PFB file, so this is Type 1 as well.
    if (!b.empty() && b[0] == 0x80) return create_cid_from_type1(b, common);
    // Whatever reaches this point is taken as bare CFF data, and a parse failure ends the
    // resolution with an error.
    auto set = vorn_fonts::cff_parser::parse_cff(b);
    if (!set) return fail("CFF parse error: " + set.error());
    if (set->empty()) return fail("CFF contains no fonts");
    vorn_fonts::CffFont& cff = set->front();
    static constexpr std::string_view kCjk[] = {"KR", "GB1", "CNS1", "Korea1", "Japan1", "Japan2"};
    const bool cjk = std::find(std::begin(kCjk), std::end(kCjk), ord_view) != std::end(kCjk);
    // The glyph search below may run many outlines, so it is limited to CJK orderings with an
    // explicit W array.
    const bool placeholder_possible = cjk && !common.widths.empty();
    CidFontCommon kept;
    // common is moved into the font just below, so a copy is set aside when the placeholder path
    // might still need it.
    if (placeholder_possible) kept = common;
    CidCffPdfFont f = cid_cff_with_common(std::move(common));
    f.font_matrix = cff.font_matrix;
    // The font matrix is read before this line because the move empties cff.
    f.cff = std::make_shared<const vorn_fonts::CffFont>(std::move(cff));
    f.ordering = ordering;
    // A subset lists in W every CID of the document, far more than it
    // holds glyphs: only a program that draws none of them is a
    // placeholder for the installed font.
    if (placeholder_possible && !composite_fonts::draws_a_cid_of_w(f)) {
      // not_embedded reads common by reference, so the moved-from record must be restored before
      // the call or the substitute would lose its widths and code mapping.
      common = std::move(kept);
      return not_embedded();
    }
    return PdfFont{std::move(f)};
  }

  if (subtype == "CIDFontType2") {
    const std::string base(strip_subset_tag(base_raw));
    std::optional<ByteVec> program;
    bool substitute = false;
    // There are three outcomes: an error for an unreadable stream, false for a missing entry or an
    // unaccepted tag, and true once program is filled. FontFile passes only with the TrueType
    // version tag; FontFile3 may also start with OTTO or true.
    auto probe = [&](const char* key, bool allow_cff_tags) -> PdfResult<bool> {
      const PdfObj* p = fd.get(key);
      if (!p) return false;
      auto d = r.stream_data_from_obj(*p);
      if (!d) return std::unexpected(std::move(d.error()));
      const bool tt_tag = d->size() >= 5 && composite_fonts::starts(*d, std::string_view("\0\1\0\0", 4));
      const bool other = allow_cff_tags && d->size() >= 5 &&
                         (composite_fonts::starts(*d, "OTTO") || composite_fonts::starts(*d, "true"));
      if (!tt_tag && !other) return false;
      program = std::move(*d);
      return true;
    };
    // A FontFile2 stream is taken whatever its first bytes are, and unlike the two other entries
    // it makes the whole font fail when it cannot be read.
    if (const PdfObj* ff2 = fd.get("FontFile2")) {
      auto d = r.stream_data_from_obj(*ff2);
      if (!d) return std::unexpected(std::move(d.error()));
      program = std::move(*d);
    } else {
      // A FontFile that is not TrueType, or unreadable, does not count.
      if (auto ok = probe("FontFile", false); !ok || !*ok) (void)probe("FontFile3", true);
    }
    if (program) {
      ByteVec& b = *program;
      sanitize_index_to_loc_format(b);
      const bool otf = b.size() > 4 && composite_fonts::starts(b, "OTTO");
      // Recognises a bare CFF header: major version 1, minor 0, a header of at least four bytes
      // and an offset size from 1 to 4. A TrueType program begins with a zero byte and cannot
      // match.
      const bool bare = b.size() > 4 && b[0] == 1 && b[1] == 0 && b[2] >= 4 && b[3] >= 1 && b[3] <= 4;
      if (otf || bare) {
        auto map = composite_fonts::cid_to_gid_stream(r, cid_font);
        std::span<const std::uint8_t> cff_data = b;
        bool have = true;
        if (otf) {
          const auto t = sfnt_cff_table(b);
          if (t) cff_data = *t;
          else have = false;
        }
        // A CID-keyed CFF program maps CIDs itself, so any CIDToGIDMap is dropped. For other
        // programs, including those that do not parse here, the map is kept and identity holds
        // only when there is none.
        bool identity;
        auto set = have ? vorn_fonts::cff_parser::parse_cff(cff_data)
                        : std::expected<std::vector<vorn_fonts::CffFont>, std::string>(std::unexpected(""));
        if (set && !set->empty() && set->front().is_cid) {
          identity = true;
          map.reset();
        } else {
          identity = !map.has_value();
        }
        if (otf) return create_cid_cff_from_otf(b, {ordering, std::move(map), identity}, common);
        return create_cid_cff_from_raw(b, {ordering, std::move(map), identity}, common);
      }
      // A program whose glyphs for every CID of W are empty is a placeholder:
      // the installed font of the name draws instead, when there is one.
      const auto m = cid_font.get("CIDToGIDMap");
      // The test below uses CIDs directly as glyph indexes, which is right only without a map or
      // with the Identity name.
      const bool identity_map = !m || (m->as_name() && m->as_name()->view() == "Identity");
      if (identity_map && !common.widths.empty()) {
        std::vector<std::uint16_t> cids;
        cids.reserve(common.widths.size());
        for (const auto& [cid, w] : common.widths) cids.push_back(cid);
        std::sort(cids.begin(), cids.end());
        const double upem = tt::get_units_per_em(b);
        const bool any = std::any_of(cids.begin(), cids.end(), [&](std::uint16_t cid) {
          return outline_glyph_path(b, cid, upem > 0 ? upem : 1000).has_value();
        });
        // If no installed font has the name, the embedded program stays. Otherwise b, a reference
        // to the bytes in program, is overwritten in place, and the shared code below builds the
        // font from the new bytes.
        if (!any)
          if (auto installed = cached_system_truetype_font(base)) {
            b.assign((*installed)->bytes().begin(), (*installed)->bytes().end());
            substitute = true;
          }
      }
    } else {
      // Without an embedded program, the lookup by name comes before the CJK fallback, and both
      // use the name without its subset tag.
      PdfResult<SharedProgram> bytes = cached_system_truetype_font(base);
      if (!bytes) bytes = cached_cjk_fallback_font(substitute_ordering, base, flags);
      if (!bytes) return no_stand_in(std::move(bytes.error()));
      const std::span<const std::uint8_t> installed = (*bytes)->bytes();
      if (installed.size() > 4 && composite_fonts::starts(installed, "OTTO"))
        return with_characters(
            create_cid_cff_from_installed(*bytes, {substitute_ordering, std::nullopt, false, true}, common));
      program = ByteVec(installed.begin(), installed.end());
      substitute = true;
    }
    CidTrueTypePdfFont f = composite_fonts::cid_truetype(std::move(*program), common);
    f.substitute = substitute;
    const PdfObj* m = cid_font.get("CIDToGIDMap");
    if (m && m->as_name()) {
      f.identity = m->as_name()->view() == "Identity";
    } else if (!m) {
      f.identity = true;
    } else if (auto data = r.stream_data_from_obj(*m)) {
      f.identity = false;
      // The map numbers the glyphs of the embedded program, so its entries mean nothing for a
      // substitute and are left out.
      if (!substitute) f.cid_to_gid = composite_fonts::be16(*data);
    } else {
      // An unreadable map is treated as if there were none.
      f.identity = true;
    }
    PdfFont out = finish_tt(std::move(f));
    auto& tf = std::get<CidTrueTypePdfFont>(out.value);
    // With an identity encoding, no ToUnicode and a substituted program, the codes are glyph
    // numbers of the original font. The table for its family name is then the remaining way to
    // reach characters.
    if (tf.substitute && tf.identity && tf.to_unicode.empty() && name_view.size() >= 8 &&
        name_view.starts_with("Identity")) {
      std::string n = base;
      // Reduces the name to a family key: TimesNewRomanPS-BoldMT is cut at the hyphen, lowered to
      // timesnewromanps and ends as timesnewroman.
      if (const auto cut = n.find_first_of(",-"); cut != std::string::npos) n.resize(cut);
      for (char& c : n)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      // The longer suffix is tested first; otherwise arialpsmt would lose only its mt. The names
      // are already in lower case here, which both tests rely on.
      if (n.size() >= 5 && n.ends_with("psmt")) n.resize(n.size() - 4);
      else if (n.size() >= 3 && (n.ends_with("ps") || n.ends_with("mt"))) n.resize(n.size() - 2);
      for (const auto& [gid, u] : gid_maps::get_gid_to_unicode_map(n)) tf.to_unicode.emplace(gid, u);
    }
    return out;
  }
  // A missing Subtype also ends here, since it was read as an empty string.
  return fail("Unsupported CIDFont subtype: " + subtype);
}

}  // namespace vorn_pdf_reader::font
