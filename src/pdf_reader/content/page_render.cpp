// A page into a display list: the page's content through a fresh
// interpreter, the states it left unwound, then the annotations unclipped.
#include <string>

#include "pdf_reader/content/interpreter.h"
#include "pdf_reader/diagnostics.h"
#include "pdf_reader/document.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader {

namespace {

// The page's own transparency group composites in CMYK.
bool pr_group_is_cmyk(const Resolver& resolver, std::uint32_t obj_num) {
  auto page = resolver.resolve(obj_num, 0);
  if (!page) return false;
  const PdfDict* d = page->dict_or_stream_dict();
  if (!d) return false;
  const PdfObj* group = d->get("Group");
  if (!group) return false;
  auto g = resolver.deref(*group);
  if (!g) return false;
  const PdfDict* gd = g->dict_or_stream_dict();
  if (!gd) return false;
  const auto cs = gd->get_name("CS");
  return cs && *cs == "DeviceCMYK";
}

}  // namespace

PdfResult<vorn_graphics::DisplayList> PdfDocument::render_page(std::size_t index, double dpi) const {
  if (index >= pages_.size()) return pdf_fail(PdfError::page_out_of_range(index, pages_.size()));
  const PageInfo& page = pages_[index];
  const vorn_geometry::Matrix m = document::page_matrix_for(page.crop_box, page.rotate, dpi);
  auto content = page_contents(index);
  if (!content) return std::unexpected(std::move(content.error()));

  ContentInterpreter in(resolver_, page.resources, Matrix6{m.a, m.b, m.c, m.d, m.tx, m.ty}, *this,
                        apply_overprint_, ocg_off_);
  const bool output_intent = output_intent_profile_.has_value();
  const bool cmyk_page = output_intent || pr_group_is_cmyk(resolver_, page.obj_num);
  in.page_group_cmyk = cmyk_page;
  in.gray_as_cmyk = output_intent;
  if (output_intent) in.output_intent_profile = in.icc_cache.register_profile(*output_intent_profile_);

  if (auto ok = in.interpret_stream(*content); !ok)
    diagnostics::print_warning("content stream error: " + ok.error().message());
  in.unwind_gstate_stack();

  if (!page.annots.empty()) {
    // Annotations are drawn unclipped; one that cannot be drawn leaves the
    // others and the page as they are.
    in.push_element(vorn_graphics::DisplayElement::InitClip{});
    in.gstate.last_clip_path.reset();
    in.gstate.clip_paths.clear();
    ++in.gstate.clip_count;
    for (const ObjRef& ref : page.annots) (void)in.render_annotation(ref.first, ref.second);
  }

  vorn_graphics::DisplayList list = std::move(in).into_display_list();
  list.color_mode = cmyk_page ? 3 : 0;
  return list;
}

}  // namespace vorn_pdf_reader
