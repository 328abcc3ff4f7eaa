#pragma once
// The Context's page: the list being recorded, the output device and the
// devices set aside, the page size, patterns, cached forms and the factory
// that makes devices. The device is only declared here: a source that calls
// it includes graphics/device.h, one that looks into the lists
// graphics/display_list.h. Made, moved and destroyed in
// core/context_page.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/context_fwd.h"
#include "core/object.h"
#include "core/pattern_data.h"
#include "geometry/geometry.h"
#include "graphics/element_list.h"
#include "graphics/list_holding.h"

namespace vorn_core {

// A device set aside while another one is installed, with the page-device
// dictionary it was made for, so that restoring a graphics state that holds
// that dictionary can put the device back.
struct ParkedDevice {
  std::optional<EntityId> page_device;
  std::unique_ptr<vorn_graphics::OutputDevice> device;
};

// What the page being recorded holds, against its budget in bytes
// (vorn_graphics::kPageListByteBudget): counted as elements are added,
// from nothing again when the page's list starts empty.
struct PageListBudget {
  std::uint64_t bytes = 0;
  // The image samples `bytes` counts, each buffer once.
  vorn_graphics::SampleLedger samples;
  std::uint64_t budget = 0;
  // Set once the budget has been passed on this page: its warning is out.
  bool spent = false;
};

// The pictures of pdfmark's /BP, /EP and /SP. From /BP to its /EP, painting
// goes into the list it went to before, emptied, whose earlier content
// waits in the capture; /EP keeps what was painted, in the device space of
// the /BP, under the name /_objdef gave, and /SP paints it again. Pictures
// last for the job, across pages, save and restore: they hold no VM.
struct PictureCapture {
  std::optional<std::string> name;
  vorn_geometry::Matrix ctm;    // at the /BP
  std::array<double, 4> bbox{};  // /BBox, in the user space of the /BP
  vorn_graphics::DisplayList set_aside;
  std::size_t frame_depth = 0;  // the group frames open at the /BP
  std::size_t previous_frame_floor = 0;
};

struct MarkedPicture {
  vorn_graphics::DisplayList elements;
  vorn_geometry::Matrix ctm;
  std::array<double, 4> bbox{};
  std::uint64_t bytes = 0;  // as vorn_graphics::held_by counts them
  // A /PUT of << /Group << /S /Transparency ... >> >>: /SP paints the
  // picture as a transparency group, in the opacity and blend mode then.
  bool group = false;
  bool isolated = false;
  bool knockout = false;
};

struct MarkedPictures {
  std::vector<PictureCapture> open;  // innermost last
  std::unordered_map<std::string, MarkedPicture> named;
  std::uint64_t bytes = 0;  // of every named picture
};

struct ContextPage {
  ContextPage();
  ~ContextPage();
  ContextPage(ContextPage&& o) noexcept;
  ContextPage& operator=(ContextPage&& o) noexcept;

  std::unique_ptr<vorn_graphics::OutputDevice> device;
  std::optional<EntityId> device_page_device;
  const vorn_graphics::OutputDevice* device_bound = nullptr;
  std::vector<ParkedDevice> parked_devices;
  vorn_graphics::DisplayList display_list;
  PageListBudget page_list_budget;
  std::optional<std::size_t> null_page_start;
  std::uint64_t unreplayable_discarded = 0;
  std::uint32_t page_width_px = 612;
  std::uint32_t page_height_px = 792;
  bool installing_device = false;
  std::uint32_t pages_shown = 0;
  std::vector<PatternData> patterns;
  std::unordered_map<EntityId, vorn_graphics::DisplayList> form_cache;
  MarkedPictures marked_pictures;
  DeviceFactory device_factory;
  // The factory's devices write vectors (the pdf device): no raster limit
  // holds for the pixels of their pages.
  bool vector_pages = false;
};

}  // namespace vorn_core
