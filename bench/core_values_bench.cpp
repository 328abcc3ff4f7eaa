/*
 * Times the interpreter's value types on their own: dictionary lookups that hit, miss or use
 * integer keys, PsObject copies, stack pushes and pops, name searches and graphics state copies.
 * Each benchmark builds its data before the timed loop, so filling is not measured, and shares no
 * state with the others. Results nothing else reads go through DoNotOptimize, or the compiler
 * could drop the work being timed.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/dict.h"
#include "core/graphics_state.h"
#include "core/name.h"
#include "core/stack.h"

using namespace vorn_core;

// Name lookup through a dictionary the size of a busy userdict.
static void BM_DictLookupByName(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  DualDictStore d;
  const EntityId e = d.allocate(n, "userdict");
  // Ids are spread seven apart rather than consecutive; the largest, 99999 * 7 = 699993 for the
  // biggest size, is far from overflowing 32 bits.
  for (std::uint32_t i = 0; i < n; ++i) d.put(e, NameId(i * 7), PsObject::integer(std::int32_t(i)));
  std::uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.get(e, NameId(i * 7)));
    // The sizes are not all powers of two, so the index wraps by comparison and not by a mask.
    if (++i == n) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DictLookupByName)->Arg(16)->Arg(400)->Arg(100000);

// Misses: every dictionary below the one that binds a name is probed.
static void BM_DictLookupMiss(benchmark::State& state) {
  DualDictStore d;
  const EntityId e = d.allocate(400, "systemdict");
  for (std::uint32_t i = 0; i < 400; ++i) d.put(e, NameId(i), PsObject::integer(1));
  // Stored ids are 0 to 399 and the probes cycle through 1000 to 1999, so no lookup can hit.
  std::uint32_t i = 1000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.get(e, NameId(i)));
    if (++i == 2000) i = 1000;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DictLookupMiss);

// Generic keys (integers) go through the DictKey form.
static void BM_DictLookupIntKey(benchmark::State& state) {
  DualDictStore d;
  const EntityId e = d.allocate(256, "CharStrings");
  for (int i = 0; i < 256; ++i) d.put(e, DictKey::integer(i), PsObject::integer(i));
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.get(e, DictKey::integer(i)));
    i = (i + 1) & 255;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DictLookupIntKey);

static void BM_PsObjectCopy(benchmark::State& state) {
  std::vector<PsObject> src(1024);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = PsObject::real(double(i));
  std::vector<PsObject> dst(src.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < src.size(); ++i) dst[i] = src[i];
    benchmark::DoNotOptimize(dst.data());
    // Makes the compiler assume that dst is read here; otherwise the stores of earlier rounds
    // could be dropped as overwritten.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(src.size()));
}
BENCHMARK(BM_PsObjectCopy);

static void BM_StackPushPop(benchmark::State& state) {
  Stack s(500, 256);
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) (void)s.push(PsObject::integer(i));
    // Popping as many as were pushed keeps the depth from growing between rounds; the 64 pushes
    // and 64 pops are the 128 items counted below.
    for (int i = 0; i < 64; ++i) benchmark::DoNotOptimize(s.pop());
  }
  state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(BM_StackPushPop);

static void BM_NameFind(benchmark::State& state) {
  NameTable t;
  std::vector<std::string> names;
  // The strings are made ahead so that the loop times the search and not their construction.
  for (int i = 0; i < 2000; ++i) names.push_back("name" + std::to_string(i));
  for (const auto& n : names) t.intern(n);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.find(names[i]));
    if (++i == names.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NameFind);

// gsave of a state with a long current path and shared tables.
static void BM_GraphicsStateCopy(benchmark::State& state) {
  GraphicsState g;
  for (int i = 0; i < 1000; ++i) g.path.mut().push_back(vorn_geometry::LineTo{double(i), double(i)});
  g.transfer.single = std::make_shared<const std::vector<double>>(256, 0.5);
  g.clip_path = std::make_shared<const PsPath>(*g.path);
  g.dash_array = {3, 2};
  for (auto _ : state) {
    // The entry dies at the end of each round, so the time covers releasing the copy as well as
    // making it.
    GstateEntry e{g, false};
    benchmark::DoNotOptimize(e);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GraphicsStateCopy);
