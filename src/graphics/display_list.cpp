#include "graphics/display_list.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace vorn_graphics {

// graphics/group_records.h sees the colour family only declared and starts
// a group's at zero (its `color_family{}`), which is Unspecified.
static_assert(ColorFamily{} == ColorFamily::Unspecified);

namespace {

[[noreturn]] void caller_error(const char* what) {
  std::fprintf(stderr, "vorn: internal error: %s\n", what);
  std::abort();
}

PatternFillParams copy_without_cell(const PatternFillParams& p) {
  PatternFillParams q;
  q.color = p.color;
  q.stroke = p.stroke;
  q.path = p.path;
  q.matrix = p.matrix;
  q.bbox = p.bbox;
  q.x_step = p.x_step;
  q.y_step = p.y_step;
  q.paint_type = p.paint_type;
  q.pattern_id = p.pattern_id;
  q.overprint_mode = p.overprint_mode;
  q.fill_rule = p.fill_rule;
  q.overprint = p.overprint;
  q.rendering_intent = p.rendering_intent;
  return q;
}

// Copy of an element with its nested lists left empty (they are filled by
// the caller's work loop).
DisplayElement shallow_copy(const DisplayElement& e) {
  using E = DisplayElement;
  switch (e.kind()) {
    case E::kPatternFill: {
      E::PatternFill pf;
      pf.params = copy_without_cell(std::get<E::PatternFill>(e.v).params);
      return E(std::move(pf));
    }
    case E::kGroup: {
      E::Group g;
      g.params = std::get<E::Group>(e.v).params;
      return E(std::move(g));
    }
    case E::kOptionalContent: {
      E::OptionalContent oc;
      oc.visibility = std::get<E::OptionalContent>(e.v).visibility;
      return E(std::move(oc));
    }
    case E::kSoftMasked: {
      const auto& src = std::get<E::SoftMasked>(e.v);
      E::SoftMasked sm;
      sm.params = src.params;
      sm.mask_cache = src.mask_cache;
      return E(std::move(sm));
    }
    default:
      return e;
  }
}

// Copies src into dst (which is empty) without recursion on the nesting.
void copy_into(const DisplayList& src, DisplayList& dst) {
  std::vector<std::pair<const DisplayList*, DisplayList*>> work;
  work.emplace_back(&src, &dst);
  while (!work.empty()) {
    auto [s, d] = work.back();
    work.pop_back();
    d->color_mode = s->color_mode;
    // Reserved up front, so pointers to nested lists of elements already
    // pushed stay valid while the loop goes on.
    d->elements.reserve(s->elements.size());
    for (const DisplayElement& e : s->elements) {
      d->elements.push_back(shallow_copy(e));
      const DisplayList* sn[2];
      DisplayList* dn[2];
      const std::size_t n = nested_lists(e, sn);
      nested_lists(d->elements.back(), dn);
      for (std::size_t i = 0; i < n; ++i) work.emplace_back(sn[i], dn[i]);
    }
  }
}

// Destroys the elements of a vector without recursing on nested lists:
// before a list's elements go, the storage of each one's nested lists is
// moved onto a work stack (a few words each), so that no element is moved
// and no memory is taken for them while a page of tens of thousands of
// elements is freed.
void destroy_flat(std::vector<DisplayElement>&& elems) {
  std::vector<std::vector<DisplayElement>> work;
  work.push_back(std::move(elems));
  while (!work.empty()) {
    std::vector<DisplayElement> list = std::move(work.back());
    work.pop_back();
    for (DisplayElement& e : list) {
      DisplayList* nl[2];
      const std::size_t n = nested_lists(e, nl);
      for (std::size_t i = 0; i < n; ++i)
        if (!nl[i]->elements.empty()) work.push_back(std::move(nl[i]->elements));
    }
    // The list's elements hold no nested elements now: their destruction,
    // as the list goes, is flat.
  }
}

bool has_nested(const std::vector<DisplayElement>& elems) {
  for (const DisplayElement& e : elems) {
    switch (e.kind()) {
      case DisplayElement::kPatternFill:
      case DisplayElement::kGroup:
      case DisplayElement::kOptionalContent:
      case DisplayElement::kSoftMasked:
        return true;
      default:
        break;
    }
  }
  return false;
}

namespace kept_storage {

// The element storage of one freed list, for the next list to start in.
// A page's list is freed as the next page begins, and the storage the
// allocator would give that one instead (pages' worth of slots) comes from
// memory the process maps afresh, a page fault each 4 KiB. Only storage of
// a page's size is kept: smaller is served from the allocator's own free
// blocks, larger would hold a huge page's memory for the whole run.
constexpr std::size_t kLeastBytes = std::size_t{64} << 10;
constexpr std::size_t kMostBytes = std::size_t{4} << 20;

struct Spare {
  std::mutex lock;
  std::vector<DisplayElement> storage;
};

// Lists are freed on the threads that drew them, and at exit after any
// static: the spare lives as long as the process.
Spare& spare() {
  static Spare* const kept = new Spare();
  return *kept;
}

bool worth_keeping(const std::vector<DisplayElement>& elements) {
  const std::size_t bytes = elements.capacity() * sizeof(DisplayElement);
  return bytes >= kLeastBytes && bytes <= kMostBytes;
}

// `elements` is empty; the larger storage stays kept (the newer, more
// likely still cached, of two alike), the other is freed as `elements` goes.
void keep(std::vector<DisplayElement>&& elements) {
  Spare& s = spare();
  const std::lock_guard<std::mutex> guard(s.lock);
  if (elements.capacity() >= s.storage.capacity()) s.storage.swap(elements);
}

bool take(std::vector<DisplayElement>& elements, std::size_t count) {
  Spare& s = spare();
  const std::lock_guard<std::mutex> guard(s.lock);
  if (s.storage.capacity() < count) return false;
  s.storage.swap(elements);
  return true;
}

}  // namespace kept_storage

namespace storage_readers {

thread_local ListReaders* readers = nullptr;

// Out of line and cold: lists grow by doublings and go once a page.
[[gnu::noinline]] void moving(const std::vector<DisplayElement>& elements) {
  if (readers && elements.capacity() != 0) readers->storage_moves(elements.data());
}

[[gnu::noinline]] void going(const std::vector<DisplayElement>& elements, std::size_t first) {
  if (readers && elements.capacity() != 0) readers->elements_go(elements.data(), first);
}

[[gnu::noinline]] void moved(const DisplayElement* from, const std::vector<DisplayElement>& elements) {
  if (readers && from && from != elements.data()) readers->storage_moved(from, elements.data());
}

// Adds `more` elements to `elements` by add(), telling the readers when the
// storage moves for them.
template <class Add>
inline void adding(std::vector<DisplayElement>& elements, std::size_t more, Add&& add) {
  if (elements.capacity() - elements.size() >= more) [[likely]] {
    add();
    return;
  }
  const DisplayElement* const from = elements.capacity() != 0 ? elements.data() : nullptr;
  moving(elements);
  add();
  moved(from, elements);
}

}  // namespace storage_readers

}  // namespace

