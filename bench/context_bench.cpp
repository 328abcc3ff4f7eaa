// The scanner over large machine-generated program text, and name lookup
// through the Context's cache.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/tokenizer.h"

using namespace vorn_core;

namespace {

// Page-description text as generators write it: numbers, short operator
// names, literal names, strings, procedures and comments, about `bytes`
// long.
std::string generated_program(std::size_t bytes) {
  std::string out;
  out.reserve(bytes + 256);
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  char buf[128];
  while (out.size() < bytes) {
    const std::uint32_t r = next();
    switch (r % 8) {
      case 0:
        std::snprintf(buf, sizeof buf, "%u.%02u %u.%02u m\n", next() % 600, next() % 100, next() % 800, next() % 100);
        break;
      case 1:
        std::snprintf(buf, sizeof buf, "%u %u l %u %u l %u %u l h f\n", next() % 600, next() % 800, next() % 600,
                      next() % 800, next() % 600, next() % 800);
        break;
      case 2:
        std::snprintf(buf, sizeof buf, "/F%u %u Tf (Some text %u) Tj\n", next() % 9, next() % 40, next() % 1000);
        break;
      case 3: std::snprintf(buf, sizeof buf, "q 1 0 0 1 %d %d cm 0.5 g Q\n", int(next() % 600), -int(next() % 800)); break;
      case 4: std::snprintf(buf, sizeof buf, "/x%u { dup mul exch add } bind def\n", next() % 500); break;
      case 5: std::snprintf(buf, sizeof buf, "%% comment line %u\n", next()); break;
      case 6: std::snprintf(buf, sizeof buf, "<%08x%08x> 16#%X [1 2 3] 1.5e-3\n", next(), next(), next() % 65536); break;
      default: std::snprintf(buf, sizeof buf, "gsave newpath %u %u moveto showpage grestore\n", next() % 99, next() % 99);
    }
    out += buf;
  }
  return out;
}

const std::string& program() {
  static const std::string p = generated_program(4 << 20);
  return p;
}

}  // namespace

// Tokens only: the scanner's own speed over the text in place.
static void BM_SliceScan(benchmark::State& state) {
  const std::string& text = program();
  std::size_t tokens = 0;
  for (auto _ : state) {
    Tokenizer tk(text);
    for (;;) {
      ScanResult r = tk.next_token();
      if (!r || !*r) break;
      benchmark::DoNotOptimize(*r);
      ++tokens;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SliceScan)->Unit(benchmark::kMillisecond);

// Scanning into objects, as the engine does: names interned, strings
// allocated.
static void BM_SliceScanToObjects(benchmark::State& state) {
  const std::string& text = program();
  for (auto _ : state) {
    // A fresh context each time: VM only grows, and one job's text is
    // scanned once.
    state.PauseTiming();
    auto ctx_box = std::make_unique<Context>();
    Context& ctx = *ctx_box;
    state.ResumeTiming();
    Tokenizer tk(text);
    for (;;) {
      ScanResult r = tk.next_token();
      if (!r || !*r) break;
      const Token::Kind k = (*r)->kind();
      if (k == Token::kProcBegin || k == Token::kProcEnd || k == Token::kBinary) continue;
      benchmark::DoNotOptimize(ctx.token_to_object(std::move(**r)));
    }
    state.PauseTiming();
    ctx_box.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SliceScanToObjects)->Unit(benchmark::kMillisecond);

// The file scanner byte by byte through the file table's fast path.
static void BM_StreamScan(benchmark::State& state) {
  const std::string& text = program();
  FileStore files;
  for (auto _ : state) {
    const std::uint32_t slot = files.create_string_source(std::vector<std::uint8_t>(text.begin(), text.end()));
    for (;;) {
      auto s = tokenizer::stream_next_token(files, slot);
      if (!s.result || !*s.result) break;
      benchmark::DoNotOptimize(*s.result);
    }
    state.PauseTiming();
    (void)files.close(slot);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StreamScan)->Unit(benchmark::kMillisecond);

// A cached lookup: one index and one compare.
static void BM_DictLoadCached(benchmark::State& state) {
  Context ctx;
  std::vector<NameId> names;
  for (int i = 0; i < 256; ++i) {
    const NameId n = ctx.names.intern("op" + std::to_string(i));
    (void)ctx.dict_def(n, PsObject::integer(i));
    names.push_back(n);
  }
  for (NameId n : names) benchmark::DoNotOptimize(ctx.dict_load(n));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ctx.dict_load(names[i]));
    i = (i + 1) & 255;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DictLoadCached);

// After every change the first lookup walks the dictionary stack: a name
// bound in systemdict under two more dictionaries.
static void BM_DictLoadAfterChange(benchmark::State& state) {
  Context ctx;
  const NameId n = ctx.names.intern("moveto");
  ctx.dicts.put(ctx.well_known_dicts.systemdict, n, PsObject::op(1));
  for (auto _ : state) {
    ctx.bump_generation();
    benchmark::DoNotOptimize(ctx.dict_load(n));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DictLoadAfterChange);
