# Images, shadings and element transformation. The picture tests write PNG
# files (with libpng) for a person to look at: into VORN_TEST_OUTPUT when
# that is set, else into test-output/ in the build folder.
pkg_check_modules(RENDER_IMAGES_TEST_PNG REQUIRED IMPORTED_TARGET libpng)
# The colour tests make their CMYK profile with the graphics tests' generator.
vorn_add_test(test_render_images_shadings
  SOURCES display_list_images_test.cpp element_transform_test.cpp image_samples_test.cpp image_resample_test.cpp
          shading_test.cpp
          render_picture.cpp
  LIBS vorn_test_render vorn_render vorn_test_icc_profiles PkgConfig::RENDER_IMAGES_TEST_PNG)
target_compile_definitions(test_render_images_shadings PRIVATE
  VORN_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output")
