# Interpreter context, save and restore, scanner and binary tokens.
vorn_add_test(test_context
  SOURCES
    context_test.cpp
    save_restore_test.cpp
    tokenizer_test.cpp
    binary_token_test.cpp
    context_core_test.cpp
  LIBS vorn_test_files vorn_core)
# Checks that its one header is enough: not merged with the others.
set_source_files_properties(context_core_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
