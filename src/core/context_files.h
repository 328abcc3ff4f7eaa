#pragma once
// The Context's file table, its text output and what documents may read and
// write of the user's files. Made, moved and destroyed in
// core/context_parts.cpp.

#include <memory>
#include <string>
#include <vector>

#include "core/context_fwd.h"
#include "core/file_store.h"
#include "core/std_streams.h"

namespace vorn_core {

struct ContextFiles {
  explicit ContextFiles(StdStreams streams);
  ~ContextFiles();
  ContextFiles(ContextFiles&& o) noexcept;
  ContextFiles& operator=(ContextFiles&& o) noexcept;

  FileStore files;
  // Declared after the files, so that it is destroyed before them.
  std::unique_ptr<ByteSink> output;
  bool allow_file_writes = false;
  bool allow_file_reads = false;
  std::vector<std::string> readable_folders;
};

}  // namespace vorn_core
