// The page sub-state's storage, and the hand-over of a finished page: the
// only parts of the Context that see the output device's class and the page
// sender.

#include "core/context_page.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include "common/channel.h"
#include "core/context_core.h"
#include "graphics/device.h"
#include "graphics/display_list.h"
#include "graphics/list_holding.h"
#include "graphics/page_tuple.h"

namespace vorn_core {

namespace {
namespace page_list_start {

// The most element slots the next page's list is given at its start: enough
// for any page of text or drawing, far less than a huge page may have needed.
constexpr std::size_t kReservedElementsLimit = (std::size_t{4} << 20) / sizeof(vorn_graphics::DisplayElement);

}  // namespace page_list_start
}  // namespace

// The first page's list starts with the most slots a page's start is given:
// a page of thousands of elements grew it by doublings, moving its elements
// and faulting in twice the memory it kept. Slots untouched cost no memory.
ContextPage::ContextPage() {
  page_list_budget.budget = vorn_graphics::kPageListByteBudget;
  display_list.elements.reserve(page_list_start::kReservedElementsLimit);
}
ContextPage::~ContextPage() = default;
ContextPage::ContextPage(ContextPage&&) noexcept = default;
ContextPage& ContextPage::operator=(ContextPage&&) noexcept = default;

vorn_graphics::DisplayList Context::take_display_list() {
  if (page_sender) {
    vorn_graphics::PageTuple page;
    page.dpi = current_page_dpi();
    if (device) {
      std::tie(page.width, page.height) = device->page_size();
    } else {
      page.width = page_width_px;
      page.height = page_height_px;
    }
    page.list = display_list;
    (void)page_sender->send(std::move(page));  // a viewer that has gone is ignored
  }
  vorn_graphics::DisplayList out = std::move(display_list);
  display_list = vorn_graphics::DisplayList{};
  // Pages of a job tend to be alike: the next list starts at about the size
  // this one reached, instead of growing again from nothing and moving its
  // elements at every doubling.
  display_list.reserve(std::min(out.size(), page_list_start::kReservedElementsLimit));
  return out;
}

}  // namespace vorn_core
