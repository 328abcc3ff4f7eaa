// The job sub-state's storage: the only part of the Context that makes and
// destroys the pdfmark queue and the page sender.

#include "core/context_job.h"

#include "common/channel.h"
#include "graphics/page_tuple.h"
#include "graphics/pdfmark_buffer.h"

namespace vorn_core {

ContextJob::ContextJob() = default;
ContextJob::~ContextJob() = default;
ContextJob::ContextJob(ContextJob&&) = default;
ContextJob& ContextJob::operator=(ContextJob&&) noexcept = default;

}  // namespace vorn_core
