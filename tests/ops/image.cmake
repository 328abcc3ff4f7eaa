# The image operators: operand checks, data sources, sample unpacking and
# the colour space the elements carry.
vorn_add_test(test_ops_image
  SOURCES image_ops_test.cpp image_samples_test.cpp
  LIBS vorn_ops)
