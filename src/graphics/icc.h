#pragma once
// Colour management of a run: the ICC profiles met so far (keyed by the
// SHA-256 of their bytes), one set of transforms per profile, the profile
// that stands for the CMYK device, and caches of converted colours.
//
// Every forward transform ends in sRGB. A CMYK source profile is baked into a
// 17^4 table of sRGB bytes so that CMYK colours and images are sampled from
// memory rather than through the colour engine; the table is made when the
// first CMYK colour is converted, once per process.
//
// The run's CMYK profile is loaded at every start, and most runs never
// convert a CMYK colour: loading only parses it (so that a bad profile is
// reported at once), and its key, transforms and table are made when it is
// first asked for.
//
// Threading: the cache has no locks. Registration, the setters and the
// conversions that fill the colour caches need exclusive access; the const
// conversions only read and may be called on one cache from several threads
// at once (the raster device's band workers do). The registration of a
// loaded CMYK profile, made by whichever of them needs it first, is the one
// exception and is safe from any thread.
//
// The colour engine stays behind this header: profiles are opaque
// `EngineProfile`s and transforms are `Executor8` / `ExecutorF64` objects.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graphics/color.h"
#include "graphics/shared_types.h"

namespace vorn_graphics {

using ProfileKey = ProfileKeyBytes;

// The colour engine's numbering. The paint records carry another one
// (PaintIntent in graphics/paint_records.h); convert with icc_intent_from_paint.
enum class IccIntent : std::uint8_t {
  Perceptual = 0,
  RelativeColorimetric = 1,
  Saturation = 2,
  AbsoluteColorimetric = 3,
};

// Paint-record byte (0 relative, 1 absolute, 2 perceptual, 3 saturation) to
// the cache's numbering; unknown bytes count as the default, relative.
IccIntent icc_intent_from_paint(std::uint8_t paint_intent);
// "Perceptual", "RelativeColorimetric", "Saturation", "AbsoluteColorimetric".
const char* icc_intent_name(IccIntent intent);

// Black-point compensation setting; on and auto act alike.
enum class BpcMode : std::uint8_t { Off = 0, On = 1, Auto = 2 };

// Success, or the engine's error text.
using EngineResult = std::expected<void, std::string>;

// A colour transform over interleaved 8-bit samples. Shared by reference
// count and called from several threads at once: implementations hold no
// mutable state.
class Executor8 {
 public:
  virtual ~Executor8() = default;
  virtual EngineResult run_u8(std::span<const std::uint8_t> src,
                              std::span<std::uint8_t> dst) const = 0;
};

// The same over interleaved 64-bit floats in [0,1].
class ExecutorF64 {
 public:
  virtual ~ExecutorF64() = default;
  virtual EngineResult run_f64(std::span<const double> src, std::span<double> dst) const = 0;
};

using SharedExecutor8 = std::shared_ptr<const Executor8>;
using SharedExecutorF64 = std::shared_ptr<const ExecutorF64>;

// Applied to D50 XYZ: X' = scale[0] X + offset[0], and so on.
struct BpcParams {
  std::array<double, 3> scale{1, 1, 1};
  std::array<double, 3> offset{0, 0, 0};
  bool operator==(const BpcParams&) const = default;
};

// A baked CMYK -> sRGB table: grid^4 entries of three bytes, cyan fastest,
// black slowest.
struct Clut4 {
  std::shared_ptr<const Bytes> data;
  std::uint8_t grid = 0;

