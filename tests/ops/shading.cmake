# Function dictionaries and shfill.
vorn_add_test(test_ops_shading
  SOURCES shading_ops_test.cpp
  LIBS vorn_test_ps vorn_ops)
