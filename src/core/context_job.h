#pragma once
// The Context's job and driver settings: pdfmarks, the page sender, the
// job name, the page filter and the resource folders. Made, moved and
// destroyed in core/context_job.cpp.

#include <optional>
#include <string>

#include "core/context_fwd.h"
#include "core/held_apart.h"
#include "core/page_selection.h"

namespace vorn_core {

// The pdfmark queue and the page sender are held apart: few of the sources
// that see a Context touch them, and their records are heavy to parse. A
// source that does includes graphics/pdfmark_buffer.h for the queue (and
// the header of each kind of record it reads), or common/channel.h and
// graphics/page_tuple.h.
struct ContextJob {
  ContextJob();
  ~ContextJob();
  ContextJob(ContextJob&& o);
  ContextJob& operator=(ContextJob&& o) noexcept;

  HeldApart<vorn_graphics::PdfMarkBuffer> pdfmarks;
  HeldApart<std::optional<vorn_common::Sender<vorn_graphics::PageTuple>>> page_sender;
  std::optional<std::string> job_name;
  std::optional<PageSelection> page_filter;
  std::optional<std::string> font_resource_dir;
  std::optional<std::string> resource_dir;
};

}  // namespace vorn_core
