#include "graphics/paint_records.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "common/numeric.h"
#include "graphics/list_holding.h"

namespace vorn_graphics {

ColorStops::ColorStops(std::vector<ColorStop> stops) {
  if (stops.empty()) return;
  bool ordered = true;
  for (std::size_t i = 0; i < stops.size() && ordered; ++i) {
    ordered = !std::isnan(stops[i].position) && (i == 0 || stops[i - 1].position <= stops[i].position);
  }
  std::uint64_t bytes = heap_block_bytes(stops.capacity() * sizeof(ColorStop));
  for (const ColorStop& stop : stops) bytes += heap_block_bytes(stop.components.capacity() * sizeof(double));
  held_ = std::make_shared<const Held>(Held{std::move(stops), ordered, bytes});
}

ColorStops::ColorStops(std::initializer_list<ColorStop> stops) : ColorStops(std::vector<ColorStop>(stops)) {}

namespace {
namespace text_record_blocks {

// The blocks of freed text records and of their glyph parts, per thread and
// per kind: a page's records are made as it is interpreted and freed with
// its list, and the next page's take the blocks back while the cache still
// holds them, instead of a round through the allocator each (where blocks
// that live for a page among the allocations that each show makes and
// frees cost the shows their quick reuse). A kept block holds the link to
// the next. The bound keeps a thread's blocks to what a page of dense text
// needs.
constexpr std::size_t kKeptBlocks = 4096;

struct Block {
  Block* next;
};

// Blocks start on a cache line: a record then spans the fewest lines, and
// the members that freeing it reads share the first of them.
constexpr std::align_val_t kBlockAlignment{64};

// Set when the thread's blocks of a kind are given back: a block freed
// after that (by a static destroyed at exit) goes to the allocator.
template <class Record>
bool& released() {
  thread_local bool given_back = false;
  return given_back;
}

template <class Record>
struct Kept {
  static_assert(sizeof(Record) >= sizeof(Block));
  Block* first = nullptr;
  std::size_t count = 0;
  ~Kept() {
    released<Record>() = true;
    while (first != nullptr)
      ::operator delete(std::exchange(first, first->next), sizeof(Record), kBlockAlignment);
  }
};

template <class Record>
Kept<Record>& kept() {
  thread_local Kept<Record> blocks;
  return blocks;
}

template <class Record>
void* take(std::size_t size) {
  if (size != sizeof(Record)) return ::operator new(size);
  if (!released<Record>()) {
    Kept<Record>& k = kept<Record>();
    if (k.first != nullptr) {
      --k.count;
      return std::exchange(k.first, k.first->next);
    }
  }
  return ::operator new(size, kBlockAlignment);
}

template <class Record>
void give_back(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  if (size != sizeof(Record)) {
    ::operator delete(block, size);
    return;
  }
  if (!released<Record>()) {
    Kept<Record>& k = kept<Record>();
    if (k.count < kKeptBlocks) {
      k.first = new (block) Block{k.first};
      ++k.count;
      return;
    }
  }
  ::operator delete(block, size, kBlockAlignment);
}

}  // namespace text_record_blocks
}  // namespace

void* TextGlyphParts::operator new(std::size_t size) { return text_record_blocks::take<TextGlyphParts>(size); }

void TextGlyphParts::operator delete(void* block, std::size_t size) noexcept {
  text_record_blocks::give_back<TextGlyphParts>(block, size);
}

[[gnu::hot]] TextParams::TextParams() = default;

// Six cache lines at most (a block starts on one).
static_assert(sizeof(TextParams) <= 6 * 64);

TextGlyphParts& TextParams::glyph_parts_to_set() {
  if (!glyph_parts) glyph_parts.emplace();
  return *glyph_parts;
}

[[gnu::hot]] void* TextParams::operator new(std::size_t size) { return text_record_blocks::take<TextParams>(size); }

[[gnu::hot]] void TextParams::operator delete(void* block, std::size_t size) noexcept {
  text_record_blocks::give_back<TextParams>(block, size);
}

// Each space record's members, for all of its kinds. A kind added to a
// variant is made here too.
#define VORN_SPACE_MEMBERS(Space)                                                                       \
  static_assert(std::is_nothrow_move_constructible_v<Space::Variant> &&                                 \
                std::is_nothrow_move_assignable_v<Space::Variant>);                                     \
  Space::Space() = default;                                                                             \
  template <class T>                                                                                    \
    requires(!std::is_same_v<std::remove_cvref_t<T>, Space>)                                            \
  Space::Space(T&& alt) : v(std::forward<T>(alt)) {}                                                    \
  Space::Space(const Space& other) = default;                                                           \
  Space::Space(Space&& other) noexcept = default;                                                       \
  /* Through a copy: the variant's copy assignment is made for every pair of kinds. */                 \
  Space& Space::operator=(const Space& other) {                                                         \
    if (this != &other) *this = Space(other);                                                           \
    return *this;                                                                                       \
  }                                                                                                     \
  Space& Space::operator=(Space&& other) noexcept = default;                                            \
  Space::~Space() = default;
#define VORN_SPACE_KIND(Space, K) \
  template Space::Space(Space::K&&); \
  template Space::Space(Space::K&); \
  template Space::Space(const Space::K&);

VORN_SPACE_MEMBERS(ImageColorSpace)
static_assert(std::variant_size_v<ImageColorSpace::Variant> == 12);
VORN_SPACE_KIND(ImageColorSpace, DeviceGray)
VORN_SPACE_KIND(ImageColorSpace, DeviceRGB)
VORN_SPACE_KIND(ImageColorSpace, DeviceCMYK)
VORN_SPACE_KIND(ImageColorSpace, IccBased)
VORN_SPACE_KIND(ImageColorSpace, Indexed)
VORN_SPACE_KIND(ImageColorSpace, CieBasedAbc)
VORN_SPACE_KIND(ImageColorSpace, CieBasedA)
VORN_SPACE_KIND(ImageColorSpace, Lab)
VORN_SPACE_KIND(ImageColorSpace, Separation)
VORN_SPACE_KIND(ImageColorSpace, DeviceN)
VORN_SPACE_KIND(ImageColorSpace, StencilMask)
VORN_SPACE_KIND(ImageColorSpace, Rgba)

VORN_SPACE_MEMBERS(ShadingColorSpace)
static_assert(std::variant_size_v<ShadingColorSpace::Variant> == 6);
VORN_SPACE_KIND(ShadingColorSpace, DeviceGray)
VORN_SPACE_KIND(ShadingColorSpace, DeviceRGB)
VORN_SPACE_KIND(ShadingColorSpace, DeviceCMYK)
VORN_SPACE_KIND(ShadingColorSpace, IccBased)
VORN_SPACE_KIND(ShadingColorSpace, CalRGB)
VORN_SPACE_KIND(ShadingColorSpace, CalGray)
#undef VORN_SPACE_KIND
#undef VORN_SPACE_MEMBERS

namespace {
// Cell index along one axis: truncation toward zero (negative and NaN give 0,
// huge values saturate), then at most n - 2.
std::uint32_t cell_index(float p, std::uint32_t n) {
  std::uint32_t i = vorn_common::sat_cast<std::uint32_t>(p);
  const std::uint32_t last = n >= 2 ? n - 2 : 0;
  return std::min(i, last);
}
}  // namespace

void TintLookupTable::lookup_1d(float t, float out[4]) const {
  const std::uint32_t n = grid_points;
  const std::uint32_t m = std::min<std::uint32_t>(outputs, 4);
  if (m == 0) return;
  if (n < 2) {  // not a valid grid; answer the first grid point
    for (std::uint32_t k = 0; k < m; ++k) out[k] = k < samples.size() ? samples[k] : 0.0f;
    return;
  }
  const float p = t * static_cast<float>(n - 1);
  const std::uint32_t i = cell_index(p, n);
  const float f = p - static_cast<float>(i);
  const std::size_t lo = static_cast<std::size_t>(i) * m;
  const std::size_t hi = static_cast<std::size_t>(i + 1) * m;
  for (std::uint32_t k = 0; k < m; ++k) {
    const float s0 = lo + k < samples.size() ? samples[lo + k] : 0.0f;
    const float s1 = hi + k < samples.size() ? samples[hi + k] : 0.0f;
    out[k] = s0 * (1.0f - f) + s1 * f;
  }
}

void TintLookupTable::lookup_nd(std::span<const float> in, std::span<float> out) const {
  const std::uint32_t axes = std::min<std::uint32_t>(inputs, 8);
  const std::uint32_t n = grid_points;
  const std::size_t m = std::min<std::size_t>(outputs, out.size());
  std::uint32_t idx[8];
  float frac[8];
  if (n < 2) {
    for (std::size_t k = 0; k < m; ++k) out[k] = k < samples.size() ? samples[k] : 0.0f;
    return;
  }
  for (std::uint32_t a = 0; a < axes; ++a) {
    const float v = a < in.size() ? in[a] : 0.0f;
    const float p = v * static_cast<float>(n - 1);
    idx[a] = cell_index(p, n);
    frac[a] = p - static_cast<float>(idx[a]);
  }
  for (std::size_t k = 0; k < m; ++k) out[k] = 0.0f;
  const std::uint32_t corners = 1u << axes;
  for (std::uint32_t c = 0; c < corners; ++c) {
    float weight = 1.0f;
    std::size_t g = 0;
    for (std::uint32_t a = 0; a < axes; ++a) {
      const bool up = (c >> a) & 1u;
      weight *= up ? frac[a] : 1.0f - frac[a];
      g = g * n + idx[a] + (up ? 1 : 0);
    }
    for (std::size_t k = 0; k < m; ++k) {
      const std::size_t si = g * outputs + k;
      if (si < samples.size()) out[k] += weight * samples[si];
    }
  }
}

bool TransferState::has_functions() const {
  if (single) return true;
  if (per_component) {
    for (const auto& f : *per_component)
      if (f) return true;
  }
  return false;
}

std::uint8_t cmyk_channel_for_name(std::string_view name) {
  if (name == "Cyan") return kChanCyan;
  if (name == "Magenta") return kChanMagenta;
  if (name == "Yellow") return kChanYellow;
  if (name == "Black") return kChanBlack;
  if (name == "All") return kChanAll;
  return 0;
}

std::optional<Cmyk> separation_process_inks(std::uint8_t mask, double tint) {
  const double t = vorn_common::clamp01(tint);
  switch (mask) {
    case kChanCyan: return Cmyk{t, 0, 0, 0};
    case kChanMagenta: return Cmyk{0, t, 0, 0};
    case kChanYellow: return Cmyk{0, 0, t, 0};
    case kChanBlack: return Cmyk{0, 0, 0, t};
    case 0: return Cmyk{0, 0, 0, 0};
    default: return std::nullopt;
  }
}

void DeviceNProcessInks::add(std::uint8_t mask, double tint) {
  const double left = 1 - vorn_common::clamp01(tint);
  for (int k = 0; k < 4; ++k)
    if (mask == kChanAll || mask == (1u << k)) left_[k] *= left;
}

std::uint32_t image_component_count(const ImageColorSpace& space) {
  switch (space.kind()) {
    case 1: case 5: case 7: return 3;
    case 2: case 11: return 4;
    case 3: return std::get<ImageColorSpace::IccBased>(space.v).n;
    case 9: {
      const auto& t = std::get<ImageColorSpace::DeviceN>(space.v).tint;
      return t ? t->inputs : 1;
    }
    default: return 1;
  }
}

}  // namespace vorn_graphics
