// The content interpreter on hand-written content: the display lists it
// makes, the state it leaves, and the guards against hostile content.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "graphics/display_list.h"
#include "graphics/icc.h"
#include "graphics/icc_test_profiles.h"
#include "pdf_reader/content_test_page.h"
#include "pdf_reader/document.h"
#include "pdf_reader/lexer.h"
#include "pdf_reader/resolver.h"
#include "pdf_reader/stream_reader.h"

namespace {

using namespace vorn_test::content;
using vorn_test::TestDoc;

// ---- the loop ----

TEST(ContentLoop, EmptyAndCommentOnlyStreamsDrawNothing) {
  // A new Page for each string keeps the operands, path and state left by one input from reaching
  // the next.
  for (std::string_view s : {"", "   \n\t", "% only a comment\n  % another"}) {
    Page r;
    r(s);
    EXPECT_TRUE(r.elements().empty()) << s;
  }
}

// Nothing is interpreted here, so these are the values a content stream starts from. Later tests
// lean on them: a line width of 1 is their sign that a w was undone or never ran.
TEST(ContentLoop, FreshStateDefaults) {
  Page r;
  const PdfGraphicsState& g = r.gs();
  // DeviceOperators compares the same untouched colours with from_gray(0), so black made either
  // way has to compare equal.
  EXPECT_EQ(g.fill_color, DeviceColor::from_rgb(0, 0, 0));
  EXPECT_EQ(g.stroke_color, DeviceColor::from_rgb(0, 0, 0));
  EXPECT_EQ(g.line_width, 1.0);
  EXPECT_EQ(g.miter_limit, 10.0);
  EXPECT_EQ(g.flatness, 1.0);
  EXPECT_EQ(g.fill_alpha, 1.0);
  EXPECT_EQ(g.stroke_alpha, 1.0);
  EXPECT_EQ(g.blend_mode, 0);
  EXPECT_TRUE(g.dash_array.empty());
  EXPECT_TRUE(g.text_knockout);
  // The scaling is held as a factor, not as the percentage Tz takes: TextStateAndTextClip turns 50
  // Tz into 0.5.
  EXPECT_EQ(g.horizontal_scaling, 1.0);
  EXPECT_EQ(g.font_size, 0.0);
}

TEST(ContentLoop, EveryListedKeywordFindsItsOperator) {
  // The position in the table doubles as the enum value, so an operator added to one of the two in
  // another place than in the other fails here. Entry 0 is left out of the round trip.
  for (std::size_t i = 1; i < kContentOpCount; ++i)
    EXPECT_EQ(content_ops::lookup_keyword(kContentOpInfo[i].keyword), static_cast<ContentOp>(i))
        << kContentOpInfo[i].keyword;
  // Near misses have to give kNone. "BDCX" begins with a real keyword, so a match on a prefix is
  // not enough, and "null" is a word of PDF syntax that names no operator.
  for (std::string_view k : {"null", "xyz", "Tq", "BDCX", ""})
    EXPECT_EQ(content_ops::lookup_keyword(k), ContentOp::kNone) << k;
}

// The operators that end in another character than a letter are completed
// from the byte right after the keyword, never across white space.
TEST(ContentLoop, KeywordFixUps) {
  // The rule is compared with whichever element the case produces, a fill or a clip.
  struct Case {
    std::string_view content;
    Kinds kinds;
    vorn_graphics::FillRule rule;
  };
  // The pairs differ only in the star and its distance. In "f *" the star is a token of its own: f
  // has already filled with the nonzero rule, and the lone star adds nothing to the list.
  const Case cases[] = {
      {"0 0 10 10 re f*", {K::kFill}, vorn_graphics::kEvenOdd},
      {"0 0 10 10 re f *", {K::kFill}, vorn_graphics::kNonZero},
      {"0 0 10 10 re W* n", {K::kClip}, vorn_graphics::kEvenOdd},
      {"0 0 10 10 re W n", {K::kClip}, vorn_graphics::kNonZero},
  };
  for (const Case& c : cases) {
    Page r;
    r(c.content);
    ASSERT_EQ(kinds(r.elements()), c.kinds) << c.content;
    const auto& e = r.elements()[0];
    // Fills and clips keep their rule in different parameter records. The ASSERT on the kinds
    // comes first because it guarantees there is an element to look at.
    const auto rule = e.kind() == K::kFill ? fill_of(e).params.fill_rule : clip_of(e).params.fill_rule;
    EXPECT_EQ(rule, c.rule) << c.content;
  }
  // "B*" and "b*" fill even-odd, inside their group.
  for (std::string_view s : {"0 0 10 10 re B*", "0 0 10 10 re b*"}) {
    // Filling and stroking in one operator gives a single group with the fill ahead of the stroke,
    // so the rule is read from the group's first element.
    Page r;
    r(s);
    ASSERT_EQ(kinds(r.elements()), Kinds{K::kGroup}) << s;
    const auto& g = *r.elements()[0].get_if<DisplayElement::Group>();
    EXPECT_EQ(fill_of(g.content.elements[0]).params.fill_rule, vorn_graphics::kEvenOdd) << s;
  }
  // d1 is the glyph operator; "d 0" is the dash operator with the 0 left
  // for the next operator.
  Page d;
  // The flag shows that d1 was recognised: read as a plain d, the keyword would have left the
  // colour operators on. UncolouredGlyphTakesTheFillColour shows what the flag does.
  d("1 0 0 0 1 1 d1");
  EXPECT_TRUE(d.in->ignore_color_ops);
  Page dash;
  // Joining d and 0 across the space would lose both effects: no dash would be set and w would
  // have no operand. The width of 0, away from the default 1, proves that the 0 reached w.
  dash("[4 2] 1 d 0 w");
  EXPECT_EQ(dash.gs().dash_array, (std::vector<double>{4, 2}));
  EXPECT_EQ(dash.gs().dash_phase, 1);
  EXPECT_EQ(dash.gs().line_width, 0);
  EXPECT_FALSE(dash.in->ignore_color_ops);
}

// Surplus operands before a path operator skip it unless the keyword is
// glued to the last number.
TEST(ContentLoop, SurplusOperandGuard) {
  // No case paints, so the path under construction is still there to compare after the run.
  struct Case {
    std::string_view content;
    PsPath path;
    Matrix6 ctm;
  };
  // l needs two numbers. With five and a space before the keyword it is skipped, while "4 5l"
  // takes the last two and draws to (4, 5). The c case has seven numbers for six. cm takes the
  // last six of its seven, so the leading 7 is ignored and the matrix scales by 2.
  const Case cases[] = {
      {"1 2 3 4 5 l", {}, kIdentityMatrix},
      {"1 2 3 4 5l", {LineTo{4, 5}}, kIdentityMatrix},
      {"1 2 3 m", {}, kIdentityMatrix},
      {"1 2 m", {MoveTo{1, 2}}, kIdentityMatrix},
      {"9 1 0 0 1 5 5 c", {}, kIdentityMatrix},
      // cm is not guarded: three numbers are too few for it.
      {"2 0 0 cm", {}, kIdentityMatrix},
      {"7 2 0 0 2 0 0 cm", {}, Matrix6{2, 0, 0, 2, 0, 0}},
  };
  for (const Case& c : cases) {
    Page r;
    r(c.content);
    // Both results are compared in every case, so a skipped path operator is also shown to leave
    // the matrix alone, and cm the path.
    EXPECT_EQ(r.in->path, c.path) << c.content;
    EXPECT_EQ(r.gs().ctm, c.ctm) << c.content;
  }
}

// The stray closers produce lexer errors, but the 7 read before them stays on the operand stack
// and reaches w. Inside an array the same ")" ends the stream, as InlineArrays shows.
TEST(ContentLoop, LexerErrorsBetweenOperandsAreSkipped) {
  Page r;
  r("7 ) } w");
  EXPECT_EQ(r.gs().line_width, 7);
}

TEST(ContentLoop, InlineArrays) {
  // parse_inline_array starts after the opening bracket, so the lambda takes that token off first.
  // Without this the outer bracket would be read as a nested array.
  auto parse = [](std::string_view s) {
    Lexer lx(bytes_of(s));
    (void)lx.next_token();  // the '['
    return ContentInterpreter::parse_inline_array(lx);
  };
  // Seven elements come out: two numbers, a string, a name, an array, a dictionary and null. The
  // bare R at the end adds none.
  auto a = parse("[1 2 (s) /n [3] << /a 1 >> null R]");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->size(), 7u);
  EXPECT_EQ((*a)[4].kind(), PdfKind::Array);
  EXPECT_EQ((*a)[5].kind(), PdfKind::Dict);
  EXPECT_TRUE((*a)[6].is_null());
  // Cut off by the end of the data: complete as far as it goes.
  auto cut = parse("[1 [2 3");
  // The end of the data closes both arrays at once: the outer one holds 1 and the inner array, the
  // inner one 2 and 3.
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->size(), 2u);
  EXPECT_EQ((*cut)[1].as_array()->size(), 2u);
  // A broken token inside an array ends the stream.
  Page r;
  // interpret_stream is called directly because its result is what matters. The width still being
  // 1 shows that "5 w", after the broken array, was never run.
  EXPECT_FALSE(r.in->interpret_stream(bytes_of("[1 ) 2] 0 d 5 w")).has_value());
  EXPECT_EQ(r.gs().line_width, 1);
}

// The 42 pushed by hand is an operand the caller has collected before it starts another stream.
// The run has to set it aside, work on its own operands, and put it back.
TEST(ContentLoop, NestedRunGetsNoOperandsAndGivesTheCallersBack) {
  Page r;
  // The index picks the alternative of the variant, and the value must have that alternative's
  // type, here a 64-bit integer.
  r.in->operands.push_back(Operand{Operand::Variant(std::in_place_index<Operand::kInt>, std::int64_t{42})});
  r("3 w");
  EXPECT_EQ(r.gs().line_width, 3);
  ASSERT_EQ(r.in->operands.size(), 1u);
  // The 42 is neither used up by w nor joined by the nested stream's 3.
  EXPECT_EQ(r.in->operands[0].number(), 42.0);
  Page e;
  e.in->operands.push_back(Operand{Operand::Variant(std::in_place_index<Operand::kInt>, std::int64_t{42})});
  e("w");  // the caller's operand is not visible to the nested run
  // Had w seen the caller's operand, the width would be 42.
  EXPECT_EQ(e.gs().line_width, 1);
}

// ---- graphics-state stack ----

TEST(ContentGstate, QRestoresAndReEmitsTheClip) {
  Page r;
  // The first two clips are those of the W operators. Q then needs an InitClip to drop both,
  // followed by the outer clip once more. The width back at 1 shows that the rest of the state
  // returned with it.
  r("0 0 10 10 re W n q 2 2 5 5 re W n 4 w Q");
  EXPECT_EQ(r.gs().line_width, 1);
  ASSERT_EQ(kinds(r.elements()), (Kinds{K::kClip, K::kClip, K::kInitClip, K::kClip}));
  EXPECT_EQ(clip_of(r.elements()[3]).path, rect_path(0, 0, 10, 10));
  // No clip inside: nothing re-emitted.
  Page n;
  // The clip in force at q is still in force at Q, so resetting and repeating it would only
  // lengthen the list.
  n("0 0 10 10 re W n q 3 w Q");
  EXPECT_EQ(kinds(n.elements()), Kinds{K::kClip});
}

TEST(ContentGstate, SurplusQDoesNothingAndUnwindRestoresTheOuterState) {
  Page r;
  // Two q are met by three Q. The third finds the stack empty and must leave state and stack
  // alone.
  r("q 2 w q 3 w Q Q Q");
  EXPECT_EQ(r.gs().line_width, 1);
  EXPECT_TRUE(r.in->gstate_stack.empty());
  Page u;
  u("q 0 0 5 5 re W n 6 w");
  // The stream ended with its q open, so the saved state is still on the stack. Unwinding acts
  // like the missing Q, and as no clip was set before the q, the InitClip stands alone.
  u.in->unwind_gstate_stack();
  EXPECT_EQ(u.gs().line_width, 1);
  EXPECT_EQ(kinds(u.elements()), (Kinds{K::kClip, K::kInitClip}));
}

