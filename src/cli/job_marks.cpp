/*
 * Applies two one-line changes to a PdfMarkBuffer, whose full type callers need not include.
 */
#include "cli/job_marks.h"

#include "graphics/pdfmark.h"

namespace vorn_cli::job_marks {

void forget_written(vorn_graphics::PdfMarkBuffer& marks) { marks.file_written(); }

void restart_pages(vorn_graphics::PdfMarkBuffer& marks) { marks.page_count = 0; }

}  // namespace vorn_cli::job_marks
