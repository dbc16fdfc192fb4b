# Dependencies come from the system (Debian packages on Linux; see the Makefile).
find_package(Threads REQUIRED)

if(CMAKE_CROSSCOMPILING)
  # stb is header-only: the build machine's libstb-dev headers serve every target.
  # Only their own folder is added, never the build machine's whole include tree.
  find_path(GLYPHBOX_STB_INCLUDE_DIR stb_truetype.h PATHS /usr/include PATH_SUFFIXES stb
            NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)
else()
  find_path(GLYPHBOX_STB_INCLUDE_DIR stb_truetype.h PATH_SUFFIXES stb REQUIRED)
endif()

if(WIN32)
  # GLEW is compiled from Debian's source package for Windows builds (cmake/glew-win.cmake).
  include(cmake/glew-win.cmake)
  set(GLYPHBOX_GL_LIBS glew_static opengl32)
  set(GLYPHBOX_HOST_LIBS gdi32 user32)
else()
  find_package(OpenGL REQUIRED COMPONENTS OpenGL EGL)
  find_package(GLEW REQUIRED)
  set(GLYPHBOX_GL_LIBS GLEW::GLEW OpenGL::GL)
  set(GLYPHBOX_HOST_LIBS OpenGL::EGL ${CMAKE_DL_LIBS})
endif()
