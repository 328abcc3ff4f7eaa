/*
 * Turns a CID into a Unicode value and back through hash maps built on demand from compressed
 * tables linked into the program. A lookup goes from the ordering name to a collection, then to
 * that collection's cached map. The first request inflates the bytes and decodes them in
 * load_table; invert_table flips that result for the other direction. The caches are
 * function-local statics with one flag per collection and direction, and a map does not change
 * once built.
 */
#include "fonts/cid_unicode.h"

#include <array>
#include <mutex>
#include <vector>

#include "codecs/flate.h"

extern "C" {
// Each pair gives the first byte of a table and the address just past its last; bytes_between
// takes the length from the difference.
extern const std::uint8_t vorn_cid_unicode_gb1[];
extern const std::uint8_t vorn_cid_unicode_gb1_end[];
extern const std::uint8_t vorn_cid_unicode_cns1[];
extern const std::uint8_t vorn_cid_unicode_cns1_end[];
extern const std::uint8_t vorn_cid_unicode_japan1[];
extern const std::uint8_t vorn_cid_unicode_japan1_end[];
extern const std::uint8_t vorn_cid_unicode_korea1[];
extern const std::uint8_t vorn_cid_unicode_korea1_end[];
}

namespace vorn_fonts::cid_unicode {

namespace {
namespace cid_unicode_tables {

enum class Collection : std::uint8_t { GB1, CNS1, Japan1, Korea1 };
// Must equal the number of enumerators, whose values index the arrays of maps and flags.
constexpr std::size_t kCollections = 4;

std::optional<Collection> collection(std::string_view ordering) {
  if (ordering == "GB1") return Collection::GB1;
  if (ordering == "CNS1") return Collection::CNS1;
  if (ordering == "Japan1") return Collection::Japan1;
  if (ordering == "Korea1") return Collection::Korea1;
  return std::nullopt;
}

std::span<const std::uint8_t> bytes_between(const std::uint8_t* from, const std::uint8_t* to) {
  return {from, std::size_t(to - from)};
}

std::span<const std::uint8_t> builtin(Collection c) {
  switch (c) {
    case Collection::GB1: return bytes_between(vorn_cid_unicode_gb1, vorn_cid_unicode_gb1_end);
    case Collection::CNS1: return bytes_between(vorn_cid_unicode_cns1, vorn_cid_unicode_cns1_end);
    case Collection::Japan1: return bytes_between(vorn_cid_unicode_japan1, vorn_cid_unicode_japan1_end);
    case Collection::Korea1: return bytes_between(vorn_cid_unicode_korea1, vorn_cid_unicode_korea1_end);
  }
  return {};
}

// The whole stream inflated, or nothing on any error. A table holds at most
// one record per 16-bit CID, which bounds what a damaged one can grow to.
std::optional<std::vector<std::uint8_t>> inflate(std::span<const std::uint8_t> in) {
  // 65,536 records of 4 bytes are 262,144 bytes; the further factor of 4 puts the cap at 1 MiB. It
  // is tested after each append, so out can pass it by at most one 16 KiB buffer.
  constexpr std::size_t kMaxInflated = std::size_t(65536) * 4 * 4;
  vorn_codecs::Inflater inf(vorn_codecs::FlateFormat::Zlib);
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 16384> buf{};
  std::size_t at = 0;
  while (true) {
    const auto r = inf.inflate(in.data() + at, in.size() - at, buf.data(), buf.size());
    at += r.consumed;
    out.insert(out.end(), buf.begin(), buf.begin() + std::ptrdiff_t(r.produced));
    if (out.size() > kMaxInflated) return std::nullopt;
    if (r.status == vorn_codecs::FlateStatus::StreamEnd) return out;
    if (r.status == vorn_codecs::FlateStatus::Error) return std::nullopt;
    // All input taken and nothing produced means the stream was cut short; without this exit the
    // loop would go on with no bytes left to give.
    if (r.status == vorn_codecs::FlateStatus::NeedMore && r.produced == 0 && at >= in.size()) return std::nullopt;
  }
}

struct ForwardTables {
  std::array<CidToUnicode, kCollections> maps;
  std::array<std::once_flag, kCollections> once;
};
struct ReverseTables {
  std::array<UnicodeToCid, kCollections> maps;
  std::array<std::once_flag, kCollections> once;
};

const CidToUnicode& forward_table(Collection c) {
  static ForwardTables t;
  const auto i = std::size_t(c);
  // A table that fails to inflate still counts as done: its map stays empty for the life of the
  // process.
  std::call_once(t.once[i], [&] { t.maps[i] = load_table(builtin(c)); });
  return t.maps[i];
}

const UnicodeToCid& reverse_table(Collection c) {
  static ReverseTables t;
  const auto i = std::size_t(c);
  std::call_once(t.once[i], [&] { t.maps[i] = invert_table(builtin(c)); });
  return t.maps[i];
}

}  // namespace cid_unicode_tables
}  // namespace

CidToUnicode load_table(std::span<const std::uint8_t> compressed) {
  CidToUnicode out;
  const auto raw = cid_unicode_tables::inflate(compressed);
  if (!raw) return out;
  out.reserve(raw->size() / 4);
  // A tail shorter than 4 bytes is dropped. Bytes 22 00 41 00 give CID 34 and U+0041; if a CID
  // comes twice, the later record wins.
  for (std::size_t at = 0; at + 4 <= raw->size(); at += 4) {
    const auto cid = std::uint16_t((*raw)[at] | ((*raw)[at + 1] << 8));
    const auto u = std::uint32_t((*raw)[at + 2] | ((*raw)[at + 3] << 8));
    out.insert_or_assign(cid, u);
  }
  return out;
}

UnicodeToCid invert_table(std::span<const std::uint8_t> compressed) {
  UnicodeToCid out;
  const CidToUnicode fwd = load_table(compressed);
  out.reserve(fwd.size());
  // Where several CIDs share a code point, the first one met stays, in the hash map's unspecified
  // order.
  for (const auto& [cid, u] : fwd) out.try_emplace(u, cid);
  return out;
}

std::span<const std::uint8_t> builtin_table(std::string_view ordering) {
  const auto c = cid_unicode_tables::collection(ordering);
  return c ? cid_unicode_tables::builtin(*c) : std::span<const std::uint8_t>{};
}

std::optional<std::uint32_t> cid_to_unicode(std::string_view ordering, std::uint16_t cid) {
  const auto c = cid_unicode_tables::collection(ordering);
  if (!c) return std::nullopt;
  const CidToUnicode& m = cid_unicode_tables::forward_table(*c);
  if (auto it = m.find(cid); it != m.end()) return it->second;
  // The collections' Latin characters, for tables that lack them.
  switch (*c) {
    case cid_unicode_tables::Collection::GB1:
      // 814 gives 33 and 907 gives 126: printable ASCII without the space, which CID 7716
      // supplies.
      if (cid >= 814 && cid <= 907) return std::uint32_t(cid - 781);
      if (cid == 7716) return 0x20u;
      break;
    case cid_unicode_tables::Collection::CNS1:
    case cid_unicode_tables::Collection::Korea1:
      if (cid >= 1 && cid <= 94) return std::uint32_t(cid + 31);
      break;
    case cid_unicode_tables::Collection::Japan1:
      if (cid >= 231 && cid <= 324) return std::uint32_t(cid - 199);
      break;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> unicode_to_cid(std::string_view ordering, std::uint32_t unicode) {
  const auto c = cid_unicode_tables::collection(ordering);
  if (!c) return std::nullopt;
  const UnicodeToCid& m = cid_unicode_tables::reverse_table(*c);
  // The Latin ranges of cid_to_unicode have no counterpart here, so a CID known only through them
  // is not found from its character.
  if (auto it = m.find(unicode); it != m.end()) return it->second;
  return std::nullopt;
}

}  // namespace vorn_fonts::cid_unicode
