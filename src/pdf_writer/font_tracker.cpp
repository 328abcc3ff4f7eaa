#include "pdf_writer/font_tracker.h"

#include <array>
#include <cmath>
#include <string_view>

#include "common/numeric.h"
#include "graphics/captured_font.h"
#include "graphics/paint_records.h"
#include "pdf_writer/pdf_writer.h"
#include "pdf_writer/text_ops.h"

namespace vorn_pdf_writer {

namespace font_tracker {

bool is_standard_font_name(std::string_view name) {
  static constexpr std::array<std::string_view, 14> kStandard = {
      "Courier",   "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
      "Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
      "Times-Roman", "Times-Bold",   "Times-Italic",      "Times-BoldItalic",
      "Symbol",    "ZapfDingbats"};
  for (const std::string_view s : kStandard)
    if (s == name) return true;
  return false;
}

std::vector<std::uint16_t> run_codes(std::string_view bytes, std::uint32_t font_type) {
  std::vector<std::uint16_t> codes;
  if (font_type == 0) {
    codes.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      codes.push_back(static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[i]) << 8) |
                                                 static_cast<std::uint8_t>(bytes[i + 1])));
  } else {
    codes.reserve(bytes.size());
    for (const char c : bytes) codes.push_back(static_cast<std::uint8_t>(c));
  }
  return codes;
}

}  // namespace font_tracker

const std::string& FontTracker::track(const vorn_graphics::TextParams& run) {
  vorn_graphics::SharedCapturedFont font;
  if (captures_)
    if (const auto it = captures_->by_id.find(run.font_dict); it != captures_->by_id.end()) font = it->second;
  // Two fonts of one name in a PDF file are two fonts.
  const bool apart = font && font->dict && font->dict->get("_FontObject");
  auto key = std::tuple{run.font_name, run.font_type, apart ? run.font_dict : 0u};
  auto it = by_key_.find(key);
  if (it == by_key_.end()) {
    FontUsage u;
    u.resource_name = "F" + std::to_string(fonts_.size());
    u.font_name = run.font_name;
    u.entities = {run.font_dict};
    u.captures = {font};
    u.font_type = run.font_type;
    u.entity = run.font_dict;
    u.is_standard = font_tracker::is_standard_font_name(run.font_name);
    if (numbering_) u.object_number = numbering_->alloc_id();
    fonts_.push_back(std::move(u));
    it = by_key_.emplace(std::move(key), fonts_.size() - 1).first;
  }
  FontUsage& u = fonts_[it->second];
  const auto known = by_entity_.find(run.font_dict);
  if (known == by_entity_.end() || known->second.usage != it->second) {
    // Each page's scaled copy of a font carries what the first carried.
    std::size_t capture = u.captures.size();
    for (std::size_t i = 0; i < u.captures.size() && capture == u.captures.size(); ++i)
      if (u.entities[i] == run.font_dict || (font && u.captures[i] && u.captures[i]->dict == font->dict)) capture = i;
    if (capture == u.captures.size()) {
      u.entities.push_back(run.font_dict);
      u.captures.push_back(font);
    }
    by_entity_[run.font_dict] = Place{it->second, capture};
  }
  const auto codes = font_tracker::run_codes(run.codes, run.font_type);
  for (const std::uint16_t c : codes) u.codes.insert(c);
  // A Type 3 font's widths are those of the glyphs its runs' procedures
  // become (track_procedures).
  if (!run.advances.empty() && run.font_type != 3) learn_widths(run, codes);
  return u.resource_name;
}

void FontTracker::learn_widths(const vorn_graphics::TextParams& run, const std::vector<std::uint16_t>& codes) {
  auto* widths = widths_table(run.font_dict);
  if (!widths || codes.size() != run.advances.size()) return;
  const auto t = text_ops::text_matrix(run);
  const double l2 = t[0] * t[0] + t[1] * t[1];
  if (!(l2 > 1e-10)) return;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    // In thousandths of text space; the first width a code shows is kept.
    const auto& a = run.advances[i];
    const double w = 1000.0 * (a[0] * t[0] + a[1] * t[1]) / l2;
    if (std::isfinite(w)) widths->emplace(codes[i], static_cast<double>(vorn_common::sat_cast<std::int32_t>(std::round(w))));
  }
}

const vorn_graphics::FrozenDict* FontUsage::font() const {
  return !captures.empty() && captures.front() ? captures.front()->dict.get() : nullptr;
}

const FontUsage* FontTracker::usage_of_entity(std::uint32_t entity) const {
  const auto it = by_entity_.find(entity);
  return it == by_entity_.end() ? nullptr : &fonts_[it->second.usage];
}

FontUsage* FontTracker::usage_of_entity(std::uint32_t entity) {
  const auto it = by_entity_.find(entity);
  return it == by_entity_.end() ? nullptr : &fonts_[it->second.usage];
}

const WidthTable* FontTracker::widths_of_entity(std::uint32_t entity) const {
  return const_cast<FontTracker*>(this)->widths_table(entity);
}

WidthTable* FontTracker::widths_table(std::uint32_t entity) {
  const auto it = by_entity_.find(entity);
  if (it == by_entity_.end()) return nullptr;
  FontUsage& u = fonts_[it->second.usage];
  const std::size_t i = it->second.capture;
  // Records that came without their font are taken as the first's; every
  // dictionary of a font of glyph procedures shares its glyphs.
  if (i == 0 || i >= u.captures.size() || !u.captures[i] || u.procedures) return &u.widths;
  return i - 1 < u.capture_widths.size() ? &u.capture_widths[i - 1] : nullptr;
}

const std::optional<std::string> FontTracker::name_of_entity(std::uint32_t entity) const {
  const FontUsage* u = usage_of_entity(entity);
  if (!u) return std::nullopt;
  return u->resource_name;
}

std::optional<double> FontTracker::get_glyph_width(std::uint32_t entity, std::uint16_t code) const {
  const auto* widths = widths_of_entity(entity);
  if (!widths) return std::nullopt;
  const auto it = widths->find(code);
  if (it == widths->end()) return std::nullopt;
  return it->second;
}

}  // namespace vorn_pdf_writer
