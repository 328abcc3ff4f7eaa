# The system font operators and the binary font loader, with the system
# font index built from a folder the test makes: alone in its executable,
# as the index is built once per process.
vorn_add_test(test_ops_system_fonts
  SOURCES system_font_ops_test.cpp
  LIBS vorn_test_font_index vorn_test_startup vorn_test_truetype_fonts vorn_test_ps vorn_ops vorn_cli)
target_compile_definitions(test_ops_system_fonts PRIVATE
  VORN_TEST_DEJAVU_SANS="/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
  VORN_TEST_URW_OTF_DIR="/usr/share/fonts/opentype/urw-base35")
