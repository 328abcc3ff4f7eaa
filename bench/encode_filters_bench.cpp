// Writing speed of the encode filters: 8 MiB through Flate (plain and with
// the PNG predictor over RGB rows), ASCII85, ASCII85 over Flate as
// PostScript output carries it, and RunLength, into /dev/null. Writes come
// in pieces of `state.range(0)` bytes, the size of a string a program writes.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/file_store.h"
#include "core/filters.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vorn_core::FileStore;
using vorn_core::FilterKind;

constexpr size_t kSize = 8u << 20;

const Bytes& plain() {
  static const Bytes data = [] {
    std::mt19937 rng(11);
    Bytes b(kSize);
    // A ramp that holds each value for 13 bytes, with a random amount added to about one byte in
    // eight, so the data compresses but not trivially. The fixed seed repeats the same bytes in
    // every run, which keeps figures comparable.
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t((i / 13) + (rng() % 8 == 0 ? rng() : 0));
    return b;
  }();
  return data;
}

// make_chain takes the store and the sink's slot, puts its filters on top and returns the slot to
// write to. A new chain is built for every round, so setup counts in the time.
template <class MakeChain>
void run(benchmark::State& state, MakeChain make_chain) {
  FileStore fs;
  const size_t piece = size_t(state.range(0));
  const Bytes& data = plain();
  for (auto _ : state) {
    auto sink = fs.open("/dev/null", "w");
    if (!sink) {
      state.SkipWithError(sink.error().message.c_str());
      return;
    }
    const uint32_t top = make_chain(fs, *sink);
    for (size_t pos = 0; pos < data.size(); pos += piece) {
      // The last piece may be short: 8388608 bytes in pieces of 200 leave 8, while pieces of 65536
      // divide it evenly into 128.
      const size_t n = std::min(piece, data.size() - pos);
      if (!fs.write_from(top, std::span(data.data() + pos, n))) {
        state.SkipWithError("write failed");
        return;
      }
    }
    // Closing stays inside the timed loop because an encoder can hold back data until it is told
    // that the input has ended.
    if (!fs.close(top)) {
      state.SkipWithError("close failed");
      // SkipWithError only marks the run as failed and does not leave the function, so the return
      // is needed.
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_FlateEncode(benchmark::State& state) {
  run(state, [](FileStore& fs, uint32_t sink) {
    return fs.create_encode_filter(sink, FilterKind::flate_encode(1, 1, 1, 8));
  });
}
BENCHMARK(BM_FlateEncode)->Arg(200)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_FlateEncodePngPredictor(benchmark::State& state) {
  run(state, [](FileStore& fs, uint32_t sink) {
    // 1000 columns of 3 colours at 8 bits make rows of 3000 bytes.
    return fs.create_encode_filter(sink, FilterKind::flate_encode(15, 1000, 3, 8));
  });
}
BENCHMARK(BM_FlateEncodePngPredictor)->Arg(200)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_Ascii85Encode(benchmark::State& state) {
  run(state, [](FileStore& fs, uint32_t sink) { return fs.create_encode_filter(sink, FilterKind::ascii85_encode()); });
}
BENCHMARK(BM_Ascii85Encode)->Arg(200)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_Ascii85OverFlateEncode(benchmark::State& state) {
  run(state, [](FileStore& fs, uint32_t sink) {
    // Built from the sink upwards: bytes enter the Flate filter, whose output goes through ASCII85
    // to the sink, so the Flate slot is the one returned.
    const uint32_t a85 = fs.create_encode_filter(sink, FilterKind::ascii85_encode());
    return fs.create_encode_filter(a85, FilterKind::flate_encode(1, 1, 1, 8));
  });
}
BENCHMARK(BM_Ascii85OverFlateEncode)->Arg(200)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_RunLengthEncode(benchmark::State& state) {
  run(state, [](FileStore& fs, uint32_t sink) {
    return fs.create_encode_filter(sink, FilterKind(FilterKind::RunLengthEncode{}));
  });
}
BENCHMARK(BM_RunLengthEncode)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace
