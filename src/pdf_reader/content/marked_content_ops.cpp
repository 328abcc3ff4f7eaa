// Marked content, optional-content sections, compatibility sections and
// the Type 3 glyph operators.
#include "graphics/display_list.h"
#include "pdf_reader/content/interpreter.h"
#include "pdf_reader/content/marked_content.h"

namespace vorn_pdf_reader {

using vorn_graphics::DisplayElement;

namespace {
namespace marked_content_operators {

ContentResult op_bmc(ContentInterpreter& in, Lexer&) {
  in.marked_content.emplace_back();
  return {};
}

ContentResult op_bdc(ContentInterpreter& in, Lexer&) {
  const auto& ops = in.operands;
  MarkedContentFrame frame;
  if (ops.size() >= 2) {
    const Bytes* tag = ops[ops.size() - 2].name();
    const Bytes* prop = ops.back().name();
    if (tag && prop && *tag == std::string_view("OC")) {
      if (const auto props = in.resolve_resource_subdict("Properties"))
        if (const PdfObj* entry = props->get(prop->view())) {
          frame.visibility = in.build_visibility(*entry);
          frame.saved_list = std::move(in.display_list);
          in.display_list = DisplayList();
        }
    }
  }
  in.marked_content.push_back(std::move(frame));
  return {};
}

ContentResult op_emc(ContentInterpreter& in, Lexer&) {
  if (in.marked_content.empty()) return {};
  MarkedContentFrame f = std::move(in.marked_content.back());
  in.marked_content.pop_back();
  if (!f.saved_list) return {};
  DisplayList inner = std::move(in.display_list);
  in.display_list = std::move(*f.saved_list);
  const vorn_graphics::Holding held = vorn_graphics::held_by(inner);
  in.push_kind(DisplayElement::OptionalContent{std::move(inner), std::move(f.visibility)}, held);
  return {};
}

// An uncoloured glyph paints with the colour current when it is shown:
// strokes take the fill colour, and colour operators are ignored.
ContentResult op_d1(ContentInterpreter& in, Lexer&) {
  PdfGraphicsState& gs = in.gstate;
  in.ignore_color_ops = true;
  gs.stroke_color = gs.fill_color;
  gs.stroke_space = gs.fill_space;
  gs.stroke_channels = gs.fill_channels;
  gs.stroke_cmyk = gs.fill_cmyk;
  gs.stroke_none = gs.fill_none;
  gs.stroke_pattern.reset();
  gs.stroke_shading.reset();
  return {};
}

}  // namespace marked_content_operators
}  // namespace

namespace content_ops {

void register_marked_content_operators(ContentOperatorTable& t) {
  t.set(ContentOp::BMC, marked_content_operators::op_bmc);
  t.set(ContentOp::BDC, marked_content_operators::op_bdc);
  t.set(ContentOp::EMC, marked_content_operators::op_emc);
  t.set(ContentOp::d1, marked_content_operators::op_d1);
  // MP, DP, BX, EX and d0 have no effect beyond emptying the stack.
}

}  // namespace content_ops
}  // namespace vorn_pdf_reader
