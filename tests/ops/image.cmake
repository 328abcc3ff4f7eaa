# The image operators: operand checks, data sources, sample unpacking and
# the colour space the elements carry (an ICCBased one with a profile made
# by the graphics tests' generator).
vorn_ops_test_group(test_ops_page
  SOURCES image_ops_test.cpp image_samples_test.cpp
  LIBS vorn_test_ps vorn_ops vorn_test_icc_profiles)
