#include "ops/device/page_device_ops.h"

#include <algorithm>
#include <limits>
#include <cmath>
#include <vector>

#include "common/numeric.h"
#include "core/context_page.h"
#include "core/graphics_state.h"
#include "graphics/device.h"
#include "graphics/element_list.h"
#include "graphics/page_size.h"
#include "ops/op_helpers.h"

namespace vorn_ops::page_device_ops {

using vorn_core::DictKey;
using vorn_core::GraphicsState;
using vorn_graphics::OutputDevice;
using vorn_graphics::page_size::page_size_allowed;
using vorn_geometry::Matrix;

namespace {

constexpr std::uint32_t kPageDeviceCapacity = 50;
constexpr std::uint32_t kNullDeviceCapacity = 10;

namespace device_dictionaries {

// The first two elements of an Array entry as numbers. Packed arrays do
// not count: the entry is then malformed.
std::optional<std::pair<double, double>> dict_f64_pair(const Context& ctx, EntityId dict, std::string_view key) {
  const auto v = ctx.dicts.get(dict, ctx.names, key);
  if (!v || !v->is(ObjType::Array) || v->view_length() < 2) return std::nullopt;
  const auto items = ctx.arrays.view(*v);
  if (!items[0].is_number() || !items[1].is_number()) return std::nullopt;
  return std::pair{items[0].number(), items[1].number()};
}

bool dict_is_null(const Context& ctx, EntityId dict) {
  const auto v = ctx.dicts.get(dict, ctx.null_device_name);
  return v && v->is(ObjType::Boolean) && v->as_bool();
}

void put_entry(Context& ctx, EntityId dict, std::string_view key, const PsObject& value) {
  ctx.dicts.put(dict, ctx.names.intern(key), value);
}

// Same type and value; composite objects must be the same object.
bool same_device_name(const PsObject& a, const PsObject& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case ObjType::Null:
    case ObjType::Mark:
    case ObjType::DictMark: return true;
    case ObjType::Boolean: return a.as_bool() == b.as_bool();
    case ObjType::Integer: return a.as_int() == b.as_int();
    case ObjType::Real: return a.as_real() == b.as_real();
    case ObjType::Name: return a.as_name() == b.as_name();
    case ObjType::String:
    case ObjType::Array:
    case ObjType::PackedArray:
      return a.entity() == b.entity() && a.view_offset() == b.view_offset() && a.view_length() == b.view_length();
    case ObjType::Dict: return a.entity() == b.entity();
    case ObjType::Operator: return a.op_index() == b.op_index();
    default: return a == b;
  }
}

// The entries in the source's order, taken before any write: a write may
// move dictionary records (copy-on-write), which would invalidate a walk.
std::vector<std::pair<DictKey, PsObject>> dict_snapshot(const Context& ctx, EntityId source) {
  std::vector<std::pair<DictKey, PsObject>> out;
  out.reserve(ctx.dicts.length(source));
  ctx.dicts.entry(source).map.for_each([&](const DictKey& k, const PsObject& v) { out.emplace_back(k, v); });
  return out;
}

bool state_holds(const GraphicsState& g, EntityId pd) { return g.page_device && *g.page_device == pd; }

// Whether any graphics state the program can bring back holds the
// dictionary.
bool page_device_held(const Context& ctx, EntityId pd) {
  if (state_holds(ctx.gstate, pd)) return true;
  for (const auto& e : ctx.gstate_stack)
    if (state_holds(e.state, pd)) return true;
  for (const auto& level : ctx.save_stack.levels) {
    if (state_holds(*level.gstate, pd)) return true;
    for (const auto& e : level.gstate_stack)
      if (state_holds(e.state, pd)) return true;
  }
  for (const auto& g : ctx.gstate_objects)
    if (state_holds(g, pd)) return true;
  return false;
}

void prune_parked_devices(Context& ctx) {
  auto& parked = ctx.parked_devices;
  std::erase_if(parked, [&](const vorn_core::ParkedDevice& p) {
    return !p.device || !p.page_device || !page_device_held(ctx, *p.page_device);
  });
  if (parked.size() > kMaxParkedDevices)
    parked.erase(parked.begin(), parked.begin() + static_cast<std::ptrdiff_t>(parked.size() - kMaxParkedDevices));
}

// The quarter turns of the page on its medium: an Orientation of 0 to 3;
// anything else leaves the page upright.
int dict_orientation(const Context& ctx, EntityId dict) {
  const auto v = ctx.dicts.get(dict, ctx.names, "Orientation");
  if (!v || !v->is(ObjType::Integer) || v->as_int() < 0 || v->as_int() > 3) return 0;
  return v->as_int();
}

// The page a full page-device dictionary asks for: its PageSize (else
// Letter) at its HWResolution (else 72 dpi), turned by its Orientation.
vorn_graphics::page_size::PageFrame dict_page_frame(const Context& ctx, EntityId dict) {
  const auto [w, h] = dict_f64_pair(ctx, dict, "PageSize").value_or(std::pair{612.0, 792.0});
  const auto [xres, yres] = dict_f64_pair(ctx, dict, "HWResolution").value_or(std::pair{72.0, 72.0});
  return vorn_graphics::page_size::page_frame(w, h, xres, yres, dict_orientation(ctx, dict));
}

// The pixel size a full page-device dictionary asks for.
std::pair<std::uint32_t, std::uint32_t> dict_pixel_size(const Context& ctx, EntityId dict) {
  const auto frame = dict_page_frame(ctx, dict);
  return {frame.width_px, frame.height_px};
}

// A device from the mode's factory for a page-device dictionary, told the
// page size in points that its pixel size was rounded from.
std::unique_ptr<OutputDevice> make_device(Context& ctx, EntityId dict, std::uint32_t w, std::uint32_t h) {
  std::unique_ptr<OutputDevice> dev = ctx.device_factory(w, h);
  if (dev) {
    const auto frame = dict_page_frame(ctx, dict);
    dev->set_page_size_points(frame.width_pt, frame.height_pt);
  }
  return dev;
}

}  // namespace device_dictionaries
}  // namespace

