#pragma once
// The files a run writes (PNG pages, a job's PDF), written whole or not at
// all. Each is written under a fresh name in its destination's folder and
// renamed over the destination once it is complete: a reader never finds a
// cut file under the destination's name, a run stopped half way leaves only
// complete files, and a link planted at the destination is replaced by the
// file instead of being followed to whatever it points at.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace vorn_graphics {

class OutputFile {
 public:
  // Makes the file being written, under a name of its own beside
  // `destination`. The error is the system's error number.
  static std::expected<OutputFile, int> create(const std::string& destination);

  OutputFile(OutputFile&&) noexcept;
  OutputFile& operator=(OutputFile&&) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // A file that was not committed is removed, and the destination keeps
  // what it held.
  ~OutputFile();

  // The file's descriptor; with stream() in use, the stream's.
  int fd() const;
  // A stdio stream over the file, made at the first call; the object keeps
  // it and closes it. Null when the stream cannot be made.
  std::FILE* stream();
  const std::string& destination() const;
  // The name the file is written under until it is committed.
  const std::string& temporary_path() const;

  // Flushes and closes the file and renames it over the destination. On an
  // error (the system's error number) the file is removed. Once only.
  std::expected<void, int> commit();

 private:
  struct Open;
  explicit OutputFile(std::unique_ptr<Open> open);
  std::unique_ptr<Open> open_;
};

namespace output_file {

// The name the file for `destination` is written under: a hidden name in the
// same folder, with `suffix` (six letters or digits) to tell runs apart.
std::string temporary_name(const std::string& destination, const std::string& suffix);

// Leaves SIGINT, SIGTERM and SIGHUP (each unless the process was started
// with it ignored) to a thread of their own: when one arrives, the files
// being written are removed, standard error says which files the run wrote
// and which it removed, and the process ends by that signal, as it would
// have without the handling. Called once, before any other thread is
// started: the signals are blocked in the calling thread and so in every
// thread started after it.
void handle_interrupts();

// Removes whatever is still being written (a run that ends without
// committing a file does not leave it behind).
void remove_unfinished();

}  // namespace output_file
}  // namespace vorn_graphics
