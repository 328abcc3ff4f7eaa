// Reading speed of the file table: read_byte over a disk file and a string
// source, and over Flate filter chains (plain, after ASCII85 as PostScript
// programs carry it, and with the PNG predictor).

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/file_store.h"
#include "core/filters.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vorn_core::FileStore;
using vorn_core::FilterKind;
using vorn_core::kEof;

constexpr size_t kSize = 8u << 20;

const Bytes& plain() {
  static const Bytes data = [] {
    std::mt19937 rng(7);
    Bytes b(kSize);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t((i / 13) + (rng() % 8 == 0 ? rng() : 0));
    return b;
  }();
  return data;
}

Bytes deflate(const Bytes& raw) {
  // compressBound gives the worst-case size, so the output always has room. len goes in as the
  // capacity and comes back as the length written, to which the vector is then cut.
  uLongf len = compressBound(uLong(raw.size()));
  Bytes out(len);
  compress2(out.data(), &len, raw.data(), uLong(raw.size()), 6);
  out.resize(len);
  return out;
}

Bytes ascii85(const Bytes& raw) {
  Bytes out;
  for (size_t i = 0; i < raw.size(); i += 4) {
    uint32_t v = 0;
    size_t n = std::min<size_t>(4, raw.size() - i);
    // Packs four bytes with the first as the highest; a short last group is filled with zero
    // bytes.
    for (size_t k = 0; k < 4; ++k) v = v << 8 | (k < n ? raw[i + k] : 0);
    char d[5];
    // Division yields the lowest digit first, so the array is filled from the back.
    for (int k = 4; k >= 0; --k) {
      d[k] = char('!' + v % 85);
      v /= 85;
    }
    // n bytes need n + 1 digits. The single byte 77 becomes 77 << 24 = 1291845632, whose first two
    // base-85 digits are 24 and 63, written as "9`". A full group of zeros comes out as five '!',
    // without the short form 'z'.
    out.insert(out.end(), d, d + (n + 1));
    // i steps by 4, so this is true after every fifteenth group and lines are 75 characters long.
    if (i % 60 == 56) out.push_back('\n');
  }
  out.push_back('~');
  out.push_back('>');
  return out;
}

const std::string& disk_file() {
  static const std::string path = [] {
    std::string p = (std::filesystem::temp_directory_path() / ("vorn-bench-" + std::to_string(::getpid()))).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a reader opens the path.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(plain().data()), std::streamsize(kSize));
    std::atexit([] { std::remove(disk_file().c_str()); });
    return p;
  }();
  return path;
}

// Reads to the end and returns the sum of the bytes, which gives the caller a result that depends
// on every read. A failed read ends the loop just as kEof does, with the sum so far.
uint64_t drain(FileStore& fs, uint32_t slot) {
  uint64_t sum = 0;
  for (;;) {
    auto b = fs.read_byte(slot);
    if (!b || *b == kEof) return sum;
    sum += uint64_t(*b);
  }
}

void BM_ReadByteDisk(benchmark::State& state) {
  const std::string& path = disk_file();
  FileStore fs;
  for (auto _ : state) {
    // Each round opens the file anew to start from its first byte, so the open is part of the
    // time.
    auto opened = fs.open(path, "r");
    if (!opened) {
      state.SkipWithError(opened.error().message.c_str());
      return;
    }
    uint32_t slot = *opened;
    benchmark::DoNotOptimize(drain(fs, slot));
    (void)fs.close(slot);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_ReadByteDisk)->Unit(benchmark::kMillisecond);

void BM_ReadByteStringSource(benchmark::State& state) {
  FileStore fs;
  for (auto _ : state) {
    // A source is used up once drained, so every round makes its own, and that cost is included.
    uint32_t slot = fs.create_string_source(plain());
    benchmark::DoNotOptimize(drain(fs, slot));
    (void)fs.close(slot);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_ReadByteStringSource)->Unit(benchmark::kMillisecond);

void BM_FlateFilter(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the compression then happens once.
  static const Bytes z = deflate(plain());
  FileStore fs;
  for (auto _ : state) {
    uint32_t src = fs.create_string_source(z);
    uint32_t f = fs.create_filter(src, FilterKind::flate_decode(1, 1, 1, 8));
    benchmark::DoNotOptimize(drain(fs, f));
  }
  // The rate counts decoded bytes, not the compressed ones read from the source.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_FlateFilter)->Unit(benchmark::kMillisecond);

// The usual shape of inline data in PostScript: ASCII85 text over deflate.
void BM_Ascii85FlateChain(benchmark::State& state) {
  static const Bytes text = ascii85(deflate(plain()));
  FileStore fs;
  for (auto _ : state) {
    uint32_t src = fs.create_string_source(text);
    uint32_t a85 = fs.create_filter(src, FilterKind::Ascii85Decode{});
    // Draining f pulls deflate data from a85, which in turn pulls text from src.
    uint32_t f = fs.create_filter(a85, FilterKind::flate_decode(1, 1, 1, 8));
    benchmark::DoNotOptimize(drain(fs, f));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_Ascii85FlateChain)->Unit(benchmark::kMillisecond);

// Flate from a disk file with the PNG Up predictor over RGB rows.
void BM_FlatePngPredictorFromDisk(benchmark::State& state) {
  constexpr size_t kRow = 3 * 1000;
  static const std::string path = [] {
    Bytes filtered;
    const Bytes& raw = plain();
    // Only whole rows are taken: 8388608 bytes give 2796 rows of 3000, and the last 608 bytes are
    // left out.
    for (size_t r = 0; (r + 1) * kRow <= raw.size(); ++r) {
      // Every row starts with a tag byte naming its PNG filter; 2 is Up.
      filtered.push_back(2);
      // Up stores the difference from the byte above, modulo 256: 5 under 250 is stored as 11, and
      // 250 + 11 wraps back to 5. The first row has nothing above it and subtracts 0.
      for (size_t i = 0; i < kRow; ++i)
        filtered.push_back(uint8_t(raw[r * kRow + i] - (r ? raw[(r - 1) * kRow + i] : 0)));
    }
    Bytes z = deflate(filtered);
    std::string p = disk_file() + ".png";
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(z.data()), std::streamsize(z.size()));
    std::atexit([] { std::remove((disk_file() + ".png").c_str()); });
    return p;
  }();
  FileStore fs;
  for (auto _ : state) {
    auto opened = fs.open(path, "r");
    if (!opened) {
      state.SkipWithError(opened.error().message.c_str());
      return;
    }
    uint32_t src = *opened;
    // Columns and colours must match kRow, or the decoder would look for the tag bytes in the
    // wrong places.
    uint32_t f = fs.create_filter(src, FilterKind::flate_decode(15, 1000, 3, 8));
    benchmark::DoNotOptimize(drain(fs, f));
    (void)fs.close(src);
  }
  // Counts the 2796 * 3000 = 8388000 bytes that come out, without the tags, which the predictor
  // removes.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize / kRow * kRow));
}
BENCHMARK(BM_FlatePngPredictorFromDisk)->Unit(benchmark::kMillisecond);

}  // namespace