// q copies the whole state, and the clip list is shared between the copies until one changes.
// Without this, many q under a long clip list would copy the list again and again.
TEST(ContentGstate, ClipListsAreSharedUntilChanged) {
  Page r;
  r("0 0 10 10 re W n q");
  EXPECT_TRUE(r.gs().clip_paths.shares_with(r.in->gstate_stack.back().clip_paths));
  r("1 1 2 2 re W n");
  // The second clip parts the current list from the saved one. The sizes 2 and 1 show that the
  // saved state did not gain the inner clip, which Q would otherwise bring back.
  EXPECT_FALSE(r.gs().clip_paths.shares_with(r.in->gstate_stack.back().clip_paths));
  EXPECT_EQ(r.gs().clip_paths.size(), 2u);
  EXPECT_EQ(r.in->gstate_stack.back().clip_paths.size(), 1u);
}

TEST(ContentGstate, DepthIsCappedAndTheExcessOnlyCounted) {
  Page r;
  std::string s = "2 w ";
  // The 4100 goes with the four Q below: the excess over kMaxGstateDepth has to be exactly four,
  // or the stack size or the overflow count would come out different. Change the limit and this
  // number must follow.
  for (int i = 0; i < 4100; ++i) s += "q ";
  s += "9 w Q Q Q Q";
  r(s);
  EXPECT_EQ(r.in->gstate_stack.size(), ContentInterpreter::kMaxGstateDepth);
  EXPECT_EQ(r.in->gstate_overflow, 0u);
  EXPECT_EQ(r.gs().line_width, 9);  // the four Q only uncounted the excess
  // This is the first Q to pop a real state. The 9 was set in levels that saved nothing, so it
  // lasted until here, and the deepest saved state brings back 2.
  r("Q");
  EXPECT_EQ(r.gs().line_width, 2);
  EXPECT_EQ(r.in->gstate_stack.size(), ContentInterpreter::kMaxGstateDepth - 1);
}

// A nested run sees the stack as empty at its own start, so unbalanced Q in a form or an
// appearance cannot undo what the calling stream saved.
TEST(ContentGstate, NestedRunNeverPopsTheCallersStates) {
  Page r;
  r("2 w q q 3 w");
  {
    // The run lasts as long as this object, so the braces decide when it ends. The checks after
    // them see the depth back at 0.
    ContentInterpreter::NestedRun run(*r.in);
    ASSERT_TRUE(run.ok());
    // The three Q do nothing. Had they popped the caller's two states, the stack would be empty.
    // The run's own q and Q still pair up, which takes the width from 6 back to 5.
    r("Q Q Q 5 w q 6 w Q");
    EXPECT_EQ(r.in->gstate_stack.size(), 2u);
    EXPECT_EQ(r.gs().line_width, 5);
    EXPECT_EQ(r.in->nesting_depth, 1u);
  }
  EXPECT_EQ(r.in->nesting_depth, 0u);
  // After the run the caller's two saved states can be popped again, down to the width of 2 set
  // before both q.
  r("Q Q");
  EXPECT_EQ(r.gs().line_width, 2);
}

TEST(ContentGstate, NestingDepthIsRefusedAtTwenty) {
  Page r;
  // A run gives its level back when it is destroyed, so the objects are kept alive here. Holding
  // them by pointer means that growth of the vector does not move them.
  std::vector<std::unique_ptr<ContentInterpreter::NestedRun>> runs;
  for (int i = 0; i < 20; ++i) {
    runs.push_back(std::make_unique<ContentInterpreter::NestedRun>(*r.in));
    EXPECT_TRUE(runs.back()->ok());
  }
  // The twenty-first run is refused and not counted: the depth stays at 20, so a refused run has
  // no level to give back.
  ContentInterpreter::NestedRun too_deep(*r.in);
  EXPECT_FALSE(too_deep.ok());
  EXPECT_EQ(r.in->nesting_depth, 20u);
}

TEST(ContentGstate, WorkBudgetEndsThePageWithOneWarning) {
  Page r;
  // Each line of the content runs three operators for one stroke. At one unit or more an operator,
  // 50 units pay for at most 16 lines, which is why fewer than 20 elements are expected.
  r.in->work_budget = 50;
  std::string s;
  for (int i = 0; i < 100; ++i) s += "0 0 m 1 1 l S\n";
  // The capture spans both runs, so a second warning from the later stream would be caught by the
  // count of line ends below.
  testing::internal::CaptureStderr();
  r(s);
  r(s);  // a later stream of the same page does nothing
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.in->budget_spent());
  EXPECT_LT(r.elements().size(), 20u);
  EXPECT_EQ(err.rfind("warning: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // A spent budget refuses nested runs as well, even at depth 0, so no form or appearance can
  // start after the page has ended.
  ContentInterpreter::NestedRun refused(*r.in);
  EXPECT_FALSE(refused.ok());

  // Copies of a long path or dash array cost what they copy: a few
  // operators that would copy without end spend the budget too.
  std::string path = "0 0 m";
  // The path has 501 segments. Building it and running eight W is far less than 3000 operators,
  // but eight copies of 501 segments come to 4008, so the copying has to be charged for.
  for (int i = 0; i < 500; ++i) path += " 1 1 l";
  std::string dash = "[";
  // Here too the operators are few: one d and four q. The four saved states alone would copy 4000
  // numbers against a budget of 3000.
  for (int i = 0; i < 1000; ++i) dash += "1 ";
  const std::string copiers[] = {path + " W W W W W W W W", dash + "] 0 d q q q q"};
  for (const std::string& c : copiers) {
    Page p;
    p.in->work_budget = 3000;
    testing::internal::CaptureStderr();
    p(c);
    (void)testing::internal::GetCapturedStderr();
    // The content runs to thousands of characters, so the message shows only its beginning, which
    // is enough to tell the cases apart.
    EXPECT_TRUE(p.in->budget_spent()) << c.substr(0, 40);
  }
}

// The list a page holds is bounded in elements and in bytes: the element
// that would pass either is dropped, the warning is printed once and the
// rest of the page is skipped.
TEST(ContentGstate, ListBudgetsEndThePageWithOneWarning) {
  // The squares step through x = 0 to 49, so that an element's place in the list can be checked
  // from its path.
  std::string rects;
  for (int i = 0; i < 1000; ++i) rects += std::to_string(i % 50) + " 0 1 1 re f\n";
  struct Case {
    std::string_view name;
    std::uint64_t elements, bytes;
    std::string warning;
  };
  // With 100 slots as the byte limit fewer than 100 fills can fit, because each fill's path takes
  // storage besides its element.
  const std::uint64_t slot = sizeof(DisplayElement);
  // Each case lowers one limit and leaves the other at its default, so the warning tells which of
  // the two ended the page.
  const Case cases[] = {
      {"elements", 100, ContentInterpreter::kDefaultListByteBudget,
       "warning: page content exceeds its element limit (100 elements); the rest of the page is skipped\n"},
      {"bytes", ContentInterpreter::kDefaultElementBudget, 100 * slot,
       "warning: page content exceeds its memory limit (" + std::to_string(100 * slot) +
           " bytes of display list); the rest of the page is skipped\n"},
  };
  for (const Case& c : cases) {
    Page r;
    r.in->element_budget = c.elements;
    r.in->list_byte_budget = c.bytes;
    testing::internal::CaptureStderr();
    // The second run comes after the budget is spent. The exact comparison with one warning shows
    // that it prints nothing more.
    r(rects);
    r(rects);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.in->budget_spent()) << c.name;
    EXPECT_EQ(err, c.warning) << c.name;
    // What the page holds is measured afresh from the finished list, independently of the count
    // the interpreter keeps while it paints.
    const auto held = vorn_graphics::held_by(r.in->display_list);
    EXPECT_LE(held.elements, c.elements) << c.name;
    EXPECT_LE(held.bytes, c.bytes) << c.name;
    EXPECT_GT(r.elements().size(), 10u) << c.name;
    // What was painted before the limit stays, in order.
    EXPECT_EQ(fill_of(r.elements()[3]).path, rect_path(3, 0, 4, 1)) << c.name;
  }
  // A path keeps no more storage than its segments take.
  Page p;
  p("0 0 5 5 re f");
  ASSERT_EQ(p.elements().size(), 1u);
  // A rectangle has five segments: a move, three lines and a close. Spare capacity left from
  // growing the vector would be memory that the byte budget has to pay for.
  EXPECT_EQ(fill_of(p.elements()[0]).path.capacity(), 5u);
}

// Image samples count in the page's memory, each buffer once: a page of
// many separate inline images ends at the budget with its warning, as a
// page of many paths does, while one image drawn again and again from the
// page's image cache, or shown in a layer and a soft mask, holds its
// samples once.
TEST(ContentGstate, ListBudgetCountsImageSamplesOnce) {
  // A picture has 128 x 128 = 16384 sample bytes, so 64 of them already fill this 1 MiB. A hundred
  // separate ones cannot fit, while a single shared buffer takes a sixty-fourth.
  constexpr std::uint64_t kBudget = std::uint64_t{1} << 20;
  // The sample byte is '@', so no "EI" can turn up in the inline data ahead of the real one.
  const std::string samples(128 * 128, '\x40');  // 16 KiB a picture
  std::string inline_images;
  for (int i = 0; i < 100; ++i)
    inline_images += "q 128 0 0 128 " + std::to_string(i) + " 0 cm BI /W 128 /H 128 /CS /G /BPC 8 ID " + samples +
                     " EI Q\n";
  // Each drawing is shifted by i, so there are a hundred separate image elements on one set of
  // samples.
  std::string drawn_again;
  for (int i = 0; i < 100; ++i) drawn_again += "q 128 0 0 128 " + std::to_string(i) + " 0 cm /Im Do Q\n";
  struct Case {
    std::string_view name;
    std::string content;
    bool spent;
  };
  // The third case reaches the same samples from inside an optional-content section and again
  // under a soft mask. They must count once across both.
  const Case cases[] = {
      {"separate inline images", inline_images, true},
      {"one image XObject drawn again", drawn_again, false},
      {"in a layer and a soft mask", "/OC /L BDC " + drawn_again + " EMC q /M gs " + drawn_again + " Q", false},
  };
  for (const Case& c : cases) {
    // A deferred page lets the objects go into the document first. make() then takes the resource
    // dictionary that refers to them, and r.in is used only after that.
    Page r(Deferred{});
    r.doc.stream(5, "/Type /XObject /Subtype /Image /Width 128 /Height 128 /ColorSpace /DeviceGray "
                    "/BitsPerComponent 8",
                 samples);
    r.doc.object(6, "<< /Type /OCG /Name (L) >>");
    r.doc.stream(7, "/Subtype /Form", "1 g 0 0 1000 1000 re f");
    r.make("<< /XObject << /Im 5 0 R >> /Properties << /L 6 0 R >> "
           "/ExtGState << /M << /SMask << /G 7 0 R >> >> >> >>");
    // The budget is set after make(), on the interpreter that will run the content.
    r.in->list_byte_budget = kBudget;
    testing::internal::CaptureStderr();
    r(c.content);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.in->budget_spent(), c.spent) << c.name << ": " << err;
    if (c.spent) {
      EXPECT_EQ(err, "warning: page content exceeds its memory limit (" + std::to_string(kBudget) +
                         " bytes of display list); the rest of the page is skipped\n")
          << c.name;
      // What was painted before the limit stays.
      EXPECT_GT(r.elements().size(), 30u) << c.name;
    }
    // The samples counted: every inline picture's, or the one shared.
    vorn_graphics::SampleLedger ledger;
    // One ledger serves the whole loop and remembers the buffers it has counted. The call without
    // a ledger leaves the samples out, so the difference of the two sums is the sample bytes
    // alone.
    std::uint64_t held = 0, without_samples = 0, images = 0;
    for (const auto& e : r.elements()) {
      held += vorn_graphics::held_by(e, ledger).bytes;
      without_samples += vorn_graphics::held_by(e).bytes;
      images += e.get_if<DisplayElement::Image>() != nullptr;
    }
    EXPECT_LE(held, kBudget) << c.name;
    const std::uint64_t counted = held - without_samples;
    if (c.spent) {
      // Separate pictures share nothing: the count must reach 16384 bytes for every image in the
      // list.
      EXPECT_GE(counted, images * samples.size()) << c.name;
    } else {
      EXPECT_GE(counted, samples.size()) << c.name;
      // Less than twice one picture's samples means that the shared buffer was counted a single
      // time, however often it was drawn.
      EXPECT_LT(counted, 2 * samples.size()) << c.name;
    }
  }
}

