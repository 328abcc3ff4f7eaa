vorn_add_test(test_ops_pathquery
  SOURCES path_query_ops_test.cpp insideness_ops_test.cpp userpath_ops_test.cpp transparency_ops_test.cpp
  LIBS vorn_ops)
# The same operators through the built executable.
vorn_add_test(test_ops_pathquery_e2e
  SOURCES path_query_e2e_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/../e2e/run_vorn.cpp
  LIBS)
add_dependencies(test_ops_pathquery_e2e vorn)
target_compile_definitions(test_ops_pathquery_e2e PRIVATE VORN_EXE="$<TARGET_FILE:vorn>")
