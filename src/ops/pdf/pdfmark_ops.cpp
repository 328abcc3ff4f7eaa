/*
 * Implements the pdfmark operator: the operands above the topmost mark are taken off the stack,
 * and the last of them, a name, selects a kind. Picture kinds are asked first, then named objects,
 * then the table here, whose parsers turn key and value operands into a typed record that is
 * pushed onto ctx.pdfmarks. One MarkScope lives for the whole mark and carries the capture budget
 * and the notes about parts left out. Once the operands are taken, an unusable mark ends as a
 * warning and the program goes on. The page, document information and catalog queue functions are
 * also called for named objects.
 */
#include "ops/pdf/pdfmark_ops.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/text.h"
#include "graphics/pdfmark_action.h"
#include "graphics/pdfmark_buffer.h"
#include "graphics/pdfmark_document.h"
#include "graphics/pdfmark_outline.h"
#include "graphics/pdfmark_value.h"
#include "ops/op_helpers.h"
#include "ops/pdf/pdfmark_objects.h"
#include "ops/pdf/pdfmark_pictures.h"
#include "ops/pdf/pdfmark_values.h"

namespace vorn_ops::pdfmark_ops {

using vorn_graphics::DestRecord;
using vorn_graphics::DocDate;
using vorn_graphics::DocInfoRecord;
using vorn_graphics::DocViewRecord;
using vorn_graphics::EmbedRecord;
using vorn_graphics::FormRecord;
using vorn_graphics::MarkDict;
using vorn_graphics::MarkValue;
using vorn_graphics::MetadataRecord;
using vorn_graphics::OutlineRecord;
using vorn_graphics::PageAdditionalActions;
using vorn_graphics::PageOverrideRecord;
using vorn_graphics::Trapped;
using vorn_graphics::ViewerPrefsRecord;
namespace values = vorn_ops::pdfmark_values;

namespace {
namespace mark_parsing {

// The keys a kind reads itself; the others are kept as given.
constexpr std::string_view kDocInfoKeys[] = {"Title",   "Author",   "Subject",      "Keywords", "Creator",
                                             "Producer", "CreationDate", "ModDate", "Trapped"};
// parse_page_override passes this list to capture_other_keys. A key it reads but that is missing
// here would be kept a second time in extra, and /Page or /SrcPg alone would then pass for page
// content.
constexpr std::string_view kPageKeys[] = {"CropBox", "BleedBox", "TrimBox", "ArtBox", "Rotate", "AA", "Page", "SrcPg"};

constexpr std::pair<std::string_view, Trapped> kTrappedValues[] = {
    {"True", Trapped::True}, {"False", Trapped::False}, {"Unknown", Trapped::Unknown}};

// ---- The operator ----

// Parses a mark of one kind and queues its record.
using KindParser = MarkResult<void> (*)(Context&, Args, MarkScope&);

// Gives parsers with different record types the one signature the table needs. The parser is a
// template argument, so each instance is a plain function pointer. Nothing is pushed when parsing
// fails.
template <auto Parse>
MarkResult<void> queue_record(Context& ctx, Args args, MarkScope& scope) {
  auto r = Parse(ctx, args, scope);
  if (!r) return std::unexpected(std::move(r.error()));
  ctx.pdfmarks.push(std::move(*r));
  return {};
}

// These two wrappers fix the all_pages argument, since queue_record calls its parser with three
// arguments.
MarkResult<vorn_graphics::PageOverrideRecord> page_record(const Context& ctx, Args args, MarkScope& scope) {
  return parse_page_override(ctx, args, false, scope);
}
MarkResult<vorn_graphics::PageOverrideRecord> pages_record(const Context& ctx, Args args, MarkScope& scope) {
  return parse_page_override(ctx, args, true, scope);
}

struct MarkKind {
  std::string_view name;
  KindParser parse;
};

// Reached only for kinds that pictures and named objects did not claim. PAGE and DOCINFO use the
// same queue functions that a /PUT to a page or to {DocInfo} calls.
constexpr MarkKind kMarkKinds[] = {
    {"ANN", queue_annotation},                  {"OUT", queue_record<parse_outline>},
    {"DEST", queue_record<parse_dest>},         {"FORM", queue_record<parse_form>},
    {"PAGE", queue_page_override},              {"PAGES", queue_record<pages_record>},
    {"EMBED", queue_record<parse_embed>},       {"DOCINFO", queue_docinfo},
    {"Metadata", queue_record<parse_metadata>}, {"VIEWERPREFERENCES", queue_record<parse_viewer_prefs>},
    {"DOCVIEW", queue_record<parse_docview>},
};

// The file name an attachment given as a file specification goes by:
// /Name, else the file specification's own /UF or /F.
std::optional<std::string> spec_file_name(const Context& ctx, Args args, const MarkValue& spec) {
  // An explicit /Name wins even when the specification carries a file name of its own.
  if (auto name = values::extract_name_or_string(ctx, args, "Name")) return name;
  const MarkDict* dict = std::get_if<MarkDict>(&spec.v);
  // For a reference the entries are in the named object's dictionary as it stands now. An
  // undefined name leaves dict null, so no file name is found.
  if (const auto* ref = std::get_if<MarkValue::ObjectRef>(&spec.v)) {
    const auto it = ctx.pdfmarks.named_objects.find(ref->name);
    if (it != ctx.pdfmarks.named_objects.end()) dict = &it->second.dict;
  }
  if (!dict) return std::nullopt;
  // /UF is tried before /F, and a value that is not a string is passed over: with /UF 5 and /F
  // (a.txt) the result is a.txt.
  for (const std::string_view key : {"UF", "F"})
    if (const MarkValue* v = vorn_graphics::pdfmark::dict_find(*dict, key))
      if (const auto* s = std::get_if<MarkValue::String>(&v->v)) return values::bytes_text(s->bytes);
  return std::nullopt;
}

}  // namespace mark_parsing
}  // namespace

MarkResult<void> queue_page_override(Context& ctx, Args args, MarkScope& scope) {
  return mark_parsing::queue_record<mark_parsing::page_record>(ctx, args, scope);
}

MarkResult<void> queue_docinfo(Context& ctx, Args args, MarkScope& scope) {
  return mark_parsing::queue_record<parse_docinfo>(ctx, args, scope);
}

// Takes entries that are captured already, so unlike the other queue functions it cannot fail.
void queue_catalog_entries(Context& ctx, MarkDict entries) {
  ctx.pdfmarks.push(vorn_graphics::CatalogRecord{std::move(entries)});
}

// Only the title is required. Other keys that are missing or out of range leave their field unset
// and do not reject the mark.
MarkResult<OutlineRecord> parse_outline(const Context& ctx, Args args, MarkScope& scope) {
  auto title = values::extract_string(ctx, args, "Title");
  if (!title) return values::unusable("no /Title string");
  OutlineRecord r;
  r.title = std::move(*title);
  r.target = extract_annotation_target(ctx, args, scope);
  r.count = values::extract_i32(ctx, args, "Count");
  // Levels start at 1; an /OutlineLevel of 0 or less is treated as absent.
  if (const auto level = values::extract_i32(ctx, args, "OutlineLevel"); level && *level >= 1) r.level = level;
  r.color = values::extract_color(ctx, args);
  // Negative flags are dropped, because the cast to unsigned would turn -1 into a value with every
  // bit set.
  if (const auto flags = values::extract_i32(ctx, args, "F"); flags && *flags >= 0)
    r.flags = static_cast<std::uint32_t>(*flags);
  return r;
}

MarkResult<DestRecord> parse_dest(const Context& ctx, Args args, MarkScope&) {
  auto name = values::extract_name_or_string(ctx, args, "Dest");
  if (!name) return values::unusable("no /Dest name or string");
  // A destination without a page of its own (hyperref's, through dvips)
  // is on the page being drawn.
  const auto page = values::extract_i32(ctx, args, "Page");
  DestRecord r;
  r.name = std::move(*name);
  // The page is fixed at the time of the mark: /Page 4 gives 4, while /Page 0 or no /Page gives
  // the page being drawn now.
  r.page = page && *page >= 1 ? *page : ctx.pdfmarks.current_page();
  r.view = view_or_default(ctx, args);
  return r;
}

// Every key is optional, but at least one has to be usable, or no record is queued.
MarkResult<FormRecord> parse_form(const Context& ctx, Args args, MarkScope&) {
  FormRecord r;
  r.need_appearances = values::extract_bool(ctx, args, "NeedAppearances");
  r.sig_flags = values::extract_i32(ctx, args, "SigFlags");
  // The order is taken whole or not at all: [/a (b)] gives two names, while [/a 3] leaves the
  // order unset, since a partial list would silently skip fields.
  if (const auto co = values::extract_array(ctx, args, "CO")) {
    std::vector<std::string> order;
    bool usable = true;
    for (const PsObject& e : *co) {
      if (e.is(ObjType::Name)) order.push_back(values::name_text(ctx, e));
      else if (e.is(ObjType::String)) order.push_back(values::string_text(ctx, e));
      else {
        usable = false;
        break;
      }
    }
    if (usable) r.calculation_order = std::move(order);
  }
  r.default_appearance = values::extract_string(ctx, args, "DA");
  r.quadding = values::extract_i32(ctx, args, "Q");
  if (!r.need_appearances && !r.sig_flags && !r.calculation_order && !r.default_appearance && !r.quadding)
    return values::unusable("none of /NeedAppearances, /SigFlags, /CO, /DA and /Q is usable");
  return r;
}

// Shared by PAGE, PAGES and /PUT to a page. With all_pages set, /Page and /SrcPg are not consulted
// and r.page keeps its default.
MarkResult<PageOverrideRecord> parse_page_override(const Context& ctx, Args args, bool all_pages, MarkScope& scope) {
  PageOverrideRecord r;
  r.all_pages = all_pages;
  if (!all_pages) {
    // The first integer of /Page, else of /SrcPg, decides; one that is not
    // positive means the page being drawn.
    auto page = values::extract_i32(ctx, args, "Page");
    // /SrcPg counts only when /Page has no integer. /Page 0 with /SrcPg 3 therefore means the page
    // being drawn, not page 3.
    if (!page) page = values::extract_i32(ctx, args, "SrcPg");
    r.page = page && *page >= 1 ? *page : ctx.pdfmarks.current_page();
  }
  r.crop_box = values::extract_rect_array(ctx, args, "CropBox");
  r.bleed_box = values::extract_rect_array(ctx, args, "BleedBox");
  r.trim_box = values::extract_rect_array(ctx, args, "TrimBox");
  r.art_box = values::extract_rect_array(ctx, args, "ArtBox");
  r.rotate = values::extract_i32(ctx, args, "Rotate");
  // An /AA that is not a dictionary is ignored, as is an /O or /C inside it that is not one; the
  // rest of the mark is still used.
  if (const auto aa = values::first_value(ctx, args, "AA"); aa && aa->is(ObjType::Dict)) {
    PageAdditionalActions actions;
    if (const auto o = ctx.dicts.get(aa->entity(), ctx.names, "O"); o && o->is(ObjType::Dict))
      actions.open = parse_action_dict(ctx, o->entity(), scope, "/AA /O");
    if (const auto c = ctx.dicts.get(aa->entity(), ctx.names, "C"); c && c->is(ObjType::Dict))
      actions.close = parse_action_dict(ctx, c->entity(), scope, "/AA /C");
    // Left unset when neither action came out, so that an empty /AA does not count as a usable key
    // in the test below.
    if (actions.open || actions.close) r.actions = std::move(actions);
  }
  r.extra = values::capture_other_keys(ctx, args, mark_parsing::kPageKeys, scope);
  // Page numbers are not part of this test: a mark with just /Page 2 changes nothing and is
  // refused.
  if (!r.crop_box && !r.bleed_box && !r.trim_box && !r.art_box && !r.rotate && !r.actions && r.extra.empty())
    return values::unusable("no usable page key");
  return r;
}

// Accepts two forms. When /FS is a dictionary or a reference in braces, the specification is kept
// as captured; otherwise /FS is the file name and the bytes come from /DataSource.
MarkResult<EmbedRecord> parse_embed(const Context& ctx, Args args, MarkScope& scope) {
  // A file specification given whole, its data in a named stream.
  if (const auto fs = values::first_value(ctx, args, "FS");
      fs && (fs->is(ObjType::Dict) || values::reference(ctx, *fs))) {
    auto spec = values::capture(ctx, *fs, scope.budget);
    if (!spec) return values::unusable("/FS: " + spec.error());
    // A reference in braces can also mean a page, which cannot serve as a file specification.
    if (std::holds_alternative<MarkValue::PageRef>(spec->v)) return values::unusable("/FS names a page");
    auto name = mark_parsing::spec_file_name(ctx, args, *spec);
    if (!name || name->empty()) return values::unusable("no /Name, and no file name in /FS");
    EmbedRecord r;
    r.file_name = std::move(*name);
    // Moved only after spec_file_name has read the name out of it. In this form /DataSource, /Desc
    // and the other keys read further down are not looked at.
    r.file_spec = std::move(*spec);
    return r;
  }
  auto file_name = values::extract_name_or_string(ctx, args, "FS");
  if (!file_name || file_name->empty()) return values::unusable("no /FS file name or file specification");
  const auto data = values::first_value(ctx, args, "DataSource");
  if (!data || !data->is(ObjType::String)) return values::unusable("no /DataSource string");
  EmbedRecord r;
  r.file_name = std::move(*file_name);
  const auto bytes = ctx.strings.view(*data);
  // Copies the bytes, because PostScript strings can be overwritten by the program after the mark.
  r.data.assign(bytes.begin(), bytes.end());
  r.unicode_file_name = values::extract_string(ctx, args, "UF");
  r.description = values::extract_string(ctx, args, "Desc");
  r.af_relationship = values::extract_name_text(ctx, args, "AFRelationship");
  r.mime_type = values::extract_string(ctx, args, "MIMEType");
  return r;
}

// Has no failing path: a mark without any known key still gives a record.
MarkResult<DocInfoRecord> parse_docinfo(const Context& ctx, Args args, MarkScope& scope) {
  DocInfoRecord r;
  r.title = values::extract_string(ctx, args, "Title");
  r.author = values::extract_string(ctx, args, "Author");
  r.subject = values::extract_string(ctx, args, "Subject");
  r.keywords = values::extract_string(ctx, args, "Keywords");
  r.creator = values::extract_string(ctx, args, "Creator");
  r.producer = values::extract_string(ctx, args, "Producer");
  if (auto d = values::extract_string(ctx, args, "CreationDate")) r.creation_date = DocDate{std::move(*d)};
  if (auto d = values::extract_string(ctx, args, "ModDate")) r.mod_date = DocDate{std::move(*d)};
  if (const auto t = values::extract_name(ctx, args, "Trapped"))
    r.trapped = values::enum_of(*t, mark_parsing::kTrappedValues);
  // Keys outside the standard list are kept as custom entries, captured within the mark's budget.
  r.extra = values::capture_other_keys(ctx, args, mark_parsing::kDocInfoKeys, scope);
  return r;
}

// Keeps the string's bytes as they are, without the text conversion that the string extractors of
// other kinds go through.
MarkResult<MetadataRecord> parse_metadata(const Context& ctx, Args args, MarkScope&) {
  const auto v = values::first_value_of(ctx, args, "Metadata", ObjType::String);
  if (!v) return values::unusable("no /Metadata string");
  const auto bytes = ctx.strings.view(*v);
  return MetadataRecord{vorn_graphics::MarkBytes(bytes.begin(), bytes.end())};
}

MarkResult<ViewerPrefsRecord> parse_viewer_prefs(const Context& ctx, Args args, MarkScope&) {
  ViewerPrefsRecord r;
  r.hide_toolbar = values::extract_bool(ctx, args, "HideToolbar");
  r.hide_menubar = values::extract_bool(ctx, args, "HideMenubar");
  r.hide_window_ui = values::extract_bool(ctx, args, "HideWindowUI");
  r.fit_window = values::extract_bool(ctx, args, "FitWindow");
  r.center_window = values::extract_bool(ctx, args, "CenterWindow");
  r.display_doc_title = values::extract_bool(ctx, args, "DisplayDocTitle");
  r.non_full_screen_page_mode = values::extract_name_text(ctx, args, "NonFullScreenPageMode");
  r.direction = values::extract_name_text(ctx, args, "Direction");
  r.page_layout = values::extract_name_text(ctx, args, "PageLayout");
  r.page_mode = values::extract_name_text(ctx, args, "PageMode");
  // Comparing with a default record detects that no key was usable without naming each field
  // again. It needs the record's equality to cover every field.
  if (r == ViewerPrefsRecord{}) return values::unusable("no usable key");
  return r;
}

MarkResult<DocViewRecord> parse_docview(const Context& ctx, Args args, MarkScope& scope) {
  DocViewRecord r;
  r.page_mode = values::extract_name_text(ctx, args, "PageMode");
  r.target = extract_annotation_target(ctx, args, scope);
  // Only a dictionary or an array is captured here; an /OpenAction of another type is ignored
  // without a note.
  if (const auto open = values::first_value(ctx, args, "OpenAction");
      open && (open->is(ObjType::Dict) || values::is_array(*open))) {
    auto v = values::capture(ctx, *open, scope.budget);
    // A failed capture costs only this key. The note is reported as a warning, and the mark
    // survives if its page mode or target is usable.
    if (v) r.open_action = std::move(*v);
    else scope.notes.push_back("/OpenAction left out: " + v.error());
  }
  if (!r.page_mode && !r.target && !r.open_action)
    return values::unusable("none of /PageMode, /OpenAction, /Action, /A, /Dest and /Page is usable");
  return r;
}

namespace {
namespace mark_operands {

// The operands of a mark, taken: unmatchedmark without a mark (a << mark
// does not count); typecheck when nothing or a non-name is above the mark.
// Both leave the stack as it was; everything else pops through the mark.
Status take(Context& ctx, std::vector<PsObject>& args, std::string& kind) {
  // A view of the live stack, so the operands and the kind must be copied out before the truncate
  // below.
  const std::span<const PsObject> items = ctx.op_stack.items();
  std::size_t mark = items.size();
  // Searches from the top down, so that the innermost mark is used when marks are nested.
  for (std::size_t i = items.size(); i-- > 0;)
    if (items[i].is(ObjType::Mark)) {
      mark = i;
      break;
    }
  if (mark == items.size()) return fail(PsError::UnmatchedMark);
  if (mark + 1 == items.size() || !items.back().is(ObjType::Name)) return kTypeCheck;
  // Everything between the mark and the kind. With 7, mark, /Title, (A), /DOCINFO on the stack,
  // mark is 1, args gets /Title and (A), kind is DOCINFO, and the truncate leaves just 7.
  args.assign(items.begin() + static_cast<std::ptrdiff_t>(mark) + 1, items.end() - 1);
  kind = std::string(values::name_bytes(ctx, items.back()));
  ctx.op_stack.truncate(mark);
  return kStatusOk;
}

// The error comes first, then the notes; a mark that succeeded without notes reports nothing.
void report(Context& ctx, const std::string& kind, const MarkResult<void>& done, const MarkScope& scope) {
  // The kind can hold arbitrary bytes, so it is made valid UTF-8 for the message.
  const std::string label = "/" + vorn_common::lossy_utf8(kind);
  if (!done) values::warn(ctx, label, done.error());
  for (const std::string& note : scope.notes) values::warn(ctx, label, note);
}

}  // namespace mark_operands
}  // namespace

// The status is an error only when take fails. Past that point the operands are gone, and problems
// are warnings.
Status op_pdfmark(Context& ctx) {
  std::vector<PsObject> args;
  std::string kind;
  VORN_TRY(mark_operands::take(ctx, args, kind));
  MarkScope scope;
  MarkResult<void> done;
  // A filled optional means the kind was recognised, even if it holds an error, so the later
  // lookups are not tried for it.
  if (auto pictures = pdfmark_pictures::run(ctx, kind, args, scope)) {
    done = std::move(*pictures);
  } else if (auto objects = pdfmark_objects::run(ctx, kind, args, scope)) {
    done = std::move(*objects);
  } else {
    // Stays in place only when no row of the table matches.
    done = values::unusable("no such kind");
    for (const mark_parsing::MarkKind& k : mark_parsing::kMarkKinds) {
      if (k.name != kind) continue;
      done = k.parse(ctx, args, scope);
      break;
    }
  }
  mark_operands::report(ctx, kind, done, scope);
  return kStatusOk;
}

// A variant that acts on picture kinds alone. The operands of any other kind are still taken off
// the stack, but the mark is dropped without a warning.
Status op_picture_pdfmark(Context& ctx) {
  std::vector<PsObject> args;
  std::string kind;
  VORN_TRY(mark_operands::take(ctx, args, kind));
  MarkScope scope;
  if (auto pictures = pdfmark_pictures::run(ctx, kind, args, scope)) mark_operands::report(ctx, kind, *pictures, scope);
  return kStatusOk;
}

namespace {
constexpr OpDef kPdfmarkDefinitions[] = {{"pdfmark", op_pdfmark}};
// Defines the same operator name as the table above, so which of the two is installed decides how
// pdfmark behaves.
constexpr OpDef kPicturePdfmarkDefinitions[] = {{"pdfmark", op_picture_pdfmark}};
}  // namespace

// The spans point at constant arrays with static lifetime, so callers may keep them.
std::span<const OpDef> definitions() { return kPdfmarkDefinitions; }
std::span<const OpDef> picture_definitions() { return kPicturePdfmarkDefinitions; }

}  // namespace vorn_ops::pdfmark_ops
