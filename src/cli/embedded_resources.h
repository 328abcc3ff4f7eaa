#pragma once
// The built-in resource files carried in the executable: the start-up
// PostScript, encodings, procedure sets, CMaps, default colour spaces,
// output-device dictionaries, a CFF FontSet and the 35 standard fonts. The
// bytes are assembled into the program (see src/cli/CMakeLists.txt; the
// fonts are the font layer's one copy, src/fonts/builtin_fonts.h); this
// module lists them and registers them in a file table.

#include <cstddef>
#include <cstdint>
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

// Where the on-disk resource folders are, as absolute paths; an absent
// member is no folder (the built-in resources need none).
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

// The on-disk resource folders of the running program
// (cli/resource_folders.h): none when the system does not report its path.
ResourceFolders program_resource_folders();

}  // namespace embedded_resources
}  // namespace vorn_cli
