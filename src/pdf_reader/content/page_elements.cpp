// The page's elements as the interpreter hands them to its display list:
// every element is counted against the page's budgets here, made from its
// kind once for every kind (and so are the elements the reader's stages
// push onto lists of their own, element_push.h); and the finished list,
// the open optional-content sections closed.

#include <type_traits>
#include <utility>

#include "graphics/display_list.h"
#include "graphics/list_holding.h"
#include "pdf_reader/content/interpreter.h"
#include "pdf_reader/content/marked_content.h"
#include "pdf_reader/element_push.h"
#include "pdf_reader/shading.h"

namespace vorn_pdf_reader {

using vorn_graphics::ClipParams;
using vorn_graphics::DisplayElement;

// ---- elements and the page's budgets ----

// A full list moves to storage twice its size: while it moves, the old
// storage is held too.
std::uint64_t ContentInterpreter::growth_bytes() const noexcept {
  const std::size_t size = display_list.elements.size();
  return size == display_list.elements.capacity() ? size * sizeof(DisplayElement) : 0;
}

std::uint64_t ContentInterpreter::element_bytes_left() const noexcept {
  const std::uint64_t held = held_.bytes + growth_bytes();
  return held >= list_byte_budget ? 0 : list_byte_budget - held;
}

[[gnu::always_inline]] inline void ContentInterpreter::admit_element(DisplayElement&& e,
                                                                      const vorn_graphics::Holding& counted) {
  (void)count_work(content::element_work(e));
  const vorn_graphics::Holding all = vorn_graphics::held_by(e, samples_held_);
  const vorn_graphics::Holding added{all.bytes > counted.bytes ? all.bytes - counted.bytes : 0,
                                     all.elements > counted.elements ? all.elements - counted.elements : 0};
  // What wraps elements held already is kept whatever it costs: dropping
  // it would lose them.
  if (counted.elements == 0) {
    if (held_.elements + added.elements > element_budget) return spend_element_budget();
    if (held_.bytes + added.bytes + growth_bytes() > list_byte_budget) return spend_list_byte_budget();
  }
  held_ += added;
  display_list.push(std::move(e));
}

template <class Kind>
  requires(!std::is_lvalue_reference_v<Kind>)
void ContentInterpreter::push_kind(Kind&& kind, const vorn_graphics::Holding& counted) {
  admit_element(DisplayElement{std::forward<Kind>(kind)}, counted);
}

// These make their element here, as push_kind does, so that they are one
// call as it is.
void ContentInterpreter::push_records(vorn_graphics::FillParams&& params, PsPath&& path) {
  admit_element(DisplayElement::Fill{std::move(params), std::move(path)}, {});
}
void ContentInterpreter::push_records(vorn_graphics::StrokeParams&& params, PsPath&& path) {
  admit_element(DisplayElement::Stroke{std::move(params), std::move(path)}, {});
}
void ContentInterpreter::push_records(ClipParams&& params, vorn_graphics::SharedPath path) {
  admit_element(DisplayElement::Clip{std::move(params), std::move(path)}, {});
}
void ContentInterpreter::push_init_clip() { admit_element(DisplayElement::InitClip{}, {}); }

void ContentInterpreter::push_elements(DisplayList&& list) {
  for (auto& e : list.elements) admit_element(std::move(e), {});
}

std::size_t ContentInterpreter::element_count() const noexcept { return display_list.size(); }

void element_push::push_records(DisplayList& list, vorn_graphics::FillParams&& params, PsPath&& path) {
  list.push(DisplayElement::Fill{std::move(params), std::move(path)});
}
void element_push::push_records(DisplayList& list, vorn_graphics::ImageParams&& params,
                                vorn_graphics::SharedBytes samples) {
  list.push(DisplayElement::Image{std::move(params), std::move(samples)});
}
void element_push::push_records(DisplayList& list, vorn_graphics::AxialShadingParams&& params) {
  list.push(DisplayElement::AxialShading{std::move(params)});
}
void element_push::push_records(DisplayList& list, vorn_graphics::RadialShadingParams&& params) {
  list.push(DisplayElement::RadialShading{std::move(params)});
}
void element_push::push_records(DisplayList& list, vorn_graphics::MeshShadingParams&& params) {
  list.push(DisplayElement::MeshShading{std::move(params)});
}
void element_push::push_records(DisplayList& list, vorn_graphics::PatchShadingParams&& params) {
  list.push(DisplayElement::PatchShading{std::move(params)});
}

// Every kind of the element variant, once: made in one source, the
// element's construction from each kind is made once.
#define VORN_CONTENT_ELEMENT_KIND(K)                                                         \
  template void ContentInterpreter::push_kind<DisplayElement::K>(DisplayElement::K&&, \
                                                                 const vorn_graphics::Holding&);
VORN_DISPLAY_ELEMENT_KINDS(VORN_CONTENT_ELEMENT_KIND)
#undef VORN_CONTENT_ELEMENT_KIND

namespace content {

std::uint64_t element_work(const DisplayElement& e) {
  std::uint64_t units = ContentInterpreter::kElementWork;
  if (const auto* f = e.get_if<DisplayElement::Fill>()) units += f->path.size();
  else if (const auto* s = e.get_if<DisplayElement::Stroke>()) units += s->path.size();
  else if (const auto* c = e.get_if<DisplayElement::Clip>()) units += c->path.size();
  else if (const auto* p = e.get_if<DisplayElement::PatternFill>()) units += p->params.path.size() + list_work(p->params.cell);
  else if (const auto* g = e.get_if<DisplayElement::Group>()) units += list_work(g->content);
  else if (const auto* o = e.get_if<DisplayElement::OptionalContent>()) units += list_work(o->content);
  else if (const auto* m = e.get_if<DisplayElement::SoftMasked>()) units += list_work(m->mask) + list_work(m->content);
  else if (const auto* t = e.get_if<DisplayElement::MeshShading>())
    units += t->params.triangles.size() * shading::kTriangleWork;
  else if (const auto* q = e.get_if<DisplayElement::PatchShading>())
    units += q->params.patches.size() * shading::kPatchWork;
  return units;
}

std::uint64_t list_work(const DisplayList& list) {
  std::uint64_t units = 0;
  for (const DisplayElement& e : list.elements) units += element_work(e);
  return units;
}

void append_elements(DisplayList& to, DisplayList&& from) {
  for (auto& e : from.elements) to.elements.push_back(std::move(e));
}

std::uint64_t sampling_work(const DisplayList& list) {
  std::uint64_t units = 0;
  for (const auto& e : list.elements)
    if (const auto* img = e.get_if<DisplayElement::Image>())
      units += std::uint64_t{img->params.width} * img->params.height / 16;
  return units;
}

}  // namespace content

// ---- the finished list ----

DisplayList ContentInterpreter::into_display_list() && {
  flush_soft_mask();
  while (!marked_content.empty()) {
    MarkedContentFrame f = std::move(marked_content.back());
    marked_content.pop_back();
    if (!f.saved_list) continue;
    DisplayList inner = std::move(display_list);
    display_list = std::move(*f.saved_list);
    display_list.push(DisplayElement::OptionalContent{std::move(inner), std::move(f.visibility)});
  }
  return std::move(display_list);
}

}  // namespace vorn_pdf_reader
