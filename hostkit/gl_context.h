// A headless OpenGL context for our test host: EGL on Mesa's surfaceless platform
// (llvmpipe when there is no GPU) on Linux, WGL on a hidden window on Windows.
// Nothing is shown; draw into framebuffers.
//
// On Linux two variables choose, for every test and tool: GLYPHBOX_GL_DRIVER=zink
// runs on OpenGL over Vulkan (lavapipe without a GPU; package mesa-vulkan-drivers),
// =llvmpipe on llvmpipe itself; GLYPHBOX_GL_DEBUG=1 makes a debug context (KHR_debug),
// whose messages gl_debug.h collects.
#pragma once

#include <string>

namespace hostkit {

class GlContext {
 public:
  GlContext() = default;
  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  // Creates a core-profile context of at least the given version and makes it
  // current on this thread, then loads GL entry points. On failure returns false
  // and describes why in error.
  bool create(int major, int minor, std::string* error);
  bool makeCurrent();
  // Leaves the context current on no thread (on this one: none), so that another
  // thread can make it current, as hosts that move their GL work between threads do.
  void releaseCurrent();
  void destroy();
  bool valid() const { return context != nullptr; }

 private:
  void* display = nullptr;  // EGLDisplay, or the window's HDC
  void* context = nullptr;  // EGLContext or HGLRC
  void* window = nullptr;   // the hidden HWND (WGL only)
};

// One context per process for tests and tools, created on first use. Null on failure.
GlContext* sharedContext(std::string* error = nullptr);

}  // namespace hostkit
