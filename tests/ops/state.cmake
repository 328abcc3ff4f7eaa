# Graphics state and matrices; save and restore, parameters, resources and
# the job server.
vorn_ops_test_group(test_ops_graphics
  SOURCES
    graphics_state_ops_test.cpp
    matrix_ops_test.cpp
    vm_ops_test.cpp
    vm_collection_test.cpp
    param_ops_test.cpp
    resource_ops_test.cpp
    job_server_test.cpp
  LIBS vorn_test_ps vorn_ops)
