#include "fonts/system_fonts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <span>
#include <string_view>

#include "common/text.h"
#include "fonts/font_probe.h"
#include "fonts/system_fonts_cache.h"
#include "fonts/truetype.h"

namespace vorn_fonts {

namespace fs = std::filesystem;

namespace {

namespace font_file_index {

using Bytes = std::vector<std::uint8_t>;
using Span = std::span<const std::uint8_t>;

std::optional<Bytes> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool starts_with(Span d, std::string_view tag) {
  return d.size() >= tag.size() && std::memcmp(d.data(), tag.data(), tag.size()) == 0;
}

std::uint32_t u32(Span d, std::uint64_t pos) { return truetype::read_u32(d, static_cast<std::size_t>(pos)); }

bool table_inside(Span d, std::uint64_t offset, std::uint64_t length) {
  return truetype::detail::fits(d, offset, length);
}

// ---- probes by kind of file ----

std::vector<std::string> probe_sfnt(Span d) {
  if (d.size() < 12) return {};
  if (starts_with(d, "OTTO")) {
    if (const auto cff = truetype::find_table(d, "CFF "); cff && table_inside(d, cff->offset, cff->length)) {
      if (auto n = system_fonts::extract_ps_name_from_cff_table(d.subspan(cff->offset, cff->length),
                                                                CffNameUtf8::Strict))
        return {*n};
    }
  }
  if (auto n = system_fonts::extract_ps_name_from_name_table(d)) return {*n};
  return {};
}

// The name of one font of a collection whose header starts at `offset`:
// its own name table's, since the fonts of a CFF collection share one CFF
// table and with it one name (every region of a CJK collection would
// otherwise be entered as the first); the CFF name serves a font without
// a usable name table.
std::optional<std::string> collection_font_name(Span d, std::uint64_t offset) {
  const std::uint16_t num_tables = truetype::detail::read_u16(d, static_cast<std::size_t>(offset + 4));
  const bool cff_font = starts_with(d.subspan(static_cast<std::size_t>(offset)), "OTTO");
  // Each table is read once, the first record of its tag: a damaged font
  // that lists a table thousands of times is not read thousands of times.
  std::optional<std::string> cff_name;
  bool cff_read = !cff_font, name_read = false;
  for (std::uint64_t i = 0; i < num_tables && !(cff_read && name_read); ++i) {
    const std::uint64_t rec = offset + 12 + 16 * i;
    if (!table_inside(d, rec, 16)) break;
    const std::string_view tag(reinterpret_cast<const char*>(d.data() + rec), 4);
    const std::uint64_t t_off = u32(d, rec + 8), t_len = u32(d, rec + 12);
    if (!table_inside(d, t_off, t_len)) continue;
    const Span table = d.subspan(static_cast<std::size_t>(t_off), static_cast<std::size_t>(t_len));
    if (!cff_read && tag == "CFF " && t_len >= 4) {
      cff_read = true;
      cff_name = system_fonts::extract_ps_name_from_cff_table(table, CffNameUtf8::ReplaceInvalid);
      continue;
    }
    if (!name_read && tag == "name") {
      name_read = true;
      if (auto n = system_fonts::extract_ps_name_from_name_table_data(table)) return n;
    }
  }
  return cff_name;
}

std::vector<std::string> probe_collection(Span d) {
  std::vector<std::string> names;
  if (d.size() < 13 || !starts_with(d, "ttcf")) return names;
  const std::uint64_t num_fonts = u32(d, 8);
  const std::uint64_t room = (d.size() - 12) / 4;
  for (std::uint64_t i = 0; i < num_fonts && i < room; ++i) {
    const std::uint64_t offset = u32(d, 12 + 4 * i);
    if (!table_inside(d, offset, 12)) continue;
    if (truetype::detail::read_u16(d, static_cast<std::size_t>(offset + 4)) == 0) continue;
    if (auto n = collection_font_name(d, offset)) names.push_back(std::move(*n));
  }
  return names;
}

// Lines of a Type 1 text file, as far as the first 4096 bytes reach; the
// first line that names the font decides.
constexpr std::size_t kTextHeaderBytes = 4096;
// A longer line cannot hold a font's name line; it is cut rather than
// read without end.
constexpr std::size_t kMaxLine = 65536;

std::vector<std::string> probe_type1_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::size_t before = 0;
  std::string line;
  while (before < kTextHeaderBytes) {
    line.clear();
    bool ended = false;
    char c = 0;
    while (line.size() < kMaxLine && in.get(c)) {
      line.push_back(c);
      if (c == '\n') {
        ended = true;
        break;
      }
    }
    if (in.bad()) return {};
    if (line.empty()) return {};
    if (!vorn_common::is_valid_utf8(std::string_view(line))) return {};
    if (auto n = system_fonts::parse_fontname_line(line)) return {*n};
    if (!ended && !in) return {};
    before += line.size();
  }
  return {};
}

std::vector<std::string> probe_pfb(Span d) {
  if (d.size() < 6) return {};
  std::string text;
  std::uint64_t pos = 0;
  while (pos + 6 <= d.size()) {
    if (d[pos] != 128) break;
    const std::uint8_t type = d[pos + 1];
    const std::uint64_t len = static_cast<std::uint64_t>(d[pos + 2]) | (static_cast<std::uint64_t>(d[pos + 3]) << 8) |
                              (static_cast<std::uint64_t>(d[pos + 4]) << 16) |
                              (static_cast<std::uint64_t>(d[pos + 5]) << 24);
    if (type == 3) break;
    if (type == 1) {
      const std::uint64_t start = pos + 6;
      const std::uint64_t end = std::min<std::uint64_t>(d.size(), start + len);
      text.append(reinterpret_cast<const char*>(d.data() + start), static_cast<std::size_t>(end - start));
      const std::string lines = vorn_common::lossy_utf8(std::string_view(text));
      std::size_t from = 0;
      while (from <= lines.size()) {
        std::size_t nl = lines.find('\n', from);
        if (nl == std::string::npos) nl = lines.size();
        std::string_view l(lines.data() + from, nl - from);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        if (auto n = system_fonts::parse_fontname_line(l)) return {*n};
        from = nl + 1;
      }
      if (text.size() > kTextHeaderBytes) break;
    }
    pos += 6 + len;
  }
  return {};
}

// The extension after the last dot, ASCII-lowered; nothing without one or
// when it is not UTF-8.
std::optional<std::string> extension(const fs::path& p) {
  const std::string name = p.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!vorn_common::is_valid_utf8(std::string_view(ext))) return std::nullopt;
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// ---- the walk ----

// Canonical paths of the folders already entered: a symbolic link back up
// the tree, or two links to one folder, is walked once.
using Visited = std::set<fs::path>;

void scan(const fs::path& root, SystemFontCache::Fonts& fonts, Visited& visited) {
  std::vector<fs::directory_iterator> stack;
  const auto enter = [&](const fs::path& folder) {
    std::error_code ec;
    const fs::path canon = fs::canonical(folder, ec);
    if (ec || !visited.insert(canon).second) return;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    stack.push_back(std::move(it));
  };
  enter(root);
  while (!stack.empty()) {
    fs::directory_iterator& it = stack.back();
    if (it == fs::directory_iterator()) {
      stack.pop_back();
      continue;
    }
    const fs::path entry = it->path();
    std::error_code ec;
    it.increment(ec);
    if (ec) stack.pop_back();
    std::error_code st_ec;
    const fs::file_status st = fs::status(entry, st_ec);
    if (st_ec) continue;
    if (fs::is_directory(st)) {
      enter(entry);
      continue;
    }
    // Only plain files are opened: a pipe or device named like a font
    // would block the walk or never end.
    if (!fs::is_regular_file(st)) continue;
    for (std::string& name : system_fonts::probe_font_file(entry)) fonts.emplace(std::move(name), entry);
  }
}


// The newest modification time of the folder and of every folder below it
// (symbolic links followed, each real folder once): a package installs its
// fonts in a folder of its own below one that already exists, which
// changes that folder's time and not the top one's.
std::optional<std::uint64_t> newest_folder_time(const fs::path& root) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || st.st_mtime < 0) return std::nullopt;
  std::uint64_t newest = static_cast<std::uint64_t>(st.st_mtime);
  Visited visited;
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    const fs::path folder = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    const fs::path canon = fs::canonical(folder, ec);
    if (ec || !visited.insert(canon).second) continue;
    if (::stat(folder.c_str(), &st) == 0 && st.st_mtime > 0)
      newest = std::max(newest, static_cast<std::uint64_t>(st.st_mtime));
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code st_ec;
      if (fs::is_directory(it->path(), st_ec)) pending.push_back(it->path());
    }
  }
  return newest;
}

