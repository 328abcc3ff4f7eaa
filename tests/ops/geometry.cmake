# Stroke outlines, dashes and flattening.
vorn_ops_test_group(test_ops_graphics
  SOURCES stroke_geometry_test.cpp dash_test.cpp stroke_outline_test.cpp flatten_test.cpp
  LIBS vorn_ops)
