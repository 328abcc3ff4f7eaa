vorn_add_test(test_pixmill_path_stroke
  SOURCES stroker_test.cpp dash_test.cpp
  LIBS vorn_pixmill_path)