void set_list_readers(ListReaders* readers) { storage_readers::readers = readers; }
ListReaders* list_readers() { return storage_readers::readers; }

std::size_t nested_lists(DisplayElement& e, DisplayList* out[2]) {
  using E = DisplayElement;
  switch (e.kind()) {
    case E::kPatternFill:
      out[0] = &std::get<E::PatternFill>(e.v).params.cell;
      return 1;
    case E::kGroup:
      out[0] = &std::get<E::Group>(e.v).content;
      return 1;
    case E::kOptionalContent:
      out[0] = &std::get<E::OptionalContent>(e.v).content;
      return 1;
    case E::kSoftMasked: {
      auto& sm = std::get<E::SoftMasked>(e.v);
      out[0] = &sm.mask;
      out[1] = &sm.content;
      return 2;
    }
    default:
      return 0;
  }
}

std::size_t nested_lists(const DisplayElement& e, const DisplayList* out[2]) {
  DisplayList* tmp[2];
  const std::size_t n = nested_lists(const_cast<DisplayElement&>(e), tmp);
  for (std::size_t i = 0; i < n; ++i) out[i] = tmp[i];
  return n;
}

static_assert(std::is_nothrow_move_constructible_v<DisplayElement::Variant> &&
              std::is_nothrow_move_assignable_v<DisplayElement::Variant>);

