// A page into a display list: the page's content through a fresh
// interpreter, the states it left unwound, then the annotations unclipped.
#include <memory>
#include <span>
#include <string>

#include "graphics/icc.h"
#include "pdf_reader/content/interpreter.h"
#include "pdf_reader/diagnostics.h"
#include "pdf_reader/document.h"
#include "pdf_reader/page_tree.h"
#include "pdf_reader/resolver.h"
#include "pdf_reader/stream_reader.h"

namespace vorn_pdf_reader {

namespace {
namespace page_rendering {

// The page's own transparency group composites in CMYK.
bool group_is_cmyk(const Resolver& resolver, std::uint32_t obj_num) {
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

// The page's content streams read one after the other, piece by piece,
// with a newline between them as page_contents joins them. A stream that
// cannot be opened is left out.
class PageContentReader final : public ByteSource {
 public:
  PageContentReader(const Resolver& resolver, std::span<const ObjRef> streams)
      : resolver_(resolver), streams_(streams) {}

  std::size_t read(std::span<std::uint8_t> out) override {
    while (!out.empty()) {
      if (separator_) {
        separator_ = false;
        out[0] = '\n';
        return 1;
      }
      if (current_) {
        const std::size_t n = current_->read(out);
        if (n) {
          any_ = true;
          return n;
        }
        current_.reset();
      }
      if (next_ == streams_.size()) return 0;
      const ObjRef ref = streams_[next_++];
      auto source = resolver_.stream_reader(ref.first, ref.second);
      if (!source) continue;
      current_ = std::move(*source);
      separator_ = any_;
    }
    return 0;
  }

 private:
  const Resolver& resolver_;
  std::span<const ObjRef> streams_;
  std::size_t next_ = 0;
  std::unique_ptr<ByteSource> current_;
  bool any_ = false;
  bool separator_ = false;
};

}  // namespace page_rendering
}  // namespace

PdfResult<vorn_graphics::DisplayList> PdfDocument::render_page(std::size_t index, double dpi) const {
  return render_page(index, dpi, nullptr, PageRendering{});
}

PdfResult<vorn_graphics::DisplayList> PdfDocument::render_page(std::size_t index, double dpi,
                                                               TextFontStore* text_fonts) const {
  return render_page(index, dpi, text_fonts, PageRendering{});
}

PdfResult<vorn_graphics::DisplayList> PdfDocument::render_page(std::size_t index, double dpi,
                                                               TextFontStore* text_fonts,
                                                               const PageRendering& rendering) const {
  const std::span<const PageInfo> pages = this->pages();
  if (index >= pages.size()) return pdf_fail(PdfError::page_out_of_range(index, pages.size()));
  const PageInfo& page = pages[index];
  // A unit of the page's space is user_unit points of paper; the whole
  // media box is laid out in the page's own units.
  const vorn_geometry::Matrix m = rendering.view == PageView::WholeMediaBox
                                      ? document::page_matrix_for(page.media_box, 0, dpi)
                                      : document::page_matrix_for(page.crop_box, page.rotate, dpi * page.user_unit);
  const Resolver& resolver = this->resolver();
  const std::optional<std::vector<std::uint8_t>>& output_intent_profile = this->output_intent_profile();

  ContentInterpreter in(resolver, page.resources, Matrix6{m.a, m.b, m.c, m.d, m.tx, m.ty}, *this, apply_overprint(),
                        ocg_off());
  const bool output_intent = output_intent_profile.has_value();
  const bool cmyk_page = output_intent || page_rendering::group_is_cmyk(resolver, page.obj_num);
  in.text_fonts = text_fonts;
  in.carry = rendering.carry;
  in.use_kept_fonts(take_kept_fonts());
  in.page_group_cmyk = cmyk_page;
  in.gray_as_cmyk = output_intent;
  if (output_intent) in.output_intent_profile = in.icc_cache.register_profile(*output_intent_profile);

  // Annotations start from the state the page started from.
  const PdfGraphicsState initial_state = in.gstate;
  // The content is decoded as the interpreter reads it, never held whole.
  page_rendering::PageContentReader content(resolver, page.contents);
  if (auto ok = in.interpret_source(content); !ok)
    diagnostics::print_warning("content stream error: " + ok.error().message());
  in.unwind_gstate_stack();

  if (rendering.annotations && !page.annots.empty()) {
    // An appearance is drawn in a state of its own, not under the dash,
    // colours, opacity or mask the content set outside any q and left
    // behind (as form-filling producers' pages do); the content's mask
    // ends with the content. Annotations are drawn unclipped; one that
    // cannot be drawn leaves the others and the page as they are.
    in.flush_soft_mask();
    in.push_init_clip();
    // The counts go on from the content's, so that no later state is taken
    // for one of the content's.
    const std::uint32_t clip_count = in.gstate.clip_count + 1;
    const std::uint64_t soft_mask_id = in.gstate.soft_mask_id;
    in.gstate = initial_state;
    in.gstate.clip_count = clip_count;
    in.gstate.soft_mask_id = soft_mask_id;
    in.path.clear();
    in.current_point.reset();
    in.subpath_start.reset();
    for (const ObjRef& ref : page.annots) (void)in.render_annotation(ref.first, ref.second);
  }

  give_back_kept_fonts(in.kept_fonts());
  vorn_graphics::DisplayList list = std::move(in).into_display_list();
  list.color_mode = cmyk_page ? vorn_graphics::ColorMode::Cmyk : vorn_graphics::ColorMode::Rgb;
  return list;
}

}  // namespace vorn_pdf_reader
