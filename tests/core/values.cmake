# Values, names, VM stores, errors, graphics state and save.
vorn_add_test(test_core_values
  SOURCES
    object_test.cpp
    name_test.cpp
    vm_store_test.cpp
    dict_test.cpp
    graphics_state_test.cpp
    save_stack_test.cpp
  LIBS vorn_core)
