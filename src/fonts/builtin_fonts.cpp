#include "fonts/builtin_fonts.h"

#include <array>
#include <cstdlib>

// The table the generated assembler file lays out (builtin_fonts.S): one
// record per program, pointers and sizes 64 bits wide.
extern "C" {
struct VornBuiltinFontRecord {
  const char* name;
  std::uint64_t name_size;
  const std::uint8_t* data;
  std::uint64_t data_size;
};
extern const VornBuiltinFontRecord vorn_builtin_font_records[];
extern const std::uint64_t vorn_builtin_font_record_count;
}

static_assert(sizeof(void*) == 8, "the built-in font records are laid out for 64-bit pointers");
static_assert(sizeof(VornBuiltinFontRecord) == 32);

namespace vorn_fonts::builtin_fonts {

namespace {

std::array<BuiltinFontProgram, kBuiltinFontCount> make_program_table() {
  // A build that assembled another number of programs is broken beyond use.
  if (vorn_builtin_font_record_count != kBuiltinFontCount) std::abort();
  std::array<BuiltinFontProgram, kBuiltinFontCount> t{};
  for (std::size_t i = 0; i < kBuiltinFontCount; ++i) {
    const VornBuiltinFontRecord& r = vorn_builtin_font_records[i];
    t[i] = BuiltinFontProgram{std::string_view(r.name, r.name_size), std::span(r.data, r.data_size)};
  }
  return t;
}

}  // namespace

std::span<const BuiltinFontProgram> programs() {
  static const std::array<BuiltinFontProgram, kBuiltinFontCount> table = make_program_table();
  return table;
}

std::optional<std::span<const std::uint8_t>> find_program(std::string_view name) {
  for (const BuiltinFontProgram& p : programs())
    if (p.name == name) return p.data;
  return std::nullopt;
}

}  // namespace vorn_fonts::builtin_fonts