std::optional<std::int32_t> get_pd_int(const Context& ctx, std::string_view key) {
  if (!ctx.gstate.page_device) return std::nullopt;
  const auto v = ctx.dicts.get(*ctx.gstate.page_device, ctx.names, key);
  if (!v || !v->is(ObjType::Integer)) return std::nullopt;
  return v->as_int();
}

std::int32_t page_count(const Context& ctx) {
  const std::int64_t shown = ctx.pages_shown;
  std::int64_t counted = 0;
  if (ctx.gstate.page_device) {
    const auto v = ctx.dicts.get(*ctx.gstate.page_device, ctx.page_count_name);
    if (v && v->is(ObjType::Integer)) counted = v->as_int();
  }
  const std::int64_t count = std::max<std::int64_t>(counted, shown);
  return static_cast<std::int32_t>(std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
}

std::optional<std::pair<double, double>> get_pd_f64_pair(const Context& ctx, std::string_view key) {
  if (!ctx.gstate.page_device) return std::nullopt;
  return device_dictionaries::dict_f64_pair(ctx, *ctx.gstate.page_device, key);
}

void set_pd_array(Context& ctx, std::string_view key, std::span<const double> values) {
  if (!ctx.gstate.page_device) return;
  std::vector<PsObject> items;
  items.reserve(values.size());
  for (const double v : values) items.push_back(PsObject::real(v));
  auto array = ctx.new_array(items);
  if (!array) return;  // only past the store's limits; the entry is then left as it was
  const EntityId pd = *ctx.gstate.page_device;
  if (!ctx.cow_check_dict(pd)) return;
  device_dictionaries::put_entry(ctx, pd, key, *array);
}

bool is_null_device(const Context& ctx) {
  return ctx.gstate.page_device && device_dictionaries::dict_is_null(ctx, *ctx.gstate.page_device);
}

std::optional<PsObject> device_procedure(const Context& ctx, std::string_view key) {
  const std::optional<vorn_core::NameId> name = ctx.names.find(key);
  if (!name) return std::nullopt;
  return device_procedure(ctx, *name);
}

std::optional<PsObject> device_procedure(const Context& ctx, vorn_core::NameId key) {
  if (!ctx.gstate.page_device) return std::nullopt;
  const auto v = ctx.dicts.get(*ctx.gstate.page_device, key);
  if (!v || !v->is(ObjType::Array) || !v->executable() || v->view_length() == 0) return std::nullopt;
  return v;
}

Status push_page_procedure(Context& ctx, const PsObject& proc) {
  using vorn_core::FrameMark;
  if (ctx.exec_stack.count_marks(FrameMark::PageProcedure, kMaxPageProcedureNesting) >= kMaxPageProcedureNesting)
    return fail(PsError::LimitCheck);
  if (!ctx.exec_stack.has_room(2)) return kStackOverflow;
  (void)ctx.exec_stack.push(PsObject::frame_mark(FrameMark::PageProcedure));
  (void)ctx.exec_stack.push(proc);
  return kStatusOk;
}

void copy_dict(Context& ctx, EntityId source, EntityId destination) {
  for (const auto& [k, v] : device_dictionaries::dict_snapshot(ctx, source)) ctx.dicts.put(destination, k, v);
}

void merge_request_dict(Context& ctx, EntityId request, EntityId destination) {
  const auto hw = ctx.names.find(std::string_view("HWResolution"));
  for (const auto& [k, v] : device_dictionaries::dict_snapshot(ctx, request)) {
    if (!ctx.installing_device && hw && k == DictKey::name(*hw)) continue;
    // A copy that cannot be made (store full) leaves the entry out.
    if (!ctx.cow_check_dict(destination)) continue;
    ctx.dicts.put(destination, k, v);
  }
}

std::optional<Matrix> device_matrix(const Context& ctx) {
  if (!get_pd_f64_pair(ctx, "PageSize") || !get_pd_f64_pair(ctx, "HWResolution")) return std::nullopt;
  const auto m = device_dictionaries::dict_page_frame(ctx, *ctx.gstate.page_device).matrix;
  return Matrix{m[0], m[1], m[2], m[3], m[4], m[5]};
}

Matrix reset_graphics_state(Context& ctx) {
  GraphicsState& gs = ctx.gstate;
  const Matrix old_default = gs.default_matrix;
  GraphicsState fresh;
  fresh.page_device = gs.page_device;
  fresh.font = std::move(gs.font);
  fresh.root_font = std::move(gs.root_font);
  gs = std::move(fresh);
  return old_default;
}

void install_device(Context& ctx, std::unique_ptr<OutputDevice> device) {
  std::unique_ptr<OutputDevice> old = std::move(ctx.device);
  const std::optional<EntityId> old_pd = ctx.device_page_device;
  const bool old_known = old && old.get() == ctx.device_bound;

  ctx.device = std::move(device);
  ctx.device_page_device = ctx.gstate.page_device;
  ctx.device_bound = ctx.device.get();
  if (ctx.device && old) ctx.device->take_over(*old);

  // A null device is made again at no cost, so only real devices wait.
  if (old_known && old_pd && *old_pd != ctx.gstate.page_device && !device_dictionaries::dict_is_null(ctx, *old_pd) &&
      device_dictionaries::page_device_held(ctx, *old_pd)) {
    ctx.parked_devices.push_back(vorn_core::ParkedDevice{old_pd, std::move(old)});
  }
  old.reset();
  device_dictionaries::prune_parked_devices(ctx);
}

void sync_device(Context& ctx) {
  if (ctx.device.get() != ctx.device_bound) {
    // Installed by someone else (the driver's own device): it belongs to
    // the page device in force now.
    ctx.device_bound = ctx.device.get();
    ctx.device_page_device = ctx.gstate.page_device;
    return;
  }
  const std::optional<EntityId> want = ctx.gstate.page_device;
  if (!want || want == ctx.device_page_device) return;

  auto& parked = ctx.parked_devices;
  for (auto it = parked.begin(); it != parked.end(); ++it) {
    if (it->page_device == want) {
      std::unique_ptr<OutputDevice> back = std::move(it->device);
      parked.erase(it);
      install_device(ctx, std::move(back));
      return;
    }
  }
  if (device_dictionaries::dict_is_null(ctx, *want)) {
    const auto [w, h] = ctx.device ? ctx.device->page_size() : std::pair{ctx.page_width_px, ctx.page_height_px};
    install_device(ctx, std::make_unique<vorn_graphics::NullDevice>(w, h));
    return;
  }
  const auto [w, h] = device_dictionaries::dict_pixel_size(ctx, *want);
  if (ctx.device_factory && (ctx.vector_pages || page_size_allowed(w, h))) {
    ctx.page_width_px = w;
    ctx.page_height_px = h;
    install_device(ctx, device_dictionaries::make_device(ctx, *want, w, h));
    return;
  }
  // No way to make one: the device there is the page device's now.
  ctx.device_page_device = want;
}

// ---------------------------------------------------------------------------
// Operators

namespace {
namespace device_dictionaries {

// The base dictionary from the OutputDevice resource of that name, or
// nothing. The lookup runs PostScript, which may leave anything on the
// operand stack when it fails: the stack is cut back to its depth before
// the run. A quit inside comes back so that the run ends.
std::expected<std::optional<EntityId>, Status> base_from_resource(Context& ctx, const PsObject& device_name) {
  const PsObject items[3] = {device_name, PsObject::name(ctx.names.intern(std::string_view("OutputDevice"))),
                             PsObject::name(ctx.names.intern(std::string_view("findresource")), true)};
  auto proc = ctx.new_array(items);
  if (!proc) return std::optional<EntityId>{};
  const std::size_t depth = ctx.op_stack.size();
  const Status s = ctx.exec_sync(proc->cvx());
  std::optional<EntityId> base;
  if (s == kStatusOk && ctx.op_stack.size() > depth && ctx.op_stack.peek().is(ObjType::Dict))
    base = ctx.op_stack.peek().entity();
  ctx.op_stack.truncate(depth);
  if (s == fail(PsError::Quit)) return std::unexpected(s);
  return base;
}

}  // namespace device_dictionaries
}  // namespace

Status op_setpagedevice(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject request_obj = ctx.op_stack.peek();
  if (!request_obj.is(ObjType::Dict)) return kTypeCheck;
  sync_device(ctx);
  ctx.op_stack.pop_n(1);
  const EntityId request = request_obj.entity();

  // Keep the device kind when the request names none or the same one.
  const std::optional<EntityId> current = ctx.gstate.page_device;
  const auto requested_kind = ctx.dicts.get(request, ctx.names, "OutputDevice");
  std::optional<EntityId> base;
  if (current && ctx.dicts.get(*current, ctx.names, ".IsPageDevice")) {
    const auto current_kind = ctx.dicts.get(*current, ctx.names, "OutputDevice");
    if (!requested_kind || !current_kind || device_dictionaries::same_device_name(*requested_kind, *current_kind))
      base = current;
  }
  if (!base) {
    PsObject kind = PsObject::name(ctx.names.intern(std::string_view("viewer")));
    if (requested_kind) {
      kind = *requested_kind;
    } else if (current) {
      if (const auto prev = ctx.dicts.get(*current, ctx.names, ".PrevOutputDevice")) kind = *prev;
    }
    auto found = device_dictionaries::base_from_resource(ctx, kind);
    if (!found) {
      (void)ctx.op_stack.push(request_obj);
      return found.error();
    }
    base = *found;
  }

  EntityId made;
  if (base) {
    const EntityId merged =
        ctx.dicts.allocate_with(kPageDeviceCapacity, "pagedevice", ctx.save_stack.stamp(), ctx.vm_global);
    copy_dict(ctx, *base, merged);
    merge_request_dict(ctx, request, merged);
    made = merged;
  } else {
    made = request;
  }
  if (!made.is_global()) {
    // Page devices outlive the job's local VM: they always live in global VM.
    const EntityId global = ctx.dicts.allocate_with(kPageDeviceCapacity, "pagedevice", vorn_core::SaveStamp{}, true);
    copy_dict(ctx, made, global);
    made = global;
  }

  const auto frame = device_dictionaries::dict_page_frame(ctx, made);
  const std::uint32_t width = frame.width_px, height = frame.height_px;
  if (!ctx.vector_pages && !page_size_allowed(width, height)) {
    // Refused before anything changed: the request goes back.
    (void)ctx.op_stack.push(request_obj);
    return fail(PsError::LimitCheck);
  }

  ctx.gstate.page_device = made;
  const double media[2] = {static_cast<double>(width), static_cast<double>(height)};
  set_pd_array(ctx, "MediaSize", media);
  ctx.page_width_px = width;
  ctx.page_height_px = height;

  if (ctx.device_factory) {
    install_device(ctx, device_dictionaries::make_device(ctx, made, width, height));
  } else {
    ctx.device_bound = ctx.device.get();
    ctx.device_page_device = made;
  }

  const Matrix m{frame.matrix[0], frame.matrix[1], frame.matrix[2], frame.matrix[3], frame.matrix[4], frame.matrix[5]};
  reset_graphics_state(ctx);
  ctx.gstate.ctm = m;
  ctx.gstate.default_matrix = m;

  if (ctx.device) {
    ctx.device->init_clip();
    ctx.device->erase_page();
  }

  // Run after this operator returns: Install, then the page count is
  // pushed, then BeginPage.
  if (const auto begin = device_procedure(ctx, "BeginPage")) {
    if (const Status s = push_page_procedure(ctx, *begin); s != kStatusOk) return s;
    if (!ctx.exec_stack.push(PsObject::integer(page_count(ctx)))) return kStackOverflow;
  }
  if (const auto install = device_procedure(ctx, "Install")) {
    if (!ctx.exec_stack.push(*install)) return kStackOverflow;
  }
  return kStatusOk;
}

Status op_currentpagedevice(Context& ctx) {
  if (!ctx.op_stack.has_room()) return kStackOverflow;
  if (!ctx.gstate.page_device) {
    (void)ctx.op_stack.push(ctx.new_dict(0, "pagedevice"));
    return kStatusOk;
  }
  const PsObject copy = ctx.new_dict(kPageDeviceCapacity, "pagedevice");
  copy_dict(ctx, *ctx.gstate.page_device, copy.entity());
  ctx.dicts.set_access(copy.entity(), vorn_core::attr::kReadOnly);
  PsObject out = copy;
  out.set_access(vorn_core::attr::kReadOnly);
  (void)ctx.op_stack.push(out);
  return kStatusOk;
}

Status op_nulldevice(Context& ctx) {
  sync_device(ctx);
  std::optional<PsObject> prev_kind;
  if (ctx.gstate.page_device) prev_kind = ctx.dicts.get(*ctx.gstate.page_device, ctx.names, "OutputDevice");

  const PsObject nd = ctx.new_dict(kNullDeviceCapacity, "nulldevice");
  const PsObject zeros[2] = {PsObject::real(0.0), PsObject::real(0.0)};
  auto page_size = ctx.new_array(zeros);
  if (!page_size) return fail(page_size.error());
  device_dictionaries::put_entry(ctx, nd.entity(), ".NullDevice", PsObject::boolean(true));
  if (prev_kind) device_dictionaries::put_entry(ctx, nd.entity(), ".PrevOutputDevice", *prev_kind);
  device_dictionaries::put_entry(ctx, nd.entity(), "PageSize", *page_size);
  // Strokes go to the device as strokes, as on the other page devices: the
  // null device drops them whole instead of having them outlined first.
  const auto native = ctx.names.intern("NativeStroke");
  device_dictionaries::put_entry(ctx, nd.entity(), "StrokeMethod", PsObject::name(native));
  ctx.gstate.page_device = nd.entity();
  ctx.null_page_start = ctx.display_list.length();

  const auto [w, h] = ctx.device ? ctx.device->page_size() : std::pair{ctx.page_width_px, ctx.page_height_px};
  install_device(ctx, std::make_unique<vorn_graphics::NullDevice>(w, h));

  GraphicsState& gs = ctx.gstate;
  gs.ctm = Matrix::identity();
  gs.default_matrix = Matrix::identity();
  // An empty clip region: nothing painted from here shows. The current
  // path and point stay, in the device space they were made in: programs
  // measure with gsave nulldevice ... charpath pathbbox grestore from the
  // point they stand at.
  gs.clip_path = std::make_shared<const vorn_geometry::PsPath>(vorn_geometry::PsPath{vorn_geometry::MoveTo{0.0, 0.0}});
  return kStatusOk;
}

namespace {
constexpr OpDef kPageDeviceDefinitions[] = {
    {"setpagedevice", op_setpagedevice},
    {"currentpagedevice", op_currentpagedevice},
    {"nulldevice", op_nulldevice},
};
}  // namespace

std::span<const OpDef> definitions() { return kPageDeviceDefinitions; }

}  // namespace vorn_ops::page_device_ops
