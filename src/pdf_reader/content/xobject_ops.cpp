// Do: the XObject is looked up here and, inside its optional-content
// section when it has one, drawn by the image or form family's handler.
#include "common/text.h"
#include "graphics/display_list.h"
#include "pdf_reader/content/interpreter.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader {

using vorn_graphics::DisplayElement;

ContentResult ContentInterpreter::op_do() {
  if (operands.empty() || !operands.back().name()) return content::fail("Do: expected name");
  const Bytes name = *operands.back().name();
  const PdfDict* xobjects = resolve_resource_subdict("XObject");
  if (!xobjects) return content::fail("no XObject resources");
  const PdfObj* found = xobjects->get(name.view());
  if (!found)
    return content::fail("XObject /" +
                         vorn_common::lossy_utf8(std::span<const std::uint8_t>(name.data(), name.size())) +
                         " not found");
  // A form's content may change the resources the entry lies in: the entry
  // is copied out, and what it refers to is the page's to keep.
  const PdfObj entry_value = *found;
  const PdfObj* entry = &entry_value;
  const auto target = borrowed_object(entry_value);
  if (!target) return std::unexpected(target.error());
  const PdfDict* dict = (*target)->dict_or_stream_dict();
  if (!dict) return content::fail("XObject is not a stream");

  std::optional<vorn_graphics::OcgVisibility> visibility;
  DisplayList saved;
  if (const PdfObj* oc = dict->get("OC")) {
    visibility = build_visibility(*oc);
    saved = std::move(display_list);
    display_list = DisplayList();
  }
  const auto& table = content_ops::operator_table();
  const auto subtype = dict->get_name("Subtype");
  ContentResult result;
  if (subtype && *subtype == "Image" && table.image_xobject) result = table.image_xobject(*this, *entry, *dict);
  else if (subtype && *subtype == "Form" && table.form_xobject) result = table.form_xobject(*this, *entry, *dict);
  // The section closes whatever the handler did, so the list in force
  // afterwards is the one in force before.
  if (visibility) {
    DisplayList inner = std::move(display_list);
    display_list = std::move(saved);
    const vorn_graphics::Holding held = vorn_graphics::held_by(inner);
    push_kind(DisplayElement::OptionalContent{std::move(inner), std::move(*visibility)}, held);
  }
  return result;
}

namespace {
namespace xobject_drawing {

ContentResult op_do(ContentInterpreter& in, Lexer&) { return in.op_do(); }

}  // namespace xobject_drawing
}  // namespace

namespace content_ops {

void register_xobject_operators(ContentOperatorTable& t) { t.set(ContentOp::Do, xobject_drawing::op_do); }

}  // namespace content_ops
}  // namespace vorn_pdf_reader
