# The PDF-authoring operators: pdfmark and the records it queues.
vorn_add_test(test_ops_pdfmark
  SOURCES
    pdfmark_ops_test.cpp
  LIBS vorn_test_ps vorn_ops)