// Elements painted inside a layer or a group were held as they were
// painted: the element that wraps them counts only itself, and a group is
// kept when the budget is spent inside it.
TEST(ContentGstate, ListBudgetCountsWhatIsWrappedOnce) {
  // One fill for each unit of n, so the argument is also the number of elements the content will
  // cost.
  auto fills = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::to_string(i) + " 0 1 1 re f\n";
    return s;
  };
  Page r(Deferred{});
  r.doc.stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency >>", fills(40));
  r.doc.object(6, "<< /Type /OCG /Name (L) >>");
  r.make("<< /XObject << /G 5 0 R >> /Properties << /L 6 0 R >> >>");
  // The layer costs its 20 fills and itself, the 5 fills after it bring the total to 26, and 30 is
  // enough. Charging the 20 again when the layer closes would make it 46 and end the page.
  r.in->element_budget = 30;
  r("/OC /L BDC " + fills(20) + " EMC " + fills(5));
  EXPECT_FALSE(r.in->budget_spent());
  // At the top level there are one layer and five fills. The 26 below also counts what lies inside
  // the layer.
  ASSERT_EQ(r.elements().size(), 6u);
  EXPECT_EQ(r.elements()[0].kind(), K::kOptionalContent);
  EXPECT_EQ(vorn_graphics::held_by(r.in->display_list).elements, 26u);

  Page g(Deferred{});
  g.doc.stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency >>", fills(40));
  g.make("<< /XObject << /G 5 0 R >> >>");
  g.in->element_budget = 30;
  testing::internal::CaptureStderr();
  // The form paints 40 fills into its group, so the 30 elements run out inside it. The group must
  // still close and reach the page's list, or what was painted so far would be lost.
  g("/G Do");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(g.in->budget_spent());
  EXPECT_NE(err.find("element limit (30 elements)"), std::string::npos) << err;
  ASSERT_EQ(kinds(g.elements()), (Kinds{K::kGroup}));
  const auto& group = g.elements()[0].get_if<DisplayElement::Group>()->content;
  EXPECT_GE(group.size(), 25u);
  EXPECT_EQ(vorn_graphics::held_by(g.in->display_list).elements, group.size() + 1);
  // The group's own element is added although the budget is already spent, so the total may go one
  // past the limit of 30.
  EXPECT_LE(group.size() + 1, 31u);
}

// ---- paths ----

TEST(ContentPath, DeviceRounding) {
  Page r;
  // In doubles 0.2 + 0.1 is 0.30000000000000004, and 1e-11 is not zero. The exact comparison with
  // (0.3, 0) holds only because points are rounded once they are in device space.
  r("1 0 0 1 0.1 0 cm 0.2 0.00000000001 m");
  EXPECT_EQ(r.in->path, (PsPath{MoveTo{0.3, 0}}));
  Page c;
  c("1 0 0 1 0.1 0.2 cm");
  EXPECT_EQ(c.gs().ctm, (Matrix6{1, 0, 0, 1, 0.1, 0.2}));
  // Five numbers are too few for cm, so the matrix from the run before stays as it was.
  c("1 2 3 4 5 cm");
  EXPECT_EQ(c.gs().ctm, (Matrix6{1, 0, 0, 1, 0.1, 0.2}));
  // The operands of a finished run are gone, hence "have 0". The null output pointer works because
  // the count is checked before a number is written.
  EXPECT_EQ(c.in->get_numbers(6, nullptr).error().message(), "need 6 operands, have 0");
}

TEST(ContentPath, OperandErrorsCarryTheirMessages) {
  Page r;
  // Operands are pushed by hand because the methods are called directly here, which is how their
  // messages can be seen.
  auto push = [&](Operand::Variant v) { r.in->operands.push_back(Operand{std::move(v)}); };
  push(Operand::Variant(std::in_place_index<Operand::kInt>, std::int64_t{1}));
  push(Operand::Variant(std::in_place_index<Operand::kName>, Bytes(std::string_view("x"))));
  double v[2];
  // The count is checked before the kinds: with two operands, asking for three reports the
  // shortage and not the name among them. Asking for two gets as far as the name.
  EXPECT_EQ(r.in->get_numbers(3, v).error().message(), "need 3 operands, have 2");
  EXPECT_EQ(r.in->get_numbers(2, v).error().message(), "expected number");
  EXPECT_EQ(r.in->pop_number().error().message(), "expected number on operand stack");
  // G reports its operand error in the words of pop_number. If the 1 under the name were taken
  // instead, it would set the stroke colour and there would be no error.
  EXPECT_EQ(r.in->op_big_g().error().message(), "expected number on operand stack");
  r.in->operands.clear();
  // With no operands left, both operators name themselves in the message, and the case of the
  // keyword tells fill from stroke.
  EXPECT_EQ(r.in->op_small_cs().error().message(), "cs: expected name");
  EXPECT_EQ(r.in->op_big_cs().error().message(), "CS: expected name");
}

TEST(ContentPath, Segments) {
  struct Case {
    std::string_view content;
    PsPath path;
  };
  // re keeps the corner it was given as the start: 10 - 5 and 20 - 5 put the opposite corner at
  // (5, 15), without sorting. v takes the current point as its first control point, (0, 0) when
  // there is none, and y uses its end point twice. c and h work without a preceding m.
  const Case cases[] = {
      {"10 20 -5 -5 re", rect_path(10, 20, 5, 15)},
      {"0 0 1 1 re 5 5 1 1 re",
       {MoveTo{0, 0}, LineTo{1, 0}, LineTo{1, 1}, LineTo{0, 1}, ClosePath{}, MoveTo{5, 5}, LineTo{6, 5},
        LineTo{6, 6}, LineTo{5, 6}, ClosePath{}}},
      {"1 2 3 4 v", {CurveTo{0, 0, 1, 2, 3, 4}}},
      {"5 5 m 1 2 3 4 v", {MoveTo{5, 5}, CurveTo{5, 5, 1, 2, 3, 4}}},
      {"1 2 3 4 y", {CurveTo{1, 2, 3, 4, 3, 4}}},
      {"1 2 3 4 5 6 c", {CurveTo{1, 2, 3, 4, 5, 6}}},
      {"h", {ClosePath{}}},
  };
  for (const Case& c : cases) {
    Page r;
    r(c.content);
    EXPECT_EQ(r.in->path, c.path) << c.content;
  }
  Page h;
  h("1 1 m 5 5 l h");
  // Closing moves the current point back to the start of the subpath, (1, 1), not to the last
  // point (5, 5).
  EXPECT_EQ(h.in->current_point, (std::pair{1.0, 1.0}));
  Page e;
  // A lone h leaves a path that is not empty, so f does paint an element, though it encloses
  // nothing.
  e("h f");
  ASSERT_EQ(kinds(e.elements()), Kinds{K::kFill});
  EXPECT_EQ(fill_of(e.elements()[0]).path, PsPath{ClosePath{}});
}

TEST(ContentPath, ClipsComeAfterThePaintOfTheirOperator) {
  struct Case {
    std::string_view content;
    Kinds kinds;
  };
  // W only notes the clip. The paint operator or n that ends the path emits it, after its own
  // element, so the paint itself is not cut by the new clip. Without a path, W and n leave no
  // element.
  const Case cases[] = {
      {"0 0 5 5 re W f", {K::kFill, K::kClip}},
      {"0 0 5 5 re W n", {K::kClip}},
      {"W n", {}},
      {"n", {}},
      {"0 0 5 5 re W S", {K::kStroke, K::kClip}},
  };
  for (const Case& c : cases) {
    Page r;
    r(c.content);
    EXPECT_EQ(kinds(r.elements()), c.kinds) << c.content;
  }
  // The clip is the path as it stood at W.
  Page later;
  // The second subpath is added after W, so it belongs to the fill but not to the clip.
  later("0 0 5 5 re W 9 9 m 10 10 l f");
  ASSERT_EQ(kinds(later.elements()), (Kinds{K::kFill, K::kClip}));
  EXPECT_EQ(clip_of(later.elements()[1]).path, rect_path(0, 0, 5, 5));
  // The state records the clip beside the element in the list: how many are in force and the last
  // path.
  EXPECT_EQ(later.gs().clip_count, 1u);
  ASSERT_TRUE(later.gs().last_clip_path);
  EXPECT_EQ(*later.gs().last_clip_path, rect_path(0, 0, 5, 5));
  // Lone points enclose nothing.
  Page dots;
  // The clip becomes a closed path of no area at the origin. Dropping it instead would leave later
  // painting unclipped, the opposite of a clip that encloses nothing.
  dots("3 3 m W n");
  ASSERT_EQ(kinds(dots.elements()), Kinds{K::kClip});
  EXPECT_EQ(clip_of(dots.elements()[0]).path, (PsPath{MoveTo{0, 0}, LineTo{0, 0}, ClosePath{}}));
}

// ---- painting ----

TEST(ContentPaint, StrokesAreInUserSpaceWithTheCtm) {
  // The page matrix scales x by 2 and y by 0.5, so the shift of 3 in user space becomes 3 x 2 = 6
  // in the combined matrix. A pen under such a matrix is not round, which is why the stroke
  // carries user-space points and the matrix together.
  Page r("<< >>", Matrix6{2, 0, 0, 0.5, 0, 0});
  r("1 0 0 1 3 0 cm 0 0 m 10 10 l S");
  ASSERT_EQ(kinds(r.elements()), Kinds{K::kStroke});
  const auto& s = stroke_of(r.elements()[0]);
  EXPECT_EQ(s.path, (PsPath{MoveTo{0, 0}, LineTo{10, 10}}));
  EXPECT_EQ(s.params.ctm, (Matrix6{2, 0, 0, 0.5, 6, 0}));
  EXPECT_EQ(s.params.line_width, 1);
  // The way back goes through the inverse rounded to ten decimals.
  Page third;
  third("3 0 0 3 0 0 cm 1 1 m 2 2 l S");
  // The inverse of 3, rounded, is 0.3333333333. The device points 3 and 6 times that give
  // 0.9999999999 and 1.9999999998, so the small loss is expected and compared exactly.
  EXPECT_EQ(stroke_of(third.elements()[0]).path, (PsPath{MoveTo{0.9999999999, 0.9999999999}, LineTo{1.9999999998, 1.9999999998}}));
  // A singular CTM keeps the device path.
  Page z;
  // This matrix sends each point to (5, 5) and has no inverse, so there is no way back to user
  // space.
  z("0 0 0 0 5 5 cm 1 1 m 2 2 l S");
  EXPECT_EQ(stroke_of(z.elements()[0]).path, (PsPath{MoveTo{5, 5}, LineTo{5, 5}}));
}

TEST(ContentPaint, StrokeRecordsScaleWithTheCtmOnlyInDeviceSpace) {
  // The state is used alone here, without a page: the records depend on its fields only.
  PdfGraphicsState g;
  g.ctm = {2, 0, 0, 3, 0, 0};
  g.dash_array = {3, 1};
  g.dash_phase = 1;
  const auto dev = g.stroke_params();
  // With 2 in x and 3 in y the single factor used is 2: the width goes from 1 to 2, the dash from
  // 3 and 1 to 6 and 2, the phase from 1 to 2.
  EXPECT_EQ(dev.line_width, 2);
  EXPECT_EQ(dev.dash, (std::vector<double>{6, 2}));
  EXPECT_EQ(dev.dash_phase, 2);
  const auto user = g.stroke_params_with_ctm();
  // This record takes the matrix along, so scaling the width or dash here as well would apply it
  // twice.
  EXPECT_EQ(user.line_width, 1);
  EXPECT_EQ(user.dash, (std::vector<double>{3, 1}));
  g.fill_none = true;
  g.fill_alpha = 0.5;
  g.fill_color = DeviceColor::from_rgb(1, 0, 0);
  const auto f = g.fill_params(vorn_graphics::kNonZero);
  // fill_none wins over the fill alpha of 0.5. The colour itself is passed on unchanged, so only
  // the alpha says that nothing is to show.
  EXPECT_EQ(f.alpha, 0);
  EXPECT_EQ(f.color, DeviceColor::from_rgb(1, 0, 0));
}