  static Clut4 from_baked(Bytes data, std::uint8_t grid);
};

// A parsed profile of the colour engine (defined in a private header).
struct EngineProfile;
using SharedProfile = std::shared_ptr<EngineProfile>;

struct LabToCmykSampler;
class HandRolledChainStage1Rgb;
using SharedLabToCmyk = std::shared_ptr<const LabToCmykSampler>;
using SharedChainStage1 = std::shared_ptr<const HandRolledChainStage1Rgb>;

// What baking a CMYK profile gives: the table, and the compensation that
// the fallback bake applies after the engine's transforms (kept even when
// the table failed).
struct CmykBakeResult {
  std::optional<Clut4> table;
  std::optional<BpcParams> bpc;
};

// One CMYK profile's bake (defined in icc.cpp). Baking costs far more than
// parsing, so it is put off until a CMYK colour is first converted, and done
// once per process for each profile and compensation setting: every cache
// that registers the same bytes shares the one result, read-only, on any
// thread.
struct CmykBake;
// The result, baked by the first caller; thread-safe.
const CmykBakeResult& cmyk_bake_result(const CmykBake& bake);

// A field of a deferred bake, read like an optional: testing or reading it
// bakes. Empty (and never baking) for profiles that have no table.
template <class T, std::optional<T> CmykBakeResult::*Field>
class BakedField {
 public:
  BakedField() = default;
  explicit BakedField(std::shared_ptr<const CmykBake> bake) : bake_(std::move(bake)) {}
  const T* get() const {
    if (!bake_) return nullptr;
    const std::optional<T>& v = cmyk_bake_result(*bake_).*Field;
    return v ? &*v : nullptr;
  }
  explicit operator bool() const { return get() != nullptr; }
  // The bake behind the field, without baking; null when it has none.
  const std::shared_ptr<const CmykBake>& bake() const { return bake_; }
  const T* operator->() const { return get(); }
  const T& operator*() const { return *get(); }

 private:
  std::shared_ptr<const CmykBake> bake_;
};

// The transforms of one registered profile.
struct CachedTransform {
  // Applied after the engine's transforms.
  BakedField<BpcParams, &CmykBakeResult::bpc> bpc;
  SharedExecutor8 transform_8bit;  // n channels in, RGB out
  SharedExecutorF64 transform_f64;
  std::array<SharedExecutor8, 4> intent_8bit;  // output-intent chains, by IccIntent
  std::array<SharedExecutorF64, 4> intent_f64;
  std::array<SharedChainStage1, 4> oi_stage1;
  BakedField<Clut4, &CmykBakeResult::table> clut;
  std::uint32_t channels = 0;  // 1, 3 or 4
  bool is_lab = false;
};

// A CMYK profile loaded into a cache whose registration is put off until it
// is first needed (defined in icc.cpp); shared by the cache's copies.
struct DeferredCmykProfile;
// The sRGB -> CMYK transform and the Lab -> CMYK samplers of the run's CMYK
// profile, made on first use (defined in icc.cpp).
struct CmykConversionsOnDemand;

struct IccCacheOptions {
  std::optional<Bytes> cmyk_profile;
  BpcMode bpc_mode = BpcMode::Auto;
};

// Any hash of the keys serves; the digest's first bytes are already uniform.
struct ProfileKeyHash {
  std::size_t operator()(const ProfileKey& key) const noexcept;
};

struct ColorCacheKey {
  std::uint64_t tag = 0;  // first eight key bytes, little-endian
  std::array<std::uint16_t, 4> q{};
  bool operator==(const ColorCacheKey&) const = default;
};
struct IntentColorCacheKey {
  std::uint64_t tag = 0;
  std::array<std::uint16_t, 4> q{};
  std::uint8_t intent = 0;
  bool operator==(const IntentColorCacheKey&) const = default;
};
struct ColorCacheKeyHash {
  std::size_t operator()(const ColorCacheKey& k) const noexcept;
  std::size_t operator()(const IntentColorCacheKey& k) const noexcept;
};

// The converted colours of one cache: a table of open addressing, half full
// at the most, that grows by doubling, with a byte a slot beside it that
// tells an empty slot (0) from the keys' fingerprints. A page whose colours
// are nearly all new (a function shading sampled at every device pixel)
// looks up a colour per pixel and finds none: the search then reads the
// small array of bytes and seldom the slots, where a node-based map spent
// most of such a page on the lookups themselves.
template <class Key>
class ColorMemo {
 public:
  const Rgb* find(const Key& key) const noexcept {
    if (slots_.empty()) return nullptr;
    const std::size_t hash = ColorCacheKeyHash{}(key);
    const std::uint8_t print = fingerprint(hash);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask; marks_[i] != 0; i = (i + 1) & mask)
      if (marks_[i] == print && slots_[i].key == key) return &slots_[i].value;
    return nullptr;
  }
  // Stores `value` under a key not yet held; a key held keeps its value.
  void emplace(const Key& key, const Rgb& value) {
    if (find(key)) return;
    (*this)[key] = value;
  }
  Rgb& operator[](const Key& key) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    const std::size_t hash = ColorCacheKeyHash{}(key);
    const std::uint8_t print = fingerprint(hash);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    for (; marks_[i] != 0; i = (i + 1) & mask)
      if (marks_[i] == print && slots_[i].key == key) return slots_[i].value;
    marks_[i] = print;
    slots_[i] = Slot{key, Rgb{}};
    ++size_;
    return slots_[i].value;
  }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // The same keys with the same colours, wherever they lie.
  bool operator==(const ColorMemo& other) const {
    if (size_ != other.size_) return false;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (marks_[i] == 0) continue;
      const Rgb* there = other.find(slots_[i].key);
      if (!there || *there != slots_[i].value) return false;
    }
    return true;
  }

 private:
  struct Slot {
    Key key;
    Rgb value;
  };
  // 1 to 255, from the bits of the hash that do not choose the slot.
  static std::uint8_t fingerprint(std::size_t hash) noexcept {
    return static_cast<std::uint8_t>(1 + (hash >> 56) % 255);
  }
  void grow() {
    std::vector<Slot> old_slots = std::move(slots_);
    std::vector<std::uint8_t> old_marks = std::move(marks_);
    const std::size_t capacity = old_slots.empty() ? 256 : old_slots.size() * 2;
    slots_.assign(capacity, Slot{});
    marks_.assign(capacity, 0);
    size_ = 0;
    for (std::size_t i = 0; i < old_slots.size(); ++i)
      if (old_marks[i] != 0) (*this)[old_slots[i].key] = old_slots[i].value;
  }
  std::vector<Slot> slots_;
  std::vector<std::uint8_t> marks_;
  std::size_t size_ = 0;
};

