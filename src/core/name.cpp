/*
 * Stores each distinct byte string once and numbers the strings from 0 in the order they are first
 * interned. A hash leads to a slot, the slot to an entry in names_, and the entry to bytes in the
 * chunk arena. Both intern and find_and_remember go through probe, which needs a slot table that
 * exists and has an empty slot, so they test names_ first.
 */
#include "core/name.h"

#include <cstring>

#include "common/fatal.h"
#include "core/hash.h"

namespace vorn_core {
namespace {

constexpr std::size_t kChunkSize = 64 * 1024;
// Longer names get a chunk of their own, so a chunk wastes little.
constexpr std::size_t kOwnChunkFrom = kChunkSize / 4;

}  // namespace

std::size_t NameTable::probe(std::string_view bytes, std::uint64_t h) const {
  const std::size_t mask = slots_.size() - 1;
  // The home slot comes from the half of the hash that the slot keeps: 0x00000403 with 1024 slots
  // gives 3. The mask works because the size is a power of two.
  const auto h32 = static_cast<std::uint32_t>(h >> 32);
  std::size_t i = h32 & mask;
  for (;;) {
    const std::uint64_t s = slots_[i];
    if (s == 0) return i;
    if (static_cast<std::uint32_t>(s >> 32) == h32) {
      const Entry& e = names_[static_cast<std::uint32_t>(s) - 1];
      // The empty name skips memcmp, as its view may hold a null pointer.
      if (e.length == bytes.size() && (bytes.empty() || std::memcmp(e.data, bytes.data(), bytes.size()) == 0))
        return i;
    }
    i = (i + 1) & mask;
  }
}

std::optional<NameId> NameTable::find_and_remember(std::string_view bytes) const {
  if (names_.empty()) return std::nullopt;
  const std::uint64_t h = hash::hash_bytes(bytes.data(), bytes.size());
  const std::uint64_t s = slots_[probe(bytes, h)];
  const NameId id = s == 0 ? kAbsent : static_cast<NameId>(static_cast<std::uint32_t>(s) - 1);
  if (bytes.size() <= kFoundLength) {
    Found& found = found_[found_slot(bytes)];
    found.address = bytes.data();
    found.length = static_cast<std::uint32_t>(bytes.size());
    found.id = id;
    found.names_then = names_.size();
    if (!bytes.empty()) std::memcpy(found.bytes.data(), bytes.data(), bytes.size());
  }
  if (id == kAbsent) return std::nullopt;
  return id;
}

NameId NameTable::intern(std::string_view bytes) {
  if (bytes.size() > UINT32_MAX) vorn_common::fatal("name longer than 4 GiB");
  const std::uint64_t h = hash::hash_bytes(bytes.data(), bytes.size());
  if (!names_.empty()) {
    const std::uint64_t s = slots_[probe(bytes, h)];
    if (s != 0) return static_cast<NameId>(static_cast<std::uint32_t>(s) - 1);
  }
  // The last id given is UINT32_MAX - 2, so id + 1 fits the low half of a slot and no id equals
  // kAbsent.
  if (names_.size() >= UINT32_MAX - 1) vorn_common::fatal("name table full");
  // Keep the load at most one half: probes stay short.
  if ((names_.size() + 1) * 2 > slots_.size()) grow();
  const auto id = static_cast<NameId>(names_.size());
  names_.push_back(Entry{store_bytes(bytes), static_cast<std::uint32_t>(bytes.size())});
  // Probed afresh, since grow may have moved the place found above.
  slots_[probe(bytes, h)] = (h & 0xFFFFFFFF00000000ull) | (static_cast<std::uint64_t>(id) + 1);
  return id;
}

const char* NameTable::store_bytes(std::string_view bytes) {
  if (bytes.empty()) return "";
  // The current chunk stays in use for the shorter names that follow.
  if (bytes.size() >= kOwnChunkFrom) {
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(bytes.size()));
    std::memcpy(chunks_.back().get(), bytes.data(), bytes.size());
    return chunks_.back().get();
  }
  if (chunk_left_ < bytes.size()) {
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunkSize));
    chunk_pos_ = chunks_.back().get();
    chunk_left_ = kChunkSize;
  }
  char* p = chunk_pos_;
  std::memcpy(p, bytes.data(), bytes.size());
  chunk_pos_ += bytes.size();
  chunk_left_ -= bytes.size();
  return p;
}

void NameTable::grow() {
  const std::size_t cap = slots_.empty() ? 1024 : slots_.size() * 2;
  std::vector<std::uint64_t> fresh(cap, 0);
  const std::size_t mask = cap - 1;
  // The names are distinct, so the first empty slot will do.
  for (std::uint64_t s : slots_) {
    if (s == 0) continue;
    std::size_t i = static_cast<std::size_t>(s >> 32) & mask;
    while (fresh[i] != 0) i = (i + 1) & mask;
    fresh[i] = s;
  }
  slots_ = std::move(fresh);
}

}  // namespace vorn_core
