# The PDF-authoring operators: pdfmark and the records it queues.
vorn_ops_test_group(test_ops_page
  SOURCES pdfmark_ops_test.cpp
  LIBS vorn_test_ps vorn_ops)
