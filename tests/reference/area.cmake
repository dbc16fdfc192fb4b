# test_reference renders the tools' built-in scene and takes its settings and its bar
# phase the way the render tool does (names and option elements from the plugin's own
# table). The sources themselves: builds without the tools run it too.
target_sources(test_reference PRIVATE
  ${CMAKE_SOURCE_DIR}/tools/common/scene.cpp
  ${CMAKE_SOURCE_DIR}/tools/common/params.cpp
  ${CMAKE_SOURCE_DIR}/tools/common/plugin.cpp)
