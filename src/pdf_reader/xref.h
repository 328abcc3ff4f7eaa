#pragma once
// Where each object of a file lies: the cross-reference entries, the
// readers of one section (a classic "xref" table or a cross-reference
// stream), and the assembly of a whole file's table, which follows /Prev
// chains, finds sections no chain reaches and rebuilds the table by
// scanning when nothing usable is found. Every reader works on the borrowed
// file bytes and keeps nothing.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_reader/error.h"
#include "pdf_reader/objects.h"

namespace vorn_pdf_reader {

// One object's place: in the file at an offset, inside an object stream,
// or free.
class XrefEntry {
 public:
  enum class Kind : std::uint8_t { InUse, Compressed, Free };

  XrefEntry() noexcept = default;
  static XrefEntry in_use(std::uint16_t generation, std::uint64_t offset) noexcept {
    return XrefEntry(Kind::InUse, offset, generation);
  }
  static XrefEntry compressed(std::uint32_t stream, std::uint16_t index) noexcept {
    return XrefEntry(Kind::Compressed, stream, index);
  }
  static XrefEntry free_entry() noexcept { return XrefEntry(Kind::Free, 0, 0); }

  Kind kind() const noexcept { return kind_; }
  bool is_in_use() const noexcept { return kind_ == Kind::InUse; }
  bool is_compressed() const noexcept { return kind_ == Kind::Compressed; }
  bool is_free() const noexcept { return kind_ == Kind::Free; }

  // InUse: where the object header begins, and the generation.
  std::uint64_t offset() const noexcept { return a_; }
  std::uint16_t generation() const noexcept { return b_; }
  void set_offset(std::uint64_t offset) noexcept { a_ = offset; }
  // Compressed: the object stream's number and the place in it.
  std::uint32_t stream() const noexcept { return std::uint32_t(a_); }
  std::uint16_t index() const noexcept { return b_; }

  friend bool operator==(const XrefEntry&, const XrefEntry&) = default;

 private:
  XrefEntry(Kind k, std::uint64_t a, std::uint16_t b) noexcept : a_(a), b_(b), kind_(k) {}
  std::uint64_t a_ = 0;
  std::uint16_t b_ = 0;
  Kind kind_ = Kind::Free;
};

static_assert(sizeof(XrefEntry) == 16);

// Why a file's table was not taken from its sections as they stand.
enum class XrefRepair : std::uint8_t {
  None,
  // No usable section: the table was rebuilt by scanning the file.
  Rebuilt,
  // There is no "startxref": the sections were found by searching.
  StartxrefMissing,
  // The number after "startxref" cannot be read: the sections were found
  // by searching.
  StartxrefUnreadable,
  // The offset after "startxref" leads to no section: the sections were
  // found by searching.
  SectionsFoundBySearch,
};

// The table of a whole file: a slot per object number, most of them
// usually absent. It covers object numbers 0 to size() - 1 ("largest
// object number listed, plus one") but stores only the slots that hold an
// entry, so one subsection numbered near 2^32 costs what it lists and a
// walk over the table visits present slots only (absent ones cannot
// resolve).
class XrefTable {
 public:
  PdfDict trailer;
  XrefRepair repair = XrefRepair::None;
  // Objects that no section lists, placed where the scan of the file found
  // their headers.
  std::set<std::uint32_t> found_by_scan;

  // Number of object numbers covered.
  std::uint64_t size() const noexcept { return size_; }
  // Slots holding an entry.
  std::size_t present() const noexcept { return count_; }

  const XrefEntry* get(std::uint32_t num) const noexcept;
  XrefEntry* get(std::uint32_t num) noexcept;
  // Puts the entry into slot `num`, growing the table to cover it.
  void set(std::uint32_t num, XrefEntry e);

