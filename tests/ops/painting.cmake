# Path construction, painting and clipping: what they build in the current
# path, the graphics state and the display list.
vorn_ops_test_group(test_ops_graphics
  SOURCES path_ops_test.cpp paint_ops_test.cpp clip_ops_test.cpp
  LIBS vorn_test_ps vorn_ops)
# The same on a page device made from the built-in png resource.
vorn_ops_test_group(test_ops_page
  SOURCES painting_page_test.cpp
  LIBS vorn_test_ps vorn_ops vorn_cli)
