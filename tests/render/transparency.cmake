# Transparency groups, soft masks, pattern fills, overprint and the CMYK
# blend modes.
vorn_add_test(render_transparency_test
  SOURCES cmyk_blend_test.cpp transparency_group_test.cpp soft_mask_test.cpp overprint_test.cpp pattern_fill_test.cpp overprint_image_test.cpp transparency_page_test.cpp
          clipped_paint_test.cpp
  LIBS vorn_test_render vorn_render PNG::PNG)
