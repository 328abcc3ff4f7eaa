#pragma once
// The built-in resource files carried in the executable: the start-up
// PostScript, encodings, procedure sets, CMaps, default colour spaces,
// output-device dictionaries, a CFF FontSet and the 35 standard fonts. The
// bytes are assembled into the program (see src/cli/CMakeLists.txt; the
// fonts are the font layer's one copy, src/fonts/builtin_fonts.h); this
// module lists them and registers them in a file table.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorn_core {
class FileStore;
}

namespace vorn_cli {

struct EmbeddedResource {
  std::string_view name;  // e.g. "Encoding/StandardEncoding.ps"
  std::span<const std::uint8_t> data;
};

// Where the on-disk resource folders are. Absent members keep their
// defaults (no resource folder; the font folder "Font").
struct ResourceFolders {
  std::optional<std::string> resource_dir;
  std::optional<std::string> font_resource_dir;
};

namespace embedded_resources {

inline constexpr std::size_t kResourceCount = 54;

// The 54 entries in their fixed order. The data lives as long as the
// program.
std::span<const EmbeddedResource> table();

// Adds every entry to the file table under its name and again under
// "resources/" followed by it.
void register_all(vorn_core::FileStore& files);

// The search for the on-disk resource folder, starting from the running
// program's path: its folder and then up to four ancestors, nearest first;
// the first that holds a directory "resources" gives the resource folder,
// and that directory's "Font" directory, when there is one, the font folder.
// A path without a parent finds nothing.
ResourceFolders find_resource_folders(const std::filesystem::path& executable);

// The running program's absolute path as the system reports it.
std::optional<std::filesystem::path> executable_path();

// A path as text, with byte sequences that are not UTF-8 replaced by U+FFFD.
std::string path_text_lossy(const std::filesystem::path& p);

}  // namespace embedded_resources
}  // namespace vorn_cli
