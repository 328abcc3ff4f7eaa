#include "cli/job_loop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/input_paths.h"
#include "cli/ps_program.h"
#include "common/channel.h"
#include "core/context_core.h"
#include "core/context_files.h"
#include "core/context_job.h"
#include "core/eps.h"
#include "core/loop_state.h"
#include "engine/eval.h"
#include "graphics/device.h"
#include "graphics/page_tuple.h"
#include "ops/io/file_ops.h"
#include "ops/language/dict_ops.h"
#include "ops/language/text_forms.h"
#include "ops/pdf/pdfmark_values.h"

namespace vorn_cli::job_loop {

namespace {

using vorn_core::Context;
using vorn_core::PsError;
using vorn_core::Status;

namespace job_running {

constexpr Status kOk = vorn_core::kStatusOk;
constexpr Status kQuit = vorn_core::to_status(PsError::Quit);
constexpr Status kStop = vorn_core::to_status(PsError::Stop);
// Dictionaries the error report begins while it prints.
constexpr std::size_t kReportDictionaries = 4;

std::string header_block(std::string_view middle) {
  std::string s = "\n";
  s.append(kStatusRule).append("\n").append(middle).append(kStatusRule).append("\n");
  return s;
}

// Runs driver text and answers its status; the Context's ready state is the
// caller's business.
Status run_text(Context& ctx, std::string_view program) { return vorn_engine::eval::parse_and_exec(ctx, program); }

void cut_dict_stack(Context& ctx) {
  if (ctx.dict_stack.size() > 3) {
    ctx.dict_stack.resize(3);
    ctx.bump_generation();
  }
}

void clear_run_state(Context& ctx) {
  ctx.op_stack.clear();
  ctx.exec_clear();
  // Records without a Loop entry (none should be left) go too.
  for (std::uint32_t i = 0; i < ctx.loop_states.size(); ++i) ctx.release_loop(i);
  cut_dict_stack(ctx);
}

bool job_cancelled(const Context& ctx) {
  return ctx.cancel && ctx.cancel->load(std::memory_order_relaxed);
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A document may read the files beside the one it was given, and below
// them.
void allow_input_folder(Context& ctx, const std::string& path) {
  for (const std::string& folder : input_paths::readable_folders(path))
    vorn_ops::file_ops::allow_reading_below(ctx, folder);
}

// A stop that reached the top of the job is an error only when $error says
// one is pending (or $error has no newerror at all).
bool error_pending(Context& ctx) {
  const auto value = ctx.dicts.get(ctx.well_known_dicts.dollar_error, ctx.names, "newerror");
  if (!value) return true;
  return value->is(vorn_core::ObjType::Boolean) && value->as_bool();
}

// An EPS job's program, moved to its box, and one page: the driver's
// showpage follows only when the program left its page unshown (most EPS
// files end with a showpage of their own).
Status run_eps_job(Context& ctx, std::vector<std::uint8_t> data, const std::string& path) {
  // The box is read again on purpose: what the device step saw and what
  // places the page are the same text.
  const auto placed = vorn_core::eps::read_eps_bounding_box(data);
  if (placed && ((*placed)[0] != 0 || (*placed)[1] != 0)) {
    PsProgram translate;
    translate.code("gsave").number(-(*placed)[0]).number(-(*placed)[1]).code("translate");
    Status r = run_text(ctx, translate.text());
    if (r == kOk) r = vorn_engine::eval::parse_and_exec_file(ctx, std::move(data), path);
    if (r == kOk) r = run_text(ctx, ctx.pages_shown == 0 ? "grestore showpage" : "grestore");
    return r;
  }
  Status r = vorn_engine::eval::parse_and_exec_file(ctx, std::move(data), path);
  if (r == kOk && ctx.pages_shown == 0) r = run_text(ctx, "showpage");
  return r;
}

void send_job_boundary(Context& ctx, double dpi) {
  if (!ctx.page_sender) return;
  vorn_graphics::PageTuple t;
  t.dpi = dpi;
  (void)ctx.page_sender->send(std::move(t));
}

std::string stack_text(const Context& ctx, const vorn_core::Stack& stack) {
  std::string s = "[";
  bool first = true;
  for (const auto& item : stack.items()) {
    if (!first) s.append(", ");
    first = false;
    vorn_ops::text_forms::write_obj_equal(ctx, item, s);
  }
  s.append("]\n");
  return s;
}

// What the next job must not see of the last one: a save that the end of
// the job restores, empty stacks, fresh graphics and error state. Answers
// the save (or why none could be made).
std::expected<vorn_core::PsObject, PsError> begin_isolation(Context& ctx) {
  auto save = ctx.vm_save();
  ctx.job_save_depth = ctx.save_stack.levels.size();
  clear_run_state(ctx);
  (void)run_text_tidy(ctx, "initgraphics");
  ctx.vm_global = false;
  ctx.display_list.clear();
  ctx.in_error_dispatch = false;
  ctx.error_command.reset();
  ctx.parked_operands.reset();
  ctx.output_failed = false;
  return save;
}

void end_isolation(Context& ctx, const std::expected<vorn_core::PsObject, PsError>& save) {
  clear_run_state(ctx);
  close_open_frames(ctx);
  if (save) (void)ctx.vm_restore(save->index());
  ctx.display_list.clear();
  ctx.in_error_dispatch = false;
  ctx.error_command.reset();
  ctx.parked_operands.reset();
}

// The job's device, then its program.
Status run_job(Context& ctx, std::vector<std::uint8_t> program, const std::string& path, bool is_eps,
                   const JobLoopOptions& options) {
  if (is_eps) {
    install_eps_device(ctx, program, options);
    keep_device_state(ctx);
    return run_eps_job(ctx, std::move(program), path);
  }
  install_device(ctx, options);
  keep_device_state(ctx);
  return vorn_engine::eval::parse_and_exec_file(ctx, std::move(program), path);
}

// A stop that reached the top of the job: reported when an error is
// pending, else the job succeeded. A run that error dispatch ended (its
// handlers failed inside one another) has failed with the error recorded;
// when the job's own handleerror fails so too, the start-up's report,
// which the job cannot replace, prints it.
Status report_error(Context& ctx, Status r) {
  if (ctx.handler_limit_reached) {
    // The stacks are as the run left them: nothing of them may run on.
    clear_run_state(ctx);
    r = kStop;
  }
  if (r != kStop) return r;
  if (!error_pending(ctx)) return kOk;
  // The report opens dictionaries of its own: after a dictstackoverflow
  // the job's are let go (the report lists the stack as the error found it).
  if (ctx.dict_stack.size() + kReportDictionaries > vorn_ops::dict_ops::kMaxDictStack) cut_dict_stack(ctx);
  (void)run_text(ctx, "{ handleerror } stopped pop");
  if (ctx.handler_limit_reached) {
    clear_run_state(ctx);
    (void)run_text(ctx, "{ .errorreport } stopped pop");
  }
  return r;
}

// The device finishes the job's pages (a raster device waits for the one
// it is rendering, the PDF device writes its file).
void finish_device(Context& ctx) {
  if (auto device = std::move(ctx.device)) {
    const auto finished = device->finish_with_marks(ctx.pdfmarks);
    if (finished && device->consumed_pdfmarks()) vorn_ops::pdfmark_values::marks_written(ctx);
    if (!finished) {
      print_status(ctx, "render error: " + finished.error() + "\n");
      ctx.output_failed = true;
    }
    ctx.device = std::move(device);
  }
}

std::string job_result_text(std::size_t job, const std::string& display, Status r, bool failed,
                            std::chrono::steady_clock::duration elapsed) {
  char timing[64];
  std::snprintf(timing, sizeof timing, "\nJob execution time: %.3f seconds\n",
                std::chrono::duration<double>(elapsed).count());
  std::string result = timing;
  const std::string number = std::to_string(job);
  // A page that could not be written, or a page selection that matched
  // none of its pages, fails the job however the program ended.
  if (failed) {
    result += "Job " + number + " FAILED: " + display + "\n";
  } else if (r == kOk) {
    result += "Job " + number + " completed successfully: " + display + "\n";
  } else if (r == kQuit) {
    result += "Job " + number + " completed (quit): " + display + "\n";
  } else {
    result += "Job " + number + " FAILED: " + display + "\n";
  }
  return result;
}

std::string summary_text(const Context& ctx, std::size_t n) {
  std::string summary = header_block("Processed " + std::to_string(n) + " job" + (n == 1 ? "" : "s") + "\n");
  summary += "\nFinal operand stack:\n" + stack_text(ctx, ctx.op_stack);
  summary += "\nexecution stack\n" + stack_text(ctx, ctx.exec_stack);
  return summary;
}

}  // namespace job_running
}  // namespace

void print_status(Context& ctx, std::string_view text) {
  if (ctx.output) (void)ctx.output->flush();
  const auto& err = ctx.files.std_streams().err;
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (err) {
    (void)err->write(bytes);
    (void)err->flush();
  } else {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

Status run_text_tidy(Context& ctx, std::string_view program) {
  const std::size_t depth = ctx.op_stack.size();
  const Status r = job_running::run_text(ctx, program);
  if (r != job_running::kOk && ctx.op_stack.size() > depth) ctx.op_stack.pop_n(ctx.op_stack.size() - depth);
  return r;
}

std::optional<std::vector<std::uint8_t>> read_file(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  // A regular file is read at its size in one buffer (one byte more, so
  // that the read which meets its end needs no growth); a pipe, or a file
  // that grows meanwhile, doubles the buffer as it fills.
  struct stat st {};
  std::size_t expected = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) expected = static_cast<std::size_t>(st.st_size);
  std::vector<std::uint8_t> bytes(expected > 0 ? expected + 1 : std::size_t{65536});
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  ::close(fd);
  bytes.resize(used);
  return bytes;
}

bool is_eps_name(std::string_view path) {
  std::string lower(path);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return job_running::ends_with(lower, ".eps") || job_running::ends_with(lower, ".epsf");
}

std::string job_name_for(std::string_view path, std::string_view device) {
  std::string_view stem = path;
  for (std::string_view suffix : {".ps", ".PS", ".eps", ".EPS", ".epsf", ".EPSF"}) {
    if (job_running::ends_with(stem, suffix)) {
      stem.remove_suffix(suffix.size());
      break;
    }
  }
  std::string name(stem);
  name.append(device == "pdf" ? ".pdf" : ".png");
  return name;
}

std::optional<std::string> selection_missed(const std::optional<vorn_core::PageSelection>& pages,
                                            std::size_t page_count, std::string_view input) {
  if (!pages || pages->empty() || page_count == 0) return std::nullopt;
  // The intervals are sorted and hold positive numbers only.
  if (static_cast<std::size_t>(pages->intervals().front().first) <= page_count) return std::nullopt;
  return "Error: the page selection matched no page of '" + std::string(input) + "' (" + std::to_string(page_count) +
         (page_count == 1 ? " page)\n" : " pages)\n");
}

RunOutcome run_file_jobs(Context& ctx, std::span<const std::string> paths, const JobLoopOptions& options) {
  using namespace job_running;
  const std::size_t n = paths.size();
  bool any_failed = false;
  for (const std::string& path : paths) allow_input_folder(ctx, path);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& path = paths[i];
    const std::size_t job = i + 1;
    const std::string display = input_paths::display_path(path);
    print_status(ctx, header_block("Processing Job " + std::to_string(job) + "/" + std::to_string(n) + ": " +
                                   display + "\n"));
    if (options.job_starting) options.job_starting(path);
    ctx.job_name = job_name_for(path, options.device);
    // Each job numbers its pages from 1, the pages its marks name included.
    ctx.pages_shown = 0;
    vorn_ops::pdfmark_values::set_pages_shown(ctx, 0);

    const auto end_of_job = [&] {
      if (options.wait_for_acknowledgement && job < n) {
        send_job_boundary(ctx, -1.0);
        options.wait_for_acknowledgement();
      }
    };
    std::string read_error;
    auto bytes = read_file(path, read_error);
    if (!bytes) {
      // The job fails; the run goes on with the next file.
      print_status(ctx, "Error: cannot read '" + path + "': " + read_error + "\n");
      print_status(ctx, "Job " + std::to_string(job) + " FAILED: " + display + "\n");
      any_failed = true;
      end_of_job();
      continue;
    }
    const auto data = vorn_core::eps::strip_dos_eps_header(*bytes);
    const bool is_eps = is_eps_name(path) || vorn_core::eps::content_is_epsf(data);
    // The program is parsed from the buffer it was read into; only the
    // PostScript part of a DOS EPS file is copied out of it.
    std::vector<std::uint8_t> program =
        data.size() == bytes->size() ? std::move(*bytes) : std::vector<std::uint8_t>(data.begin(), data.end());
    const auto start = std::chrono::steady_clock::now();

    const auto save = begin_isolation(ctx);
    Status r = kOk;
    if (!save) {
      // Only after 2^32 - 1 saves: the job cannot be isolated, so it does
      // not run.
      r = vorn_core::to_status(save.error());
    } else if (job_cancelled(ctx)) {
      // A job that starts while the viewer's cancel flag is set stops at
      // once: nothing of it runs, not even the device selection (whose
      // failure would put in the fallback raster device).
      r = kQuit;
    } else {
      r = run_job(ctx, std::move(program), path, is_eps, options);
    }
    r = report_error(ctx, r);
    finish_device(ctx);
    end_isolation(ctx, save);

    bool job_failed = ctx.output_failed || (r != kOk && r != kQuit);
    if (const auto missed = selection_missed(ctx.page_filter, ctx.pages_shown, display)) {
      print_status(ctx, *missed);
      job_failed = true;
    }
    any_failed = any_failed || job_failed;
    print_status(ctx, job_result_text(job, display, r, job_failed, std::chrono::steady_clock::now() - start));
    end_of_job();
  }

  print_status(ctx, summary_text(ctx, n));
  // A requested exit code stands, unless it would report a failed job or a
  // lost page as success.
  if (ctx.quit_requested) {
    const int requested = *ctx.quit_requested;
    return RunOutcome{(requested != 0 || !any_failed) ? requested : 1, any_failed};
  }
  return RunOutcome{std::nullopt, any_failed};
}

}  // namespace vorn_cli::job_loop
