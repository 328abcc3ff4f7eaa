# File table, decode filters, standard streams and EPS helpers.
find_package(ZLIB REQUIRED)
vorn_add_test(test_file_table
  SOURCES
    file_store_test.cpp
    decode_filters_test.cpp
    eps_test.cpp
  LIBS vorn_test_files vorn_core ZLIB::ZLIB)