DisplayElement::DisplayElement(const DisplayElement& other) = default;
DisplayElement::DisplayElement(DisplayElement&& other) noexcept = default;
// Through a copy: the variant's own copy assignment would be made for every
// pair of kinds.
DisplayElement& DisplayElement::operator=(const DisplayElement& other) {
  if (this != &other) *this = DisplayElement(other);
  return *this;
}
DisplayElement& DisplayElement::operator=(DisplayElement&& other) noexcept = default;

DisplayList::DisplayList() = default;

DisplayList::DisplayList(const DisplayList& other) { copy_into(other, *this); }

DisplayList::DisplayList(DisplayList&& other) noexcept
    : elements(std::move(other.elements)), color_mode(other.color_mode) {
  other.elements.clear();
}

DisplayList& DisplayList::operator=(const DisplayList& other) {
  if (this != &other) {
    DisplayList tmp(other);
    *this = std::move(tmp);
  }
  return *this;
}

DisplayList& DisplayList::operator=(DisplayList&& other) noexcept {
  if (this != &other) {
    storage_readers::going(elements, 0);
    std::vector<DisplayElement> old = std::move(elements);
    elements = std::move(other.elements);
    other.elements.clear();
    color_mode = other.color_mode;
    if (has_nested(old)) destroy_flat(std::move(old));
  }
  return *this;
}

DisplayList::~DisplayList() {
  storage_readers::going(elements, 0);
  if (kept_storage::worth_keeping(elements)) {
    clear();
    kept_storage::keep(std::move(elements));
    return;
  }
  if (has_nested(elements)) destroy_flat(std::move(elements));
}

void DisplayList::reserve(std::size_t count) {
  if (elements.capacity() >= count) return;
  if (elements.empty() && kept_storage::take(elements, count)) return;
  storage_readers::adding(elements, count - elements.size(), [&] { elements.reserve(count); });
}

void DisplayList::push(DisplayElement&& e) {
  storage_readers::adding(elements, 1, [&] { elements.push_back(std::move(e)); });
}
void DisplayList::push(const DisplayElement& e) {
  storage_readers::adding(elements, 1, [&] { elements.push_back(e); });
}

void DisplayList::push_copies(std::span<const DisplayElement> run) {
  // Copied out first: the run may be in this list's storage, which growing
  // moves. No reserve: one to the exact size would grow the storage again
  // at every call, and a run of cached glyphs calls once a glyph.
  std::vector<DisplayElement> copies = copy_elements(run);
  storage_readers::adding(elements, copies.size(), [&] {
    for (DisplayElement& e : copies) elements.push_back(std::move(e));
  });
}

template <class Kind>
  requires(std::is_same_v<Kind, std::remove_cvref_t<Kind>> && !std::is_same_v<Kind, DisplayElement>)
void DisplayList::push(Kind&& kind) {
  storage_readers::adding(elements, 1, [&] { elements.emplace_back(std::move(kind)); });
}

#define VORN_PUSH_KIND(K) template void DisplayList::push<DisplayElement::K>(DisplayElement::K&&);
VORN_DISPLAY_ELEMENT_KINDS(VORN_PUSH_KIND)
#undef VORN_PUSH_KIND

