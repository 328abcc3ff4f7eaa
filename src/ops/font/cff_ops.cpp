// .cff_startdata: the binary CFF data of a FontSet, read from the file
// being run, becomes one FontType 2 font dictionary per font of the set.
// .cid_startdata: the binary or hexadecimal data of a CIDFont with Type 1
// charstrings (CIDFontType 0), read the same way, becomes the glyphs of
// the CIDFont dictionary being defined.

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

// ---- CIDFontType 0 with Type 1 charstrings ----

// A CIDFont's binary data from the running file: `count` bytes as they
// stand, or, in hexadecimal, the digits of `count` bytes (white space
// between them skipped) and the '>' that ends them. Fewer at the end of
// the file. The bytes come in pieces, as the file gives them.
std::expected<std::vector<std::uint8_t>, PsError> read_cid_data(Context& ctx, std::uint32_t slot, std::size_t count,
                                                                bool hex) {
  if (!hex) {
    auto data = ctx.files.read_up_to(slot, count);
    if (!data) return std::unexpected(vorn_core::read_error(data.error()));
    return std::move(*data);
  }
  std::vector<std::uint8_t> data;
  const auto digit = [](int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int high = -1;
  for (;;) {
    auto c = ctx.files.read_byte(slot);
    if (!c) return std::unexpected(vorn_core::read_error(c.error()));
    if (*c == vorn_core::kEof || *c == '>') break;
    const int d = digit(*c);
    if (d < 0) {
      // Only white space may stand between the digits.
      if (*c == ' ' || *c == '\t' || *c == '\r' || *c == '\n' || *c == '\f' || *c == 0) continue;
      return std::unexpected(PsError::SyntaxError);
    }
    if (data.size() == count) {
      // A digit past the count: the data ends there, without its '>'.
      const std::uint8_t back = static_cast<std::uint8_t>(*c);
      ctx.files.putback_bytes(slot, std::span(&back, 1));
      break;
    }
    if (high < 0) {
      high = d;
    } else {
      data.push_back(static_cast<std::uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  // An odd digit at the end stands for its byte with a 0 after it.
  if (high >= 0 && data.size() < count) data.push_back(static_cast<std::uint8_t>(high * 16));
  return data;
}

// A big-endian number of `width` bytes (0 to 4) at `at`; none past the end.
std::optional<std::uint64_t> read_offset(std::span<const std::uint8_t> data, std::uint64_t at, std::uint64_t width) {
  if (at > data.size() || width > data.size() - at) return std::nullopt;
  std::uint64_t v = 0;
  for (std::uint64_t i = 0; i < width; ++i) v = v << 8 | data[static_cast<std::size_t>(at + i)];
  return v;
}

// The pieces [map[i], map[i + 1]) that a map of `count` + 1 entries of
// `stride` bytes at `offset` cuts out of the data (each entry's offset is
// `width` bytes, `skip` bytes into it), each through `piece`; an empty or
// broken piece is left out. Invalid font when the map itself does not fit.
template <class Piece>
Status cut_pieces(std::span<const std::uint8_t> data, std::uint64_t offset, std::uint64_t count, std::uint64_t stride,
                  std::uint64_t skip, std::uint64_t width, Piece&& piece) {
  const std::uint64_t after_offset = data.size() - std::min<std::uint64_t>(offset, data.size());
  if (count >= data.size() || (stride != 0 && count + 1 > after_offset / stride)) return kInvalidFont;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto from = read_offset(data, offset + i * stride + skip, width);
    const auto to = read_offset(data, offset + (i + 1) * stride + skip, width);
    if (!from || !to) return kInvalidFont;
    if (*from < *to && *to <= data.size()) VORN_TRY(piece(i, data.subspan(static_cast<std::size_t>(*from),
                                                                           static_cast<std::size_t>(*to - *from))));
  }
  return kStatusOk;
}

// An integer entry of the dictionary in [low, high]; none otherwise.
std::optional<std::int64_t> integer_in(const Context& ctx, EntityId dict, std::string_view key, std::int64_t low,
                                       std::int64_t high) {
  const auto v = ctx.dicts.get(dict, ctx.names, key);
  if (!v || !v->is(ObjType::Integer) || v->as_int() < low || v->as_int() > high) return std::nullopt;
  return v->as_int();
}

// The CIDFont dictionary gets its glyphs from the data: CharStrings by CID
// (the Type 1 charstrings as stored, still encrypted), the FDArray entry of
// each CID, and for each FDArray entry's Private dictionary the Subrs its
// SubrMapOffset, SDBytes and SubrCount cut out of the data.
Status define_cid_glyphs(Context& ctx, EntityId font, std::span<const std::uint8_t> data) {
  const auto cid_count = integer_in(ctx, font, "CIDCount", 0, 0x7FFFFFFF);
  const auto map_offset = integer_in(ctx, font, "CIDMapOffset", 0, 0x7FFFFFFF);
  const auto fd_bytes = integer_in(ctx, font, "FDBytes", 0, 4);
  const auto gd_bytes = integer_in(ctx, font, "GDBytes", 1, 4);
  const auto fd_array = ctx.dicts.get(font, ctx.names, "FDArray");
  if (!cid_count || !map_offset || !fd_bytes || !gd_bytes || !fd_array || !fd_array->is(ObjType::Array) ||
      fd_array->view_length() == 0)
    return kInvalidFont;
  const PsObject fds = *fd_array;
  for (std::uint32_t i = 0; i < fds.view_length(); ++i) {
    const PsObject fd = ctx.arrays.get_element(fds.entity(), fds.view_offset() + i);
    if (!fd.is(ObjType::Dict)) return kInvalidFont;
    const auto priv = ctx.dicts.get(fd.entity(), ctx.well_known(WellKnown::Private));
    if (!priv || !priv->is(ObjType::Dict)) return kInvalidFont;
    const EntityId p = priv->entity();
    const auto subr_count = integer_in(ctx, p, "SubrCount", 0, 0x7FFFFFFF).value_or(0);
    if (subr_count == 0) continue;
    const auto subr_offset = integer_in(ctx, p, "SubrMapOffset", 0, 0x7FFFFFFF);
    const auto sd_bytes = integer_in(ctx, p, "SDBytes", 1, 4);
    if (!subr_offset || !sd_bytes) return kInvalidFont;
    std::vector<PsObject> subrs(static_cast<std::size_t>(std::min<std::uint64_t>(subr_count, data.size())),
                                PsObject::null());
    VORN_TRY(cut_pieces(data, static_cast<std::uint64_t>(*subr_offset), static_cast<std::uint64_t>(subr_count),
                        static_cast<std::uint64_t>(*sd_bytes), 0, static_cast<std::uint64_t>(*sd_bytes),
                        [&](std::uint64_t n, std::span<const std::uint8_t> bytes) -> Status {
                          auto str = ctx.new_string(bytes);
                          if (!str) return fail(str.error());
                          subrs[static_cast<std::size_t>(n)] = *str;
                          return kStatusOk;
                        }));
    // An empty Subr stays an empty string: a call of it draws nothing.
    for (PsObject& e : subrs)
      if (e.is(ObjType::Null)) {
        auto empty = ctx.new_string(std::string_view{});
        if (!empty) return fail(empty.error());
        e = *empty;
      }
    auto array = ctx.new_array(subrs);
    if (!array) return fail(array.error());
    if (auto r = ctx.cow_check_dict(p); !r) return fail(r.error());
    ctx.dicts.put(p, ctx.well_known(WellKnown::Subrs), *array);
  }

  const auto entry = static_cast<std::uint64_t>(*fd_bytes + *gd_bytes);
  const PsObject char_strings =
      ctx.new_dict(static_cast<std::uint32_t>(std::clamp<std::int64_t>(*cid_count, 16, 1 << 20)), "CIDFont");
  std::vector<PsObject> fd_select;
  VORN_TRY(cut_pieces(data, static_cast<std::uint64_t>(*map_offset), static_cast<std::uint64_t>(*cid_count), entry,
                      static_cast<std::uint64_t>(*fd_bytes), static_cast<std::uint64_t>(*gd_bytes),
                      [&](std::uint64_t cid, std::span<const std::uint8_t> bytes) -> Status {
                        auto str = ctx.new_string(bytes);
                        if (!str) return fail(str.error());
                        const auto key = vorn_core::DictKey::integer(static_cast<std::int32_t>(cid));
                        ctx.dicts.put(char_strings.entity(), key, *str);
                        return kStatusOk;
                      }));
  if (*fd_bytes > 0) {
    fd_select.reserve(static_cast<std::size_t>(*cid_count));
    for (std::int64_t cid = 0; cid < *cid_count; ++cid) {
      const std::uint64_t at = static_cast<std::uint64_t>(*map_offset) + static_cast<std::uint64_t>(cid) * entry;
      const auto fd = read_offset(data, at, static_cast<std::uint64_t>(*fd_bytes));
      fd_select.push_back(PsObject::integer(static_cast<std::int32_t>(fd.value_or(0) & 0x7FFFFFFF)));
    }
  }
  if (auto r = ctx.cow_check_dict(font); !r) return fail(r.error());
  ctx.dicts.put(font, ctx.well_known(WellKnown::CharStrings), char_strings);
  ctx.dicts.put(font, ctx.names.intern("_cff_fd_array"), fds);
  if (!fd_select.empty()) {
    auto a = ctx.new_array(fd_select);
    if (!a) return fail(a.error());
    ctx.dicts.put(font, ctx.names.intern("_cff_fd_select"), *a);
  }
  return kStatusOk;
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
  auto read = ctx.files.read_up_to(*slot, static_cast<std::size_t>(count.as_int()));
  // A procedure data source's failure is its own; any other read failure
  // leaves no font.
  if (!read && read.error().kind == vorn_core::IoErrorKind::Procedure) return fail(read.error().procedure_error);
  if (!read) return cff_loading::kInvalidFont;
  const std::vector<std::uint8_t> data = std::move(*read);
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

Status op_cid_startdata(Context& ctx) {
  if (ctx.op_stack.size() < 2) return kStackUnderflow;
  const PsObject kind = ctx.op_stack.peek(1);
  const PsObject count = ctx.op_stack.peek();
  if (!kind.is(ObjType::String) || !count.is(ObjType::Integer)) return kTypeCheck;
  const std::string_view kind_text(reinterpret_cast<const char*>(ctx.strings.view(kind).data()),
                                   ctx.strings.view(kind).size());
  if (kind_text != "Binary" && kind_text != "Hex") return kRangeCheck;
  if (count.as_int() < 0) return kRangeCheck;
  if (ctx.dict_stack.empty()) return cff_loading::kInvalidFont;
  const EntityId font = ctx.dict_stack.back();
  if (const auto type = ctx.dicts.get(font, ctx.names, "CIDFontType"); !type || !type->is(ObjType::Integer) ||
                                                                        type->as_int() != 0)
    return cff_loading::kInvalidFont;
  const auto slot = cff_loading::running_file(ctx);
  if (!slot) return cff_loading::kInvalidFont;
  ctx.op_stack.pop_n(2);
  auto data = cff_loading::read_cid_data(ctx, *slot, static_cast<std::size_t>(count.as_int()), kind_text == "Hex");
  if (!data) return fail(data.error());
  return cff_loading::define_cid_glyphs(ctx, font, *data);
}

}  // namespace vorn_ops::font_ops