// Where the system CMYK profile is looked for: whole files tried in order,
// then the matches of a file-name pattern in the matcher's order.
struct SystemProfileCandidates {
  std::vector<std::string> files;
  std::string pattern;

  // The operating system's well-known CMYK profiles, below
  // /usr/share/color/icc.
  static const SystemProfileCandidates& standard();
  // The same files below another colour-profile folder.
  static SystemProfileCandidates below(std::string_view folder);
  // The folder VORN_ICC_PROFILE_DIR names in place of the system's (set
  // but empty: no folder, no candidate), else standard().
  static SystemProfileCandidates from_environment();
};

// Upper bound of each colour cache; past it new results are not stored.
inline constexpr std::size_t kColorCacheLimit = 65536;

class IccCache {
 public:
  // No CMYK profile, compensation auto.
  IccCache();
  static IccCache new_with_options(IccCacheOptions options);

  // Copying clones: copies of the maps (cached colours included), everything
  // shared by reference count shared, the sRGB profile left to be made again
  // when needed. The two caches are independent afterwards.
  IccCache(const IccCache& other);
  IccCache& operator=(const IccCache& other);
  IccCache(IccCache&&) noexcept;
  IccCache& operator=(IccCache&&) noexcept;
  ~IccCache();
  IccCache clone() const { return *this; }

  // ---- construction and state ----

