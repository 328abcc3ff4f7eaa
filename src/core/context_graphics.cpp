// The graphics sub-state's storage, and what the Context reads of the
// graphics state's page device: the only parts of the Context that need the
// graphics state's record.

#include "core/context_graphics.h"

#include "core/context_core.h"
#include "core/graphics_state.h"

namespace vorn_core {

ContextGraphics::ContextGraphics() = default;
ContextGraphics::~ContextGraphics() = default;
ContextGraphics::ContextGraphics(ContextGraphics&&) = default;
ContextGraphics& ContextGraphics::operator=(ContextGraphics&&) noexcept = default;

double Context::current_page_dpi() const {
  constexpr double kDefault = 72.0;
  if (!gstate.page_device) return kDefault;
  const auto v = dicts.get(*gstate.page_device, names, "HWResolution");
  if (!v || !v->is_array_like() || v->view_length() == 0) return kDefault;
  const PsObject first = arrays.get_element(v->entity(), v->view_offset());
  if (first.is(ObjType::Integer)) return static_cast<double>(first.as_int());
  if (first.is(ObjType::Real)) return first.as_real();
  return kDefault;
}

}  // namespace vorn_core
