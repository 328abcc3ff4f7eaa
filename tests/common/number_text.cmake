vorn_add_test(test_number_text
  SOURCES number_text_test.cpp
  LIBS vorn_common)
