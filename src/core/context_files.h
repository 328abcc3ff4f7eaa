#pragma once
// The Context's file table and whether documents may write the user's
// files.

#include <utility>

#include "core/context_core.h"
#include "core/file_store.h"

namespace vorn_core {

struct ContextFiles {
  explicit ContextFiles(StdStreams streams) : files(std::move(streams)) {}

  FileStore files;
  bool allow_file_writes = false;
};

}  // namespace vorn_core
