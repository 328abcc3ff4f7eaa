#include "ops/language/misc_ops_system_fonts.h"

#include <string>

#include "common/text.h"
#include "core/system_font_loader.h"
#include "fonts/system_fonts.h"
#include "ops/io/file_ops.h"
#include "ops/op_helpers.h"

namespace vorn_ops::misc_ops {

namespace {
namespace system_font_loading {

namespace sf = vorn_fonts::system_fonts;

bool is_key(const PsObject& o) { return o.is(ObjType::Name) || o.is(ObjType::String); }

// A name's or string's bytes as text, invalid UTF-8 replaced.
std::string key_text(const Context& ctx, const PsObject& o) {
  if (o.is(ObjType::String)) return vorn_common::lossy_utf8(ctx.strings.view(o));
  return vorn_common::lossy_utf8(ctx.names.bytes(o.as_name()).value_or(std::string_view{}));
}

// The extension after the last dot of the file name, ASCII-lowered.
std::string extension(const std::filesystem::path& p) {
  const std::string name = p.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot + 1);
  if (!vorn_common::is_valid_utf8(std::string_view(ext))) return {};
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// The index's path for the name when its extension is one of the two.
std::optional<std::filesystem::path> indexed_path(const std::string& name, std::string_view a, std::string_view b) {
  auto path = sf::get_system_font_cache().get_font_path(name);
  if (!path) return std::nullopt;
  const std::string ext = extension(*path);
  if (ext != a && ext != b) return std::nullopt;
  return path;
}

// The same for the key on the stack, which is popped.
std::optional<std::filesystem::path> lookup(Context& ctx, std::string_view a, std::string_view b) {
  const std::string name = key_text(ctx, ctx.op_stack.peek());
  ctx.op_stack.pop_n(1);
  return indexed_path(name, a, b);
}

Status push(Context& ctx, const PsObject& o) { return ctx.op_stack.push(o) ? kStatusOk : kStackOverflow; }

}  // namespace system_font_loading
Status op_loadsystemfont(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  if (!system_font_loading::is_key(ctx.op_stack.peek())) return kTypeCheck;
  const auto path = system_font_loading::lookup(ctx, "t1", "pfa");
  if (!path) return system_font_loading::push(ctx, PsObject::boolean(false));
  const std::string text = vorn_common::lossy_utf8(std::string_view(path->native()));
  // The path is the caller's to keep, in local VM whatever the mode.
  const bool was_global = ctx.vm_global;
  ctx.vm_global = false;
  auto s = ctx.new_string(text);
  ctx.vm_global = was_global;
  if (!s) return fail(s.error());
  VORN_TRY(system_font_loading::push(ctx, *s));
  return system_font_loading::push(ctx, PsObject::boolean(true));
}

Status op_loadbinaryfontfile(Context& ctx) {
  if (ctx.op_stack.size() < 2) return kStackUnderflow;
  const PsObject path = ctx.op_stack.peek();
  if (!path.is(ObjType::String)) return kTypeCheck;
  const std::string text = vorn_common::lossy_utf8(ctx.strings.view(path));
  ctx.op_stack.pop_n(2);
  // The path comes from the document: it reads only where `file` would.
  const bool loaded =
      vorn_ops::file_ops::may_read_file(ctx, text) && vorn_core::system_font_loader::load_binary_font(ctx, text);
  return system_font_loading::push(ctx, PsObject::boolean(loaded));
}

Status op_loadbinarysystemfont(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  if (!system_font_loading::is_key(ctx.op_stack.peek())) return kTypeCheck;
  const auto path = system_font_loading::lookup(ctx, "ttf", "otf");
  const bool loaded = path && vorn_core::system_font_loader::load_binary_font(ctx, path->string());
  return system_font_loading::push(ctx, PsObject::boolean(loaded));
}

// Whether .loadsystemfont or .loadbinarysystemfont would find the key,
// without loading anything.
Status op_systemfontknown(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  if (!system_font_loading::is_key(ctx.op_stack.peek())) return kTypeCheck;
  const std::string name = system_font_loading::key_text(ctx, ctx.op_stack.peek());
  ctx.op_stack.pop_n(1);
  const bool known =
      system_font_loading::indexed_path(name, "t1", "pfa") || system_font_loading::indexed_path(name, "ttf", "otf");
  return system_font_loading::push(ctx, PsObject::boolean(known));
}

constexpr OpDef kSystemFontDefinitions[] = {
    {".loadsystemfont", op_loadsystemfont},
    {".loadbinaryfontfile", op_loadbinaryfontfile},
    {".loadbinarysystemfont", op_loadbinarysystemfont},
    {".systemfontknown", op_systemfontknown},
};

}  // namespace

std::span<const OpDef> system_font_definitions() { return kSystemFontDefinitions; }

}  // namespace vorn_ops::misc_ops
