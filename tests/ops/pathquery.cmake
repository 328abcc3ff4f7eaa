vorn_add_test(test_ops_pathquery
  SOURCES path_query_ops_test.cpp insideness_ops_test.cpp userpath_ops_test.cpp transparency_ops_test.cpp
  LIBS vorn_ops)
