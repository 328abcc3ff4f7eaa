// Optional-content visibility: the value an OptionalContent element carries
// and whether the document's default configuration hides it. Content is
// never dropped here; the renderer decides against the user's layers.
#include "graphics/layer_set.h"
#include "pdf_reader/content/interpreter.h"
#include "pdf_reader/diagnostics.h"
#include "pdf_reader/layers/ocmd.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader {

namespace {
namespace visibility_rules {

bool is_membership(const PdfDict& d) {
  const auto type = d.get_name("Type");
  return type && *type == "OCMD";
}

}  // namespace visibility_rules
}  // namespace

bool ContentInterpreter::is_ocmd_off(const PdfDict& ocmd) const {
  // A usable /VE expression decides on its own; /OCGs and /P count only
  // without one. Its groups take their states from the default
  // configuration: a group is off exactly when /OFF lists it.
  if (const PdfObj* ve = ocmd.get("VE")) {
    auto value = resolver.deref(*ve);
    if (const PdfArray* elements = value ? value->as_array() : nullptr) {
      const WarningSink dropped;
      if (const auto expr = layers::ocmd::parse_visibility_expression(resolver, *elements, 0, dropped)) {
        vorn_graphics::LayerSet defaults;
        for (const std::uint32_t off : ocg_off) defaults.overrides.emplace(off, false);
        return !defaults.evaluate_expr(*expr, true);
      }
    }
  }
  enum class Policy { AllOn, AnyOn, AnyOff, AllOff };
  Policy policy = Policy::AnyOn;
  if (const auto p = ocmd.get_name("P")) {
    if (*p == "AllOn") policy = Policy::AllOn;
    else if (*p == "AnyOff") policy = Policy::AnyOff;
    else if (*p == "AllOff") policy = Policy::AllOff;
  }
  std::vector<std::uint32_t> members;
  if (const PdfObj* g = ocmd.get("OCGs")) {
    if (const auto r = g->as_ref()) {
      members.push_back(r->num);
    } else if (const PdfArray* a = g->as_array()) {
      for (const PdfObj& e : *a)
        if (const auto r = e.as_ref()) members.push_back(r->num);
    }
  }
  if (members.empty()) return false;
  // Members are tested in order; the first that decides stops the test.
  switch (policy) {
    case Policy::AllOn:
      for (const auto m : members)
        if (ocg_off.contains(m)) return true;
      return false;
    case Policy::AnyOn:
      for (const auto m : members)
        if (!ocg_off.contains(m)) return false;
      return true;
    case Policy::AnyOff:
      for (const auto m : members)
        if (ocg_off.contains(m)) return false;
      return true;
    case Policy::AllOff:
      for (const auto m : members)
        if (!ocg_off.contains(m)) return true;
      return false;
  }
  return false;
}

bool ContentInterpreter::is_ocg_off(const PdfObj& oc) const {
  if (const auto ref = oc.as_ref()) {
    if (auto target = resolver.deref(oc))
      if (const PdfDict* d = target->dict_or_stream_dict(); d && visibility_rules::is_membership(*d))
        return is_ocmd_off(*d);
    return ocg_off.contains(ref->num);
  }
  if (const PdfDict* d = oc.dict_or_stream_dict(); d && visibility_rules::is_membership(*d)) return is_ocmd_off(*d);
  return false;
}

vorn_graphics::OcgVisibility ContentInterpreter::build_visibility(const PdfObj& oc) {
  const auto ref = oc.as_ref();
  PdfObj held;
  const PdfObj* target = &oc;
  if (ref) {
    if (auto r = resolver.deref(oc)) {
      held = std::move(*r);
      target = &held;
    }
  }
  if (const PdfDict* d = target->dict_or_stream_dict(); d && visibility_rules::is_membership(*d)) {
    // The default always follows /OCGs and /P, also where a /VE expression
    // is kept for the renderer's overrides; its warnings are not kept.
    const WarningSink dropped;
    return layers::ocmd::build_ocmd_visibility(resolver, *d, !is_ocg_off(oc), dropped);
  }
  if (ref) return vorn_graphics::OcgVisibility::Single{ref->num, !ocg_off.contains(ref->num)};
  return vorn_graphics::OcgVisibility::Single{0, !is_ocg_off(oc)};
}

}  // namespace vorn_pdf_reader
