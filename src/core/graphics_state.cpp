#include "core/graphics_state.h"

namespace vorn_core {

const PsPath& CowPath::empty_path() noexcept {
  static const PsPath kEmpty;
  return kEmpty;
}

}  // namespace vorn_core
