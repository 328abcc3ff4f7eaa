#include "pdf_reader/content/to_unicode.h"

#include <string>

#include "common/number_text.h"
#include "common/text.h"
#include "pdf_reader/content/code_cover.h"

namespace vorn_pdf_reader::font {

namespace {

using vorn_common::trim_unicode_white_space;

namespace unicode_maps {

std::optional<std::uint32_t> code(std::string_view token) { return vorn_common::parse_hex<std::uint32_t>(token); }

bool all_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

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

}  // namespace unicode_maps
}  // namespace

std::vector<std::string_view> extract_hex_tokens(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = line.find('<', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = line.find('>', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view t = trim_unicode_white_space(line.substr(open + 1, close - open - 1));
    if (!t.empty()) out.push_back(t);
    at = close + 1;
  }
  return out;
}

std::optional<std::uint32_t> hex_to_unicode(std::string_view digits) {
  struct Ligature {
    std::string_view units;
    std::uint32_t cp;
  };
  static constexpr Ligature kLigatures[] = {
      {"00660066", 0xFB00}, {"00660069", 0xFB01},     {"0066006C", 0xFB02},     {"006600660069", 0xFB03},
      {"00660066006C", 0xFB04}, {"017F0074", 0xFB05}, {"00730074", 0xFB06}};
  if (digits.size() == 8 || digits.size() == 12) {
    for (const Ligature& l : kLigatures) {
      if (digits == l.units) return l.cp;
    }
  }
  if (digits.size() > 4) {
    const std::string_view first = digits.substr(0, 4);
    if (!unicode_maps::all_hex(first)) return std::nullopt;
    return vorn_common::parse_hex<std::uint32_t>(first);
  }
  return vorn_common::parse_hex<std::uint32_t>(digits);
}

ToUnicodeMap parse_to_unicode(std::span<const std::uint8_t> bytes) {
  const std::string text = vorn_common::lossy_utf8(bytes);
  const std::string_view all(text);
  std::vector<unicode_maps::Entry> entries;
  bool in_bfchar = false;
  bool in_bfrange = false;
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t end = all.find('\n', at);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view line = trim_unicode_white_space(all.substr(at, end - at));
    at = end + 1;

    if (line.size() >= 11 && line.ends_with("beginbfchar")) {
      in_bfchar = true;
      continue;
    }
    if (line.size() >= 12 && line.ends_with("beginbfrange")) {
      in_bfrange = true;
      continue;
    }
    if (line == "endbfrange") in_bfrange = false;
    if (line == "endbfchar") in_bfchar = false;

    if (in_bfchar) {
      const auto t = extract_hex_tokens(line);
      if (t.size() >= 2) {
        const auto code = unicode_maps::code(t[0]);
        const auto value = hex_to_unicode(t[1]);
        if (code && value) entries.push_back({*code, *code, *code, *value});
      }
    }
    if (in_bfrange) {
      const std::size_t bracket = line.find('[');
      if (bracket == std::string_view::npos) {
        const auto t = extract_hex_tokens(line);
        if (t.size() >= 3) {
          const auto lo = unicode_maps::code(t[0]);
          const auto hi = unicode_maps::code(t[1]);
          const auto start = hex_to_unicode(t[2]);
          if (lo && hi && start && *lo <= *hi) {
            // The last 65536 codes of a range give every key its final value.
            const std::uint64_t first = *hi - *lo >= 0x10000 ? std::uint64_t(*hi) - 0xFFFF : *lo;
            entries.push_back({first, *hi, *lo, *start});
          }
        }
      } else {
        const auto head = extract_hex_tokens(line.substr(0, bracket));
        if (head.size() >= 2) {
          const auto lo = unicode_maps::code(head[0]);
          const auto hi = unicode_maps::code(head[1]);
          std::string_view tail = line.substr(bracket + 1);
          if (const std::size_t close = tail.find(']'); close != std::string_view::npos) tail = tail.substr(0, close);
          const auto dests = extract_hex_tokens(tail);
          if (lo && hi) {
            for (std::size_t i = 0; i < dests.size() && std::uint64_t(*lo) + i <= *hi; ++i) {
              if (auto v = hex_to_unicode(dests[i])) {
                const std::uint64_t code = std::uint64_t(*lo) + i;
                entries.push_back({code, code, std::uint32_t(code), *v});
              }
            }
          }
        }
      }
    }
  }
  return unicode_maps::map_from_entries(entries);
}

}  // namespace vorn_pdf_reader::font
