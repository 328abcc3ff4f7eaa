vorn_add_test(test_pixmill_rasters
  SOURCES pixmap_test.cpp color_test.cpp path64_test.cpp path_geometry_test.cpp
  LIBS vorn_pixmill)
