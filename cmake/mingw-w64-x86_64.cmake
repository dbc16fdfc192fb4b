# Cross build of the Windows 64-bit plugin with Debian's MinGW-w64 compilers.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The POSIX thread-model compilers: the win32 model of GCC 12 has no std::thread,
# std::mutex or std::condition_variable, which the glyph worker needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(GLYPHBOX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${GLYPHBOX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GLYPHBOX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${GLYPHBOX_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${GLYPHBOX_MINGW_TRIPLE}-objdump)

# Target libraries and headers only from the MinGW sysroot; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${GLYPHBOX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything of the compiler's runtime (libgcc, libstdc++, winpthreads) is linked in, so
# the DLL and the tools import only system DLLs and can be copied anywhere alone.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# pkg-config must not hand out the build machine's Linux libraries (FFmpeg and the like):
# only .pc files of the MinGW sysroot count, so optional dependencies read as absent.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/${GLYPHBOX_MINGW_TRIPLE}/lib/pkgconfig:/usr/${GLYPHBOX_MINGW_TRIPLE}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
