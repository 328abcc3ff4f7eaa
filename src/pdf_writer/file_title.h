#pragma once
// The title a document without one of its own takes from its file's name.
// Apart from the end of the document, whose source would otherwise parse
// the whole of <filesystem> for one call.

#include <optional>
#include <string>

namespace vorn_pdf_writer::pdf_device {

// The file name's stem ("a/b.pdf" gives "b"); none for a path that names
// no file.
std::optional<std::string> file_title(const std::string& path);

}  // namespace vorn_pdf_writer::pdf_device
