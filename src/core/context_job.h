#pragma once
// The Context's job and driver settings: pdfmarks, the page sender, the
// job name, the page filter and the resource folders.

#include <optional>
#include <string>

#include "core/channel.h"
#include "core/context_core.h"
#include "core/page_selection.h"
#include "core/page_tuple.h"
#include "core/pdfmark.h"

namespace vorn_core {

struct ContextJob {
  PdfMarkBuffer pdfmarks;
  std::optional<Sender<PageTuple>> page_sender;
  std::optional<std::string> job_name;
  std::optional<PageSelection> page_filter;
  std::optional<std::string> font_resource_dir;
  std::optional<std::string> resource_dir;
};

}  // namespace vorn_core
