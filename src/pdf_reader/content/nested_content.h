#pragma once
// What form XObjects and soft-mask groups set aside of their caller while
// their content runs, and give back on every exit path.

#include <cstddef>
#include <optional>
#include <utility>

#include "pdf_reader/content/interpreter.h"

namespace vorn_pdf_reader {

// The device box of a form or mask group without /BBox: any page.
inline constexpr vorn_graphics::Rect4 kWholePageBox{0, 0, 1e9, 1e9};

// The caller's graphics state (pushed, so that the stack can be cut back
// to it), resources, fonts, colour-space index, pattern base matrix and
// marked-content stack; with `with_path` also the path under construction.
// restore() puts them back and pops the pushed state, after dropping what
// unbalanced `q` of the content left above it.
class NestedContentState {
 public:
  NestedContentState(ContentInterpreter& in, PdfDict resources, bool with_path)
      : in_(in), with_path_(with_path) {
    in.gstate_stack.push_back(in.gstate);
    depth_ = in.gstate_stack.size();
    resources_ = std::exchange(in.resources, std::move(resources));
    font_cache_ = std::move(in.font_cache);
    in.font_cache.clear();
    font_ = std::move(in.current_font);
    in.current_font.reset();
    cs_index_ = std::move(in.color_space_index);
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
  ~NestedContentState() { restore(); }
  NestedContentState(const NestedContentState&) = delete;
  NestedContentState& operator=(const NestedContentState&) = delete;

  void restore() {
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

 private:
  ContentInterpreter& in_;
  bool with_path_;
  bool done_ = false;
  std::size_t depth_ = 0;
  PdfDict resources_;
  FontCache font_cache_;
  PdfFontRef font_;
  std::optional<ColorSpaceIndex> cs_index_;
  Matrix6 base_matrix_{};
  std::vector<MarkedContentFrame> marked_;
  PsPath path_;
  std::optional<std::pair<double, double>> point_;
  std::optional<std::pair<double, double>> start_;
};

// The caller's display list and soft-mask scope, set aside while a
// transparency group or a mask group records into a list of its own.
class CapturedList {
 public:
  explicit CapturedList(ContentInterpreter& in)
      : in_(in), list_(std::move(in.display_list)), scope_(std::move(in.soft_mask_scope)) {
    in.display_list = DisplayList();
    in.soft_mask_scope.reset();
  }
  ~CapturedList() { (void)take(); }
  CapturedList(const CapturedList&) = delete;
  CapturedList& operator=(const CapturedList&) = delete;

  // The recorded list; the caller's list and scope are back.
  DisplayList take() {
    if (done_) return DisplayList();
    done_ = true;
    DisplayList recorded = std::move(in_.display_list);
    in_.display_list = std::move(list_);
    in_.soft_mask_scope = std::move(scope_);
    return recorded;
  }

 private:
  ContentInterpreter& in_;
  DisplayList list_;
  std::optional<SoftMaskScope> scope_;
  bool done_ = false;
};

}  // namespace vorn_pdf_reader
