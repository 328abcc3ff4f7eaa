# The image operators: operand checks, data sources, sample unpacking and
# the colour space the elements carry (an ICCBased one with a profile made
# by the graphics tests' generator).
vorn_add_test(test_ops_image
  SOURCES image_ops_test.cpp image_samples_test.cpp
  LIBS vorn_test_ps vorn_ops vorn_test_icc_profiles)
