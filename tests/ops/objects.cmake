# Comparisons, types and conversions, the text forms, composite access,
# array and string construction, bind, packed arrays and the
# miscellaneous operators.
vorn_ops_test_group(test_ops_language
  SOURCES
    text_forms_test.cpp
    relational_ops_test.cpp
    type_ops_test.cpp
    composite_ops_test.cpp
    array_string_ops_test.cpp
    misc_ops_test.cpp
  LIBS vorn_test_ps vorn_ops)
