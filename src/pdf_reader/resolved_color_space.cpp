// The resolved colour space's constructors from its alternatives and its
// copy, move and destroy code, made once for every source that holds a
// space (color_space.h).

#include <type_traits>
#include <utility>
#include <variant>

#include "pdf_reader/color_space.h"

namespace vorn_pdf_reader {

// The constraint leaves a ResolvedColorSpace argument to the copy and move constructors; without
// it this template would be the better match for a non-const lvalue. The alternative is named by
// the decayed type, so no conversion between alternatives can take place.
template <class T>
  requires(!std::is_same_v<std::decay_t<T>, ResolvedColorSpace>)
ResolvedColorSpace::ResolvedColorSpace(T&& alt) : v(std::in_place_type<std::decay_t<T>>, std::forward<T>(alt)) {}

// Every alternative, moved and copied in.
static_assert(std::variant_size_v<ResolvedColorSpace::Variant> == 11, "a new family is made here too");
// T deduces to F, F& and const F& for these three kinds of argument, so they are separate
// instantiations. A caller passing another kind, such as a const rvalue, would find no
// instantiation here.
#define VORN_COLOR_SPACE_FAMILY(F)                                         \
  template ResolvedColorSpace::ResolvedColorSpace(ResolvedColorSpace::F&&); \
  template ResolvedColorSpace::ResolvedColorSpace(ResolvedColorSpace::F&);  \
  template ResolvedColorSpace::ResolvedColorSpace(const ResolvedColorSpace::F&);
VORN_COLOR_SPACE_FAMILY(DeviceGray)
VORN_COLOR_SPACE_FAMILY(DeviceRGB)
VORN_COLOR_SPACE_FAMILY(DeviceCMYK)
VORN_COLOR_SPACE_FAMILY(IccBased)
VORN_COLOR_SPACE_FAMILY(Indexed)
VORN_COLOR_SPACE_FAMILY(Separation)
VORN_COLOR_SPACE_FAMILY(DeviceN)
VORN_COLOR_SPACE_FAMILY(CalGray)
VORN_COLOR_SPACE_FAMILY(CalRGB)
VORN_COLOR_SPACE_FAMILY(Lab)
VORN_COLOR_SPACE_FAMILY(Pattern)
#undef VORN_COLOR_SPACE_FAMILY

static_assert(std::is_nothrow_move_constructible_v<ResolvedColorSpace::Variant> &&
                  std::is_nothrow_move_assignable_v<ResolvedColorSpace::Variant>,
              "the moves below are declared noexcept");
ResolvedColorSpace::ResolvedColorSpace(const ResolvedColorSpace& other) = default;
// A moved-from space still holds the same alternative, with its contents moved out, since
// std::variant does not reset its index on a move.
ResolvedColorSpace::ResolvedColorSpace(ResolvedColorSpace&& other) noexcept = default;
ResolvedColorSpace& ResolvedColorSpace::operator=(const ResolvedColorSpace& other) = default;
ResolvedColorSpace& ResolvedColorSpace::operator=(ResolvedColorSpace&& other) noexcept = default;
ResolvedColorSpace::~ResolvedColorSpace() = default;

}  // namespace vorn_pdf_reader
