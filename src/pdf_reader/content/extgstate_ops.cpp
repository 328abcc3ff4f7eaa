// gs: a named ExtGState applied to the graphics state, key by key in a
// fixed order. A key of the wrong type is passed over; only a resolver
// failure of the entry, of the transfer or of the soft mask stops the
// operator, with the keys before it applied.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <string>

#include "common/text.h"
#include "pdf_reader/content/interpreter.h"
#include "pdf_reader/diagnostics.h"
#include "pdf_reader/function.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader {

namespace {

using vorn_graphics::SharedDoubles;
using vorn_graphics::TransferState;

namespace extgstate_entries {

constexpr std::size_t kTransferSamples = 256;

// The keys gs applies. A state usually writes two or three of them and a
// page may apply one for every shape, so the keys written are found in one
// pass and only those are looked up.
enum class Key : std::uint8_t {
  LW, LC, LJ, ML, FL, SA, OPM, OP, FillOP, CA, FillCA, AIS, TK, RI, BM, D, Font, TR2, TR, SMask, Count
};

constexpr auto kKeyNames = [] {
  std::array<std::string_view, std::size_t(Key::Count)> n{};
  auto set = [&n](Key k, std::string_view name) { n[std::size_t(k)] = name; };
  set(Key::LW, "LW");
  set(Key::LC, "LC");
  set(Key::LJ, "LJ");
  set(Key::ML, "ML");
  set(Key::FL, "FL");
  set(Key::SA, "SA");
  set(Key::OPM, "OPM");
  set(Key::OP, "OP");
  set(Key::FillOP, "op");
  set(Key::CA, "CA");
  set(Key::FillCA, "ca");
  set(Key::AIS, "AIS");
  set(Key::TK, "TK");
  set(Key::RI, "RI");
  set(Key::BM, "BM");
  set(Key::D, "D");
  set(Key::Font, "Font");
  set(Key::TR2, "TR2");
  set(Key::TR, "TR");
  set(Key::SMask, "SMask");
  return n;
}();
static_assert(std::ranges::none_of(kKeyNames, [](std::string_view n) { return n.empty(); }), "a key without its name");

// A key of up to seven bytes as one number: its length, then its bytes.
// Keys of different lengths fall in separate ranges, so no two agree.
constexpr std::uint64_t packed_key(std::string_view key) noexcept {
  if (key.size() > 7) return 0;
  std::uint64_t v = key.size();
  for (const char c : key) v = v << 8 | static_cast<std::uint8_t>(c);
  return v;
}

constexpr auto kPackedKeys = [] {
  std::array<std::uint64_t, kKeyNames.size()> p{};
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = packed_key(kKeyNames[i]);
  return p;
}();

// Which of the keys a state writes, one bit each.
class WrittenKeys {
 public:
  explicit WrittenKeys(const PdfDict& d) noexcept {
    for (const PdfDictEntry& e : d.entries) {
      const std::uint64_t key = packed_key(e.key.view());
      if (key == 0) continue;
      for (std::size_t i = 0; i < kPackedKeys.size(); ++i)
        if (kPackedKeys[i] == key) bits_ |= std::uint32_t(1) << i;
    }
  }
  bool any() const noexcept { return bits_ != 0; }
  bool has(Key k) const noexcept { return (bits_ >> std::size_t(k) & 1) != 0; }

