# Glyph names, encodings, the Type 1 reader and the Type 1 charstring
# interpreter. The URW base-35 fonts (with their metrics files, the oracle of
# the whole-font test) come from the package the built-in fonts come from.
if(NOT DEFINED VORN_URW_T1_DIR)
  set(VORN_URW_T1_DIR "/usr/share/fonts/type1/urw-base35")
endif()
# The Type 1 test helpers (eexec, charstring encryption, the URW files),
# shared with the reader's glyph tests.
vorn_test_helper(vorn_test_type1_util SOURCES type1_test_util.cpp)
target_compile_definitions(vorn_test_type1_util PRIVATE VORN_URW_T1_DIR="${VORN_URW_T1_DIR}")
vorn_add_test(test_fonts_type1
  SOURCES glyph_names_test.cpp type1_font_test.cpp type1_charstring_test.cpp urw_fonts_test.cpp
  LIBS vorn_fonts vorn_test_type1_util)
target_compile_definitions(test_fonts_type1 PRIVATE VORN_URW_T1_DIR="${VORN_URW_T1_DIR}")
