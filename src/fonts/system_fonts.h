#pragma once
// The index of the fonts installed on the machine: PostScript font name ->
// font file path. Built by walking the font folders and probing every
// TrueType, OpenType, collection and Type 1 file for its name, and kept
// between runs in a JSON cache file under the home folder, so that a run
// normally reads one small file instead of opening every installed font.
//
// The program's folders and cache file come from HOME (IndexSettings::
// from_environment). Everything below the process-wide index also takes
// explicit settings, so that tests can point the walk and the cache at
// folders of their own.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn_fonts {

// Where the index looks and what it keeps.
struct IndexSettings {
  // Walked first, in order; their modification times, and those of the
  // folders below them, make the cache stale when they change.
  std::vector<std::string> system_folders;
  // Walked after them; they do not make the cache stale.
  std::vector<std::string> user_folders;
  // Nothing is cached without one.
  std::optional<std::filesystem::path> cache_file;

  // /usr/share/fonts and /usr/local/share/fonts, or the folders that
  // VORN_SYSTEM_FONT_DIRS lists in their place (separated by ":"; set but
  // empty: none), and with HOME set its .local/share/fonts and .fonts and
  // the cache file $HOME/.cache/vorn/system_fonts.json.
  static IndexSettings from_environment();
};

// Folder text -> the newest modification time of it and the folders below
// it, in whole seconds since 1970, in the order of the settings' system
// folders (a folder without one is left out).
using FolderTimes = std::vector<std::pair<std::string, std::uint64_t>>;

class SystemFontCache {
 public:
  // Ordered by name so that every walk over the index, and the cache file,
  // comes out the same from run to run.
  using Fonts = std::map<std::string, std::filesystem::path>;

  SystemFontCache() = default;
  explicit SystemFontCache(Fonts fonts) : fonts(std::move(fonts)) {}

  // The index from a valid cache file, otherwise a freshly built one,
  // which is then saved.
  static SystemFontCache load_or_build();
  static SystemFontCache load_or_build(const IndexSettings& settings);

  static std::optional<std::filesystem::path> cache_path();
  // The fonts of a valid cache file whose folder times match now.
  static std::optional<Fonts> try_load_cache(const IndexSettings& settings);
  // Writes the cache file; reports nothing.
  static void save(const SystemFontCache& index, const IndexSettings& settings);

  std::optional<std::filesystem::path> get_font_path(const std::string& name) const;
  const Fonts& iter() const { return fonts; }

  Fonts fonts;
};

namespace system_fonts {

// The process-wide index, built from IndexSettings::from_environment on the
// first call (one thread builds, the others wait); read-only afterwards.
const SystemFontCache& get_system_font_cache();

// Tests only: the settings the process-wide index is built from. Takes
// effect only before the first get_system_font_cache; false after it.
bool set_system_font_settings(IndexSettings settings);

FolderTimes get_font_dir_mtimes(const IndexSettings& settings);

// Walks the folder and every folder below it (symbolic links followed, each
// real folder entered once), entering the name of every font file found
// that the map does not hold yet.
void scan_directory(const std::filesystem::path& folder, SystemFontCache::Fonts& fonts);

// The PostScript name of one font file, chosen by its extension; a
// collection gives the names of all its fonts.
std::vector<std::string> probe_font_file(const std::filesystem::path& file);

// The cache file's layout; a file of another version is ignored and rebuilt.
inline constexpr std::uint32_t kCacheVersion = 1;

// The cache file's text for the index: the folder times and fonts as JSON,
// indented by two spaces, without a final line feed (the JSON itself is
// fonts/system_fonts_cache.h's).
std::string cache_text(const SystemFontCache::Fonts& fonts, const FolderTimes& times);

struct CacheData {
  std::uint32_t version = 0;
  FolderTimes dir_mtimes;
  SystemFontCache::Fonts fonts;
};

// The cache file's content, or nothing when it is not valid UTF-8 JSON of
// the expected shape (a missing or repeated member, or a value of the
// wrong type).
std::optional<CacheData> parse_cache_text(const std::string& text);

}  // namespace system_fonts
}  // namespace vorn_fonts
