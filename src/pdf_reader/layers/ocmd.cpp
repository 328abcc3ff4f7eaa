/*
 * Turns an optional content membership dictionary into a visibility record, either an expression
 * tree or a list of groups with a policy. A /VE expression is tried first, and /OCGs with /P serve
 * when it is absent or cannot be used. The expression parser and its operand helper call each
 * other, passing a depth that bounds the recursion. Unusable parts are dropped, mostly with a
 * warning, so building a record always gives a result.
 */
#include "pdf_reader/layers/ocmd.h"

#include <string>

#include "common/text.h"
#include "graphics/group_records.h"
#include "pdf_reader/diagnostics.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader::layers::ocmd {

namespace {

using vorn_graphics::MembershipPolicy;
using vorn_graphics::OcgVisibility;
using vorn_graphics::VisibilityExpr;

void layers_warn(const WarningSink& w, std::string message, WarningSeverity severity = WarningSeverity::Warn) {
  ParseWarning pw;
  pw.phase = ParsePhase{ParsePhase::Kind::Layers, 0};
  pw.message = std::move(message);
  pw.severity = severity;
  w.push(std::move(pw));
}

// A reference becomes a group leaf by its object number alone, without being resolved. Anything
// else must be an array, which is parsed as a nested expression one level deeper.
std::optional<VisibilityExpr> operand(const Resolver& resolver, const PdfObj& e, std::uint32_t depth,
                                      const WarningSink& warnings) {
  if (const auto r = e.as_ref()) return VisibilityExpr(VisibilityExpr::Ocg{r->num});
  auto v = resolver.deref(e);
  if (v)
    if (const PdfArray* a = v->as_array()) return parse_visibility_expression(resolver, *a, depth + 1, warnings);
  layers_warn(warnings, "/VE operand is neither an OCG ref nor a nested array; dropped");
  return std::nullopt;
}

}  // namespace

std::optional<VisibilityExpr> parse_visibility_expression(const Resolver& resolver, std::span<const PdfObj> elements,
                                                          std::uint32_t depth, const WarningSink& warnings) {
  // The outermost expression has depth 0, so one at exactly the limit still parses. A deeper one
  // is lost only as an operand: an enclosing /And or /Or carries on with its others.
  if (depth > kMaxExpressionDepth) {
    layers_warn(warnings, "/VE depth limit " + std::to_string(kMaxExpressionDepth) + " reached; expression truncated",
                WarningSeverity::Error);
    return std::nullopt;
  }
  if (elements.empty()) return std::nullopt;
  const Bytes* op = elements[0].as_name();
  if (!op) return std::nullopt;
  if (*op == "And" || *op == "Or") {
    std::vector<VisibilityExpr> operands;
    // A bad operand is left out without failing the whole: /And with one reference and one number
    // becomes an And of the single group.
    for (const PdfObj& e : elements.subspan(1))
      if (auto x = operand(resolver, e, depth, warnings)) operands.push_back(std::move(*x));
    if (operands.empty()) {
      layers_warn(warnings, "/VE /" + std::string(op->view()) + " has no usable operands; dropped");
      return std::nullopt;
    }
    if (*op == "And") return VisibilityExpr(VisibilityExpr::And{std::move(operands)});
    return VisibilityExpr(VisibilityExpr::Or{std::move(operands)});
  }
  if (*op == "Not") {
    // The size includes the operator itself, so 2 means exactly one operand.
    if (elements.size() != 2) {
      layers_warn(warnings,
                  "/VE /Not expects 1 operand, got " + std::to_string(elements.size() - 1) + "; dropped");
      return std::nullopt;
    }
    auto x = operand(resolver, elements[1], depth, warnings);
    // Without its operand a Not has nothing to negate, so it is dropped too, and the enclosing
    // expression treats it as unusable.
    if (!x) return std::nullopt;
    return VisibilityExpr(VisibilityExpr::Not{std::move(*x)});
  }
  layers_warn(warnings, "/VE has unknown leading operator /" + vorn_common::lossy_utf8(op->span()) + "; dropped");
  return std::nullopt;
}

OcgVisibility build_ocmd_visibility(const Resolver& resolver, const PdfDict& ocmd, bool default_visible,
                                    const WarningSink& warnings) {
  if (const PdfObj* ve = ocmd.get("VE")) {
    auto v = resolver.deref(*ve);
    const PdfArray* a = v ? v->as_array() : nullptr;
    if (!a) {
      layers_warn(warnings, "/VE expression on OCMD is not an array; ignored");
    } else if (auto expr = parse_visibility_expression(resolver, *a, 0, warnings)) {
      // A parsed expression wins outright: /OCGs and /P are then not read.
      return OcgVisibility(OcgVisibility::Expr{std::move(*expr), default_visible});
    }
  }
  OcgVisibility::Membership m;
  m.default_visible = default_visible;
  if (const PdfObj* ocgs = ocmd.get("OCGs")) {
    // A lone reference counts as a list of one group. Array entries that are not references, such
    // as null, are skipped silently, so the list can end up empty.
    if (const auto r = ocgs->as_ref()) {
      m.ocgs.push_back(r->num);
    } else if (const PdfArray* list = ocgs->as_array()) {
      for (const PdfObj& e : *list)
        if (const auto er = e.as_ref()) m.ocgs.push_back(er->num);
    }
  }
  // Stays in force when /P is missing or holds an unknown name.
  m.policy = MembershipPolicy::AnyOn;
  if (const auto p = ocmd.get_name("P")) {
    if (*p == "AllOn") m.policy = MembershipPolicy::AllOn;
    if (*p == "AllOff") m.policy = MembershipPolicy::AllOff;
    if (*p == "AnyOff") m.policy = MembershipPolicy::AnyOff;
  }
  return OcgVisibility(std::move(m));
}

}  // namespace vorn_pdf_reader::layers::ocmd
