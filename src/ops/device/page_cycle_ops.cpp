#include "ops/device/page_cycle_ops.h"

#include <cstdio>
#include <limits>

#include "common/channel.h"
#include "core/graphics_state.h"
#include "core/page_selection.h"
#include "graphics/device.h"
#include "graphics/element_list.h"
#include "graphics/page_tuple.h"
#include "ops/device/page_device_ops.h"
#include "ops/graphics/paint_ops.h"
#include "ops/graphics/matrix_ops.h"
#include "ops/graphics/transparency_ops.h"
#include "ops/op_helpers.h"
#include "ops/pdf/pdfmark_pictures.h"
#include "ops/pdf/pdfmark_values.h"

namespace vorn_ops::page_cycle_ops {

namespace pdo = vorn_ops::page_device_ops;
using vorn_graphics::DisplayList;

namespace {
namespace page_cycle_steps {

// EndPage's reason codes.
constexpr std::int32_t kReasonShowpage = 0;
constexpr std::int32_t kReasonCopypage = 1;

void report_device_error(Context& ctx, std::string_view op, const vorn_graphics::DeviceResult& r) {
  if (r) return;
  ctx.output_failed = true;
  std::string line(op);
  line += " error: ";
  line += r.error();
  line += '\n';
  write_stderr(ctx, line);
}

// A device without pixels shows nothing; such a page is handed to nobody.
bool device_shows_pages(const Context& ctx) {
  if (!ctx.device) return false;
  const auto [w, h] = ctx.device->page_size();
  return w != 0 && h != 0;
}

// Hands the device the page under the name. showpage moves the list out;
// copypage hands over a copy and keeps the list.
void hand_over(Context& ctx, std::string_view op, const std::string& name, bool keep) {
  if (!device_shows_pages(ctx)) {
    if (!keep) ctx.display_list.clear();
    return;
  }
  std::optional<DisplayList> kept;
  if (keep) kept = ctx.display_list;
  DisplayList page = ctx.take_display_list();
  if (kept) ctx.display_list = std::move(*kept);
  report_device_error(ctx, op, ctx.device->replay_and_show(std::move(page), name));
}

// showpage and copypage with an EndPage procedure: EndPage runs with the
// page count and the reason, then the continuation.
Status schedule_end_page(Context& ctx, const PsObject& end_page, std::int32_t reason, std::string_view continuation,
                         bool warn_missing) {
  const std::int32_t count = pdo::page_count(ctx);
  if (!ctx.op_stack.push(PsObject::integer(count))) return kStackOverflow;
  if (!ctx.op_stack.push(PsObject::integer(reason))) return kStackOverflow;
  std::optional<PsObject> cont;
  if (const auto name = ctx.names.find(continuation)) cont = ctx.dict_load(*name);
  if (cont) {
    if (!ctx.exec_stack.push(*cont)) return kStackOverflow;
  } else if (warn_missing) {
    write_stderr(ctx, "Warning: .showpage_continue not found in dict stack\n");
  }
  return pdo::push_page_procedure(ctx, end_page);
}

// The continuations' common start: EndPage's answer (only false withholds
// the page), the new page count stored in the page device, and whether the
// page selection takes it.
struct PageCycleVerdict {
  bool transmit = true;
  std::int32_t number = 1;
  bool selected = true;
};

std::optional<PageCycleVerdict> count_verdict(Context& ctx) {
  if (ctx.op_stack.empty()) return std::nullopt;
  const PsObject answer = ctx.op_stack.pop();
  pdo::sync_device(ctx);
  PageCycleVerdict v;
  v.transmit = !(answer.is(ObjType::Boolean) && !answer.as_bool());
  const std::int32_t count = pdo::page_count(ctx);
  v.number = count == std::numeric_limits<std::int32_t>::max() ? count : count + 1;
  if (ctx.gstate.page_device) {
    const EntityId pd = *ctx.gstate.page_device;
    if (ctx.cow_check_dict(pd))
      ctx.dicts.put(pd, ctx.names.intern(std::string_view("PageCount")), PsObject::integer(v.number));
  }
  v.selected = !ctx.page_filter || ctx.page_filter->contains(v.number);
  return v;
}

}  // namespace page_cycle_steps
}  // namespace

std::string page_output_name(const std::optional<std::string>& job_name, std::int64_t n) {
  std::string stem = "output";
  if (job_name) {
    const std::size_t dot = job_name->rfind('.');
    stem = dot == std::string::npos ? *job_name : job_name->substr(0, dot);
  }
  char digits[32];
  std::snprintf(digits, sizeof digits, "-%04lld.png", static_cast<long long>(n));
  return stem + digits;
}

[[gnu::hot]] bool page_kept_by_nobody(const Context& ctx) {
  return ctx.device && !ctx.device->keeps_pages() && !ctx.page_sender && ctx.device.get() == ctx.device_bound &&
         ctx.device_page_device == ctx.gstate.page_device;
}

[[gnu::hot]] bool past_selected_pages(Context& ctx) {
  // The viewer is sent the page as it stands at each flushpage, and only
  // the page cycle through EndPage applies the selection.
  if (!ctx.page_filter || ctx.page_sender) return false;
  // The count first: inside the selection, as most painting is, the
  // procedure need not be looked up.
  const auto& intervals = ctx.page_filter->intervals();
  const std::int64_t next = static_cast<std::int64_t>(pdo::page_count(ctx)) + 1;
  if (!intervals.empty() && intervals.back().second >= next) return false;
  return pdo::device_procedure(ctx, ctx.end_page_name).has_value();
}

// A page shown on the null device goes nowhere: what was painted since
// nulldevice is let go, and the painting before it (on the device that a
// grestore may bring back) stays.
void page_drop_null_painting(Context& ctx) {
  if (!ctx.null_page_start || *ctx.null_page_start >= ctx.display_list.length()) return;
  (void)ctx.display_list.split_off(*ctx.null_page_start);
}

Status op_showpage(Context& ctx) {
  pdfmark_pictures::end_open_pictures(ctx);
  // Groups and masks, which programs begin without a gsave around them,
  // end with the page.
  if (!transparency_ops::end_frames_with_page(ctx)) return kRangeCheck;
  pdo::sync_device(ctx);
  if (pdo::is_null_device(ctx)) {
    page_drop_null_painting(ctx);
    return kStatusOk;
  }
  ctx.null_page_start.reset();
  if (const auto end_page = pdo::device_procedure(ctx, "EndPage"))
    return page_cycle_steps::schedule_end_page(ctx, *end_page, page_cycle_steps::kReasonShowpage, ".showpage_continue",
                                               true);

  // No EndPage: no count, no page selection, no BeginPage.
  if (ctx.device) {
    if (ctx.job_name) {
      page_cycle_steps::hand_over(ctx, "showpage", *ctx.job_name, false);
    } else {
      vorn_graphics::device::replay_to_device(ctx.display_list, *ctx.device);
      ctx.display_list.clear();
    }
    ctx.device->erase_page();
  } else {
    ctx.display_list.clear();
  }
  paint_ops::start_page_list_budget(ctx);
  const vorn_geometry::Matrix old_default = pdo::reset_graphics_state(ctx);
  if (ctx.gstate.page_device) {
    matrix_ops::init_matrix(ctx);
  } else {
    ctx.gstate.ctm = old_default;
    ctx.gstate.default_matrix = old_default;
  }
  if (ctx.device) ctx.device->init_clip();
  return kStatusOk;
}

Status op_showpage_continue(Context& ctx) {
  const auto verdict = page_cycle_steps::count_verdict(ctx);
  if (!verdict) return kStackUnderflow;
  ctx.null_page_start.reset();
  ctx.pages_shown = static_cast<std::uint32_t>(verdict->number);
  pdfmark_values::set_pages_shown(ctx, ctx.pages_shown);
  if (verdict->transmit && verdict->selected) {
    if (ctx.device)
      page_cycle_steps::hand_over(ctx, "showpage", page_output_name(ctx.job_name, verdict->number), false);
    else (void)ctx.take_display_list();
  } else {
    ctx.display_list.clear();
  }
  paint_ops::start_page_list_budget(ctx);
  if (ctx.device) ctx.device->erase_page();

  const vorn_geometry::Matrix old_default = pdo::reset_graphics_state(ctx);
  vorn_core::GraphicsState& gs = ctx.gstate;
  if (!gs.page_device || pdo::is_null_device(ctx)) {
    gs.ctm = old_default;
    gs.default_matrix = old_default;
  } else if (const auto m = pdo::device_matrix(ctx)) {
    gs.ctm = *m;
    gs.default_matrix = *m;
  }
  if (ctx.device) ctx.device->init_clip();

  if (const auto begin_page = pdo::device_procedure(ctx, "BeginPage")) {
    if (!ctx.op_stack.push(PsObject::integer(pdo::page_count(ctx)))) return kStackOverflow;
    if (const Status s = pdo::push_page_procedure(ctx, *begin_page); s != kStatusOk) return s;
  }
  return kStatusOk;
}

Status op_copypage(Context& ctx) {
  pdfmark_pictures::end_open_pictures(ctx);
  if (!ctx.group_frames.empty()) return kRangeCheck;
  pdo::sync_device(ctx);
  if (pdo::is_null_device(ctx)) return kStatusOk;
  if (const auto end_page = pdo::device_procedure(ctx, "EndPage"))
    return page_cycle_steps::schedule_end_page(ctx, *end_page, page_cycle_steps::kReasonCopypage, ".copypage_continue",
                                               false);
  // No EndPage: the page is shown and kept; nothing is erased or reset.
  if (ctx.device) {
    if (ctx.job_name) page_cycle_steps::hand_over(ctx, "copypage", *ctx.job_name, true);
    else vorn_graphics::device::replay_to_device(ctx.display_list, *ctx.device);
  }
  return kStatusOk;
}

Status op_copypage_continue(Context& ctx) {
  const auto verdict = page_cycle_steps::count_verdict(ctx);
  if (!verdict) return kStackUnderflow;
  if (verdict->transmit && verdict->selected && ctx.device)
    page_cycle_steps::hand_over(ctx, "copypage", page_output_name(ctx.job_name, verdict->number), true);
  return kStatusOk;
}

Status op_flushpage(Context& ctx) {
  pdo::sync_device(ctx);
  if (pdo::is_null_device(ctx)) return kStatusOk;
  if (ctx.page_sender) {
    vorn_graphics::PageTuple page;
    if (ctx.device) {
      std::tie(page.width, page.height) = ctx.device->page_size();
    } else {
      page.width = ctx.page_width_px;
      page.height = ctx.page_height_px;
    }
    // A page without pixels would read as a job boundary.
    if (page.width == 0 || page.height == 0) return kStatusOk;
    page.list = ctx.display_list;
    page.dpi = ctx.current_page_dpi();
    (void)ctx.page_sender->send(std::move(page));  // a viewer that has gone is ignored
  } else if (ctx.device) {
    vorn_graphics::device::replay_to_device(ctx.display_list, *ctx.device);
  }
  return kStatusOk;
}

// n .pagewritten bool: whether a page numbered n that EndPage lets through
// is written: the page selection of the run takes it, and the device is not
// one that refuses a page too large. EndPage announces only those.
Status op_pagewritten(Context& ctx) {
  if (ctx.op_stack.empty()) return kStackUnderflow;
  const PsObject n = ctx.op_stack.peek();
  if (!n.is(ObjType::Integer)) return kTypeCheck;
  const bool selected = !ctx.page_filter || ctx.page_filter->contains(n.as_int());
  const bool refused = ctx.device && dynamic_cast<vorn_graphics::OversizePageDevice*>(ctx.device->as_any());
  ctx.op_stack.peek_mut() = PsObject::boolean(selected && !refused);
  return kStatusOk;
}

namespace {
constexpr OpDef kPageCycleDefinitions[] = {
    {"showpage", op_showpage},
    {"copypage", op_copypage},
    {"flushpage", op_flushpage},
    {".showpage_continue", op_showpage_continue},
    {".copypage_continue", op_copypage_continue},
    {".pagewritten", op_pagewritten},
};
}  // namespace

std::span<const OpDef> definitions() { return kPageCycleDefinitions; }

}  // namespace vorn_ops::page_cycle_ops
