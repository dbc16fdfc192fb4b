# cmake -DFONT_FILES=a.ttf|b.ttf|... -DOUTPUT=file.cpp -P embed_fonts.cmake
# Writes fx::kEmbeddedFontData<i> / fx::kEmbeddedFontSize<i> for every file, in order.
string(REPLACE "|" ";" files "${FONT_FILES}")
set(text "// Generated from the font files in fonts/; do not edit.\n#include <cstddef>\n\nnamespace fx {\n")
set(index 0)
foreach(file ${files})
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR byteCount "${hexLength} / 2")
  # 24 bytes per line, then every byte pair becomes "0xNN,".
  string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])"
         "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  get_filename_component(name "${file}" NAME)
  string(APPEND text "\n// ${name}\n"
         "extern const unsigned char kEmbeddedFontData${index}[];\n"
         "extern const size_t kEmbeddedFontSize${index};\n"
         "alignas(4) const unsigned char kEmbeddedFontData${index}[${byteCount}] = {\n${hex}\n};\n"
         "const size_t kEmbeddedFontSize${index} = ${byteCount};\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND text "\n}  // namespace fx\n")
# Only touch the output when it changed, so a re-run does not rebuild the core.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
