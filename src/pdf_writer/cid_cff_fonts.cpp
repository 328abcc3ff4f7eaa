/*
 * Embeds a CIDFont as a CID-keyed CFF program with the PDF objects around it. build_cid_cff_font
 * first tries to cut the used glyphs out of the CFF data in the font's dictionary, through
 * read_source and write_subset. When that fails it runs the font's charstrings to outlines and
 * writes a new program from them, through CidFontGlyphs, outline_charstring and outline_program.
 * Both writers build their dictionaries twice, once to learn the sizes and once with the real
 * offsets, which works because those offsets take five bytes whatever their value. What
 * read_source returns points into the input's bytes, so these must stay alive until the program is
 * written.
 */
#include "pdf_writer/cid_cff_fonts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>

#include "common/numeric.h"
#include "fonts/cff_parser.h"
#include "fonts/type1_charstring.h"
#include "fonts/type2_charstring.h"
#include "graphics/captured_font.h"
#include "pdf_writer/cff_pieces.h"
#include "pdf_writer/font_embedder.h"
#include "pdf_writer/font_refs.h"
#include "pdf_writer/font_tracker.h"
#include "pdf_writer/pdf_writer.h"
#include "pdf_writer/truetype_embed.h"

namespace vorn_pdf_writer {

namespace {
namespace cid_cff {

using cff_pieces::ByteVec;
using cff_pieces::CffIndex;
using cff_pieces::DictEntry;
using Span = std::span<const std::uint8_t>;
using vorn_graphics::FrozenDict;
using vorn_graphics::FrozenValue;
using Kind = FrozenValue::Kind;
using font_embedder::CidCollection;

// DICT operators (12 x as 1200 + x).
constexpr int kCharset = 15, kEncoding = 16, kCharStrings = 17, kPrivate = 18, kSubrs = 19;
constexpr int kFontMatrix = 1207, kRos = 1230, kCidCount = 1234, kFdArray = 1236, kFdSelect = 1237;

// One font dictionary of the FDArray: its entries but Private, its Private
// DICT and the local subroutines that DICT names.
struct FontDict {
  // Kept as raw bytes, so that real numbers, which read_dict does not decode, pass through
  // unchanged.
  std::vector<Span> entries;
  Span private_dict;
  // Their start and end count from the start of private_dict, not of the set.
  std::vector<DictEntry> private_entries;
  // The whole INDEX, count and offsets included; none when the Private DICT names no Subrs.
  std::optional<Span> subrs;
};

// What of one font of a set the written program keeps.
struct Source {
  Span name;
  Span top;
  // Their start and end count from the start of top.
  std::vector<DictEntry> top_entries;
  // The String INDEX is held both ways: its items, to be written again with two strings more, and
  // its bytes, to be copied as they are.
  CffIndex strings;
  Span strings_bytes;
  Span global_subrs;
  CffIndex charstrings;
  // The CID and the font dictionary of each glyph.
  std::vector<std::uint32_t> cid_of_glyph;
  // Parallel to cid_of_glyph. read_source brings the values into the range of fds, so they can be
  // written to FDSelect as they stand.
  std::vector<std::uint8_t> fd_of_glyph;
  std::vector<FontDict> fds;
  bool cid_keyed = false;
};

// Gives the first entry when an operator is repeated. The pointer goes into the vector and holds
// only while that is unchanged.
const DictEntry* find(const std::vector<DictEntry>& entries, int op) {
  for (const DictEntry& e : entries)
    if (e.op == op) return &e;
  return nullptr;
}

// An offset operand that lies inside the data.
std::optional<std::size_t> offset(const std::vector<DictEntry>& entries, int op, std::size_t size,
                                  std::size_t operand = 0) {
  const DictEntry* e = find(entries, op);
  if (!e || e->operands.size() <= operand) return std::nullopt;
  const double v = e->operands[operand];
  // The range is tested before the cast, since a double that does not fit has no defined
  // conversion to an integer. An offset equal to the size is refused too: no table could start
  // there.
  if (!(v >= 0) || v >= static_cast<double>(size)) return std::nullopt;
  return static_cast<std::size_t>(v);
}

// Big-endian, without a bounds check: callers make sure that two bytes are there.
std::uint32_t u16(Span d, std::size_t at) { return (std::uint32_t{d[at]} << 8) | d[at + 1]; }

// The CID (or SID) of each glyph after glyph 0, by the charset's format.
std::optional<std::vector<std::uint32_t>> read_charset(Span d, std::size_t at, std::size_t glyphs) {
  // The table leaves out glyph 0, which is CID 0. There must be at least one glyph, or the
  // subtraction for format 0 would wrap; read_source refuses an empty CharStrings INDEX before it
  // gets here.
  std::vector<std::uint32_t> out{0};
  out.reserve(glyphs);
  if (at >= d.size()) return std::nullopt;
  const std::uint8_t format = d[at++];
  if (format == 0) {
    if ((glyphs - 1) * 2 > d.size() - at) return std::nullopt;
    for (std::size_t g = 1; g < glyphs; ++g, at += 2) out.push_back(u16(d, at));
    return out;
  }
  if (format != 1 && format != 2) return std::nullopt;
  // Formats 1 and 2 are both lists of ranges and differ in the width of the count.
  const std::size_t count_bytes = format == 1 ? 1 : 2;
  while (out.size() < glyphs) {
    if (2 + count_bytes > d.size() - at) return std::nullopt;
    const std::uint32_t first = u16(d, at);
    const std::uint32_t left = format == 1 ? d[at + 2] : u16(d, at + 2);
    at += 2 + count_bytes;
    // The count tells how many glyphs follow the first: first 10 with 3 left gives CIDs 10 to 13.
    // A last range that runs past the glyph count is cut there, and CIDs wrap at 16 bits.
    for (std::uint32_t k = 0; k <= left && out.size() < glyphs; ++k) out.push_back((first + k) & 0xFFFF);
  }
  return out;
}

// The font dictionary of each glyph, by FDSelect format 0 or 3.
std::optional<std::vector<std::uint8_t>> read_fd_select(Span d, std::size_t at, std::size_t glyphs) {
  if (at >= d.size()) return std::nullopt;
  const std::uint8_t format = d[at++];
  if (format == 0) {
    if (glyphs > d.size() - at) return std::nullopt;
    return std::vector<std::uint8_t>(d.begin() + static_cast<std::ptrdiff_t>(at),
                                     d.begin() + static_cast<std::ptrdiff_t>(at + glyphs));
  }
  if (format != 3 || 2 > d.size() - at) return std::nullopt;
  const std::size_t ranges = u16(d, at);
  at += 2;
  // Three bytes for each range, then two for the glyph at which the last range ends.
  if (ranges * 3 + 2 > d.size() - at) return std::nullopt;
  // Glyphs that no range covers keep font dictionary 0.
  std::vector<std::uint8_t> out(glyphs, 0);
  // The ranges follow one another: each glyph is set once at most.
  std::size_t done = 0;
  for (std::size_t r = 0; r < ranges; ++r) {
    const std::size_t first = u16(d, at + 3 * r);
    const std::uint8_t fd = d[at + 3 * r + 2];
    // A range ends where the next one starts. For the last range the same expression lands on the
    // closing glyph number, which stands where another range would.
    const std::size_t next = u16(d, at + 3 * (r + 1));
    if (first < done) return std::nullopt;
    for (std::size_t g = first; g < next && g < glyphs; ++g) out[g] = fd;
    done = std::max(done, next);
  }
  return out;
}

// A Private DICT and the local Subrs INDEX it names.
std::optional<FontDict> read_private(Span cff, const std::vector<DictEntry>& owner) {
  const DictEntry* p = find(owner, kPrivate);
  // The operands are the size and then the offset, which counts from the start of the set.
  if (!p || p->operands.size() != 2) return std::nullopt;
  const double size = p->operands[0], at = p->operands[1];
  if (!(size >= 0) || !(at >= 0) || at > static_cast<double>(cff.size()) ||
      size > static_cast<double>(cff.size()) - at)
    return std::nullopt;
  FontDict fd;
  fd.private_dict = cff.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(size));
  auto entries = cff_pieces::read_dict(fd.private_dict);
  if (!entries) return std::nullopt;
  fd.private_entries = std::move(*entries);
  if (const DictEntry* s = find(fd.private_entries, kSubrs); s && s->operands.size() == 1) {
    // The Subrs offset counts from the start of the Private DICT: a DICT at 2000 with operand 50
    // has its subroutines at 2050.
    const double subrs_at = at + s->operands[0];
    if (!(s->operands[0] >= 0) || subrs_at >= static_cast<double>(cff.size())) return std::nullopt;
    const auto index = cff_pieces::read_index(cff, static_cast<std::size_t>(subrs_at));
    if (!index) return std::nullopt;
    // Offsets inside an INDEX are relative to itself, so its bytes can be copied to another place
    // unchanged.
    fd.subrs = cff.subspan(static_cast<std::size_t>(subrs_at), index->end - static_cast<std::size_t>(subrs_at));
  }
  return fd;
}

// Gathers the parts of one font that write_subset needs. None when a needed part is missing or
// cannot be read; callers then turn to the font's outlines.
std::optional<Source> read_source(Span cff, std::string_view font_name) {
  const auto pick = cff_pieces::pick_cff_font(cff, font_name);
  if (!pick) return std::nullopt;
  Source s;
  const auto [name_at, name_len] = pick->names.items[pick->pick];
  s.name = cff.subspan(name_at, name_len);
  const auto [top_at, top_len] = pick->tops.items[pick->pick];
  s.top = cff.subspan(top_at, top_len);
  auto top = cff_pieces::read_dict(s.top);
  if (!top) return std::nullopt;
  s.top_entries = std::move(*top);
  // No operator gives the place of the String and Global Subr INDEXes. They follow the Top DICT
  // INDEX in turn, so each is found by the end of the one before.
  auto strings = cff_pieces::read_index(cff, pick->tops.end);
  if (!strings) return std::nullopt;
  s.strings = std::move(*strings);
  s.strings_bytes = cff.subspan(pick->tops.end, s.strings.end - pick->tops.end);
  const auto gsubrs = cff_pieces::read_index(cff, s.strings.end);
  if (!gsubrs) return std::nullopt;
  s.global_subrs = cff.subspan(s.strings.end, gsubrs->end - s.strings.end);
  const auto cs_at = offset(s.top_entries, kCharStrings, cff.size());
  if (!cs_at) return std::nullopt;
  auto charstrings = cff_pieces::read_index(cff, *cs_at);
  // At least one charstring is needed, because glyph 0 heads each written program.
  if (!charstrings || charstrings->items.empty()) return std::nullopt;
  s.charstrings = std::move(*charstrings);
  const std::size_t glyphs = s.charstrings.items.size();
  s.cid_keyed = find(s.top_entries, kRos) != nullptr;
  if (!s.cid_keyed) {
    // A name-keyed program: each glyph's index is its CID, under one font
    // dictionary made of the Top DICT's Private.
    s.cid_of_glyph.resize(glyphs);
    for (std::size_t g = 0; g < glyphs; ++g) s.cid_of_glyph[g] = static_cast<std::uint32_t>(g);
    s.fd_of_glyph.assign(glyphs, 0);
    auto fd = read_private(cff, s.top_entries);
    if (!fd) return std::nullopt;
    s.fds.push_back(std::move(*fd));
    return s;
  }
  const auto charset_at = offset(s.top_entries, kCharset, cff.size());
  const auto fd_array_at = offset(s.top_entries, kFdArray, cff.size());
  // A CID-keyed font cannot be cut without its charset, which maps glyphs to CIDs, or its FDArray,
  // which leads to the Private DICTs.
  if (!charset_at || !fd_array_at) return std::nullopt;
  auto cids = read_charset(cff, *charset_at, glyphs);
  if (!cids) return std::nullopt;
  s.cid_of_glyph = std::move(*cids);
  // With no usable FDSelect offset the glyphs share font dictionary 0. An offset that is usable
  // but leads to a bad table fails the whole font.
  if (const auto select_at = offset(s.top_entries, kFdSelect, cff.size())) {
    auto fds = read_fd_select(cff, *select_at, glyphs);
    if (!fds) return std::nullopt;
    s.fd_of_glyph = std::move(*fds);
  } else {
    s.fd_of_glyph.assign(glyphs, 0);
  }
  const auto fd_index = cff_pieces::read_index(cff, *fd_array_at);
  if (!fd_index || fd_index->items.empty()) return std::nullopt;
  for (const auto [at, len] : fd_index->items) {
    const Span dict = cff.subspan(at, len);
    auto entries = cff_pieces::read_dict(dict);
    if (!entries) return std::nullopt;
    auto fd = read_private(cff, *entries);
    // One font dictionary without a readable Private DICT fails the font, even if no used glyph
    // needs it, since the FDArray is written whole.
    if (!fd) return std::nullopt;
    for (const DictEntry& e : *entries)
      if (e.op != kPrivate) fd->entries.push_back(dict.subspan(e.start, e.end - e.start));
    s.fds.push_back(std::move(*fd));
  }
  // A number past the end of the FDArray would name no dictionary in the written program, so it
  // becomes 0.
  for (std::uint8_t& fd : s.fd_of_glyph)
    if (fd >= s.fds.size()) fd = 0;
  return s;
}

void append(ByteVec& out, Span bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
void put16(ByteVec& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
// Undoes read_dict's numbering: 1230 is written as 12 30, while 17 stays one byte.
void put_op(ByteVec& out, int op) {
  if (op >= 1200) {
    out.push_back(12);
    out.push_back(static_cast<std::uint8_t>(op - 1200));
  } else {
    out.push_back(static_cast<std::uint8_t>(op));
  }
}

// Measured by writing to a scratch buffer, since the width of an INDEX's offsets depends on how
// much data it holds.
std::size_t index_size(const std::vector<Span>& items) {
  ByteVec probe;
  cff_pieces::write_index(probe, items);
  return probe.size();
}

// Where each part of the written program starts.
struct Layout {
  // Offsets from the start of the program. They are zero during the first pass, which only
  // measures.
  std::size_t charset = 0, fd_select = 0, charstrings = 0, fd_array = 0;
  // One for each font dictionary, in the order of the FDArray.
  std::vector<std::size_t> privates;
};

// The offsets a CID-keyed Top DICT gives its tables, as five-byte integers
// so that the dictionary's size does not depend on where the tables land.
void put_table_offsets(ByteVec& d, const Layout& at) {
  cff_pieces::put_int5(d, static_cast<std::int64_t>(at.charset));
  put_op(d, kCharset);
  cff_pieces::put_int5(d, static_cast<std::int64_t>(at.charstrings));
  put_op(d, kCharStrings);
  cff_pieces::put_int5(d, static_cast<std::int64_t>(at.fd_array));
  put_op(d, kFdArray);
  cff_pieces::put_int5(d, static_cast<std::int64_t>(at.fd_select));
  put_op(d, kFdSelect);
}

// Called once with an empty layout for the size and once with the final one, so its length must
// not depend on the values in the layout.
ByteVec top_dict(const Source& s, const Layout& at, std::size_t glyphs, std::uint32_t first_new_sid) {
  ByteVec d;
  if (!s.cid_keyed) {
    // ROS first: the two strings added at the end of the String INDEX.
    cff_pieces::put_int5(d, first_new_sid);
    cff_pieces::put_int5(d, first_new_sid + 1);
    cff_pieces::put_int5(d, 0);
    put_op(d, kRos);
    cff_pieces::put_int5(d, static_cast<std::int64_t>(glyphs));
    put_op(d, kCidCount);
  }
  for (const DictEntry& e : s.top_entries) {
    // The old offsets are wrong in the new program and are written again below. Private moves to
    // the font dictionary, and a CID-keyed font has no Encoding. The other entries are copied as
    // bytes.
    if (e.op == kCharset || e.op == kEncoding || e.op == kCharStrings || e.op == kPrivate || e.op == kFdArray ||
        e.op == kFdSelect)
      continue;
    append(d, s.top.subspan(e.start, e.end - e.start));
  }
  put_table_offsets(d, at);
  return d;
}

// A Private DICT with its Subrs, which follow it, at the offset its own
// size makes.
ByteVec private_dict(const FontDict& fd) {
  ByteVec d;
  for (const DictEntry& e : fd.private_entries)
    if (e.op != kSubrs) append(d, fd.private_dict.subspan(e.start, e.end - e.start));
  if (fd.subrs) {
    // The entry written here is five bytes of integer and one of operator. If 40 bytes come before
    // it, the offset is 46, which is also the finished DICT's length, so the subroutines must come
    // right after it.
    cff_pieces::put_int5(d, static_cast<std::int64_t>(d.size() + 6));
    put_op(d, kSubrs);
  }
  return d;
}

// private_size and private_at go into five bytes each, so a call with a place of 0 already has the
// final length.
ByteVec font_dict(const FontDict& fd, std::size_t private_size, std::size_t private_at) {
  ByteVec d;
  for (const Span e : fd.entries) append(d, e);
  cff_pieces::put_int5(d, static_cast<std::int64_t>(private_size));
  cff_pieces::put_int5(d, static_cast<std::int64_t>(private_at));
  put_op(d, kPrivate);
  return d;
}

// Charstrings are copied untouched and call subroutines by number, so the global and local
// subroutines are kept whole. The font dictionaries are all kept too, which leaves their numbers
// valid.
ByteVec write_subset(Span cff, const Source& s, const std::set<std::uint16_t>& cids) {
  // The glyphs kept: glyph 0, then those of the CIDs in CID order.
  std::map<std::uint32_t, std::size_t> glyph_of_cid;
  // When two glyphs claim one CID, the first is taken. Glyph 0 is left out because it is put at
  // the head of the list by itself.
  for (std::size_t g = 1; g < s.cid_of_glyph.size(); ++g) glyph_of_cid.try_emplace(s.cid_of_glyph[g], g);
  std::vector<std::size_t> kept{0};
  // The set is sorted, so the kept CIDs rise, which lets runs of them share one charset range. A
  // CID without a glyph is passed over.
  for (const std::uint16_t c : cids)
    if (const auto it = glyph_of_cid.find(c); c != 0 && it != glyph_of_cid.end()) kept.push_back(it->second);
  // An INDEX counts at most 65535 glyphs.
  if (kept.size() > 0xFFFF) kept.resize(0xFFFF);

  // Format 2: a first CID and the count of those after it, two bytes each. Kept CIDs 0, 5, 6, 7,
  // 20 give the ranges 5 with 2 left and 20 with 0 left; CID 0 is not listed.
  ByteVec charset{2};
  for (std::size_t i = 1; i < kept.size();) {
    std::size_t j = i + 1;
    while (j < kept.size() && s.cid_of_glyph[kept[j]] == s.cid_of_glyph[kept[j - 1]] + 1) ++j;
    put16(charset, s.cid_of_glyph[kept[i]]);
    put16(charset, static_cast<std::uint32_t>(j - i - 1));
    i = j;
  }
  // Format 3: a range starts where the font dictionary changes. Dictionaries 0, 0, 1, 1, 0 give
  // ranges at glyphs 0, 2 and 4, closed by the glyph count 5.
  ByteVec fd_select{3};
  std::vector<std::pair<std::size_t, std::uint8_t>> ranges;
  for (std::size_t g = 0; g < kept.size(); ++g)
    if (ranges.empty() || ranges.back().second != s.fd_of_glyph[kept[g]]) ranges.emplace_back(g, s.fd_of_glyph[kept[g]]);
  put16(fd_select, static_cast<std::uint32_t>(ranges.size()));
  for (const auto& [first, fd] : ranges) {
    put16(fd_select, static_cast<std::uint32_t>(first));
    fd_select.push_back(fd);
  }
  put16(fd_select, static_cast<std::uint32_t>(kept.size()));
  std::vector<Span> glyphs;
  glyphs.reserve(kept.size());
  for (const std::size_t g : kept) {
    const auto [at, len] = s.charstrings.items[g];
    glyphs.push_back(cff.subspan(at, len));
  }
  ByteVec charstrings;
  cff_pieces::write_index(charstrings, glyphs);

  // A name-keyed program gains the registry and ordering strings.
  ByteVec strings;
  // CFF reserves the string numbers 0 to 390 for its standard strings, so a font's own begin at
  // 391. With ten strings already there, the two added ones are 401 and 402.
  const auto first_new_sid = static_cast<std::uint32_t>(391 + s.strings.items.size());
  if (s.cid_keyed) {
    append(strings, s.strings_bytes);
  } else {
    static constexpr std::uint8_t kAdobe[] = {'A', 'd', 'o', 'b', 'e'};
    static constexpr std::uint8_t kIdentity[] = {'I', 'd', 'e', 'n', 't', 'i', 't', 'y'};
    std::vector<Span> items;
    for (const auto [at, len] : s.strings.items) items.push_back(cff.subspan(at, len));
    items.emplace_back(kAdobe);
    items.emplace_back(kIdentity);
    cff_pieces::write_index(strings, items);
  }
  std::vector<ByteVec> privates;
  for (const FontDict& fd : s.fds) privates.push_back(private_dict(fd));
  // Every offset is written in five bytes: the sizes are known before the
  // places.
  std::vector<ByteVec> fds;
  // The place 0 stands in until the layout below is known.
  for (std::size_t i = 0; i < s.fds.size(); ++i) fds.push_back(font_dict(s.fds[i], privates[i].size(), 0));
  std::vector<Span> fd_items(fds.begin(), fds.end());
  const std::size_t fd_array_size = index_size(fd_items);
  const std::vector<Span> name{s.name};
  Layout at;
  const ByteVec probe_top = top_dict(s, at, kept.size(), first_new_sid);
  // The first four bytes are the header. The sums that follow must keep the order in which the
  // parts are appended at the end of this function.
  const std::size_t head = 4 + index_size(name) + index_size({Span(probe_top)});
  at.charset = head + strings.size() + s.global_subrs.size();
  at.fd_select = at.charset + charset.size();
  at.charstrings = at.fd_select + fd_select.size();
  at.fd_array = at.charstrings + charstrings.size();
  std::size_t next = at.fd_array + fd_array_size;
  for (std::size_t i = 0; i < privates.size(); ++i) {
    at.privates.push_back(next);
    // Each Private DICT is followed by its own subroutines before the next one starts, as the
    // offset from private_dict requires.
    next += privates[i].size() + (s.fds[i].subrs ? s.fds[i].subrs->size() : 0);
  }
  for (std::size_t i = 0; i < s.fds.size(); ++i) fds[i] = font_dict(s.fds[i], privates[i].size(), at.privates[i]);
  // The assignments above replaced the buffers that the first spans pointed to, so the spans are
  // taken anew.
  fd_items.assign(fds.begin(), fds.end());

  // Version 1.0, a header of four bytes, and an offset size of four.
  ByteVec out{1, 0, 4, 4};
  cff_pieces::write_index(out, name);
  // Has the length of probe_top, on which the places in the layout rest.
  const ByteVec top = top_dict(s, at, kept.size(), first_new_sid);
  cff_pieces::write_index(out, {Span(top)});
  append(out, strings);
  append(out, s.global_subrs);
  append(out, charset);
  append(out, fd_select);
  append(out, charstrings);
  cff_pieces::write_index(out, fd_items);
  for (std::size_t i = 0; i < privates.size(); ++i) {
    append(out, privates[i]);
    if (s.fds[i].subrs) append(out, *s.fds[i].subrs);
  }
  return out;
}

// What the written font dictionaries tell of a program: each used CID's
// advance in thousandths of text space, and the font's box in the same
// units.
struct Metrics {
  // A CID whose glyph is missing or whose charstring fails has no entry here.
  std::map<std::uint16_t, double> widths;
  // The box that stands when the program cannot be parsed or its outlines have no points.
  std::array<double, 4> bbox{0, 0, 1000, 1000};
};

// Chooses as pick_cff_font does, by name and else the first, so that the metrics are those of the
// font that is cut.
const vorn_fonts::CffFont* font_named(const std::vector<vorn_fonts::CffFont>& fonts, std::string_view name) {
  for (const vorn_fonts::CffFont& f : fonts)
    if (f.name == name) return &f;
  return fonts.empty() ? nullptr : &fonts.front();
}

// The charstrings' widths through the font's matrix: that of the glyph's
// font dictionary when it has one and the Top DICT none of its own.
Metrics cff_metrics(Span cff, std::string_view font_name, const std::set<std::uint16_t>& cids) {
  Metrics m;
  const auto fonts = vorn_fonts::cff_parser::parse_cff(cff);
  const vorn_fonts::CffFont* f = fonts ? font_named(*fonts, font_name) : nullptr;
  if (!f) return m;
  static constexpr std::array<double, 6> kDefault{0.001, 0, 0, 0.001, 0, 0};
  // A Top DICT matrix equal to the default counts as not given. Multiplying the default into a
  // font dictionary's 0.001 would make the widths a thousand times too small.
  const bool top_matrix = f->font_matrix != kDefault;
  const auto scale_of = [&](const vorn_fonts::FdEntry* fd) {
    // Both matrices apply when both are given: 1 in the font dictionary and 0.0005 in the Top DICT
    // make 0.5, so an advance of 1200 becomes 600.
    if (fd && fd->font_matrix) return (*fd->font_matrix)[0] * (top_matrix ? f->font_matrix[0] : 1.0) * 1000.0;
    return f->font_matrix[0] * 1000.0;
  };
  const double top_scale = scale_of(nullptr);
  for (std::size_t i = 0; i < 4; ++i) m.bbox[i] = f->font_bbox[i] * top_scale;
  for (const std::uint16_t cid : cids) {
    std::size_t gid = cid;
    // Without a CID map the CID is the glyph index, as read_source has it for name-keyed fonts.
    // 0xFFFF marks a CID with no glyph: an INDEX holds at most 65535 entries, so the check below
    // drops it.
    if (!f->cid_to_gid.empty()) gid = cid < f->cid_to_gid.size() ? f->cid_to_gid[cid] : 0xFFFF;
    if (gid >= f->charstrings.size()) continue;
    const vorn_fonts::FdEntry* fd = nullptr;
    if (f->is_cid && !f->fd_array.empty()) {
      // Falls back to dictionary 0 for a missing or too large number, in step with read_source.
      const std::size_t i = gid < f->fd_select.size() ? f->fd_select[gid] : 0;
      fd = &f->fd_array[i < f->fd_array.size() ? i : 0];
    }
    // Local subroutines and the default and nominal widths belong to the glyph's font dictionary;
    // those of the font itself serve only when it has none.
    const auto run = vorn_fonts::type2_charstring::execute_type2_charstring(
        f->charstrings[gid], fd ? fd->local_subrs : f->local_subrs, f->global_subrs,
        fd ? fd->default_width_x : f->default_width_x, fd ? fd->nominal_width_x : f->nominal_width_x, true);
    if (run) m.widths[cid] = run->width.x * scale_of(fd);
  }
  return m;
}

// A view of the value's text, not a copy: it must not outlive what the value holds.
std::span<const std::uint8_t> bytes(const FrozenValue& v) {
  const std::string_view t = v.text();
  return {reinterpret_cast<const std::uint8_t*>(t.data()), t.size()};
}

// ---- A CFF program made from a CIDFont's outlines ----

// A Type 2 charstring number: an integer in its shortest form, else 16.16.
void put_number(ByteVec& cs, double v) {
  const double r = std::round(v);
  // A value a rounding error away from an integer is written as that integer. Beyond 32767 the
  // two-byte form has no room, and the fixed-point form below takes over.
  if (std::fabs(v - r) < 1e-7 && std::fabs(r) <= 32767) {
    const int i = static_cast<int>(r);
    if (i >= -107 && i <= 107) {
      cs.push_back(static_cast<std::uint8_t>(i + 139));
    } else if (i >= 108 && i <= 1131) {
      // 1000 becomes 250 124: 1000 - 108 is 892, which is 3 * 256 + 124. The branch for negative
      // numbers writes -1000 as 254 124 in the same way.
      cs.push_back(static_cast<std::uint8_t>(((i - 108) >> 8) + 247));
      cs.push_back(static_cast<std::uint8_t>((i - 108) & 0xFF));
    } else if (i <= -108 && i >= -1131) {
      cs.push_back(static_cast<std::uint8_t>(((-i - 108) >> 8) + 251));
      cs.push_back(static_cast<std::uint8_t>((-i - 108) & 0xFF));
    } else {
      cs.push_back(28);
      cs.push_back(static_cast<std::uint8_t>((i >> 8) & 0xFF));
      cs.push_back(static_cast<std::uint8_t>(i & 0xFF));
    }
    return;
  }
  // The clamp keeps the product within 32 bits. 0.5 becomes 32768, written as 255 0 0 128 0.
  const auto fixed = static_cast<std::uint32_t>(
      static_cast<std::int32_t>(std::llround(std::clamp(v, -32767.0, 32767.0) * 65536.0)));
  cs.push_back(255);
  for (int k = 3; k >= 0; --k) cs.push_back(static_cast<std::uint8_t>(fixed >> (8 * k)));
}

// A point on the grid the charstring's numbers keep exactly.
double on_grid(double v) { return std::round(v * 1024.0) / 1024.0; }

// An outline (already in the program's glyph space) and its advance as a
// Type 2 charstring without hints: moves, lines and curves, each subpath
// closed by the next move.
ByteVec outline_charstring(const vorn_geometry::PsPath& path, double width) {
  ByteVec cs;
  bool width_written = false;
  // A Type 2 charstring gives its advance as an extra number before its first operator, so this
  // must run before the first move, or before endchar in a glyph without one. The number is the
  // advance itself, because the Private DICT of outline_program leaves nominalWidthX at 0.
  const auto lead = [&] {
    if (!width_written) put_number(cs, width);
    width_written = true;
  };
  double cx = 0, cy = 0, sx = 0, sy = 0;
  bool open = false;
  const auto move = [&](double x, double y) {
    lead();
    // The point is rounded, not the difference, so errors do not add up along the path.
    // Differences of such points are multiples of 1/1024, which 16.16 holds exactly as 64 units.
    x = on_grid(x);
    y = on_grid(y);
    put_number(cs, x - cx);
    put_number(cs, y - cy);
    cs.push_back(21);  // rmoveto
    cx = sx = x;
    cy = sy = y;
    open = true;
  };
  const auto to = [&](double& x, double& y) {
    x = on_grid(x);
    y = on_grid(y);
    put_number(cs, x - cx);
    put_number(cs, y - cy);
    cx = x;
    cy = y;
  };
  for (const auto& seg : path) {
    if (const auto* m = std::get_if<vorn_geometry::MoveTo>(&seg)) {
      move(m->x, m->y);
    } else if (const auto* l = std::get_if<vorn_geometry::LineTo>(&seg)) {
      if (!open) move(sx, sy);
      double x = l->x, y = l->y;
      to(x, y);
      cs.push_back(5);  // rlineto
    } else if (const auto* c = std::get_if<vorn_geometry::CurveTo>(&seg)) {
      if (!open) move(sx, sy);
      double x1 = c->x1, y1 = c->y1, x2 = c->x2, y2 = c->y2, x3 = c->x3, y3 = c->y3;
      to(x1, y1);
      to(x2, y2);
      to(x3, y3);
      cs.push_back(8);  // rrcurveto
    } else {
      // closepath: the next segment starts from the subpath's start.
      cx = sx;
      cy = sy;
      open = false;
    }
  }
  // An outline without segments has not written its advance yet.
  lead();
  cs.push_back(14);  // endchar
  return cs;
}

// The box of the points an outline passes through, its curves' control
// points with them.
void add_to_box(const vorn_geometry::PsPath& path, std::optional<std::array<double, 4>>& box) {
  const auto add = [&](double x, double y) {
    // A single NaN or infinite coordinate would spoil the box for the whole font.
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    // The box comes into being with the first point, so that glyphs without any, such as a space,
    // do not pull it towards the origin.
    if (!box) box = std::array<double, 4>{x, y, x, y};
    *box = {std::min((*box)[0], x), std::min((*box)[1], y), std::max((*box)[2], x), std::max((*box)[3], y)};
  };
  for (const auto& seg : path) {
    if (const auto* m = std::get_if<vorn_geometry::MoveTo>(&seg)) add(m->x, m->y);
    else if (const auto* l = std::get_if<vorn_geometry::LineTo>(&seg)) add(l->x, l->y);
    else if (const auto* c = std::get_if<vorn_geometry::CurveTo>(&seg)) {
      add(c->x1, c->y1);
      add(c->x2, c->y2);
      add(c->x3, c->y3);
    }
  }
}

std::optional<std::array<double, 6>> frozen_matrix(const FrozenDict* d) {
  const vorn_graphics::FrozenArray* m = d ? d->array("FontMatrix") : nullptr;
  // Elements after the sixth are ignored; a shorter array or one with a non-number counts as no
  // matrix.
  if (!m || m->size() < 6) return std::nullopt;
  std::array<double, 6> out{};
  for (std::size_t i = 0; i < 6; ++i) {
    if (!(*m)[i].is_number()) return std::nullopt;
    out[i] = (*m)[i].number();
  }
  return out;
}

// The matrix that applies a first and then b, so the order of the arguments matters.
std::array<double, 6> times(const std::array<double, 6>& a, const std::array<double, 6>& b) {
  return {a[0] * b[0] + a[1] * b[2],        a[0] * b[1] + a[1] * b[3],        a[2] * b[0] + a[3] * b[2],
          a[2] * b[1] + a[3] * b[3],        a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
}

std::vector<std::vector<std::uint8_t>> frozen_strings(const FrozenDict* d, std::string_view key) {
  std::vector<std::vector<std::uint8_t>> out;
  const vorn_graphics::FrozenArray* a = d ? d->array(key) : nullptr;
  if (!a) return out;
  out.reserve(a->size());
  for (const FrozenValue& v : *a) {
    // An element that is not a string becomes an empty one rather than being skipped, since
    // charstrings call subroutines by their place in the array.
    const auto b = v.is(Kind::String) ? bytes(v) : Span{};
    out.emplace_back(b.begin(), b.end());
  }
  return out;
}

// One glyph of a CIDFont run by its font dictionary: Type 1 charstrings
// for a dictionary of FontType 1 (a PostScript CIDFontType 0 resource),
// Type 2 ones otherwise. Its outline and advance in the written program's
// space, a thousand units to the glyph space of the CIDFont's matrix.
struct OutlineGlyph {
  vorn_geometry::PsPath path;
  double width = 0;
};

// Looks a charstring up by CID, finds its font dictionary and runs it with that dictionary's
// subroutines. It keeps plain pointers into the CIDFont's dictionary, which must not be null and
// must outlive the object.
class CidFontGlyphs {
 public:
  explicit CidFontGlyphs(const FrozenDict* cidfont)
      : cidfont_(cidfont), charstrings_(cidfont->dict("CharStrings")),
        global_(frozen_strings(cidfont, "_cff_global_subrs")),
        matrix_(frozen_matrix(cidfont).value_or(std::array<double, 6>{1, 0, 0, 1, 0, 0})) {}

  // Tells only that there is a CharStrings dictionary; glyph can still give none for a CID.
  bool usable() const { return charstrings_ != nullptr; }

  std::optional<OutlineGlyph> glyph(std::uint16_t cid) const {
    const FrozenValue* cs = charstrings_ ? charstrings_->get(static_cast<std::int64_t>(cid)) : nullptr;
    if (!cs || !cs->is(Kind::String)) return std::nullopt;
    const FrozenDict* fd = font_dict(cid);
    // Without a font dictionary, the CIDFont's own Private supplies the subroutines and widths.
    const FrozenDict* priv = fd ? fd->dict("Private") : cidfont_->dict("Private");
    const auto subrs = frozen_strings(priv, "Subrs");
    const FrozenValue* type = fd ? fd->get("FontType", Kind::Integer) : nullptr;
    std::expected<vorn_fonts::CharstringResult, std::string> run = std::unexpected(std::string());
    std::array<double, 6> m = matrix_;
    if (type && type->integer == 1) {
      // lenIV is the number of random bytes that lead an encrypted Type 1 charstring, 4 where the
      // Private dictionary does not say. A wrong count would shift the start of the glyph's
      // program.
      const FrozenValue* len_iv = priv ? priv->get("lenIV", Kind::Integer) : nullptr;
      run = vorn_fonts::charstring::execute_charstring(bytes(*cs), subrs,
                                                      len_iv ? static_cast<int>(len_iv->integer) : 4, false);
      // The font dictionary's matrix leads into the CIDFont's glyph space, so it goes first. A
      // scale of 0.001 there, with no matrix on the CIDFont, stays 0.001.
      if (const auto fm = frozen_matrix(fd)) m = times(*fm, matrix_);
    } else {
      const auto number = [&](std::string_view key) {
        const FrozenValue* v = priv ? priv->get(key) : nullptr;
        return v && v->is_number() ? v->number() : 0.0;
      };
      run = vorn_fonts::type2_charstring::execute_type2_charstring(bytes(*cs), subrs, global_,
                                                                  number("defaultWidthX"), number("nominalWidthX"),
                                                                  false);
    }
    if (!run) return std::nullopt;
    // The written program has the default matrix of 0.001, which this undoes: a scale of 0.001
    // becomes 1, and 1/2048 takes 1024 units to 500. The translation is scaled along with the
    // rest.
    for (double& v : m) v *= 1000.0;
    OutlineGlyph g;
    g.path = vorn_geometry::map_path_points(run->path, [&m](double x, double y, double& ox, double& oy) {
      ox = m[0] * x + m[2] * y + m[4];
      oy = m[1] * x + m[3] * y + m[5];
    });
    // The advance is a distance, so the matrix's translation has no part in it.
    g.width = run->width.x * m[0] + run->width.y * m[2];
    return g;
  }

 private:
  const FrozenDict* font_dict(std::uint16_t cid) const {
    const vorn_graphics::FrozenArray* fds = cidfont_->array("_cff_fd_array");
    if (!fds || fds->empty()) return nullptr;
    // Stays 0 when the selection is missing, too short, negative or not an integer.
    std::size_t i = 0;
    if (const vorn_graphics::FrozenArray* select = cidfont_->array("_cff_fd_select"))
      if (cid < select->size() && (*select)[cid].is(Kind::Integer) && (*select)[cid].integer >= 0)
        i = static_cast<std::size_t>((*select)[cid].integer);
    // A null result sends glyph back to the CIDFont's own Private and to Type 2 charstrings.
    if (i >= fds->size() || !(*fds)[i].is(Kind::Dict)) return nullptr;
    return (*fds)[i].dict.get();
  }

  const FrozenDict* cidfont_;
  const FrozenDict* charstrings_;
  std::vector<std::vector<std::uint8_t>> global_;
  std::array<double, 6> matrix_;
};

// A CID-keyed program of the glyphs, CID 0 first and the others in CID
// order: one font dictionary, no subroutines, the default matrix.
ByteVec outline_program(std::string_view name, const CidCollection& collection,
                        const std::vector<std::pair<std::uint16_t, ByteVec>>& glyphs,
                        const std::array<double, 4>& bbox) {
  // The program's only own strings, so their numbers are 391 and 392, as the ROS entry below has
  // them.
  const std::vector<Span> strings{Span(collection.registry), Span(collection.ordering)};
  // Ranges of format 2 as in write_subset. This needs the glyphs in rising CID order with CID 0
  // first, because the loop starts after it.
  ByteVec charset{2};
  for (std::size_t i = 1; i < glyphs.size();) {
    std::size_t j = i + 1;
    while (j < glyphs.size() && glyphs[j].first == glyphs[j - 1].first + 1) ++j;
    put16(charset, glyphs[i].first);
    put16(charset, static_cast<std::uint32_t>(j - i - 1));
    i = j;
  }
  // Format 3 with one range: from glyph 0 on, font dictionary 0. The glyph count added next closes
  // it.
  ByteVec fd_select{3, 0, 1, 0, 0, 0};
  put16(fd_select, static_cast<std::uint32_t>(glyphs.size()));
  std::vector<Span> items;
  for (const auto& [cid, cs] : glyphs) items.emplace_back(cs);
  ByteVec charstrings;
  cff_pieces::write_index(charstrings, items);
  static constexpr std::uint8_t kPrivateDict[] = {139, 20};  // defaultWidthX 0
  const auto top = [&](const Layout& at) {
    ByteVec d;
    cff_pieces::put_int5(d, 391);
    cff_pieces::put_int5(d, 392);
    cff_pieces::put_int5(d, collection.supplement);
    put_op(d, kRos);
    // One more than the highest CID, not the number of glyphs: CIDs 0 and 5 give 6.
    cff_pieces::put_int5(d, glyphs.empty() ? 1 : glyphs.back().first + 1);
    put_op(d, kCidCount);
    for (const double v : bbox) cff_pieces::put_int5(d, static_cast<std::int64_t>(std::round(v)));
    put_op(d, 5);  // FontBBox
    put_table_offsets(d, at);
    return d;
  };
  // The one font dictionary holds just its Private entry. The size is fixed, so only the place
  // changes between the two calls.
  const auto fd = [&](std::size_t private_at) {
    ByteVec d;
    cff_pieces::put_int5(d, sizeof kPrivateDict);
    cff_pieces::put_int5(d, static_cast<std::int64_t>(private_at));
    put_op(d, kPrivate);
    return d;
  };
  const std::vector<Span> name_item{Span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size())};
  Layout at;
  const ByteVec probe = top(at);
  ByteVec empty_index;
  // There are no global subroutines, but their INDEX must still be there, since readers find it by
  // position after the strings. Empty, it is two bytes.
  cff_pieces::write_index(empty_index, {});
  at.charset = 4 + index_size(name_item) + index_size({Span(probe)}) + index_size(strings) + empty_index.size();
  at.fd_select = at.charset + charset.size();
  at.charstrings = at.fd_select + fd_select.size();
  at.fd_array = at.charstrings + charstrings.size();
  const ByteVec probe_fd = fd(0);
  // The Private DICT is the last part, right after the FDArray.
  const std::size_t private_at = at.fd_array + index_size({Span(probe_fd)});
  ByteVec out{1, 0, 4, 4};
  cff_pieces::write_index(out, name_item);
  // Same length as the probe, now with the real offsets.
  const ByteVec top_dict_bytes = top(at);
  cff_pieces::write_index(out, {Span(top_dict_bytes)});
  cff_pieces::write_index(out, strings);
  append(out, empty_index);
  append(out, charset);
  append(out, fd_select);
  append(out, charstrings);
  const ByteVec fd_bytes = fd(private_at);
  cff_pieces::write_index(out, {Span(fd_bytes)});
  append(out, kPrivateDict);
  return out;
}

// The name of the CIDFont's program in its set.
std::string_view program_name(const FrozenDict* cidfont) {
  // FontName is preferred, and CIDFontName is used only when there is none. The same name must go
  // to read_source and cff_metrics, or they could settle on different fonts of a set.
  for (const char* key : {"FontName", "CIDFontName"})
    if (const FrozenValue* v = cidfont->get(key, Kind::Name)) return v->text();
  return {};
}

}  // namespace cid_cff
}  // namespace

namespace font_embedder {

using Kind = vorn_graphics::FrozenValue::Kind;

std::optional<std::vector<std::uint8_t>> subset_cid_cff(std::span<const std::uint8_t> cff, std::string_view font_name,
                                                        const std::set<std::uint16_t>& cids) {
  const auto source = cid_cff::read_source(cff, font_name);
  if (!source) return std::nullopt;
  return cid_cff::write_subset(cff, *source, cids);
}

WidthTable cid_cff_code_widths(const vorn_graphics::FrozenDict* font, const std::set<std::uint16_t>& codes) {
  WidthTable out;
  const FrozenDict* cidfont = get_cidfont_descendant(font);
  if (!cidfont) return out;
  if (const FrozenValue* data = cidfont->get("_CFFData", Kind::String)) {
    const auto cff = cid_cff::bytes(*data);
    const std::string_view name = cid_cff::program_name(cidfont);
    // Tests for the same condition under which build_cid_cff_font cuts the CFF data, so that the
    // widths come from the source the font will be written from. Otherwise the outlines are
    // measured.
    if (cid_cff::read_source(cff, name)) {
      for (const auto& [cid, w] : cid_cff::cff_metrics(cff, name, codes).widths) out[cid] = w;
      return out;
    }
  }
  const cid_cff::CidFontGlyphs source(cidfont);
  if (!source.usable()) return out;
  // A CID whose glyph is missing or fails is left out of the table rather than given 0.
  for (const std::uint16_t cid : codes)
    if (const auto g = source.glyph(cid)) out[cid] = g->width;
  return out;
}

bool has_cid_cff_program(const FontUsage& usage) {
  const FrozenDict* cidfont = get_cidfont_descendant(usage.font());
  // A CIDFont with sfnts carries TrueType data and is not for this path.
  if (!cidfont || cidfont->get("sfnts")) return false;
  if (const FrozenValue* data = cidfont->get("_CFFData", Kind::String))
    if (cid_cff::read_source(cid_cff::bytes(*data), cid_cff::program_name(cidfont))) return true;
  // CFF data that cannot be read does not rule the font out, as long as it has charstrings to run.
  return cid_cff::CidFontGlyphs(cidfont).usable();
}

// None is returned only before the first call on the writer, so a font that cannot be built leaves
// no objects behind.
std::optional<std::uint32_t> build_cid_cff_font(PdfWriter& writer, const FontUsage& usage) {
  const FrozenDict* root = usage.font();
  const FrozenDict* cidfont = get_cidfont_descendant(root);
  if (!cidfont) return std::nullopt;
  const CidCollection collection = cid_collection(cidfont);
  std::optional<std::vector<std::uint8_t>> program;
  cid_cff::Metrics metrics;
  if (const FrozenValue* data = cidfont->get("_CFFData", Kind::String)) {
    const auto cff = cid_cff::bytes(*data);
    const std::string_view name = cid_cff::program_name(cidfont);
    program = subset_cid_cff(cff, name, usage.codes);
    // Measured from the input's data rather than from the subset, with the same name and CIDs.
    if (program) metrics = cid_cff::cff_metrics(cff, name, usage.codes);
  }
  if (!program) {
    // No CFF program to cut: one made of the glyphs' outlines.
    const cid_cff::CidFontGlyphs source(cidfont);
    if (!source.usable()) return std::nullopt;
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> glyphs;
    // A copy, because CID 0 has to be in the program even when the text does not use it, while the
    // W array below goes by the codes in use.
    std::set<std::uint16_t> cids = usage.codes;
    cids.insert(0);
    std::optional<std::array<double, 4>> box;
    for (const std::uint16_t cid : cids) {
      const auto g = source.glyph(cid);
      if (!g) {
        // Glyph 0 cannot be left out, so a missing one becomes an empty glyph of width 0, the two
        // bytes 139 14.
        if (cid == 0) glyphs.emplace_back(0, cid_cff::outline_charstring({}, 0));
        continue;
      }
      glyphs.emplace_back(cid, cid_cff::outline_charstring(g->path, g->width));
      metrics.widths[cid] = g->width;
      cid_cff::add_to_box(g->path, box);
    }
    // With no points at all, as when the text is only spaces, the default box stays.
    if (box) metrics.bbox = *box;
    // The INDEX count has two bytes. With all 65536 CIDs in use, the highest is dropped.
    if (glyphs.size() > 0xFFFF) glyphs.resize(0xFFFF);
    program = cid_cff::outline_program(usage.font_name, collection, glyphs, metrics.bbox);
  }
  // The widths the input gave, else the charstrings'.
  CidWidths widths;
  // A code with neither width is left out of W, so that it takes the DW value.
  for (const std::uint16_t c : usage.codes) {
    if (const auto w = given_width(root, c)) widths.emplace_back(c, *w);
    else if (const auto it = metrics.widths.find(c); it != metrics.widths.end()) widths.emplace_back(c, it->second);
  }
  const FrozenValue* given_dw = root->get("_DefaultWidth");
  // 1000 is also what PDF assumes when a CIDFont has no DW.
  const double dw = given_dw && given_dw->is_number() ? given_dw->number() : 1000.0;

  const std::string subset_font = subset_name(usage);
  const Bytes name(subset_font.begin(), subset_font.end());
  PdfDictEntries file_entries;
  push_entry(file_entries, "Subtype", PdfObj::name("CIDFontType0C"));
  // The objects are made from the inside out, since each needs the number of the one before:
  // program, descriptor, CIDFont, and the Type 0 font last.
  const std::uint32_t file = writer.add_stream(std::move(file_entries), *program, true);
  const std::uint32_t descriptor = build_font_descriptor(writer, subset_font, metrics.bbox, {}, file, root);
  PdfDictEntries cd;
  push_entry(cd, "Type", PdfObj::name("Font"));
  push_entry(cd, "Subtype", PdfObj::name("CIDFontType0"));
  push_entry(cd, "BaseFont", PdfObj::name_bytes(name));
  push_entry(cd, "CIDSystemInfo", collection.system_info());
  push_entry(cd, "FontDescriptor", PdfObj::ref(descriptor));
  push_entry(cd, "DW", width_number(dw));
  // An empty W array would say nothing, so the entry is left out.
  if (!widths.empty()) push_entry(cd, "W", build_w_array(std::move(widths)));
  const std::uint32_t cid_id = writer.alloc_id();
  writer.set_object(cid_id, PdfObj::dict(std::move(cd)));
  const std::optional<std::uint32_t> tounicode = cid_tounicode(writer, usage, collection, {});
  return type0_font_object(writer, font_object_number(writer, usage), name, cid_id, tounicode);
}

}  // namespace font_embedder
}  // namespace vorn_pdf_writer
