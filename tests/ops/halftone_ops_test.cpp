// The device-parameter operators as programs and the state they leave:
// screens (calculator text or samples), transfer, black generation and
// undercolour removal tables, the current... read-backs and their
// defaults, and the parameters that are kept but not applied. The tables
// reaching painted elements is checked here too.

#include "core/context.h"
#include "ops/color/halftone_ops.h"

#include <gtest/gtest.h>

#include <string>

#include "core/graphics_state.h"
#include "graphics/display_list.h"
#include "ops/ps_test_util.h"

namespace {

using namespace vorn_core;
using vorn_test::Ps;
using vorn_test::PsCase;

namespace halftone_checks {

void run_cases(Ps& ps, std::span<const PsCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(ps.result(c.program), c.expected) << c.program;
}

}  // namespace halftone_checks

std::string screen_text(Ps& ps) {
  const auto& s = ps.ctx().gstate.halftone.screen;
  if (!s || !s->spot_function_source) return "<none>";
  return std::string(s->spot_function_source->begin(), s->spot_function_source->end());
}

TEST(HalftoneOps, StandardSpotFunctionsKeptAsText) {
  Ps ps;
  struct Case {
    const char* proc;
    const char* text;
  };
  const Case cases[] = {
      // The usual spot functions: round dot, Euclidean-like, line,
      // diamond, ellipse, square, cross, rhomboid, elliptical, inverted dot.
      {"{dup mul exch dup mul add 1 exch sub}", "{ dup mul exch dup mul add 1 exch sub }"},
      // Euclidean-like, with reals, nested procedures and the comparison
      // operators; the Real 1.0 is written as 1.
      {"{abs exch abs 2 copy add 1.0 gt {1 sub dup mul exch 1 sub dup mul add 1 sub}"
       " {dup mul exch dup mul add 1 exch sub} ifelse}",
       "{ abs exch abs 2 copy add 1 gt { 1 sub dup mul exch 1 sub dup mul add 1 sub } "
       "{ dup mul exch dup mul add 1 exch sub } ifelse }"},
      {"{exch pop abs 0.5 mul sqrt neg}", "{ exch pop abs 0.5 mul sqrt neg }"},
      {"{pop pop true false and -0.25 -3}", "{ pop pop true false and -0.25 -3 }"},
      {"{exch pop abs neg}", "{ exch pop abs neg }"},
      {"{abs exch abs 2 copy add 1 le {dup mul exch dup mul add 1 exch sub} {1 sub dup mul exch 1 sub dup mul add 1 sub} "
       "ifelse}",
       "{ abs exch abs 2 copy add 1 le { dup mul exch dup mul add 1 exch sub } "
       "{ 1 sub dup mul exch 1 sub dup mul add 1 sub } ifelse }"},
      {"{abs exch abs 2 copy 3 mul exch 4 mul add 3 sub dup 0 lt {pop dup mul exch 0.75 div dup mul add 4 div 1 exch "
       "sub} {dup 1 gt {pop 1 exch sub dup mul exch 1 exch sub 0.75 div dup mul add 4 div 1 sub} {0.5 exch sub exch pop "
       "exch pop} ifelse} ifelse}",
       "{ abs exch abs 2 copy 3 mul exch 4 mul add 3 sub dup 0 lt { pop dup mul exch 0.75 div dup mul add 4 div 1 exch "
       "sub } { dup 1 gt { pop 1 exch sub dup mul exch 1 exch sub 0.75 div dup mul add 4 div 1 sub } { 0.5 exch sub "
       "exch pop exch pop } ifelse } ifelse }"},
      {"{abs exch abs 2 copy lt {exch} if pop neg}", "{ abs exch abs 2 copy lt { exch } if pop neg }"},
      {"{abs exch abs 2 copy gt {exch} if pop neg}", "{ abs exch abs 2 copy gt { exch } if pop neg }"},
      {"{abs exch abs 0.9 mul add 2 div}", "{ abs exch abs 0.9 mul add 2 div }"},
      {"{dup mul 0.9 mul exch dup mul add 1 exch sub}", "{ dup mul 0.9 mul exch dup mul add 1 exch sub }"},
      {"{dup mul exch dup mul add 1 sub}", "{ dup mul exch dup mul add 1 sub }"},
      // Shortest text, no exponent.
      {"{pop pop 0.1 1e-05 123456789.0 2.5e+3}", "{ pop pop 0.1 0.00001 123456789 2500 }"},
      // Bound operators are written by their names.
      {"{dup mul exch dup mul add 1 exch sub} bind", "{ dup mul exch dup mul add 1 exch sub }"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ps.result(std::string("60 45 ") + c.proc + " setscreen"), "") << c.proc;
    EXPECT_EQ(screen_text(ps), c.text) << c.proc;
    EXPECT_FALSE(ps.ctx().gstate.halftone.screen->spot_function_samples) << c.proc;
  }
}

TEST(HalftoneOps, OtherSpotFunctionsSampled) {
  Ps ps;
  const GraphicsState& gs = ps.ctx().gstate;
  // A literal name, a user procedure by name, a literal array: 4,096 runs.
  ASSERT_EQ(ps.run("/n 0 def /myspot {pop pop 0.25} def"), kStatusOk);
  for (const char* proc : {"{/n n 1 add def pop pop 0.25}", "{myspot /n n 1 add def}",
                           "{[1] pop pop pop 0.25 /n n 1 add def}"}) {
    ASSERT_EQ(ps.run("/n 0 def"), kStatusOk);
    ASSERT_EQ(ps.result(std::string("60 45 ") + proc + " setscreen n"), "4096") << proc;
    ASSERT_TRUE(gs.halftone.screen) << proc;
    EXPECT_FALSE(gs.halftone.screen->spot_function_source) << proc;
    ASSERT_TRUE(gs.halftone.screen->spot_function_samples) << proc;
    ASSERT_EQ(gs.halftone.screen->spot_function_samples->size(), 4096u);
    EXPECT_EQ(gs.halftone.screen->spot_function_samples->front(), 0.25) << proc;
  }
  // Rows of increasing y; x and y over [-1, 1]; clamped; no number gives 0.5.
  ASSERT_EQ(ps.result("60 45 {exch pop /n n 1 add def} setscreen"), "");
  const auto& s = *gs.halftone.screen->spot_function_samples;
  EXPECT_EQ(s[0], 0.0);      // y = -1, clamped
  EXPECT_EQ(s[63], 0.0);
  EXPECT_EQ(s[63 * 64], 1.0);  // y = 1
  EXPECT_NEAR(s[40 * 64], 2.0 * 40 / 63 - 1, 1e-12);
  ASSERT_EQ(ps.result("60 45 {pop pop (x) /n n 1 add def} setscreen"), "");
  EXPECT_EQ(gs.halftone.screen->spot_function_samples->back(), 0.5);
  // A dictionary is not read as a halftone: it is run like a procedure
  // (and pushes itself, so that the inputs pile up here).
  ps.result("60 45 << /HalftoneType 1 /Frequency 1 /Angle 2 /SpotFunction {} >> setscreen");
  ASSERT_TRUE(gs.screen_proc);
  EXPECT_TRUE(gs.screen_proc->is(ObjType::Dict));
  EXPECT_FALSE(gs.halftone_dict);
  EXPECT_EQ(gs.screen_frequency, 60.0);
  // The empty procedure: neither text nor samples.
  ASSERT_EQ(ps.result("60 45 {} setscreen"), "");
  ASSERT_TRUE(gs.halftone.screen);
  EXPECT_FALSE(gs.halftone.screen->spot_function_source);
  EXPECT_FALSE(gs.halftone.screen->spot_function_samples);
  EXPECT_EQ(gs.halftone.screen->frequency, 60.0);
  EXPECT_EQ(gs.halftone.screen->angle, 45.0);
}

TEST(HalftoneOps, ProceduresThatHoldThemselvesAreSampled) {
  Ps ps;
  // An executable array that contains itself cannot be written out.
  ASSERT_EQ(ps.result("/p {pop pop 0 pop 0.5} def /p load 2 /p load put 60 45 /p load setscreen count"), "0");
  ASSERT_TRUE(ps.ctx().gstate.halftone.screen);
  EXPECT_TRUE(ps.ctx().gstate.halftone.screen->spot_function_samples);
}

TEST(HalftoneOps, ScreensAndTheirReadBack) {
  Ps ps;
  const GraphicsState& gs = ps.ctx().gstate;
  const PsCase cases[] = {
      // Defaults before anything was set.
      {"currentscreen", "60.0 45.0 {}"},
      {"currentcolorscreen", "60.0 45.0 {} 60.0 45.0 {} 60.0 45.0 {} 60.0 45.0 {}"},
      {"currentcolorscreen 9 index eq", "60.0 45.0 {} 60.0 45.0 {} 60.0 45.0 {} 60.0 45.0 true"},
      {"currenthalftone dup /HalftoneType get exch dup /Frequency get exch dup /Angle get exch /SpotFunction get",
       "1 60.0 45.0 {}"},
      {"currenthalftone length", "4"},
      // Operands checked before anything is taken.
      {"setscreen", "!stackunderflow"},
      {"60 45 setscreen", "60 45 !stackunderflow"},
      {"60 (a) {} setscreen", "60 (a) {} !typecheck"},
      {"60 45 5 setscreen", "60 45 5 !typecheck"},
      {"72 30 {pop pop 0} setscreen currentscreen", "72.0 30.0 {pop pop 0}"},
      {"1 2 {} 3 4 {} 5 6 {} 7 8 (x) setcolorscreen", "1 2 {} 3 4 {} 5 6 {} 7 8 (x) !typecheck"},
  };
  halftone_checks::run_cases(ps, cases);
  // setcolorscreen: red, green, blue, gray; the gray one is also the screen.
  ASSERT_EQ(ps.result("1 2 {} 3 4 {pop} 5 6 {pop pop 0} 7 8 {dup mul} setcolorscreen currentcolorscreen"),
            "1.0 2.0 {} 3.0 4.0 {pop} 5.0 6.0 {pop pop 0} 7.0 8.0 {dup mul}");
  EXPECT_EQ(ps.result("currentscreen"), "7.0 8.0 {dup mul}");
  ASSERT_TRUE(gs.halftone.per_colorant);
  EXPECT_EQ((*gs.halftone.per_colorant)[3], gs.halftone.screen);
  EXPECT_EQ((*gs.halftone.per_colorant)[0]->frequency, 1.0);
  EXPECT_EQ(screen_text(ps), "{ dup mul }");
  // setscreen replaces all four.
  EXPECT_EQ(ps.result("50 10 {} setscreen currentcolorscreen"),
            "50.0 10.0 {} 50.0 10.0 {} 50.0 10.0 {} 50.0 10.0 {}");
  EXPECT_FALSE(gs.halftone.per_colorant);
  // The screen follows gsave and grestore.
  EXPECT_EQ(ps.result("gsave 33 0 {} setscreen grestore currentscreen"), "50.0 10.0 {}");
}

TEST(HalftoneOps, HalftoneDictionaries) {
  Ps ps;
  const GraphicsState& gs = ps.ctx().gstate;
  ASSERT_EQ(ps.result("/h << /HalftoneType 1 /Frequency 80 /Angle 15 /SpotFunction {dup mul exch dup mul add} >> def"
                      " h sethalftone currenthalftone h eq"),
            "true");
  ASSERT_TRUE(gs.halftone.screen);
  EXPECT_EQ(gs.halftone.screen->frequency, 80.0);
  EXPECT_EQ(screen_text(ps), "{ dup mul exch dup mul add }");
  EXPECT_EQ(ps.result("currentscreen h eq"), "80.0 15.0 true");
  // A Type 3 dictionary clears both screens and is answered as given.
  ASSERT_EQ(ps.result("60 45 {} setscreen /h3 << /HalftoneType 3 /Width 2 /Height 2 /Thresholds (abcd) >> def "
                      "h3 sethalftone currenthalftone h3 eq"),
            "true");
  EXPECT_FALSE(gs.halftone.screen);
  EXPECT_FALSE(gs.halftone.per_colorant);
  // Without numbers in the dictionary, currentscreen answers the kept ones.
  EXPECT_EQ(ps.result("currentscreen h3 eq"), "60.0 45.0 true");
  // Type 1 with a key missing: only the dictionary is kept.
  ASSERT_EQ(ps.result("60 45 {pop} setscreen << /HalftoneType 1 /Frequency 90 >> sethalftone"), "");
  ASSERT_TRUE(gs.halftone.screen);
  EXPECT_EQ(screen_text(ps), "{ pop }");
  EXPECT_EQ(gs.screen_frequency, 90.0);
  // A failing spot function keeps the dictionary on the stack.
  EXPECT_EQ(ps.result("/hd << /HalftoneType 1 /Frequency 1 /Angle 2 /SpotFunction {pop pop stop} >> def "
                      "hd {sethalftone} stopped exch hd eq"),
            "true true");
  EXPECT_EQ(gs.screen_frequency, 1.0);
  EXPECT_EQ(screen_text(ps), "{ pop }");
  EXPECT_EQ(ps.result("5 sethalftone"), "5 !typecheck");
}

TEST(TransferOps, SampledWhenSetAndReadBack) {
  Ps ps;
  const GraphicsState& gs = ps.ctx().gstate;
  // {0.5} leaves each input on the stack: 256 values, every entry 0.5.
  ps.result("{0.5} settransfer");
  ASSERT_EQ(ps.ctx().op_stack.size(), 256u);
  ASSERT_TRUE(gs.transfer.single);
  ASSERT_EQ(gs.transfer.single->size(), 256u);
  for (double v : *gs.transfer.single) EXPECT_EQ(v, 0.5);
  EXPECT_DOUBLE_EQ(ps.ctx().op_stack.peek(0).number(), 1.0);
  EXPECT_DOUBLE_EQ(ps.ctx().op_stack.peek(255).number(), 0.0);

  const PsCase cases[] = {
      {"{1 exch sub} settransfer currentcolortransfer", "{1 exch sub} {1 exch sub} {1 exch sub} {1 exch sub}"},
      {"setcolortransfer", "!stackunderflow"},
      {"{} {} {} 5 setcolortransfer", "{} {} {} 5 !typecheck"},
      {"{} {} {} setcolortransfer", "{} {} {} !stackunderflow"},
      // Literal arrays are taken: they push themselves, so no table and the
      // inputs stay.
      {"[1] {} {} {1 exch sub} setcolortransfer count /c exch def clear c", "256"},
      {"{pop 0} {pop 0.25} {} {1 exch sub} setcolortransfer currentcolortransfer",
       "{pop 0} {pop 0.25} {} {1 exch sub}"},
      {"currenttransfer", "{1 exch sub}"},
  };
  halftone_checks::run_cases(ps, cases);
  ASSERT_TRUE(gs.transfer.per_component);
  const auto& pc = *gs.transfer.per_component;
  ASSERT_TRUE(pc[0] && pc[1] && pc[3]);
  EXPECT_FALSE(pc[2]);
  EXPECT_EQ((*pc[0])[200], 0.0);
  EXPECT_EQ((*pc[1])[10], 0.25);
  EXPECT_EQ((*pc[3])[0], 1.0);
  ASSERT_TRUE(gs.transfer.single);
  EXPECT_EQ(*gs.transfer.single, *pc[3]);
  // settransfer afterwards drops the per-component tables and procedures.
  EXPECT_EQ(ps.result("{0.5 mul} settransfer currentcolortransfer"), "{0.5 mul} {0.5 mul} {0.5 mul} {0.5 mul}");
  EXPECT_FALSE(gs.transfer.per_component);
}

TEST(TransferOps, BlackGenerationAndUndercolourRemoval) {
  Ps ps;
  const GraphicsState& gs = ps.ctx().gstate;
  const PsCase cases[] = {
      {"currentblackgeneration currentundercolorremoval", "{} {}"},
      {"{pop 0} setundercolorremoval currentundercolorremoval", "{pop 0}"},
      {"{pop 0} cvlit setundercolorremoval", "[pop 0] !typecheck"},
      {"setblackgeneration", "!stackunderflow"},
      {"(x) setblackgeneration", "(x) !typecheck"},
      {"{} setblackgeneration {dup pop} setblackgeneration", ""},
  };
  halftone_checks::run_cases(ps, cases);
  EXPECT_FALSE(gs.bg_ucr.undercolor_removal);
  EXPECT_FALSE(gs.bg_ucr.black_generation);  // the identity
  // {-2}: every entry -1, and the inputs stay.
  ASSERT_EQ(ps.result("{-2} setundercolorremoval count /c exch def clear c"), "256");
  ASSERT_TRUE(gs.bg_ucr.undercolor_removal);
  EXPECT_EQ(gs.bg_ucr.undercolor_removal->front(), -1.0);
  EXPECT_EQ(gs.bg_ucr.undercolor_removal->back(), -1.0);
  // A non-number gives 0 for undercolour removal, the input for black
  // generation.
  ASSERT_EQ(ps.result("{pop (x)} setundercolorremoval"), "");
  EXPECT_FALSE(gs.bg_ucr.undercolor_removal);
  ASSERT_EQ(ps.result("{0.5 mul} setundercolorremoval {2 mul} setblackgeneration"), "");
  ASSERT_TRUE(gs.bg_ucr.undercolor_removal && gs.bg_ucr.black_generation);
  EXPECT_EQ(gs.bg_ucr.undercolor_removal->back(), 0.5);
  EXPECT_EQ((*gs.bg_ucr.black_generation)[200], 1.0);
  EXPECT_DOUBLE_EQ((*gs.bg_ucr.black_generation)[51], 0.4);
  EXPECT_EQ(ps.result("currentblackgeneration"), "{2 mul}");
}

// The tables reach what is painted, shared with the graphics state.
TEST(TransferOps, TablesReachTheElements) {
  Ps ps;
  ASSERT_EQ(ps.result("{1 exch sub} {pop 0.5} {} {0.25 mul} setcolortransfer {pop 1} setblackgeneration "
                      "{0.5 mul} setundercolorremoval 60 45 {dup mul} setscreen "
                      "0 0 10 10 rectfill newpath 0 0 moveto 10 10 lineto stroke"),
            "");
  const GraphicsState& gs = ps.ctx().gstate;
  const auto& els = ps.ctx().display_list.elements;
  ASSERT_GE(els.size(), 2u);
  for (const auto& e : els) {
    const vorn_graphics::TransferState* t = nullptr;
    const vorn_graphics::BgUcrState* b = nullptr;
    const vorn_graphics::HalftoneState* h = nullptr;
    if (const auto* f = e.get_if<vorn_graphics::DisplayElement::Fill>()) {
      t = &f->params.transfer, b = &f->params.bg_ucr, h = &f->params.halftone;
    } else if (const auto* s = e.get_if<vorn_graphics::DisplayElement::Stroke>()) {
      t = &s->params.transfer, b = &s->params.bg_ucr, h = &s->params.halftone;
    } else {
      continue;
    }
    ASSERT_TRUE(t->per_component);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ((*t->per_component)[i], (*gs.transfer.per_component)[i]);
    EXPECT_EQ(t->single, gs.transfer.single);
    EXPECT_TRUE(t->single);
    EXPECT_EQ(b->black_generation, gs.bg_ucr.black_generation);
    EXPECT_EQ(b->undercolor_removal, gs.bg_ucr.undercolor_removal);
    EXPECT_TRUE(b->black_generation && b->undercolor_removal);
    EXPECT_EQ(h->screen, gs.halftone.screen);
    EXPECT_TRUE(h->screen);
  }
}

TEST(DeviceParamOps, KeptNotApplied) {
  Ps ps;
  const PsCase cases[] = {
      {"currentrenderingintent", "/RelativeColorimetric"},
      {"/Perceptual setrenderingintent currentrenderingintent", "/Perceptual"},
      {"/Saturation setrenderingintent currentrenderingintent", "/Saturation"},
      {"/AbsoluteColorimetric setrenderingintent currentrenderingintent", "/AbsoluteColorimetric"},
      {"(Perceptual) setrenderingintent", "(Perceptual) !typecheck"},
      {"/Other setrenderingintent", "/Other !rangecheck"},
      {"() cvn setrenderingintent currentrenderingintent", "/ /AbsoluteColorimetric !rangecheck"},
      {"setrenderingintent", "!stackunderflow"},
      {"currentsmoothness", "1.0"},
      {"0.25 setsmoothness currentsmoothness", "0.25"},
      {"3 setsmoothness currentsmoothness -1 setsmoothness currentsmoothness", "1.0 0.0"},
      {"/x setsmoothness", "/x !typecheck"},
      {"currentcolorrendering length", "0"},
      {"/crd << /ColorRenderingType 1 >> def crd setcolorrendering currentcolorrendering crd eq", "true"},
      {"5 setcolorrendering", "5 !typecheck"},
      {"<< /A 1 >> settrapparams currenttrapparams length", "0"},
      {"currenttrapparams currenttrapparams eq", "false"},
      {"1 settrapparams", "1 !typecheck"},
      {"1 2 settrapzone a4 letter legal a3 b5 break ucache", "1 2"},
  };
  halftone_checks::run_cases(ps, cases);
  EXPECT_EQ(ps.ctx().gstate.rendering_intent, vorn_graphics::kIntentAbsoluteColorimetric);
}

TEST(DeviceParamOps, ReadBacksAtTheStackLimit) {
  Ps ps;
  // 495 values: room for five of the twelve screen values.
  ps.ctx().op_stack.clear();
  for (int i = 0; i < 495; ++i) (void)ps.ctx().op_stack.push(PsObject::integer(i));
  EXPECT_EQ(ps.call("currentcolorscreen"), to_status(PsError::StackOverflow));
  EXPECT_EQ(ps.ctx().op_stack.size(), 500u);
  ps.ctx().op_stack.pop_n(3);
  EXPECT_EQ(ps.call("currentcolortransfer"), to_status(PsError::StackOverflow));
  EXPECT_EQ(ps.ctx().op_stack.size(), 500u);
  ps.ctx().op_stack.pop_n(2);
  EXPECT_EQ(ps.call("currentscreen"), to_status(PsError::StackOverflow));
  EXPECT_EQ(ps.ctx().op_stack.size(), 498u);
}

}  // namespace
