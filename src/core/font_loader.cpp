/*
 * Resolves a requested font name to a FontType 1 dictionary. FontDirectory is asked first; on a
 * miss the program's bytes are searched for under the name and its alias, parsed, and copied piece
 * by piece into VM objects. The new dictionary is entered in FontDirectory only after its last
 * allocation has succeeded, so a failed load leaves no half-built font there. Failures travel up
 * as message text, and a missing file is an empty optional until the lookup turns it into a
 * message.
 */
#include "core/font_loader.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "common/text.h"
#include "core/context_core.h"
#include "core/context_files.h"
#include "core/context_fonts.h"
#include "core/context_job.h"
#include "fonts/type1_font.h"

namespace vorn_core::font_loader {

namespace {

std::optional<std::vector<std::uint8_t>> embedded_font(const FileStore& files, const std::string& path) {
  const auto bytes = files.get_embedded_file(path);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// An empty file gives an empty vector, not nullopt, so it counts as found and ends the search in
// `load_font_file`.
std::optional<std::vector<std::uint8_t>> disk_font(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// No real font name holds either, and without them no name can reach a
// file outside the font folder.
bool usable_as_file_name(std::span<const std::uint8_t> name) {
  // An empty name passes this test and is looked up as ".t1" in the folder.
  return std::none_of(name.begin(), name.end(), [](std::uint8_t b) { return b == 0 || b == '/'; });
}

PsObject name_object(Context& ctx, std::string_view text) { return PsObject::name(ctx.names.intern(text)); }

}  // namespace

std::span<const FontAlias> font_aliases() { return vorn_fonts::builtin_fonts::aliases(); }

std::optional<std::string_view> alias_file(std::string_view requested) {
  return vorn_fonts::builtin_fonts::alias_program(requested);
}

std::optional<std::vector<std::uint8_t>> load_font_file(std::string_view name,
                                                        const std::optional<std::string>& directory,
                                                        const FileStore& files) {
  const auto alias = alias_file(name);
  const auto path_in = [](std::string_view folder, std::string_view file) {
    return std::string(folder) + "/" + std::string(file) + ".t1";
  };
  // Both built-in tries come before the disk, so a built-in alias wins over a disk file that
  // carries the exact requested name.
  if (auto b = embedded_font(files, path_in(kBuiltInFontFolder, name))) return b;
  if (alias)
    if (auto b = embedded_font(files, path_in(kBuiltInFontFolder, *alias))) return b;
  if (!directory) return std::nullopt;
  if (auto b = disk_font(path_in(*directory, name))) return b;
  if (alias)
    if (auto b = disk_font(path_in(*directory, *alias))) return b;
  return std::nullopt;
}

std::expected<PsObject, std::string> load_type1_font(Context& ctx, std::span<const std::uint8_t> program) {
  auto parsed = vorn_fonts::type1_parser::parse_type1(program);
  if (!parsed) return std::unexpected(parsed.error());
  // Refers into `parsed`, which must stay alive until the dictionary is complete.
  const vorn_fonts::Type1Font& t1 = *parsed;

  // Makes every element a real, even a whole number: a FontBBox entry of 1000 is stored as 1000.0.
  const auto number_array = [&](std::span<const double> values) -> std::expected<PsObject, PsError> {
    std::vector<PsObject> items;
    items.reserve(values.size());
    for (double v : values) items.push_back(PsObject::real(v));
    return ctx.new_array(items);
  };
  const auto fail_vm = [](PsError) { return std::string("VM exhausted while building the font"); };

  const PsObject font = ctx.new_dict(30, t1.font_name);
  const EntityId fd = font.entity();
  const auto put = [&](EntityId d, WellKnown key, const PsObject& v) { ctx.dicts.put(d, ctx.well_known(key), v); };

  put(fd, WellKnown::FontName, name_object(ctx, t1.font_name));
  put(fd, WellKnown::FontType, PsObject::integer(1));
  auto matrix = number_array(t1.font_matrix);
  if (!matrix) return std::unexpected(fail_vm(matrix.error()));
  put(fd, WellKnown::FontMatrix, *matrix);
  auto bbox = number_array(t1.font_bbox);
  if (!bbox) return std::unexpected(fail_vm(bbox.error()));
  put(fd, WellKnown::FontBBox, *bbox);
  put(fd, WellKnown::PaintType, PsObject::integer(t1.paint_type));

  std::vector<PsObject> codes;
  codes.reserve(256);
  // The position in the array is the character code, so the order must be kept.
  for (const std::string& glyph : t1.encoding) codes.push_back(name_object(ctx, glyph));
  auto encoding = ctx.new_array(codes);
  if (!encoding) return std::unexpected(fail_vm(encoding.error()));
  put(fd, WellKnown::Encoding, *encoding);

  // Clamped before the cast, which would otherwise wrap: 0x100000000 glyphs would become 0. The
  // dictionary is then asked for at least 10 entries: 3 glyphs ask for 10, 250 ask for 250.
  const auto glyph_count = static_cast<std::uint32_t>(std::min<std::size_t>(t1.charstrings.size(), 0xFFFFFFFFu));
  const PsObject char_strings = ctx.new_dict(std::max<std::uint32_t>(10, glyph_count), "CharStrings");
  for (const auto& [glyph, bytes] : t1.charstrings) {
    auto s = ctx.new_string(bytes);
    if (!s) return std::unexpected(fail_vm(s.error()));
    ctx.dicts.put(char_strings.entity(), ctx.names.intern(glyph), *s);
  }
  put(fd, WellKnown::CharStrings, char_strings);

  const PsObject priv = ctx.new_dict(10, "Private");
  put(priv.entity(), WellKnown::LenIV, PsObject::integer(t1.len_iv));
  std::vector<PsObject> subrs;
  subrs.reserve(t1.subrs.size());
  // Charstrings call subroutines by index, so an empty one is still pushed; leaving it out would
  // shift all that follow.
  for (const auto& bytes : t1.subrs) {
    auto s = ctx.new_string(bytes);
    if (!s) return std::unexpected(fail_vm(s.error()));
    subrs.push_back(*s);
  }
  auto subrs_array = ctx.new_array(subrs);
  if (!subrs_array) return std::unexpected(fail_vm(subrs_array.error()));
  put(priv.entity(), WellKnown::Subrs, *subrs_array);
  put(fd, WellKnown::Private, priv);

  // Taken after the last step that can fail, so a failed load uses up no font number.
  put(fd, WellKnown::FID, PsObject::font(ctx.next_font_id++));

  ctx.define_lasting(ctx.well_known_dicts.font_directory, DictKey::name(ctx.names.intern(t1.font_name)), font);
  return font;
}

std::expected<PsObject, std::string> find_font(Context& ctx, std::span<const std::uint8_t> name) {
  const NameId key = ctx.names.intern(name);
  if (auto found = ctx.dicts.get(ctx.well_known_dicts.font_directory, key)) return *found;
  std::string text;
  // The text may differ from the raw bytes where they are not valid UTF-8. It serves the file
  // search and the message, while `key` keeps the exact bytes.
  vorn_common::append_lossy_utf8(text, name);
  std::optional<std::vector<std::uint8_t>> program;
  // A refused name leaves `program` empty and so ends in the same "not found" message as a missing
  // file.
  if (usable_as_file_name(name)) program = load_font_file(text, ctx.font_resource_dir, ctx.files);
  if (!program)
    return std::unexpected("Font '" + text + "' not found" +
                           (ctx.font_resource_dir ? " in " + *ctx.font_resource_dir : std::string()));
  auto font = load_type1_font(ctx, *program);
  if (!font) return font;
  // The program may name itself differently from the request. If A is asked for and the file says
  // B, loading has entered B, and A is added here for the same dictionary, so the next request for
  // A is answered without a load.
  const auto font_name = ctx.dicts.get(font->entity(), ctx.well_known(WellKnown::FontName));
  if (!font_name || !font_name->is(ObjType::Name) || font_name->as_name() != key)
    ctx.define_lasting(ctx.well_known_dicts.font_directory, DictKey::name(key), *font);
  return font;
}

}  // namespace vorn_core::font_loader
