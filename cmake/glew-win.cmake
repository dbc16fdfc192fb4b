# GLEW for the Windows build: compiled into a static library from Debian's glew
# source package, fetched at configure time into the build directory
# (tools/release/fetch-glew-source.sh). Set GLYPHBOX_GLEW_SOURCE_DIR to an unpacked GLEW
# source tree (with src/glew.c and include/) to build without fetching.
set(GLYPHBOX_GLEW_SOURCE_DIR "" CACHE PATH "Unpacked GLEW source tree for the Windows build (empty: fetch)")

if(NOT GLYPHBOX_GLEW_SOURCE_DIR)
  execute_process(
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/release/fetch-glew-source.sh ${CMAKE_BINARY_DIR}/_glew
    OUTPUT_VARIABLE glew_fetch_out
    RESULT_VARIABLE glew_fetch_rc)
  if(NOT glew_fetch_rc EQUAL 0)
    message(FATAL_ERROR "Fetching the GLEW source package failed (see the messages above)")
  endif()
  string(STRIP "${glew_fetch_out}" glew_fetch_out)
  string(REGEX REPLACE ".*\n" "" glew_dir "${glew_fetch_out}")
  set(GLYPHBOX_GLEW_SOURCE_DIR "${glew_dir}" CACHE PATH "" FORCE)
endif()
if(NOT EXISTS "${GLYPHBOX_GLEW_SOURCE_DIR}/src/glew.c")
  message(FATAL_ERROR "No src/glew.c in GLYPHBOX_GLEW_SOURCE_DIR=${GLYPHBOX_GLEW_SOURCE_DIR}")
endif()

add_library(glew_static STATIC ${GLYPHBOX_GLEW_SOURCE_DIR}/src/glew.c)
target_include_directories(glew_static SYSTEM PUBLIC ${GLYPHBOX_GLEW_SOURCE_DIR}/include)
target_compile_definitions(glew_static PUBLIC GLEW_STATIC GLEW_NO_GLU)
target_compile_options(glew_static PRIVATE -w)
target_link_libraries(glew_static PUBLIC opengl32)
