// .cff_startdata: the binary CFF data of a FontSet, read from the file
// being run, becomes one FontType 2 font dictionary per font of the set.

#include <algorithm>
#include <string>
#include <vector>

#include "core/file_store.h"
#include "fonts/cff_parser.h"
#include "ops/font/font_ops.h"
#include "ops/op_helpers.h"

namespace vorn_ops::font_ops {

namespace {

using vorn_core::WellKnown;

namespace cff_loading {

constexpr Status kInvalidFont = fail(PsError::InvalidFont);
constexpr std::size_t kReadPiece = 0x10000;

// The fonts of a set live in local VM whatever the allocation mode.
class LocalVm {
 public:
  explicit LocalVm(Context& ctx) : ctx_(ctx), was_global_(ctx.vm_global) { ctx.vm_global = false; }
  ~LocalVm() { ctx_.vm_global = was_global_; }
  LocalVm(const LocalVm&) = delete;
  LocalVm& operator=(const LocalVm&) = delete;

 private:
  Context& ctx_;
  bool was_global_;
};

class CffBuilder {
 public:
  explicit CffBuilder(Context& ctx) : ctx_(ctx) {}

  std::expected<PsObject, PsError> reals(std::span<const double> values) {
    std::vector<PsObject> items;
    items.reserve(values.size());
    for (double v : values) items.push_back(PsObject::real(v));
    return ctx_.new_array(items);
  }

  std::expected<PsObject, PsError> strings(std::span<const vorn_fonts::CffBytes> values) {
    std::vector<PsObject> items;
    items.reserve(values.size());
    for (const auto& v : values) {
      auto s = ctx_.new_string(v);
      if (!s) return std::unexpected(s.error());
      items.push_back(*s);
    }
    return ctx_.new_array(items);
  }

  void put(EntityId d, std::string_view key, const PsObject& v) { ctx_.dicts.put(d, ctx_.names.intern(key), v); }

  std::expected<PsObject, PsError> private_dict(double default_width_x, double nominal_width_x,
                                                std::span<const vorn_fonts::CffBytes> subrs) {
    const PsObject priv = ctx_.new_dict(16, "CFF");
    put(priv.entity(), "defaultWidthX", PsObject::real(default_width_x));
    put(priv.entity(), "nominalWidthX", PsObject::real(nominal_width_x));
    if (!subrs.empty()) {
      auto a = strings(subrs);
      if (!a) return std::unexpected(a.error());
      put(priv.entity(), "Subrs", *a);
    }
    return priv;
  }

  // The dictionary of one font of the set, before definefont.
  std::expected<PsObject, PsError> font(const vorn_fonts::CffFont& f, const PsObject& data) {
    const PsObject font = ctx_.new_dict(16, "CFF");
    const EntityId fd = font.entity();
    put(fd, "FontType", PsObject::integer(2));
    put(fd, "FontName", PsObject::name(ctx_.names.intern(f.name)));
    auto matrix = reals(f.font_matrix);
    if (!matrix) return matrix;
    put(fd, "FontMatrix", *matrix);
    auto bbox = reals(f.font_bbox);
    if (!bbox) return bbox;
    put(fd, "FontBBox", *bbox);
    std::vector<PsObject> names;
    names.reserve(256);
    for (const std::uint16_t gid : f.encoding)
      names.push_back(PsObject::name(ctx_.names.intern(gid < f.glyph_names.size() ? f.glyph_names[gid] : ".notdef")));
    auto encoding = ctx_.new_array(names);
    if (!encoding) return encoding;
    put(fd, "Encoding", *encoding);

    const std::size_t glyphs = f.charstrings.size();
    const PsObject char_strings = ctx_.new_dict(static_cast<std::uint32_t>(std::clamp<std::size_t>(glyphs, 16, 1 << 20)), "CFF");
    std::vector<PsObject> glyph_strings;
    glyph_strings.reserve(glyphs);
    for (std::size_t j = 0; j < glyphs; ++j) {
      auto s = ctx_.new_string(f.charstrings[j]);
      if (!s) return s;
      glyph_strings.push_back(*s);
      if (j < f.glyph_names.size()) ctx_.dicts.put(char_strings.entity(), ctx_.names.intern(f.glyph_names[j]), *s);
    }
    // CID-keyed glyphs are found by CID: with a charset that is not the
    // identity, each CID takes the glyph the charset gives it.
    std::vector<PsObject> fd_select;
    std::size_t cid_count = glyphs;
    if (f.is_cid) {
      const auto fd_of = [&](std::size_t gid) {
        return PsObject::integer(gid < f.fd_select.size() ? f.fd_select[gid] : 0);
      };
      if (f.cid_to_gid.empty()) {
        for (std::size_t j = 0; j < glyphs; ++j)
          ctx_.dicts.put(char_strings.entity(), vorn_core::DictKey::integer(static_cast<std::int32_t>(j)), glyph_strings[j]);
        if (!f.fd_select.empty())
          for (std::size_t j = 0; j < f.fd_select.size(); ++j) fd_select.push_back(fd_of(j));
      } else {
        cid_count = 0;
        for (std::size_t cid = 0; cid < f.cid_to_gid.size(); ++cid) {
          const std::uint16_t gid = f.cid_to_gid[cid];
          if (gid == 0xFFFF || gid >= glyphs) continue;
          ctx_.dicts.put(char_strings.entity(), vorn_core::DictKey::integer(static_cast<std::int32_t>(cid)),
                         glyph_strings[gid]);
          cid_count = cid + 1;
        }
        if (!f.fd_select.empty()) {
          fd_select.reserve(cid_count);
          for (std::size_t cid = 0; cid < cid_count; ++cid) {
            const std::uint16_t gid = f.cid_to_gid[cid];
            fd_select.push_back(gid == 0xFFFF ? PsObject::integer(0) : fd_of(gid));
          }
        }
      }
    }
    put(fd, "CharStrings", char_strings);
    auto priv = private_dict(f.default_width_x, f.nominal_width_x, f.local_subrs);
    if (!priv) return priv;
    put(fd, "Private", *priv);
    if (!f.global_subrs.empty()) {
      auto g = strings(f.global_subrs);
      if (!g) return g;
      put(fd, "_cff_global_subrs", *g);
    }
    put(fd, "_CFFData", data);
    if (!f.is_cid) return font;

    put(fd, "CIDFontType", PsObject::integer(0));
    put(fd, "CIDCount", PsObject::integer(static_cast<std::int32_t>(std::min<std::size_t>(cid_count, 0x7FFFFFFF))));
    if (f.ros) {
      const PsObject info = ctx_.new_dict(4, "CFF");
      auto registry = ctx_.new_string(f.ros->registry);
      if (!registry) return registry;
      auto ordering = ctx_.new_string(f.ros->ordering);
      if (!ordering) return ordering;
      put(info.entity(), "Registry", *registry);
      put(info.entity(), "Ordering", *ordering);
      put(info.entity(), "Supplement", PsObject::integer(f.ros->supplement));
      put(fd, "CIDSystemInfo", info);
    }
    if (!f.fd_array.empty()) {
      std::vector<PsObject> fds;
      for (const vorn_fonts::FdEntry& e : f.fd_array) {
        const PsObject d = ctx_.new_dict(16, "CFF");
        auto p = private_dict(e.default_width_x, e.nominal_width_x, e.local_subrs);
        if (!p) return p;
        put(d.entity(), "Private", *p);
        fds.push_back(d);
      }
      auto a = ctx_.new_array(fds);
      if (!a) return a;
      put(fd, "_cff_fd_array", *a);
    }
    if (!fd_select.empty()) {
      auto a = ctx_.new_array(fd_select);
      if (!a) return a;
      put(fd, "_cff_fd_select", *a);
    }
    return font;
  }

