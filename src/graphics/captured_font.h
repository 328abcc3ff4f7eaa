#pragma once
// What a device that writes text needs of a font, taken out of the VM when
// the text is shown: the font dictionary's entries that name the program,
// its encoding and its metrics, frozen as plain values. A capture is
// immutable and shared by every text record that uses it, so it outlives
// the restore that frees the dictionary it was taken from.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graphics/font_capture_holder.h"

namespace vorn_graphics {

struct FrozenValue;
using FrozenArray = std::vector<FrozenValue>;

// One value of a frozen dictionary. Strings and names share `bytes`;
// composite values are shared, so dictionaries that shared a sub-dictionary
// in the VM (a scaled font and its original, a CharStrings dictionary) share
// it frozen as well.
struct FrozenValue {
  enum class Kind : std::uint8_t { Other, Integer, Real, Boolean, Name, String, Array, Dict };
  Kind kind = Kind::Other;
  bool boolean = false;
  std::int64_t integer = 0;
  double real = 0;
  std::shared_ptr<const std::string> bytes;
  std::shared_ptr<const FrozenArray> array;
  std::shared_ptr<const FrozenDict> dict;

  bool is(Kind k) const { return kind == k; }
  bool is_number() const { return kind == Kind::Integer || kind == Kind::Real; }
  double number() const { return kind == Kind::Integer ? static_cast<double>(integer) : real; }
  // The bytes of a string or name; empty for any other kind.
  std::string_view text() const { return bytes ? std::string_view(*bytes) : std::string_view(); }
};

// A font read from a PDF file (pdf_reader/content/text_capture.h) is
// frozen as the dictionary the PostScript font operators would make of its
// program, with keys of its own that tell the writer what the input told
// the reader, so that the written file is read as the input was:
// - `_ToUnicodeCMap` (string): the input's ToUnicode CMap, whole; the
//   codes the text records carry are the codes it maps.
// - `_Unicodes` (dictionary by code): the characters of each code (an
//   integer, or an array of integers for a code of several, a ligature's),
//   where no CMap is carried.
// - `_Widths` (dictionary by code): each code's advance in thousandths of
//   text space; `_DefaultWidth` (number) for a composite font's other CIDs.
// - `_CodeGlyphs` (dictionary by code): the glyph index each code of a
//   TrueType font shows, which the written font's cmap maps it to.
// - `_CIDToGIDMap` (string, in a TrueType CIDFont): the glyph index of
//   each CID, two bytes each, big-endian; glyph 0 past its end. Without
//   it each CID is its own glyph.
// - `_NotEmbedded` (boolean): the font has no program and is written as a
//   reference by name.
// - `_EncodingName` (name): the encoding such a font names, one of the
//   encodings every reader holds (WinAnsiEncoding, MacRomanEncoding,
//   MacExpertEncoding), when it gives no differences of its own.
// - `_Descriptor` (dictionary): the flags, box and metrics of the input's
//   font descriptor.
// - `_BaseFont` (name, in a Type 3 font): the input's BaseFont, without a
//   subset's tag.
// - `_FontObject` (integer): the input's font object (0 for a dictionary
//   written in a page's resources): two fonts of one name are two fonts.
struct FrozenDict {
  // Name keys (and string keys, which the font readers treat alike).
  std::map<std::string, FrozenValue, std::less<>> named;
  // Integer keys (a GlyphDirectory's glyph indices).
  std::map<std::int64_t, FrozenValue> numbered;

