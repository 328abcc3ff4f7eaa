# Font information, glyph and text elements, the show engine and the show
# operators, over the built-in fonts and fonts built in the tests.
vorn_add_test(test_ops_text
  SOURCES show_ops_test.cpp
  LIBS vorn_ops vorn_cli)
target_compile_definitions(test_ops_text PRIVATE
  VORN_TEST_DEJAVU_SANS="/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
