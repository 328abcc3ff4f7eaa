#pragma once
// Interned PostScript names. Every distinct byte string used as a name is
// stored once and afterwards is its NameId, so comparing names, looking them
// up in dictionaries and caching lookups work on a 32-bit integer. The table
// only grows; the bytes of a name never move, so views returned by `bytes`
// stay valid for the table's life.

#include <cstdint>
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
  std::optional<NameId> find(std::string_view bytes) const;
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
