# The operator table and the language operators built on the engine. The
# table test reads the start-up program's files.
vorn_ops_test_group(test_ops_language
  SOURCES
    op_table_test.cpp
    stack_control_ops_test.cpp
    math_ops_test.cpp
    dict_ops_test.cpp
  LIBS vorn_test_ps vorn_ops
  DEFINITIONS VORN_RESOURCE_DIR="${CMAKE_SOURCE_DIR}/resources")
