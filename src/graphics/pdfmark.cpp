/*
 * Holds the working parts of the pdfmark records: their copies and moves, the queue, the merging
 * of partial settings, and the nesting of outline entries. Each push overload wraps its record in
 * a PdfMarkRecord and appends it, so marks stay in arrival order until file_written empties the
 * queue. Outline records reach build_outline_tree as a flat list and leave it as nested
 * OutlineNodes, whose copying and destruction avoid recursion because the nesting can be deep. The
 * dictionary helpers depend on entries sorted by key, an order dict_put keeps.
 */
#include "graphics/pdfmark.h"

#include <algorithm>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "common/deep_tree.h"

namespace vorn_graphics {
namespace {

// Returns a reference to one of its arguments, so both must outlive the use; the merges below copy
// it at once. Presence decides, not the value: a present false or 0 in `mine` still beats `other`.
template <class T>
const std::optional<T>& pick(const std::optional<T>& mine, const std::optional<T>& other) {
  return mine ? mine : other;
}

}  // namespace

// ---- The variant records' special members, made once here ----
// A copy assignment copies and then moves: the variant's own copy
// assignment is the largest of its members, and the result is the same.
// The moves are declared noexcept, as the variants' own moves are.
static_assert(std::is_nothrow_move_constructible_v<MarkValue::Variant> &&
              std::is_nothrow_move_assignable_v<MarkValue::Variant>);
static_assert(std::is_nothrow_move_constructible_v<GoToDest::Variant> &&
              std::is_nothrow_move_assignable_v<GoToDest::Variant>);
static_assert(std::is_nothrow_move_constructible_v<OutlineAction::Variant> &&
              std::is_nothrow_move_assignable_v<OutlineAction::Variant>);
static_assert(std::is_nothrow_move_constructible_v<AnnotationTarget::Variant> &&
              std::is_nothrow_move_assignable_v<AnnotationTarget::Variant>);
static_assert(std::is_nothrow_move_constructible_v<FieldValue::Variant> &&
              std::is_nothrow_move_assignable_v<FieldValue::Variant>);
static_assert(std::is_nothrow_move_constructible_v<AnnotationSubtype::Variant> &&
              std::is_nothrow_move_assignable_v<AnnotationSubtype::Variant>);
// Only construction is checked, since a PdfMarkRecord cannot be assigned.
static_assert(std::is_nothrow_move_constructible_v<PdfMarkRecord::Variant>);

MarkValue::MarkValue(const MarkValue& other) = default;
MarkValue::MarkValue(MarkValue&& other) noexcept = default;
// The temporary selects the move assignment below, so this does not call itself. The copy is
// complete before the target changes: a copy that throws leaves the target as it was, and `other`
// may be the target itself or a value nested in it. The other copy assignments here work the same
// way.
MarkValue& MarkValue::operator=(const MarkValue& other) {
  return *this = MarkValue(other);
}
MarkValue& MarkValue::operator=(MarkValue&& other) noexcept = default;
MarkValue::~MarkValue() = default;

GoToDest::GoToDest(const GoToDest& other) = default;
GoToDest::GoToDest(GoToDest&& other) noexcept = default;
GoToDest& GoToDest::operator=(const GoToDest& other) {
  return *this = GoToDest(other);
}
GoToDest& GoToDest::operator=(GoToDest&& other) noexcept = default;
GoToDest::~GoToDest() = default;

OutlineAction::OutlineAction(const OutlineAction& other) = default;
OutlineAction::OutlineAction(OutlineAction&& other) noexcept = default;
OutlineAction& OutlineAction::operator=(const OutlineAction& other) {
  return *this = OutlineAction(other);
}
OutlineAction& OutlineAction::operator=(OutlineAction&& other) noexcept = default;
OutlineAction::~OutlineAction() = default;

AnnotationTarget::AnnotationTarget(const AnnotationTarget& other) = default;
AnnotationTarget::AnnotationTarget(AnnotationTarget&& other) noexcept = default;
AnnotationTarget& AnnotationTarget::operator=(const AnnotationTarget& other) {
  return *this = AnnotationTarget(other);
}
AnnotationTarget& AnnotationTarget::operator=(AnnotationTarget&& other) noexcept = default;
AnnotationTarget::~AnnotationTarget() = default;

FieldValue::FieldValue(const FieldValue& other) = default;
FieldValue::FieldValue(FieldValue&& other) noexcept = default;
FieldValue& FieldValue::operator=(const FieldValue& other) {
  return *this = FieldValue(other);
}
FieldValue& FieldValue::operator=(FieldValue&& other) noexcept = default;
FieldValue::~FieldValue() = default;

AnnotationSubtype::AnnotationSubtype(const AnnotationSubtype& other) = default;
AnnotationSubtype::AnnotationSubtype(AnnotationSubtype&& other) noexcept = default;
AnnotationSubtype& AnnotationSubtype::operator=(const AnnotationSubtype& other) {
  return *this = AnnotationSubtype(other);
}
AnnotationSubtype& AnnotationSubtype::operator=(AnnotationSubtype&& other) noexcept = default;
AnnotationSubtype::~AnnotationSubtype() = default;

PdfMarkRecord::PdfMarkRecord(PdfMarkRecord&& other) noexcept = default;
PdfMarkRecord::~PdfMarkRecord() = default;

OutlineNode::OutlineNode(OutlineRecord r) : record(std::move(r)) {}

// Defaulted in this source, where PdfMarkRecord is complete, as moving and destroying the queued
// records requires.
PdfMarkBuffer::PdfMarkBuffer() = default;
PdfMarkBuffer::PdfMarkBuffer(PdfMarkBuffer&& other) noexcept = default;
PdfMarkBuffer& PdfMarkBuffer::operator=(PdfMarkBuffer&& other) noexcept = default;
PdfMarkBuffer::~PdfMarkBuffer() = default;

void PdfMarkBuffer::push(PdfMarkRecord r) { records.push_back(std::move(r)); }
// Naming PdfMarkRecord selects the overload above, the one that appends; passing `r` bare would
// pick this same overload again and never end.
void PdfMarkBuffer::push(DocInfoRecord r) { push(PdfMarkRecord(std::move(r))); }
void PdfMarkBuffer::push(OutlineRecord r) { push(PdfMarkRecord(std::move(r))); }
void PdfMarkBuffer::push(AnnotationRecord r) { push(PdfMarkRecord(std::move(r))); }
void PdfMarkBuffer::push(DestRecord r) { push(PdfMarkRecord(std::move(r))); }
void PdfMarkBuffer::push(PageOverrideRecord r) { push(PdfMarkRecord(std::move(r))); }
void PdfMarkBuffer::push(ViewerPrefsRecord r) { push(PdfMarkRecord(std::move(r))); }
void PdfMarkBuffer::push(MetadataRecord r) { push(PdfMarkRecord(std::move(r))); }
void PdfMarkBuffer::push(FormRecord r) { push(PdfMarkRecord(std::move(r))); }
void PdfMarkBuffer::push(EmbedRecord r) { push(PdfMarkRecord(std::move(r))); }
void PdfMarkBuffer::push(DocViewRecord r) { push(PdfMarkRecord(std::move(r))); }
void PdfMarkBuffer::push(CatalogRecord r) { push(PdfMarkRecord(std::move(r))); }

std::size_t PdfMarkBuffer::record_count() const noexcept { return records.size(); }

// Throws std::out_of_range for an index past the end and std::bad_variant_access for a record that
// is not an annotation. The reference points into the queued record, so do not keep it across a
// push or file_written. Edits must keep the entries sorted by key, or dict_find will miss some.
MarkDict& PdfMarkBuffer::annotation_entries(std::size_t index) {
  return std::get<AnnotationRecord>(records.at(index).v).extra;
}

// Indexes and references into the records taken before this call are void afterwards.
void PdfMarkBuffer::file_written() {
  records.clear();
  named_objects.clear();
  warnings_given.clear();
}

std::optional<std::string> DocInfoRecord::creation_date_string() const {
  if (!creation_date) return std::nullopt;
  return creation_date->to_pdf_string();
}

std::optional<std::string> DocInfoRecord::mod_date_string() const {
  if (!mod_date) return std::nullopt;
  return mod_date->to_pdf_string();
}

// The receiver is the stronger side and neither input changes. If it has only `open` and `other`
// has both, the result takes `open` from the receiver and `close` from `other`.
PageAdditionalActions PageAdditionalActions::merge_over(const PageAdditionalActions& other) const {
  PageAdditionalActions r;
  r.open = pick(open, other.open);
  r.close = pick(close, other.close);
  return r;
}

// The result starts with every field absent, so a preference added to the record must get a line
// here too, or merging silently drops it.
ViewerPrefsRecord ViewerPrefsRecord::merge_over(const ViewerPrefsRecord& o) const {
  ViewerPrefsRecord r;
  r.non_full_screen_page_mode = pick(non_full_screen_page_mode, o.non_full_screen_page_mode);
  r.direction = pick(direction, o.direction);
  r.page_layout = pick(page_layout, o.page_layout);
  r.page_mode = pick(page_mode, o.page_mode);
  r.hide_toolbar = pick(hide_toolbar, o.hide_toolbar);
  r.hide_menubar = pick(hide_menubar, o.hide_menubar);
  r.hide_window_ui = pick(hide_window_ui, o.hide_window_ui);
  r.fit_window = pick(fit_window, o.fit_window);
  r.center_window = pick(center_window, o.center_window);
  r.display_doc_title = pick(display_doc_title, o.display_doc_title);
  return r;
}

// Each field is taken whole from one side: a calculation order in the receiver replaces the other
// one and is not joined to it.
FormRecord FormRecord::merge_over(const FormRecord& o) const {
  FormRecord r;
  r.calculation_order = pick(calculation_order, o.calculation_order);
  r.default_appearance = pick(default_appearance, o.default_appearance);
  r.sig_flags = pick(sig_flags, o.sig_flags);
  r.quadding = pick(quadding, o.quadding);
  r.need_appearances = pick(need_appearances, o.need_appearances);
  return r;
}

// ---- OutlineNode: deep trees without recursion ----

OutlineNode::OutlineNode(const OutlineNode& o) : record(o.record) {
  // Copy level by level with an explicit worklist of (source, copy) pairs;
  // children are reserved before their addresses are taken, so the
  // pointers stay valid.
  std::vector<std::pair<const OutlineNode*, OutlineNode*>> work{{&o, this}};
  while (!work.empty()) {
    // Copied out of the worklist before the pop, since the entry is gone afterwards. The order of
    // the work does not matter, as each pair fills only its own copy.
    auto [src, dst] = work.back();
    work.pop_back();
    dst->children.reserve(src->children.size());
    // Passes the record alone, giving a copy without children; passing `c` itself would copy its
    // whole subtree here, and the worklist would then add the same children again.
    for (const OutlineNode& c : src->children) dst->children.emplace_back(c.record);
    for (std::size_t i = 0; i < src->children.size(); ++i)
      if (!src->children[i].children.empty()) work.emplace_back(&src->children[i], &dst->children[i]);
  }
}

OutlineNode& OutlineNode::operator=(const OutlineNode& o) {
  if (this != &o) *this = OutlineNode(o);
  return *this;
}

OutlineNode& OutlineNode::operator=(OutlineNode&& o) noexcept {
  if (this != &o) {
    // The old children go through the iterative destructor.
    OutlineNode old(std::move(*this));
    // `old` now holds the former children and lives to the end of the block, so `o` may be one of
    // them: with node = std::move(node.children[0]), `o` is still alive here.
    record = std::move(o.record);
    children = std::move(o.children);
  }
  return *this;
}

// Left to the vector's own destructor, a long chain of single children would nest calls for each
// level and could exhaust the stack.
OutlineNode::~OutlineNode() {
  if (!children.empty()) vorn_common::deep_tree::destroy(children);
}

namespace pdfmark {

const MarkValue* dict_find(const MarkDict& dict, std::string_view key) {
  const auto it = std::lower_bound(dict.begin(), dict.end(), key,
                                   [](const auto& entry, std::string_view k) { return entry.first < k; });
  // The search stops at the first key not less than the wanted one, so equality must still be
  // tested: looking for B among A and C stops at C and gives null. The pointer is good only until
  // the dictionary changes.
  return it != dict.end() && it->first == key ? &it->second : nullptr;
}

// Replaces the value of a key already present, so keys stay unique; a new key goes in at its
// sorted place, B landing between A and C.
void dict_put(MarkDict& dict, std::string key, MarkValue value) {
  const auto it = std::lower_bound(dict.begin(), dict.end(), key,
                                   [](const auto& entry, std::string_view k) { return entry.first < k; });
  if (it != dict.end() && it->first == key)
    it->second = std::move(value);
  else
    dict.emplace(it, std::move(key), std::move(value));
}

namespace {

// Levels 1, 3, 2 become 1, 2, 2, making the last two entries children of the first.
std::vector<OutlineNode> build_by_levels(std::span<const OutlineRecord> records) {
  std::vector<OutlineNode> top;
  // The chain of open entries; open[k] has effective level k + 1.
  std::vector<OutlineNode*> open;
  std::int64_t prev = 0;
  for (const OutlineRecord& r : records) {
    const std::int64_t wanted = r.level && *r.level > 0 ? *r.level : 1;
    // An entry goes at most one level below the one before it, so the resize below only shrinks
    // the chain and never adds null pointers. The limit follows the effective level, not the
    // requested one: 1, 5, 5 becomes 1, 2, 3.
    const std::int64_t level = prev == 0 ? 1 : std::min(wanted, prev + 1);
    prev = level;
    // Close the entries at this level or deeper; the parent stays open.
    open.resize(static_cast<std::size_t>(level - 1));
    std::vector<OutlineNode>& siblings = open.empty() ? top : open.back()->children;
    // Growing this vector may move the earlier siblings, but none of them is still in `open`,
    // which now holds only ancestors.
    siblings.emplace_back(r);
    open.push_back(&siblings.back());
  }
  return top;
}

// The sign is dropped, so -3 and 3 both allow three children; no count allows none. Widening comes
// first so that the lowest 32-bit value still has a positive magnitude.
std::uint64_t child_allowance(const OutlineRecord& r) {
  return r.count ? static_cast<std::uint64_t>(std::llabs(static_cast<long long>(*r.count))) : 0;
}

// Counts are of direct children. For A, B, C, D with counts 2, 1, 0, 0, A takes B, B takes C, and
// D then becomes A's second child. Records beyond the allowances start new top-level entries.
std::vector<OutlineNode> build_by_counts(std::span<const OutlineRecord> records) {
  std::vector<OutlineNode> top;
  struct Open {
    OutlineNode* node;
    std::uint64_t remaining;
  };
  std::vector<Open> open;
  std::size_t cursor = 0;
  while (cursor < records.size()) {
    top.emplace_back(records[cursor]);
    open.push_back({&top.back(), child_allowance(records[cursor])});
    ++cursor;
    // Each child takes its own descendants before its next sibling.
    while (!open.empty()) {
      Open& o = open.back();
      // Running out of records also closes the entry, so a count larger than what follows simply
      // gets fewer children.
      if (o.remaining == 0 || cursor >= records.size()) {
        open.pop_back();
        continue;
      }
      --o.remaining;
      o.node->children.emplace_back(records[cursor]);
      OutlineNode* child = &o.node->children.back();
      // This push may reallocate `open` and leave `o` dangling, so `o` must not be used after it.
      // The child's address holds, because its siblings' vector grows again only once the child
      // has been popped.
      open.push_back({child, child_allowance(records[cursor])});
      ++cursor;
    }
  }
  return top;
}

}  // namespace

// A single record with a level switches the whole list to levels; counts then play no part in the
// nesting, and records without a level go to the top.
std::vector<OutlineNode> build_outline_tree(std::span<const OutlineRecord> records) {
  for (const OutlineRecord& r : records)
    if (r.level) return build_by_levels(records);
  return build_by_counts(records);
}

}  // namespace pdfmark
}  // namespace vorn_graphics
