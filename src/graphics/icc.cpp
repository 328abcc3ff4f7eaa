#include "graphics/icc.h"

#include <glob.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <unordered_map>

#include "codecs/sha256.h"
#include "common/numeric.h"
#include "graphics/icc_bpc.h"
#include "graphics/icc_engine.h"
#include "graphics/icc_executors.h"
#include "graphics/icc_perceptual.h"

namespace vorn_graphics {

namespace {

namespace engine = icc::engine;

constexpr std::uint8_t kBakeGrid = 17;

// Default transforms try the intents in this order; the first the engine
// accepts is used.
constexpr IccIntent kForwardOrder[] = {IccIntent::Perceptual, IccIntent::RelativeColorimetric,
                                       IccIntent::AbsoluteColorimetric, IccIntent::Saturation};
// The reverse sRGB -> CMYK transform prefers relative colorimetric.
constexpr IccIntent kReverseOrder[] = {IccIntent::RelativeColorimetric, IccIntent::Perceptual,
                                       IccIntent::AbsoluteColorimetric, IccIntent::Saturation};

// One line on standard error, written at once so that lines of several
// threads do not interleave.
void note(const std::string& text) {
  std::string line = text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::uint64_t profile_tag(const ProfileKey& key) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | key[i];
  return v;
}

std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

std::size_t intent_slot(IccIntent intent) {
  const auto v = static_cast<std::size_t>(intent);
  return v < 4 ? v : 0;
}

// The n components of a colour as the profile's transforms take them.
struct Normalised {
  std::array<double, 4> c{};
  std::uint32_t n = 0;
};

Normalised normalise(const CachedTransform& ct, std::span<const double> values) {
  Normalised out;
  out.n = std::min<std::uint32_t>(ct.channels, 4);
  for (std::uint32_t i = 0; i < out.n; ++i) {
    double v = i < values.size() ? values[i] : 0.0;
    if (ct.is_lab) v = i == 0 ? v / 100.0 : (v + 128.0) / 255.0;
    out.c[i] = vorn_common::clamp01(v);
  }
  return out;
}

std::array<std::uint16_t, 4> quantise(const Normalised& v) {
  std::array<std::uint16_t, 4> q{};
  for (std::uint32_t i = 0; i < v.n; ++i) {
    // Components are already in [0,1]: round half up by truncation, which
    // is exact and stays out of the maths library on this hot path.
    const double x = v.c[i] * 65535.0;
    std::uint32_t r = static_cast<std::uint32_t>(x);
    if (x - r >= 0.5) ++r;
    q[i] = static_cast<std::uint16_t>(std::min<std::uint32_t>(r, 65535));
  }
  return q;
}

// A CMYK colour from the entries of the profile's table while the table is
// being baked beside the caller; none once it is baked, or when it is not
// being baked beside (the caller then bakes it, or waits for it).
std::optional<Rgb> single_before_baked(const CachedTransform& ct, const std::array<double, 4>& cmyk);

std::optional<Rgb> compute(const CachedTransform& ct, const ExecutorF64* transform,
                           const Normalised& v) {
  if (v.n == 4)
    if (auto rgb = single_before_baked(ct, v.c)) return rgb;
  if (v.n == 4 && ct.clut) {
    return icc::sample_clut4_single_f64(*ct.clut->data, ct.clut->grid, v.c[0], v.c[1], v.c[2],
                                        v.c[3]);
  }
  if (!transform) return std::nullopt;
  double out[3] = {0, 0, 0};
  if (!transform->run_f64(std::span<const double>(v.c.data(), v.n), out)) return std::nullopt;
  Rgb rgb{out[0], out[1], out[2]};
  if (ct.bpc) rgb = icc::bpc::apply_bpc_f64(rgb, *ct.bpc);
  for (double& c : rgb) c = vorn_common::clamp01(c);
  return rgb;
}

std::optional<Bytes> run_image(const CachedTransform& ct, const Executor8* transform,
                               std::span<const std::uint8_t> samples, std::size_t pixel_count,
                               const std::string& failure_prefix) {
  const std::size_t n = ct.channels;
  if (n == 0 || pixel_count > samples.size() / n) return std::nullopt;
  const auto used = samples.first(pixel_count * n);
  if (ct.clut) return icc::apply_clut4_cmyk_to_rgb(*ct.clut->data, ct.clut->grid, used, pixel_count);
  if (!transform) return std::nullopt;
  Bytes out(pixel_count * 3);
  if (auto r = transform->run_u8(used, out); !r) {
    note(failure_prefix + r.error());
    return std::nullopt;
  }
  if (ct.bpc) icc::bpc::apply_bpc_bytes(out, *ct.bpc);
  return out;
}

std::optional<Bytes> read_whole_file(const std::string& path) {
  std::error_code ec;
  // A fifo or device among the candidates would block or never end.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  // In one piece: the system profile is read at every start, and byte by
  // byte a profile of 170 KB took 3.5 M instructions.
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  Bytes data(static_cast<std::size_t>(size));
  in.seekg(0, std::ios::beg);
  in.read(reinterpret_cast<char*>(data.data()), size);
  if (in.bad()) return std::nullopt;
  // (A file cut short meanwhile gives what it still holds.)
  data.resize(static_cast<std::size_t>(in.gcount()));
  return data;
}

}  // namespace

// ---- the deferred CMYK bake ----

struct CmykBake {
  SharedBytes bytes;
  bool compensate = false;
  mutable std::once_flag once;
  mutable CmykBakeResult result;
  mutable std::atomic<bool> done{false};  // result holds the bake
  // Whether it is baked beside: kNotAsked, kBeside, or kRefused when the
  // runner could not take it (it is then baked by whoever needs it).
  mutable std::atomic<int> beside{0};
  // The table's entries one by one, for single colours converted
  // meanwhile, and those made so far (at most the table's).
  mutable std::once_flag points_once;
  mutable std::unique_ptr<const icc::TablePoints> points;
  mutable std::mutex made_mutex;
  mutable std::unordered_map<std::size_t, std::optional<std::array<std::uint8_t, 3>>> made;
};

namespace {
namespace bake_beside {
constexpr int kNotAsked = 0, kBeside = 1, kRefused = 2;
}  // namespace bake_beside
}  // namespace

namespace {

// The bake parses its own copy of the profile, so that it never shares an
// engine object with a cache that may be using it on another thread.
void run_cmyk_bake(const CmykBake& bake) {
  auto parsed = engine::parse_profile(*bake.bytes);
  if (!parsed) return;
  EngineProfile& profile = **parsed;
  std::optional<Clut4> table = icc::perceptual::bake_clut4_perceptual(profile, kBakeGrid, bake.compensate);
  SharedExecutor8 transform;
  if (!table || std::getenv("VORN_ICC_VERIFY")) {
    const SharedProfile srgb = engine::create_srgb();
    transform = engine::make_transform_u8(profile, 4, *srgb, 3, kForwardOrder);
  }
  if (!table && transform) {
    auto baked = icc::bake_clut4_from_transform(bake.compensate, *transform);
    bake.result.bpc = baked.bpc;
    table = std::move(baked.table);
  }
  bake.result.table = std::move(table);
  if (bake.result.table && transform && std::getenv("VORN_ICC_VERIFY")) {
    icc::verify_clut4(*bake.result.table->data, bake.result.table->grid, *transform, bake.result.bpc);
  }
}

// The table's entries as run_cmyk_bake makes them, from a parse of their own.
void make_table_points(const CmykBake& bake) {
  auto parsed = engine::parse_profile(*bake.bytes);
  if (!parsed) return;
  EngineProfile& profile = **parsed;
  bake.points = icc::perceptual::perceptual_table_points(profile, kBakeGrid, bake.compensate);
  if (bake.points) return;
  const SharedProfile srgb = engine::create_srgb();
  bake.points = icc::transform_table_points(bake.compensate, engine::make_transform_u8(profile, 4, *srgb, 3, kForwardOrder));
}

struct CmykBakeRegistry {
  std::mutex mutex;
  // Weak, so that a profile's table goes when the last cache using it goes.
  std::unordered_map<ProfileKey, std::weak_ptr<const CmykBake>, ProfileKeyHash> by_key[2];
};

CmykBakeRegistry& cmyk_bake_registry() {
  static CmykBakeRegistry registry;
  return registry;
}

std::shared_ptr<const CmykBake> shared_cmyk_bake(const ProfileKey& key, const SharedBytes& bytes,
                                                 bool compensate) {
  CmykBakeRegistry& reg = cmyk_bake_registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  auto& map = reg.by_key[compensate ? 1 : 0];
  if (auto it = map.find(key); it != map.end()) {
    if (auto live = it->second.lock()) return live;
  }
  std::erase_if(map, [](const auto& entry) { return entry.second.expired(); });
  auto bake = std::make_shared<CmykBake>();
  bake->bytes = bytes;
  bake->compensate = compensate;
  map.insert_or_assign(key, bake);
  return bake;
}

}  // namespace

const CmykBakeResult& cmyk_bake_result(const CmykBake& bake) {
  std::call_once(bake.once, [&] {
    run_cmyk_bake(bake);
    bake.done.store(true, std::memory_order_release);
  });
  return bake.result;
}

namespace {

// The profile's two forward transforms into sRGB; on failure, which one the
// engine refused ("8-bit" or "f64").
const char* make_forward_transforms(EngineProfile& profile, EngineProfile& srgb, CachedTransform& ct) {
  ct.transform_8bit = engine::make_transform_u8(profile, ct.channels, srgb, 3, kForwardOrder);
  if (!ct.transform_8bit) return "8-bit";
  ct.transform_f64 = engine::make_transform_f64(profile, ct.channels, srgb, 3, kForwardOrder);
  if (!ct.transform_f64) return "f64";
  return nullptr;
}

// A profile's 8-bit transform into sRGB, made by its first run, on
// whichever thread that is.
class TransformMadeOnFirstUse final : public Executor8 {
 public:
  TransformMadeOnFirstUse(SharedProfile profile, std::uint32_t channels)
      : profile_(std::move(profile)), channels_(channels) {}
  EngineResult run_u8(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) const override {
    std::call_once(once_, [&] {
      const SharedProfile srgb = engine::create_srgb();
      made_ = engine::make_transform_u8(*profile_, channels_, *srgb, 3, kForwardOrder);
    });
    if (!made_) return std::unexpected(std::string("the engine makes no 8-bit transform of the profile"));
    return made_->run_u8(src, dst);
  }

