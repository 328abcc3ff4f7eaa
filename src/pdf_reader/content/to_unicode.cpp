#include "pdf_reader/content/to_unicode.h"

#include <algorithm>
#include <array>
#include <vector>

#include "fonts/glyph_names.h"
#include "pdf_reader/content/cmap_syntax.h"
#include "pdf_reader/content/code_cover.h"

namespace vorn_pdf_reader::font {

namespace {

namespace unicode_maps {

// One entry: codes first..last (at most 65536 of them) get start + (code -
// low). A bfchar entry is a range of one code.
struct Entry {
  std::uint64_t first;
  std::uint64_t last;
  std::uint32_t low;
  std::uint32_t start;
};

// Keys keep the low 16 bits of their codes and later entries replace
// earlier ones; the entries are applied last to first, each to the keys no
// later entry has set.
ToUnicodeMap map_from_entries(const std::vector<Entry>& entries) {
  ToUnicodeMap map;
  code_cover::CodeCover cover;
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    const std::uint32_t k0 = std::uint32_t(e->first & 0xFFFF);
    const std::uint64_t n = e->last - e->first + 1;
    auto fill = [&](std::uint32_t a, std::uint32_t b) {
      for (std::uint32_t k = a; k <= b; ++k) {
        const std::uint64_t code = e->first + ((k - k0) & 0xFFFF);
        map.emplace(std::uint16_t(k), e->start + std::uint32_t(code - e->low));
      }
    };
    if (k0 + n - 1 <= 0xFFFF) {
      cover.take(k0, std::uint32_t(k0 + n - 1), fill);
    } else {
      cover.take(k0, 0xFFFF, fill);
      cover.take(0, std::uint32_t(k0 + n - 1 - 0x10000), fill);
    }
  }
  return map;
}

// The bf entries of the program; an entry that does not read maps nothing.
class Entries final : public cmap_syntax::CMapVisitor {
 public:
  std::vector<Entry> list;

  void entry(cmap_syntax::Section section, std::span<const cmap_syntax::CMapOperand> operands) override {
    if (section == cmap_syntax::Section::BfChar) {
      const auto code = code_of(operands[0]);
      const auto value = unicode_of(operands[1]);
      if (code && value) list.push_back({*code, *code, *code, *value});
    } else if (section == cmap_syntax::Section::BfRange) {
      const auto lo = code_of(operands[0]);
      const auto hi = code_of(operands[1]);
      if (!lo || !hi || *lo > *hi) return;
      const cmap_syntax::CMapOperand& destination = operands[2];
      if (destination.kind == cmap_syntax::OperandKind::Array) {
        // One destination per code from the low one, as far as both go.
        for (std::size_t i = 0; i < destination.elements.size() && std::uint64_t(*lo) + i <= *hi; ++i) {
          if (const auto v = unicode_of(destination.elements[i])) {
            const std::uint64_t code = std::uint64_t(*lo) + i;
            list.push_back({code, code, std::uint32_t(code), *v});
          }
        }
      } else if (const auto start = unicode_of(destination)) {
        // The last 65536 codes of a range give every key its final value.
        const std::uint64_t first = *hi - *lo >= 0x10000 ? std::uint64_t(*hi) - 0xFFFF : *lo;
        list.push_back({first, *hi, *lo, *start});
      }
    }
  }

 private:
  static std::optional<std::uint32_t> code_of(const cmap_syntax::CMapOperand& o) {
    if (o.kind != cmap_syntax::OperandKind::String) return std::nullopt;
    return o.string.value();
  }
  static std::optional<std::uint32_t> unicode_of(const cmap_syntax::CMapString& s) {
    if (!s.readable) return std::nullopt;
    return destination_unicode(s.kept());
  }
  static std::optional<std::uint32_t> unicode_of(const cmap_syntax::CMapOperand& o) {
    if (o.kind != cmap_syntax::OperandKind::String) return std::nullopt;
    return unicode_of(o.string);
  }
};

}  // namespace unicode_maps
}  // namespace

std::optional<std::uint32_t> destination_unicode(std::span<const std::uint8_t> units) {
  // The letters of a Latin ligature (all below U+FFFF, one unit each)
  // are the value of the ligature's character.
  for (const vorn_fonts::agl::Ligature& l : vorn_fonts::agl::latin_ligatures()) {
    bool same = units.size() == 2 * l.letters.size();
    for (std::size_t i = 0; same && i < l.letters.size(); ++i)
      same = units[2 * i] == (l.letters[i] >> 8) && units[2 * i + 1] == (l.letters[i] & 0xFF);
    if (same) return l.character;
  }
  if (units.empty()) return std::nullopt;
  if (units.size() == 1) return units[0];
  return std::uint32_t(units[0]) << 8 | units[1];
}

ToUnicodeMap parse_to_unicode(std::span<const std::uint8_t> bytes) {
  unicode_maps::Entries entries;
  cmap_syntax::read_cmap_program(bytes, entries);
  return unicode_maps::map_from_entries(entries.list);
}

}  // namespace vorn_pdf_reader::font
