// The image operators: Do for image XObjects, and BI with its data up to EI.
#include <cmath>

#include "pdf_reader/content/image_xobject.h"
#include "pdf_reader/content/inline_image.h"
#include "pdf_reader/content/interpreter.h"
#include "pdf_reader/lexer.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader {

using vorn_graphics::DisplayElement;

namespace {

// The box of the clip in force, when it is finite and not empty.
std::optional<vorn_graphics::Rect4> im_clip_bbox(const PdfGraphicsState& gs) {
  if (!gs.last_clip_path || gs.clip_paths.empty()) return std::nullopt;
  const auto b = graphics_state::path_bbox(*gs.last_clip_path);
  for (double v : b)
    if (!std::isfinite(v)) return std::nullopt;
  if (!(b[2] > b[0]) || !(b[3] > b[1])) return std::nullopt;
  return b;
}

// What an image takes from the state. The tiling pattern's fill record
// lives in `pattern` for as long as the returned state is used.
ImagePaintState im_paint_state(const ContentInterpreter& in, std::optional<vorn_graphics::PatternFillParams>& pattern) {
  const PdfGraphicsState& gs = in.gstate;
  ImagePaintState st;
  st.ctm = gs.ctm;
  st.fill_alpha = gs.fill_alpha;
  st.overprint_mode = gs.overprint_mode;
  st.fill_overprint = gs.fill_overprint;
  st.overprint_zero_skip = gs.overprint_explicit;
  st.alpha_is_shape = gs.alpha_is_shape;
  st.blend_mode = gs.blend_mode;
  st.rendering_intent = gs.rendering_intent;
  st.fill_channels = gs.fill_channels;
  st.transfer = gs.transfer;
  st.fill_color = gs.fill_color;
  if (gs.fill_shading) st.fill_shading = &gs.fill_shading->list.elements;
  if (gs.fill_pattern) {
    pattern = graphics_state::tiling_fill_params(*gs.fill_pattern, gs, gs.fill_color, {});
    st.fill_pattern = &*pattern;
  }
  st.clip_bbox = im_clip_bbox(gs);
  return st;
}

void im_push_all(ContentInterpreter& in, DisplayList&& list) {
  for (auto& e : list.elements) in.push_element(std::move(e));
}

ContentResult im_do(ContentInterpreter& in, Lexer&) {
  const Bytes* name = in.operands.empty() ? nullptr : in.operands.back().name();
  if (!name) return content::fail("Do: expected name");
  const auto xobjects = in.resolve_resource_subdict("XObject");
  if (!xobjects) return content::fail("no XObject resources");
  const PdfObj* entry = xobjects->get(name->view());
  if (!entry) return content::fail("XObject /" + std::string(name->view()) + " not found");
  auto obj = in.resolver.deref(*entry);
  if (!obj || !obj->dict_or_stream_dict()) return content::fail("XObject is not a stream");
  const PdfDict& dict = *obj->dict_or_stream_dict();
  const auto subtype = dict.get_name("Subtype");
  if (!subtype || *subtype != "Image") return {};  // forms belong to their own family

  // An /OC entry draws the image inside an optional-content section.
  std::optional<DisplayList> saved;
  vorn_graphics::OcgVisibility visibility;
  if (const PdfObj* oc = dict.get("OC")) {
    visibility = in.build_visibility(*oc);
    saved = std::move(in.display_list);
    in.display_list = DisplayList();
  }
  std::optional<vorn_graphics::PatternFillParams> pattern;
  const ImagePaintState st = im_paint_state(in, pattern);
  ImageContext cx{in.resolver, in.icc_cache, in.image_cache, in.gray_as_cmyk, in.in_soft_mask};
  DisplayList out;
  const PdfObj entry_copy = *entry;  // the resources may not outlive a nested use
  auto r = image_xobject::handle_image_xobject(cx, st, entry_copy, dict, out);
  im_push_all(in, std::move(out));
  if (saved) {
    DisplayList inner = std::move(in.display_list);
    in.display_list = std::move(*saved);
    if (r) in.push_element(DisplayElement::OptionalContent{std::move(inner), std::move(visibility)});
  }
  return r;
}

ContentResult im_bi(ContentInterpreter& in, Lexer& lx) {
  std::optional<vorn_graphics::PatternFillParams> pattern;
  const ImagePaintState st = im_paint_state(in, pattern);
  InlineImageContext cx{in.resolver, in.icc_cache,
                        [&in](std::string_view n) -> std::optional<PdfObj> {
                          if (auto sub = in.resolve_resource_subdict("ColorSpace"))
                            if (const PdfObj* e = sub->get(n)) return *e;
                          return std::nullopt;
                        },
                        in.gray_as_cmyk, in.in_soft_mask};
  DisplayList out;
  auto r = inline_image::handle_inline_image(lx, cx, st, out);
  im_push_all(in, std::move(out));
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace

namespace content_ops {

void register_image_operators(ContentOperatorTable& t) {
  t.set(ContentOp::Do, im_do);
  t.set(ContentOp::BI, im_bi);
}

}  // namespace content_ops
}  // namespace vorn_pdf_reader
