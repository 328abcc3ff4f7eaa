# The page device and the page cycle, with a recording device factory.
vorn_ops_test_group(test_ops_page
  SOURCES
    page_device_test.cpp
    page_cycle_test.cpp
    page_startup_test.cpp
  LIBS vorn_test_startup vorn_test_ps vorn_ops vorn_cli)
