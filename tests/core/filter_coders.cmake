# Encode filters and the whole-data image decode filters. The tests make
# their fixtures with libjpeg and OpenJPEG's encoder (the shared image fixtures).
find_package(ZLIB REQUIRED)
find_package(JPEG REQUIRED)
pkg_check_modules(TEST_OPENJP2 REQUIRED IMPORTED_TARGET libopenjp2)
vorn_add_test(test_filter_coders
  SOURCES
    encode_filters_test.cpp
    image_filters_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/codecs/image_test_fixtures.cpp
    ${CMAKE_SOURCE_DIR}/tests/codecs/fax_test_encoder.cpp
  LIBS vorn_core ZLIB::ZLIB JPEG::JPEG PkgConfig::TEST_OPENJP2)
