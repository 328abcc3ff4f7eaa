/*
 * Builds a form catalog from a document's interactive form: the catalog dictionary is located, the
 * form-wide settings are read, then the field tree is walked from its roots down. Each field
 * dictionary becomes a node with its full name, flags, value and type-specific settings, and its
 * kids become either child nodes or widget object numbers. Names and default appearance text pass
 * from parent to child as arguments, while the cycle check and field count live in one state
 * object shared by the whole walk. A branch that can't be used is dropped and the rest of the form
 * is kept.
 */
#include "pdf_reader/form_fields.h"

#include <cstdint>

#include "common/numeric.h"
#include "common/text.h"
#include "pdf_reader/catalog.h"
#include "pdf_reader/metadata.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader {

namespace {

// State of one whole-form walk, passed by reference through the recursion. Visited holds object
// numbers without generations, and counter rises only for entries that resolved to a dictionary.
struct FieldWalk {
  const Resolver& resolver;
  const WarningSink& warnings;
  std::unordered_set<std::uint32_t> visited;
  std::size_t counter = 0;
};

// Default appearance text and quadding handed down the tree.
using InheritedAppearance = std::pair<std::optional<std::string>, std::uint8_t>;

// Clamps before narrowing to eight bits, so 256 gives 2 instead of wrapping to 0, and -1 gives 0.
std::uint8_t clamp_quadding(std::int64_t q) noexcept { return q < 0 ? 0 : q > 2 ? 2 : std::uint8_t(q); }

// A name (lossy) or a string (decoded) as text.
std::optional<std::string> field_option_text(const PdfObj& e) {
  if (const Bytes* n = e.as_name()) return vorn_common::lossy_utf8(n->span());
  if (const Bytes* t = e.as_string()) return metadata::decode_pdf_text_string(t->span());
  return std::nullopt;
}

// Out-of-range values become nothing instead of wrapping: 4294967296 would otherwise turn into 0.
std::optional<std::uint32_t> field_u32(std::optional<std::int64_t> v) {
  if (!v || *v < 0 || *v > std::int64_t{UINT32_MAX}) return std::nullopt;
  return std::uint32_t(*v);
}

// Fills the settings that belong to the tag already set in kind. A flag bit can mean different
// things by type: 33554432 is radios_in_unison for a button and rich_text for a text field.
void field_settings(FieldKind& kind, const PdfDict& d, std::uint32_t ff, const InheritedAppearance& own) {
  switch (kind.tag) {
    case FieldKind::Tag::Button: {
      ButtonSettings& b = kind.button;
      if (const auto opt = d.get_array("Opt"))
        for (const PdfObj& e : *opt)
          if (auto t = field_option_text(e)) b.options.push_back(std::move(*t));
      b.no_toggle_to_off = ff & 16384;
      b.radio = ff & 32768;
      b.pushbutton = ff & 65536;
      b.radios_in_unison = ff & 33554432;
      break;
    }
    case FieldKind::Tag::Text: {
      TextSettings& t = kind.text_field;
      // The walk has already merged the field's own DA over the inherited one, so no lookup is
      // needed here.
      t.default_appearance = own.first;
      t.rich_value = metadata::dict_text(d, "RV");
      t.max_len = field_u32(d.get_int("MaxLen"));
      if (const auto q = d.get_int("Q")) t.quadding = clamp_quadding(*q);
      t.multiline = ff & 4096;
      t.password = ff & 8192;
      t.file_select = ff & 1048576;
      t.do_not_spell_check = ff & 4194304;
      t.do_not_scroll = ff & 8388608;
      t.comb = ff & 16777216;
      t.rich_text = ff & 33554432;
      break;
    }
    case FieldKind::Tag::Choice: {
      ChoiceSettings& c = kind.choice;
      if (const auto opt = d.get_array("Opt"))
        for (const PdfObj& e : *opt) {
          // A single name or string serves as both halves of the option. A two-element array such
          // as [(1) (One)] gives "1" and "One"; other entries, or a pair with an unreadable half,
          // are skipped.
          if (auto t = field_option_text(e)) {
            c.options.push_back({*t, *t});
          } else if (const PdfArray* pair = e.as_array(); pair && pair->size() == 2) {
            auto ex = field_option_text((*pair)[0]);
            auto shown = field_option_text((*pair)[1]);
            if (ex && shown) c.options.push_back({std::move(*ex), std::move(*shown)});
          }
        }
      if (const auto sel = d.get_array("I"))
        for (const PdfObj& e : *sel)
          if (const auto i = field_u32(e.as_int())) c.selected.push_back(*i);
      c.top_index = field_u32(d.get_int("TI")).value_or(0);
      c.combo = ff & 131072;
      c.edit = ff & 262144;
      c.sort = ff & 524288;
      c.multi_select = ff & 2097152;
      c.do_not_spell_check = ff & 4194304;
      c.commit_on_sel_change = ff & 67108864;
      break;
    }
    case FieldKind::Tag::Signature:
      kind.signature.has_lock = d.get("Lock") != nullptr;
      kind.signature.has_seed_value = d.get("SV") != nullptr;
      break;
    default: break;
  }
}

void form_warn(const WarningSink& w, std::string message, WarningLocation where, WarningSeverity severity) {
  ParseWarning pw;
  pw.phase = ParsePhase{ParsePhase::Kind::Form, 0};
  pw.message = std::move(message);
  pw.location = std::move(where);
  pw.severity = severity;
  w.push(std::move(pw));
}

// Turns one field object and everything below it into a FormField. Nothing is returned when the
// entry is dropped, and callers then go on with the next sibling.
std::optional<FormField> walk_field(FieldWalk& walk, const PdfObj& obj, const std::string& parent_name,
                                    const InheritedAppearance& inherited, std::uint32_t depth) {
  // Top-level fields have depth 0, so the deepest accepted field is at kMaxFieldDepth - 1. This
  // bounds the recursion even for nested direct objects, which have no number for the cycle check.
  if (depth >= form_fields::kMaxFieldDepth) {
    form_warn(walk.warnings,
              "form-field depth limit " + std::to_string(form_fields::kMaxFieldDepth) +
                  " reached; deeper sub-fields dropped",
              WarningLocation::form_field(parent_name), WarningSeverity::Error);
    return std::nullopt;
  }
  if (walk.counter >= form_fields::kMaxFields) {
    form_warn(walk.warnings,
              "form-field count limit " + std::to_string(form_fields::kMaxFields) + " reached; remaining fields dropped",
              {}, WarningSeverity::Error);
    return std::nullopt;
  }
  const auto ref = obj.as_ref();
  // Numbers are never removed, so a field reached twice is dropped the second time even if it is
  // merely shared by two parents and no true loop exists.
  if (ref && !walk.visited.insert(ref->num).second) {
    form_warn(walk.warnings, "form-field cycle detected; sub-tree truncated", WarningLocation::object(ref->num, 0),
              WarningSeverity::Warn);
    return std::nullopt;
  }
  auto resolved = walk.resolver.deref(obj);
  if (!resolved) return std::nullopt;
  const PdfDict* d = resolved->dict_or_stream_dict();
  if (!d) return std::nullopt;
  ++walk.counter;

  FormField f;
  f.partial_name = metadata::dict_text(*d, "T").value_or(std::string());
  // Parent "a" and partial name "b" give "a.b". A field without its own name takes its parent's
  // unchanged, so full names need not be unique.
  if (parent_name.empty())
    f.name = f.partial_name;
  else if (f.partial_name.empty())
    f.name = parent_name;
  else
    f.name = parent_name + "." + f.partial_name;
  f.alternate_name = metadata::dict_text(*d, "TU");
  f.mapping_name = metadata::dict_text(*d, "TM");
  // Keeps the low 32 bits. Going through the unsigned type makes a negative value well defined: -1
  // sets every flag.
  const std::uint32_t ff = std::uint32_t(std::uint64_t(d->get_int("Ff").value_or(0)));
  f.read_only = ff & 1;
  f.required = ff & 2;
  f.no_export = ff & 4;
  f.has_actions = d->get("AA") != nullptr;
  f.value = form_fields::field_value_from_pdf_object(d->get("V"));
  f.default_value = form_fields::field_value_from_pdf_object(d->get("DV"));

  // A copy, so that a DA found here reaches this field and its descendants but not its siblings.
  InheritedAppearance own = inherited;
  if (auto da = metadata::dict_text(*d, "DA")) own.first = std::move(da);
  if (const auto q = d->get_int("Q")) own.second = clamp_quadding(*q);

  if (const auto ft = d->get_name("FT")) {
    if (*ft == "Btn") {
      f.kind.tag = FieldKind::Tag::Button;
      // The push bit is tested first and wins when both are set: 98304 (65536 + 32768) gives Push.
      f.kind.button_type = (ff & 65536) ? ButtonType::Push : (ff & 32768) ? ButtonType::Radio : ButtonType::Checkbox;
    } else if (*ft == "Tx") {
      f.kind.tag = FieldKind::Tag::Text;
    } else if (*ft == "Ch") {
      f.kind.tag = FieldKind::Tag::Choice;
    } else if (*ft == "Sig") {
      f.kind.tag = FieldKind::Tag::Signature;
    } else {
      f.kind.tag = FieldKind::Tag::Other;
      f.kind.other = vorn_common::lossy_utf8(*ft);
    }
  }
  // Must follow the FT branch, because the tag selects which settings are read.
  field_settings(f.kind, *d, ff, own);

  // One dictionary may be both field and widget; its own number is then recorded. A direct object
  // has no number to record.
  if (ref && d->get_name("Subtype") == std::optional<std::string_view>("Widget")) f.widgets.push_back(ref->num);

  if (const PdfObj* kids_obj = d->get("Kids"))
    if (const PdfArray* kids = kids_obj->as_array()) {
      // Copied: the walk below resolves further objects.
      const PdfArray kid_list = *kids;
      for (const PdfObj& kid : kid_list) {
        // Resolved here only to classify the kid. The recursive call gets the original object,
        // since it needs the reference for the visited check.
        auto kd = walk.resolver.deref(kid);
        if (!kd) continue;
        const PdfDict* k = kd->dict_or_stream_dict();
        if (!k) continue;
        // T or FT makes a kid a field even when it is also a widget. A kid with neither, and no
        // Widget subtype, is still walked as a field.
        const bool is_field = k->get("T") || k->get("FT");
        if (!is_field && k->get_name("Subtype") == std::optional<std::string_view>("Widget")) {
          if (const auto kr = kid.as_ref()) f.widgets.push_back(kr->num);
          continue;
        }
        if (auto child = walk_field(walk, kid, f.name, own, depth + 1)) f.children.push_back(std::move(*child));
      }
    }
  return f;
}

}  // namespace

