vorn_add_test(test_core_channel
  SOURCES channel_test.cpp
  LIBS vorn_core Threads::Threads)
