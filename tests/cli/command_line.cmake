# The command line, the job loop and the page selection.
vorn_add_test(test_cli_driver
  SOURCES command_line_test.cpp job_loop_test.cpp
  LIBS vorn_cli)
