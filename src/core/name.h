#pragma once
// Interned PostScript names. Every distinct byte string used as a name is
// stored once and afterwards is its NameId, so comparing names, looking them
// up in dictionaries and caching lookups work on a 32-bit integer. The table
// only grows; the bytes of a name never move, so views returned by `bytes`
// stay valid for the table's life.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/object.h"

namespace vorn_core {

class NameTable {
 public:
  NameTable() = default;
  NameTable(const NameTable&) = delete;
  NameTable& operator=(const NameTable&) = delete;
  NameTable(NameTable&&) noexcept = default;
  NameTable& operator=(NameTable&&) noexcept = default;

  // The inline members below are templates, their parameter types taken
  // from their defaults and never deduced, only so that a source that never
  // calls them does not make the span's and the optional's members.

  // The id of the byte string, added first when it is new.
  NameId intern(std::string_view bytes);
  template <class Bytes = std::span<const std::uint8_t>>
  NameId intern(std::type_identity_t<Bytes> bytes) {
    return intern(as_chars(bytes));
  }

  // The id without adding: nothing when the bytes were never interned.
  // The operators look names up by the same literal keys again and again:
  // a question asked before at the same address is answered by comparing
  // the bytes with the name it found then, without hashing them.
  std::optional<NameId> find(std::string_view bytes) const {
    const Found& f = found_[found_slot(bytes)];
    if (f.address == bytes.data() && f.length == bytes.size() && same_short_bytes(f.bytes.data(), bytes.data(), f.length) &&
        (f.id != kAbsent || f.names_then == names_.size())) {
      if (f.id == kAbsent) return std::nullopt;
      return f.id;
    }
    return find_and_remember(bytes);
  }
  template <class Bytes = std::span<const std::uint8_t>>
  std::optional<NameId> find(std::type_identity_t<Bytes> bytes) const {
    return find(as_chars(bytes));
  }

  // The bytes of an id; nothing for an id the table did not give.
  template <class View = std::string_view>
  std::optional<View> bytes(NameId id) const {
    if (id >= names_.size()) return std::nullopt;
    return View(names_[id].data, names_[id].length);
  }

  std::size_t size() const noexcept { return names_.size(); }

 private:
  struct Entry {
    const char* data;
    std::uint32_t length;
  };

  template <class Bytes>
  static std::string_view as_chars(const Bytes& b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  }
  // Slot index of the bytes, or of the empty slot where they belong.
  std::size_t probe(std::string_view bytes, std::uint64_t h) const;
  const char* store_bytes(std::string_view bytes);
  void grow();

  std::vector<Entry> names_;
  // What find() answered for short byte strings, by the address it was
  // given them at, with a copy of the bytes to tell whether the same ones
  // are asked for again (a table belongs to one interpreter, on one
  // thread). An absent name stays absent while the table holds as many
  // names as then.
  static constexpr std::size_t kFoundLength = 24;
  static constexpr NameId kAbsent = ~NameId{0};
  struct Found {
    const char* address = nullptr;
    std::uint32_t length = 0;
    NameId id = kAbsent;
    std::size_t names_then = 0;
    std::array<char, kFoundLength> bytes{};
  };
  static constexpr std::size_t kFoundSlots = 64;
  mutable std::array<Found, kFoundSlots> found_{};
  // The top 6 bits of a 64-bit product of the address pick the slot.
  static std::size_t found_slot(std::string_view bytes) noexcept {
    return static_cast<std::size_t>(((reinterpret_cast<std::uintptr_t>(bytes.data()) + bytes.size()) *
                                     std::uint64_t{0x9E3779B97F4A7C15}) >> 58);
  }
  // Whether the first n bytes (at most kFoundLength) of both are the same,
  // read a word at a time, the words overlapping rather than reading past n.
  static bool same_short_bytes(const char* a, const char* b, std::size_t n) noexcept {
    const auto word = [](const char* p) {
      std::uint64_t w;
      std::memcpy(&w, p, sizeof w);
      return w;
    };
    const auto half = [](const char* p) {
      std::uint32_t w;
      std::memcpy(&w, p, sizeof w);
      return w;
    };
    if (n >= 8)
      return word(a) == word(b) && word(a + n - 8) == word(b + n - 8) && (n <= 16 || word(a + 8) == word(b + 8));
    if (n >= 4) return half(a) == half(b) && half(a + n - 4) == half(b + n - 4);
    for (std::size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  std::optional<NameId> find_and_remember(std::string_view bytes) const;
  // Open addressing, linear probing: the low 32 bits hold id + 1 (0 is an
  // empty slot), the high 32 bits the high half of the name's hash, which
  // also picks the home slot; a probe compares bytes only when the hashes
  // agree, and growing never rehashes bytes.
  std::vector<std::uint64_t> slots_;
  // Chunked byte arena: chunks never move once allocated.
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* chunk_pos_ = nullptr;
  std::size_t chunk_left_ = 0;
};

}  // namespace vorn_core