 private:
  std::uint32_t bits_ = 0;
};

std::string_view key_name(Key k) noexcept { return kKeyNames[std::size_t(k)]; }

bool is_identity_name(const PdfObj& v) {
  const Bytes* n = v.as_name();
  return n && (n->view() == "Default" || n->view() == "Identity");
}

// One transfer slot: the identity (no table) unless a function parses.
SharedDoubles transfer_table(const Resolver& resolver, const PdfObj& written, const PdfObj& value) {
  if (is_identity_name(value)) return nullptr;
  auto f = PdfFunction::parse(written, resolver);
  if (!f) return nullptr;
  return content::sample_transfer_function(*f);
}

ContentResult transfer(ContentInterpreter& in, const PdfDict& d) {
  const PdfObj* tr = d.get("TR2");
  if (!tr) tr = d.get("TR");
  if (!tr) return {};
  auto v = in.resolver.deref(*tr);
  if (!v) return std::unexpected(std::move(v.error()));
  if (is_identity_name(*v)) {
    in.gstate.transfer = TransferState{};
    return {};
  }
  if (const PdfArray* a = v->as_array(); a && a->size() == 4) {
    std::array<SharedDoubles, 4> slots;
    for (std::size_t i = 0; i < 4; ++i) {
      auto e = in.resolver.deref((*a)[i]);
      if (!e) return std::unexpected(std::move(e.error()));
      slots[i] = transfer_table(in.resolver, (*a)[i], *e);
    }
    TransferState t;
    t.per_component = std::move(slots);
    in.gstate.transfer = std::move(t);
    return {};
  }
  TransferState t;
  if (auto f = PdfFunction::parse(*tr, in.resolver)) t.single = content::sample_transfer_function(*f);
  in.gstate.transfer = std::move(t);
  return {};
}

void blend_mode(ContentInterpreter& in, const PdfDict& d) {
  const PdfObj* bm = d.get("BM");
  if (!bm) return;
  PdfObj value = *bm;
  if (bm->as_ref())
    if (auto r = in.resolver.deref(*bm)) value = std::move(*r);
  if (const Bytes* n = value.as_name()) {
    in.gstate.blend_mode = graphics_state::blend_mode_from_name(n->view());
    return;
  }
  const PdfArray* a = value.as_array();
  if (!a) return;
  // The first mode this renderer knows decides; Normal counts as known.
  for (const PdfObj& e : *a) {
    const Bytes* n = e.as_name();
    if (!n) continue;
    const std::uint8_t mode = graphics_state::blend_mode_from_name(n->view());
    if (mode != 0 || n->view() == "Normal") {
      in.gstate.blend_mode = mode;
      return;
    }
  }
}

void dash(ContentInterpreter& in, const PdfDict& d) {
  const auto a = d.get_array("D");
  if (!a || a->size() != 2) return;
  const auto phase = (*a)[1].as_number();
  const PdfArray* dashes = (*a)[0].as_array();
  if (!phase || !dashes) return;
  in.gstate.dash_array = objects::array_numbers(*dashes);
  in.gstate.dash_phase = *phase;
}

void font(ContentInterpreter& in, const PdfDict& d) {
  const auto a = d.get_array("Font");
  if (!a || a->size() != 2) return;
  const auto size = (*a)[1].as_number();
  if (!size) return;
  in.gstate.font_size = *size;
  if (const auto select = content_ops::operator_table().select_font) select(in, (*a)[0]);
}

ContentResult soft_mask(ContentInterpreter& in, const PdfDict& d) {
  const PdfObj* sm = d.get("SMask");
  if (!sm) return {};
  auto v = in.resolver.deref(*sm);
  if (!v) return std::unexpected(std::move(v.error()));
  if (const Bytes* n = v->as_name()) {
    if (n->view() == "None") {
      in.flush_soft_mask();
      in.gstate.soft_mask.reset();
    }
    return {};
  }
  const PdfDict* smask = v->as_dict();
  if (!smask) return {};
  in.flush_soft_mask();
  auto mask = in.resolve_soft_mask(*smask);
  if (!mask) {
    diagnostics::print_warning("SMask resolve error: " + mask.error().message());
    return {};
  }
  auto shared = std::make_shared<const SoftMask>(std::move(*mask));
  in.gstate.soft_mask = shared;
  ++in.gstate.soft_mask_id;
  in.soft_mask_scope = SoftMaskScope{std::move(shared), in.element_count()};
  return {};
}

ContentResult op_gs(ContentInterpreter& in, Lexer&) { return in.apply_ext_gstate(); }

}  // namespace extgstate_entries
}  // namespace

namespace content {

SharedDoubles sample_transfer_function(const PdfFunction& function) {
  auto table = std::make_shared<std::vector<double>>(extgstate_entries::kTransferSamples);
  for (std::size_t i = 0; i < extgstate_entries::kTransferSamples; ++i) {
    const double x = static_cast<double>(i) / 255.0;
    const std::vector<double> out = function.evaluate(std::span<const double>(&x, 1));
    (*table)[i] = std::clamp(out.empty() ? x : out[0], 0.0, 1.0);
  }
  return table;
}

// A name no reader knows draws under PDF's default intent, as a page that
// names none does.
std::uint8_t rendering_intent_from_name(std::string_view name) noexcept {
  return graphics_state::known_intent_of_name(name).value_or(1);
}

}  // namespace content

