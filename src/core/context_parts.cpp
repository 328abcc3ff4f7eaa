// The storage of the Context's sub-states and the binding of its members to
// them. The file table is made here; each other sub-state is made, moved
// and destroyed by its own source (core/context_graphics.cpp, ...), the only
// one that sees the records it holds apart.

#include <utility>

#include "core/context.h"

namespace vorn_core {

// Makes, hands over and destroys the five sub-states behind a Context, and ties the Context's
// reference members to fields inside them. ContextParts owns each sub-state through a raw pointer,
// so moving it passes the pointers on and leaves every sub-state at its address. The Context
// constructor takes over a filled ContextParts as a base first, then binds its references through
// those pointers. From then on the sub-states must stay where they are, and new contents are moved
// into them in place.
ContextFiles::ContextFiles(StdStreams streams) : files(std::move(streams)) {}
ContextFiles::~ContextFiles() = default;
ContextFiles::ContextFiles(ContextFiles&&) noexcept = default;
ContextFiles& ContextFiles::operator=(ContextFiles&&) noexcept = default;

namespace detail {

// The destructor deletes all five pointers whatever was made, so each must be null from here until
// its sub-state exists.
ContextParts::ContextParts() noexcept = default;

// Delegating, so that the destructor gives back what was made when a later
// part cannot be.
ContextParts::ContextParts(StdStreams streams) : ContextParts() {
  files_ = new ContextFiles(std::move(streams));
  job_ = new ContextJob();
  fonts_ = new ContextFonts();
  // If this one throws, files_, job_ and fonts_ are set while page_ and graphics_ are still null:
  // the destructor frees three sub-states and passes over two.
  page_ = new ContextPage();
  graphics_ = new ContextGraphics();
}

// Nulling the source's pointers leaves each sub-state with one owner; otherwise both destructors
// would delete it.
ContextParts::ContextParts(ContextParts&& o) noexcept
    : files_(std::exchange(o.files_, nullptr)),
      job_(std::exchange(o.job_, nullptr)),
      fonts_(std::exchange(o.fonts_, nullptr)),
      page_(std::exchange(o.page_, nullptr)),
      graphics_(std::exchange(o.graphics_, nullptr)) {}

// Goes in the reverse of the order of making; deleting a null pointer does nothing, so a partly
// filled or moved-from object is fine here.
ContextParts::~ContextParts() {
  delete graphics_;
  delete page_;
  delete fonts_;
  delete job_;
  delete files_;
}

// Builds new sub-states from the contents of `o`, which must hold all five. `o` keeps its own, in
// their moved-from state, so references bound to them still reach live objects.
ContextParts ContextParts::moved_from(ContextParts& o) {
  ContextParts p;
  p.files_ = new ContextFiles(std::move(*o.files_));
  p.job_ = new ContextJob(std::move(*o.job_));
  p.fonts_ = new ContextFonts(std::move(*o.fonts_));
  p.page_ = new ContextPage(std::move(*o.page_));
  p.graphics_ = new ContextGraphics(std::move(*o.graphics_));
  return p;
}

// Assigns through the pointers instead of swapping them, as a Context's references are bound to
// these very objects. Both sides must hold all five sub-states.
void ContextParts::move_contents(ContextParts& o) noexcept {
  *graphics_ = std::move(*o.graphics_);
  *page_ = std::move(*o.page_);
  *fonts_ = std::move(*o.fonts_);
  *job_ = std::move(*o.job_);
  *files_ = std::move(*o.files_);
}

}  // namespace detail

// Binds every member reference to its sub-state.
Context::Context(detail::ContextParts&& parts, ContextState&& state) noexcept
    : ContextParts(std::move(parts)),
      ContextState(std::move(state)),
      files(files_->files),
      output(files_->output),
      allow_file_writes(files_->allow_file_writes),
      allow_file_reads(files_->allow_file_reads),
      readable_folders(files_->readable_folders),
      gstate(graphics_->gstate.get()),
      gstate_stack(graphics_->gstate_stack),
      gstate_objects(graphics_->gstate_objects),
      group_frames(graphics_->group_frames),
      capture_frame_floor(graphics_->capture_frame_floor),
      save_group_depths(graphics_->save_group_depths),
      ocgs(graphics_->ocgs),
      ocg_counter(graphics_->ocg_counter),
      device(page_->device),
      device_page_device(page_->device_page_device),
      device_bound(page_->device_bound),
      parked_devices(page_->parked_devices),
      display_list(page_->display_list),
      page_list_budget(page_->page_list_budget),
      null_page_start(page_->null_page_start),
      unreplayable_discarded(page_->unreplayable_discarded),
      page_width_px(page_->page_width_px),
      page_height_px(page_->page_height_px),
      installing_device(page_->installing_device),
      pages_shown(page_->pages_shown),
      patterns(page_->patterns),
      form_cache(page_->form_cache),
      marked_pictures(page_->marked_pictures),
      device_factory(page_->device_factory),
      vector_pages(page_->vector_pages),
      glyph_caches(fonts_->glyph_caches.get()),
      glyph_cache_origin(fonts_->glyph_cache_origin.get()),
      glyph_cache_outlines(fonts_->glyph_cache_outlines),
      glyph_cache_type3_weight(fonts_->glyph_cache_type3_weight),
      joined_sfnts(fonts_->joined_sfnts.get()),
      type3_width(fonts_->type3_width),
      type3_vmetrics(fonts_->type3_vmetrics),
      type3_mode(fonts_->type3_mode),
      cshow_pending(fonts_->cshow_pending),
      next_font_id(fonts_->next_font_id),
      icc(fonts_->icc.get()),
      pdfmarks(job_->pdfmarks.get()),
      page_sender(job_->page_sender.get()),
      job_name(job_->job_name),
      page_filter(job_->page_filter),
      font_resource_dir(job_->font_resource_dir),
      resource_dir(job_->resource_dir) {
  // Left to the body, when both bases and every reference member are already set.
  bind_procedure_sources();
}

}  // namespace vorn_core
