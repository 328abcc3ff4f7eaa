# The operator table and the language operators built on the engine.
vorn_add_test(test_ops_language
  SOURCES
    op_table_test.cpp
    stack_control_ops_test.cpp
    math_ops_test.cpp
    dict_ops_test.cpp
  LIBS vorn_test_ps vorn_ops)
# The table test reads the start-up program's files.
target_compile_definitions(test_ops_language PRIVATE VORN_RESOURCE_DIR="${CMAKE_SOURCE_DIR}/resources")
