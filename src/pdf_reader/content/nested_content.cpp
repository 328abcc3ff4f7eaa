/*
 * Sets the interpreter's state aside while nested content runs and puts it back afterwards.
 * NestedContentState holds the caller's state and CapturedList swaps in an empty display list;
 * both restore from their destructors, so an early return is covered. run_type3_glyph saves its
 * fields by hand, records the glyph into a captured list and appends that to the caller's list.
 */
#include "pdf_reader/content/nested_content.h"

#include <utility>

#include "pdf_reader/content/marked_content.h"

namespace vorn_pdf_reader {

NestedContentState::NestedContentState(ContentInterpreter& in, PdfDict resources, bool with_path)
    : in_(in), with_path_(with_path) {
  in.gstate_stack.push_back(in.gstate);
  // Read after the push, so it counts the saved copy: with two states before, depth_ is 3 and
  // restore() cuts back to three, the copy on top.
  depth_ = in.gstate_stack.size();
  resources_ = std::exchange(in.resources, std::move(resources));
  font_cache_ = std::move(in.font_cache);
  in.font_cache.clear();
  font_ = std::move(in.current_font);
  in.current_font.reset();
  cs_index_ = std::move(in.color_space_index);
  // A moved-from optional still holds a value; the reset is what empties it.
  in.color_space_index.reset();
  base_matrix_ = in.pattern_base_matrix;
  marked_ = std::move(in.marked_content);
  in.marked_content.clear();
  if (with_path) {
    path_ = std::move(in.path);
    in.path.clear();
    point_ = std::exchange(in.current_point, std::nullopt);
    start_ = std::exchange(in.subpath_start, std::nullopt);
  }
}

NestedContentState::~NestedContentState() { restore(); }

void NestedContentState::restore() {
  // Without this, the destructor running after an explicit restore() would move emptied members
  // over the caller's state and pop one state too many.
  if (done_) return;
  done_ = true;
  ContentInterpreter& in = in_;
  while (in.gstate_stack.size() > depth_) in.gstate_stack.pop_back();
  in.resources = std::move(resources_);
  in.font_cache = std::move(font_cache_);
  in.current_font = std::move(font_);
  in.color_space_index = std::move(cs_index_);
  in.pattern_base_matrix = base_matrix_;
  in.marked_content = std::move(marked_);
  if (with_path_) {
    in.path = std::move(path_);
    in.current_point = point_;
    in.subpath_start = start_;
  }
  // The pushed copy is on top: the content's `Q` stop at it.
  if (!in.gstate_stack.empty()) {
    in.gstate = std::move(in.gstate_stack.back());
    in.gstate_stack.pop_back();
  }
}

CapturedList::CapturedList(ContentInterpreter& in)
    : in_(in), list_(std::move(in.display_list)), scope_(std::move(in.soft_mask_scope)) {
  in.display_list = DisplayList();
  in.soft_mask_scope.reset();
}

CapturedList::~CapturedList() { (void)take(); }

DisplayList CapturedList::take() {
  if (done_) return DisplayList();
  done_ = true;
  DisplayList recorded = std::move(in_.display_list);
  in_.display_list = std::move(list_);
  in_.soft_mask_scope = std::move(scope_);
  return recorded;
}

void ContentInterpreter::run_type3_glyph(const PdfDict& glyph_resources, std::span<const std::uint8_t> proc,
                                         const Matrix6& g) {
  NestedRun nested(*this);
  if (!nested.ok()) return;
  const std::size_t depth = gstate_stack.size();
  gstate_stack.push_back(gstate);
  PdfDict saved_resources = resources;
  for (const auto& e : glyph_resources.entries) resources.insert(e.key, e.value);
  std::optional<ColorSpaceIndex> saved_index = std::move(color_space_index);
  color_space_index.reset();
  // The glyph paints into a list of its own, where a mask its `gs` puts
  // in force ends with the glyph, as the glyph's state does; the caller's
  // scope waits meanwhile.
  CapturedList capture(*this);
  PsPath saved_path = std::move(path);
  path.clear();
  const auto saved_point = current_point;
  const auto saved_start = subpath_start;
  current_point.reset();
  subpath_start.reset();
  const PdfFontRef saved_font = current_font;
  const bool saved_in_text = in_text_object;
  const Matrix6 saved_pattern_base = pattern_base_matrix;
  pattern_base_matrix = g;
  std::vector<MarkedContentFrame> saved_marked = std::move(marked_content);
  marked_content.clear();
  const bool saved_ignore = ignore_color_ops;
  // A d1 in the glyph procedure sets this flag, so a glyph shown inside an uncoloured one must
  // start with it cleared.
  ignore_color_ops = false;
  gstate.ctm = g;

  (void)interpret_stream(proc);
  // Has to come before take(), while the glyph's own list and mask scope are still in place.
  flush_soft_mask();

  ignore_color_ops = saved_ignore;
  resources = std::move(saved_resources);
  color_space_index = std::move(saved_index);
  path = std::move(saved_path);
  current_point = saved_point;
  subpath_start = saved_start;
  current_font = saved_font;
  in_text_object = saved_in_text;
  pattern_base_matrix = saved_pattern_base;
  marked_content = std::move(saved_marked);
  // Here depth was read before the push, so the extra entry is the saved copy; states left by
  // unbalanced q go.
  gstate_stack.resize(depth + 1);
  gstate = std::move(gstate_stack.back());
  gstate_stack.pop_back();
  // take() puts the caller's list back into display_list before append_elements runs, so the
  // reference passed first already names the caller's list.
  content::append_elements(display_list, capture.take());
}

}  // namespace vorn_pdf_reader
