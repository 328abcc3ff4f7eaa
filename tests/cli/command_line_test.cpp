/*
 * Checks the parsers behind the command line (page lists, numbers, options, thread counts), the
 * page set they fill, and the step that edits the process environment. Accepted input is compared
 * by value, page sets through their list of intervals; rejected page specs are compared by the
 * exact message, so rewording one breaks a test. The tests are independent of each other except
 * for the environment variables in the last one, which belong to the whole process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/driver.h"
#include "core/page_selection.h"

namespace {

using vorn_cli::CliSettings;
using vorn_core::PageSelection;
namespace cl = vorn_cli::command_line;

TEST(PageSelection, IntervalsMergeAndAnswerMembership) {
  PageSelection p;
  p.insert(10, 12);
  p.insert(1, 3);
  p.insert(5);
  p.insert(4);       // joins 1-3 and 5
  p.insert(13, 13);  // touches 10-12
  p.insert(20, 15);  // empty: nothing
  // Comparing with a plain list works because the set keeps a single form whatever the order of
  // insertion: sorted, disjoint, neighbours joined.
  const std::vector<PageSelection::Interval> want = {{1, 5}, {10, 13}};
  EXPECT_EQ(p.intervals(), want);
  for (int page : {1, 3, 5, 10, 13}) EXPECT_TRUE(p.contains(page)) << page;
  for (int page : {0, 6, 9, 14, -1}) EXPECT_FALSE(p.contains(page)) << page;
  p.insert(2, 11);  // swallows the gap
  EXPECT_EQ(p.intervals(), (std::vector<PageSelection::Interval>{{1, 13}}));
  EXPECT_EQ(p.count(7), 1u);
}

TEST(PageSelection, EndsOfTheIntegerRange) {
  PageSelection p;
  const std::int32_t max = std::numeric_limits<std::int32_t>::max();
  p.insert(max);
  // The join of max - 1 with max has to work without computing max + 1, which would overflow.
  p.insert(1, max - 1);
  EXPECT_EQ(p.intervals(), (std::vector<PageSelection::Interval>{{1, max}}));
  EXPECT_TRUE(p.contains(max));
  EXPECT_FALSE(p.contains(std::numeric_limits<std::int32_t>::min()));
}

TEST(PageSpec, SelectionsAsSpecified) {
  const auto a = cl::parse_page_spec(" 2 , 4-6,,");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->intervals(), (std::vector<PageSelection::Interval>{{2, 2}, {4, 6}}));
  const auto b = cl::parse_page_spec("7, 1-3 ,3 - 5,+9");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->intervals(), (std::vector<PageSelection::Interval>{{1, 5}, {7, 7}, {9, 9}}));
  // A range is kept as one interval, not page by page, so even the widest one costs a single
  // entry.
  const auto huge = cl::parse_page_spec("1-2147483647");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->intervals().size(), 1u);
  EXPECT_TRUE(huge->contains(2147483647));
}

// The expected texts fit a split at the first dash: "3--5" gives 3 and -5, which is a number but
// not positive, while "-5" gives an empty start and so a malformed range.
TEST(PageSpec, RejectionsNameTheTrimmedPart) {
  const struct {
    const char* spec;
    const char* message;
  } cases[] = {
      {"0", "Page numbers must be positive: '0'"},
      {"-5", "Invalid page range: '-5'"},
      {"3--5", "Page numbers must be positive: '3--5'"},
      {"1-x", "Invalid page range: '1-x'"},
      {" 9-2 ", "Invalid page range (start > end): '9-2'"},
      {"1, 2a", "Invalid page number: '2a'"},
      {"++1", "Invalid page number: '++1'"},
      {"", "Empty page range specification"},
      {" , ,", "Empty page range specification"},
  };
  for (const auto& c : cases) {
    const auto r = cl::parse_page_spec(c.spec);
    ASSERT_FALSE(r) << c.spec;
    EXPECT_EQ(r.error(), c.message) << c.spec;
  }
}

TEST(CliNumbers, FloatForms) {
  EXPECT_EQ(cl::parse_float("300"), 300.0);
  EXPECT_EQ(cl::parse_float("+1.5e2"), 150.0);
  EXPECT_EQ(cl::parse_float("5."), 5.0);
  EXPECT_EQ(cl::parse_float("-.25"), -0.25);
  // Overflow yields infinity instead of a failure, so a caller cannot assume that a parsed value
  // is finite.
  EXPECT_EQ(cl::parse_float("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(cl::parse_float("-Infinity"), -std::numeric_limits<double>::infinity());
  // NaN compares unequal even to itself, so this needs isnan.
  EXPECT_TRUE(std::isnan(*cl::parse_float("nAn")));
  // The whole string must match. strtod would skip the leading space, read the hex form and stop
  // quietly after the 1 of "1,5".
  for (const char* bad : {"", ".", "e5", "1e", "1e+", "0x1p3", " 1", "1 ", "1,5", "infinit", "+-1", "nan(1)"})
    EXPECT_FALSE(cl::parse_float(bad)) << bad;
}

TEST(CliNumbers, UnsignedAndI32Forms) {
  EXPECT_EQ(cl::parse_unsigned("+42", 100), 42u);
  // The second argument is an inclusive limit: the value equal to it passes and the next one
  // fails.
  EXPECT_EQ(cl::parse_unsigned("4294967295", 4294967295u), 4294967295u);
  EXPECT_FALSE(cl::parse_unsigned("4294967296", 4294967295u));
  for (const char* bad : {"", "+", "-1", "1.0", " 1", "++1"}) EXPECT_FALSE(cl::parse_unsigned(bad, 100)) << bad;
  EXPECT_EQ(cl::parse_i32("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_FALSE(cl::parse_i32("2147483648"));
  EXPECT_FALSE(cl::parse_i32("-"));
}

TEST(CliSettingsTest, ScanRulesAndDefaults) {
  // "--dpi" takes the argument after it as its value, and "-x", with its single dash, counts as an
  // input.
  const std::vector<std::string> args = {"--dpi",    "72",          "a.ps", "-x", "--dpi", "150", "--pages=2,3=4",
                                         "--dpi=300", "--no-output-intent", "--allow-file-writes", "--bpc", "off"};
  const auto s = cl::parse_options(args);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->inputs, (std::vector<std::string>{"a.ps", "-x"}));
  EXPECT_EQ(s->dpi, 300.0);  // the last one wins, joined to its name here
  EXPECT_EQ(s->pages, "2,3=4");  // split at the first "=" only
  EXPECT_FALSE(s->use_output_intent);
  EXPECT_TRUE(s->allow_file_writes);
  EXPECT_TRUE(s->bpc_given);
  EXPECT_EQ(s->bpc, vorn_cli::BpcMode::Off);
  EXPECT_EQ(cl::effective_device(*s), "viewer");
  EXPECT_EQ(cl::effective_device(CliSettings{}), "png");
  const auto icc = cl::icc_config(*s);
  EXPECT_FALSE(icc.use_output_intent);
  EXPECT_EQ(icc.bpc, vorn_cli::BpcMode::Off);
}

TEST(CliSettingsTest, PoolThreadCount) {
  CliSettings s;
  EXPECT_EQ(cl::pool_thread_count(s, "png", 64), 8u);
  // The viewer's results fit three quarters of the given count, 16 giving 12, but 1 must still
  // give 1 where whole-number division would give 0.
  EXPECT_EQ(cl::pool_thread_count(s, "viewer", 16), 12u);
  EXPECT_EQ(cl::pool_thread_count(s, "viewer", 1), 1u);
  EXPECT_EQ(cl::pool_thread_count(s, "viewer", 0), 6u);
  // An explicit thread count replaces the computed one.
  s.threads = 3;
  EXPECT_EQ(cl::pool_thread_count(s, "viewer", 16), 3u);
}

}  // namespace

namespace {
TEST(PageSelection, FromListsOfPages) {
  std::optional<vorn_core::PageSelection> filter;
  // Assigning the set straight to the optional needs an implicit conversion; an explicit
  // constructor would not compile here.
  filter = std::set<std::int32_t>{4, 2, 3};
  EXPECT_EQ(filter->intervals(), (std::vector<vorn_core::PageSelection::Interval>{{2, 4}}));
  const vorn_core::PageSelection listed{9, 7};
  EXPECT_EQ(listed.intervals(), (std::vector<vorn_core::PageSelection::Interval>{{7, 7}, {9, 9}}));
}
}  // namespace

namespace {
// The steps build on each other: WAYLAND_DISPLAY is set once and must survive the first two calls
// for the last check to show that the third removed it.
TEST(CliEnvironment, WaylandDisplayGoesOnlyWithDisplaySet) {
  unsetenv("DISPLAY");
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  vorn_cli::driver::adjust_environment();
  EXPECT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr);
  setenv("DISPLAY", "\xFF:0", 1);  // not valid UTF-8: left alone
  vorn_cli::driver::adjust_environment();
  EXPECT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr);
  setenv("DISPLAY", "", 1);  // empty counts as set
  vorn_cli::driver::adjust_environment();
  EXPECT_EQ(std::getenv("WAYLAND_DISPLAY"), nullptr);
  unsetenv("DISPLAY");
}
}  // namespace
