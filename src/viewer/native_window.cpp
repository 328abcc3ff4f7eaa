// run_native through the window module, loaded on first use.
#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "viewer/sdl_shell.h"
#include "viewer/window_module.h"

namespace vorn_viewer {

namespace {
namespace module_loading {

// The folder of the running executable, with its final '/'; empty when
// the system does not say.
std::string executable_folder() {
  std::vector<char> path(4096);
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
  const std::string exe(path.data(), static_cast<std::size_t>(n));
  const std::size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

// The module's entry, or the reason it cannot be had. The module stays
// loaded for the process's life: its textures and threads may outlive a
// window.
std::expected<window_module::Entry, std::string> load_entry() {
  const std::string folder = executable_folder();
  if (folder.empty()) return std::unexpected(std::string("cannot find the executable's folder"));
  std::string first_error;
  for (const std::string& candidate :
       {folder + window_module::kFileName, folder + "../lib/vorn/" + window_module::kFileName}) {
    void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      if (first_error.empty()) {
        const char* why = dlerror();
        first_error = "cannot load the window module " + candidate + (why ? std::string(": ") + why : std::string());
      }
      continue;
    }
    if (void* entry = dlsym(handle, window_module::kEntryName)) return reinterpret_cast<window_module::Entry>(entry);
    return std::unexpected("the window module " + candidate + " has no entry " + window_module::kEntryName);
  }
  return std::unexpected(first_error);
}

}  // namespace module_loading
}  // namespace

std::expected<void, std::string> run_native(const NativeOptions& options, const FrameFn& frame) {
  static const std::expected<window_module::Entry, std::string> entry = module_loading::load_entry();
  if (!entry) return std::unexpected(entry.error());
  std::string error;
  if (!(*entry)(options, frame, error)) return std::unexpected(std::move(error));
  return {};
}

}  // namespace vorn_viewer
