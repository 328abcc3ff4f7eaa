#pragma once
// Resource operators: the native half of the resource machinery. A category
// is an implementation dictionary registered in the Context's
// CategoryRegistry; when it holds a FindResource, DefineResource,
// UndefineResource or ResourceStatus procedure, the operator runs that
// procedure with the category dictionary as current dictionary; otherwise
// it works on the per-category dictionaries of GlobalResources and
// LocalResources itself. resourceforall always works natively.
//
// The resource dictionaries, CategoryRegistry and resourceforall's scratch
// string are written without the copy-on-write step: definitions are not
// undone by restore, so resources defined by one job remain for the next.

#include <span>

#include "core/name.h"
#include "ops/op_def.h"

namespace vorn_ops::resource_ops {

// The native definition step of defineresource (key instance category on
// the stack, already checked): key -> instance in the category's
// dictionary of GlobalResources (global allocation mode) or LocalResources,
// which is made when missing; the instance is left on the stack.
Status defineresource_direct(Context& ctx, vorn_core::NameId category);

// Whether the name matches the resourceforall template: "?" matches any one
// byte, "*" any run of bytes (also none), every other byte itself; the
// whole name must match.
bool template_matches(std::span<const std::uint8_t> name, std::span<const std::uint8_t> pattern);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::resource_ops
