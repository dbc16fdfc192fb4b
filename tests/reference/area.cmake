# test_reference renders the tools' built-in scene and takes its settings the way the
# render tool does (names and option elements from the plugin's own table).
target_sources(test_reference PRIVATE
  ${CMAKE_SOURCE_DIR}/tools/common/scene.cpp
  ${CMAKE_SOURCE_DIR}/tools/common/params.cpp)
