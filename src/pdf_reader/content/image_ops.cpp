// The image operators: image XObjects for Do, and BI with its data up to EI.
#include <algorithm>
#include <cmath>

#include "graphics/display_list.h"
#include "pdf_reader/content/image_xobject.h"
#include "pdf_reader/content/inline_image.h"
#include "pdf_reader/content/interpreter.h"
#include "pdf_reader/diagnostics.h"
#include "pdf_reader/lexer.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader {

using vorn_graphics::DisplayElement;

namespace {
namespace image_operators {

// The box of the clip in force, when it is finite and not empty.
std::optional<vorn_graphics::Rect4> clip_bbox(const PdfGraphicsState& gs) {
  if (!gs.last_clip_path || gs.clip_paths.empty()) return std::nullopt;
  const auto b = graphics_state::path_bbox(*gs.last_clip_path);
  for (double v : b)
    if (!std::isfinite(v)) return std::nullopt;
  if (!(b[2] > b[0]) || !(b[3] > b[1])) return std::nullopt;
  return b;
}

// What an image takes from the state. The tiling pattern's fill record
// lives in `pattern` for as long as the returned state is used.
ImagePaintState paint_state(const ContentInterpreter& in, std::optional<vorn_graphics::PatternFillParams>& pattern) {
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
  st.clip_bbox = clip_bbox(gs);
  return st;
}

ContentResult image_xobject(ContentInterpreter& in, const PdfObj& entry, const PdfDict& dict) {
  std::optional<vorn_graphics::PatternFillParams> pattern;
  const ImagePaintState st = paint_state(in, pattern);
  ImageContext cx{in.resolver,     in.icc_cache,
                  in.image_cache,  in.gray_as_cmyk,
                  in.in_soft_mask, in.cell_depth == 0 && in.form_space_depth == 0,
                  in.carry};
  DisplayList out;
  auto r = image_xobject::handle_image_xobject(cx, st, entry, dict, out);
  in.push_elements(std::move(out));
  return r;
}

ContentResult op_bi(ContentInterpreter& in, Lexer& lx) {
  std::optional<vorn_graphics::PatternFillParams> pattern;
  const ImagePaintState st = paint_state(in, pattern);
  InlineImageContext cx{in.resolver, in.icc_cache,
                        [&in](std::string_view n) -> std::optional<PdfObj> {
                          if (auto sub = in.resolve_resource_subdict("ColorSpace"))
                            if (const PdfObj* e = sub->get(n)) return *e;
                          return std::nullopt;
                        },
                        in.gray_as_cmyk, in.in_soft_mask, in.carry};
  // Content read piece by piece may hold only part of the image: it is
  // read again once more of the stream is in, though unfiltered data no
  // further than its size bounds.
  for (;;) {
    const std::size_t from = lx.pos;
    auto img = inline_image::read_inline_image(lx, cx);
    const bool endless = img && *img && !(*img)->end_marked && (*img)->declared_bytes &&
                         (*img)->data.size() >= inline_image::unfiltered_read_limit(*(*img)->declared_bytes);
    if (lx.pos >= lx.data.size() && !endless && in.read_more(lx, from)) continue;
    if (!img) return std::unexpected(std::move(img.error()));
    if (!*img) return {};
    if (endless && in.reads_source()) {
      // What follows the image's samples is more of its data: the image
      // has what it needs, and nothing after it can be told from its data.
      const auto keep = std::min<std::uint64_t>(*(*img)->declared_bytes, (*img)->data.size());
      (*img)->data = (*img)->data.first(static_cast<std::size_t>(keep));
      diagnostics::print_warning("inline image data goes on past its size without EI; the rest of the content "
                                 "stream is skipped");
      in.end_source(lx);
    }
    DisplayList out;
    inline_image::paint_inline_image(**img, cx, st, out);
    in.push_elements(std::move(out));
    return {};
  }
}

}  // namespace image_operators
}  // namespace

namespace content_ops {

void register_image_operators(ContentOperatorTable& t) {
  t.image_xobject = image_operators::image_xobject;
  t.set(ContentOp::BI, image_operators::op_bi);
}

}  // namespace content_ops
}  // namespace vorn_pdf_reader