bool same_times(const FolderTimes& a, const FolderTimes& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [folder, time] : a) {
    bool found = false;
    for (const auto& [f2, t2] : b)
      if (f2 == folder) found = t2 == time;
    if (!found) return false;
  }
  return true;
}

struct ProcessIndex {
  std::mutex lock;
  std::optional<IndexSettings> settings;
  bool built = false;
};

ProcessIndex& process_index() {
  static ProcessIndex p;
  return p;
}

}  // namespace font_file_index
}  // namespace

IndexSettings IndexSettings::from_environment() {
  IndexSettings s;
  if (const char* folders = std::getenv("VORN_SYSTEM_FONT_DIRS")) {
    // A list like PATH's; empty names stand for no folder.
    const std::string_view list(folders);
    std::size_t start = 0;
    while (start <= list.size()) {
      const std::size_t end = std::min(list.find(':', start), list.size());
      if (end > start) s.system_folders.emplace_back(list.substr(start, end - start));
      start = end + 1;
    }
  } else {
    s.system_folders = {"/usr/share/fonts", "/usr/local/share/fonts"};
  }
  if (const char* home = std::getenv("HOME")) {
    const fs::path h(home);
    s.user_folders = {(h / ".local/share/fonts").string(), (h / ".fonts").string()};
    s.cache_file = h / ".cache" / "vorn" / "system_fonts.json";
  }
  return s;
}

