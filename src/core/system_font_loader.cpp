/*
 * Turns the bytes of a binary font file into font dictionaries and defines each under the name
 * found in the data. load_binary_font looks at the first four bytes and hands over to the CFF or
 * the TrueType path. Both paths finish their parsing first, then switch the context to global VM
 * through GlobalVmScope, fill the dictionary entry by entry and end in define_loaded_font. A
 * failed array or string allocation travels up as an empty optional and then as false; fonts
 * already defined by then stay defined.
 */
#include "core/system_font_loader.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/context_core.h"
#include "core/context_fonts.h"
#include "fonts/cff_parser.h"
#include "fonts/font_probe.h"
#include "fonts/glyph_names.h"
#include "fonts/truetype.h"

namespace vorn_core::system_font_loader {

namespace {

namespace sf = vorn_fonts::system_fonts;
namespace tt = vorn_fonts::truetype;

namespace font_file_loading {
using Bytes = std::vector<std::uint8_t>;

// An empty file gives an empty vector, not nullopt, so a caller that indexes the bytes has to
// check the size first.
std::optional<Bytes> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses around the first iterator keep this line from being parsed as a function
  // declaration.
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// The fonts are made in global VM whatever the caller's mode; the mode
// comes back on every way out.
class GlobalVmScope {
 public:
  // saved_ is initialised before the body sets the flag, so nested scopes each put back what they
  // found.
  explicit GlobalVmScope(Context& ctx) : ctx_(ctx), saved_(ctx.vm_global) { ctx.vm_global = true; }
  ~GlobalVmScope() { ctx_.vm_global = saved_; }
  // A copy would write the saved mode back a second time, at the end of its own life.
  GlobalVmScope(const GlobalVmScope&) = delete;
  GlobalVmScope& operator=(const GlobalVmScope&) = delete;