TEST(ContentPaint, FillAndStrokeGroupOnlyWhenNothingMixes) {
  Page r;
  // The width of 3 gives a half pen of 1.5, and ten of those make the margin of 15 in the box
  // below.
  r("3 w 0 0 10 10 re B");
  ASSERT_EQ(kinds(r.elements()), Kinds{K::kGroup});
  const auto& g = *r.elements()[0].get_if<DisplayElement::Group>();
  EXPECT_TRUE(g.params.isolated);
  EXPECT_FALSE(g.params.knockout);
  EXPECT_EQ(g.params.alpha, 1.0);
  // The box reaches as far as the outline can: a miter within the default
  // limit of 10 goes ten half pens past its corner.
  EXPECT_EQ(g.params.bbox, (vorn_graphics::Rect4{-15, -15, 25, 25}));
  EXPECT_EQ(kinds(g.content.elements), (Kinds{K::kFill, K::kStroke}));
  // Other joins as far as a square cap's corner; a hairline a pixel.
  for (const auto& [content, margin] : {std::pair{"1 j 3 w 0 0 10 10 re B", 1.5 * std::sqrt(2.0)},
                                        std::pair{"0 j 1.2 M 3 w 0 0 10 10 re B", 1.5 * std::sqrt(2.0)},
                                        std::pair{"0 w 0 0 10 10 re B", 1.0}}) {
    // A miter limit of 1.2 reaches 1.2 x 1.5 = 1.8, less than the 2.12 of a square cap's corner,
    // so the larger one sets the margin. The width of 0 still needs one unit.
    Page p;
    p(content);
    ASSERT_EQ(kinds(p.elements()), Kinds{K::kGroup}) << content;
    const auto& box = p.elements()[0].get_if<DisplayElement::Group>()->params.bbox;
    EXPECT_NEAR(box[0], -margin, 1e-9) << content;
    EXPECT_NEAR(box[3], 10 + margin, 1e-9) << content;
  }

  Page m;
  // The blend mode is set on the state directly, which needs no ExtGState in the resources. Under
  // Multiply the fill and the stroke go into the list one after the other, without a group.
  m.in->gstate.blend_mode = vorn_graphics::kBlendMultiply;
  m("0 0 10 10 re B");
  EXPECT_EQ(kinds(m.elements()), (Kinds{K::kFill, K::kStroke}));

  // Overprint with a CMYK fill that has ink: painted apart.
  Page o;
  o("0.5 0 0 0 k 0 0 0 1 K");
  // The state lasts from one run of a Page to the next, so the flag can be set between choosing
  // the colours and painting.
  o.in->gstate.fill_overprint = true;
  o("0 0 10 10 re B");
  EXPECT_EQ(kinds(o.elements()), (Kinds{K::kFill, K::kStroke}));
  // ... while an all-zero CMYK fill under overprint still groups.
  Page z;
  z("0 0 0 0 k 0 0 0 0 K");
  z.in->gstate.fill_overprint = true;
  z("0 0 10 10 re B");
  EXPECT_EQ(kinds(z.elements()), Kinds{K::kGroup});
}

TEST(ContentPaint, PatternPaintReplacesTheColour) {
  Page r;
  auto sh = std::make_shared<ShadingPatternDL>();
  // One ErasePage serves as the shading's content: f emits no such element itself, so finding it
  // in the group shows that the pattern's own list was put there.
  sh->list.push(DisplayElement::ErasePage{});
  r.in->gstate.fill_shading = sh;
  r.in->gstate.fill_alpha = 0.5;
  // The fill turns into an isolated group: a clip to the path, then the pattern's elements. The
  // fill alpha of 0.5 goes on the group as a whole, and the box is the bounds of the path.
  r("0 0 4 4 re f");
  ASSERT_EQ(kinds(r.elements()), Kinds{K::kGroup});
  const auto& g = *r.elements()[0].get_if<DisplayElement::Group>();
  EXPECT_TRUE(g.params.isolated);
  EXPECT_EQ(g.params.alpha, 0.5);
  EXPECT_EQ(g.params.bbox, (vorn_graphics::Rect4{0, 0, 4, 4}));
  EXPECT_EQ(kinds(g.content.elements), (Kinds{K::kClip, K::kErasePage}));

  Page t;
  auto tp = std::make_shared<TilingPattern>();
  // PaintType 2 is PDF's uncoloured tiling pattern, which is painted in the current fill colour.
  // The red set below therefore has to appear in the pattern's parameters.
  tp->paint_type = 2;
  tp->x_step = 7;
  // The colour must be set before the pattern is attached, because a colour operator drops the
  // pattern, as the end of this test shows.
  t("1 0 0 rg");
  t.in->gstate.fill_pattern = tp;
  t("0 0 4 4 re f");
  ASSERT_EQ(kinds(t.elements()), Kinds{K::kPatternFill});
  const auto& p = t.elements()[0].get_if<DisplayElement::PatternFill>()->params;
  EXPECT_EQ(p.color, DeviceColor::from_rgb(1, 0, 0));
  EXPECT_EQ(p.x_step, 7);
  // A plain f leaves the stroke part of the record empty.
  EXPECT_FALSE(p.stroke.has_value());
  // A colour operator drops the pattern.
  t("0 g");
  EXPECT_FALSE(t.gs().fill_pattern);
}

// ---- colours ----

TEST(ContentColor, DeviceOperators) {
  // Each case names both colours, so an operator that touched the wrong one would be noticed.
  struct Case {
    std::string_view content;
    DeviceColor fill;
    DeviceColor stroke;
    std::uint8_t fill_channels;
  };
  DeviceColor cmyk_fill = DeviceColor::from_rgb(0, 0, 0);
  // Surplus numbers in front are ignored: "1 0.5 g" is gray 0.5. "2 g" is kept as it is, without
  // clamping. Two numbers for RG or a name for G change nothing. No case here is CMYK, so the
  // channel mask stays 0.
  const Case cases[] = {
      {"1 0.5 g", DeviceColor::from_gray(0.5), DeviceColor::from_gray(0), 0},
      {"2 g", DeviceColor::from_gray(2), DeviceColor::from_gray(0), 0},
      {"1 0.3 G", DeviceColor::from_gray(0), DeviceColor::from_gray(0.3), 0},
      {"9 0.1 0.2 0.3 rg", DeviceColor::from_rgb(0.1, 0.2, 0.3), DeviceColor::from_gray(0), 0},
      {"0.1 0.2 RG", DeviceColor::from_gray(0), DeviceColor::from_gray(0), 0},
      {"/x G", DeviceColor::from_gray(0), DeviceColor::from_gray(0), 0},
  };
  (void)cmyk_fill;
  for (const Case& c : cases) {
    Page r;
    r(c.content);
    EXPECT_EQ(r.gs().fill_color, c.fill) << c.content;
    EXPECT_EQ(r.gs().stroke_color, c.stroke) << c.content;
    EXPECT_EQ(r.gs().fill_channels, c.fill_channels) << c.content;
  }
  Page k;
  k("0.1 0.2 0.3 0.4 k");
  ASSERT_TRUE(k.gs().fill_color.cmyk);
  EXPECT_EQ(*k.gs().fill_color.cmyk, (vorn_graphics::Cmyk{0.1, 0.2, 0.3, 0.4}));
  // One bit for each of the four inks: 1 + 2 + 4 + 8 = 15. Black alone is 8, as the output-intent
  // tests below expect.
  EXPECT_EQ(k.gs().fill_channels, 15);
  EXPECT_TRUE(k.gs().fill_cmyk);
  EXPECT_EQ(k.gs().fill_space.kind, ColorSpaceRef::Kind::DeviceCMYK);
  // CS changes only the space: the CMYK colour stays until the next
  // colour operator.
  k("0 0 0 1 K /DeviceRGB CS");
  EXPECT_EQ(k.gs().stroke_space.kind, ColorSpaceRef::Kind::DeviceRGB);
  ASSERT_TRUE(k.gs().stroke_color.cmyk);
  EXPECT_TRUE(k.gs().stroke_cmyk);
  // A name that is no device space is kept as a reference by name and raises no error here. The
  // CMYK fill colour stays until components are given.
  k("/Foo cs");
  EXPECT_EQ(k.gs().fill_space, ColorSpaceRef::named("Foo"));
  EXPECT_TRUE(k.gs().fill_color.cmyk);
}

// An intent named by ri or by an ExtGState's RI, set over each of two
// intents: a name none of the four (their case counts) is PDF's default,
// RelativeColorimetric; an operand that is no name changes nothing.
TEST(ContentColor, RenderingIntentNames) {
  struct Case {
    std::string_view operand;
    std::optional<std::uint8_t> intent;  // none: the one set before stays
  };
  // The numbers count the four intents from 0, so the default is 1. "/" is an empty name, yet
  // still a name, and gives the default. A number, a string or an array is not a name, and the
  // last case gives no operand.
  const Case cases[] = {{"/Perceptual", 0},
                        {"/RelativeColorimetric", 1},
                        {"/Saturation", 2},
                        {"/AbsoluteColorimetric", 3},
                        {"/Whatever", 1},
                        {"/perceptual", 1},
                        {"/", 1},
                        {"5", std::nullopt},
                        {"(Saturation)", std::nullopt},
                        {"[/Saturation]", std::nullopt},
                        {"", std::nullopt}};
  // Neither starting intent is 1, so falling back to the default can be told from changing
  // nothing: "/Whatever" gives 1 after both, while "5" leaves 0 after the first and 2 after the
  // second.
  const std::pair<std::string_view, std::uint8_t> before[] = {{"/Perceptual ri ", 0}, {"/Saturation ri ", 2}};
  for (const Case& c : cases)
    for (const auto& [set, set_intent] : before) {
      SCOPED_TRACE(std::string(set) + std::string(c.operand));
      const std::uint8_t expected = c.intent.value_or(set_intent);
      Page r;
      r(std::string(set) + std::string(c.operand) + " ri");
      EXPECT_EQ(r.gs().rendering_intent, expected) << "ri";
      // An RI key without a value would not make a valid dictionary entry, so the missing operand
      // is tried with ri alone.
      if (c.operand.empty()) continue;
      Page g("<< /ExtGState << /G << /RI " + std::string(c.operand) + " >> >> >>");
      g(std::string(set) + "/G gs");
      EXPECT_EQ(g.gs().rendering_intent, expected) << "gs";
    }
}

TEST(ContentColor, OutputIntentGrayIsBlackInkOutsideSoftMasks) {
  Page r;
  // Gray g becomes black ink of 1 - g: 0.5 stays 0.5, and 0.25 becomes 0.75. Only the black bit,
  // 8, is set in the channel mask.
  r.in->gray_as_cmyk = true;
  r("0.5 G 0.25 g");
  ASSERT_TRUE(r.gs().stroke_color.cmyk);
  EXPECT_EQ(*r.gs().stroke_color.cmyk, (vorn_graphics::Cmyk{0, 0, 0, 0.5}));
  EXPECT_EQ(r.gs().stroke_channels, 8);
  EXPECT_TRUE(r.gs().stroke_cmyk);
  EXPECT_EQ(*r.gs().fill_color.cmyk, (vorn_graphics::Cmyk{0, 0, 0, 0.75}));
  r("2 g");
  // 1 - 2 would be -1. The ink is held at 0, although plain gray keeps a value of 2.
  EXPECT_EQ(*r.gs().fill_color.cmyk, (vorn_graphics::Cmyk{0, 0, 0, 0}));
  // Inside a soft mask gray has to stay gray, even with gray_as_cmyk still set, and the channel
  // mask goes back to 0.
  r.in->in_soft_mask = true;
  r("0.5 G");
  EXPECT_EQ(r.gs().stroke_color, DeviceColor::from_gray(0.5));
  EXPECT_EQ(r.gs().stroke_channels, 0);
}

TEST(ContentColor, CmykPageRoundTripsRgb) {
  Page r;
  // The profile is loaded before make(), so that the interpreter made there can convert through
  // it.
  r.icc.load_cmyk_profile_bytes(vorn_test::make_cmyk_profile());
  r.make("<< >>");
  r.in->page_group_cmyk = true;
  r("1 0 0 rg 1 0 0 RG");
  // The expected colour comes from the interpreter's own cache, so no number of the test profile
  // is written here. The check that it differs from pure red makes sure that the round trip did
  // something.
  const auto expected = r.in->icc_cache.round_trip_rgb_via_cmyk(1, 0, 0);
  ASSERT_TRUE(expected);
  EXPECT_NE(r.gs().fill_color.rgb, (vorn_graphics::Rgb{1, 0, 0}));
  EXPECT_EQ(r.gs().fill_color.rgb, *expected);
  EXPECT_EQ(r.gs().stroke_color.rgb, *expected);
}

