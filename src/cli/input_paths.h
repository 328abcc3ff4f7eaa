#pragma once
// What the job loop needs of an input file's path, as plain text: the
// folders its document may read below and the name the status lines show.
// Apart from the loop, which then parses no <filesystem>.

#include <string>
#include <vector>

namespace vorn_cli::input_paths {

// The folders a document given by `path` may read the files of, and below
// them: the folder of the path as typed (made absolute), then that of the
// file it leads to; either is left out when the system cannot tell it.
std::vector<std::string> readable_folders(const std::string& path);

// The path of the file `path` leads to, with byte sequences that are not
// UTF-8 replaced by U+FFFD; `path` itself when it leads nowhere.
std::string display_path(const std::string& path);

}  // namespace vorn_cli::input_paths
