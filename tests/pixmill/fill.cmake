# Scan conversion and the path and rectangle fills of pixmaps and masks.
vorn_add_test(test_pixmill_fill
  SOURCES scan_test.cpp fill_test.cpp
  LIBS vorn_pixmill)
