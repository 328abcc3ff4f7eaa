/*
 * Gives file tests a throwaway folder and standard streams they can feed and inspect. Input comes
 * from a pipe filled in advance, while output and errors go to two files in the folder. Failing to
 * create the folder, the pipe or those files aborts the process.
 */
#include "core/file_test_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/file_store.h"

namespace vorn_test {

ScratchDir::ScratchDir() {
  // mkdtemp overwrites the X's in place, so it needs a writable string, and path_ can be set only
  // after the call.
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-files-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::file(std::string_view name) const { return (path_ / name).string(); }

std::string ScratchDir::write(std::string_view name, const Bytes& content) const {
  std::string p = file(name);
  // The temporary stream dies at the end of this statement, which flushes and closes the file
  // before its path is returned.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                           std::streamsize(content.size()));
  return p;
}

Bytes ScratchDir::read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::shared_ptr<vorn_core::InputStream> stdin_from(std::string_view input, bool terminal) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  // Small test inputs fit in the pipe's buffer, so this never blocks.
  if (!input.empty() && ::write(fds[1], input.data(), input.size()) != ssize_t(input.size())) std::abort();
  ::close(fds[1]);
  return std::make_shared<vorn_core::InputStream>(fds[0], terminal, /*owns_fd=*/true);
}

CapturedStreams captured_streams(const ScratchDir& dir, std::string_view input) {
  CapturedStreams c;
  c.out_path = dir.file("stdout.txt");
  c.err_path = dir.file("stderr.txt");
  // O_TRUNC makes a second call on the same folder empty the files of the first.
  int out = ::open(c.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = ::open(c.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || err < 0) std::abort();
  c.streams.in = stdin_from(input);
  c.streams.out = std::make_shared<vorn_core::OutputStream>(out, vorn_core::OutputStream::Buffering::Full, true);
  c.streams.err = std::make_shared<vorn_core::OutputStream>(err, vorn_core::OutputStream::Buffering::None, true);
  return c;
}

std::string drain(vorn_core::FileStore& fs, std::uint32_t slot) {
  std::string out;
  for (;;) {
    auto b = fs.read_byte(slot);
    // Bytes gathered before a failed read are dropped, so the result holds either the whole
    // content or just the error.
    if (!b) return "error: " + b.error().message;
    if (*b == vorn_core::kEof) return out;
    out.push_back(char(*b));
  }
}

}  // namespace vorn_test