  const FrozenValue* get(std::string_view key) const {
    const auto it = named.find(key);
    return it == named.end() ? nullptr : &it->second;
  }
  const FrozenValue* get(std::int64_t key) const {
    const auto it = numbered.find(key);
    return it == numbered.end() ? nullptr : &it->second;
  }
  // The value under `key` when it has that kind.
  const FrozenValue* get(std::string_view key, FrozenValue::Kind kind) const {
    const FrozenValue* v = get(key);
    return v && v->is(kind) ? v : nullptr;
  }
  const FrozenDict* dict(std::string_view key) const {
    const FrozenValue* v = get(key, FrozenValue::Kind::Dict);
    return v ? v->dict.get() : nullptr;
  }
  const FrozenArray* array(std::string_view key) const {
    const FrozenValue* v = get(key, FrozenValue::Kind::Array);
    return v ? v->array.get() : nullptr;
  }
  std::size_t size() const { return named.size() + numbered.size(); }
};

namespace frozen_values {

// Whether two frozen dictionaries hold the same: shared parts are compared
// by their pointers first, strings by their bytes.
bool same(const FrozenDict& a, const FrozenDict& b);
bool same_value(const FrozenValue& a, const FrozenValue& b);

// Whether an entry of a font is part of its program, not what a scaled
// copy or a re-encoding changes of it (Encoding, FontName, FontBBox).
bool is_program_key(std::string_view key);

// Digests of frozen values, alike for values that compare alike (`same`,
// `same_value`): values whose digests differ differ, and only those whose
// digests agree need comparing. A dictionary or array kept (`keep`) is
// known by its address from then on, and never read again; whoever keeps
// it keeps it alive.
class FrozenDigests {
 public:
  std::uint64_t of(const FrozenValue& v) const { return value_digest(v, 0); }
  std::uint64_t of(const FrozenDict& d) const { return dict_digest(d, 0); }
  std::uint64_t of(const FrozenArray& a) const { return array_digest(a, 0); }
  // Of a font's program: its program entries (is_program_key) but for
  // what the pieces of one program sent apart differ in, the glyphs of its
  // CharStrings and its Private dictionary's Subrs, of which only the
  // presence counts. Fonts of one program have one such digest.
  std::uint64_t of_program(const FrozenDict& font) const;
  void keep(const FrozenDict* d, std::uint64_t digest) { kept_.emplace(d, digest); }
  void keep(const FrozenArray* a, std::uint64_t digest) { kept_.emplace(a, digest); }

