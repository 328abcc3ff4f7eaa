vorn_add_test(test_pixmill_path_geometry
  SOURCES primitives_test.cpp path_test.cpp curve_test.cpp
  LIBS vorn_pixmill_path)
