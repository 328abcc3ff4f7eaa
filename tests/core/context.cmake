# Interpreter context, save and restore, scanner and binary tokens.
vorn_add_test(test_context
  SOURCES
    context_test.cpp
    save_restore_test.cpp
    tokenizer_test.cpp
    binary_token_test.cpp
  LIBS vorn_core)
