#include "cli/own_inputs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "cli/job_loop.h"
#include "cli/pdf_pages.h"
#include "pdf_writer/pdf_device_factory.h"

namespace vorn_cli::own_inputs {

namespace {
namespace output_names {

// A file by device and inode.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

std::optional<FileId> file_id(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// The path with its folders' links followed and its dots taken out, made
// absolute; as typed when the system cannot tell.
std::string same_path_form(const std::string& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  if (error) return path;
  const auto canonical = std::filesystem::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal().string() : canonical.string();
}

// "{stem}-{n}.png" for a page n from 1, n zero-padded to `digits` digits,
// of the base name.
bool is_numbered_page(std::string_view name, std::string_view stem, std::size_t digits) {
  if (!name.starts_with(stem)) return false;
  name.remove_prefix(stem.size());
  if (!name.starts_with("-") || !name.ends_with(".png")) return false;
  name.remove_prefix(1);
  name.remove_suffix(4);
  if (name.size() < digits || (name.size() > digits && name.front() == '0')) return false;
  bool nonzero = false;
  for (const char c : name) {
    if (c < '0' || c > '9') return false;
    nonzero = nonzero || c != '0';
  }
  return nonzero;
}

struct Input {
  const std::string* path;
  std::string same_path;
  std::optional<FileId> id;
};

// The input a file of that path and identity is, if any.
const Input* input_at(std::span<const Input> inputs, const std::string& same_path, const std::optional<FileId>& id) {
  for (const Input& input : inputs)
    if (input.same_path == same_path || (id && input.id == id)) return &input;
  return nullptr;
}

std::string refusal_line(const std::string& output, const std::string& from, const std::string& input) {
  return "Error: the output '" + output + "' of '" + from + "' would overwrite the input '" + input +
         "'; nothing was written\n";
}

}  // namespace output_names
}  // namespace

std::vector<OutputName> outputs_of(const std::string& input, std::string_view device) {
  const bool pdf = device == "pdf";
  if (!pdf && device != "png" && device != "viewport-png") return {};
  if (pdf_pages::is_pdf_input(input)) {
    if (pdf) return {{vorn_pdf_writer::pdf_device::output_path_for(pdf_pages::pdf_device_page_name(input))}};
    const std::string stem = pdf_pages::output_stem(input);
    return {{stem + ".png"}, {stem, 3}};
  }
  const std::string job = job_loop::job_name_for(input, device);
  if (pdf) return {{job}};
  // Pages are named after the job, numbered, or the job's name itself.
  return {{job}, {job.substr(0, job.rfind('.')), 4}};
}

std::optional<std::string> refusal(std::span<const std::string> inputs, std::string_view device) {
  using namespace output_names;
  std::vector<Input> known;
  known.reserve(inputs.size());
  for (const std::string& path : inputs) known.push_back({&path, same_path_form(path), file_id(path)});
  for (const std::string& from : inputs) {
    for (const OutputName& output : outputs_of(from, device)) {
      if (output.digits == 0) {
        if (const Input* hit = input_at(known, same_path_form(output.path), file_id(output.path)))
          return refusal_line(output.path, from, *hit->path);
        continue;
      }
      // Numbered pages: every input whose name is one of them, and every
      // file of such a name in the folder that is an input.
      const std::filesystem::path stem(output.path);
      const std::string base = stem.filename().string();
      const std::string folder = stem.has_parent_path() ? stem.parent_path().string() : std::string(".");
      const std::string same_folder = same_path_form(folder);
      for (const Input& input : known) {
        const std::filesystem::path at(input.same_path);
        if (at.parent_path().string() == same_folder && is_numbered_page(at.filename().string(), base, output.digits))
          return refusal_line((stem.has_parent_path() ? folder + "/" : std::string()) + at.filename().string(), from,
                              *input.path);
      }
      DIR* dir = ::opendir(folder.c_str());
      if (!dir) continue;
      std::optional<std::string> refused;
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!is_numbered_page(name, base, output.digits)) continue;
        const std::string path = (stem.has_parent_path() ? folder + "/" : std::string()) + name;
        if (const auto id = file_id(path))
          for (const Input& input : known)
            if (input.id == id) {
              refused = refusal_line(path, from, *input.path);
              break;
            }
        if (refused) break;
      }
      ::closedir(dir);
      if (refused) return refused;
    }
  }
  return std::nullopt;
}

}  // namespace vorn_cli::own_inputs
