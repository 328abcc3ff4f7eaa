#pragma once
// What form XObjects and soft-mask groups set aside of their caller while
// their content runs, and give back on every exit path. Made once per
// nested run, so the bodies are in nested_content.cpp.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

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
  NestedContentState(ContentInterpreter& in, PdfDict resources, bool with_path);
  ~NestedContentState();
  NestedContentState(const NestedContentState&) = delete;
  NestedContentState& operator=(const NestedContentState&) = delete;

  void restore();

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
  explicit CapturedList(ContentInterpreter& in);
  ~CapturedList();
  CapturedList(const CapturedList&) = delete;
  CapturedList& operator=(const CapturedList&) = delete;

  // The recorded list; the caller's list and scope are back.
  DisplayList take();

 private:
  ContentInterpreter& in_;
  DisplayList list_;
  std::optional<SoftMaskScope> scope_;
  bool done_ = false;
};

}  // namespace vorn_pdf_reader
