/*
 * Parses a resource dictionary from text, builds an interpreter on the test document's resolver
 * and runs content strings through it, so that a test can compare the resulting display list or
 * graphics state. Successive calls on one Page run in the same interpreter, and nothing here
 * resets it between them. After the Deferred constructor the interpreter pointer is null: add the
 * objects to doc, then call make() before running content or reading results.
 */
#pragma once
// A content interpreter over a small document of hand-written objects, and
// the views of its display list that the content tests compare.

#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "pdf_reader/content/content_caches.h"
#include "pdf_reader/content/interpreter.h"
#include "pdf_reader/test_doc.h"

namespace vorn_test::content {

using namespace vorn_pdf_reader;
using vorn_geometry::ClosePath;
using vorn_geometry::CurveTo;
using vorn_geometry::LineTo;
using vorn_geometry::MoveTo;
using vorn_geometry::PsPath;
using vorn_graphics::DisplayElement;
using K = DisplayElement::Kind;

inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Text that parses to something other than a dictionary yields an empty one, without failing the
// test.
inline PdfDict dict_of(std::string_view text) {
  PdfObj o = TestDoc::parse(text);
  return o.as_dict() ? *o.as_dict() : PdfDict{};
}

// Objects are added to the document before the interpreter is made.
struct Deferred {};

// An interpreter over a small document, identity page matrix unless given.
struct Page {
  TestDoc doc;
  vorn_graphics::IccCache icc;
  std::unordered_set<std::uint32_t> off;
  // Declared last, so it is destroyed before the document, cache and set passed to its
  // constructor.
  std::unique_ptr<ContentInterpreter> in;

  explicit Page(std::string_view resources = "<< >>", Matrix6 page = kIdentityMatrix) { make(resources, page); }
  explicit Page(Deferred) {}
  void make(std::string_view resources, Matrix6 page = kIdentityMatrix) {
    in = std::make_unique<ContentInterpreter>(doc.resolver(), dict_of(resources), page, icc, true, off);
  }
  ContentInterpreter& operator()(std::string_view content) {
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(in->interpret_stream(bytes_of(content)).has_value()) << content;
    return *in;
  }
  const std::vector<DisplayElement>& elements() const { return in->display_list.elements; }
  const PdfGraphicsState& gs() const { return in->gstate; }
};

inline std::vector<std::size_t> kinds(const std::vector<DisplayElement>& els) {
  std::vector<std::size_t> k;
  for (const auto& e : els) k.push_back(e.kind());
  return k;
}
using Kinds = std::vector<std::size_t>;

// These three dereference get_if unchecked, so establish the element's kind first, for instance
// through kinds().
inline const DisplayElement::Fill& fill_of(const DisplayElement& e) { return *e.get_if<DisplayElement::Fill>(); }
inline const DisplayElement::Stroke& stroke_of(const DisplayElement& e) { return *e.get_if<DisplayElement::Stroke>(); }
inline const DisplayElement::Clip& clip_of(const DisplayElement& e) { return *e.get_if<DisplayElement::Clip>(); }

// Starts at (x0, y0) and runs along x first; a comparison by point order depends on this.
inline PsPath rect_path(double x0, double y0, double x1, double y1) {
  return PsPath{MoveTo{x0, y0}, LineTo{x1, y0}, LineTo{x1, y1}, LineTo{x0, y1}, ClosePath{}};
}

}  // namespace vorn_test::content
