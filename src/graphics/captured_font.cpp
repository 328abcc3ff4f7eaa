/*
 * Compares frozen font values, digests them, and uses both to keep one copy of parts that hold the
 * same. The comparison and the digest each walk a value recursively and must agree on what counts
 * as equal, since two equal values with different digests would never be compared. A frozen part
 * passed to `shared_part` is digested first, then compared with the known parts of that digest,
 * and joins the tables only when none matches. The digest of a font's program is worked out apart,
 * leaving out what may differ between pieces of one program.
 */
#include "graphics/captured_font.h"

#include <bit>
#include <functional>

namespace vorn_graphics {

namespace {
namespace frozen_compare {

// Frozen fonts nest a few levels (a font's Private dictionary, its Subrs,
// their strings; a composite font's descendants): values nested deeper
// than this are taken to differ.
constexpr int kMaxCompareDepth = 10;

// Declared ahead because dictionaries and values compare each other recursively.
bool same_value(const FrozenValue& a, const FrozenValue& b, int depth);

bool same_dict(const FrozenDict& a, const FrozenDict& b, int depth) {
  // Tested before the depth limit, so a shared dictionary is equal to itself however deep it lies.
  if (&a == &b) return true;
  // A dictionary within a dictionary adds two to the depth, one for the value and one for the
  // dictionary: the fifth nested one is at 10 and is still compared, the sixth at 12 is taken to
  // differ.
  if (depth > kMaxCompareDepth || a.named.size() != b.named.size() || a.numbered.size() != b.numbered.size())
    return false;
  // Both maps are sorted by key and of equal size, so walking them in step pairs equal keys, and
  // `j` cannot pass its end.
  for (auto i = a.named.begin(), j = b.named.begin(); i != a.named.end(); ++i, ++j)
    if (i->first != j->first || !same_value(i->second, j->second, depth + 1)) return false;
  for (auto i = a.numbered.begin(), j = b.numbered.begin(); i != a.numbered.end(); ++i, ++j)
    if (i->first != j->first || !same_value(i->second, j->second, depth + 1)) return false;
  return true;
}

bool same_value(const FrozenValue& a, const FrozenValue& b, int depth) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case FrozenValue::Kind::Integer: return a.integer == b.integer;
    // A NaN equals a NaN here, and 0.0 equals -0.0; `real_bits` must follow the same rule.
    case FrozenValue::Kind::Real: return a.real == b.real || (a.real != a.real && b.real != b.real);
    case FrozenValue::Kind::Boolean: return a.boolean == b.boolean;
    case FrozenValue::Kind::Name:
    // The first test compares pointers, the second the characters. Null `bytes` read as empty
    // text, so they equal an empty string.
    case FrozenValue::Kind::String: return a.bytes == b.bytes || a.text() == b.text();
    case FrozenValue::Kind::Array: {
      if (a.array == b.array) return true;
      if (!a.array || !b.array || a.array->size() != b.array->size() || depth > kMaxCompareDepth) return false;
      for (std::size_t i = 0; i < a.array->size(); ++i)
        if (!same_value((*a.array)[i], (*b.array)[i], depth + 1)) return false;
      return true;
    }
    case FrozenValue::Kind::Dict:
      if (a.dict == b.dict) return true;
      return a.dict && b.dict && same_dict(*a.dict, *b.dict, depth + 1);
    default: return true;
  }
}

}  // namespace frozen_compare

namespace frozen_digest {

// Frozen values nest a few levels (see kMaxCompareDepth); deeper ones
// all have one digest, which only makes them compared.
constexpr int kMaxDepth = 64;
constexpr std::uint64_t kTooDeep = 0x5d1e'a7c3'9b24'e6f1ULL;
// What each kind of composite starts from.
constexpr std::uint64_t kArray = 0x243f'6a88'85a3'08d3ULL;
constexpr std::uint64_t kDict = 0x1319'8a2e'0370'7344ULL;
constexpr std::uint64_t kProgram = 0xa409'3822'299f'31d0ULL;

// One more value into a digest, the order of values counting.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  // Adding the constant makes even a zero mixed into a zero digest change it. The arithmetic is
  // unsigned, so overflow simply wraps.
  std::uint64_t x = h ^ (v + 0x9e37'79b9'7f4a'7c15ULL + (h << 6) + (h >> 2));
  x ^= x >> 30;
  x *= 0xbf58'476d'1ce4'e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d0'49bb'1331'11ebULL;
  return x ^ (x >> 31);
}

// `std::hash` need only give the same result within one run of the program, so these digests must
// not be stored for another run.
std::uint64_t text(std::string_view s) { return std::hash<std::string_view>{}(s); }

// Reals that compare alike have one digest: both zeros, every NaN.
std::uint64_t real_bits(double r) {
  // -0.0 compares equal to 0 but has its sign bit set, so its raw bits would give it another
  // digest.
  if (r == 0) return 0;
  if (r != r) return 0x7ff8'0000'0000'0000ULL;
  return std::bit_cast<std::uint64_t>(r);
}

}  // namespace frozen_digest
}  // namespace

