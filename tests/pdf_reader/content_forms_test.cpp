// ExtGState, form XObjects, transparency groups, soft masks and optional
// content on hand-written pages: the state `gs` leaves and the display
// lists forms, groups and mask scopes make.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "pdf_reader/content/font.h"
#include "pdf_reader/content_test_page.h"

namespace {

using namespace vorn_test::content;
using vorn_graphics::OcgVisibility;
using vorn_test::TestDoc;

const DisplayElement::Group& group_of(const DisplayElement& e) { return *e.get_if<DisplayElement::Group>(); }
const DisplayElement::SoftMasked& masked_of(const DisplayElement& e) { return *e.get_if<DisplayElement::SoftMasked>(); }
const DisplayElement::OptionalContent& optional_content_of(const DisplayElement& e) {
  return *e.get_if<DisplayElement::OptionalContent>();
}

Operand name_operand(std::string_view n) {
  return Operand{Operand::Variant(std::in_place_index<Operand::kName>, Bytes(n))};
}

// A page whose ExtGState /G is the given dictionary text.
struct GsPage : Page {
  explicit GsPage(std::string_view gs, bool overprint = true) : Page(Deferred{}) {
    in = std::make_unique<ContentInterpreter>(doc.resolver(),
                                              dict_of("<< /ExtGState << /G " + std::string(gs) + " >> >>"),
                                              kIdentityMatrix, icc, overprint, off);
  }
};

// ---- gs ----

TEST(ExtGState, LookupFailuresCarryTheirMessages) {
  struct Case {
    std::string_view resources;
    std::string_view operand;
    std::string message;
  };
  const Case cases[] = {
      {"<< /ExtGState << /G << >> >> >>", "", "gs: expected name"},
      {"<< >>", "G", "no ExtGState resources"},
      {"<< /ExtGState << /G << >> >> >>", "H", "ExtGState /H not found"},
      {"<< /ExtGState << /G 5 >> >>", "G", "ExtGState is not a dict"},
  };
  for (const Case& c : cases) {
    Page r(c.resources);
    if (!c.operand.empty()) r.in->operands.push_back(name_operand(c.operand));
    const auto res = r.in->apply_ext_gstate();
    ASSERT_FALSE(res) << c.message;
    EXPECT_EQ(res.error().message(), c.message);
  }
}

TEST(ExtGState, PlainKeysAreTakenAsWritten) {
  GsPage r("<< /LW 3 /LC 1 /LJ 2 /ML 4.5 /FL 2 /SA true /CA 1.5 /ca 0.25 /AIS true /TK false "
           "/RI /Saturation /OPM 1 /Type /ExtGState /HT /Default >>");
  r("/G gs");
  const PdfGraphicsState& g = r.gs();
  EXPECT_EQ(g.line_width, 3);
  EXPECT_EQ(g.line_cap, 1);
  EXPECT_EQ(g.line_join, 2);
  EXPECT_EQ(g.miter_limit, 4.5);
  EXPECT_EQ(g.flatness, 2);
  EXPECT_TRUE(g.stroke_adjust);
  EXPECT_EQ(g.stroke_alpha, 1.5);  // not clamped
  EXPECT_EQ(g.fill_alpha, 0.25);
  EXPECT_TRUE(g.alpha_is_shape);
  EXPECT_FALSE(g.text_knockout);
  EXPECT_EQ(g.rendering_intent, 2);
  EXPECT_EQ(g.overprint_mode, 1u);
  // Values of another type, out of range or behind a reference are passed over.
  GsPage w("<< /LW (3) /LC 3 /LJ 1.5 /ML 7 0 R /SA 1 /ca /Half /RI (Saturation) >>");
  w("/G gs");
  EXPECT_EQ(w.gs().line_width, 1);
  EXPECT_EQ(w.gs().line_cap, 0);
  EXPECT_EQ(w.gs().line_join, 0);
  EXPECT_EQ(w.gs().miter_limit, 10);
  EXPECT_FALSE(w.gs().stroke_adjust);
  EXPECT_EQ(w.gs().fill_alpha, 1);
  EXPECT_EQ(w.gs().rendering_intent, 1);  // RelativeColorimetric, the default
}

// Only the keys a state writes are applied, each from its last entry, and
// names near a key (a prefix, a longer name, another case) are not it.
TEST(ExtGState, KeysAreFoundByTheirWholeName) {
  struct Case {
    std::string_view gs;
    double line_width, fill_alpha, stroke_alpha;
  };
  const Case cases[] = {
      {"<< /ca 0.5 /LW 4 >>", 4, 0.5, 1},
      {"<< /ca 0.5 /ca 0.25 /LW 4 /LW 5 >>", 5, 0.25, 1},
      {"<< /LWx 4 /L 3 /C 0.5 /a 0.5 /cA 0.5 /Ca 0.5 >>", 1, 1, 1},
      {"<< /ExtGStateWithALongName 0.5 /LineWidth 4 /CA 0.75 >>", 1, 1, 0.75},
      {"<< /Type /ExtGState >>", 1, 1, 1},
      {"<< >>", 1, 1, 1},
  };
  for (const Case& c : cases) {
    GsPage r(c.gs);
    r("/G gs");
    EXPECT_EQ(r.gs().line_width, c.line_width) << c.gs;
    EXPECT_EQ(r.gs().fill_alpha, c.fill_alpha) << c.gs;
    EXPECT_EQ(r.gs().stroke_alpha, c.stroke_alpha) << c.gs;
  }
}

TEST(ExtGState, OverprintKeys) {
  struct Case {
    std::string_view gs;
    bool apply;
    bool stroke, fill, zero_skip;
  };
  // Every case starts from both flags and the zero skip set by /Set.
  const Case cases[] = {
      {"<< /OP true >>", true, true, true, false},
      {"<< /OP false >>", true, false, false, false},
      {"<< /OP true /op false >>", true, true, false, true},
      {"<< /op false >>", true, true, false, false},
      {"<< /OPM 1 >>", true, true, true, false},
      {"<< /OPM 1 /op false >>", true, true, false, true},
      {"<< >>", true, true, true, true},
      // Without the document's leave the flags stay; the zero skip does not.
      {"<< /OP false >>", false, true, true, false},
  };
  for (const Case& c : cases) {
    Page r(Deferred{});
    r.in = std::make_unique<ContentInterpreter>(
        r.doc.resolver(), dict_of("<< /ExtGState << /Set << /OP true /op true >> /G " + std::string(c.gs) + " >> >>"),
        kIdentityMatrix, r.icc, true, r.off);
    r("/Set gs");
    ASSERT_TRUE(r.gs().overprint_explicit);
    r.in->apply_overprint = c.apply;
    r("/G gs");
    EXPECT_EQ(r.gs().stroke_overprint, c.stroke) << c.gs;
    EXPECT_EQ(r.gs().fill_overprint, c.fill) << c.gs;
    EXPECT_EQ(r.gs().overprint_explicit, c.zero_skip) << c.gs;
  }
}

TEST(ExtGState, BlendModesAndDashes) {
  struct Case {
    std::string_view gs;
    std::uint8_t blend;
  };
  // Every case starts from Screen (2).
  const Case cases[] = {
      {"<< /BM /Multiply >>", 1},
      {"<< /BM /Compatible >>", 0},
      {"<< /BM [/Foo /Multiply] >>", 1},
      {"<< /BM [/Normal /Multiply] >>", 0},
      {"<< /BM [/Foo /Bar] >>", 2},
      {"<< /BM [1 /Darken] >>", 4},
      {"<< /BM 3 >>", 2},
      {"<< /BM 7 0 R >>", 8},
  };
  for (const Case& c : cases) {
    Page r(Deferred{});
    r.doc.object(7, "/HardLight");
    r.make("<< /ExtGState << /S << /BM /Screen >> /G " + std::string(c.gs) + " >> >>");
    r("/S gs /G gs");
    EXPECT_EQ(r.gs().blend_mode, c.blend) << c.gs;
  }
  struct Dash {
    std::string_view gs;
    std::vector<double> dash;
    double phase;
  };
  const Dash dashes[] = {
      {"<< /D [[3 /x 2] 1] >>", {3, 2}, 1},
      {"<< /D [[3 2]] >>", {9}, 4},
      {"<< /D [3 1] >>", {9}, 4},
      {"<< /D [[3 2] /p] >>", {9}, 4},
  };
  for (const Dash& d : dashes) {
    GsPage r(d.gs);
    r("[9] 4 d /G gs");
    EXPECT_EQ(r.gs().dash_array, d.dash) << d.gs;
    EXPECT_EQ(r.gs().dash_phase, d.phase) << d.gs;
  }
}

TEST(ExtGState, FontSetsTheSizeAndUsesTheCache) {
  Page r(Deferred{});
  r.doc.object(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  r.make("<< /ExtGState << /G << /Font [7 0 R 12] >> /I << /Font [<< /Type /Font >> 9] >> "
         "/Bad << /Font [7 0 R] >> >> >>");
  auto cached = std::make_shared<const PdfFont>();
  auto inline_font = std::make_shared<const PdfFont>();
  r.in->font_cache[font::FontCacheKey::object(7)] = cached;
  // A font dictionary written in the state is cached under its content.
  PdfDict written;
  written.insert("Type", PdfObj::make_name("Font"));
  r.in->font_cache[font::FontCacheKey::direct(PdfObj::make_dict(written))] = inline_font;
  r("/G gs");
  EXPECT_EQ(r.gs().font_size, 12);
  EXPECT_EQ(r.in->current_font, cached);
  EXPECT_TRUE(r.gs().font_name.empty());
  r("/I gs");
  EXPECT_EQ(r.gs().font_size, 9);
  EXPECT_EQ(r.in->current_font, inline_font);
  r("/Bad gs");
  EXPECT_EQ(r.gs().font_size, 9);
}

TEST(ExtGState, FontIsResolvedOnceAndSharedWithTf) {
  Page r(Deferred{});
  r.doc.object(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  r.doc.object(8, "<< /Type /Font /Subtype /Type0 /BaseFont /Broken >>");
  r.make("<< /Font << /F1 7 0 R >> /ExtGState << /G << /Font [7 0 R 12] >> /Bad << /Font [8 0 R 10] >> >> >>");
  r("/G gs");
  ASSERT_NE(r.in->current_font, nullptr);
  const auto from_gs = r.in->current_font;
  EXPECT_EQ(r.gs().font_size, 12);
  r("/F1 20 Tf");
  EXPECT_EQ(r.in->current_font, from_gs);
  // A font that does not resolve is stood in for, as one Tf names is, and
  // the stand-in is kept for it.
  r("/Bad gs");
  EXPECT_EQ(r.gs().font_size, 10);
  ASSERT_NE(r.in->current_font, nullptr);
  EXPECT_NE(r.in->current_font, from_gs);
  const auto stand_in = r.in->current_font;
  r("/G gs /Bad gs");
  EXPECT_EQ(r.in->current_font, stand_in);
}

// The font is part of the state: Q brings back the font before the state,
// whether Tf or an ExtGState set it, and whichever set the one it replaces.
TEST(ExtGState, QBringsBackTheFontOfTheState) {
  Page r(Deferred{});
  r.doc.object(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  r.doc.object(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
  r.make("<< /Font << /F1 7 0 R /F2 8 0 R >> /ExtGState << /G << /Font [8 0 R 12] >> >> >>");
  r("/F1 20 Tf");
  const auto by_tf = r.in->current_font;
  ASSERT_NE(by_tf, nullptr);
  r("q /G gs");
  const auto by_gs = r.in->current_font;
  ASSERT_NE(by_gs, nullptr);
  EXPECT_NE(by_gs, by_tf);
  r("Q");
  EXPECT_EQ(r.in->current_font, by_tf);
  EXPECT_EQ(r.gs().font_size, 20);
  r("/G gs q /F1 10 Tf Q");
  EXPECT_EQ(r.in->current_font, by_gs);
  r("q /F2 10 Tf Q");
  EXPECT_EQ(r.in->current_font, by_gs);
  r("/F1 20 Tf q /G gs q /F2 8 Tf Q");
  EXPECT_EQ(r.in->current_font, by_gs);
  r("Q");
  EXPECT_EQ(r.in->current_font, by_tf);
}

TEST(ExtGState, TransferFunctions) {
  Page r(Deferred{});
  // An exponential function that inverts, and a calculator one that gives
  // nothing back.
  r.doc.object(7, "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>");
  r.doc.object(8, "<< /FunctionType 2 /Domain [0 1] /C0 [] /C1 [] /N 1 >>");
  r.make("<< /ExtGState << /Inv << /TR 7 0 R >> /Id << /TR /Identity >> /Empty << /TR 8 0 R >> "
         "/Both << /TR /Identity /TR2 7 0 R >> /Four << /TR [/Identity 7 0 R /Default 5] >> "
         "/Junk << /TR 5 >> >> >>");
  r("/Inv gs");
  ASSERT_TRUE(r.gs().transfer.single);
  EXPECT_FALSE(r.gs().transfer.per_component);
  EXPECT_EQ(r.gs().transfer.single->size(), 256u);
  EXPECT_DOUBLE_EQ((*r.gs().transfer.single)[0], 1.0);
  EXPECT_DOUBLE_EQ((*r.gs().transfer.single)[255], 0.0);
  // Copies of the state share the table.
  r("q");
  EXPECT_EQ(r.in->gstate_stack.back().transfer.single, r.gs().transfer.single);
  r("Q /Id gs");
  EXPECT_FALSE(r.gs().transfer.has_functions());
  r("/Empty gs");
  ASSERT_TRUE(r.gs().transfer.single);
  for (std::size_t i : {0u, 51u, 255u}) EXPECT_DOUBLE_EQ((*r.gs().transfer.single)[i], i / 255.0);
  r("/Both gs");
  ASSERT_TRUE(r.gs().transfer.single);
  EXPECT_DOUBLE_EQ((*r.gs().transfer.single)[0], 1.0);
  r("/Four gs");
  ASSERT_TRUE(r.gs().transfer.per_component);
  const auto& slots = *r.gs().transfer.per_component;
  EXPECT_FALSE(slots[0]);
  ASSERT_TRUE(slots[1]);
  EXPECT_DOUBLE_EQ((*slots[1])[0], 1.0);
  EXPECT_FALSE(slots[2]);
  EXPECT_FALSE(slots[3]);
  EXPECT_FALSE(r.gs().transfer.single);
  r("/Junk gs");
  EXPECT_FALSE(r.gs().transfer.has_functions());
}

TEST(ExtGState, AStreamEntryIsAppliedByItsDictionary) {
  Page r(Deferred{});
  r.doc.stream(7, "/LW 6", "");
  r.make("<< /ExtGState << /G 7 0 R >> >>");
  r("/G gs");
  EXPECT_EQ(r.gs().line_width, 6);
}

// ---- forms ----

TEST(FormXObject, MatrixBoxClipAndResources) {
  Page r(Deferred{});
  r.doc.stream(7, "/Subtype /Form /Matrix [2 0 0 2 10 10] /BBox [0 0 100 50]", "/W gs 0 0 1 1 re f");
  r.doc.stream(8, "/Subtype /Form /Matrix [2 0 0 2 10] /Resources << /ExtGState << /W << /LW 9 >> >> >>",
               "/W gs 0 0 1 1 re f 1 1 m");
  r.make("<< /XObject << /A 7 0 R /B 8 0 R >> /ExtGState << /W << /LW 4 >> >> >>");
  r("3 w /A Do");
  // The page's resources serve a form without its own.
  ASSERT_EQ(kinds(r.elements()), (Kinds{K::kClip, K::kFill, K::kInitClip}));
  EXPECT_EQ(clip_of(r.elements()[0]).path, rect_path(10, 10, 210, 110));
  EXPECT_EQ(fill_of(r.elements()[1]).path, rect_path(10, 10, 12, 12));
  EXPECT_EQ(r.gs().line_width, 3);
  EXPECT_EQ(r.gs().ctm, kIdentityMatrix);
  EXPECT_EQ(r.in->pattern_base_matrix, kIdentityMatrix);
  EXPECT_EQ(r.gs().clip_count, 0u);

  // Five numbers are no matrix; no box, no clip; the form's own resources.
  r.in->display_list.clear();
  r("5 5 m /B Do");
  ASSERT_EQ(kinds(r.elements()), Kinds{K::kFill});
  EXPECT_EQ(fill_of(r.elements()[0]).path, rect_path(0, 0, 1, 1));
  EXPECT_EQ(r.in->path, (PsPath{MoveTo{5, 5}}));
  EXPECT_EQ(r.gs().line_width, 3);
}

// Resources reached through references, as re-writing libraries write
// them: each name is looked up in the resources in force, also after a
// form whose glyph procedure brought resources of its own, and a name
// bound to other objects in the form keeps its own state.
TEST(FormXObject, ReferencedResourcesAreTheOnesInForceEachTime) {
  Page r(Deferred{});
  r.doc.object(20, "<< /G 21 0 R /H 22 0 R >>");
  r.doc.object(21, "<< /ca 0.25 >>");
  r.doc.object(22, "<< /ca 0.5 >>");
  r.doc.object(23, "<< /ca 0.75 >>");
  r.doc.object(24, "<< /A 7 0 R >>");
  r.doc.object(10,
               "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
               "/CharProcs << /a 12 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
               "/Widths [1000] /Resources << /ExtGState << /G 23 0 R /K << /LW 2 >> /L << /LW 3 >> >> >> >>");
  r.doc.stream(12, "", "1000 0 0 0 1000 1000 d1 /G gs 0 0 1000 1000 re f");
  r.doc.stream(7, "/Subtype /Form /Resources << /Font << /F1 10 0 R >> /ExtGState << /G 22 0 R >> >>",
               "/G gs 0 0 1 1 re f BT /F1 10 Tf (a) Tj ET /G gs 0 0 2 2 re f");
  r.make("<< /XObject 24 0 R /ExtGState 20 0 R >>");
  r("/G gs 0 0 3 3 re f /A Do /A Do 0 0 4 4 re f /H gs 0 0 5 5 re f /G gs 0 0 6 6 re f");
  std::vector<double> alphas;
  for (const auto& e : r.elements())
    if (e.get_if<DisplayElement::Fill>()) alphas.push_back(fill_of(e).params.alpha);
  EXPECT_EQ(alphas, (std::vector<double>{0.25, 0.5, 0.75, 0.5, 0.5, 0.75, 0.5, 0.25, 0.5, 0.25}));
}

TEST(FormXObject, EachFormShowsTextInTheFontItsOwnResourcesName) {
  // Two forms bind /F1 to different Type 3 fonts: a full and a half square.
  Page r(Deferred{});
  const char* type3 =
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
      "/CharProcs << /a %d 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
      "/Widths [1000] >>";
  char buf[400];
  std::snprintf(buf, sizeof buf, type3, 12);
  r.doc.object(10, buf);
  std::snprintf(buf, sizeof buf, type3, 13);
  r.doc.object(11, buf);
  r.doc.stream(12, "", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f");
  r.doc.stream(13, "", "1000 0 0 0 1000 1000 d1 0 0 500 500 re f");
  r.doc.stream(7, "/Subtype /Form /Resources << /Font << /F1 10 0 R >> >>", "BT /F1 10 Tf (a) Tj ET");
  r.doc.stream(8, "/Subtype /Form /Resources << /Font << /F1 11 0 R >> >>", "BT /F1 10 Tf 20 0 Td (a) Tj ET");
  r.make("<< /XObject << /A 7 0 R /B 8 0 R >> >>");
  r("/A Do /B Do");
  std::vector<PsPath> fills;
  for (const auto& e : r.elements())
    if (e.get_if<DisplayElement::Fill>()) fills.push_back(fill_of(e).path);
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[0], rect_path(0, 0, 10, 10));
  EXPECT_EQ(fills[1], rect_path(20, 0, 25, 5));
}

TEST(FormXObject, ClipsAndStatesOfTheFormEndWithIt) {
  Page r(Deferred{});
  r.doc.stream(7, "/Subtype /Form", "q q q 5 w 0 0 5 5 re W n");
  r.doc.stream(8, "/Subtype /Form", "Q Q Q 6 w");
  r.make("<< /XObject << /A 7 0 R /B 8 0 R >> >>");
  r("0 0 50 50 re W n q 2 w /A Do");
  EXPECT_EQ(r.gs().line_width, 2);
  EXPECT_EQ(r.in->gstate_stack.size(), 1u);
  // The form clipped: InitClip, then the caller's clip again.
  ASSERT_EQ(kinds(r.elements()), (Kinds{K::kClip, K::kClip, K::kInitClip, K::kClip}));
  EXPECT_EQ(clip_of(r.elements()[3]).path, rect_path(0, 0, 50, 50));
  // More Q than q inside: the caller's states stay.
  r("/B Do");
  EXPECT_EQ(r.gs().line_width, 2);
  EXPECT_EQ(r.in->gstate_stack.size(), 1u);
}

TEST(FormXObject, NestingStopsAtTwentyAndDrawingGoesOn) {
  Page r(Deferred{});
  r.doc.stream(7, "/Subtype /Form", "0 0 1 1 re f /Self Do");
  r.make("<< /XObject << /Self 7 0 R >> >>");
  r("/Self Do 0 0 2 2 re f");
  ASSERT_EQ(r.elements().size(), 21u);
  EXPECT_EQ(fill_of(r.elements()[20]).path, rect_path(0, 0, 2, 2));
  EXPECT_EQ(r.in->nesting_depth, 0u);
  r.in->nesting_depth = 20;
  const auto res = r.in->handle_form_xobject(TestDoc::ref(7), dict_of("<< /Subtype /Form >>"));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "Form XObject nesting too deep");
}

TEST(FormXObject, BrokenContentKeepsWhatItPaintedAndRestores) {
  Page r(Deferred{});
  r.doc.stream(7, "/Subtype /Form /Resources << >>", "9 w 0 0 1 1 re f [(never closed");
  r.doc.stream(8, "/Subtype /Form /Group << /S /Transparency >>", "0 0 1 1 re f [(never closed");
  r.make("<< /XObject << /A 7 0 R /G 8 0 R >> /ExtGState << /W << /LW 4 >> >> >>");
  r.in->operands.push_back(name_operand("A"));
  EXPECT_FALSE(r.in->op_do());
  ASSERT_EQ(kinds(r.elements()), Kinds{K::kFill});
  EXPECT_EQ(r.gs().line_width, 1);
  r("/W gs");  // the page's resources are back
  EXPECT_EQ(r.gs().line_width, 4);
  r.in->operands.push_back(name_operand("G"));
  EXPECT_FALSE(r.in->op_do());
  ASSERT_EQ(kinds(r.elements()), (Kinds{K::kFill, K::kGroup}));
  EXPECT_EQ(kinds(group_of(r.elements()[1]).content.elements), Kinds{K::kFill});
}

TEST(FormXObject, TallFormsGetATextBand) {
  const Matrix6 flip{1, 0, 0, -1, 0, 792};
  EXPECT_EQ(vorn_pdf_reader::content::tall_form_text_band({0, 0, 612, 20000}, flip, flip), (std::pair{-100.0, 892.0}));
  EXPECT_FALSE(vorn_pdf_reader::content::tall_form_text_band({0, 0, 612, 5000}, flip, flip));
  EXPECT_FALSE(vorn_pdf_reader::content::tall_form_text_band({0, 0, 612, 20000}, {0, 1, -1, 0, 0, 0}, flip));
  // The caller's band is set aside while a form runs and back afterwards.
  Page r(Deferred{});
  r.doc.stream(7, "/Subtype /Form /BBox [0 0 612 20000]", "");
  r.make("<< /XObject << /T 7 0 R >> >>", flip);
  r.in->text_y_window = std::pair{1.0, 2.0};
  r("/T Do");
  EXPECT_EQ(r.in->text_y_window, (std::pair{1.0, 2.0}));
}

// ---- transparency groups ----

TEST(TransparencyGroup, AlphaAndBlendGoToTheGroup) {
  Page r(Deferred{});
  r.doc.stream(7, "/Subtype /Form /Group << /S /Transparency >> /BBox [0 0 10 10]", "0 0 1 1 re f");
  r.make("<< /XObject << /T 7 0 R >> /ExtGState << /G << /ca 0.5 /CA 0.25 /BM /Multiply >> >> >>");
  r("/G gs /T Do");
  ASSERT_EQ(kinds(r.elements()), Kinds{K::kGroup});
  const auto& g = group_of(r.elements()[0]);
  EXPECT_EQ(g.params.alpha, 0.5);
  EXPECT_EQ(g.params.blend_mode, 1);
  EXPECT_EQ(g.params.bbox, (vorn_graphics::Rect4{0, 0, 10, 10}));
  EXPECT_FALSE(g.params.isolated);
  EXPECT_FALSE(g.params.knockout);
  // Inside: the box clip, then the fill at full alpha and in Normal: the
  // group's blend mode applies to the group as a whole, once.
  ASSERT_EQ(kinds(g.content.elements), (Kinds{K::kClip, K::kFill}));
  EXPECT_EQ(fill_of(g.content.elements[1]).params.alpha, 1.0);
  EXPECT_EQ(fill_of(g.content.elements[1]).params.blend_mode, 0);
  EXPECT_EQ(r.gs().fill_alpha, 0.5);
  EXPECT_EQ(r.gs().stroke_alpha, 0.25);
  // A group's clips stay inside it: nothing re-emitted after it.
  EXPECT_EQ(r.gs().clip_count, 0u);
}

TEST(TransparencyGroup, GroupEntries) {
  using F = vorn_graphics::ColorFamily;
  struct Case {
    std::string_view group;
    bool is_group;
    F family;
    bool isolated, knockout;
  };
  const Case cases[] = {
      {"<< /S /Transparency /CS /DeviceCMYK /I true >>", true, F::Cmyk, true, false},
      {"<< /S /Transparency /CS /G /K true >>", true, F::Gray, false, true},
      {"<< /S /Transparency /CS /CalRGB >>", true, F::Rgb, false, false},
      {"<< /S /Transparency /CS [/ICCBased 20 0 R] >>", true, F::Rgb, false, false},
      {"<< /S /Transparency /CS [/ICCBased 21 0 R] >>", true, F::Unspecified, false, false},
      {"<< /S /Transparency /CS [/CalRGB << >>] >>", true, F::Unspecified, false, false},
      {"<< /S /Transparency /CS /Lab /I 22 0 R >>", true, F::Unspecified, false, false},
      {"23 0 R", false, F::Unspecified, false, false},
      {"<< /S (Transparency) >>", false, F::Unspecified, false, false},
  };
  for (const Case& c : cases) {
    Page r(Deferred{});
    r.doc.stream(20, "/N 3", "");
    r.doc.stream(21, "/N 2", "");
    r.doc.object(22, "true");
    r.doc.stream(23, "/S /Transparency", "");
    r.doc.stream(7, "/Subtype /Form /Group " + std::string(c.group), "0 0 1 1 re f");
    r.make("<< /XObject << /T 7 0 R >> >>");
    r("/T Do");
    if (!c.is_group) {
      EXPECT_EQ(kinds(r.elements()), Kinds{K::kFill}) << c.group;
      continue;
    }
    ASSERT_EQ(kinds(r.elements()), Kinds{K::kGroup}) << c.group;
    const auto& p = group_of(r.elements()[0]).params;
    EXPECT_EQ(p.color_family, c.family) << c.group;
    EXPECT_EQ(p.isolated, c.isolated) << c.group;
    EXPECT_EQ(p.knockout, c.knockout) << c.group;
    EXPECT_EQ(p.bbox, (vorn_graphics::Rect4{0, 0, 1e9, 1e9})) << c.group;
  }
}

// ---- soft masks ----

// A page with a mask group (object 7) whose content and group entries are
// given, the ExtGState /M installing it and /N clearing it.
struct MaskPage : Page {
  MaskPage(std::string_view group_dict, std::string_view group_content, std::string_view smask_extra = "")
      : Page(Deferred{}) {
    doc.stream(7, "/Subtype /Form " + std::string(group_dict), group_content);
    doc.stream(8, "/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ 1 exch sub }");
    make("<< /ExtGState << /M << /SMask << /S /Luminosity /G 7 0 R " + std::string(smask_extra) +
         " >> >> /N << /SMask /None >> >> >>");
  }
};

TEST(SoftMask, ScopeClosesAtQIntoOneElement) {
  MaskPage r("/BBox [0 0 10 10]", "1 g 0 0 10 10 re f");
  r("q /M gs 0 0 5 5 re f 0 0 6 6 re W n 1 1 3 3 re f Q 0 0 7 7 re f");
  ASSERT_EQ(kinds(r.elements()), (Kinds{K::kSoftMasked, K::kClip, K::kInitClip, K::kFill}));
  const auto& sm = masked_of(r.elements()[0]);
  EXPECT_EQ(kinds(sm.content.elements), (Kinds{K::kFill, K::kClip, K::kFill}));
  EXPECT_EQ(kinds(sm.mask.elements), (Kinds{K::kClip, K::kFill}));
  EXPECT_TRUE(sm.params.luminosity);
  EXPECT_FALSE(sm.params.backdrop);
  EXPECT_EQ(sm.params.bbox, (vorn_graphics::Rect4{0, 0, 10, 10}));
  EXPECT_EQ(sm.params.clip_bounds, (vorn_graphics::Rect4{0, 0, 6, 6}));
  EXPECT_FALSE(sm.params.backdrop_fill);
  EXPECT_EQ(clip_of(r.elements()[1]).path, rect_path(0, 0, 6, 6));
  EXPECT_EQ(r.in->soft_mask_flushes, 1u);
  EXPECT_FALSE(r.in->soft_mask_scope);
  // The mask travels with the state, not the scope.
  EXPECT_FALSE(r.gs().soft_mask);

  // Nothing painted under the mask: no element.
  MaskPage e("", "1 g 0 0 10 10 re f");
  e("q /M gs Q /M gs /N gs");
  EXPECT_TRUE(e.elements().empty());
  // /SMask /None closes the scope before the state changes.
  MaskPage n("", "1 g 0 0 10 10 re f");
  n("/M gs 0 0 5 5 re f /N gs 0 0 7 7 re f");
  EXPECT_EQ(kinds(n.elements()), (Kinds{K::kSoftMasked, K::kFill}));
  EXPECT_FALSE(n.gs().soft_mask);
  EXPECT_EQ(n.gs().soft_mask_id, 1u);
}

TEST(SoftMask, BackdropBoxAndInversion) {
  struct Case {
    std::string_view group_dict;
    std::string_view smask_extra;
    std::optional<std::array<double, 3>> backdrop;
    bool whole_page;
    bool inverts = false;
  };
  const Case cases[] = {
      {"/BBox [0 0 10 10] /Group << /CS /DeviceRGB >>", "/BC [1 1 1]", std::array<double, 3>{1, 1, 1}, true},
      {"/BBox [0 0 10 10] /Group << /CS /DeviceRGB >>", "/BC [1 1 1] /TR 8 0 R", std::array<double, 3>{1, 1, 1},
       false, true},
      {"/BBox [0 0 10 10] /Group << /CS /DeviceRGB >>", "/TR 8 0 R", std::nullopt, false, true},
      {"/BBox [0 0 10 10] /Group << /CS /DeviceCMYK >>", "", std::array<double, 3>{1, 1, 1}, true},
      {"/BBox [0 0 10 10] /Group << /CS /DeviceCMYK >>", "/BC [0 0 0 1]", std::array<double, 3>{0, 0, 0}, false},
      {"/BBox [0 0 10 10] /Group << /CS /DeviceCMYK >>", "/BC 0", std::nullopt, false},
      {"/BBox [0 0 10 10] /Group << /CS /DeviceGray >>", "/BC [0.5]", std::array<double, 3>{0.5, 0.5, 0.5}, true},
      {"/BBox [0 0 10 10] /Group << /CS /DeviceRGB >>", "/BC [0.1 0.2]", std::nullopt, false},
      {"/BBox [0 0 10 10] /Group << /CS /RGB >>", "/BC [0 0 1]", std::array<double, 3>{0, 0, 1}, true},
      {"/BBox [0 0 10 10] /Group << /CS /CMYK >>", "", std::nullopt, false},
      {"/Group << /CS /DeviceRGB >>", "/TR /Identity", std::nullopt, true},
  };
  for (const Case& c : cases) {
    MaskPage r(c.group_dict, "1 g 0 0 10 10 re f", c.smask_extra);
    r("/M gs");
    ASSERT_TRUE(r.gs().soft_mask) << c.group_dict << c.smask_extra;
    const SoftMask& m = *r.gs().soft_mask;
    EXPECT_EQ(m.has_backdrop, c.backdrop.has_value()) << c.group_dict << c.smask_extra;
    if (c.backdrop) {
      EXPECT_EQ(m.backdrop, *c.backdrop) << c.group_dict << c.smask_extra;
    }
    EXPECT_EQ(m.transfer_inverts, c.inverts) << c.smask_extra;
    const vorn_graphics::Rect4 box = c.whole_page ? vorn_graphics::Rect4{0, 0, 1e9, 1e9} : vorn_graphics::Rect4{0, 0, 10, 10};
    EXPECT_EQ(m.bbox, box) << c.group_dict << c.smask_extra;
    EXPECT_EQ(r.gs().soft_mask_id, 1u);
  }
  // /S /Alpha alone selects an alpha mask.
  for (auto [s, lum] : {std::pair{"/Alpha", false}, {"/alpha", true}, {"/Luminosity", true}}) {
    Page r(Deferred{});
    r.doc.stream(7, "/Subtype /Form", "0 0 1 1 re f");
    r.make("<< /ExtGState << /M << /SMask << /S " + std::string(s) + " /G 7 0 R >> >> >> >>");
    r("/M gs");
    ASSERT_TRUE(r.gs().soft_mask) << s;
    EXPECT_EQ(r.gs().soft_mask->luminosity, lum) << s;
  }
}

TEST(SoftMask, ContentAwayFromABlackBackdropGroupIsLeftUnmasked) {
  const std::string_view group = "/BBox [0 0 10 10] /Group << /CS /DeviceRGB >>";
  MaskPage away(group, "1 g 0 0 10 10 re f", "/BC [0 0 0]");
  away("/M gs 100 100 5 5 re f /N gs");
  EXPECT_EQ(kinds(away.elements()), Kinds{K::kFill});
  MaskPage over(group, "1 g 0 0 10 10 re f", "/BC [0 0 0]");
  over("/M gs 5 5 10 10 re f /N gs");
  EXPECT_EQ(kinds(over.elements()), Kinds{K::kSoftMasked});
  // An empty mask group masks nothing.
  MaskPage empty("", "");
  empty("/M gs 5 5 10 10 re f /N gs");
  EXPECT_EQ(kinds(empty.elements()), Kinds{K::kFill});
}

TEST(SoftMask, TheMaskGroupRunsApart) {
  // The mask group's own mask, two unmatched q and a failed operator.
  Page r(Deferred{});
  r.doc.stream(7, "/Subtype /Form", "q /Inner gs 1 g 0 0 4 4 re f Q q q 8 w 0 0 2 2 re f");
  r.doc.stream(9, "/Subtype /Form", "1 g 0 0 1 1 re f");
  r.make("<< /ExtGState << /M << /SMask << /G 7 0 R >> >> /Inner << /SMask << /G 9 0 R >> >> >> >>");
  r("0.5 g");
  const DeviceColor gray = r.gs().fill_color;
  r("/M gs");
  EXPECT_EQ(r.gs().line_width, 1);
  EXPECT_EQ(r.gs().fill_color, gray);
  EXPECT_TRUE(r.in->gstate_stack.empty());
  EXPECT_FALSE(r.in->in_soft_mask);
  ASSERT_TRUE(r.gs().soft_mask);
  const SoftMask& m = *r.gs().soft_mask;
  EXPECT_TRUE(m.flushed_inside);
  ASSERT_EQ(kinds(m.mask.elements), (Kinds{K::kSoftMasked, K::kFill}));
  r("0 0 1 1 re f");
  DisplayList page = std::move(*r.in).into_display_list();
  ASSERT_EQ(kinds(page.elements), Kinds{K::kSoftMasked});
  EXPECT_TRUE(masked_of(page.elements[0]).params.backdrop_fill);
}

TEST(SoftMask, ResolveFailuresWarnAndLeaveNoScope) {
  struct Case {
    std::string_view smask;
    std::string warning;
  };
  const Case cases[] = {
      {"<< /S /Luminosity >>", "warning: SMask resolve error: SMask missing /G\n"},
      {"<< /G 5 >>", "warning: SMask resolve error: SMask /G is not a dict\n"},
  };
  for (const Case& c : cases) {
    Page r("<< /ExtGState << /M << /SMask " + std::string(c.smask) + " >> >> >>");
    testing::internal::CaptureStderr();
    r("/M gs 0 0 1 1 re f");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
    EXPECT_FALSE(r.gs().soft_mask);
    EXPECT_EQ(r.gs().soft_mask_id, 0u);
    EXPECT_FALSE(r.in->soft_mask_scope);
  }
  // A stream or another name: nothing happens.
  Page s(Deferred{});
  s.doc.stream(7, "/Subtype /Form", "");
  s.make("<< /ExtGState << /M << /SMask 7 0 R >> /X << /SMask /Other >> >> >>");
  s("/M gs /X gs");
  EXPECT_EQ(s.gs().soft_mask_id, 0u);
}

// A mask group that installs its own mask again nests until it is refused,
// once, with the usual warning.
TEST(SoftMask, NestingIsRefusedAtTwenty) {
  Page r(Deferred{});
  r.doc.stream(7, "/Subtype /Form", "/M gs 1 g 0 0 1 1 re f");
  r.make("<< /ExtGState << /M << /SMask << /G 7 0 R >> >> >> >>");
  testing::internal::CaptureStderr();
  r("/M gs");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: SMask resolve error: soft mask nesting too deep\n");
  EXPECT_EQ(r.in->nesting_depth, 0u);
  ASSERT_TRUE(r.gs().soft_mask);
  // Twenty levels of masks, each the mask of the one above.
  std::size_t levels = 0;
  for (const DisplayList* l = &r.gs().soft_mask->mask; l; ++levels) {
    const DisplayList* next = nullptr;
    for (const auto& e : l->elements)
      if (const auto* sm = e.get_if<DisplayElement::SoftMasked>()) next = &sm->mask;
    l = next;
  }
  EXPECT_EQ(levels, 20u);
}

TEST(SoftMask, GroupsSetTheCallersScopeAsideAndOrdinaryFormsDoNot) {
  Page r(Deferred{});
  r.doc.stream(7, "/Subtype /Form", "1 g 0 0 10 10 re f");
  r.doc.stream(8, "/Subtype /Form /Group << /S /Transparency >>", "0 0 1 1 re f /M gs 0 0 2 2 re f");
  r.doc.stream(9, "/Subtype /Form", "/M gs 0 0 3 3 re f");
  r.make("<< /XObject << /T 8 0 R /F 9 0 R >> /ExtGState << /M << /SMask << /G 7 0 R >> >> >> >>");
  r("/M gs /T Do");
  // The group's own scope closed inside it; the group lies in the caller's.
  EXPECT_EQ(kinds(r.elements()), Kinds{K::kGroup});
  ASSERT_TRUE(r.in->soft_mask_scope);
  EXPECT_EQ(kinds(group_of(r.elements()[0]).content.elements), (Kinds{K::kFill, K::kSoftMasked}));
  // The form's gs closes the caller's scope over the group; the form's own
  // scope is open after it, and the page end closes it.
  r("/F Do");
  ASSERT_EQ(kinds(r.elements()), (Kinds{K::kSoftMasked, K::kFill}));
  EXPECT_EQ(kinds(masked_of(r.elements()[0]).content.elements), Kinds{K::kGroup});
  ASSERT_TRUE(r.in->soft_mask_scope);
  EXPECT_EQ(r.in->soft_mask_scope->start, 1u);
  DisplayList page = std::move(*r.in).into_display_list();
  EXPECT_EQ(kinds(page.elements), (Kinds{K::kSoftMasked, K::kSoftMasked}));
}

// A Type 3 glyph runs as if between q and Q: a mask its gs puts in force
// masks what the glyph paints and ends with it, while a scope open around
// the text waits and then takes the glyph in. The mask group's colours
// make the mask, though the glyph's d1 skips its own colour operators.
TEST(SoftMask, Type3GlyphsEndTheirOwnScopeAndKeepTheCallers) {
  Page r(Deferred{});
  r.doc.stream(7, "/Subtype /Form", "0.6 g 0 0 1000 1000 re f");
  r.doc.object(20, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                   "/CharProcs << /a 21 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
                   "/Widths [1000] /Resources << /ExtGState << /G 22 0 R >> >> >>");
  r.doc.stream(21, "", "1000 0 0 0 1000 1000 d1 /G gs 0 0 1000 1000 re f");
  r.doc.object(22, "<< /SMask << /G 7 0 R >> >>");
  r.make("<< /Font << /F1 20 0 R >> /ExtGState << /M << /SMask << /G 7 0 R >> >> >> >>");
  r("1 0 0 rg BT /F1 10 Tf (aa) Tj ET");
  EXPECT_FALSE(r.in->soft_mask_scope);
  ASSERT_EQ(kinds(r.elements()), (Kinds{K::kSoftMasked, K::kSoftMasked}));
  for (const auto& e : r.elements()) {
    const auto& sm = masked_of(e);
    EXPECT_EQ(kinds(sm.content.elements), Kinds{K::kFill});
    ASSERT_EQ(kinds(sm.mask.elements), Kinds{K::kFill});
    EXPECT_EQ(fill_of(sm.mask.elements[0]).params.color.rgb, (vorn_graphics::Rgb{0.6, 0.6, 0.6}));
  }
  r("q /M gs BT /F1 10 Tf (a) Tj ET 0 0 1 1 re f Q");
  ASSERT_EQ(kinds(r.elements()), (Kinds{K::kSoftMasked, K::kSoftMasked, K::kSoftMasked}));
  EXPECT_EQ(kinds(masked_of(r.elements()[2]).content.elements), (Kinds{K::kSoftMasked, K::kFill}));
  EXPECT_FALSE(r.in->soft_mask_scope);
}

TEST(SoftMask, PageEndClosesTheScopeInsideTheOpenSection) {
  Page r(Deferred{});
  r.doc.stream(7, "/Subtype /Form", "1 g 0 0 10 10 re f");
  r.doc.object(20, "<< /Type /OCG >>");
  r.make("<< /Properties << /L 20 0 R >> /ExtGState << /M << /SMask << /G 7 0 R >> >> >> >>");
  r("/OC /L BDC /M gs 0 0 1 1 re f");
  DisplayList page = std::move(*r.in).into_display_list();
  ASSERT_EQ(kinds(page.elements), Kinds{K::kOptionalContent});
  EXPECT_EQ(kinds(optional_content_of(page.elements[0]).content.elements), Kinds{K::kSoftMasked});
}

// ---- optional content ----

TEST(OptionalContent, MembershipPolicies) {
  struct Case {
    std::string_view ocmd;
    std::vector<std::uint32_t> off;
    bool hidden;
  };
  const Case cases[] = {
      {"<< /Type /OCMD /OCGs [20 0 R 21 0 R] /P /AllOn >>", {20}, true},
      {"<< /Type /OCMD /OCGs [20 0 R 21 0 R] /P /AnyOn >>", {20}, false},
      {"<< /Type /OCMD /OCGs [20 0 R 21 0 R] >>", {20, 21}, true},
      {"<< /Type /OCMD /OCGs [20 0 R 21 0 R] /P 5 >>", {20, 21}, true},
      {"<< /Type /OCMD /OCGs [20 0 R 21 0 R] /P /Foo >>", {20}, false},
      {"<< /Type /OCMD /OCGs [20 0 R 21 0 R] /P /AnyOff >>", {}, true},
      {"<< /Type /OCMD /OCGs [20 0 R 21 0 R] /P /AnyOff >>", {21}, false},
      {"<< /Type /OCMD /OCGs [20 0 R 21 0 R] /P /AllOff >>", {}, true},
      {"<< /Type /OCMD /OCGs [20 0 R 21 0 R] /P /AllOff >>", {20, 21}, false},
      {"<< /Type /OCMD /OCGs 20 0 R /P /AllOn >>", {20}, true},
      {"<< /Type /OCMD /OCGs [] /P /AnyOff >>", {}, false},
      {"<< /Type /OCMD /OCGs [1 2] /P /AnyOff >>", {}, false},
      {"<< /Type /OCMD /P /AnyOff >>", {}, false},
  };
  for (const Case& c : cases) {
    Page r(Deferred{});
    r.doc.object(20, "<< /Type /OCG >>");
    r.doc.object(21, "<< /Type /OCG >>");
    r.doc.object(30, std::string(c.ocmd));
    r.off.insert(c.off.begin(), c.off.end());
    r.make("<< >>");
    const PdfDict d = dict_of(c.ocmd);
    EXPECT_EQ(r.in->is_ocmd_off(d), c.hidden) << c.ocmd;
    EXPECT_EQ(r.in->is_ocg_off(TestDoc::ref(30)), c.hidden) << c.ocmd;
    EXPECT_EQ(r.in->is_ocg_off(TestDoc::parse(c.ocmd)), c.hidden) << c.ocmd;
    const OcgVisibility v = r.in->build_visibility(TestDoc::ref(30));
    EXPECT_TRUE(std::holds_alternative<OcgVisibility::Membership>(v.v)) << c.ocmd;
    EXPECT_EQ(v.default_visible(), !c.hidden) << c.ocmd;
  }
}

TEST(OptionalContent, GroupsAndExpressions) {
  Page r(Deferred{});
  r.doc.object(20, "<< /Type /OCG >>");
  r.doc.object(21, "<< /Type /OCG >>");
  r.doc.object(30, "<< /Type /OCMD /OCGs [20 0 R 21 0 R] /P /AllOn /VE [/Or 20 0 R 21 0 R] >>");
  r.off.insert(20);
  r.make("<< >>");
  // The OFF set names the object alone, whatever its generation.
  for (const PdfObj& ref : {TestDoc::ref(20), PdfObj::make_ref(20, 3)}) {
    const OcgVisibility v = r.in->build_visibility(ref);
    const auto* single = std::get_if<OcgVisibility::Single>(&v.v);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->ocg, 20u);
    EXPECT_FALSE(single->default_visible);
    EXPECT_TRUE(r.in->is_ocg_off(ref));
  }
  EXPECT_FALSE(r.in->is_ocg_off(TestDoc::ref(99)));
  // /VE decides the default: the Or of an off and an on group shows,
  // where /OCGs with /AllOn over the same groups would hide it.
  const OcgVisibility e = r.in->build_visibility(TestDoc::ref(30));
  ASSERT_TRUE(std::holds_alternative<OcgVisibility::Expr>(e.v));
  EXPECT_TRUE(e.default_visible());
  // A direct dictionary that is no membership dictionary is visible.
  const OcgVisibility d = r.in->build_visibility(TestDoc::parse("<< /Type /OCG >>"));
  const auto* single = std::get_if<OcgVisibility::Single>(&d.v);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->ocg, 0u);
  EXPECT_TRUE(single->default_visible);
}

TEST(OptionalContent, HiddenFormsAreStillInterpreted) {
  Page r(Deferred{});
  r.doc.object(20, "<< /Type /OCG >>");
  r.doc.stream(7, "/Subtype /Form /OC 20 0 R", "0 0 1 1 re f");
  r.off.insert(20);
  r.make("<< /XObject << /F 7 0 R >> >>");
  r("/F Do");
  ASSERT_EQ(kinds(r.elements()), Kinds{K::kOptionalContent});
  const auto& oc = optional_content_of(r.elements()[0]);
  EXPECT_FALSE(oc.visibility.default_visible());
  EXPECT_EQ(kinds(oc.content.elements), Kinds{K::kFill});
}

// ---- the work budget over nested content ----

// Twenty forms, each painting and calling the next ten times: 10^20 runs
// unless every run pays for itself, beyond its operators.
TEST(NestedWork, FormsCallingFormsEndQuicklyWithOneWarning) {
  Page r(Deferred{});
  std::string xobjects;
  for (int i = 0; i < 20; ++i) {
    std::string content = "0 0 1 1 re f ";
    if (i < 19)
      for (int k = 0; k < 10; ++k) content += "/F" + std::to_string(i + 1) + " Do ";
    r.doc.stream(100 + i, "/Subtype /Form /Resources 99 0 R", content);
    xobjects += "/F" + std::to_string(i) + " " + std::to_string(100 + i) + " 0 R ";
  }
  r.doc.object(99, "<< /XObject << " + xobjects + ">> >>");
  r.make("<< /XObject << /F0 100 0 R >> >>");
  r.in->work_budget = 2'000'000;
  testing::internal::CaptureStderr();
  r("/F0 Do");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.in->budget_spent());
  EXPECT_EQ(err.rfind("warning: page content exceeds its work limit", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(r.in->nesting_depth, 0u);
  EXPECT_TRUE(r.in->gstate_stack.empty());
  // One fill a run: the runs were paid for, not only their operators.
  const std::size_t runs = r.elements().size();
  EXPECT_GT(runs, 20u);
  EXPECT_LE(runs, r.in->work_budget / ContentInterpreter::kNestedRunWork);
}

// A form whose content inflates far beyond its size is read piece by
// piece: what comes before the budget is spent is drawn, and the rest is
// never decoded (held whole, its decoding alone would have spent the
// budget before the first operator).
TEST(NestedWork, FormsThatInflateWithoutEndAreReadUntilTheBudgetIsSpent) {
  Page r(Deferred{});
  const std::string content = "0 0 1 rg 0 0 1 1 re f\n" + std::string(std::size_t(32) << 20, ' ') + "1 0 0 rg 0 0 1 1 re f\n";
  r.doc.file.flate_stream(7, "/Subtype /Form", content);
  r.make("<< /XObject << /F 7 0 R >> >>");
  r.in->work_budget = 100000;
  testing::internal::CaptureStderr();
  r("/F Do");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.in->budget_spent());
  EXPECT_EQ(err, "warning: page content exceeds its work limit (100000 units); the rest of the page is skipped\n");
  ASSERT_EQ(kinds(r.elements()), Kinds{K::kFill});
  EXPECT_EQ(fill_of(r.elements()[0]).params.color.rgb, (vorn_graphics::Rgb{0, 0, 1}));
}

}  // namespace
