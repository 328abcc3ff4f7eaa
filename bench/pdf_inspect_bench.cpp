// The inspect report's embedded files: one large attachment named by many
// entries of the name tree (writers that attach one file to each of many
// pages do so), whose size the report gives once a name; and the
// annotations of every page of a tree that lists one page 2^range(0)
// times, as a report or a render takes them page by page.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/icc.h"
#include "pdf_reader/document.h"
#include "pdf_reader/embedded_files.h"
#include "pdf_reader/pdf_fixture.h"
#include "pdf_reader/zlib_test_data.h"

namespace {

using vorn_pdf_reader::PdfDocument;
using vorn_test::PdfFixture;

// range(0) MiB of zeros, deflated, as the one embedded stream, and
// range(1) names in the catalog's /EmbeddedFiles tree, each with a file
// specification of its own that embeds it.
std::string shared_attachment_file(std::size_t mebibytes, std::size_t names) {
  const std::vector<std::uint8_t> data(mebibytes << 20, 0);
  const auto packed = vorn_test::zlib_compress(data);
  PdfFixture f;
  f.header();
  std::string tree;
  for (std::size_t i = 0; i < names; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "(file%06zu)", i);
    tree += std::string(key) + " " + std::to_string(10 + i) + " 0 R ";
  }
  f.object(1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [" + tree + "] >> >> >>");
  f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.object(3, "<< /Type /Page /MediaBox [0 0 612 792] >>");
  f.stream(4, "/Type /EmbeddedFile /Filter /FlateDecode",
           std::string(reinterpret_cast<const char*>(packed.data()), packed.size()));
  for (std::size_t i = 0; i < names; ++i)
    f.object(std::uint32_t(10 + i), "<< /Type /Filespec /F (zeros.bin) /EF << /F 4 0 R >> >>");
  const auto x =
      f.classic_xref({{0, std::uint32_t(10 + names)}}, "/Size " + std::to_string(10 + names) + " /Root 1 0 R");
  f.startxref(x);
  return f.bytes;
}

void BM_InspectSharedAttachment(benchmark::State& state) {
  const std::string file = shared_attachment_file(std::size_t(state.range(0)), std::size_t(state.range(1)));
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  for (auto _ : state) {
    auto doc = PdfDocument::from_bytes_with_icc(bytes, {});
    if (!doc) {
      state.SkipWithError("the generated file does not open");
      return;
    }
    const auto& files = doc->embedded_files();
    const std::uint64_t length = std::uint64_t(state.range(0)) << 20;
    if (files.size() != std::size_t(state.range(1)) || files.begin()->second.size != length) {
      state.SkipWithError("the attachments are not reported as generated");
      return;
    }
    benchmark::DoNotOptimize(files.size());
  }
}
BENCHMARK(BM_InspectSharedAttachment)->Args({64, 500})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InspectSharedAttachment)->Args({1, 2000})->Unit(benchmark::kMillisecond);

// A chain of range(0) page tree nodes, each listing the next twice, down
// to one page with a link annotation.
std::string doubled_page_tree_file(std::uint32_t levels) {
  PdfFixture f;
  f.header();
  f.object(1, "<< /Type /Catalog /Pages 10 0 R >>");
  for (std::uint32_t i = 0; i < levels; ++i) {
    const std::string next = std::to_string(11 + i) + " 0 R";
    f.object(10 + i, "<< /Type /Pages /Kids [" + next + " " + next + "] /Count 2 >>");
  }
  f.object(10 + levels, "<< /Type /Page /MediaBox [0 0 612 792] /Annots [2 0 R] >>");
  f.object(2, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>");
  const auto x = f.classic_xref({{0, 11 + levels}}, "/Size " + std::to_string(11 + levels) + " /Root 1 0 R");
  f.startxref(x);
  return f.bytes;
}

void BM_AnnotationsOfAPageListedManyTimes(benchmark::State& state) {
  const std::string file = doubled_page_tree_file(std::uint32_t(state.range(0)));
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  for (auto _ : state) {
    auto doc = PdfDocument::from_bytes_with_icc(bytes, {});
    if (!doc || doc->page_count() != (std::size_t{1} << state.range(0))) {
      state.SkipWithError("the generated file does not open with its pages");
      return;
    }
    std::size_t annotations = 0;
    for (std::size_t i = 0; i < doc->page_count(); ++i)
      if (const auto list = doc->page_annotations(i)) annotations += list->size();
    if (annotations != doc->page_count()) {
      state.SkipWithError("the annotations are not found on every page");
      return;
    }
  }
}
BENCHMARK(BM_AnnotationsOfAPageListedManyTimes)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
