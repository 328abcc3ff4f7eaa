# Glyph names, encodings, the Type 1 reader and the Type 1 charstring
# interpreter. The URW base-35 fonts (with their metrics files, the oracle of
# the whole-font test) come from the package the built-in fonts come from.
if(NOT DEFINED VORN_URW_T1_DIR)
  set(VORN_URW_T1_DIR "/usr/share/fonts/type1/urw-base35")
endif()
vorn_add_test(test_fonts_type1
  SOURCES glyph_names_test.cpp type1_font_test.cpp type1_charstring_test.cpp urw_fonts_test.cpp
          type1_test_util.cpp
  LIBS vorn_fonts)
target_compile_definitions(test_fonts_type1 PRIVATE VORN_URW_T1_DIR="${VORN_URW_T1_DIR}")
