# test_reference renders the render tool's built-in scene and takes its settings the
# way the tool does (names and option elements from the plugin's own table).
target_sources(test_reference PRIVATE
  ${CMAKE_SOURCE_DIR}/tools/glyphbox-render/scene.cpp
  ${CMAKE_SOURCE_DIR}/tools/glyphbox-render/params.cpp)
