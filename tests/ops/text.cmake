# Font information, glyph and text elements, the show engine and the show
# operators, over the built-in fonts and fonts built in the tests.
vorn_add_test(test_ops_text
  SOURCES show_ops_test.cpp
  LIBS vorn_test_ps vorn_ops vorn_cli)
target_compile_definitions(test_ops_text PRIVATE
  VORN_TEST_DEJAVU_SANS="/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")

# Composite fonts, Type 3 glyphs, charpath, stringwidth, glyphshow and the
# displaced shows; CID-keyed CFF sets written by the test's CFF builder.
vorn_add_test(test_ops_text_font_kinds
  SOURCES text_font_kinds_test.cpp
  LIBS vorn_test_startup vorn_test_truetype_fonts vorn_test_ps vorn_ops vorn_cli vorn_test_cff_builder)
target_compile_definitions(test_ops_text_font_kinds PRIVATE
  VORN_URW_AFM_DIR="${VORN_URW_T1_DIR}")
