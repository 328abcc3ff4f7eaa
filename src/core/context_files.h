#pragma once
// The Context's file table and what documents may read and write of the
// user's files.

#include <string>
#include <utility>
#include <vector>

#include "core/context_core.h"
#include "core/file_store.h"

namespace vorn_core {

struct ContextFiles {
  explicit ContextFiles(StdStreams streams) : files(std::move(streams)) {}

  FileStore files;
  bool allow_file_writes = false;
  bool allow_file_reads = false;
  std::vector<std::string> readable_folders;
};

}  // namespace vorn_core
