#pragma once
// The page cycle: showpage, copypage, flushpage and the two
// continuation operators that finish a page after the page device's EndPage
// procedure has answered.
//
// showpage and copypage do not call EndPage themselves: they schedule it on
// the execution stack with `.showpage_continue` (or `.copypage_continue`)
// under it and return; the continuation pops EndPage's answer, counts the
// page, applies the page selection and hands the page to the device with
// its output name. A page device without EndPage hands the page over
// directly, under the job name itself.
//
// Where the page goes: the page list `Context::display_list` (painting
// inside an open transparency, soft-mask or optional-content frame goes to
// that frame's list instead). showpage moves the list into the device;
// copypage hands the device a copy and keeps the list, so the next page
// starts with what was painted so far (paint data is shared by reference,
// so the copy is cheap). A page whose device has no pixels is counted but
// handed to nobody.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "ops/op_def.h"

namespace vorn_ops::page_cycle_ops {

// The output name of page n: the job name cut before its last "." (the
// whole name when it has none), "-", n in at least four digits, ".png";
// "output-" and the number without a job name.
std::string page_output_name(const std::optional<std::string>& job_name, std::int64_t n);

// Whether the page being painted lies past every page of the job's page
// selection, so that what is painted on it can be dropped at once: only
// when the page cycle through the page device's EndPage applies the
// selection (never for the viewer, which is sent each flushpage).
bool past_selected_pages(Context& ctx);

// Whether the device in force, made for the page device in force, keeps no
// page (the device of a null run) and no viewer is sent the pages.
bool page_kept_by_nobody(const Context& ctx);

std::span<const OpDef> definitions();

}  // namespace vorn_ops::page_cycle_ops
