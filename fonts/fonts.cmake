# The five built-in faces, compiled into glyphbox_core as read-only byte arrays. The
# array source is generated at build time from the committed .ttf files by a CMake
# script, so the same rule works for native and cross (MinGW) builds. Order matters:
# it is the font index order of fx::embeddedFonts.
set(GLYPHBOX_FONT_FILES
  ${CMAKE_CURRENT_LIST_DIR}/ChakraPetch_500Medium.ttf
  ${CMAKE_CURRENT_LIST_DIR}/BarlowCondensed_700Bold.ttf
  ${CMAKE_CURRENT_LIST_DIR}/SairaCondensed_900Black.ttf
  ${CMAKE_CURRENT_LIST_DIR}/ChakraPetch_700Bold.ttf
  ${CMAKE_CURRENT_LIST_DIR}/BeVietnamPro_700Bold.ttf)
set(GLYPHBOX_FONT_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_font_data.cpp)

string(REPLACE ";" "|" _glyphbox_font_arg "${GLYPHBOX_FONT_FILES}")
add_custom_command(
  OUTPUT ${GLYPHBOX_FONT_SOURCE}
  COMMAND ${CMAKE_COMMAND} "-DFONT_FILES=${_glyphbox_font_arg}" -DOUTPUT=${GLYPHBOX_FONT_SOURCE}
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_fonts.cmake
  DEPENDS ${GLYPHBOX_FONT_FILES} ${CMAKE_CURRENT_LIST_DIR}/embed_fonts.cmake
  COMMENT "Embedding the built-in fonts"
  VERBATIM)
target_sources(glyphbox_core PRIVATE ${GLYPHBOX_FONT_SOURCE})
