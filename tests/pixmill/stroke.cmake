# Hairlines, stroking and pixmap drawing. The stroke picture test writes a
# PNG (with libpng) for a person to look at: into VORN_TEST_OUTPUT when that
# is set, else into test-output/ in the build folder.
pkg_check_modules(PIXMILL_STROKE_TEST_PNG REQUIRED IMPORTED_TARGET libpng)
vorn_add_test(test_pixmill_stroke
  SOURCES hairline_test.cpp stroke_test.cpp
  LIBS vorn_pixmill PkgConfig::PIXMILL_STROKE_TEST_PNG)
target_compile_definitions(test_pixmill_stroke PRIVATE
  VORN_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output")