namespace frozen_values {

bool same(const FrozenDict& a, const FrozenDict& b) { return frozen_compare::same_dict(a, b, 0); }

bool same_value(const FrozenValue& a, const FrozenValue& b) { return frozen_compare::same_value(a, b, 0); }

bool is_program_key(std::string_view key) {
  static constexpr std::string_view kNotProgram[] = {"Encoding", "FontName", "FontBBox"};
  for (const std::string_view k : kNotProgram)
    if (k == key) return false;
  return true;
}

// The kind is mixed in first, so the integer 1 (from 2) and the boolean true (from 4) start from
// different values. A null array or dictionary counts as 0, apart from an empty one, just as
// `same_value` tells them apart.
std::uint64_t FrozenDigests::value_digest(const FrozenValue& v, int depth) const {
  using Kind = FrozenValue::Kind;
  const std::uint64_t kind = frozen_digest::mix(0, static_cast<std::uint64_t>(v.kind) + 1);
  switch (v.kind) {
    case Kind::Integer: return frozen_digest::mix(kind, static_cast<std::uint64_t>(v.integer));
    case Kind::Real: return frozen_digest::mix(kind, frozen_digest::real_bits(v.real));
    case Kind::Boolean: return frozen_digest::mix(kind, v.boolean ? 1 : 0);
    case Kind::Name:
    case Kind::String: return frozen_digest::mix(kind, frozen_digest::text(v.text()));
    case Kind::Array: return frozen_digest::mix(kind, v.array ? array_digest(*v.array, depth + 1) : 0);
    case Kind::Dict: return frozen_digest::mix(kind, v.dict ? dict_digest(*v.dict, depth + 1) : 0);
    default: return kind;
  }
}

std::uint64_t FrozenDigests::array_digest(const FrozenArray& a, int depth) const {
  // A kept array answers from its address alone, so its contents must not change after `keep`.
  if (const auto it = kept_.find(&a); it != kept_.end()) return it->second;
  if (depth > frozen_digest::kMaxDepth) return frozen_digest::kTooDeep;
  std::uint64_t h = frozen_digest::mix(frozen_digest::kArray, a.size());
  for (const FrozenValue& v : a) h = frozen_digest::mix(h, value_digest(v, depth + 1));
  return h;
}

std::uint64_t FrozenDigests::dict_digest(const FrozenDict& d, int depth) const {
  if (const auto it = kept_.find(&d); it != kept_.end()) return it->second;
  if (depth > frozen_digest::kMaxDepth) return frozen_digest::kTooDeep;
  // Both sizes go in before the entries, so one named entry and one numbered entry do not start
  // alike. The maps iterate in key order, so the order of insertion has no effect.
  std::uint64_t h = frozen_digest::mix(frozen_digest::mix(frozen_digest::kDict, d.named.size()), d.numbered.size());
  for (const auto& [key, v] : d.named)
    h = frozen_digest::mix(frozen_digest::mix(h, frozen_digest::text(key)), value_digest(v, depth + 1));
  for (const auto& [key, v] : d.numbered)
    h = frozen_digest::mix(frozen_digest::mix(h, static_cast<std::uint64_t>(key)), value_digest(v, depth + 1));
  return h;
}

std::uint64_t FrozenDigests::of_program(const FrozenDict& font) const {
  // Only the numbered count goes in: a count of named entries would change with an Encoding or
  // FontName that the loop skips.
  std::uint64_t h = frozen_digest::mix(frozen_digest::kProgram, font.numbered.size());
  for (const auto& [key, v] : font.named) {
    if (!is_program_key(key)) continue;
    h = frozen_digest::mix(h, frozen_digest::text(key));
    if (key == "CharStrings") continue;
    // A Private entry that is no dictionary, or a null one, has no entries to pick from and is
    // digested whole.
    if (key != "Private" || !v.is(FrozenValue::Kind::Dict) || !v.dict) {
      h = frozen_digest::mix(h, value_digest(v, 1));
      continue;
    }
    const FrozenDict& p = *v.dict;
    h = frozen_digest::mix(frozen_digest::mix(h, p.named.size()), p.numbered.size());
    for (const auto& [private_key, w] : p.named) {
      h = frozen_digest::mix(h, frozen_digest::text(private_key));
      // The Subrs key is already mixed in, so its presence counts while its contents do not.
      if (private_key != "Subrs") h = frozen_digest::mix(h, value_digest(w, 2));
    }
    for (const auto& [number, w] : p.numbered)
      h = frozen_digest::mix(frozen_digest::mix(h, static_cast<std::uint64_t>(number)), value_digest(w, 2));
  }
  for (const auto& [key, v] : font.numbered)
    h = frozen_digest::mix(frozen_digest::mix(h, static_cast<std::uint64_t>(key)), value_digest(v, 1));
  return h;
}

}  // namespace frozen_values

// `fresh` must not be null. On a match it is dropped and the earlier part returned. Nested parts
// that went through here before are cheap: their digests come from their addresses and they
// compare by pointer.
std::shared_ptr<const FrozenDict> FontCaptures::shared_part(std::shared_ptr<const FrozenDict> fresh) {
  const std::uint64_t digest = digests.of(*fresh);
  // Equal digests do not prove equal contents, so each candidate is compared in full.
  for (auto [it, end] = dicts_by_digest.equal_range(digest); it != end; ++it)
    if (frozen_values::same(*it->second, *fresh)) return it->second;
  // Only a part that stays in the table is kept by address. Keeping a dropped one would let a
  // later dictionary at the same address take its digest.
  digests.keep(fresh.get(), digest);
  dicts_by_digest.emplace(digest, fresh);
  return fresh;
}

std::shared_ptr<const FrozenArray> FontCaptures::shared_part(std::shared_ptr<const FrozenArray> fresh) {
  const std::uint64_t digest = digests.of(*fresh);
  for (auto [it, end] = arrays_by_digest.equal_range(digest); it != end; ++it) {
    const FrozenArray& known = *it->second;
    // The sizes are compared first, so the loop can index both arrays by one counter.
    bool same = known.size() == fresh->size();
    for (std::size_t i = 0; same && i < known.size(); ++i) same = frozen_values::same_value(known[i], (*fresh)[i]);
    if (same) return it->second;
  }
  digests.keep(fresh.get(), digest);
  arrays_by_digest.emplace(digest, fresh);
  return fresh;
}

}  // namespace vorn_graphics