std::string_view FieldKind::text() const noexcept {
  switch (tag) {
    case Tag::Button: return "Button";
    case Tag::Text: return "Text";
    case Tag::Choice: return "Choice";
    case Tag::Signature: return "Signature";
    case Tag::Other: return "Other";
    case Tag::None: break;
  }
  return {};
}

namespace form_fields {

// Strings are tested before names, and a real becomes an integer, losing any fraction. Arrays keep
// only names and strings, so [1 2] ends up empty and gives None, as do a null pointer and
// unsupported kinds.
FieldValue field_value_from_pdf_object(const PdfObj* obj) {
  if (!obj) return field_value::None{};
  if (const Bytes* s = obj->as_string()) return field_value::Text{metadata::decode_pdf_text_string(s->span())};
  if (const Bytes* n = obj->as_name()) return field_value::Name{vorn_common::lossy_utf8(n->span())};
  if (const auto b = obj->as_bool()) return field_value::Bool{*b};
  if (const auto i = obj->as_int()) return field_value::Int{*i};
  if (const auto r = obj->as_real()) return field_value::Int{vorn_common::sat_cast<std::int64_t>(*r)};
  if (const PdfArray* a = obj->as_array()) {
    field_value::List list;
    for (const PdfObj& e : *a) {
      if (const Bytes* n = e.as_name())
        list.items.push_back(vorn_common::lossy_utf8(n->span()));
      else if (const Bytes* s = e.as_string())
        list.items.push_back(metadata::decode_pdf_text_string(s->span()));
    }
    if (list.items.empty()) return field_value::None{};
    return list;
  }
  return field_value::None{};
}

// Returns nothing when no catalog or usable AcroForm dictionary is found. A form without Fields
// still gives a catalog holding the form-wide settings.
std::optional<FormCatalog> parse_acroform(const Resolver& resolver, const WarningSink& warnings) {
  std::optional<PdfDict> cat;
  if (const auto root = resolver.xref().trailer.get_ref("Root"))
    if (auto r = resolver.resolve(root->num, root->gen))
      if (const PdfDict* d = r->dict_or_stream_dict()) cat = *d;
  // Fallback search for when the trailer's Root is missing, can't be resolved or isn't a
  // dictionary.
  if (!cat) cat = catalog::find_catalog(resolver);
  if (!cat) return std::nullopt;
  const PdfObj* af_entry = cat->get("AcroForm");
  if (!af_entry) return std::nullopt;
  auto af_obj = resolver.deref(*af_entry);
  if (!af_obj) return std::nullopt;
  const PdfDict* af = af_obj->dict_or_stream_dict();
  if (!af) return std::nullopt;

  FormCatalog form;
  form.need_appearances = af->get_bool("NeedAppearances").value_or(false);
  if (const auto sf = af->get_int("SigFlags")) {
    form.signatures_exist = (*sf & 1) != 0;
    form.append_only = (*sf & 2) != 0;
  }
  form.default_appearance = metadata::dict_text(*af, "DA");
  if (const auto q = af->get_int("Q")) form.quadding = clamp_quadding(*q);
  form.has_xfa = af->get("XFA") != nullptr;
  if (const auto co = af->get_array("CO"))
    for (const PdfObj& e : *co)
      if (const Bytes* s = e.as_string()) form.calculation_order.push_back(metadata::decode_pdf_text_string(s->span()));

  if (const auto fields = af->get_array("Fields")) {
    // One walk serves all top-level fields, so the count limit and the visited set cover the whole
    // form, not each tree.
    FieldWalk walk{resolver, warnings, {}, 0};
    const InheritedAppearance top{form.default_appearance, form.quadding};
    for (const PdfObj& f : *fields)
      if (auto field = walk_field(walk, f, std::string(), top, 0)) form.fields.push_back(std::move(*field));
  }
  return form;
}

}  // namespace form_fields
}  // namespace vorn_pdf_reader