TEST(ContentColor, ComponentsInResourceSpaces) {
  Page r{Deferred{}};
  const std::string gray_profile(reinterpret_cast<const char*>(vorn_test::make_gray_profile().data()),
                                 vorn_test::make_gray_profile().size());
  const auto cmyk_bytes = vorn_test::make_cmyk_profile();
  r.doc.stream(10, "/N 1", gray_profile);
  r.doc.stream(11, "/N 4", std::string(reinterpret_cast<const char*>(cmyk_bytes.data()), cmyk_bytes.size()));
  // The function drops the upper two of its three inputs and keeps the first, so the result tells
  // which numbers were taken and in what order.
  r.doc.stream(12, "/FunctionType 4 /Domain [0 1 0 1 0 1] /Range [0 1]", "{ pop pop }");
  r.make(
      "<< /ColorSpace << /Sep [/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>]"
      " /None [/Separation /None /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>]"
      " /DN [/DeviceN [/A /B /C] /DeviceGray 12 0 R]"
      " /IG [/ICCBased 10 0 R] /IC [/ICCBased 11 0 R] >> >>");
  // The tint runs from C0 = 1 to C1 = 0 in a straight line, so 0.25 gives gray 0.75.
  r("/Sep cs 0.25 sc");
  EXPECT_EQ(r.gs().fill_color.rgb, (vorn_graphics::Rgb{0.75, 0.75, 0.75}));
  EXPECT_FALSE(r.gs().fill_none);
  // The colorant None paints nothing. The state notes this in fill_none, which fill_params turns
  // into an alpha of 0.
  r("/None cs 0.25 scn");
  EXPECT_TRUE(r.gs().fill_none);
  EXPECT_FALSE(r.gs().fill_cmyk);
  // The last three of the five numbers count: 0.2, 0.4 and 0.6. The function keeps the first of
  // them, so the gray is 0.2 and not 0.9.
  r("/DN CS 0.9 0.8 0.2 0.4 0.6 SC");
  EXPECT_EQ(r.gs().stroke_color.rgb, (vorn_graphics::Rgb{0.2, 0.2, 0.2}));
  r("/DN CS 0.2 0.4 SCN");  // too few: unchanged
  EXPECT_EQ(r.gs().stroke_color.rgb, (vorn_graphics::Rgb{0.2, 0.2, 0.2}));
  // An ICC space of four components is treated as CMYK, with all four channel bits. It must also
  // clear the fill_none left by /None.
  r("/IC cs 0 0 0 1 sc");
  EXPECT_TRUE(r.gs().fill_cmyk);
  EXPECT_FALSE(r.gs().fill_none);
  EXPECT_EQ(r.gs().fill_channels, 15);
  r("/IG cs 0.5 sc");
  EXPECT_FALSE(r.gs().fill_cmyk);
  // The exact value depends on the profile's curve, so it is only held well away from black and
  // white.
  EXPECT_GT(r.gs().fill_color.rgb[0], 0.1);
  EXPECT_LT(r.gs().fill_color.rgb[0], 0.9);
  // A name on top is a pattern selection whatever the space: without a
  // pattern handler the colour stays.
  r("/DeviceRGB cs 1 0 0 sc");
  EXPECT_EQ(r.gs().fill_color, DeviceColor::from_rgb(1, 0, 0));
  // The three numbers before the name would be green in DeviceRGB. The red that stays shows that
  // they were not read as a colour.
  r("0 1 0 /P0 scn");
  EXPECT_EQ(r.gs().fill_color, DeviceColor::from_rgb(1, 0, 0));
  // A space missing from the resources: the count of the numbers gives
  // the device family meant; a count of no family changes nothing.
  r("/Missing cs 0.5 sc");
  EXPECT_EQ(r.gs().fill_color, DeviceColor::from_gray(0.5));
  r("/Missing cs 0.2 0.4 0.6 sc");
  EXPECT_EQ(r.gs().fill_color, DeviceColor::from_rgb(0.2, 0.4, 0.6));
  // Two numbers fit none of gray, RGB or CMYK, so the RGB colour from the step before is still
  // there.
  r("/Missing cs 0.2 0.4 sc");
  EXPECT_EQ(r.gs().fill_color, DeviceColor::from_rgb(0.2, 0.4, 0.6));
  // Three numbers in the initial gray space are RGB; one stays gray.
  Page initial;
  // No cs has been run, so this is the space that a stream starts with.
  initial("0.2 0.4 0.6 sc");
  EXPECT_EQ(initial.gs().fill_color, DeviceColor::from_rgb(0.2, 0.4, 0.6));
  initial("0.3 SC");
  EXPECT_EQ(initial.gs().stroke_color, DeviceColor::from_gray(0.3));
}

TEST(ContentColor, UncolouredGlyphTakesTheFillColour) {
  Page r;
  // The rg, k and g after d1 are ignored, so the fill stays red. The stroke is red as well,
  // although RG had set blue before d1: an uncoloured glyph has one colour, the fill's.
  r("1 0 0 rg 0 0 1 RG 0 0 0 0 1 1 d1 0 1 0 rg 0 0 0 1 k 0.5 g 0 0 m 5 5 l S");
  EXPECT_EQ(r.gs().fill_color, DeviceColor::from_rgb(1, 0, 0));
  ASSERT_EQ(kinds(r.elements()), Kinds{K::kStroke});
  EXPECT_EQ(stroke_of(r.elements()[0]).params.color, DeviceColor::from_rgb(1, 0, 0));
  Page d0;
  // d0 declares a glyph with its own colours, so the rg after it works as usual.
  d0("5 0 d0 0 1 0 rg");
  EXPECT_EQ(d0.gs().fill_color, DeviceColor::from_rgb(0, 1, 0));
}

// ---- marked content ----

TEST(ContentMarked, OptionalContentSections) {
  Page r{Deferred{}};
  r.doc.object(20, "<< /Type /OCG /Name (a) >>");
  // r.off holds the object numbers of the groups that are switched off. The default_visible of
  // false below comes from this entry.
  r.off.insert(20);
  r.make("<< /Properties << /oc1 20 0 R /oc2 << /Type /OCG >> >> >>");
  // Each EMC closes the innermost open section. The first ends /Span, whose fill stays in the
  // layer without a wrapper of its own. The second ends the layer, and the last finds nothing
  // open.
  r("/OC /oc1 BDC 0 0 1 1 re f /Span <</Lang (en)>> BDC 0 0 2 2 re f EMC EMC 0 0 3 3 re f EMC");
  ASSERT_EQ(kinds(r.elements()), (Kinds{K::kOptionalContent, K::kFill}));
  const auto& oc = *r.elements()[0].get_if<DisplayElement::OptionalContent>();
  EXPECT_EQ(kinds(oc.content.elements), (Kinds{K::kFill, K::kFill}));
  const auto* single = std::get_if<vorn_graphics::OcgVisibility::Single>(&oc.visibility.v);
  ASSERT_TRUE(single);
  // The group is identified by its object number, the 20 of "20 0 R".
  EXPECT_EQ(single->ocg, 20u);
  EXPECT_FALSE(single->default_visible);

  // Other tags, inline properties and missing entries give plain frames.
  for (std::string_view s : {"/X /oc1 BDC 0 0 1 1 re f EMC", "/OC <</Type /OCG>> BDC 0 0 1 1 re f EMC",
                             "/OC /nope BDC 0 0 1 1 re f EMC", "/T BMC 0 0 1 1 re f EMC"}) {
    Page p{Deferred{}};
    p.doc.object(20, "<< /Type /OCG >>");
    p.make("<< /Properties << /oc1 20 0 R >> >>");
    p(s);
    // These sections add no wrapper, but they are still opened, so their EMC closes them and
    // nothing else.
    EXPECT_EQ(kinds(p.elements()), Kinds{K::kFill}) << s;
  }
  // A direct group dictionary is visible.
  Page d{Deferred{}};
  // A dictionary written in place has no object number by which it could be listed as off.
  d.make("<< /Properties << /oc2 << /Type /OCG >> >> >>");
  d("/OC /oc2 BDC 0 0 1 1 re f EMC");
  ASSERT_EQ(kinds(d.elements()), Kinds{K::kOptionalContent});
  EXPECT_TRUE(d.elements()[0].get_if<DisplayElement::OptionalContent>()->visibility.default_visible());
}