  // Makes the bytes the run's CMYK profile when they register; answers
  // whether they were taken. A CMYK profile that parses and has a forward
  // table, loaded into a cache that has no CMYK profile yet, is taken at
  // once and registered when first needed; any other profile is registered
  // now. The bytes are kept, not copied.
  [[nodiscard]] bool load_cmyk_profile(SharedBytes bytes);
  // The same over a copy of the bytes.
  void load_cmyk_profile_bytes(std::span<const std::uint8_t> bytes);
  // Sets the run's CMYK profile without parsing or registering it; `key`
  // must be hash_profile(bytes). A profile loaded before stays registered.
  void set_system_cmyk(std::span<const std::uint8_t> bytes, const ProfileKey& key);
  // Loads the first readable system CMYK profile, when it is taken, and
  // says so on standard error.
  void search_system_cmyk_profile();
  void search_system_cmyk_profile(const SystemProfileCandidates& candidates);
  // The run's CMYK profile, when it registers (a loaded profile registers
  // on the first call).
  std::optional<ProfileKey> system_cmyk_key() const;
  // A CMYK colour is about to be converted (a CMYK colour space is set, a
  // CMYK image's samples are about to be decoded): the run's CMYK profile's
  // transforms and table, when not made yet, are made beside the caller
  // through the background runner, so that they overlap what it does
  // first. Nothing without a runner, or when they are made already.
  void anticipate_cmyk_conversions() const;

  static ProfileKey hash_profile(std::span<const std::uint8_t> bytes);
  bool has_profile(const ProfileKey& key) const;
  // The transforms of a registered key; null otherwise.
  const CachedTransform* find_transform(const ProfileKey& key) const;
  // The bytes of any profile offered to registration (also a failed one);
  // null when never offered.
  SharedBytes get_profile_bytes(const ProfileKey& key) const;

  std::optional<ProfileKey> register_profile(std::span<const std::uint8_t> bytes);
  // With an expected component count, a profile of another count is refused
  // silently. A key registered before is returned at once, unchanged.
  std::optional<ProfileKey> register_profile_with_n(std::span<const std::uint8_t> bytes,
                                                    std::optional<std::uint32_t> expected);
  // Registers a parsed gray profile whose gray values pass as equal RGB.
  ProfileKey register_gray_identity(const ProfileKey& key, SharedProfile profile);

  // ---- conversions (no result when the profile, transform or table is
  // missing or the engine fails; callers fall back) ----

  // Components as the colour space gives them (Lab: L 0..100, a, b -128..127).
  std::optional<Rgb> convert_color(const ProfileKey& key, std::span<const double> values);
  // convert_color of the run's CMYK profile (none without one): the same
  // results and the same cache, with the profile found once and not by
  // its key, for the paths that convert a CMYK colour per pixel.
  std::optional<Rgb> convert_system_cmyk(const std::array<double, 4>& cmyk);
  std::optional<Rgb> convert_color_readonly(const ProfileKey& key,
                                            std::span<const double> values) const;
  std::optional<Rgb> convert_color_with_intent(const ProfileKey& key,
                                               std::span<const double> values, IccIntent intent);
  std::optional<Rgb> convert_color_readonly_with_intent(const ProfileKey& key,
                                                        std::span<const double> values,
                                                        IccIntent intent) const;
  // Interleaved 8-bit samples, `channels` per pixel, to pixel_count x 3 RGB.
  std::optional<Bytes> convert_image_8bit(const ProfileKey& key,
                                          std::span<const std::uint8_t> samples,
                                          std::size_t pixel_count) const;
  std::optional<Bytes> convert_image_8bit_with_intent(const ProfileKey& key,
                                                      std::span<const std::uint8_t> samples,
                                                      std::size_t pixel_count,
                                                      IccIntent intent) const;
  // Through the run's CMYK profile.
  std::optional<Rgb> convert_cmyk_readonly(double c, double m, double y, double k) const;
  // sRGB -> CMYK of the run's profile; needs prepare_reverse_cmyk first.
  std::optional<Cmyk> convert_rgb_to_cmyk_readonly(double r, double g, double b) const;
  bool ensure_reverse_cmyk_transform();
  void prepare_reverse_cmyk();
  // Lets the const conversions to the CMYK profile (sRGB -> CMYK and Lab ->
  // CMYK) make what they need when first asked for, from any thread, in
  // place of prepare_reverse_cmyk and prepare_lab_to_oi_cmyk now: a page
  // that never converts to CMYK then never pays for them. The copies of
  // this cache share what is made.
  void prepare_cmyk_conversions_on_demand();
  // sRGB as the CMYK device would reproduce it.
  std::optional<Rgb> round_trip_rgb_via_cmyk(double r, double g, double b);
  void prepare_lab_to_oi_cmyk();
  std::optional<Cmyk> convert_lab_to_oi_cmyk(IccIntent intent, double l, double a,
                                             double b) const;
  // RGB of a profile registered while an output intent was active, to the
  // output-intent CMYK.
  std::optional<Cmyk> convert_to_oi_cmyk(const ProfileKey& key, std::span<const double> values,
                                         IccIntent intent) const;

