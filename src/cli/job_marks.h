#pragma once
// What the job loop does to the job's pdfmark records, out of line: the
// records are a large family of variants that the loop itself never reads.

namespace vorn_graphics {
struct PdfMarkBuffer;
}

namespace vorn_cli::job_marks {

// The device has written the marks into its file: they are not written again.
void forget_written(vorn_graphics::PdfMarkBuffer& marks);

// A new job numbers its pages from 1, for the marks that name no page.
void restart_pages(vorn_graphics::PdfMarkBuffer& marks);

}  // namespace vorn_cli::job_marks
