/*
 * Resolves an input path into folders and a display name, taking filesystem failures as error
 * codes instead of exceptions.
 */
#include "cli/input_paths.h"

#include <filesystem>
#include <system_error>

#include "cli/resource_folders.h"

namespace vorn_cli::input_paths {

std::vector<std::string> readable_folders(const std::string& path) {
  std::vector<std::string> folders;
  std::error_code ec;
  const auto typed = std::filesystem::absolute(path, ec);
  if (!ec) folders.push_back(typed.parent_path().string());
  // Follows symbolic links and needs an existing file: /a/x.pdf linked to /b/y.pdf adds /b after
  // /a.
  const auto canonical = std::filesystem::canonical(path, ec);
  if (!ec) folders.push_back(canonical.parent_path().string());
  return folders;
}

std::string display_path(const std::string& path) {
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return path;
  return embedded_resources::path_text_lossy(canonical);
}

}  // namespace vorn_cli::input_paths
