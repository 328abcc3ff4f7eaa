#pragma once
// Fixtures for the file-table tests: a scratch folder, standard streams over
// pipes and files, and small byte helpers. Built once in the file tests'
// support library.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/std_streams.h"

namespace vorn_core {
class FileStore;
}  // namespace vorn_core

namespace vorn_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string file(std::string_view name) const;
  std::string write(std::string_view name, const Bytes& content) const;
  static Bytes read(const std::string& path);

 private:
  std::filesystem::path path_;
};

// Standard input over a pipe that already holds `input` and is closed for
// writing, so reading ends with end of file. `terminal` fakes a terminal.
std::shared_ptr<vorn_core::InputStream> stdin_from(std::string_view input, bool terminal = false);

// Standard streams whose output goes to files in `dir`.
struct CapturedStreams {
  vorn_core::StdStreams streams;
  std::string out_path;
  std::string err_path;
};

CapturedStreams captured_streams(const ScratchDir& dir, std::string_view input = {});

// Every byte of a slot through read_byte, or the error text.
std::string drain(vorn_core::FileStore& fs, std::uint32_t slot);

}  // namespace vorn_test
