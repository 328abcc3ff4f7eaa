/*
 * Wraps a single element kind in a DisplayElement and moves it onto a display list. The template
 * body stays in this file, and the macro list instantiates it for each kind, so callers link to
 * these instances without compiling the element variant's construction themselves.
 */
#include "pdf_reader/element_push.h"

#include <utility>
#include <variant>

#include "graphics/display_list.h"

namespace vorn_pdf_reader::element_push {

using vorn_graphics::DisplayElement;

// An lvalue Fill would deduce Kind as Fill& and be rejected, so callers must give up their record
// with std::move.
template <class Kind>
  requires(!std::is_lvalue_reference_v<Kind>)
void push_kind(vorn_graphics::DisplayList& list, Kind&& kind) {
  list.push(DisplayElement{std::forward<Kind>(kind)});
}

// Every kind of the element variant, once.
static_assert(std::variant_size_v<DisplayElement::Variant> == 15, "a new element kind is made here too");
#define VORN_PUSHED_ELEMENT_KIND(K) \
  template void push_kind<DisplayElement::K>(vorn_graphics::DisplayList&, DisplayElement::K&&);
VORN_PUSHED_ELEMENT_KIND(Fill)
VORN_PUSHED_ELEMENT_KIND(Stroke)
VORN_PUSHED_ELEMENT_KIND(Clip)
VORN_PUSHED_ELEMENT_KIND(InitClip)
VORN_PUSHED_ELEMENT_KIND(Image)
VORN_PUSHED_ELEMENT_KIND(ErasePage)
VORN_PUSHED_ELEMENT_KIND(AxialShading)
VORN_PUSHED_ELEMENT_KIND(RadialShading)
VORN_PUSHED_ELEMENT_KIND(MeshShading)
VORN_PUSHED_ELEMENT_KIND(PatchShading)
VORN_PUSHED_ELEMENT_KIND(PatternFill)
VORN_PUSHED_ELEMENT_KIND(Text)
VORN_PUSHED_ELEMENT_KIND(Group)
VORN_PUSHED_ELEMENT_KIND(OptionalContent)
VORN_PUSHED_ELEMENT_KIND(SoftMasked)
#undef VORN_PUSHED_ELEMENT_KIND

}  // namespace vorn_pdf_reader::element_push
