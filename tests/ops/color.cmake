# Colour spaces, their decode and tint tables, and the colour operators.
vorn_ops_test_group(test_ops_graphics
  SOURCES color_ops_test.cpp color_tables_test.cpp
  LIBS vorn_test_ps vorn_ops)
# Halftones, transfer and device parameters; forms and patterns.
vorn_ops_test_group(test_ops_page
  SOURCES halftone_ops_test.cpp form_pattern_test.cpp
  LIBS vorn_test_ps vorn_ops)
