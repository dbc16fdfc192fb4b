# test_live: the live player's model (panel, tempo, sources, command line) linked in,
# and the program itself started under Xvfb and driven with xdotool.
target_link_libraries(test_live PRIVATE live_core)
if(TARGET glyphbox-live)
  add_dependencies(test_live glyphbox-live)
  target_compile_definitions(test_live PRIVATE GLYPHBOX_LIVE_TOOL="$<TARGET_FILE:glyphbox-live>")
else()
  target_compile_definitions(test_live PRIVATE GLYPHBOX_LIVE_TOOL="")
endif()