TEST(ContentXObject, DoLooksUpAndWrapsOptionalContent) {
  Page r{Deferred{}};
  // The image and the PostScript object both belong to group 20, the form to none. /N in the
  // resources is a number, to reach the error for something that is no stream.
  r.doc.stream(30, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /OC 20 0 R", "x");
  r.doc.stream(31, "/Type /XObject /Subtype /PS /OC 20 0 R", "x");
  r.doc.stream(32, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "0 0 1 1 re f");
  r.doc.object(20, "<< /Type /OCG >>");
  r.make("<< /XObject << /Im 30 0 R /Ps 31 0 R /Fm 32 0 R /N 5 >> >>");
  // The list is emptied first, because the page goes on from one call to the next and older
  // elements would mix with the new ones.
  auto run_do = [&](std::string_view content) {
    r.in->display_list.clear();
    r(content);
    return kinds(r.elements());
  };
  EXPECT_EQ(run_do("/Im Do"), Kinds{K::kOptionalContent});
  EXPECT_EQ(run_do("/Ps Do"), Kinds{K::kOptionalContent});
  // A PostScript XObject paints nothing, but its layer is still recorded, with empty content.
  EXPECT_TRUE(r.elements()[0].get_if<DisplayElement::OptionalContent>()->content.empty());
  // The form's elements stand directly in the list between a clip to its BBox and the InitClip
  // that ends the clip. Without a /Group entry it makes no group.
  EXPECT_EQ(run_do("/Fm Do"), (Kinds{K::kClip, K::kFill, K::kInitClip}));
  struct Case {
    std::string_view operand;
    std::string message;
  };
  const Case cases[] = {{"", "Do: expected name"},
                        {"Nope", "XObject /Nope not found"},
                        {"N", "XObject is not a stream"}};
  for (const Case& c : cases) {
    // op_do is called without the loop, so its operand has to be cleared and pushed by hand.
    r.in->operands.clear();
    if (!c.operand.empty())
      r.in->operands.push_back(Operand{Operand::Variant(std::in_place_index<Operand::kName>, Bytes(c.operand))});
    const auto res = r.in->op_do();
    ASSERT_FALSE(res) << c.message;
    EXPECT_EQ(res.error().message(), c.message);
  }
  // A page with no XObject resources at all gets a message of its own, apart from a name that is
  // missing there.
  Page none;
  none.in->operands.push_back(Operand{Operand::Variant(std::in_place_index<Operand::kName>, Bytes(std::string_view("Im")))});
  EXPECT_EQ(none.in->op_do().error().message(), "no XObject resources");
}

// ---- annotations ----

TEST(ContentAnnotation, AppearanceStreamsPlacementStatesAndErrors) {
  Page r{Deferred{}};
  // This appearance sets a width and leaves a q open on purpose, so that the checks after draw(40)
  // can show that neither outlives it.
  r.doc.stream(30, "/BBox [0 0 10 10] /Resources << /Font << >> >>", "7 w 0 0 10 10 re f q");
  r.doc.stream(31, "/BBox [0 0 20 10] /Matrix [0 1 -1 0 0 0]", "0 0 20 10 re f");
  // The matrix is a quarter turn that takes (x, y) to (-y, x). The 20 x 10 box therefore lands on
  // x from -10 to 0 and y from 0 to 20.
  r.doc.stream(32, "/BBox [0 0 1 1]", "0 0 1 1 re f 0 0 1 1 re W n");
  r.doc.object(40, "<< /Subtype /Stamp /Rect [120 110 100 100] /AP << /N 30 0 R >> >>");
  r.doc.object(41, "<< /Subtype /Stamp /Rect [0 0 10 20] /AP << /N 31 0 R >> >>");
  // For a widget, an /AS that names no existing state means that nothing is drawn. Object 43 is
  // the same with another subtype, which falls back on the first state.
  r.doc.object(42, "<< /Subtype /Widget /Rect [0 0 1 1] /AS /Yes /AP << /N << /Off 32 0 R >> >> >>");
  r.doc.object(43, "<< /Subtype /Stamp /Rect [0 0 1 1] /AS /Yes /AP << /N << /Off 32 0 R >> >> >>");
  // Flag value 2 is PDF's Hidden bit, so this one is not drawn. The 4 in object 45 is the Print
  // bit and hides nothing.
  r.doc.object(44, "<< /Subtype /Stamp /Rect [0 0 1 1] /F 2 /AP << /N 30 0 R >> >>");
  r.doc.object(45, "<< /Subtype /Stamp /Rect [0 0 1 1] /F 4 /AP << /N 32 0 R >> >>");
  r.doc.object(46, "<< /Subtype /Stamp /Rect [0 0 1 1] /AP << /N << >> >> >>");
  r.doc.object(47, "<< /Subtype /Stamp /Rect [0 0 1 1] /AP << /N << /Off 5 >> >> >>");
  r.doc.object(48, "<< /Subtype /Stamp /Rect [0 0 1 1] /AP << /N 12 >> >>");
  r.doc.object(49, "<< /Subtype /Stamp /Rect [0 0 1 1] /AP << /D 30 0 R >> >>");
  r.doc.object(50, "<< /Subtype /Stamp /Rect [0 0 1 1] /AP [] >>");
  r.doc.object(51, "<< /Subtype /Stamp /Rect [0 0 1] /AP << /N 30 0 R >> >>");
  r.doc.object(52, "[1 2 3]");
  r.make("<< >>", Matrix6{2, 0, 0, 2, 0, 0});
  // An annotation with nothing to draw succeeds with an empty list, so draw() can demand success
  // for those too.
  auto draw = [&](std::uint32_t num) {
    r.in->display_list.clear();
    const auto res = r.in->render_annotation(num, 0);
    EXPECT_TRUE(res) << num << " " << (res ? "" : res.error().message());
    return kinds(r.elements());
  };

  // The box 10 x 10 on the rect 20 x 10: scaled 2 in x, 1 in y, moved to
  // (100, 100), then the page matrix; the state is as it was.
  const double width_before = r.gs().line_width;
  const Matrix6 ctm_before = r.gs().ctm;
  // The appearance is clipped to its box, on the rectangle.
  EXPECT_EQ(draw(40), (Kinds{K::kClip, K::kFill, K::kInitClip}));
  // The rectangle's corners are given in reverse and have to be sorted. The box from (100, 100) to
  // (120, 110) doubled by the page matrix is (200, 200) to (240, 220).
  EXPECT_EQ(graphics_state::path_bbox(clip_of(r.elements()[0]).path), (vorn_graphics::Rect4{200, 200, 240, 220}));
  EXPECT_EQ(fill_of(r.elements()[1]).path, rect_path(200, 200, 240, 220));
  EXPECT_EQ(r.gs().line_width, width_before);
  EXPECT_EQ(r.gs().ctm, ctm_before);
  // The q left open by the appearance has been unwound, and the nested run and the appearance's
  // resources are gone too.
  EXPECT_TRUE(r.in->gstate_stack.empty());
  EXPECT_EQ(r.in->nesting_depth, 0u);
  EXPECT_TRUE(r.in->resources.empty());
  // The turned box is 10 wide and 20 high: not scaled.
  EXPECT_EQ(draw(41), (Kinds{K::kClip, K::kFill, K::kInitClip}));
  const auto box = graphics_state::path_bbox(fill_of(r.elements()[1]).path);
  // The turn changes the corner at which the path starts, so its bounds are compared. The 10 x 20
  // rectangle doubled gives 20 x 40.
  EXPECT_EQ((std::array<double, 4>{box[0], box[1], box[2], box[3]}), (std::array<double, 4>{0, 0, 20, 40}));
  EXPECT_EQ(draw(42), Kinds{});
  // Another kind takes the first state; its clip ends with the appearance.
  EXPECT_EQ(draw(43), (Kinds{K::kClip, K::kFill, K::kClip, K::kInitClip}));
  EXPECT_EQ(draw(44), Kinds{});
  EXPECT_EQ(draw(45), (Kinds{K::kClip, K::kFill, K::kClip, K::kInitClip}));
  EXPECT_EQ(draw(46), Kinds{});

  struct Case {
    std::uint32_t num;
    const char* message;
  };
  // Malformed annotations are errors, unlike hidden or empty ones. An /AP that has only /D counts
  // as having no normal appearance, and a Rect of three numbers as a missing one.
  const Case errors[] = {{47, "AP/N state not a stream"}, {48, "AP/N not a dict or stream"}, {49, "no AP/N"},
                         {50, "AP not a dict"},           {51, "annotation missing Rect"},   {52, "annotation not a dict"}};
  for (const Case& c : errors) {
    const auto res = r.in->render_annotation(c.num, 0);
    ASSERT_FALSE(res) << c.num;
    EXPECT_EQ(res.error().message(), c.message);
  }
}

TEST(ContentAnnotation, GeneratedAppearances) {
  Page r{Deferred{}};
  // None of these has an /AP, so their look is made from their own entries. The position in the
  // array gives the object number, 40 for the first, and the draw() calls below depend on it.
  const char* annots[] = {
      "/Subtype /Square /Rect [0 0 10 10] /IC [1 0 0] /Border [0 0 0]",
      "/Subtype /Square /Rect [0 0 10 10] /Border [0 0 0]",
      "/Subtype /Circle /Rect [0 0 20 10] /C [0 0 1]",
      "/Subtype /Ink /Rect [0 0 1 1] /InkList [[10 10 20 20 30] [5 5]]",
      "/Subtype /Highlight /Rect [0 0 1 1] /C [1 1 0] /CA 0.5 /QuadPoints [0 10 10 10 0 0 10 0 1 2 3 4]",
      "/Subtype /Link /Rect [0 0 1 1]",
      "/Subtype /Line /Rect [0 0 1 1] /L [1 2 3 4] /C [0 0 0 1] /BS << /W 3 /S /D >> /Border [0 0 9]",
      "/Subtype /Polygon /Rect [0 0 1 1] /Vertices [0 0 4 0 4 4] /IC [1 0 0] /BS << /S /D /D [2 1] >>",
      "/Subtype /StrikeOut /Rect [0 0 1 1] /QuadPoints [0 10 10 10 0 0 10 0]",
      "/Subtype /Squiggly /Rect [0 0 1 1] /QuadPoints [0 10 10 10 0 0 10 0]",
  };
  for (std::uint32_t i = 0; i < std::size(annots); ++i)
    r.doc.object(40 + i, std::string("<< ") + annots[i] + " >>");
  // This page matrix flips y. A path already taken to the device would show y from 90 to 100
  // instead of 0 to 10.
  const Matrix6 page{1, 0, 0, -1, 0, 100};
  r.make("<< >>", page);
  auto draw = [&](std::uint32_t num) {
    r.in->display_list.clear();
    EXPECT_TRUE(r.in->render_annotation(num, 0));
    return kinds(r.elements());
  };
  // The interior colour gives the fill, and a border width of 0 suppresses the stroke. The next
  // annotation has no interior either, so nothing is left to draw.
  EXPECT_EQ(draw(40), Kinds{K::kFill});
  EXPECT_EQ(fill_of(r.elements()[0]).params.color.rgb, (vorn_graphics::Rgb{1, 0, 0}));
  EXPECT_EQ(fill_of(r.elements()[0]).params.ctm, page);
  // Generated shapes keep their coordinates from the annotation and carry the page matrix beside
  // them, while the appearance streams above gave device paths.
  EXPECT_EQ(fill_of(r.elements()[0]).path, rect_path(0, 0, 10, 10));
  EXPECT_EQ(draw(41), Kinds{});
  EXPECT_EQ(draw(42), Kinds{K::kStroke});
  const auto& circle = stroke_of(r.elements()[0]);
  EXPECT_EQ(circle.params.color.rgb, (vorn_graphics::Rgb{0, 0, 1}));
  EXPECT_EQ(circle.params.line_width, 1.0);
  // Inscribed in the rectangle: half the line width inside it.
  ASSERT_EQ(circle.path.size(), 6u);
  EXPECT_EQ(circle.path[0], vorn_geometry::PathSegment(MoveTo{19.5, 5}));
  EXPECT_EQ(circle.path[1], vorn_geometry::PathSegment(vorn_geometry::CurveTo{
                                19.5, 5 + 0.5522847498 * 4.5, 10 + 0.5522847498 * 9.5, 9.5, 10, 9.5}));
  EXPECT_EQ(draw(43), Kinds{K::kStroke});
  // The odd fifth number of the first list has no partner and is left out. The second list is a
  // single point, which makes no line.
  EXPECT_EQ(stroke_of(r.elements()[0]).path, (PsPath{MoveTo{10, 10}, LineTo{20, 20}}));
  EXPECT_EQ(stroke_of(r.elements()[0]).params.line_cap, 1);
  EXPECT_EQ(stroke_of(r.elements()[0]).params.line_join, 1);
  EXPECT_EQ(draw(44), Kinds{K::kFill});
  const auto& hl = fill_of(r.elements()[0]);
  // The quad's points come in zigzag order, with the lower left before the lower right. The last
  // two are swapped so that the outline does not cross itself. The four numbers after the first
  // eight make no full quad and are ignored.
  EXPECT_EQ(hl.path, (PsPath{MoveTo{0, 10}, LineTo{10, 10}, LineTo{10, 0}, LineTo{0, 0}, ClosePath{}}));
  EXPECT_EQ(hl.params.color.rgb, (vorn_graphics::Rgb{1, 1, 0}));
  EXPECT_EQ(hl.params.alpha, 0.5);
  EXPECT_EQ(hl.params.blend_mode, vorn_graphics::kBlendMultiply);
  EXPECT_EQ(draw(45), Kinds{});
  // /BS gives the width, so /Border is not read; /S /D without /D dashes 3.
  EXPECT_EQ(draw(46), Kinds{K::kStroke});
  const auto& line = stroke_of(r.elements()[0]);
  // The 3 comes from /BS. The 9 in /Border would show here if that were read as well.
  EXPECT_EQ(line.params.line_width, 3.0);
  EXPECT_EQ(line.params.dash, std::vector<double>{3.0});
  // Four numbers in /C are CMYK. The ink values are kept next to the black they display as.
  EXPECT_EQ(line.params.color.cmyk, (std::optional<vorn_graphics::Cmyk>(vorn_graphics::Cmyk{0, 0, 0, 1})));
  EXPECT_EQ(line.params.color.rgb, (vorn_graphics::Rgb{0, 0, 0}));
  // The interior, then the border over it.
  EXPECT_EQ(draw(47), (Kinds{K::kFill, K::kStroke}));
  EXPECT_EQ(fill_of(r.elements()[0]).path, (PsPath{MoveTo{0, 0}, LineTo{4, 0}, LineTo{4, 4}, ClosePath{}}));
  EXPECT_EQ(fill_of(r.elements()[0]).params.color.rgb, (vorn_graphics::Rgb{1, 0, 0}));
  EXPECT_EQ(stroke_of(r.elements()[1]).path, (PsPath{MoveTo{0, 0}, LineTo{4, 0}, LineTo{4, 4}, ClosePath{}}));
  EXPECT_EQ(stroke_of(r.elements()[1]).params.dash, (std::vector<double>{2, 1}));
  EXPECT_EQ(draw(48), Kinds{K::kStroke});
  // A strike-out runs halfway between the quad's top at 10 and bottom at 0. A squiggly line is
  // drawn as a straight one along the bottom.
  EXPECT_EQ(stroke_of(r.elements()[0]).path, (PsPath{MoveTo{0, 5}, LineTo{10, 5}}));
  EXPECT_EQ(draw(49), Kinds{K::kStroke});
  EXPECT_EQ(stroke_of(r.elements()[0]).path, (PsPath{MoveTo{0, 0}, LineTo{10, 0}}));
  EXPECT_TRUE(r.in->gstate_stack.empty());
}

TEST(ContentMarked, OpenSectionsCloseWhenTheListIsTaken) {
  Page r{Deferred{}};
  r.doc.object(20, "<< /Type /OCG >>");
  r.make("<< /Properties << /oc1 20 0 R >> >>");
  r("/OC /oc1 BDC /OC /oc1 BDC 0 0 1 1 re f");
  // Taking the list uses up the interpreter, so r.in is not touched after this. Both sections are
  // still open here, and closing them from the inside out gives one layer within the other.
  DisplayList list = std::move(*r.in).into_display_list();
  ASSERT_EQ(kinds(list.elements), Kinds{K::kOptionalContent});
  const auto& outer = *list.elements[0].get_if<DisplayElement::OptionalContent>();
  ASSERT_EQ(kinds(outer.content.elements), Kinds{K::kOptionalContent});
  // EMC with nothing open does nothing.
  Page e;
  e("EMC EMC 0 0 1 1 re f");
  EXPECT_EQ(kinds(e.elements()), Kinds{K::kFill});
}

TEST(ContentText, TextStateAndTextClip) {
  Page r;
  // 9.7 Tr gives mode 9: the fraction is cut off, not rounded, and the value is not held to the
  // text modes 0 to 7 that PDF defines.
  r("2 Tc 3 Tw 50 Tz 4 TL 1.5 Ts 9.7 Tr");
  EXPECT_EQ(r.gs().char_spacing, 2);
  EXPECT_EQ(r.gs().word_spacing, 3);
  EXPECT_EQ(r.gs().horizontal_scaling, 0.5);
  EXPECT_EQ(r.gs().leading, 4);
  EXPECT_EQ(r.gs().text_rise, 1.5);
  EXPECT_EQ(r.gs().render_mode, 9);
  // The quote operator moves to the next line before it looks at its string. The leading of 4 from
  // the run before therefore takes y to -4, although there is no string.
  r("BT ' ET");
  EXPECT_EQ(r.gs().text_matrix, (Matrix6{1, 0, 0, 1, 0, -4}));
  // The double quote takes word spacing, character spacing and a string. The name in the first
  // place is no number and counts as 0, while the 5 is still used.
  r("BT /x 5 (s) \" ET");
  EXPECT_EQ(r.gs().word_spacing, 0);
  EXPECT_EQ(r.gs().char_spacing, 5);
  EXPECT_FALSE(r.in->in_text_object);
  // A text clip collected in the object applies at ET.
  r("BT");
  EXPECT_TRUE(r.in->in_text_object);
  // The clip path is set directly, so the test needs no font. ET makes it one clip element and
  // counts it in the state.
  r.in->text_clip = rect_path(0, 0, 1, 1);
  r("ET");
  ASSERT_EQ(kinds(r.elements()), Kinds{K::kClip});
  EXPECT_EQ(r.gs().clip_count, 1u);
  // A text clip that was collected but has no segments adds no element: the single clip in the
  // list is the one from before.
  r.in->text_clip = PsPath{};
  r("BT ET");
  EXPECT_EQ(kinds(r.elements()), Kinds{K::kClip});
  // A culled text object drops everything up to ET.
  Page s;
  s.in->skip_text = true;
  // Even the width operator inside the object is dropped, not just its text. ET clears the flag,
  // so "6 w" after it runs again.
  s("BT 5 w 0 0 1 1 re f ET 6 w");
  EXPECT_EQ(s.gs().line_width, 6);
  EXPECT_TRUE(s.elements().empty());
  EXPECT_FALSE(s.in->skip_text);
}

// Comparing strings lets a failure print the sample bytes in readable form.
std::string str_of(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(ContentInlineImage, DataIsPassedOver) {
  Page r;
  // The space after \x01 ends the escape, and without it the f would be read as another
  // hexadecimal digit. The data holds letters that are also operators, and "3 w" after EI shows
  // where reading goes on.
  r("BI /W 2 /H 1 /BPC 8 /CS /G ID \x01 f S EI 3 w");
  // The image is painted; its data's f and S are not run.
  EXPECT_EQ(kinds(r.elements()), Kinds{K::kImage});
  EXPECT_EQ(r.gs().line_width, 3);
  // Without EI the data runs to two bytes before the end, and the stream
  // ends there.
  Page cut;
  cut("2 w BI /W 2 ID \x01\x02 f");
  EXPECT_EQ(cut.gs().line_width, 2);
  ASSERT_EQ(kinds(cut.elements()), Kinds{K::kImage});
  // After ID and its space come the bytes 01, 02, a space and f. Two are taken off the end, which
  // leaves 01 02 as the samples.
  EXPECT_EQ(str_of(*cut.elements()[0].get_if<DisplayElement::Image>()->samples), "\x01\x02");
  // A broken dictionary ends the stream with its error.
  Page broken;
  // The string opened in the dictionary never closes and swallows everything after it, so neither
  // an image nor "3 w" comes out of the rest.
  EXPECT_FALSE(broken.in->interpret_stream(bytes_of("BI /D [(open ID \x01 EI 3 w")).has_value());
  EXPECT_TRUE(broken.elements().empty());
}

// ---- content read piece by piece ----

// A source over bytes, giving at most `step` bytes a read; it counts what
// it gave.
struct PieceSource final : ByteSource {
  // The source owns its bytes, so it does not depend on the string it was made from.
  std::string bytes;
  std::size_t step;
  std::size_t at = 0;
  PieceSource(std::string b, std::size_t s) : bytes(std::move(b)), step(s) {}
  std::size_t read(std::span<std::uint8_t> out) override {
    // The smallest of the room given, the step and what is left. At the end this is 0, which tells
    // the reader there is no more. at never passes the size, so the subtraction cannot wrap.
    const std::size_t n = std::min({out.size(), step, bytes.size() - at});
    std::memcpy(out.data(), bytes.data() + at, n);
    at += n;
    return n;
  }
};

// The same elements, with the same paths, colours and samples.
void expect_same_elements(const std::vector<DisplayElement>& a, const std::vector<DisplayElement>& b) {
  // A mismatch ends this helper before the loop. Past this line the lists have the same length and
  // kinds, so the accessors on b find the type they expect.
  ASSERT_EQ(kinds(a), kinds(b));
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (const auto* f = a[i].get_if<DisplayElement::Fill>()) {
      EXPECT_EQ(f->path, fill_of(b[i]).path) << i;
      EXPECT_EQ(f->params.color.rgb, fill_of(b[i]).params.color.rgb) << i;
    } else if (const auto* s = a[i].get_if<DisplayElement::Stroke>()) {
      EXPECT_EQ(s->path, stroke_of(b[i]).path) << i;
      EXPECT_EQ(s->params.dash, stroke_of(b[i]).params.dash) << i;
    } else if (const auto* im = a[i].get_if<DisplayElement::Image>()) {
      // The kinds are equal, so this is an image as well. The samples are compared by content
      // because the two pages read them into separate buffers.
      const auto* other = b[i].get_if<DisplayElement::Image>();
      EXPECT_EQ(im->params.width, other->params.width) << i;
      EXPECT_EQ(*im->samples, *other->samples) << i;
    }
  }
}

TEST(ContentSource, PiecesDrawWhatTheWholeStreamDraws) {
  // Tokens of every kind cut by the window's edges: numbers, names,
  // strings far longer than a piece, arrays, dictionaries, comments, the
  // operators the loop completes (f*, d0), and inline images whose data
  // holds "EI" and spans pieces.
  std::string content;
  // Longer than two of the largest pieces used below, so the string must be put together from at
  // least three reads.
  const std::string long_string(150000, 'x');
  for (int i = 0; content.size() < 1500000; ++i) {
    // The remainders make the numbers differ in value and length from round to round, so the edges
    // of the pieces fall in different places within the tokens.
    content += "q " + std::to_string(i % 97) + " 0.5 " + std::to_string(i % 13) + " rg\n";
    content += std::to_string(i % 300) + ".25 " + std::to_string(i % 211) + " m " + std::to_string(i % 17) +
               " 9 l " + std::to_string(i % 7) + " 4 5 6 re f*\n";
    content += "% a comment of some length " + std::string(std::size_t(i % 40), '-') + "\n";
    content += "[" + std::to_string(i % 5 + 1) + " 2 3] 0 d 0 0 m 3 3 l S /Tag << /Key [1 2 (three)] >> BDC EMC Q\n";
    if (i % 1000 == 0) content += "(" + long_string + ") MP\n";
    if (i % 400 == 0) {
      // 300 x 100 pixels of one byte are 30000 bytes. The loop turns them into EIEEIE and so on,
      // so stopping at the first "EI" in the data would cut the picture short.
      std::string data(30000, 'E');
      for (std::size_t k = 1; k < data.size(); k += 3) data[k] = 'I';
      content += "q 1 0 0 1 0 0 cm BI /W 300 /H 100 /BPC 8 /CS /G ID " + data + " EI Q\n";
    }
  }
  Page whole;
  whole(content);
  // Two empty lists would compare equal, so the content has to have drawn a good deal first.
  ASSERT_GT(whole.elements().size(), 1000u);
  // 65536 bytes and 4099, which is no power of two, so the two runs cut the content at different
  // places.
  for (const std::size_t step : {std::size_t(1) << 16, std::size_t(4099)}) {
    Page pieces;
    PieceSource source(content, step);
    ASSERT_TRUE(pieces.in->interpret_source(source).has_value());
    expect_same_elements(whole.elements(), pieces.elements());
  }
}

TEST(ContentSource, ReadingStopsWhenTheBudgetIsSpent) {
  // White space without end: no operator runs, but its bytes are work, and
  // the source is read no further than the budget pays for.
  struct Blank final : ByteSource {
    std::size_t given = 0;
    // Zero bytes are white space in PDF. The source never returns 0, so reading can only end
    // because the interpreter stops asking.
    std::size_t read(std::span<std::uint8_t> out) override {
      std::memset(out.data(), 0, out.size());
      given += out.size();
      return out.size();
    }
  };
  Page r;
  r.in->work_budget = 100000;
  Blank blank;
  testing::internal::CaptureStderr();
  // Running out of budget is reported by the warning and budget_spent(), not as an error of the
  // stream.
  ASSERT_TRUE(r.in->interpret_source(blank).has_value());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.in->budget_spent());
  EXPECT_EQ(err, "warning: page content exceeds its work limit (100000 units); the rest of the page is skipped\n");
  // The bytes the whole budget pays for, plus 128 KiB for data that was read ahead before the
  // budget ran out.
  EXPECT_LE(blank.given, 100000 * ContentInterpreter::kContentBytesPerWork + (std::size_t(1) << 17));
}

