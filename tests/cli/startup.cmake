# Making an interpreter and its start-up PostScript: the system
# dictionaries, the error handler, the printing procedures, the resource
# categories and the executive.
vorn_add_test(test_cli_startup
  SOURCES startup_test.cpp startup_printing_test.cpp startup_resources_test.cpp
  LIBS vorn_test_font_index vorn_test_startup vorn_cli)
