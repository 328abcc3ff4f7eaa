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
#include "pdf_reader/content/cmap_syntax.h"
#include "pdf_reader/content/code_cover.h"

namespace vorn_pdf_reader {

namespace {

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

// The entries as mappings; a destination written as an array, or as a
// name, maps nothing.
class CMapEntries final : public cmap_syntax::CMapVisitor {
 public:
  CMapEntries(CMapBuild& build, CMapParseContext& ctx, unsigned depth) : b_(build), ctx_(ctx), depth_(depth) {}

  void entry(cmap_syntax::Section section, std::span<const cmap_syntax::CMapOperand> operands) override {
    using cmap_syntax::Section;
    switch (section) {
      case Section::CodeSpaceRange: {
        const cmap_syntax::CMapString& low = operands[0].string;
        const cmap_syntax::CMapString& high = operands[1].string;
        if (!is_string(operands[0]) || !is_string(operands[1]) || low.size == 0 || low.size != high.size) return;
        cmap_space(b_, low.head[0], high.head[0], low.size);
        return;
      }
      case Section::CidChar: return add(CMapOp::Kind::Char, code(operands[0]), code(operands[0]), cid(operands[1]));
      case Section::BfChar:
        return add(CMapOp::Kind::Char, code(operands[0]), code(operands[0]), code(operands[1]));
      case Section::CidRange:
      case Section::BfRange: {
        const cmap_syntax::CMapOperand& start = operands[2];
        const auto value = start.kind == cmap_syntax::OperandKind::String ? code(start) : cid(start);
        return add(CMapOp::Kind::Range, code(operands[0]), code(operands[1]), value);
      }
      case Section::NotDefChar:
      case Section::NotDefRange: return;
    }
  }

  void use_cmap(std::string_view name) override { cmap_use_parent(b_, name, ctx_, depth_); }
  void writing_mode(std::uint8_t mode) override { b_.wmode = mode; }

 private:
  static bool is_string(const cmap_syntax::CMapOperand& o) {
    return o.kind == cmap_syntax::OperandKind::String && o.string.readable;
  }
  static std::optional<std::uint32_t> code(const cmap_syntax::CMapOperand& o) {
    if (o.kind != cmap_syntax::OperandKind::String) return std::nullopt;
    return o.string.value();
  }
  static std::optional<std::uint32_t> cid(const cmap_syntax::CMapOperand& o) { return o.unsigned_value(); }

  void add(CMapOp::Kind kind, std::optional<std::uint32_t> low, std::optional<std::uint32_t> high,
           std::optional<std::uint32_t> value) {
    if (!low || !high || !value || *low > *high) return;
    b_.ops.push_back({kind, *low, *high, *value, 0});
  }

  CMapBuild& b_;
  CMapParseContext& ctx_;
  unsigned depth_;
};

CMap cmap_parse(std::span<const std::uint8_t> bytes, CMapParseContext& ctx, unsigned depth) {
  CMapBuild b;
  CMapEntries entries(b, ctx, depth);
  cmap_syntax::read_cmap_program(bytes, entries);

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
