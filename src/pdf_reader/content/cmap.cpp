#include "pdf_reader/content/cmap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <mutex>
#include <string>

#include "common/number_text.h"
#include "common/text.h"
#include "pdf_reader/content/code_cover.h"

namespace vorn_pdf_reader {

namespace {

using vorn_common::trim_unicode_white_space;

// The trimmed lines of the text, one at a time (a list of them would cost
// more than the text itself for a text of empty lines).
class CMapLines {
 public:
  explicit CMapLines(std::string_view text) : text_(text) {}
  bool done() const noexcept { return at_ > text_.size(); }
  std::string_view next() noexcept {
    std::size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) end = text_.size();
    const std::string_view line = trim_unicode_white_space(text_.substr(at_, end - at_));
    at_ = end + 1;
    return line;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

std::optional<std::uint32_t> cmap_decimal(std::string_view token) {
  return vorn_common::parse_int<std::uint32_t>(token);
}

// Mappings are applied only once the code space is known, so that a range
// is expanded over the codes a font can actually produce; a usecmap merge
// keeps its place among them, since it adds only codes not mapped before it.
struct CMapOp {
  enum class Kind : std::uint8_t { Char, Range, Merge } kind;
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  std::uint32_t value = 0;
  std::size_t parent = 0;
};

struct CMapBuild {
  std::vector<CMapOp> ops;
  std::vector<std::shared_ptr<const CMap>> parents;
  std::set<std::string, std::less<>> merged;  // parent names, each merged once
  // Only the first byte and the length of a code-space range matter, so
  // the code lengths are kept as the ranges come.
  std::array<std::uint8_t, 256> lengths{};
  bool has_space = false;
  std::uint8_t wmode = 0;
};

bool cmap_room(const CMap& m) { return m.code_to_cid.size() < cmap::kMaxMappings; }

// The code values text showing can look up, as ascending disjoint
// stretches. Every byte is looked up alone at some point (as a one-byte
// code, or as the one-byte reading a multi-byte code is checked against).
// A first byte no code-space range covers starts a two-byte code, as it
// does for a byte of length 2. A code of n bytes can be cut short by the end
// of its string, down to two bytes, so its shorter prefixes are looked up
// too. Codes longer than four bytes are read into 32 bits and behave as
// four-byte codes.
std::vector<std::pair<std::uint32_t, std::uint32_t>> cmap_reachable(const std::array<std::uint8_t, 256>& lengths) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans{{0, 0xFF}};
  for (unsigned b = 0; b < 256; ++b) {
    const unsigned len = lengths[b] == 0 ? 2 : std::min<unsigned>(lengths[b], 4);
    for (unsigned k = 2; k <= len; ++k) {
      const unsigned shift = 8 * (k - 1);
      const std::uint64_t lo = std::uint64_t(b) << shift;
      spans.emplace_back(std::uint32_t(lo), std::uint32_t(lo + (std::uint64_t(1) << shift) - 1));
    }
  }
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const auto& [lo, hi] : spans) {
    if (!out.empty() && std::uint64_t(out.back().second) + 1 >= lo) {
      out.back().second = std::max(out.back().second, hi);
    } else {
      out.emplace_back(lo, hi);
    }
  }
  return out;
}

// The shortest length over a first byte wins.
void cmap_space(CMapBuild& b, std::uint8_t first_lo, std::uint8_t first_hi, std::size_t size) {
  const auto len = std::uint8_t(std::min<std::size_t>(size, 255));
  for (unsigned c = first_lo; c <= first_hi; ++c) {
    if (b.lengths[c] == 0 || b.lengths[c] > len) b.lengths[c] = len;
  }
  b.has_space = true;
}

void cmap_add_space(CMapBuild& b, std::string_view line) {
  const auto t = cmap::split_cmap_tokens(line);
  if (t.size() < 2) return;
  auto lo = cmap::parse_hex_bytes(t[0]);
  auto hi = cmap::parse_hex_bytes(t[1]);
  if (!lo || !hi || lo->empty() || lo->size() != hi->size()) return;
  cmap_space(b, (*lo)[0], (*hi)[0], lo->size());
}

void cmap_add_char(CMapBuild& b, std::optional<std::pair<std::uint32_t, std::uint32_t>> e) {
  if (e) b.ops.push_back({CMapOp::Kind::Char, e->first, e->first, e->second, 0});
}

void cmap_add_range(CMapBuild& b, std::string_view line) {
  if (auto e = cmap::parse_cidrange_line(line)) {
    const auto [lo, hi, start] = *e;
    if (lo <= hi) b.ops.push_back({CMapOp::Kind::Range, lo, hi, start, 0});
  }
}

std::optional<std::uint8_t> cmap_wmode_value(std::string_view s) {
  return vorn_common::parse_int<std::uint8_t>(s);
}

std::string_view cmap_first_word(std::string_view s) {
  std::size_t end = 0;
  while (end < s.size() && s[end] != ' ' && s[end] != '\t') ++end;
  return s.substr(0, end);
}

// What one parse and its parents share: the chain of names being parsed,
// and the parents already parsed, so that a CMap naming one parent many
// times reads it once.
struct CMapParseContext {
  const CMapLoader& loader;
  std::vector<std::string> active;
  std::map<std::string, std::shared_ptr<const CMap>, std::less<>> done;  // null: not found
};

CMap cmap_parse(std::span<const std::uint8_t> bytes, CMapParseContext& ctx, unsigned depth);

void cmap_use_parent(CMapBuild& b, std::string_view name, CMapParseContext& ctx, unsigned depth) {
  if (name.empty() || !ctx.loader) return;
  // A chain that comes back to a CMap being parsed, or runs too deep, ends
  // as if the parent were not there.
  if (depth + 1 > cmap::kMaxUsecmapDepth) return;
  if (std::find(ctx.active.begin(), ctx.active.end(), name) != ctx.active.end()) return;
  std::shared_ptr<const CMap> parent;
  if (auto it = ctx.done.find(name); it != ctx.done.end()) {
    parent = it->second;
  } else {
    auto data = ctx.loader(name);
    if (data) {
      ctx.active.emplace_back(name);
      parent = std::make_shared<const CMap>(cmap_parse(*data, ctx, depth + 1));
      ctx.active.pop_back();
    }
    ctx.done.emplace(std::string(name), parent);
  }
  if (!parent) return;
  if (!b.has_space) {
    // Longer parent codes come in as two-byte ranges.
    for (unsigned c = 0; c < 256; ++c) {
      const std::uint8_t len = parent->code_lengths[c];
      if (len != 0) cmap_space(b, std::uint8_t(c), std::uint8_t(c), len == 1 ? 1 : 2);
    }
  }
  if (b.wmode == 0) b.wmode = parent->wmode;
  // Merging the same parent again would add nothing: every code it has is
  // mapped after its first merge.
  if (!b.merged.emplace(name).second) return;
  b.ops.push_back({CMapOp::Kind::Merge, 0, 0, 0, b.parents.size()});
  b.parents.push_back(std::move(parent));
}

CMap cmap_parse(std::span<const std::uint8_t> bytes, CMapParseContext& ctx, unsigned depth) {
  const std::string text = vorn_common::lossy_utf8(bytes);
  CMapLines lines(text);
  CMapBuild b;

  // One section of entries: inline between the keywords on this line, or
  // the lines that follow up to the end keyword.
  auto section = [&](std::string_view line, std::string_view begin, std::string_view end, auto&& entry) {
    if (line.find(begin) == std::string_view::npos) return;
    if (auto inl = cmap::extract_inline_data(line, begin, end)) {
      entry(*inl);
    } else if (line.ends_with(begin)) {
      while (!lines.done()) {
        const std::string_view e = lines.next();
        if (e == end) break;
        entry(e);
      }
    }
  };

  while (!lines.done()) {
    const std::string_view line = lines.next();
    if (line.size() >= 7 && line.ends_with("usecmap")) {
      std::string_view name = trim_unicode_white_space(line.substr(0, line.size() - 7));
      if (name.starts_with('/')) name.remove_prefix(1);
      cmap_use_parent(b, name, ctx, depth);
    }
    if (line.starts_with("/WMode")) {
      std::string_view rest = trim_unicode_white_space(line.substr(6));
      if (rest.ends_with("def")) rest = trim_unicode_white_space(rest.substr(0, rest.size() - 3));
      if (auto v = cmap_wmode_value(rest)) b.wmode = *v;
    }
    if (line.size() >= 10 && line.ends_with("/WMode def")) {
      if (auto v = cmap_wmode_value(cmap_first_word(line))) b.wmode = *v;
    }
    if (line.ends_with("begincodespacerange")) {
      while (!lines.done()) {
        const std::string_view e = lines.next();
        if (e == "endcodespacerange") break;
        cmap_add_space(b, e);
      }
    }
    section(line, "begincidchar", "endcidchar",
            [&](std::string_view e) { cmap_add_char(b, cmap::parse_cidchar_line(e)); });
    section(line, "begincidrange", "endcidrange", [&](std::string_view e) { cmap_add_range(b, e); });
    section(line, "beginbfchar", "endbfchar",
            [&](std::string_view e) { cmap_add_char(b, cmap::parse_bfchar_line(e)); });
    section(line, "beginbfrange", "endbfrange", [&](std::string_view e) { cmap_add_range(b, e); });
  }

  CMap out;
  out.wmode = b.wmode;
  out.code_lengths = b.lengths;
  if (!b.has_space) out.code_lengths.fill(2);

  // The last entry for a code wins over every earlier one; a usecmap parent
  // only fills codes that no entry maps (the first parent to have one wins).
  const auto reachable = cmap_reachable(out.code_lengths);
  code_cover::CodeCover cover;
  bool full = false;
  auto put = [&](std::uint32_t code, std::uint32_t cid) {
    if (!cmap_room(out)) {
      full = true;
      return;
    }
    out.code_to_cid.emplace(code, cid);
  };
  for (auto op = b.ops.rbegin(); op != b.ops.rend(); ++op) {
    if (op->kind == CMapOp::Kind::Char) {
      cover.take(op->low, op->low, [&](std::uint32_t c, std::uint32_t) { put(c, op->value); });
    } else if (op->kind == CMapOp::Kind::Range) {
      auto span = std::lower_bound(reachable.begin(), reachable.end(), op->low,
                                   [](const auto& s, std::uint32_t code) { return s.second < code; });
      for (; span != reachable.end() && span->first <= op->high; ++span) {
        const std::uint32_t from = std::max(op->low, span->first);
        const std::uint32_t to = std::min(op->high, span->second);
        cover.take(from, to, [&](std::uint32_t ga, std::uint32_t gb) {
          for (std::uint64_t c = ga; c <= gb && !full; ++c) {
            put(std::uint32_t(c), op->value + std::uint32_t(c - op->low));
          }
        });
      }
    }
  }
  for (const CMapOp& op : b.ops) {
    if (op.kind != CMapOp::Kind::Merge) continue;
    for (const auto& [code, cid] : b.parents[op.parent]->code_to_cid) {
      if (!cmap_room(out)) break;
      out.code_to_cid.try_emplace(code, cid);
    }
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> cmap_read_file(const std::string& path) {
  // Larger than any CMap; also keeps a hostile file from being read whole.
  constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t(64) << 20;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || ec) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFileBytes) return std::nullopt;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  const std::size_t got = data.empty() ? 0 : std::fread(data.data(), 1, data.size(), f);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  data.resize(got);
  return data;
}

}  // namespace