// Unfiltered inline image data that goes on without EI is read no further
// than twice its size and a margin: the image paints its samples and the
// stream ends there, with a warning. Held in memory, the same data runs
// to the end of the stream as the end rules say, without a warning.
TEST(ContentSource, InlineImageDataWithoutEndStopsAtItsSize) {
  // The picture is 4 x 4 pixels of one byte, so 16 bytes of data are all it can use.
  const std::string head = "BI /W 4 /H 4 /CS /G /BPC 8 ID ";
  struct Endless final : ByteSource {
    std::string head;
    std::size_t given = 0;
    std::size_t read(std::span<std::uint8_t> out) override {
      std::memset(out.data(), 0x80, out.size());
      // The buffer is filled with data bytes first and the head is laid over its start. Once given
      // has passed the head, the inner min makes the difference 0 instead of letting it wrap, and
      // nothing more is copied.
      const std::size_t n = std::min(out.size(), head.size() - std::min(head.size(), given));
      std::memcpy(out.data(), head.data() + given, n);
      given += out.size();
      return out.size();
    }
  };
  Page r;
  Endless endless;
  endless.head = head;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(r.in->interpret_source(endless).has_value());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "warning: inline image data goes on past its size without EI; the rest of the content stream is "
            "skipped\n");
  // The stop comes from the limit on inline data, not from the work budget, so the page as a whole
  // is not ended.
  EXPECT_FALSE(r.in->budget_spent());
  ASSERT_EQ(r.elements().size(), 1u);
  const auto* image = r.elements()[0].get_if<DisplayElement::Image>();
  ASSERT_TRUE(image);
  // Exactly the 16 bytes of the picture are kept, whatever was read beyond them.
  EXPECT_EQ(*image->samples, vorn_graphics::Bytes(16, 0x80));
  EXPECT_LE(endless.given, std::size_t(1) << 20);

  Page m;
  testing::internal::CaptureStderr();
  m(head + std::string(200000, '\x80') + " 0 0 1 1 re f");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // "0 0 1 1 re f" at the end has no EI before it, so it is taken as image data and paints no
  // fill.
  ASSERT_EQ(m.elements().size(), 1u) << "the rest is image data";
  EXPECT_EQ(m.elements()[0].kind(), K::kImage);
}

