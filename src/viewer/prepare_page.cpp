// A page as it arrives, made ready for drawing on the viewer's preparation
// thread: its region data, colour cache and decoded images. Apart from the
// viewer's logic, which holds prepared pages without looking into them.

#include "viewer/viewer.h"

#include <memory>
#include <utility>

#include "graphics/element_list.h"
#include "graphics/icc.h"
#include "render/image_draw.h"
#include "render/region_render.h"

namespace vorn_viewer {

std::unique_ptr<StoredPage> prepare_page(PageMsg msg, const vorn_graphics::SharedBytes& system_icc) {
  auto list = std::make_shared<const vorn_graphics::DisplayList>(std::move(msg.list));
  auto prepared = std::make_shared<const vorn_render::PreparedDisplayList>(vorn_render::prepare_display_list(*list));
  const vorn_graphics::SharedBytes& profile = msg.icc_profile ? msg.icc_profile : system_icc;
  auto icc = std::make_shared<const vorn_graphics::IccCache>(
      vorn_render::build_icc_cache_for_list(*list, profile, msg.output_intent));
  auto images = std::make_shared<const vorn_render::ImageCache>(vorn_render::build_image_cache(*list, *icc));
  auto page = std::make_unique<StoredPage>();
  page->list = std::move(list);
  page->prepared = std::move(prepared);
  page->icc = std::move(icc);
  page->images = std::move(images);
  page->dpi = msg.dpi;
  page->width = msg.width;
  page->height = msg.height;
  page->page_number = msg.page_number;
  return page;
}

}  // namespace vorn_viewer