 private:
  Context& ctx_;
  bool saved_;
};

PsObject name(Context& ctx, std::string_view text) { return PsObject::name(ctx.names.intern(text)); }

// For keys given as text, which are interned on each call; the put lambdas of the two builders
// take WellKnown keys instead.
void put_entry(Context& ctx, EntityId d, std::string_view key, const PsObject& v) {
  ctx.dicts.put(d, ctx.names.intern(key), v);
}

// The element count comes from the argument's type: in load_ttf_from_data the matrix gives 6 reals
// and the bounding box 4.
template <std::size_t N>
std::optional<PsObject> reals(Context& ctx, const std::array<double, N>& values) {
  std::vector<PsObject> items;
  items.reserve(N);
  for (double v : values) items.push_back(PsObject::real(v));
  auto a = ctx.new_array(items);
  if (!a) return std::nullopt;
  return *a;
}

// Keeps the order of the list, because charstrings call subroutines by position. The first string
// that cannot be made ends the work with nullopt.
std::optional<PsObject> strings(Context& ctx, const std::vector<vorn_fonts::CffBytes>& list) {
  std::vector<PsObject> items;
  items.reserve(list.size());
  for (const auto& bytes : list) {
    auto s = ctx.new_string(bytes);
    if (!s) return std::nullopt;
    items.push_back(*s);
  }
  auto a = ctx.new_array(items);
  if (!a) return std::nullopt;
  return *a;
}

// Through the native definefont while it is still the operator; after
// start-up (when it is a procedure that cannot be run from here) straight
// into FontDirectory's key table.
bool define_loaded_font(Context& ctx, const PsObject& font, NameId font_name) {
  const auto definefont = ctx.dict_load(ctx.names.intern("definefont"));
  // The index is checked against the table before it is used below to fetch the handler.
  if (definefont && definefont->is(ObjType::Operator) && definefont->op_index() < ctx.operators.size()) {
    // definefont expects the key below the font, hence the order of the two pushes.
    if (!ctx.op_stack.push(PsObject::name(font_name))) return false;
    if (!ctx.op_stack.push(font)) return false;
    const OpHandler handler = ctx.operators[definefont->op_index()].handler;
    if (failed(handler(ctx))) return false;
    // definefont leaves the font as its result; dropping it gives the caller's operand stack back
    // as it was.
    ctx.op_stack.pop_n(1);
    return true;
  }
  ctx.define_lasting(ctx.well_known_dicts.font_directory, DictKey::name(font_name), font);
  return true;
}

// post name of the glyph, else the name builders give the code, else
// uniXXXX.
std::string glyph_name_for(const std::optional<vorn_fonts::PostGlyphNames>& post, std::uint16_t glyph,
                           std::uint32_t code) {
  if (post)
    if (const auto it = post->find(glyph); it != post->end()) return it->second;
  if (const auto n = sf::unicode_to_glyph_name(code)) return std::string(*n);
  char buf[16];
  // Four digits are a minimum width: code 0x20AC gives uni20AC, 0x1F600 gives uni1F600. Even eight
  // hex digits fit the buffer.
  std::snprintf(buf, sizeof buf, "uni%04X", static_cast<unsigned>(code));
  return buf;
}

// The dictionary is complete before define_loaded_font enters it, so an early return leaves no
// half-filled font under its name.
bool define_cff_font(Context& ctx, const vorn_fonts::CffFont& f, const PsObject& cff_data) {
  const PsObject font = ctx.new_dict(16, f.name);
  const EntityId fd = font.entity();
  const auto put = [&](WellKnown key, const PsObject& v) { ctx.dicts.put(fd, ctx.well_known(key), v); };
  const NameId font_name = ctx.names.intern(f.name);

  put(WellKnown::FontType, PsObject::integer(2));
  put(WellKnown::FontName, PsObject::name(font_name));
  const auto matrix = reals(ctx, f.font_matrix);
  const auto bbox = reals(ctx, f.font_bbox);
  if (!matrix || !bbox) return false;
  put(WellKnown::FontMatrix, *matrix);
  put(WellKnown::FontBBox, *bbox);

  std::vector<PsObject> codes;
  codes.reserve(256);
  // The parsed encoding holds a glyph index for each code, while the Encoding array needs names.
  // An index past the name list becomes .notdef.
  for (std::uint16_t g : f.encoding)
    codes.push_back(name(ctx, g < f.glyph_names.size() ? std::string_view(f.glyph_names[g]) : ".notdef"));
  auto encoding = ctx.new_array(codes);
  if (!encoding) return false;
  put(WellKnown::Encoding, *encoding);

  const PsObject char_strings = ctx.new_dict(16, "CharStrings");
  for (std::size_t i = 0; i < f.charstrings.size(); ++i) {
    auto s = ctx.new_string(f.charstrings[i]);
    if (!s) return false;
    if (i < f.glyph_names.size()) ctx.dicts.put(char_strings.entity(), ctx.names.intern(f.glyph_names[i]), *s);
    // In a CID font the glyph can also be reached by its index: charstring 5 is stored under the
    // integer key 5, in addition to a name if it has one.
    if (f.is_cid) ctx.dicts.put(char_strings.entity(), DictKey::integer(static_cast<std::int32_t>(i)), *s);
  }
  put(WellKnown::CharStrings, char_strings);

  const PsObject priv = ctx.new_dict(16, "Private");
  put_entry(ctx, priv.entity(), "defaultWidthX", PsObject::real(f.default_width_x));
  put_entry(ctx, priv.entity(), "nominalWidthX", PsObject::real(f.nominal_width_x));
  // A font without local subroutines gets no Subrs entry at all, rather than an empty array.
  if (!f.local_subrs.empty()) {
    const auto subrs = strings(ctx, f.local_subrs);
    if (!subrs) return false;
    ctx.dicts.put(priv.entity(), ctx.well_known(WellKnown::Subrs), *subrs);
  }
  put(WellKnown::Private, priv);

  if (!f.global_subrs.empty()) {
    const auto global = strings(ctx, f.global_subrs);
    if (!global) return false;
    put_entry(ctx, fd, "_cff_global_subrs", *global);
  }
  put_entry(ctx, fd, "_CFFData", cff_data);
  // The id is taken after the last step that can return early for want of memory, so such a
  // failure uses up no id.
  put(WellKnown::FID, PsObject::font(ctx.next_font_id++));
  return define_loaded_font(ctx, font, font_name);
}

}  // namespace font_file_loading
}  // namespace

bool load_binary_font(Context& ctx, const std::string& path) {
  const auto bytes = font_file_loading::read_file(path);
  // The comparison below reads four bytes, so shorter files have to be turned away here.
  if (!bytes || bytes->size() < 4) return false;
  // "OTTO" is the sfnt version tag of OpenType files with CFF outlines. That loader takes the path
  // and reads the file anew.
  if (std::equal(bytes->begin(), bytes->begin() + 4, "OTTO")) return load_otf_cff(ctx, path);
  return load_ttf_from_data(ctx, *bytes);
}

bool load_otf_cff(Context& ctx, const std::string& path) {
  const auto bytes = font_file_loading::read_file(path);
  if (!bytes) return false;
  const auto table = tt::find_table(*bytes, "CFF ");
  // subspan does no range check of its own, so the table's offset and length have to be tested
  // against the file before the slice is taken.
  if (!table || !tt::detail::fits(*bytes, table->offset, table->length)) return false;
  const std::span<const std::uint8_t> cff = std::span(*bytes).subspan(table->offset, table->length);
  const auto fonts = vorn_fonts::cff_parser::parse_cff(cff);
  if (!fonts) return false;

  font_file_loading::GlobalVmScope global(ctx);
  // One string holds the whole CFF table and is shared by the dictionaries of all fonts in it.
  const auto cff_data = ctx.new_string(cff);
  if (!cff_data) return false;
  // The first font that fails ends the loop; those before it remain defined.
  for (const vorn_fonts::CffFont& f : *fonts)
    if (!font_file_loading::define_cff_font(ctx, f, *cff_data)) return false;
  return true;
}

bool load_ttf_from_data(Context& ctx, std::span<const std::uint8_t> data) {
  // 12 bytes is the length of the sfnt header that precedes the table directory.
  if (data.size() < 12) return false;
  const auto ps_name = sf::extract_ps_name_from_name_table(data);
  if (!ps_name) return false;

  const std::uint16_t stored_upem = tt::get_units_per_em(data);
  // A stored 0 would make every bounding-box value infinite; it is read
  // like a missing head table.
  const double upem = stored_upem == 0 ? tt::kDefaultUnitsPerEm : stored_upem;
  // Stands in font units when there is no usable head table, and is scaled like a stored box.
  std::array<double, 4> bbox{0, 0, 1000, 1000};
  // The head table is 54 bytes long; xMin, yMin, xMax and yMax are four consecutive 16-bit values
  // from byte 36 on.
  if (const auto head = tt::find_table(data, "head"); head && tt::detail::fits(data, head->offset, 54))
    for (std::size_t i = 0; i < 4; ++i) bbox[i] = tt::read_i16(data, head->offset + 36 + 2 * i);
  // Brings the box to the scale of the identity FontMatrix set below, where the em is 1 unit: with
  // 2048 units per em, 1024 becomes 0.5.
  for (double& v : bbox) v *= 1.0 / upem;

  const auto cmap = sf::parse_cmap_table(data);
  if (!cmap) return false;
  const auto post = sf::parse_post_table(data);

  std::array<std::string, 256> encoding;
  encoding.fill(".notdef");
  // Names in the order they are first met, so that the dictionary comes out
  // the same every time.
  std::vector<std::pair<std::string, std::uint16_t>> names{{".notdef", 0}};
  // Maps a name to its position in names. Both start with .notdef at position 0, and enter keeps
  // them in step.
  std::unordered_map<std::string, std::size_t> where{{".notdef", 0}};
  const auto enter = [&](std::string name, std::uint16_t glyph, bool replace) {
    if (const auto it = where.find(name); it != where.end()) {
      if (replace) names[it->second].second = glyph;
      return;
    }
    where.emplace(name, names.size());
    names.emplace_back(std::move(name), glyph);
  };
  // Codes up to 255 go first and fill the encoding. If two of them give the same name, the later
  // one in cmap order sets the glyph.
  for (const auto& [code, glyph] : *cmap) {
    if (code > 255) continue;
    std::string name = font_file_loading::glyph_name_for(post, glyph, code);
    encoding[code] = name;
    enter(std::move(name), glyph, true);
  }
  // Higher codes only add names not yet present, so a glyph reached through the encoding is not
  // displaced by them.
  for (const auto& [code, glyph] : *cmap)
    if (code > 255) enter(font_file_loading::glyph_name_for(post, glyph, code), glyph, false);

  font_file_loading::GlobalVmScope global(ctx);
  const PsObject font = ctx.new_dict(16, *ps_name);
  const EntityId fd = font.entity();
  const auto put = [&](WellKnown key, const PsObject& v) { ctx.dicts.put(fd, ctx.well_known(key), v); };
  const NameId font_name = ctx.names.intern(*ps_name);

  put(WellKnown::FontType, PsObject::integer(42));
  put(WellKnown::FontName, PsObject::name(font_name));
  const auto matrix = font_file_loading::reals(ctx, std::array<double, 6>{1, 0, 0, 1, 0, 0});
  const auto box = font_file_loading::reals(ctx, bbox);
  if (!matrix || !box) return false;
  put(WellKnown::FontMatrix, *matrix);
  put(WellKnown::FontBBox, *box);
  put(WellKnown::PaintType, PsObject::integer(0));

  std::vector<PsObject> codes;
  codes.reserve(256);
  for (const std::string& n : encoding) codes.push_back(font_file_loading::name(ctx, n));
  auto enc = ctx.new_array(codes);
  if (!enc) return false;
  put(WellKnown::Encoding, *enc);

  // At least 10 entries, and clamped so that the narrowing to 32 bits cannot wrap.
  const auto capacity = static_cast<std::uint32_t>(std::min<std::size_t>(std::max<std::size_t>(10, names.size()), 0xFFFFFFFFu));
  const PsObject char_strings = ctx.new_dict(capacity, "CharStrings");
  for (const auto& [name, glyph] : names)
    ctx.dicts.put(char_strings.entity(), ctx.names.intern(name), PsObject::integer(glyph));
  put(WellKnown::CharStrings, char_strings);

  const auto whole = ctx.new_string(data);
  if (!whole) return false;
  // sfnts has to be an array of strings; here the whole file is its single element.
  const PsObject parts[] = {*whole};
  const auto sfnts = ctx.new_array(parts);
  if (!sfnts) return false;
  font_file_loading::put_entry(ctx, fd, "sfnts", *sfnts);
  font_file_loading::put_entry(ctx, fd, "_unitsPerEm", PsObject::integer(stored_upem));
  put(WellKnown::FID, PsObject::font(ctx.next_font_id++));
  return font_file_loading::define_loaded_font(ctx, font, font_name);
}

}  // namespace vorn_core::system_font_loader
