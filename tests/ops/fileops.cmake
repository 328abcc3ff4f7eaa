# The file, token, file-name, filter and binary object output operators.
vorn_ops_test_group(test_ops_language
  SOURCES
    file_ops_test.cpp
    token_test.cpp
    file_system_test.cpp
    filter_ops_test.cpp
    binary_object_test.cpp
  LIBS vorn_test_files vorn_test_ps vorn_ops)
