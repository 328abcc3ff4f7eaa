/*
 * Builds the refusal text for a page with too many pixels, and draws a display list through a
 * device's immediate operations. The replay keeps its own stack of list positions instead of
 * recursing, so deep nesting costs heap and not call stack. A nested list is played to its end
 * before its parent goes on. No clip is saved or restored around it, so a clip set inside stays in
 * force for what follows.
 */
#include "graphics/device.h"

#include <cstdio>
#include <vector>

#include "graphics/display_list.h"
#include "graphics/page_size.h"

namespace vorn_graphics {

std::string page_too_large_text(std::uint32_t width, std::uint32_t height, double dpi, double width_pt,
                                double height_pt, std::string_view outcome) {
  char head[96];
  std::snprintf(head, sizeof head, "the page is too large (%ux%u pixels at %g dpi)", width, height, dpi);
  char limits[224];
  const double largest = page_size::largest_resolution(width_pt, height_pt);
  // n is the length written so far; either ending below is appended there, over the terminating
  // null.
  const int n = std::snprintf(limits, sizeof limits, ": a raster page has at most %llu pixels and %u a side, ",
                              static_cast<unsigned long long>(kMaxPagePixels), kMaxPageSide);
  // A limit under 1 dpi is told in words instead of as a fraction.
  if (largest >= 1)
    std::snprintf(limits + n, sizeof limits - n, "this page takes at most %g dpi, and --device pdf has no such limit",
                  largest);
  else
    std::snprintf(limits + n, sizeof limits - n, "which this page passes even at 1 dpi; --device pdf has no such limit");
  return std::string(head) + std::string(outcome) + limits;
}

std::string OversizePageDevice::refusal() const {
  const auto [width, height] = page_size();
  // The page in points, as its pixels were counted from it.
  const double scale = dpi_ > 0 ? kPointsPerInch / dpi_ : 0;
  return page_too_large_text(width, height, dpi_, width * scale, height * scale, " and is not written");
}

}  // namespace vorn_graphics

namespace vorn_graphics::device {

namespace {
using E = DisplayElement;

struct Frame {
  const DisplayList* list;
  std::size_t next;
  bool clips_only;  // inside a hidden optional-content section
};
}  // namespace

void replay_to_device(const DisplayList& list, OutputDevice& dev) {
  std::vector<Frame> stack;
  stack.push_back(Frame{&list, 0, false});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.list->elements.size()) {
      stack.pop_back();
      continue;
    }
    // The position advances before any push: push_back may move the frames and leave f dangling,
    // while e lies in the list and stays valid.
    const E& e = f.list->elements[f.next++];
    if (f.clips_only) {
      if (const auto* c = e.get_if<E::Clip>()) dev.clip_path(c->path, c->params);
      else if (e.kind() == E::kInitClip) dev.init_clip();
      continue;
    }
    switch (e.kind()) {
      case E::kFill: {
        const auto& x = std::get<E::Fill>(e.v);
        // The FillPath temporary may own the placed glyph outline, so the path reference is good
        // only during this call.
        dev.fill_path(*FillPath(x), x.params);
        break;
      }
      case E::kStroke: {
        const auto& x = std::get<E::Stroke>(e.v);
        dev.stroke_path(x.path, x.params);
        break;
      }
      case E::kClip: {
        const auto& x = std::get<E::Clip>(e.v);
        dev.clip_path(x.path, x.params);
        break;
      }
      case E::kInitClip:
        dev.init_clip();
        break;
      case E::kImage: {
        const auto& x = std::get<E::Image>(e.v);
        std::span<const std::uint8_t> s;
        // Without samples the device is still called, with an empty span.
        if (x.samples) s = *x.samples;
        dev.draw_image(s, x.params);
        break;
      }
      case E::kErasePage:
        dev.erase_page();
        break;
      case E::kAxialShading:
        dev.paint_axial_shading(std::get<E::AxialShading>(e.v).params);
        break;
      case E::kRadialShading:
        dev.paint_radial_shading(std::get<E::RadialShading>(e.v).params);
        break;
      case E::kMeshShading:
        dev.paint_mesh_shading(std::get<E::MeshShading>(e.v).params);
        break;
      case E::kPatchShading:
        dev.paint_patch_shading(std::get<E::PatchShading>(e.v).params);
        break;
      // The pattern's cell is not walked here; it reaches the device inside the params.
      case E::kPatternFill:
        dev.paint_pattern_fill(std::get<E::PatternFill>(e.v).params);
        break;
      case E::kText:
        break;
      case E::kGroup:
        // False is right even under nesting, since a hidden frame never reaches this switch.
        stack.push_back(Frame{&std::get<E::Group>(e.v).content, 0, false});
        break;
      case E::kOptionalContent: {
        const auto& oc = std::get<E::OptionalContent>(e.v);
        stack.push_back(Frame{&oc.content, 0, !oc.visibility.default_visible()});
        break;
      }
      case E::kSoftMasked:
        // Only the content is played; the mask list is passed over.
        stack.push_back(Frame{&std::get<E::SoftMasked>(e.v).content, 0, false});
        break;
      default:
        break;
    }
  }
}

}  // namespace vorn_graphics::device
