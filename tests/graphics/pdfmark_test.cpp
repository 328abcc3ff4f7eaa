/*
 * Checks how pdfmark records become outline trees, how records merge, and how the buffer queues
 * them with a page number. The outline tests feed flat lists from rec to build_outline_tree, then
 * read the nesting back through shape for small trees or depth_of for long single chains. The
 * merge tests rest on one rule: in x.merge_over(y) a field set in x wins, and one left unset falls
 * back to y.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "graphics/pdfmark.h"

using namespace vorn_graphics;
using vorn_graphics::pdfmark::build_outline_tree;

namespace {

// Passing {} for the count, as in rec("B", {}, 3), leaves it unset, so the record carries a level
// alone.
OutlineRecord rec(std::string title, std::optional<int> count = {}, std::optional<int> level = {}) {
  OutlineRecord r;
  r.title = std::move(title);
  r.count = count;
  r.level = level;
  return r;
}

// "A(B(C),D)": titles with their children in parentheses.
std::string shape(const std::vector<OutlineNode>& nodes) {
  std::string s;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i) s += ",";
    s += nodes[i].record.title;
    // The recursion goes as deep as the tree, which suits the small cases below; the long chains
    // are measured by the loop in depth_of instead.
    if (!nodes[i].children.empty()) s += "(" + shape(nodes[i].children) + ")";
  }
  return s;
}

// By counts, a record takes as many children as the size of its count, whatever the sign. With A
// 2, B -1, C, D, B is A's first child and takes C for itself, so D becomes A's second. By levels,
// a record goes under the nearest earlier one that is shallower. Levels 1, 3, 2, 1 have the 3 cut
// to 2, so B and C are both children of A and D is top level again.
TEST(OutlineTree, BothSchemes) {
  struct Case {
    const char* what;
    std::vector<OutlineRecord> records;
    std::string want;
  };
  // The size of INT_MIN does not fit in an int, so plain negation would overflow; as a count it
  // just takes all the records that remain.
  const std::vector<Case> cases = {
      {"empty", {}, ""},
      {"counts: a child takes its descendants first",
       {rec("A", 2), rec("B", -1), rec("C"), rec("D")},
       "A(B(C),D)"},
      {"counts: more than remain", {rec("A", 5)}, "A"},
      {"counts: the most negative count", {rec("A", INT_MIN), rec("B"), rec("C")}, "A(B,C)"},
      {"counts: none", {rec("A"), rec("B", 0), rec("C")}, "A,B,C"},
      {"counts: second tree after the first is done",
       {rec("A", 1), rec("B"), rec("C", 1), rec("D")},
       "A(B),C(D)"},
      {"levels: a jump is cut to one deeper",
       {rec("A", {}, 1), rec("B", {}, 3), rec("C", {}, 2), rec("D", {}, 1)},
       "A(B,C),D"},
      {"levels: a record without a level is top level",
       {rec("A", {}, 1), rec("B", {}, 2), rec("C"), rec("D", {}, 2)},
       "A(B),C(D)"},
      {"levels: the first record is top level whatever it says",
       {rec("A", {}, 4), rec("B", {}, 2), rec("C", {}, 3)},
       "A(B(C))"},
      {"levels: counts play no part", {rec("A", 3, 1), rec("B", {}, 1)}, "A,B"},
      {"levels: zero and negative levels count as 1", {rec("A", {}, 1), rec("B", {}, 0), rec("C", {}, -4)}, "A,B,C"},
  };
  for (const Case& c : cases) {
    const auto tree = build_outline_tree(c.records);
    EXPECT_EQ(shape(tree), c.want) << c.what;
  }
}

TEST(OutlineTree, KeepsTheRecords) {
  // The -1 makes B a child of A and must also survive in the node, since the whole record is
  // compared below.
  OutlineRecord a = rec("A", -1);
  a.color = Rgb3{1, 0, 0};
  a.flags = 2;
  a.target = AnnotationTarget{AnnotationTarget::Page{3, ViewSpec{ViewSpec::Fit{}}}};
  const std::vector<OutlineRecord> records = {a, rec("B")};
  const auto tree = build_outline_tree(records);
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0].record, a);
  ASSERT_EQ(tree[0].children.size(), 1u);
  EXPECT_EQ(tree[0].children[0].record.title, "B");
}

// Follows first children in a loop and returns the number of levels, expecting one node on each.
// The check is an EXPECT because gtest's fatal ASSERT macros only work in functions that return
// void.
std::size_t depth_of(const std::vector<OutlineNode>& top) {
  std::size_t depth = 0;
  const std::vector<OutlineNode>* level = &top;
  while (!level->empty()) {
    ++depth;
    EXPECT_EQ(level->size(), 1u);
    level = &level->front().children;
  }
  return depth;
}

TEST(OutlineTree, HundredThousandDeepChains) {
  constexpr int kDepth = 100000;
  std::vector<OutlineRecord> by_count, by_level;
  by_count.reserve(kDepth);
  by_level.reserve(kDepth);
  for (int i = 0; i < kDepth; ++i) {
    // A count of 1 makes the next record the only child; the last record has nothing after it and
    // gets 0.
    by_count.push_back(rec("x", i + 1 < kDepth ? 1 : 0));
    by_level.push_back(rec("y", {}, i + 1));
  }
  std::vector<OutlineNode> tree = build_outline_tree(by_level);
  EXPECT_EQ(depth_of(tree), std::size_t(kDepth));
  tree = build_outline_tree(by_count);  // the level tree goes through assignment
  EXPECT_EQ(depth_of(tree), std::size_t(kDepth));
  // Copies and destruction of such a tree must not recurse either.
  std::vector<OutlineNode> copy = tree;
  EXPECT_EQ(depth_of(copy), std::size_t(kDepth));
  tree.clear();
  OutlineNode moved = std::move(copy.front());
  // The source lies inside the children the target is about to drop, so its contents must be taken
  // out before those are released. The node is then the second of 100000, which leaves 99998 below
  // it.
  moved = std::move(moved.children.front());  // assign a node its own child
  EXPECT_EQ(depth_of(moved.children), std::size_t(kDepth - 2));
}

TEST(PdfMarkRecords, ViewerPreferencesFold) {
  ViewerPrefsRecord first;
  first.hide_toolbar = true;
  first.fit_window = true;
  ViewerPrefsRecord second;
  second.hide_toolbar = false;
  ViewerPrefsRecord folded;
  // The result so far is the argument and the newer record the receiver; swapped, the first
  // record's true would win.
  for (const auto& r : {first, second}) folded = r.merge_over(folded);
  EXPECT_EQ(folded.hide_toolbar, false) << "false is a value, and the later mark wins";
  EXPECT_EQ(folded.fit_window, true);
  EXPECT_FALSE(folded.page_mode);
}

TEST(PdfMarkRecords, FormAndPageActionsMerge) {
  FormRecord early;
  early.calculation_order = std::vector<std::string>{"a", "b"};
  early.need_appearances = true;
  early.quadding = 1;
  FormRecord late;
  late.need_appearances = false;
  late.default_appearance = "/Helv 0 Tf";
  // need_appearances is set in both, so late decides; calculation_order and quadding are set only
  // in early and come through.
  const FormRecord f = late.merge_over(early);
  EXPECT_EQ(f.need_appearances, false);
  EXPECT_EQ(f.default_appearance, "/Helv 0 Tf");
  EXPECT_EQ(f.calculation_order, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f.quadding, 1);
  EXPECT_FALSE(f.sig_flags);
  EXPECT_EQ(early.need_appearances, true) << "inputs are unchanged";

  PageAdditionalActions a;
  a.open = OutlineAction{OutlineAction::URI{"https://example.org/"}};
  PageAdditionalActions b;
  b.open = OutlineAction{OutlineAction::Named{"NextPage"}};
  b.close = OutlineAction{OutlineAction::JavaScript{"app.alert(1)"}};
  // a has no close action, so b's is taken, while b's open action loses to a's.
  const PageAdditionalActions m = a.merge_over(b);
  EXPECT_EQ(m.open, a.open);
  EXPECT_EQ(m.close, b.close);
}

TEST(PdfMarkRecords, DocInfoDatesPassThrough) {
  DocInfoRecord d;
  EXPECT_FALSE(d.creation_date_string());
  // The text is handed back as it stands, without being parsed or checked.
  d.creation_date = DocDate{"not a date at all"};
  d.mod_date = DocDate{"D:20240102030405+01'00'"};
  EXPECT_EQ(d.creation_date_string(), "not a date at all");
  EXPECT_EQ(d.mod_date_string(), "D:20240102030405+01'00'");
}

TEST(PdfMarkBuffer, QueuesInOrderAndGivesTheCurrentPage) {
  PdfMarkBuffer b;
  EXPECT_EQ(b.current_page(), 1);
  // The current page is page_count + 1, so the annotation below gets page 3.
  b.page_count = 2;
  AnnotationRecord ann;
  ann.subtype = AnnotationSubtype{AnnotationSubtype::Text{true, TextIcon::Key}};
  ann.rect = {0, 0, 10, 10};
  ann.page = b.current_page();
  b.push(ann);
  b.push(MetadataRecord{{'<', 'x', '/', '>'}});
  b.push(DocInfoRecord{});
  ASSERT_EQ(b.records.size(), 3u);
  EXPECT_EQ(b.records[0].kind(), 2u);
  EXPECT_EQ(std::get<AnnotationRecord>(b.records[0].v).page, 3);
  EXPECT_EQ(b.records[1].kind(), 6u);
  EXPECT_EQ(b.records[2].kind(), 0u);
  // Adding 1 in 32 bits would wrap to 0, and the true sum does not fit a signed page number, so
  // the result stops at INT32_MAX.
  b.page_count = UINT32_MAX;
  EXPECT_EQ(b.current_page(), INT32_MAX);
}

TEST(PdfMarkRecords, DefaultViewIsXyzWithNothingSet) {
  const ViewSpec v;
  ASSERT_EQ(v.v.index(), 0u);
  const auto& xyz = std::get<ViewSpec::XYZ>(v.v);
  EXPECT_FALSE(xyz.left || xyz.top || xyz.zoom);
}

}  // namespace
