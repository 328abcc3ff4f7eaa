# The image operators: operand checks, data sources, sample unpacking and
# the colour space the elements carry (an ICCBased one with a profile made
# by the graphics tests' generator).
pkg_check_modules(OPS_IMAGE_TEST_LCMS2 REQUIRED IMPORTED_TARGET lcms2)
vorn_add_test(test_ops_image
  SOURCES image_ops_test.cpp image_samples_test.cpp ${CMAKE_SOURCE_DIR}/tests/graphics/icc_test_profiles.cpp
  LIBS vorn_ops PkgConfig::OPS_IMAGE_TEST_LCMS2)
