# Function dictionaries and shfill.
vorn_ops_test_group(test_ops_page
  SOURCES shading_ops_test.cpp
  LIBS vorn_test_ps vorn_ops)
