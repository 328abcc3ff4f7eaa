#pragma once
// The Context's job and driver settings: pdfmarks, the page sender, the
// job name, the page filter and the resource folders.

#include <optional>
#include <string>

#include "common/channel.h"
#include "core/context_core.h"
#include "core/page_selection.h"
#include "graphics/page_tuple.h"
#include "graphics/pdfmark.h"

namespace vorn_core {

struct ContextJob {
  vorn_graphics::PdfMarkBuffer pdfmarks;
  std::optional<vorn_common::Sender<vorn_graphics::PageTuple>> page_sender;
  std::optional<std::string> job_name;
  std::optional<PageSelection> page_filter;
  std::optional<std::string> font_resource_dir;
  std::optional<std::string> resource_dir;
};

}  // namespace vorn_core