  // ---- fields ----

  // Destination of every forward transform, made on the first transform:
  // a cache is built for every page, and most pages register no profile.
  // Never shared between caches, as another thread may use the other.
  SharedProfile srgb;
  EngineProfile& srgb_profile();
  // Registered profiles, except a loaded CMYK profile whose registration was
  // put off, which has a place of its own.
  std::unordered_map<ProfileKey, SharedProfile, ProfileKeyHash> profiles;
  std::unordered_map<ProfileKey, CachedTransform, ProfileKeyHash> transforms;
  ColorMemo<ColorCacheKey> color_cache;
  ColorMemo<IntentColorCacheKey> intent_color_cache;
  std::unordered_map<ProfileKey, SharedBytes, ProfileKeyHash> profile_bytes;
  // The run's CMYK profile bytes, for the devices; set when the profile is
  // taken (a loaded profile whose transforms then fail keeps them).
  SharedBytes system_cmyk_bytes;
  SharedExecutorF64 reverse_cmyk;  // sRGB -> CMYK profile, made on demand
  std::array<SharedLabToCmyk, 4> lab_to_oi;
  // Set by the PDF document while it installs an output intent: later
  // registrations then chain through the CMYK profile.
  bool output_intent_active = false;
  BpcMode bpc_mode = BpcMode::Auto;

 private:
  std::optional<ProfileKey> register_shared(std::span<const std::uint8_t> bytes, const SharedBytes& owner,
                                            std::optional<std::uint32_t> expected);
  const SharedProfile* find_profile(const ProfileKey& key) const;
  const CachedTransform* system_cmyk_transform() const;

  std::optional<ProfileKey> system_cmyk_key_;
  std::shared_ptr<const DeferredCmykProfile> deferred_cmyk_;
  std::shared_ptr<const CmykConversionsOnDemand> on_demand_;
  // The run's CMYK profile is deferred_cmyk_ rather than system_cmyk_key_.
  bool system_cmyk_deferred_ = false;
};

namespace icc {

// Starts a job beside the calling thread and answers true, or answers false
// when nothing can run beside it (a pool of one thread).
using BackgroundRunner = bool (*)(std::function<void()> job);
// The program's runner, set once at start; none by default, and then
// nothing is made beside the caller.
void set_background_runner(BackgroundRunner runner);
// Returns once every job handed to the runner has ended: the process waits
// for them before it exits.
void wait_for_background_work();

// Bytes of the first candidate file that can be read; the contents are not
// examined.
std::optional<Bytes> find_system_cmyk_profile(
    const SystemProfileCandidates& candidates = SystemProfileCandidates::from_environment());
SharedBytes find_system_cmyk_profile_bytes(
    const SystemProfileCandidates& candidates = SystemProfileCandidates::from_environment());

// Diagnostic: compares a baked table with the engine's 8-bit transform over
// pseudo-random pixels and prints one "[ICC VERIFY] " line on stderr.
void verify_clut4(std::span<const std::uint8_t> table, std::uint8_t grid,
                  const Executor8& reference, const std::optional<BpcParams>& params);

}  // namespace icc

}  // namespace vorn_graphics