std::optional<fs::path> SystemFontCache::cache_path() { return IndexSettings::from_environment().cache_file; }

std::optional<fs::path> SystemFontCache::get_font_path(const std::string& name) const {
  const auto it = fonts.find(name);
  if (it == fonts.end()) return std::nullopt;
  return it->second;
}

std::optional<SystemFontCache::Fonts> SystemFontCache::try_load_cache(const IndexSettings& settings) {
  if (!settings.cache_file) return std::nullopt;
  const auto bytes = font_file_index::read_whole(*settings.cache_file);
  if (!bytes) return std::nullopt;
  auto data = system_fonts::parse_cache_text(std::string(bytes->begin(), bytes->end()));
  if (!data || data->version != system_fonts::kCacheVersion) return std::nullopt;
  if (!font_file_index::same_times(data->dir_mtimes, system_fonts::get_font_dir_mtimes(settings))) return std::nullopt;
  return std::move(data->fonts);
}

void SystemFontCache::save(const SystemFontCache& index, const IndexSettings& settings) {
  if (!settings.cache_file) return;
  const fs::path& file = *settings.cache_file;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return;
  const std::string text = system_fonts::cache_text(index.fonts, system_fonts::get_font_dir_mtimes(settings));
  // Written beside the file and renamed over it, so that a run reading the
  // cache while another writes it sees the old file or the new one whole.
  static std::atomic<unsigned> counter{0};
  fs::path temp = file;
  temp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      return;
    }
  }
  fs::rename(temp, file, ec);
  if (ec) fs::remove(temp, ec);
}

SystemFontCache SystemFontCache::load_or_build() { return load_or_build(IndexSettings::from_environment()); }

SystemFontCache SystemFontCache::load_or_build(const IndexSettings& settings) {
  if (auto fonts = try_load_cache(settings)) return SystemFontCache(std::move(*fonts));
  SystemFontCache index;
  font_file_index::Visited visited;
  const auto walk = [&](const std::vector<std::string>& folders) {
    for (const std::string& f : folders) {
      std::error_code ec;
      if (fs::is_directory(f, ec)) font_file_index::scan(f, index.fonts, visited);
    }
  };
  walk(settings.system_folders);
  walk(settings.user_folders);
  save(index, settings);
  return index;
}

namespace system_fonts {

const SystemFontCache& get_system_font_cache() {
  static const SystemFontCache index = [] {
    font_file_index::ProcessIndex& p = font_file_index::process_index();
    std::lock_guard guard(p.lock);
    p.built = true;
    return SystemFontCache::load_or_build(p.settings ? *p.settings : IndexSettings::from_environment());
  }();
  return index;
}

bool set_system_font_settings(IndexSettings settings) {
  font_file_index::ProcessIndex& p = font_file_index::process_index();
  std::lock_guard guard(p.lock);
  if (p.built) return false;
  p.settings = std::move(settings);
  return true;
}

FolderTimes get_font_dir_mtimes(const IndexSettings& settings) {
  FolderTimes times;
  for (const std::string& folder : settings.system_folders)
    if (const auto t = font_file_index::newest_folder_time(folder)) times.emplace_back(folder, *t);
  return times;
}

void scan_directory(const fs::path& folder, SystemFontCache::Fonts& fonts) {
  font_file_index::Visited visited;
  font_file_index::scan(folder, fonts, visited);
}

std::vector<std::string> probe_font_file(const fs::path& file) {
  const auto ext = font_file_index::extension(file);
  if (!ext) return {};
  if (*ext == "ttf" || *ext == "otf" || *ext == "ttc" || *ext == "pfb") {
    const auto bytes = font_file_index::read_whole(file);
    if (!bytes) return {};
    if (*ext == "ttc") return font_file_index::probe_collection(*bytes);
    if (*ext == "pfb") return font_file_index::probe_pfb(*bytes);
    return font_file_index::probe_sfnt(*bytes);
  }
  if (*ext == "pfa" || *ext == "t1") return font_file_index::probe_type1_text(file);
  return {};
}

std::string cache_text(const SystemFontCache::Fonts& fonts, const FolderTimes& times) {
  cache_json::TextMembers named;
  named.reserve(fonts.size());
  for (const auto& [name, path] : fonts) named.emplace_back(name, path.native());
  return cache_json::write_text(kCacheVersion, times, named);
}

std::optional<CacheData> parse_cache_text(const std::string& text) {
  auto members = cache_json::read_text(text);
  if (!members) return std::nullopt;
  CacheData data;
  data.version = members->version;
  data.dir_mtimes = std::move(members->dir_mtimes);
  for (auto& [name, path] : members->fonts) data.fonts.insert_or_assign(std::move(name), fs::path(std::move(path)));
  return data;
}

}  // namespace system_fonts
}  // namespace vorn_fonts
