/*
 * Builds an interpreter whose standard input is a pipe filled beforehand and whose standard output
 * is an unnamed temporary file. Programs run against the one context, and their output is read
 * back through a second descriptor, with a count of the bytes already handed out separating new
 * output from old. Failures while setting up the streams abort the process.
 */
#include "cli/startup_harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "cli/startup.h"
#include "core/context.h"
#include "core/std_streams.h"
#include "engine/eval.h"

namespace vorn_test {

// make also sets out_fd_, so that member must stay declared before ctx_; otherwise its -1
// initializer would run later and overwrite the descriptor.
StartedPs::StartedPs(std::string_view stdin_text) : ctx_(make(stdin_text)) {}

StartedPs::~StartedPs() {
  if (out_fd_ >= 0) ::close(out_fd_);
}

vorn_core::Status StartedPs::run(std::string_view text) { return vorn_engine::eval::parse_and_exec(ctx_, text); }

std::string StartedPs::take_output() {
  if (ctx_.output) (void)ctx_.output->flush();
  std::string all;
  char buf[4096];
  for (;;) {
    // The duplicated descriptors share one file offset. pread leaves it alone, so later output
    // still lands at the end.
    const ssize_t n = ::pread(out_fd_, buf, sizeof buf, static_cast<off_t>(all.size()));
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  std::string fresh = all.substr(seen_);
  seen_ = all.size();
  return fresh;
}

std::string StartedPs::output_of(std::string_view text) {
  // Drops output left from earlier runs, so the answer holds this text's alone.
  take_output();
  (void)run(text);
  return take_output();
}

vorn_core::Context StartedPs::make(std::string_view stdin_text) {
  int in_pipe[2];
  if (::pipe(in_pipe) != 0) std::abort();
  // Small inputs fit the pipe's buffer, so the writer never blocks.
  std::size_t done = 0;
  while (done < stdin_text.size()) {
    const ssize_t n = ::write(in_pipe[1], stdin_text.data() + done, stdin_text.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(in_pipe[1]);
  std::FILE* tmp = std::tmpfile();
  if (!tmp) std::abort();
  // The temporary file has no lasting name; the duplicates keep it alive after fclose.
  const int fd = ::dup(::fileno(tmp));
  std::fclose(tmp);
  out_fd_ = ::dup(fd);
  vorn_core::StdStreams streams;
  streams.in = std::make_shared<vorn_core::InputStream>(in_pipe[0], false, true);
  streams.out = std::make_shared<vorn_core::OutputStream>(fd, vorn_core::OutputStream::Buffering::None, true);
  streams.err = vorn_core::process_stderr();
  vorn_cli::IccCliConfig config;
  config.no_icc = true;
  return vorn_cli::startup::create_context(config, std::move(streams));
}

}  // namespace vorn_test