ContentResult ContentInterpreter::apply_ext_gstate() {
  if (operands.empty() || !operands.back().name()) return content::fail("gs: expected name");
  const Bytes name = *operands.back().name();
  // Borrowed, not copied: no key below runs content, and the soft mask,
  // which does, copies its entry first.
  const PdfDict* states = resolve_resource_subdict("ExtGState");
  if (!states) return content::fail("no ExtGState resources");
  const PdfObj* entry = states->get(name.view());
  if (!entry)
    return content::fail("ExtGState /" +
                         vorn_common::lossy_utf8(std::span<const std::uint8_t>(name.data(), name.size())) +
                         " not found");
  const auto target = borrowed_object(*entry);
  if (!target) return std::unexpected(target.error());
  const PdfDict* dp = (*target)->dict_or_stream_dict();
  if (!dp) return content::fail("ExtGState is not a dict");
  const PdfDict& d = *dp;
  PdfGraphicsState& g = gstate;
  using extgstate_entries::Key;
  using extgstate_entries::key_name;
  const extgstate_entries::WrittenKeys written(d);
  if (!written.any()) return {};
  auto number = [&](Key k, double& field) {
    if (written.has(k))
      if (const auto v = d.get_f64(key_name(k))) field = *v;
  };
  auto flag = [&](Key k, bool& field) {
    if (written.has(k))
      if (const auto v = d.get_bool(key_name(k))) field = *v;
  };
  auto style = [&](Key k, std::uint8_t& field) {
    if (!written.has(k)) return;
    if (const auto v = d.get_int(key_name(k))) {
      const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(*v));
      if (low >= 0 && low <= 2) field = static_cast<std::uint8_t>(low);
    }
  };

  number(Key::LW, g.line_width);
  style(Key::LC, g.line_cap);
  style(Key::LJ, g.line_join);
  number(Key::ML, g.miter_limit);
  number(Key::FL, g.flatness);
  flag(Key::SA, g.stroke_adjust);
  const bool has_opm = written.has(Key::OPM);
  const bool has_op = written.has(Key::OP);
  const bool has_small_op = written.has(Key::FillOP);
  if (has_opm)
    if (const auto v = d.get_int("OPM")) g.overprint_mode = static_cast<std::uint32_t>(*v);
  if (apply_overprint) {
    if (has_op)
      if (const auto v = d.get_bool("OP")) {
        g.stroke_overprint = *v;
        g.fill_overprint = *v;
      }
    flag(Key::FillOP, g.fill_overprint);
  }
  // Which overprint keys are written decides whether an all-zero CMYK
  // colour knocks out under overprint mode 1.
  if (has_opm) g.overprint_explicit = has_op || has_small_op;
  else if (has_op && has_small_op) g.overprint_explicit = true;
  else if (has_op || has_small_op) g.overprint_explicit = false;
  number(Key::CA, g.stroke_alpha);
  number(Key::FillCA, g.fill_alpha);
  flag(Key::AIS, g.alpha_is_shape);
  flag(Key::TK, g.text_knockout);
  if (written.has(Key::RI))
    if (const auto v = d.get_name("RI")) g.rendering_intent = content::rendering_intent_from_name(*v);
  if (written.has(Key::BM)) extgstate_entries::blend_mode(*this, d);
  if (written.has(Key::D)) extgstate_entries::dash(*this, d);
  if (written.has(Key::Font)) extgstate_entries::font(*this, d);
  if (written.has(Key::TR2) || written.has(Key::TR))
    if (auto ok = extgstate_entries::transfer(*this, d); !ok) return ok;
  if (!written.has(Key::SMask)) return {};
  return extgstate_entries::soft_mask(*this, d);
}

namespace content_ops {

void register_extgstate_operators(ContentOperatorTable& t) { t.set(ContentOp::gs, extgstate_entries::op_gs); }

}  // namespace content_ops
}  // namespace vorn_pdf_reader