 private:
  Context& ctx_;
};

std::optional<std::uint32_t> running_file(const Context& ctx) {
  const auto items = ctx.exec_stack.items();
  for (std::size_t i = items.size(); i > 0; --i)
    if (items[i - 1].is(ObjType::File)) return items[i - 1].index();
  return std::nullopt;
}

void register_cidfont(Context& ctx, vorn_core::NameId name, const PsObject& font) {
  const EntityId resources = ctx.well_known_dicts.global_resources;
  const vorn_core::NameId category = ctx.names.intern("CIDFont");
  auto instances = ctx.dicts.get(resources, category);
  if (!instances || !instances->is(ObjType::Dict)) {
    instances = ctx.new_dict(8, "CIDFont");
    ctx.define_lasting(resources, vorn_core::DictKey::name(category), *instances);
  }
  ctx.define_lasting(instances->entity(), vorn_core::DictKey::name(name), font);
}

}  // namespace cff_loading
}  // namespace

Status op_cff_startdata(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject count = ctx.op_stack.peek();
  if (!count.is(ObjType::Integer)) return kTypeCheck;
  // A negative count asks for nothing that can be read.
  if (count.as_int() < 0) return kRangeCheck;
  ctx.op_stack.pop_n(1);
  const auto slot = cff_loading::running_file(ctx);
  if (!slot) return cff_loading::kInvalidFont;
  std::vector<std::uint8_t> data;
  std::size_t remaining = static_cast<std::size_t>(count.as_int());
  while (remaining > 0) {
    const std::size_t old = data.size();
    const std::size_t want = std::min(remaining, cff_loading::kReadPiece);
    data.resize(old + want);
    auto got = ctx.files.read_into(*slot, std::span(data).subspan(old, want));
    if (!got) {
      data.resize(old);
      return cff_loading::kInvalidFont;
    }
    data.resize(old + *got);
    if (*got == 0) break;
    remaining -= *got;
  }
  auto fonts = vorn_fonts::cff_parser::parse_cff(data);
  if (!fonts) return cff_loading::kInvalidFont;
  cff_loading::LocalVm local(ctx);
  auto data_string = ctx.new_string(data);
  if (!data_string) return fail(data_string.error());
  cff_loading::CffBuilder build(ctx);
  for (const vorn_fonts::CffFont& f : *fonts) {
    auto font = build.font(f, *data_string);
    if (!font) return fail(font.error());
    const vorn_core::NameId name = ctx.names.intern(f.name);
    if (!ctx.op_stack.has_room(2)) return kStackOverflow;
    (void)ctx.op_stack.push(PsObject::name(name));
    (void)ctx.op_stack.push(*font);
    VORN_TRY(op_definefont(ctx));
    ctx.op_stack.pop_n(1);
    if (f.is_cid) cff_loading::register_cidfont(ctx, name, *font);
  }
  return kStatusOk;
}

}  // namespace vorn_ops::font_ops