CMap CMap::parse_with_loader(std::span<const std::uint8_t> bytes, const CMapLoader& loader) {
  CMapParseContext ctx{loader, {}, {}};
  return cmap_parse(bytes, ctx, 0);
}

namespace cmap {

std::vector<std::string_view> split_cmap_tokens(std::string_view line) {
  std::vector<std::string_view> out;
  auto sep = [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; };
  std::size_t i = 0;
  while (i < line.size()) {
    if (sep(line[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    if (line[i] == '<') {
      const std::size_t close = line.find('>', i + 1);
      j = close == std::string_view::npos ? line.size() : close + 1;
    } else {
      while (j < line.size() && !sep(line[j]) && line[j] != '<') ++j;
    }
    out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

std::optional<std::uint32_t> parse_hex(std::string_view token) {
  token = trim_unicode_white_space(token);
  if (token.size() < 2 || token.front() != '<' || token.back() != '>') return std::nullopt;
  return vorn_common::parse_hex<std::uint32_t>(token.substr(1, token.size() - 2));
}

std::optional<std::vector<std::uint8_t>> parse_hex_bytes(std::string_view token) {
  token = trim_unicode_white_space(token);
  if (token.size() < 2 || token.front() != '<' || token.back() != '>') return std::nullopt;
  const std::string_view digits = token.substr(1, token.size() - 2);
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  for (std::size_t k = 0; k < digits.size(); k += 2) {
    const int hi = nibble(digits[k]);
    const int lo = k + 1 < digits.size() ? nibble(digits[k + 1]) : 0;
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(std::uint8_t(hi * 16 + lo));
  }
  return out;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_cidchar_line(std::string_view line) {
  const auto t = split_cmap_tokens(line);
  if (t.size() < 2) return std::nullopt;
  const auto code = parse_hex(t[0]);
  const auto cid = cmap_decimal(t[1]);
  if (!code || !cid) return std::nullopt;
  return std::pair{*code, *cid};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_bfchar_line(std::string_view line) {
  const auto t = split_cmap_tokens(line);
  if (t.size() < 2) return std::nullopt;
  const auto code = parse_hex(t[0]);
  const auto value = parse_hex(t[1]);
  if (!code || !value) return std::nullopt;
  return std::pair{*code, *value};
}

std::optional<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> parse_cidrange_line(std::string_view line) {
  const auto t = split_cmap_tokens(line);
  if (t.size() < 3) return std::nullopt;
  const auto lo = parse_hex(t[0]);
  const auto hi = parse_hex(t[1]);
  const auto start = t[2].starts_with('<') ? parse_hex(t[2]) : cmap_decimal(t[2]);
  if (!lo || !hi || !start) return std::nullopt;
  return std::tuple{*lo, *hi, *start};
}

std::optional<std::string_view> extract_inline_data(std::string_view line, std::string_view begin,
                                                    std::string_view end) {
  const std::size_t b = line.find(begin);
  const std::size_t e = line.find(end);
  if (b == std::string_view::npos || e == std::string_view::npos || e < b + begin.size()) return std::nullopt;
  const std::string_view mid = trim_unicode_white_space(line.substr(b + begin.size(), e - b - begin.size()));
  if (mid.empty()) return std::nullopt;
  return mid;
}

bool is_safe_cmap_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || !vorn_common::is_valid_utf8(name)) return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<std::vector<std::uint8_t>> load_predefined_cmap(std::string_view name) {
  if (!is_safe_cmap_name(name)) return std::nullopt;
  const std::string file(name);
  if (const char* dir = std::getenv("VORN_CMAP_DIR"); dir && vorn_common::is_valid_utf8(std::string_view(dir))) {
    if (auto d = cmap_read_file(std::string(dir) + "/" + file)) return d;
  }
  const char* home = std::getenv("HOME");
  if (!home) home = std::getenv("USERPROFILE");
  if (home) {
    if (auto d = cmap_read_file(std::string(home) + "/.local/share/vorn/CMap/" + file)) return d;
  }
  static constexpr std::string_view kDataDirs[] = {
      "/usr/share/poppler/cMap", "/usr/local/share/poppler/cMap", "/opt/homebrew/share/poppler/cMap",
      "/usr/local/opt/poppler-data/share/poppler/cMap"};
  static constexpr std::string_view kCollections[] = {"Adobe-GB1",    "Adobe-CNS1",   "Adobe-Japan1",
                                                      "Adobe-Japan2", "Adobe-Korea1", "Adobe-KR"};
  for (std::string_view dir : kDataDirs) {
    for (std::string_view coll : kCollections) {
      std::string path(dir);
      path += '/';
      path += coll;
      path += '/';
      path += file;
      if (auto d = cmap_read_file(path)) return d;
    }
  }
  static constexpr std::string_view kResourceDirs[] = {"/var/lib/ghostscript/CMap",
                                                       "/usr/share/ghostscript/Resource/CMap",
                                                       "/usr/local/share/ghostscript/Resource/CMap"};
  for (std::string_view dir : kResourceDirs) {
    if (auto d = cmap_read_file(std::string(dir) + "/" + file)) return d;
  }
  return std::nullopt;
}

std::shared_ptr<const CMap> predefined_cmap(std::string_view name) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::shared_ptr<const CMap>> parsed;
  const std::string key(name);
  {
    std::lock_guard lock(mutex);
    if (auto it = parsed.find(key); it != parsed.end()) return it->second;
  }
  auto data = load_predefined_cmap(name);
  if (!data) return nullptr;
  const CMapLoader loader = [](std::string_view n) { return load_predefined_cmap(n); };
  CMapParseContext ctx{loader, {key}, {}};
  auto cm = std::make_shared<const CMap>(cmap_parse(*data, ctx, 0));
  std::lock_guard lock(mutex);
  return parsed.try_emplace(key, std::move(cm)).first->second;
}

}  // namespace cmap
}  // namespace vorn_pdf_reader