  // f(num, entry) for every present slot in ascending object number.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [page, p] : pages_)
      for (std::uint64_t m = p.mask; m != 0; m &= m - 1) {
        const unsigned bit = unsigned(__builtin_ctzll(m));
        f(std::uint32_t(page << kPageBits | bit), p.slots[bit]);
      }
  }
  template <class F>
  void for_each_mut(F&& f) {
    for (auto& [page, p] : pages_)
      for (std::uint64_t m = p.mask; m != 0; m &= m - 1) {
        const unsigned bit = unsigned(__builtin_ctzll(m));
        f(std::uint32_t(page << kPageBits | bit), p.slots[bit]);
      }
  }

 private:
  static constexpr unsigned kPageBits = 6;
  struct Page {
    std::uint64_t mask = 0;  // bit i: slot i holds an entry
    XrefEntry slots[1u << kPageBits];
  };
  std::map<std::uint32_t, Page> pages_;
  std::uint64_t size_ = 0;
  std::size_t count_ = 0;
};

// What one section reader returns: the entries in the order the section
// lists them, and the section's own trailer (for a cross-reference stream,
// the stream's dictionary).
struct XrefSection {
  std::vector<std::pair<std::uint32_t, XrefEntry>> entries;
  PdfDict trailer;
};

// A section with the byte offset at which it was read.
struct PlacedXrefSection {
  XrefSection section;
  std::uint64_t offset = 0;
};

struct ObjHeader {
  std::uint32_t num = 0;
  std::uint16_t gen = 0;
  std::uint64_t offset = 0;
  friend bool operator==(const ObjHeader&, const ObjHeader&) = default;
};

namespace xref {

// What was wrong with a repaired table, for the warning that says so.
std::string_view repair_text(XrefRepair repair) noexcept;

// Object numbers taken from scans of the file stay below this.
inline constexpr std::uint32_t kMaxScannedObjectNumber = 99999;
// Cross-reference streams can inflate a small file into billions of
// entries. One assembly reads at most this many entries and this many
// decoded bytes from them in all; a stream read past that gives the
// entries that fit.
inline constexpr std::size_t kMaxStreamEntries = std::size_t(1) << 23;
inline constexpr std::size_t kMaxStreamBytes = std::size_t(1) << 26;

// The section at or near `offset` (which may be slightly wrong), or the
// error of the last attempt.
[[nodiscard]] PdfResult<XrefSection> parse_xref_section(std::span<const std::uint8_t> data, std::uint64_t offset);
// The classic table whose "xref" keyword is at `offset`.
[[nodiscard]] PdfResult<XrefSection> parse_classic_xref(std::span<const std::uint8_t> data, std::uint64_t offset);
// The cross-reference stream whose object header is at `offset`.
[[nodiscard]] PdfResult<XrefSection> parse_xref_stream(std::span<const std::uint8_t> data, std::uint64_t offset);
// The signed integer at `offset` after white space, and the offset just
// behind its last digit.
[[nodiscard]] PdfResult<std::pair<std::int64_t, std::size_t>> parse_int_at(std::span<const std::uint8_t> data,
                                                                          std::uint64_t offset);
// The strict test for "N G obj" starting exactly at `offset`.
std::optional<ObjHeader> try_parse_obj_header(std::span<const std::uint8_t> data, std::uint64_t offset);

// The table of the whole file; never fails. A number after "startxref"
// that cannot be read is passed over as if there were none.
[[nodiscard]] PdfResult<XrefTable> parse_xref(std::span<const std::uint8_t> data);
// Appends the sections that no /Prev chain reached. `header` is the offset
// of the first "%PDF-" (0 when none), `headers` every one of them.
void discover_orphaned_xref_sections(std::span<const std::uint8_t> data, std::vector<PlacedXrefSection>& sections,
                                     std::set<std::uint64_t>& visited, std::uint64_t header,
                                     std::span<const std::uint64_t> headers);
// The unsigned integer written after the first `key` in the window.
std::optional<std::uint64_t> find_int_after_key(std::span<const std::uint8_t> window, std::string_view key);
// A table made by scanning the file for object headers, and the objects
// packed in the object streams among them; never fails.
XrefTable rebuild_xref_from_scan(std::span<const std::uint8_t> data);

}  // namespace xref
}  // namespace vorn_pdf_reader