 private:
  SharedProfile profile_;
  std::uint32_t channels_;
  mutable std::once_flag once_;
  mutable SharedExecutor8 made_;
};

std::string transform_failure(const char* which, const std::string& space_name) {
  return std::string("[ICC] Failed to create ") + which + " transform (cs=" + space_name + ")";
}

void attach_cmyk_bake(CachedTransform& ct, const ProfileKey& key, const SharedBytes& bytes, BpcMode mode) {
  std::shared_ptr<const CmykBake> bake = shared_cmyk_bake(key, bytes, mode != BpcMode::Off);
  ct.clut = decltype(ct.clut)(bake);
  ct.bpc = decltype(ct.bpc)(bake);
}

}  // namespace

// ---- the deferred CMYK registration ----

// What registering the profile in the cache that loaded it makes, made by
// the first caller that needs it. The cache had no CMYK profile and no
// output intent then, so the registration depends on nothing but the
// bytes and the compensation setting, and is the same whenever it is made.
struct DeferredCmykProfile {
  SharedBytes bytes;
  SharedProfile profile;  // parsed when loaded
  BpcMode bpc_mode = BpcMode::Auto;
  mutable std::once_flag key_once;
  mutable ProfileKey key{};
  mutable std::once_flag registration_once;
  mutable std::optional<CachedTransform> registration;  // none when the engine refused
  // Where the registration came from, kept while this profile is.
  mutable std::shared_ptr<const void> shared_registration;
  // Whether anticipate_cmyk_conversions has handed it to the runner.
  mutable std::atomic<bool> anticipated{false};
};

namespace {

// The key of the bytes a deferred profile holds. The raster device loads
// the same bytes (the profile of the command line) into a fresh cache for
// every page; they are hashed once, which for a profile of a megabyte is
// a good part of a light page.
ProfileKey deferred_bytes_key(const SharedBytes& bytes) {
  struct Last {
    std::mutex mutex;
    SharedBytes bytes;  // kept, so that the address names these bytes only
    ProfileKey key{};
  };
  static Last last;
  // Hashed under the lock: a thread asking for the same bytes meanwhile (the
  // raster device makes its cache beside the interpreter) waits for this
  // key instead of hashing them too.
  const std::lock_guard<std::mutex> lock(last.mutex);
  if (last.bytes == bytes) return last.key;
  last.key = IccCache::hash_profile(*bytes);
  last.bytes = bytes;
  return last.key;
}

const ProfileKey& deferred_key(const DeferredCmykProfile& d) {
  std::call_once(d.key_once, [&] { d.key = deferred_bytes_key(d.bytes); });
  return d.key;
}

// The transforms of one profile's bytes under one compensation setting,
// made once for every cache that loads those bytes: the raster device's
// cache and the interpreter's both register the run's CMYK profile, the
// second while a page waits for its first CMYK colour. The engine's
// transforms are used from every band's thread already.
struct SharedRegistration {
  std::once_flag once;
  std::optional<CachedTransform> made;
  std::string failure;  // the engine's refusal, noted by every cache
};

std::shared_ptr<SharedRegistration> shared_registration(const ProfileKey& key, BpcMode mode) {
  struct Registry {
    std::mutex mutex;
    // Weak, so that the transforms go when the last cache using them goes.
    std::map<std::pair<ProfileKey, BpcMode>, std::weak_ptr<SharedRegistration>> by_key;
  };
  static Registry registry;
  const std::lock_guard<std::mutex> lock(registry.mutex);
  if (auto it = registry.by_key.find({key, mode}); it != registry.by_key.end()) {
    if (auto live = it->second.lock()) return live;
  }
  std::erase_if(registry.by_key, [](const auto& entry) { return entry.second.expired(); });
  auto made = std::make_shared<SharedRegistration>();
  registry.by_key.insert_or_assign({key, mode}, made);
  return made;
}

const CachedTransform* deferred_registration(const DeferredCmykProfile& d) {
  std::call_once(d.registration_once, [&] {
    const ProfileKey& key = deferred_key(d);
    std::shared_ptr<SharedRegistration> shared = shared_registration(key, d.bpc_mode);
    std::call_once(shared->once, [&] {
      // An sRGB profile of its own: the loading cache's may be in use on
      // another thread.
      const SharedProfile srgb = engine::create_srgb();
      CachedTransform ct;
      ct.channels = 4;
      // Only the 64-bit transform now: making the engine's 8-bit one costs
      // five times as much (it samples the profile over a grid), and with
      // the table baked nothing runs it.
      ct.transform_f64 = engine::make_transform_f64(*d.profile, 4, *srgb, 3, kForwardOrder);
      if (!ct.transform_f64) {
        shared->failure = transform_failure("f64", engine::color_space_name(cmsSigCmykData));
        return;
      }
      ct.transform_8bit = std::make_shared<const TransformMadeOnFirstUse>(d.profile, 4);
      attach_cmyk_bake(ct, key, d.bytes, d.bpc_mode);
      shared->made = std::move(ct);
    });
    if (!shared->failure.empty()) note(shared->failure);
    if (shared->made) d.registration = *shared->made;
    d.shared_registration = std::move(shared);
  });
  return d.registration ? &*d.registration : nullptr;
}

// The profile when it may wait for its registration: a CMYK profile that
// parses and that the engine can take as a source (so that registering it
// now would print nothing). Anything else is registered at once, to print
// its message when it is loaded. Parsed in place: the profile shares the
// loaded bytes.
SharedProfile deferrable_cmyk_profile(const SharedBytes& bytes) {
  auto parsed = engine::parse_profile_in_place(bytes);
  if (!parsed) return nullptr;
  const SharedProfile& profile = *parsed;
  if (profile->color_space() != cmsSigCmykData) return nullptr;
  if (!engine::usable_as_source(*profile, kForwardOrder)) return nullptr;
  return profile;
}

bool same_bytes(const Bytes& a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

// ---- conversions to the CMYK profile, made on demand ----

// Made by whichever band first converts to CMYK; a page that never does
// (most pages) never makes them.
struct CmykConversionsOnDemand {
  // The run's CMYK profile: a deferred one, or the parsed profile of a key
  // registered at once.
  std::shared_ptr<const DeferredCmykProfile> deferred;
  SharedProfile profile;
  mutable std::once_flag reverse_once;
  mutable SharedExecutorF64 reverse;
  mutable std::once_flag lab_once;
  mutable std::array<SharedLabToCmyk, 4> lab_to_oi;
};

namespace {

// The profile the conversions are made from, once it registers.
EngineProfile* on_demand_profile(const CmykConversionsOnDemand& d) {
  if (!d.deferred) return d.profile.get();
  return deferred_registration(*d.deferred) ? d.deferred->profile.get() : nullptr;
}

const SharedExecutorF64& on_demand_reverse(const CmykConversionsOnDemand& d) {
  std::call_once(d.reverse_once, [&] {
    EngineProfile* profile = on_demand_profile(d);
    if (!profile) return;
    // An sRGB profile of its own: a cache's may be in use on another thread.
    const SharedProfile srgb = engine::create_srgb();
    d.reverse = engine::make_transform_f64(*srgb, 3, *profile, 4, kReverseOrder);
  });
  return d.reverse;
}

const std::array<SharedLabToCmyk, 4>& on_demand_lab_to_oi(const CmykConversionsOnDemand& d) {
  std::call_once(d.lab_once, [&] {
    EngineProfile* profile = on_demand_profile(d);
    if (!profile) return;
    for (std::size_t slot = 0; slot < 4; ++slot) {
      auto sampler = icc::perceptual::lab_to_cmyk_sampler(*profile, static_cast<IccIntent>(slot));
      if (sampler) d.lab_to_oi[slot] = std::make_shared<const LabToCmykSampler>(std::move(*sampler));
    }
  });
  return d.lab_to_oi;
}

}  // namespace

// ---- work beside the caller ----

namespace {
namespace background_work {

struct State {
  std::atomic<icc::BackgroundRunner> runner{nullptr};
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = 0;
};

// Never destroyed: a job may still end while the process exits.
State& state() {
  static State* s = new State;
  return *s;
}

// Hands the job to the runner; false when none took it.
bool start(std::function<void()> job) {
  State& s = state();
  const icc::BackgroundRunner runner = s.runner.load(std::memory_order_acquire);
  if (!runner) return false;
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    ++s.running;
  }
  auto counted = [&s, job = std::move(job)] {
    try {
      job();
    } catch (...) {
      // Only a cache: whoever needs it makes it again, and reports.
    }
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (--s.running == 0) s.ended.notify_all();
  };
  if (runner(std::move(counted))) return true;
  const std::lock_guard<std::mutex> lock(s.mutex);
  if (--s.running == 0) s.ended.notify_all();
  return false;
}

}  // namespace background_work
}  // namespace

void icc::set_background_runner(BackgroundRunner runner) {
  background_work::state().runner.store(runner, std::memory_order_release);
}

void icc::wait_for_background_work() {
  background_work::State& s = background_work::state();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.ended.wait(lock, [&] { return s.running == 0; });
}

void IccCache::anticipate_cmyk_conversions() const {
  if (system_cmyk_deferred_) {
    const std::shared_ptr<const DeferredCmykProfile>& d = deferred_cmyk_;
    if (d->anticipated.exchange(true, std::memory_order_acq_rel)) return;
    (void)background_work::start([d] {
      const CachedTransform* ct = deferred_registration(*d);
      if (!ct || !ct->clut.bake()) return;
      int expected = bake_beside::kNotAsked;
      (void)ct->clut.bake()->beside.compare_exchange_strong(expected, bake_beside::kBeside);
      (void)cmyk_bake_result(*ct->clut.bake());
    });
    return;
  }
  // A profile registered at once: its table, which is shared, may still
  // wait to be baked.
  if (!system_cmyk_key_) return;
  const CachedTransform* ct = find_transform(*system_cmyk_key_);
  if (!ct) return;
  std::shared_ptr<const CmykBake> bake = ct->clut.bake();
  int expected = bake_beside::kNotAsked;
  if (!bake || !bake->beside.compare_exchange_strong(expected, bake_beside::kBeside)) return;
  if (!background_work::start([bake] { (void)cmyk_bake_result(*bake); })) bake->beside.store(bake_beside::kRefused);
}

namespace {

std::optional<Rgb> single_before_baked(const CachedTransform& ct, const std::array<double, 4>& cmyk) {
  const std::shared_ptr<const CmykBake>& bake = ct.clut.bake();
  if (!bake || bake->done.load(std::memory_order_acquire)) return std::nullopt;
  // The first colour starts the bake beside the caller; the caller bakes it
  // itself when nothing runs beside.
  int state = bake->beside.load(std::memory_order_acquire);
  if (state == bake_beside::kNotAsked) {
    int expected = bake_beside::kNotAsked;
    if (bake->beside.compare_exchange_strong(expected, bake_beside::kBeside)) {
      if (!background_work::start([bake] { (void)cmyk_bake_result(*bake); }))
        bake->beside.store(bake_beside::kRefused);
    }
    state = bake->beside.load(std::memory_order_acquire);
  }
  if (state != bake_beside::kBeside) return std::nullopt;
  std::call_once(bake->points_once, [&] { make_table_points(*bake); });
  const icc::TablePoints* points = bake->points.get();
  if (!points) return std::nullopt;
  const auto entry = [&](std::size_t e) -> std::optional<std::array<std::uint8_t, 3>> {
    {
      const std::lock_guard<std::mutex> lock(bake->made_mutex);
      if (auto it = bake->made.find(e); it != bake->made.end()) return it->second;
    }
    const std::size_t g = points->grid();
    auto made = points->point(e % g, e / g % g, e / g / g % g, e / g / g / g);
    const std::lock_guard<std::mutex> lock(bake->made_mutex);
    bake->made.emplace(e, made);
    return made;
  };
  return icc::sample_entries_single_f64(entry, points->grid(), cmyk[0], cmyk[1], cmyk[2], cmyk[3]);
}

}  // namespace

// ---- small types ----

IccIntent icc_intent_from_paint(std::uint8_t paint_intent) {
  switch (paint_intent) {
    case 1: return IccIntent::AbsoluteColorimetric;
    case 2: return IccIntent::Perceptual;
    case 3: return IccIntent::Saturation;
    default: return IccIntent::RelativeColorimetric;
  }
}

const char* icc_intent_name(IccIntent intent) {
  switch (intent) {
    case IccIntent::Perceptual: return "Perceptual";
    case IccIntent::RelativeColorimetric: return "RelativeColorimetric";
    case IccIntent::Saturation: return "Saturation";
    case IccIntent::AbsoluteColorimetric: return "AbsoluteColorimetric";
  }
  return "Perceptual";
}

Clut4 Clut4::from_baked(Bytes data, std::uint8_t grid) {
  return Clut4{std::make_shared<const Bytes>(std::move(data)), grid};
}

std::size_t ProfileKeyHash::operator()(const ProfileKey& key) const noexcept {
  return static_cast<std::size_t>(profile_tag(key));
}

namespace {
std::uint64_t pack(const std::array<std::uint16_t, 4>& q) {
  return (std::uint64_t{q[0]} << 48) | (std::uint64_t{q[1]} << 32) | (std::uint64_t{q[2]} << 16) |
         q[3];
}
}  // namespace

std::size_t ColorCacheKeyHash::operator()(const ColorCacheKey& k) const noexcept {
  return static_cast<std::size_t>(mix64(k.tag + pack(k.q) * 0x9E3779B97F4A7C15ULL));
}

std::size_t ColorCacheKeyHash::operator()(const IntentColorCacheKey& k) const noexcept {
  return static_cast<std::size_t>(
      mix64(k.tag + pack(k.q) * 0x9E3779B97F4A7C15ULL + k.intent));
}

const SystemProfileCandidates& SystemProfileCandidates::standard() {
  static const SystemProfileCandidates kStandard = below("/usr/share/color/icc");
  return kStandard;
}

SystemProfileCandidates SystemProfileCandidates::below(std::string_view folder) {
  std::string root(folder);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // A pattern's own characters in the folder's name would match other
  // files: they are taken literally.
  std::string literal;
  for (const char c : root) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') literal += '\\';
    literal += c;
  }
  return {{root + "/ghostscript/default_cmyk.icc", root + "/ghostscript/ps_cmyk.icc",
           root + "/colord/FOGRA39L_coated.icc"},
          literal + "/colord/SWOP*.icc"};
}

SystemProfileCandidates SystemProfileCandidates::from_environment() {
  const char* folder = std::getenv("VORN_ICC_PROFILE_DIR");
  if (!folder) return standard();
  if (!*folder) return {};
  return below(folder);
}

// ---- construction and state ----

IccCache::IccCache() = default;

EngineProfile& IccCache::srgb_profile() {
  if (!srgb) srgb = engine::create_srgb();
  return *srgb;
}

IccCache IccCache::new_with_options(IccCacheOptions options) {
  IccCache cache;
  cache.bpc_mode = options.bpc_mode;
  if (options.cmyk_profile) {
    (void)cache.load_cmyk_profile(std::make_shared<const Bytes>(std::move(*options.cmyk_profile)));
  }
  return cache;
}

IccCache::IccCache(const IccCache& o)
    : profiles(o.profiles),
      transforms(o.transforms),
      color_cache(o.color_cache),
      intent_color_cache(o.intent_color_cache),
      profile_bytes(o.profile_bytes),
      system_cmyk_bytes(o.system_cmyk_bytes),
      reverse_cmyk(o.reverse_cmyk),
      lab_to_oi(o.lab_to_oi),
      output_intent_active(o.output_intent_active),
      bpc_mode(o.bpc_mode),
      system_cmyk_key_(o.system_cmyk_key_),
      deferred_cmyk_(o.deferred_cmyk_),
      on_demand_(o.on_demand_),
      system_cmyk_deferred_(o.system_cmyk_deferred_) {}

IccCache& IccCache::operator=(const IccCache& o) {
  if (this != &o) {
    IccCache copy(o);
    *this = std::move(copy);
  }
  return *this;
}

IccCache::IccCache(IccCache&&) noexcept = default;
IccCache& IccCache::operator=(IccCache&&) noexcept = default;
IccCache::~IccCache() = default;

bool IccCache::load_cmyk_profile(SharedBytes bytes) {
  if (!bytes) return false;
  // With a CMYK profile already there, a failed load keeps it, and with an
  // output intent installed the registration would chain: both only at once.
  const bool first = !system_cmyk_key_ && !system_cmyk_deferred_ && !deferred_cmyk_ && !output_intent_active;
  if (first) {
    if (SharedProfile profile = deferrable_cmyk_profile(bytes)) {
      auto deferred = std::make_shared<DeferredCmykProfile>();
      deferred->bytes = bytes;
      deferred->profile = std::move(profile);
      deferred->bpc_mode = bpc_mode;
      deferred_cmyk_ = std::move(deferred);
      system_cmyk_deferred_ = true;
      system_cmyk_bytes = std::move(bytes);
      return true;
    }
  }
  auto key = register_shared(*bytes, bytes, std::nullopt);
  if (!key) return false;
  system_cmyk_bytes = std::move(bytes);
  system_cmyk_key_ = *key;
  system_cmyk_deferred_ = false;
  return true;
}

void IccCache::load_cmyk_profile_bytes(std::span<const std::uint8_t> bytes) {
  (void)load_cmyk_profile(std::make_shared<const Bytes>(bytes.begin(), bytes.end()));
}

void IccCache::set_system_cmyk(std::span<const std::uint8_t> bytes, const ProfileKey& key) {
  system_cmyk_bytes = std::make_shared<const Bytes>(bytes.begin(), bytes.end());
  system_cmyk_key_ = key;
  system_cmyk_deferred_ = false;
}

std::optional<ProfileKey> IccCache::system_cmyk_key() const {
  if (!system_cmyk_deferred_) return system_cmyk_key_;
  if (!deferred_registration(*deferred_cmyk_)) return std::nullopt;
  return deferred_key(*deferred_cmyk_);
}

void IccCache::search_system_cmyk_profile() {
  search_system_cmyk_profile(SystemProfileCandidates::from_environment());
}

void IccCache::search_system_cmyk_profile(const SystemProfileCandidates& candidates) {
  SharedBytes bytes = icc::find_system_cmyk_profile_bytes(candidates);
  if (!bytes) return;
  if (load_cmyk_profile(std::move(bytes))) note("[ICC] Loaded system CMYK profile");
}

ProfileKey IccCache::hash_profile(std::span<const std::uint8_t> bytes) {
  const auto digest = vorn_codecs::sha256::digest(bytes);
  ProfileKey key{};
  static_assert(sizeof(key) == sizeof(digest));
  std::copy(digest.begin(), digest.end(), key.begin());
  return key;
}

bool IccCache::has_profile(const ProfileKey& key) const { return find_transform(key) != nullptr; }

SharedBytes IccCache::get_profile_bytes(const ProfileKey& key) const {
  if (auto it = profile_bytes.find(key); it != profile_bytes.end()) return it->second;
  if (deferred_cmyk_ && deferred_key(*deferred_cmyk_) == key) return deferred_cmyk_->bytes;
  return nullptr;
}

std::optional<ProfileKey> IccCache::register_profile(std::span<const std::uint8_t> bytes) {
  return register_profile_with_n(bytes, std::nullopt);
}

const CachedTransform* IccCache::find_transform(const ProfileKey& key) const {
  if (auto it = transforms.find(key); it != transforms.end()) return &it->second;
  if (deferred_cmyk_ && deferred_key(*deferred_cmyk_) == key) return deferred_registration(*deferred_cmyk_);
  return nullptr;
}

const SharedProfile* IccCache::find_profile(const ProfileKey& key) const {
  if (auto it = profiles.find(key); it != profiles.end()) return &it->second;
  if (deferred_cmyk_ && deferred_key(*deferred_cmyk_) == key && deferred_registration(*deferred_cmyk_)) {
    return &deferred_cmyk_->profile;
  }
  return nullptr;
}

const CachedTransform* IccCache::system_cmyk_transform() const {
  if (system_cmyk_deferred_) return deferred_registration(*deferred_cmyk_);
  return system_cmyk_key_ ? find_transform(*system_cmyk_key_) : nullptr;
}

std::optional<ProfileKey> IccCache::register_profile_with_n(std::span<const std::uint8_t> bytes,
                                                            std::optional<std::uint32_t> expected) {
  return register_shared(bytes, nullptr, expected);
}

// `owner`, when given, holds `bytes` and is kept instead of a copy.
std::optional<ProfileKey> IccCache::register_shared(std::span<const std::uint8_t> bytes, const SharedBytes& owner,
                                                    std::optional<std::uint32_t> expected) {
  const ProfileKey key = hash_profile(bytes);
  if (transforms.contains(key)) return key;
  // Comparing the bytes spares hashing the loaded profile for every other.
  if (deferred_cmyk_ && same_bytes(*deferred_cmyk_->bytes, bytes) && deferred_registration(*deferred_cmyk_)) {
    return key;
  }
  if (!profile_bytes.contains(key)) {
    profile_bytes.emplace(key, owner ? owner : std::make_shared<const Bytes>(bytes.begin(), bytes.end()));
  }
  auto parsed = engine::parse_profile(bytes);
  if (!parsed) {
    note("[ICC] Failed to parse profile: " + parsed.error());
    return std::nullopt;
  }
  SharedProfile profile = std::move(*parsed);

  const cmsColorSpaceSignature space = profile->color_space();
  const std::string space_name = engine::color_space_name(space);
  CachedTransform ct;
  switch (space) {
    case cmsSigRgbData: ct.channels = 3; break;
    case cmsSigLabData: ct.channels = 3; ct.is_lab = true; break;
    case cmsSigGrayData: ct.channels = 1; break;
    case cmsSigCmykData: ct.channels = 4; break;
    default:
      note("[ICC] Unsupported profile color space: " + space_name);
      return std::nullopt;
  }
  if (expected && *expected != ct.channels) return std::nullopt;
  const bool gray = space == cmsSigGrayData;

  if (const char* failed = make_forward_transforms(*profile, srgb_profile(), ct)) {
    if (gray) return register_gray_identity(key, profile);
    note(transform_failure(failed, space_name));
    return std::nullopt;
  }

  // Output-intent chain: colours of profiles met while a PDF output intent
  // is installed pass through that CMYK profile on their way to sRGB.
  bool chained = false;
  const std::optional<ProfileKey> oi_key = output_intent_active ? system_cmyk_key() : std::nullopt;
  if (oi_key && *oi_key != key) {
    const SharedProfile* oi_parsed = find_profile(*oi_key);
    const CachedTransform* oi = find_transform(*oi_key);
    if (oi_parsed && oi && oi->channels == 4) {
      EngineProfile& oi_profile = **oi_parsed;
      SharedExecutor8 second8 = oi->transform_8bit;
      SharedExecutorF64 second_f64 = oi->transform_f64;
      if (oi->clut) {
        auto table = std::make_shared<const Clut4ToRgb>(*oi->clut);
        second8 = table;
        second_f64 = table;
      }
      if (ct.channels == 3) {
        for (std::size_t i = 0; i < 4; ++i) {
          auto stage = HandRolledChainStage1Rgb::make(*profile, oi_profile, static_cast<IccIntent>(i));
          if (!stage) continue;
          ct.oi_stage1[i] = stage;
          ct.intent_8bit[i] = std::make_shared<const ChainedTransform8>(stage, second8, 4);
          ct.intent_f64[i] = std::make_shared<const ChainedTransformF64>(stage, second_f64, 4);
        }
      }
      if (ct.intent_8bit[0] && ct.intent_f64[0]) {
        ct.transform_8bit = ct.intent_8bit[0];
        ct.transform_f64 = ct.intent_f64[0];
        chained = true;
      } else {
        auto direct8 =
            engine::make_transform_u8(*profile, ct.channels, oi_profile, 4, kForwardOrder);
        auto direct_f64 =
            engine::make_transform_f64(*profile, ct.channels, oi_profile, 4, kForwardOrder);
        if (direct8 && direct_f64) {
          ct.transform_8bit = std::make_shared<const ChainedTransform8>(direct8, second8, 4);
          ct.transform_f64 =
              std::make_shared<const ChainedTransformF64>(direct_f64, second_f64, 4);
          chained = true;
        }
      }
    }
  }

  if (space == cmsSigCmykData && !chained) attach_cmyk_bake(ct, key, profile_bytes.at(key), bpc_mode);

  profiles.insert_or_assign(key, std::move(profile));
  transforms.insert_or_assign(key, std::move(ct));
  return key;
}

ProfileKey IccCache::register_gray_identity(const ProfileKey& key, SharedProfile profile) {
  auto identity = std::make_shared<const GrayToRgbIdentity>();
  CachedTransform ct;
  ct.transform_8bit = identity;
  ct.transform_f64 = identity;
  ct.channels = 1;
  profiles.insert_or_assign(key, std::move(profile));
  transforms.insert_or_assign(key, std::move(ct));
  return key;
}

// ---- conversions ----

std::optional<Rgb> IccCache::convert_color(const ProfileKey& key, std::span<const double> values) {
  const CachedTransform* ct = find_transform(key);
  if (!ct) return std::nullopt;
  const Normalised v = normalise(*ct, values);
  const ColorCacheKey ck{profile_tag(key), quantise(v)};
  if (const Rgb* hit = color_cache.find(ck)) return *hit;
  auto rgb = compute(*ct, ct->transform_f64.get(), v);
  if (rgb && color_cache.size() < kColorCacheLimit) color_cache.emplace(ck, *rgb);
  return rgb;
}

std::optional<Rgb> IccCache::convert_system_cmyk(const std::array<double, 4>& cmyk) {
  const CachedTransform* ct = system_cmyk_transform();
  if (!ct) return std::nullopt;
  // A profile with a table converts by sampling it, a few dozen operations
  // that never reach the engine, which the cache is there to spare: looking
  // each colour up first cost more than sampling it again, on pages of
  // mostly new colours (a function shading sampled at every device pixel)
  // a third of the page. Each colour is sampled as it is, not as the first
  // colour of its cache entry was.
  if (ct->clut.bake()) return compute(*ct, ct->transform_f64.get(), normalise(*ct, cmyk));
  const std::uint64_t tag =
      system_cmyk_deferred_ ? profile_tag(deferred_key(*deferred_cmyk_)) : profile_tag(*system_cmyk_key_);
  const Normalised v = normalise(*ct, cmyk);
  const ColorCacheKey ck{tag, quantise(v)};
  if (const Rgb* hit = color_cache.find(ck)) return *hit;
  auto rgb = compute(*ct, ct->transform_f64.get(), v);
  if (rgb && color_cache.size() < kColorCacheLimit) color_cache.emplace(ck, *rgb);
  return rgb;
}

std::optional<Rgb> IccCache::convert_color_readonly(const ProfileKey& key,
                                                    std::span<const double> values) const {
  const CachedTransform* ct = find_transform(key);
  if (!ct) return std::nullopt;
  return compute(*ct, ct->transform_f64.get(), normalise(*ct, values));
}

std::optional<Rgb> IccCache::convert_color_with_intent(const ProfileKey& key,
                                                       std::span<const double> values,
                                                       IccIntent intent) {
  const std::size_t slot = intent_slot(intent);
  if (slot == 0) return convert_color(key, values);
  const CachedTransform* ct = find_transform(key);
  if (!ct) return std::nullopt;
  const IntentColorCacheKey ck{profile_tag(key), quantise(normalise(*ct, values)),
                               static_cast<std::uint8_t>(slot)};
  if (const Rgb* hit = intent_color_cache.find(ck)) return *hit;
  auto rgb = convert_color_readonly_with_intent(key, values, intent);
  if (rgb && intent_color_cache.size() < kColorCacheLimit) intent_color_cache.emplace(ck, *rgb);
  return rgb;
}

std::optional<Rgb> IccCache::convert_color_readonly_with_intent(const ProfileKey& key,
                                                                std::span<const double> values,
                                                                IccIntent intent) const {
  const CachedTransform* ct = find_transform(key);
  if (!ct) return std::nullopt;
  const ExecutorF64* transform = ct->intent_f64[intent_slot(intent)].get();
  if (!transform) transform = ct->transform_f64.get();
  return compute(*ct, transform, normalise(*ct, values));
}

std::optional<Bytes> IccCache::convert_image_8bit(const ProfileKey& key,
                                                  std::span<const std::uint8_t> samples,
                                                  std::size_t pixel_count) const {
  const CachedTransform* ct = find_transform(key);
  if (!ct) return std::nullopt;
  return run_image(*ct, ct->transform_8bit.get(), samples, pixel_count,
                   "[ICC] Image transform failed: ");
}

std::optional<Bytes> IccCache::convert_image_8bit_with_intent(
    const ProfileKey& key, std::span<const std::uint8_t> samples, std::size_t pixel_count,
    IccIntent intent) const {
  const CachedTransform* ct = find_transform(key);
  if (!ct) return std::nullopt;
  const std::size_t slot = intent_slot(intent);
  const Executor8* transform = ct->intent_8bit[slot].get();
  if (!transform) transform = ct->transform_8bit.get();
  return run_image(*ct, transform, samples, pixel_count,
                   std::string("[ICC] Image transform failed (intent ") +
                       icc_intent_name(static_cast<IccIntent>(slot)) + "): ");
}

std::optional<Rgb> IccCache::convert_cmyk_readonly(double c, double m, double y,
                                                   double k) const {
  const CachedTransform* ct = system_cmyk_transform();
  if (!ct) return std::nullopt;
  Normalised v;
  v.n = 4;
  v.c = {vorn_common::clamp01(c), vorn_common::clamp01(m), vorn_common::clamp01(y),
         vorn_common::clamp01(k)};
  if (auto rgb = single_before_baked(*ct, v.c)) return rgb;
  if (ct->clut) {
    return icc::sample_clut4_single_f64(*ct->clut->data, ct->clut->grid, v.c[0], v.c[1], v.c[2],
                                        v.c[3]);
  }
  if (ct->channels != 4) return std::nullopt;
  return compute(*ct, ct->transform_f64.get(), v);
}

std::optional<Cmyk> IccCache::convert_rgb_to_cmyk_readonly(double r, double g, double b) const {
  const ExecutorF64* reverse = reverse_cmyk ? reverse_cmyk.get() : on_demand_ ? on_demand_reverse(*on_demand_).get() : nullptr;
  if (!reverse) return std::nullopt;
  const double in[3] = {vorn_common::clamp01(r), vorn_common::clamp01(g), vorn_common::clamp01(b)};
  double out[4] = {0, 0, 0, 0};
  if (!reverse->run_f64(in, out)) return std::nullopt;
  return Cmyk{vorn_common::clamp01(out[0]), vorn_common::clamp01(out[1]),
              vorn_common::clamp01(out[2]), vorn_common::clamp01(out[3])};
}

bool IccCache::ensure_reverse_cmyk_transform() {
  if (reverse_cmyk) return true;
  if (on_demand_) {
    reverse_cmyk = on_demand_reverse(*on_demand_);
    return reverse_cmyk != nullptr;
  }
  const std::optional<ProfileKey> key = system_cmyk_key();
  if (!key) return false;
  const SharedProfile* profile = find_profile(*key);
  if (!profile) return false;
  reverse_cmyk = engine::make_transform_f64(srgb_profile(), 3, **profile, 4, kReverseOrder);
  return reverse_cmyk != nullptr;
}

void IccCache::prepare_reverse_cmyk() { (void)ensure_reverse_cmyk_transform(); }

void IccCache::prepare_cmyk_conversions_on_demand() {
  if (on_demand_) return;
  auto made = std::make_shared<CmykConversionsOnDemand>();
  if (system_cmyk_deferred_) {
    made->deferred = deferred_cmyk_;
  } else {
    const SharedProfile* profile = system_cmyk_key_ ? find_profile(*system_cmyk_key_) : nullptr;
    if (!profile) return;
    made->profile = *profile;
  }
  on_demand_ = std::move(made);
}

std::optional<Rgb> IccCache::round_trip_rgb_via_cmyk(double r, double g, double b) {
  if (!ensure_reverse_cmyk_transform()) return std::nullopt;
  const CachedTransform* ct = system_cmyk_transform();
  if (!ct || ct->channels != 4 || !ct->transform_f64) return std::nullopt;
  const double in[3] = {vorn_common::clamp01(r), vorn_common::clamp01(g), vorn_common::clamp01(b)};
  double cmyk[4] = {0, 0, 0, 0};
  if (!reverse_cmyk->run_f64(in, cmyk)) return std::nullopt;
  double out[3] = {0, 0, 0};
  if (!ct->transform_f64->run_f64(cmyk, out)) return std::nullopt;
  Rgb rgb{out[0], out[1], out[2]};
  if (ct->bpc) rgb = icc::bpc::apply_bpc_f64(rgb, *ct->bpc);
  for (double& v : rgb) v = vorn_common::clamp01(v);
  return rgb;
}

void IccCache::prepare_lab_to_oi_cmyk() {
  const std::optional<ProfileKey> key = system_cmyk_key();
  if (!key) return;
  const SharedProfile* profile = find_profile(*key);
  if (!profile) return;
  for (std::size_t slot = 0; slot < 4; ++slot) {
    if (lab_to_oi[slot]) continue;
    auto sampler = icc::perceptual::lab_to_cmyk_sampler(**profile, static_cast<IccIntent>(slot));
    if (sampler) lab_to_oi[slot] = std::make_shared<const LabToCmykSampler>(std::move(*sampler));
  }
}

std::optional<Cmyk> IccCache::convert_lab_to_oi_cmyk(IccIntent intent, double l, double a,
                                                     double b) const {
  const bool prepared = std::any_of(lab_to_oi.begin(), lab_to_oi.end(), [](const auto& s) { return s != nullptr; });
  const std::array<SharedLabToCmyk, 4>& samplers =
      prepared || !on_demand_ ? lab_to_oi : on_demand_lab_to_oi(*on_demand_);
  const LabToCmykSampler* sampler = samplers[intent_slot(intent)].get();
  if (!sampler) sampler = samplers[0].get();
  if (!sampler) return std::nullopt;
  auto encode = [](double v) {
    const float f = static_cast<float>(vorn_common::clamp01(v)) * 0.99610895f;
    return f > 1.0f ? 1.0f : f;
  };
  const auto out = sampler->sample_pcs_lab(
      {encode(l / 100.0), encode((a + 128.0) / 255.0), encode((b + 128.0) / 255.0)});
  return Cmyk{out[0], out[1], out[2], out[3]};
}

std::optional<Cmyk> IccCache::convert_to_oi_cmyk(const ProfileKey& key,
                                                 std::span<const double> values,
                                                 IccIntent intent) const {
  const CachedTransform* ct = find_transform(key);
  if (!ct || ct->channels != 3) return std::nullopt;
  const HandRolledChainStage1Rgb* stage = ct->oi_stage1[intent_slot(intent)].get();
  if (!stage) stage = ct->oi_stage1[0].get();
  if (!stage) return std::nullopt;
  float in[3];
  for (std::size_t i = 0; i < 3; ++i) {
    in[i] = static_cast<float>(vorn_common::clamp01(i < values.size() ? values[i] : 0.0));
  }
  const auto out = stage->convert(in[0], in[1], in[2]);
  return Cmyk{out[0], out[1], out[2], out[3]};
}

// ---- system profile and verification ----

namespace icc {

std::optional<Bytes> find_system_cmyk_profile(const SystemProfileCandidates& candidates) {
  for (const std::string& path : candidates.files) {
    if (auto bytes = read_whole_file(path)) return bytes;
  }
  if (candidates.pattern.empty()) return std::nullopt;
  glob_t matches{};
  // Without GLOB_ERR, folders the matcher cannot read are skipped.
  const int rc = glob(candidates.pattern.c_str(), 0, nullptr, &matches);
  std::optional<Bytes> found;
  if (rc == 0) {
    for (std::size_t i = 0; i < matches.gl_pathc && !found; ++i) {
      found = read_whole_file(matches.gl_pathv[i]);
    }
  }
  globfree(&matches);
  return found;
}

SharedBytes find_system_cmyk_profile_bytes(const SystemProfileCandidates& candidates) {
  auto bytes = find_system_cmyk_profile(candidates);
  if (!bytes) return nullptr;
  return std::make_shared<const Bytes>(std::move(*bytes));
}

void verify_clut4(std::span<const std::uint8_t> table, std::uint8_t grid,
                  const Executor8& reference, const std::optional<BpcParams>& params) {
  constexpr std::size_t kPixels = 4096;
  Bytes pixels(kPixels * 4);
  std::uint32_t state = 0x2545F491u;  // any fixed start serves
  for (std::size_t p = 0; p < kPixels; ++p) {
    state = state * 1284865837u - 144211633u;
    for (int b = 0; b < 4; ++b) pixels[4 * p + b] = static_cast<std::uint8_t>(state >> (8 * b));
  }
  Bytes expected(kPixels * 3);
  if (!reference.run_u8(pixels, expected)) {
    note("[ICC VERIFY] reference transform failed");
    return;
  }
  if (params) bpc::apply_bpc_bytes(expected, *params);
  const Bytes actual = apply_clut4_cmyk_to_rgb(table, grid, pixels, kPixels);
  std::vector<double> distance(kPixels);
  int max_channel = 0;
  for (std::size_t p = 0; p < kPixels; ++p) {
    double sum = 0;
    for (int c = 0; c < 3; ++c) {
      const int d = int{expected[3 * p + c]} - int{actual[3 * p + c]};
      sum += double(d) * d;
      max_channel = std::max(max_channel, std::abs(d));
    }
    distance[p] = std::sqrt(sum);
  }
  std::sort(distance.begin(), distance.end());
  char line[256];
  std::snprintf(line, sizeof line,
                "[ICC VERIFY] N=17 CLUT vs direct %s (sRGB u8): median=%.2f, p99=%.2f, max=%.2f, "
                "max_per_channel=%d",
                engine::kEngineName, distance[2048], distance[4055], distance[4095], max_channel);
  note(line);
}

}  // namespace icc
}  // namespace vorn_graphics