// ---- graphics-state helpers ----

TEST(ContentHelpers, NamesAndArrays) {
  // Device names and their short forms are turned into device spaces. Other names, "Indexed" and
  // "I" among them, are kept as written.
  EXPECT_EQ(graphics_state::name_to_cs_ref("Indexed"), ColorSpaceRef::named("Indexed"));
  EXPECT_EQ(graphics_state::name_to_cs_ref("I"), ColorSpaceRef::named("I"));
  EXPECT_EQ(graphics_state::name_to_cs_ref("DeviceGray").kind, ColorSpaceRef::Kind::DeviceGray);
  EXPECT_EQ(graphics_state::name_to_cs_ref("RGB").kind, ColorSpaceRef::Kind::DeviceRGB);
  EXPECT_EQ(graphics_state::name_to_cs_ref("CMYK").kind, ColorSpaceRef::Kind::DeviceCMYK);
  EXPECT_EQ(graphics_state::blend_mode_from_name("Compatible"), 0);
  // The lookup minds the case, so "multiply" is an unknown name and falls back to mode 0.
  EXPECT_EQ(graphics_state::blend_mode_from_name("multiply"), 0);
  EXPECT_EQ(graphics_state::blend_mode_from_name("Luminosity"), 15);
  TestDoc doc;
  doc.object(5, "[4 5]");
  const PdfDict d = dict_of("<< /A [1 /x 2.5] /R 5 0 R /N 3 >>");
  // The name in the middle is passed over and the numbers around it are kept. /R shows that a
  // reference is followed. A number in place of the array and a missing key both give no result.
  EXPECT_EQ(graphics_state::deref_num_array(doc.resolver(), d, "A"), (std::vector<double>{1.0, 2.5}));
  EXPECT_EQ(graphics_state::deref_num_array(doc.resolver(), d, "R"), (std::vector<double>{4, 5}));
  EXPECT_FALSE(graphics_state::deref_num_array(doc.resolver(), d, "N"));
  EXPECT_FALSE(graphics_state::deref_num_array(doc.resolver(), d, "Z"));
  for (char c : std::string_view("\t\n\f\r %()/<>[]{}")) EXPECT_TRUE(graphics_state::is_delimiter_or_ws(c)) << c;
  // Zero is checked apart because a string_view made from a literal stops at the first zero byte.
  EXPECT_TRUE(graphics_state::is_delimiter_or_ws(0));
  EXPECT_FALSE(graphics_state::is_delimiter_or_ws('a'));
  EXPECT_FALSE(graphics_state::is_delimiter_or_ws('*'));
}

TEST(ContentHelpers, ResourceSubdictionaries) {
  Page r{Deferred{}};
  // /Font refers to a stream, whose dictionary is then used. The array under /Pattern and the
  // missing /ColorSpace give nothing.
  r.doc.stream(7, "/Subtype /Type1", "x");
  r.doc.object(8, "<< /F1 1 0 R >>");
  r.make("<< /Font 7 0 R /XObject 8 0 R /Pattern [1 2] /Shading << /S 1 >> >>");
  ASSERT_TRUE(r.in->resolve_resource_subdict("Font"));
  EXPECT_TRUE(r.in->resolve_resource_subdict("Font")->get("Subtype"));
  EXPECT_TRUE(r.in->resolve_resource_subdict("XObject")->get("F1"));
  EXPECT_TRUE(r.in->resolve_resource_subdict("Shading"));
  EXPECT_FALSE(r.in->resolve_resource_subdict("Pattern"));
  EXPECT_FALSE(r.in->resolve_resource_subdict("ColorSpace"));
  // With no clips in the state, restoring comes down to the reset alone.
  r.in->restore_clip_from_stack();
  EXPECT_EQ(kinds(r.elements()), Kinds{K::kInitClip});
}

TEST(ContentHelpers, TransferOnColours) {
  using vorn_graphics::TransferState;
  // n samples of f with both ends of 0 to 1 included, hence the division by n - 1. It needs at
  // least two entries.
  auto table = [](auto f, std::size_t n = 256) {
    auto v = std::make_shared<std::vector<double>>(n);
    for (std::size_t i = 0; i < n; ++i) (*v)[i] = f(double(i) / double(n - 1));
    return vorn_graphics::SharedDoubles(v);
  };
  DeviceColor c = DeviceColor::from_rgb(1.0, 0.5, 0);
  // The colour carries CMYK values so that the test can see them dropped: they would no longer
  // match the RGB once a transfer function has changed it.
  c.cmyk = vorn_graphics::Cmyk{0, 0.5, 1, 0};
  TransferState t;
  t.single = table([](double x) { return 1 - x; });
  const auto inv = graphics_state::apply_transfer_to_color(c, t);
  // 1.0 falls on the last entry, which holds 0, and 0 on the first, which holds 1. The middle
  // component lies between two entries and is not compared.
  EXPECT_EQ(inv.rgb[0], 0.0);
  EXPECT_EQ(inv.rgb[2], 1.0);
  EXPECT_FALSE(inv.cmyk);
  // A table of another length leaves the RGB but still drops the CMYK.
  TransferState odd;
  odd.single = table([](double x) { return x * 0.5; }, 255);
  const auto same = graphics_state::apply_transfer_to_color(c, odd);
  EXPECT_EQ(same.rgb, c.rgb);
  EXPECT_FALSE(same.cmyk);
  // Without any table the colour comes back whole, its CMYK included.
  EXPECT_EQ(graphics_state::apply_transfer_to_color(c, TransferState{}), c);
  // The paint record carries the transferred colour.
  PdfGraphicsState g;
  g.fill_color = c;
  g.transfer = t;
  EXPECT_EQ(g.fill_params(vorn_graphics::kNonZero).color, inv);
}

// ---- the page entry ----

// Objects numbered from 1 in order, a classic table and a trailer.
std::string pdf_of(const std::vector<std::string>& objects) {
  // The position in the vector fixes the object number, and the trailer names object 1 as the
  // root, so the catalog must come first. An empty string leaves its number unused.
  vorn_test::PdfFixture f;
  f.header("1.7");
  for (std::size_t i = 0; i < objects.size(); ++i)
    if (!objects[i].empty()) f.object(std::uint32_t(i + 1), objects[i]);
  const auto x = f.classic_xref({{0, std::uint32_t(objects.size() + 1)}},
                                "/Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R");
  f.startxref(x);
  return f.bytes;
}

// /Length counts the data alone. The line end before endstream is not part of it.
std::string stream_obj(std::string_view dict, std::string_view data) {
  return "<< " + std::string(dict) + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
         std::string(data) + "\nendstream";
}

PdfDocument open_pdf(const std::string& bytes) {
  // Pass only bytes that open, because the document is taken from the result right after the
  // check. The empty cache brings no CMYK profile with it.
  auto d = PdfDocument::from_bytes_with_icc(bytes_of(bytes), vorn_graphics::IccCache{});
  EXPECT_TRUE(d) << (d ? "" : d.error().message());
  return std::move(*d);
}

TEST(ContentPage, RenderPage) {
  // Objects 3, 6 and 8 are the pages, 4 and 5 the content of the first, 7 that of the second, and
  // 9 an annotation shared by the last two. Inserting an object shifts all the references after
  // it.
  const std::string bytes = pdf_of({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 6 0 R 8 0 R] /Count 3 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] /Contents [4 0 R 5 0 R] >>",
      stream_obj("/Filter /FlateDecode", "not deflate data"),
      stream_obj("", "0 0 10 10 re f q 0 0 5 5 re W n"),
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] /Group << /S /Transparency /CS /DeviceCMYK >> "
      "/Annots [9 0 R] /Contents 7 0 R >>",
      stream_obj("", "0 0 10 10 re f [1 ) 2] 0 d 0 0 3 3 re f"),
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] /Annots [9 0 R] >>",
      "<< /Type /Annot /Subtype /Square /Rect [0 0 1 1] >>",
  });
  PdfDocument doc = open_pdf(bytes);
  // The broken first stream is left out; the unbalanced q is unwound.
  auto first = doc.render_page(0, 144);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->color_mode, vorn_graphics::ColorMode::Rgb);
  ASSERT_EQ(kinds(first->elements), (Kinds{K::kFill, K::kClip, K::kInitClip}));
  // The device's y runs downwards: the bottom edge of the page is at 400, and the square's top at
  // 10 units is at 400 - 20 = 380.
  EXPECT_EQ(fill_of(first->elements[0]).path, rect_path(0, 400, 20, 380));
  // An error midway keeps what was drawn, warns once, still ends the
  // clip for the annotations, and the CMYK group sets the colour mode.
  testing::internal::CaptureStderr();
  // The broken array stops the stream before its second rectangle, so the first fill is the only
  // one in the list.
  auto second = doc.render_page(1, 72);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(second);
  EXPECT_EQ(err.rfind("warning: content stream error: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // The square annotation draws its generated border after the clip ends.
  EXPECT_EQ(kinds(second->elements), (Kinds{K::kFill, K::kInitClip, K::kStroke}));
  EXPECT_EQ(second->color_mode, vorn_graphics::ColorMode::Cmyk);
  auto third = doc.render_page(2, 72);
  ASSERT_TRUE(third);
  // The page has no content at all, yet the clip is still reset before the annotation is drawn.
  EXPECT_EQ(kinds(third->elements), (Kinds{K::kInitClip, K::kStroke}));
  // The index counts from 0, so with three pages 3 is the first one out of range.
  auto out = doc.render_page(3, 72);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), PdfErrorKind::PageOutOfRange);
}

TEST(ContentPage, OutputIntentMakesEveryPageCmyk) {
  const auto profile = vorn_test::make_cmyk_profile();
  const std::string prof(reinterpret_cast<const char*>(profile.data()), profile.size());
  // The page has no /Group of its own, so the colour mode checked below can come only from the
  // output intent in the catalog.
  const std::string bytes = pdf_of({
      "<< /Type /Catalog /Pages 2 0 R /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFX "
      "/DestOutputProfile 5 0 R >>] >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>",
      stream_obj("", "0.5 g 0 0 10 10 re f /DeviceCMYK cs 0 0 0 1 sc 0 0 5 5 re f"),
      stream_obj("/N 4", prof),
  });
  PdfDocument doc = open_pdf(bytes);
  // Not installed as the CMYK source: the pure-black correction alone
  // brings the profile's black.
  ASSERT_TRUE(doc.output_intent_profile());
  auto list = doc.render_page(0, 72);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->color_mode, vorn_graphics::ColorMode::Cmyk);
  ASSERT_EQ(kinds(list->elements), (Kinds{K::kFill, K::kFill}));
  const auto& gray = fill_of(list->elements[0]).params;
  ASSERT_TRUE(gray.color.cmyk);
  // The content says "0.5 g". It arrives as half black ink in the black channel, marked as coming
  // from CMYK.
  EXPECT_EQ(*gray.color.cmyk, (vorn_graphics::Cmyk{0, 0, 0, 0.5}));
  EXPECT_EQ(gray.painted_channels, 8);
  EXPECT_TRUE(gray.cmyk_source);
  // Pure black takes its display colour from the output-intent profile.
  vorn_graphics::IccCache icc = doc.icc_cache();
  // The expected value is worked out through the same profile, converting full black alone, so no
  // colour of the test profile is written here.
  const auto key = icc.register_profile(profile);
  ASSERT_TRUE(key);
  const double k4[4] = {0, 0, 0, 1};
  const auto rgb = icc.convert_color(*key, k4);
  ASSERT_TRUE(rgb);
  // If the profile gave plain black, the comparison below would also hold without any correction
  // and would prove nothing.
  EXPECT_NE(*rgb, (vorn_graphics::Rgb{0, 0, 0}));
  EXPECT_EQ(fill_of(list->elements[1]).params.color.rgb, *rgb);
}

}  // namespace
