# The raster pipeline: stage lists, stages in both precisions, the
# pipeline blitter, shaders and gradients.
vorn_add_test(test_pixmill_pipeline
  SOURCES pipeline_test.cpp pipeline_stages_test.cpp pipeline_blitter_test.cpp shaders_test.cpp
    coverage_blit_test.cpp
  LIBS vorn_pixmill)
