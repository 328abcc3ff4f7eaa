#pragma once
// The page device: the page-device dictionary in the graphics state and the
// output device in the Context, setpagedevice, currentpagedevice and
// nulldevice, and the small readers and writers of page-device entries that
// the page cycle, initmatrix, clippath and stroke use.
//
// The Context holds one device, outside the graphics state, yet grestore,
// setgstate and restore bring back earlier page-device dictionaries (think
// of 'gsave nulldevice ... grestore', the usual way to measure text). So
// every installed device is recorded with the dictionary it was made for;
// a device that is replaced while a saved state still holds its dictionary
// is parked, and `sync_device` puts it back when that dictionary is current
// again. Whoever replaces the whole graphics state calls `sync_device`; the
// page operators call it too before they use the device.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/object.h"
#include "geometry/geometry.h"
#include "ops/op_def.h"

namespace vorn_graphics {
class OutputDevice;
}

namespace vorn_ops::page_device_ops {

// Devices kept aside for saved states at most; past it the oldest goes and
// a later sync_device makes a new device of the same size instead.
inline constexpr std::size_t kMaxParkedDevices = 4;


// ---- Entries of the current page device ----

// An Integer entry (nothing without a page device or when the key was never
// interned).
std::optional<std::int32_t> get_pd_int(const Context& ctx, std::string_view key);
// The pages counted so far: the page device's PageCount (0 when it has
// none), but never fewer than the job has shown. A restore brings back the
// page device of its save, and with it an older count when setpagedevice
// ran since; the pages shown in between stay shown, and numbering goes on
// after them, or the next page would overwrite their files.
std::int32_t page_count(const Context& ctx);
// The first two numbers of an Array entry of at least two elements.
std::optional<std::pair<double, double>> get_pd_f64_pair(const Context& ctx, std::string_view key);
// Stores an array of reals (current VM) under the key; nothing without a
// page device.
void set_pd_array(Context& ctx, std::string_view key, std::span<const double> values);
// Whether the page device has ".NullDevice" true.
bool is_null_device(const Context& ctx);
// A procedure entry: an executable Array of length > 0.
std::optional<vorn_core::PsObject> device_procedure(const Context& ctx, std::string_view key);
// The same under a name already interned, for the checks made at every
// painting operator.
std::optional<vorn_core::PsObject> device_procedure(const Context& ctx, vorn_core::NameId key);
// Page-device procedures running one inside another at most: BeginPage
// calling showpage, say, shows a page at each level, so the bound must not
// depend on the size of the execution stack.
inline constexpr std::size_t kMaxPageProcedureNesting = 16;

// Schedules a page-device procedure (from device_procedure) to run next, above
// a mark that stays on the execution stack until it has finished. A
// procedure that starts the page cycle again (BeginPage calling showpage or
// ending in setpagedevice) thus nests like a call and ends, at the same
// depth in every output mode, in a limitcheck that programs can catch,
// instead of running for ever. stackoverflow when the execution stack has
// no room for both.
Status push_page_procedure(Context& ctx, const vorn_core::PsObject& proc);

// Every entry of the source into the destination, without checks.
void copy_dict(Context& ctx, vorn_core::EntityId source, vorn_core::EntityId destination);
// Like copy_dict with the copy-on-write step, leaving out HWResolution
// unless the driver is setting up the device.
void merge_request_dict(Context& ctx, vorn_core::EntityId request, vorn_core::EntityId destination);

// ---- Graphics state ----

// The page device's default matrix, when PageSize and HWResolution are both
// readable: [xres/72 0 0 -yres/72 0 H] with H the page height in pixels
// (the page's top edge on the first row's), turned by the Orientation.
std::optional<vorn_geometry::Matrix> device_matrix(const Context& ctx);

// Replaces the graphics state by a fresh one that keeps the page device and
// the current font; answers the default matrix the old state had.
vorn_geometry::Matrix reset_graphics_state(Context& ctx);

// ---- The device ----

// Installs the device (null: none) for the current page-device dictionary.
// The device it replaces is parked when a saved state (gsave stack, save
// levels, gstate objects) still holds the dictionary it belongs to, and
// released otherwise; a released device is not finished.
void install_device(Context& ctx, std::unique_ptr<vorn_graphics::OutputDevice> device);
// Brings the device in line with the current page-device dictionary: its
// parked device comes back; for a dictionary without one, a null page
// device gets a null device and a full one a new device from the factory.
// Nothing happens without a page device or when the device already
// belongs to it. Cheap when nothing changed.
void sync_device(Context& ctx);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::page_device_ops
