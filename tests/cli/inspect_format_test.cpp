// The texts the inspect report is made of: dates, warning phases, outline
// entry counts and file sizes at the edges of their ranges.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/inspect.h"
#include "pdf_reader/diagnostics.h"
#include "pdf_reader/metadata.h"
#include "pdf_reader/outline.h"

namespace {

using vorn_cli::inspect::count_items;
using vorn_cli::inspect::format_date;
using vorn_cli::inspect::format_phase;
using vorn_cli::inspect::format_size;
using vorn_pdf_reader::OutlineItem;
using vorn_pdf_reader::ParsePhase;
using vorn_pdf_reader::PdfDate;

// The last field is the UTC offset in minutes: 330 is 5 * 60 + 30 and prints as +05:30. No offset
// prints UTC while an explicit 0 prints +00:00, so the two must stay distinct. For -30 the hour
// part is 0, so the minus sign has to come from the whole offset. Year -5 fills four columns with
// its sign, as -005.
TEST(InspectFormat, Dates) {
  struct Case {
    PdfDate date;
    const char* want;
  };
  const Case cases[] = {
      {{2024, 3, 15, 14, 30, 0, std::int16_t{330}}, "2024-03-15 14:30:00 +05:30"},
      {{2024, 3, 15, 14, 30, 0, std::nullopt}, "2024-03-15 14:30:00 UTC"},
      {{1999, 12, 31, 23, 59, 59, std::int16_t{-480}}, "1999-12-31 23:59:59 -08:00"},
      {{2000, 1, 2, 3, 4, 5, std::int16_t{0}}, "2000-01-02 03:04:05 +00:00"},
      {{2000, 1, 2, 3, 4, 5, std::int16_t{-30}}, "2000-01-02 03:04:05 -00:30"},
      {{-5, 1, 1, 0, 0, 0, std::nullopt}, "-005-01-01 00:00:00 UTC"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_date(c.date), c.want);
}

// Page indexes are zero-based in the phase and one-based in the text, so 41 prints as page 42.
// Kinds without a page carry a 0 that must not be printed.
TEST(InspectFormat, Phases) {
  using K = ParsePhase::Kind;
  struct Case {
    ParsePhase phase;
    const char* want;
  };
  const Case cases[] = {
      {{K::Metadata, 0}, "metadata"},
      {{K::ViewerPrefs, 0}, "viewer-prefs"},
      {{K::Outline, 0}, "outline"},
      {{K::Destinations, 0}, "destinations"},
      {ParsePhase::annotations(0), "annotations(page 1)"},
      {ParsePhase::annotations(41), "annotations(page 42)"},
      {{K::Form, 0}, "form"},
      {ParsePhase::page_boxes(2), "page-boxes(page 3)"},
      {{K::EmbeddedFiles, 0}, "embedded-files"},
      {{K::Layers, 0}, "layers"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_phase(c.phase), c.want);
}

// The total is 2 top entries, 2 children under the first and 3 grandchildren, which makes 7.
TEST(InspectFormat, OutlineEntriesAreCountedAtEveryLevel) {
  EXPECT_EQ(count_items({}), 0u);
  std::vector<OutlineItem> items(2);
  items[0].children.resize(2);
  items[0].children[1].children.resize(3);
  EXPECT_EQ(count_items(items), 7u);
}

// The unit is chosen from the exact byte count before rounding, so 1073741823 stays in MB and
// prints as 1024.0. KB and MB show one decimal, GB two. The ull suffix on 5 keeps that product in
// 64 bits, where an int would overflow.
TEST(InspectFormat, Sizes) {
  struct Case {
    std::optional<std::uint64_t> size;
    const char* want;
  };
  const Case cases[] = {
      {std::nullopt, "size unknown"},
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      // The KB range ends at 1048575 and is rounded afterwards.
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {3 * 1048576, "3.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.00 GB"},
      {5ull * 1073741824 + 536870912, "5.50 GB"},
  };
  // An unknown size is shown as 0 in the failure message.
  for (const Case& c : cases) EXPECT_EQ(format_size(c.size), c.want) << (c.size ? *c.size : 0);
}

}  // namespace
