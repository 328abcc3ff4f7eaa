vorn_add_test(test_codecs
  SOURCES lzw_test.cpp ccitt_fax_test.cpp channel_test.cpp fax_test_encoder.cpp
  LIBS vorn_core Threads::Threads)