void DisplayList::clear() {
  // Detach first so the list reads as empty while the elements go; then
  // hand the storage back so its capacity is kept.
  storage_readers::going(elements, 0);
  std::vector<DisplayElement> old = std::move(elements);
  elements.clear();
  if (has_nested(old)) {
    // Nested parts go first, flat; the outer storage is then cleared in
    // place so its capacity survives.
    for (DisplayElement& e : old) {
      DisplayList* nl[2];
      const std::size_t n = nested_lists(e, nl);
      for (std::size_t i = 0; i < n; ++i) destroy_flat(std::move(nl[i]->elements));
    }
  }
  old.clear();
  elements = std::move(old);
}

DisplayList DisplayList::split_off(std::size_t at) {
  if (at > elements.size()) caller_error("DisplayList::split_off index beyond length");
  storage_readers::going(elements, at);
  DisplayList tail;
  tail.elements.reserve(elements.size() - at);
  for (std::size_t i = at; i < elements.size(); ++i) tail.elements.push_back(std::move(elements[i]));
  elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(at), elements.end());
  return tail;
}

std::size_t DisplayList::length() const { return elements.size(); }

std::span<const DisplayElement> DisplayList::elements_from(std::size_t i) const {
  if (i > elements.size()) caller_error("DisplayList::elements_from index beyond length");
  return std::span<const DisplayElement>(elements).subspan(i);
}

std::vector<DisplayElement> copy_elements(std::span<const DisplayElement> src) {
  std::vector<DisplayElement> out;
  out.reserve(src.size());
  for (const DisplayElement& e : src) out.push_back(e);
  return out;
}

std::shared_ptr<const GlyphMap> GlyphMap::shared(const std::array<double, 4>& linear, double units_per_em,
                                                 bool places_path) {
  const GlyphMap wanted{linear,
                       {static_cast<float>(linear[0]), static_cast<float>(linear[1]), static_cast<float>(linear[2]),
                        static_cast<float>(linear[3])},
                       static_cast<float>(units_per_em),
                       places_path};
  // The maps made last on this thread, the latest first: a page's text
  // goes back and forth between a few sizes (headings, body, notes).
  constexpr std::size_t kKept = 8;
  thread_local std::array<std::shared_ptr<const GlyphMap>, kKept> kept;
  // Compared bit for bit: a map of -0 or NaN entries is a map of its own.
  const auto same = [&wanted](const GlyphMap& m) {
    return std::memcmp(m.linear.data(), wanted.linear.data(), sizeof wanted.linear) == 0 &&
           std::bit_cast<std::uint32_t>(m.units_per_em) == std::bit_cast<std::uint32_t>(wanted.units_per_em) &&
           m.places_path == wanted.places_path;
  };
  std::size_t at = 0;
  while (at < kKept && !(kept[at] && same(*kept[at]))) ++at;
  std::shared_ptr<const GlyphMap> found = at < kKept ? std::move(kept[at]) : std::make_shared<const GlyphMap>(wanted);
  for (std::size_t k = std::min(at, kKept - 1); k > 0; --k) kept[k] = std::move(kept[k - 1]);
  kept[0] = found;
  return found;
}

PsPath GlyphPlacement::placed_outline() const {
  if (!outline || !map) return {};
  return vorn_geometry::map_path_points(*outline, [this](double x, double y, double& px, double& py) {
    place(x, y, px, py);
  });
}

FillPath::FillPath(const DisplayElement::Fill& fill) : path_(&fill.path) {
  if (!fill.glyph.places_path()) return;
  placed_ = fill.glyph.placed_outline();
  path_ = &placed_;
}

PsPath& held_path(DisplayElement::Fill& fill) {
  GlyphPlacement& glyph = fill.glyph;
  if (glyph.places_path()) {
    fill.path = glyph.placed_outline();
    glyph.map = GlyphMap::shared(glyph.map->linear, glyph.map->units_per_em, false);
    glyph.origin = {0.0, 0.0};
  }
  return fill.path;
}

bool OcgVisibility::default_visible() const {
  return std::visit([](const auto& x) { return x.default_visible; }, v);
}

}  // namespace vorn_graphics
