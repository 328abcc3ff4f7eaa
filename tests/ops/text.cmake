# Font information, glyph and text elements, the show engine and the show
# operators, over the built-in fonts and fonts built in the tests.
vorn_ops_test_group(test_ops_page
  SOURCES show_ops_test.cpp
  LIBS vorn_test_ps vorn_ops vorn_cli
  DEFINITIONS VORN_TEST_DEJAVU_SANS="/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")

# Composite fonts, Type 3 glyphs, charpath, stringwidth, glyphshow and the
# displaced shows; CID-keyed CFF sets written by the test's CFF builder.
vorn_ops_test_group(test_ops_page
  SOURCES text_font_kinds_test.cpp
  LIBS vorn_test_startup vorn_test_truetype_fonts vorn_test_ps vorn_ops vorn_cli vorn_test_cff_builder
  DEFINITIONS VORN_URW_AFM_DIR="${VORN_URW_T1_DIR}")
