# Path queries, insideness, user paths and the transparency operators.
vorn_ops_test_group(test_ops_page
  SOURCES path_query_ops_test.cpp insideness_ops_test.cpp userpath_ops_test.cpp transparency_ops_test.cpp
  LIBS vorn_test_ps vorn_ops)
# The same operators through the built executable.
vorn_add_test(test_ops_pathquery_e2e
  SOURCES path_query_e2e_test.cpp
  LIBS vorn_e2e_run)
add_dependencies(test_ops_pathquery_e2e vorn)
