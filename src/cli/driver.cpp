#include "cli/driver.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/help.h"
#include "cli/inspect.h"
#include "cli/job_loop.h"
#include "cli/own_inputs.h"
#include "cli/pdf_pages.h"
#include "cli/startup.h"
#include "cli/viewer_mode_settings.h"
#include "cli/worker_pool.h"
#include "common/text.h"
#include "core/context_core.h"
#include "core/page_selection.h"
#include "core/std_streams.h"
#include "graphics/device.h"
#include "graphics/icc.h"
#include "graphics/output_file.h"
#include "graphics/page_size.h"
#include "ops/op_table.h"
#include "pdf_writer/pdf_device_factory.h"
#include "render/pixmill_device.h"
#include "render/png_options.h"
#include "render/pool.h"

namespace vorn_cli::driver {

namespace {

using vorn_core::Context;

namespace run_modes {

void to_stderr(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// The interpreter of a PostScript mode, with the settings every mode hands
// it. Heap-held: a Context is large.
std::unique_ptr<Context> new_context(const IccCliConfig& icc, const CliSettings& settings) {
  auto ctx = std::make_unique<Context>(startup::create_context(icc));
  ctx->allow_file_writes = settings.allow_file_writes;
  ctx->allow_file_reads = settings.allow_file_reads;
  return ctx;
}

void run_executive(Context& ctx) {
  (void)startup::run_executive(ctx);
  if (ctx.output) (void)ctx.output->flush();
}

// A finished run's interpreter, given back by the end of the process
// (end_process) instead of piece by piece: after a conversion it holds the
// written document's fonts, frozen font dictionaries and page storage, whose
// freeing cost 4 M instructions of cold memory on a 400-page document.
// Every file it wrote is closed and the standard streams are the process's,
// so nothing of its destruction reaches outside. The sanitizer build frees
// it, so that its leak check still sees everything given back.
void leave_to_process_end(std::unique_ptr<Context> ctx) {
#if defined(__SANITIZE_ADDRESS__)
  ctx.reset();
#else
  (void)ctx.release();
#endif
}

// The settings a run gives its PDF inputs.
pdf_pages::PdfPagesOptions pdf_input_options(const CliSettings& settings,
                                             const std::optional<vorn_core::PageSelection>& pages) {
  pdf_pages::PdfPagesOptions options;
  options.dpi = settings.dpi;
  options.width = settings.width;
  options.height = settings.height;
  options.password = settings.password;
  options.pages = pages;
  options.no_aa = settings.no_aa;
  return options;
}

// The exit code of a run that went to its end.
int exit_code(const RunOutcome& outcome) { return outcome.exit_now.value_or(outcome.failed ? 1 : 0); }

// The inputs in order, each taken by its kind (its content, else its
// name): a run of consecutive PostScript files goes to `postscript` as one
// run of jobs, each run of PDF files to `pdf`. A failure goes on to the
// next inputs; an outcome that ends the run ends it at once.
template <class PostScript, class Pdf>
int inputs_by_kind(std::span<const std::string> inputs, PostScript&& postscript, Pdf&& pdf) {
  std::vector<bool> pdf_inputs;
  for (const std::string& input : inputs) pdf_inputs.push_back(pdf_pages::is_pdf_input(input));
  bool failed = false;
  std::size_t i = 0;
  while (i < inputs.size()) {
    std::size_t end = i;
    const bool is_pdf = pdf_inputs[i];
    while (end < inputs.size() && pdf_inputs[end] == is_pdf) ++end;
    const auto group = inputs.subspan(i, end - i);
    const RunOutcome outcome = is_pdf ? pdf(group) : postscript(group);
    if (outcome.exit_now) return *outcome.exit_now;
    failed = failed || outcome.failed;
    i = end;
  }
  return failed ? 1 : 0;
}

int null_mode(const CliSettings& settings, const IccCliConfig& icc,
              const std::optional<vorn_core::PageSelection>& pages) {
  std::unique_ptr<Context> ctx;
  const auto postscript = [&](std::span<const std::string> files) {
    if (!ctx) {
      ctx = new_context(icc, settings);
      ctx->page_filter = pages;
      ctx->device_factory = [](std::uint32_t w, std::uint32_t h) -> std::unique_ptr<vorn_graphics::OutputDevice> {
        return std::make_unique<vorn_graphics::NullDevice>(w, h);
      };
      vorn_ops::register_picture_pdfmark(*ctx);
    }
    if (files.empty()) {
      run_executive(*ctx);
      return RunOutcome{};
    }
    JobLoopOptions options;
    options.dpi = settings.dpi;
    options.device = "null";
    options.fallback_device = ctx->device_factory;
    const RunOutcome outcome = job_loop::run_file_jobs(*ctx, files, options);
    if (ctx->output) (void)ctx->output->flush();
    return outcome;
  };
  if (settings.inputs.empty()) return exit_code(postscript({}));
  const pdf_pages::PdfPagesOptions pdf_options = pdf_input_options(settings, pages);
  return inputs_by_kind(settings.inputs, postscript, [&](std::span<const std::string> files) {
    return pdf_pages::run_pdf_documents_on_device(files, icc, pdf_options, pdf_pages::PdfDocumentDevice::Null);
  });
}

// Every PostScript input runs as a job whose pages go into one PDF file;
// every PDF input's pages go into a PDF file of their own.
int pdf_mode(const CliSettings& settings, const IccCliConfig& icc,
             const std::optional<vorn_core::PageSelection>& pages) {
  if (settings.inputs.empty()) {
    to_stderr("Error: PDF device requires input files\n");
    return 1;
  }
  std::unique_ptr<Context> ctx;
  const double dpi = settings.dpi.value_or(vorn_graphics::kDefaultDpi);
  const auto postscript = [&](std::span<const std::string> files) {
    if (!ctx) {
      ctx = new_context(icc, settings);
      ctx->page_filter = pages;
      ctx->device_factory = [dpi](std::uint32_t w, std::uint32_t h) -> std::unique_ptr<vorn_graphics::OutputDevice> {
        return vorn_pdf_writer::pdf_device::make_pdf_device(w, h, dpi);
      };
      ctx->vector_pages = true;
      vorn_ops::register_pdf_authoring_ops(*ctx);
    }
    JobLoopOptions options;
    options.dpi = settings.dpi;
    options.device = "pdf";
    const RunOutcome outcome = job_loop::run_file_jobs(*ctx, files, options);
    if (ctx->output) (void)ctx->output->flush();
    return outcome;
  };
  const pdf_pages::PdfPagesOptions pdf_options = pdf_input_options(settings, pages);
  const int code = inputs_by_kind(settings.inputs, postscript, [&](std::span<const std::string> files) {
    return pdf_pages::run_pdf_documents_on_device(files, icc, pdf_options, pdf_pages::PdfDocumentDevice::Pdf);
  });
  leave_to_process_end(std::move(ctx));
  return code;
}

// The png and viewport-png modes: PDF files go from PDF to PNG, PostScript
// files run as jobs whose page devices are the raster device, writing one
// PNG file per page.
int png_mode(const CliSettings& settings, const IccCliConfig& icc, const std::optional<vorn_core::PageSelection>& pages,
             bool viewport) {
  const bool any_postscript = settings.inputs.empty() ||
                              std::any_of(settings.inputs.begin(), settings.inputs.end(),
                                          [](const std::string& f) { return !pdf_pages::is_pdf_input(f); });
  if (any_postscript && (settings.width || settings.height)) {
    to_stderr("Error: --width/--height is not yet supported for PostScript input \u2014 use --dpi for now\n");
    return 1;
  }
  vorn_render::PngOptions png;
  png.output_profile = startup::load_output_profile(icc);
  std::unique_ptr<Context> ctx;
  const bool no_aa = settings.no_aa;
  auto make_context = [&] {
    ctx = new_context(icc, settings);
    ctx->page_filter = pages;
    vorn_ops::register_picture_pdfmark(*ctx);
    const vorn_graphics::SharedBytes cmyk = ctx->icc.system_cmyk_bytes;
    // setpagedevice calls the factory with the page device it installs in
    // force: the device is made at that page device's resolution, which
    // the pixel size was counted at (not one derived from the size).
    const Context* page_owner = ctx.get();
    ctx->device_factory = [cmyk, no_aa, viewport, png, page_owner](
                              std::uint32_t w, std::uint32_t h) -> std::unique_ptr<vorn_graphics::OutputDevice> {
      auto dev = vorn_render::make_png_device(w, h, png);
      dev->dpi = page_owner->current_page_dpi();
      if (cmyk) dev->set_system_cmyk_bytes(cmyk);
      dev->no_aa = no_aa;
      dev->viewport_mode = viewport;
      return dev;
    };
  };
  if (settings.inputs.empty()) {
    make_context();
    run_executive(*ctx);
    return 0;
  }
  const auto postscript = [&](std::span<const std::string> files) {
    if (!ctx) make_context();
    JobLoopOptions options;
    options.dpi = settings.dpi;
    options.device = "png";
    // The fallback page honours --no-aa and the viewport mode as well.
    options.fallback_device = ctx->device_factory;
    const RunOutcome outcome = job_loop::run_file_jobs(*ctx, files, options);
    if (ctx->output) (void)ctx->output->flush();
    return outcome;
  };
  pdf_pages::PdfPagesOptions pdf_options = pdf_input_options(settings, pages);
  pdf_options.viewport = viewport;
  pdf_options.png = png;
  return inputs_by_kind(settings.inputs, postscript, [&](std::span<const std::string> files) {
    return pdf_pages::run_pdf_pages(files, icc, pdf_options);
  });
}

// The CMYK profile the window renders with: none with --no-icc, else the
// --cmyk-profile file, else the system's; a file that cannot be read gives
// none, without a message. (The window shows sRGB: an output profile is
// for the pixels of files.)
vorn_graphics::SharedBytes viewer_profile(const CliSettings& settings) {
  if (settings.no_icc) return nullptr;
  if (!settings.cmyk_profile) return vorn_graphics::icc::find_system_cmyk_profile_bytes();
  std::string error;
  auto bytes = job_loop::read_file(*settings.cmyk_profile, error);
  if (!bytes) return nullptr;
  return std::make_shared<const vorn_graphics::Bytes>(std::move(*bytes));
}

int viewer_mode(const CliSettings& settings, const IccCliConfig& icc,
                const std::optional<vorn_core::PageSelection>& pages) {
  ViewerModeSettings viewer;
  viewer.inputs = settings.inputs;
  viewer.dpi = settings.dpi;
  viewer.password = settings.password;
  viewer.pages = pages;
  viewer.icc = icc;
  viewer.allow_file_writes = settings.allow_file_writes;
  viewer.allow_file_reads = settings.allow_file_reads;
  viewer.cmyk_profile = viewer_profile(settings);
  viewer.no_aa = settings.no_aa;
  const ViewerModeResult result = run_viewer_mode(std::move(viewer));
  if (result.threads_running) {
    // The threads end with the process; static destructors must not run
    // under them.
    std::fflush(nullptr);
    std::_Exit(result.exit_code);
  }
  return result.exit_code;
}

}  // namespace run_modes
}  // namespace

void adjust_environment() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* display = std::getenv("DISPLAY");
  if (wayland && display && vorn_common::is_valid_utf8(wayland) && vorn_common::is_valid_utf8(display)) unsetenv("WAYLAND_DISPLAY");
}

void end_process(int code) {
  // A colour table baked beside the run may still be at work.
  vorn_graphics::icc::wait_for_background_work();
  // A file a run abandoned (a job ended by quit while its PDF was open)
  // goes with it.
  vorn_graphics::output_file::remove_unfinished();
  // Every file a run writes is closed before run_main returns; what is left
  // are the process-wide caches, the pool and its threads, whose
  // destructors only give back memory that the end of the process gives
  // back at once. They took 0.5 ms of a heavy page with eight threads and
  // 0.7 ms with one, where the pool's workers were first made at exit only
  // to be stopped.
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer build ends as a return from main would, so that its leak
  // check still runs over everything the run made and gave back.
  std::exit(code);
#else
  vorn_core::flush_process_stdout();
  std::fflush(nullptr);
  std::_Exit(code);
#endif
}

int run_main(std::span<const std::string> argv) {
  adjust_environment();
  const std::span<const std::string> args = argv.empty() ? argv : argv.subspan(1);
  if (!args.empty()) {
    const std::string_view first = args.front();
    if (first == "-h" || first == "-?" || first == "--help") {
      const std::string_view h = help_text();
      std::fwrite(h.data(), 1, h.size(), stdout);
      return 0;
    }
    if (first == "-V" || first == "--version") {
      std::fwrite(kVersionLine.data(), 1, kVersionLine.size(), stdout);
      std::fputc('\n', stdout);
      return 0;
    }
    if (first == "inspect") return inspect::run_inspect_subcommand(args.subspan(1));
  }

  auto parsed = command_line::parse_options(args);
  if (!parsed) {
    run_modes::to_stderr(parsed.error());
    return 1;
  }
  const CliSettings& settings = *parsed;
  if (auto ok = command_line::check_combinations(settings); !ok) {
    run_modes::to_stderr(ok.error());
    return 1;
  }
  const IccCliConfig icc = command_line::icc_config(settings);
  const std::string device = command_line::effective_device(settings);

  // Before the pool or any other thread is started, so that every thread
  // leaves the signals to the one that cleans up. The viewer writes no
  // files and keeps its window's own handling; the null device writes none.
  if (device != "viewer" && device != "null") vorn_graphics::output_file::handle_interrupts();

  const std::size_t threads =
      command_line::pool_thread_count(settings, device, worker_pool::available_processors());
  if (auto ok = worker_pool::set_thread_count(threads); !ok) {
    run_modes::to_stderr("Error: failed to set thread count: " + ok.error() + "\n");
    return 1;
  }
  // What the colour cache anticipates (the CMYK table, at the first CMYK
  // colour space) is made on the pool.
  vorn_graphics::icc::set_background_runner(&vorn_render::thread_pool::start_beside);

  std::optional<vorn_core::PageSelection> pages;
  if (settings.pages) {
    auto p = command_line::parse_page_spec(*settings.pages);
    if (!p) {
      run_modes::to_stderr("Error: " + p.error() + "\n");
      run_modes::to_stderr(command_line::kPageSpecFormat);
      return 1;
    }
    pages = std::move(*p);
  }

  if (auto ok = command_line::check_size_device(settings, device); !ok) {
    run_modes::to_stderr(ok.error());
    return 1;
  }

  // Before any job runs: a run that would write over one of its inputs
  // writes nothing and reads no input whole.
  if (const auto refused = own_inputs::refusal(settings.inputs, device)) {
    run_modes::to_stderr(*refused);
    return 1;
  }
  if (device == "null") return run_modes::null_mode(settings, icc, pages);
  if (device == "png" || device == "viewport-png")
    return run_modes::png_mode(settings, icc, pages, device == "viewport-png");
  if (device == "pdf") return run_modes::pdf_mode(settings, icc, pages);
  if (device == "viewer") return run_modes::viewer_mode(settings, icc, pages);
  run_modes::to_stderr("Error: unknown device '" + device + "'\n");
  run_modes::to_stderr(command_line::kDeviceList);
  return 1;
}

}  // namespace vorn_cli::driver
