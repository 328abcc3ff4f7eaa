#pragma once
// The search for the on-disk resource folders beside the running program,
// apart from the table of built-in resources so that the includers of that
// table need not parse <filesystem>.

#include <filesystem>
#include <optional>
#include <string>

#include "cli/embedded_resources.h"

namespace vorn_cli::embedded_resources {

// The search for the on-disk resource folder, starting from the running
// program's path: its folder and then up to four ancestors, nearest first;
// the first that holds a directory "resources" gives the resource folder,
// and that directory's "Font" directory, when there is one, the font folder.
// A path without a parent, or a relative one, finds nothing.
ResourceFolders find_resource_folders(const std::filesystem::path& executable);

// The running program's absolute path as the system reports it.
std::optional<std::filesystem::path> executable_path();

// A path as text, with byte sequences that are not UTF-8 replaced by U+FFFD.
std::string path_text_lossy(const std::filesystem::path& p);

}  // namespace vorn_cli::embedded_resources
