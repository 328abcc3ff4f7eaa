# The font dictionary operators over the built-in fonts, natively and
# through the start-up program's Font category. Alone in its executable:
# the process's system font index is the empty one.
vorn_add_test(test_ops_font
  SOURCES font_ops_test.cpp
  LIBS vorn_test_font_index vorn_test_startup vorn_test_ps vorn_ops vorn_cli)
