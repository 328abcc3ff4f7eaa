/*
 * Cuts a path's text down to a title without touching the disk; "a.tar.gz" gives "a.tar".
 */
#include "pdf_writer/file_title.h"

#include <filesystem>

namespace vorn_pdf_writer::pdf_device {

std::optional<std::string> file_title(const std::string& path) {
  const std::filesystem::path p(path);
  if (!p.has_filename()) return std::nullopt;
  return p.stem().string();
}

}  // namespace vorn_pdf_writer::pdf_device
