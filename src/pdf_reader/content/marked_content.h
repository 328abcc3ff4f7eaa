#pragma once
// One open marked-content section of the content interpreter, apart from
// its header: only the sources that open, close or set aside sections see
// the visibility records.

#include <optional>

#include "graphics/element_list.h"
#include "graphics/group_records.h"

namespace vorn_pdf_reader {

struct MarkedContentFrame {
  // Present only for an optional-content section: the list it interrupted.
  std::optional<vorn_graphics::DisplayList> saved_list;
  vorn_graphics::OcgVisibility visibility;
};

}  // namespace vorn_pdf_reader
