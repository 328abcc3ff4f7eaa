#include "cli/embedded_resources.h"

#include <array>
#include <cstdlib>
#include <string>

#include "core/file_store.h"
#include "core/font_loader.h"
#include "fonts/builtin_fonts.h"

// The table the generated assembler file lays out (embedded_resources.S):
// one record per entry, pointers and sizes 64 bits wide.
extern "C" {
struct VornEmbeddedRecord {
  const char* name;
  std::uint64_t name_size;
  const std::uint8_t* data;
  std::uint64_t data_size;
};
extern const VornEmbeddedRecord vorn_embedded_resource_records[];
extern const std::uint64_t vorn_embedded_resource_record_count;
}

static_assert(sizeof(void*) == 8, "the embedded resource records are laid out for 64-bit pointers");
static_assert(sizeof(VornEmbeddedRecord) == 32);

namespace vorn_cli::embedded_resources {

namespace {

// The assembled files come first, the font programs (held once, by the
// font layer, for the PDF reader's substitutes too) after them.
constexpr std::size_t kFileCount = kResourceCount - vorn_fonts::builtin_fonts::kBuiltinFontCount;

// "Font/<name>.t1" for each program, alive as long as the table.
const std::array<std::string, vorn_fonts::builtin_fonts::kBuiltinFontCount>& font_resource_names() {
  static const auto names = [] {
    std::array<std::string, vorn_fonts::builtin_fonts::kBuiltinFontCount> n;
    const auto programs = vorn_fonts::builtin_fonts::programs();
    for (std::size_t i = 0; i < n.size(); ++i)
      n[i] = std::string(vorn_core::font_loader::kBuiltInFontFolder) + "/" + std::string(programs[i].name) + ".t1";
    return n;
  }();
  return names;
}

std::array<EmbeddedResource, kResourceCount> make_resource_table() {
  // A build that assembled another number of entries is broken beyond use.
  if (vorn_embedded_resource_record_count != kFileCount) std::abort();
  std::array<EmbeddedResource, kResourceCount> t{};
  for (std::size_t i = 0; i < kFileCount; ++i) {
    const VornEmbeddedRecord& r = vorn_embedded_resource_records[i];
    t[i] = EmbeddedResource{std::string_view(r.name, r.name_size), std::span(r.data, r.data_size)};
  }
  const auto programs = vorn_fonts::builtin_fonts::programs();
  const auto& names = font_resource_names();
  for (std::size_t i = 0; i < programs.size(); ++i) t[kFileCount + i] = EmbeddedResource{names[i], programs[i].data};
  return t;
}

}  // namespace

std::span<const EmbeddedResource> table() {
  static const std::array<EmbeddedResource, kResourceCount> resources = make_resource_table();
  return resources;
}

void register_all(vorn_core::FileStore& files) {
  for (const EmbeddedResource& r : table()) {
    files.add_embedded_file(std::string(r.name), r.data);
    files.add_embedded_file("resources/" + std::string(r.name), r.data);
  }
}

}  // namespace vorn_cli::embedded_resources
