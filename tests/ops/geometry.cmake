vorn_add_test(test_ops_geometry
  SOURCES stroke_geometry_test.cpp dash_test.cpp stroke_outline_test.cpp flatten_test.cpp
  LIBS vorn_ops)
