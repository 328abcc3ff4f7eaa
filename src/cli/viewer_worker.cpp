// Viewer mode's interpreter worker: the one thread that owns the
// interpreter, apart from the start-up and the other threads, which never
// see the Context.

#include "cli/viewer_mode.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "cli/job_loop.h"
#include "cli/pdf_pages.h"
#include "cli/startup.h"
#include "common/channel.h"
#include "core/context_core.h"
#include "core/std_streams.h"
#include "graphics/device.h"
#include "graphics/page_tuple.h"
#include "ops/op_table.h"

namespace vorn_cli {

namespace {

using vorn_common::ChannelError;
using vorn_common::Receiver;
using vorn_core::Context;
using vorn_viewer::Acknowledgement;
using vorn_viewer::PageTuple;

namespace viewer_worker {

// How often the job driver, waiting for the window's acknowledgement,
// looks at the cancel flag.
constexpr std::chrono::milliseconds kAcknowledgementPoll{20};

void send_boundary(const Context& ctx, double dpi) {
  if (!ctx.page_sender) return;
  PageTuple t;
  t.dpi = dpi;
  (void)ctx.page_sender->send(std::move(t));  // a forwarder that has gone is ignored
}

// The start of the job of the input `path`: its pages follow the pages
// before them, or replace them all.
void send_job_start(const Context& ctx, const std::string& path, bool replaces) {
  if (!ctx.page_sender) return;
  PageTuple t;
  t.file_name = path;
  t.replaces = replaces;
  (void)ctx.page_sender->send(std::move(t));
}

bool cancelled(const vorn_viewer::CancelFlag& cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// Blocks until the window acknowledges, the run is cancelled (dropped files
// move the window on; it may never acknowledge), or the window has gone.
void wait_for_acknowledgement(const Receiver<Acknowledgement>& acknowledgements, const vorn_viewer::CancelFlag& cancel) {
  for (;;) {
    if (cancelled(cancel)) return;
    auto got = acknowledgements.recv_timeout(kAcknowledgementPoll);
    if (got || got.error() == ChannelError::Disconnected) return;
  }
}

void flush_output(Context& ctx) {
  if (ctx.output) (void)ctx.output->flush();
}

void default_end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace viewer_worker
}  // namespace

namespace viewer_mode {

std::unique_ptr<vorn_graphics::OutputDevice> make_null_device(std::uint32_t width, std::uint32_t height) {
  return std::make_unique<vorn_graphics::NullDevice>(width, height);
}

RunOutcome run_file_jobs_viewer(Context& ctx, std::span<const std::string> paths, std::optional<double> dpi,
                                const Receiver<Acknowledgement>& acknowledgements) {
  JobLoopOptions options;
  options.dpi = dpi;
  options.device = "viewer";
  const vorn_viewer::CancelFlag cancel = ctx.cancel;
  options.wait_for_acknowledgement = [&acknowledgements, cancel] {
    viewer_worker::wait_for_acknowledgement(acknowledgements, cancel);
  };
  options.job_starting = [&ctx](const std::string& path) { viewer_worker::send_job_start(ctx, path, false); };
  return job_loop::run_file_jobs(ctx, paths, options);
}

void run_interpreter_worker(WorkerEnv env) {
  const ProcessEnder end_process =
      env.end_process ? env.end_process : ProcessEnder(viewer_worker::default_end_process);
  auto ctx = std::make_unique<Context>(startup::create_context(env.icc));
  ctx->allow_file_writes = env.allow_file_writes;
  ctx->allow_file_reads = env.allow_file_reads;
  ctx->page_filter = env.pages;
  ctx->cancel = env.ends.cancel;
  ctx->page_sender = std::move(env.ends.pages);
  ctx->device_factory = make_null_device;
  vorn_ops::register_picture_pdfmark(*ctx);
  const vorn_viewer::CancelFlag cancel = env.ends.cancel;
  // Held until the command line's jobs are done, then dropped before the
  // last job-finished boundary: the start-up code, which acknowledges in
  // the window's place while no window is open, then learns that no job
  // follows.
  Receiver<Acknowledgement> acknowledgements = std::move(env.ends.acknowledgements);
  const Receiver<std::string>& dropped = env.ends.dropped_paths;

  PdfRun pdf;
  pdf.dpi = env.dpi;
  pdf.pages = &*ctx->page_sender;
  pdf.icc = &ctx->icc;
  pdf.use_output_intent = env.icc.use_output_intent;
  pdf.cancel = cancel;
  pdf.messages = &env.messages;
  pdf.passwords = &env.ends.passwords;

  const auto note_failure = [&] {
    if (env.failed) env.failed->store(true, std::memory_order_relaxed);
  };
  const auto finish_jobs = [&](const RunOutcome& outcome) {
    viewer_worker::flush_output(*ctx);
    if (outcome.exit_now) end_process(*outcome.exit_now);
  };

  if (env.inputs.empty()) {
    JobLoopOptions options;
    options.dpi = env.dpi;
    options.device = "png";
    job_loop::install_device(*ctx, options);
    (void)startup::run_executive(*ctx);
    finish_jobs(RunOutcome{});
  } else {
    // The inputs in order, each a document of its own whose pages follow
    // those before it: the window pages from one into the next. Each input
    // after the first starts once the window has acknowledged the one
    // before (the user paged past its end); consecutive PostScript files
    // run as one run of jobs, which waits so between its jobs itself.
    std::vector<bool> pdf_inputs;
    for (const auto& p : env.inputs) pdf_inputs.push_back(pdf_pages::is_pdf_input(p));
    const std::span<const std::string> inputs(env.inputs);
    std::size_t i = 0;
    while (i < inputs.size()) {
      if (i > 0) {
        viewer_worker::send_boundary(*ctx, -1.0);
        viewer_worker::wait_for_acknowledgement(acknowledgements, cancel);
        // Dropped files replace the rest of the command line.
        if (viewer_worker::cancelled(cancel)) break;
      }
      if (pdf_inputs[i]) {
        viewer_worker::send_job_start(*ctx, inputs[i], false);
        pdf.path = inputs[i];
        pdf.password = env.password;
        if (!render_dropped_pdf(pdf)) note_failure();
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < inputs.size() && !pdf_inputs[end]) ++end;
      const RunOutcome outcome = run_file_jobs_viewer(*ctx, inputs.subspan(i, end - i), env.dpi, acknowledgements);
      if (outcome.failed) note_failure();
      finish_jobs(outcome);
      i = end;
    }
  }
  acknowledgements.disconnect();
  viewer_worker::send_boundary(*ctx, -1.0);

  pdf.password.reset();  // dropped files never get the command line's password
  for (;;) {
    auto first = dropped.recv();
    if (!first) break;
    std::string path = std::move(*first);
    for (;;) {
      // Files dropped together: only the last is opened.
      while (auto later = dropped.try_recv()) path = std::move(*later);
      cancel->store(false, std::memory_order_relaxed);
      if (!pdf_pages::is_pdf_input(path)) {
        JobLoopOptions options;
        options.dpi = env.dpi;
        options.device = "viewer";
        options.job_starting = [&ctx](const std::string& p) { viewer_worker::send_job_start(*ctx, p, true); };
        finish_jobs(job_loop::run_file_jobs(*ctx, std::span(&path, 1), options));
      } else {
        viewer_worker::send_job_start(*ctx, path, true);
        pdf.path = path;
        // A dropped file that fails is told in the window's terminal; the
        // run's exit code is the command line's.
        (void)render_dropped_pdf(pdf);
      }
      viewer_worker::send_boundary(*ctx, -1.0);
      if (!cancel->load(std::memory_order_relaxed)) break;
      auto next = dropped.try_recv();
      if (!next) break;
      path = std::move(*next);
    }
  }
  ctx.reset();
}

}  // namespace viewer_mode
}  // namespace vorn_cli
