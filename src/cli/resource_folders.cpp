/*
 * Follows the Linux /proc link to the running executable, then walks up from its folder looking
 * for resources; any failure yields a default result instead of an exception.
 */
#include "cli/resource_folders.h"

#include <system_error>
#include <utility>

#include "common/text.h"

namespace vorn_cli::embedded_resources {

std::string path_text_lossy(const std::filesystem::path& p) { return vorn_common::lossy_utf8(p.native()); }

ResourceFolders find_resource_folders(const std::filesystem::path& executable) {
  ResourceFolders found;
  if (!executable.is_absolute()) return found;
  std::filesystem::path folder = executable.parent_path();
  if (folder.empty() || folder == executable) return found;
  for (int level = 0; level < 5; ++level) {
    std::error_code ec;
    const std::filesystem::path res = folder / "resources";
    // With the error_code overload, a folder that can't be examined counts as absent and the climb
    // goes on.
    if (std::filesystem::is_directory(res, ec)) {
      found.resource_dir = path_text_lossy(res);
      const std::filesystem::path font = res / "Font";
      if (std::filesystem::is_directory(font, ec)) found.font_resource_dir = path_text_lossy(font);
      // Ends the search even without "Font", so both folders always come from the same level.
      return found;
    }
    std::filesystem::path parent = folder.parent_path();
    // The root is its own parent: from /opt/bin/x the levels are /opt/bin, /opt and /, then this
    // stops.
    if (parent.empty() || parent == folder) break;
    folder = std::move(parent);
  }
  return found;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

ResourceFolders program_resource_folders() {
  const auto exe = executable_path();
  if (!exe) return {};
  return find_resource_folders(*exe);
}

}  // namespace vorn_cli::embedded_resources
