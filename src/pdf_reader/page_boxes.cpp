/*
 * Gathers one page's boxes and related facts for the report, starting from the page tree's
 * effective values and then adding what the page's own dictionary states.
 */
#include "pdf_reader/page_boxes.h"

#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader::page_boxes {

namespace {

// The page's own box entry, direct numbers only: the report shows what the
// page dictionary states.
std::optional<PdfRect> boxes_own_box(const PdfDict& page, std::string_view key) {
  const auto arr = page.get_array(key);
  return arr ? objects::array_four_numbers(*arr) : std::nullopt;
}

}  // namespace

std::optional<PageBoxes> parse_page_boxes(const Resolver& resolver, std::span<const PageInfo> pages,
                                          std::size_t index) {
  if (index >= pages.size()) return std::nullopt;
  const PageInfo& page = pages[index];
  PageBoxes out;
  out.media_box = page.media_box;
  if (page.crop_box != page.media_box) out.crop_box = page.crop_box;
  // The remainder keeps the sign of the dividend, so -90 becomes 270 here, while 450 becomes 90; a
  // 45 passes through and is reported as 0 below.
  std::int32_t rot = page.rotate % 360;
  if (rot < 0) rot += 360;
  out.rotate = rot % 90 == 0 ? std::int16_t(rot) : 0;
  out.user_unit = page.user_unit;

  // From here on a failure still returns the facts already taken from the page list.
  auto obj = resolver.resolve(page.obj_num, 0);
  if (!obj) return out;
  const PdfDict* d = obj->dict_or_stream_dict();
  if (!d) return out;
  out.bleed_box = boxes_own_box(*d, "BleedBox");
  out.trim_box = boxes_own_box(*d, "TrimBox");
  out.art_box = boxes_own_box(*d, "ArtBox");
  // The page's own entry, not clipped to the media box, replaces the effective crop box set above.
  if (auto crop = boxes_own_box(*d, "CropBox")) out.crop_box = *crop;
  out.duration = d->get_f64("Dur");
  out.has_transition = d->get("Trans") != nullptr;
  out.has_additional_actions = d->get("AA") != nullptr;
  return out;
}

}  // namespace vorn_pdf_reader::page_boxes
