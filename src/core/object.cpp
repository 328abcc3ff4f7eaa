/*
 * Renders entity handles and type tags as text; the tag names are views of static storage, so
 * callers may keep them.
 */
#include "core/object.h"

#include <array>

namespace vorn_core {

std::string EntityId::to_string() const { return "EntityId(" + std::to_string(raw) + ")"; }

std::string_view type_name(ObjType t) noexcept {
  // Indexed by ObjType's numeric value, Null at 0 to GState at 15, so the order must match the
  // enum.
  static constexpr std::array<std::string_view, 16> kNames{
      "nulltype",   "marktype",   "marktype",       "booleantype", "integertype", "realtype",
      "nametype",   "stringtype", "arraytype",      "packedarraytype", "dicttype", "operatortype",
      "filetype",   "savetype",   "fonttype",       "gstatetype"};
  const auto i = static_cast<std::size_t>(t);
  // Loop, 17, fails the bound check and takes the fallback.
  return i < kNames.size() ? kNames[i] : std::string_view{"nulltype"};
}

}  // namespace vorn_core