 private:
  std::uint64_t value_digest(const FrozenValue& v, int depth) const;
  std::uint64_t dict_digest(const FrozenDict& d, int depth) const;
  std::uint64_t array_digest(const FrozenArray& a, int depth) const;
  std::unordered_map<const void*, std::uint64_t> kept_;
};

}  // namespace frozen_values

// The fonts one document's pages showed, and what was frozen of the VM to
// capture them. A VM object is known by its place and the save in force
// when it was made: a restore frees only what was made since its save, and
// save ids are never reused, so a place taken again after a restore is
// another key. Each entry keeps the length and the count of writes its
// object had when it was frozen; an object written since is frozen again,
// and a font whose dictionaries or arrays (at any depth) were written
// since is captured again. The strings frozen are watched: after a write
// to any of them in place, every font is captured again.
struct FontCaptures {
  struct Key {
    std::uint32_t entity = 0;
    std::uint32_t save_id = 0;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return std::hash<std::uint64_t>{}(std::uint64_t{k.entity} | (std::uint64_t{k.save_id} << 32));
    }
  };
  // A dictionary or array a capture froze, with its count of writes then.
  struct Part {
    Key key;
    std::uint32_t writes = 0;
    bool array = false;
    bool operator==(const Part&) const = default;
  };
  // A frozen dictionary or array holds while its own count of writes
  // stays, and those of the dictionaries and arrays frozen with it
  // (`beneath`), and no string a capture froze was written since
  // (`string_writes`, the string stores' count of writes to watched
  // strings): the strings are copied, not followed one by one.
  struct Dict {
    std::uint32_t length = 0;
    std::uint32_t writes = 0;
    std::uint64_t string_writes = 0;
    std::shared_ptr<const FrozenDict> frozen;
    std::vector<Part> beneath;
  };
  struct Array {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t writes = 0;
    std::uint64_t string_writes = 0;
    std::shared_ptr<const FrozenArray> frozen;
    std::vector<Part> beneath;
  };
  struct Font {
    std::uint32_t length = 0;
    std::uint32_t writes = 0;
    SharedCapturedFont capture;
    // Every dictionary and array below the font dictionary that the
    // capture froze, and the write counts of the two halves of the
    // dictionary and array stores when they were last found unchanged:
    // while those stay, no dictionary or array needs looking at, and
    // where one half's count moved only that half's parts do.
    // The parts go by store and half: the local dictionaries, the global
    // ones, the local arrays and the global ones, group g from
    // part_groups[g] to part_groups[g + 1]. The entries of dictionaries
    // that share a capture (copies of one font) share their parts.
    std::shared_ptr<const std::vector<Part>> parts;
    std::array<std::size_t, 5> part_groups{};
    std::array<std::uint64_t, 2> dict_writes{};
    std::array<std::uint64_t, 2> array_writes{};
    // The strings it froze are watched: the count of writes to watched
    // strings when it was made.
    std::uint64_t string_writes = 0;
    // The objects the font dictionary held where the capture read it, in
    // the interpreter's words (for each key read: whether it is there, the
    // object, and for a string the save in force when it was made): a
    // dictionary that holds the same objects (a copy made by makefont or
    // scalefont, or re-encoded over the same program) freezes to what this
    // capture froze while its parts hold, and takes it without freezing.
    std::vector<std::uint64_t> source;
    // The font's name as text records carry it, for the FontType it was
    // read for (none yet: -1).
    std::string font_name;
    std::int32_t named_for = -1;
    // Whether the device draws the capture's text in the font it writes,
    // for the FontType it was asked for (none yet: -1).
    bool drawn_as_text = false;
    std::int32_t drawn_for = -1;
    // What every text record of the dictionary reads of it, read at its
    // first show: its FontMatrix (0.001 scale where it has none), and its
    // StrokeWidth where its PaintType is 2. The capture leaves the matrix
    // out, so the array it came from is followed by its write count.
    bool metrics_read = false;
    std::array<double, 6> font_matrix{};
    bool matrix_from_array = false;
    Key matrix_array;
    std::uint32_t matrix_writes = 0;
    bool stroked = false;
    double stroke_width = 0;
  };
  // The interpreter's collection count when the entries above were made:
  // a collection frees rows that later objects take again, with the save
  // id of the one before, so the entries are dropped after each collection.
  std::uint64_t collections = 0;
  std::unordered_map<Key, Dict, KeyHash> dicts;
  std::unordered_map<Key, Array, KeyHash> arrays;
  std::unordered_map<Key, Font, KeyHash> fonts;
  // The entries of `fonts` by a hash of their sources.
  std::unordered_multimap<std::uint64_t, Key> by_source;
  // The entry of `fonts` found last, for the shows in one font that follow
  // each other (entries stay where they are until the table is cleared).
  Font* recent = nullptr;
  Key recent_key;
  // Every capture by its id, for the writer.
  std::unordered_map<std::uint32_t, SharedCapturedFont> by_id;
  // The captures by the digest of what they froze: a font shown again in a
  // dictionary of its own (each page's scaled copy of one font) freezes to
  // what an earlier capture holds, and shares it, so that the store grows
  // little with the pages of a document.
  std::unordered_multimap<std::uint64_t, SharedCapturedFont> by_content;
  // Every dictionary and array frozen below a font, by the digest of what
  // it holds, and the digests themselves: a part frozen again (after a
  // collection emptied the tables by place, or from another object that
  // holds the same) is the one frozen first, so that the captures of one
  // font share their parts and compare by pointers.
  frozen_values::FrozenDigests digests;
  std::unordered_multimap<std::uint64_t, std::shared_ptr<const FrozenDict>> dicts_by_digest;
  std::unordered_multimap<std::uint64_t, std::shared_ptr<const FrozenArray>> arrays_by_digest;

  const CapturedFont* find(std::uint32_t id) const {
    const auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : it->second.get();
  }
  // The part frozen first that holds what `fresh` holds, else `fresh`,
  // kept from now on.
  std::shared_ptr<const FrozenDict> shared_part(std::shared_ptr<const FrozenDict> fresh);
  std::shared_ptr<const FrozenArray> shared_part(std::shared_ptr<const FrozenArray> fresh);
};

}  // namespace vorn_graphics
