# Encode filters and the whole-data image decode filters. The tests make
# their fixtures with libjpeg and OpenJPEG's encoder (the shared image fixtures).
find_package(ZLIB REQUIRED)
vorn_add_test(test_filter_coders
  SOURCES
    encode_filters_test.cpp
    image_filters_test.cpp
  LIBS vorn_test_files vorn_core vorn_test_image_fixtures ZLIB::ZLIB)
