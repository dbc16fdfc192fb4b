// EGL (surfaceless) implementation of the headless context.
#include <GL/glew.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>
#include <cstring>

#include "hostkit/gl_context.h"

namespace hostkit {

namespace {

// Mesa reads its own variables when the display is initialised: set them from
// GLYPHBOX_GL_DRIVER first. zink takes a CPU Vulkan device (lavapipe) only when
// software rendering is asked for.
bool chooseDriver(std::string* why) {
  const char* driver = std::getenv("GLYPHBOX_GL_DRIVER");
  if (!driver || !*driver) return true;
  if (std::strcmp(driver, "llvmpipe") == 0) {
    unsetenv("MESA_LOADER_DRIVER_OVERRIDE");
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    return true;
  }
  if (std::strcmp(driver, "zink") == 0) {
    setenv("MESA_LOADER_DRIVER_OVERRIDE", "zink", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    return true;
  }
  *why = std::string("GLYPHBOX_GL_DRIVER=") + driver + " names no driver here (llvmpipe or zink)";
  return false;
}

// Every context of the process shares the one surfaceless display, and terminating
// it ends them all: the last context to go terminates it.
int gContextsOnTheDisplay = 0;

bool debugRequested() {
  const char* v = std::getenv("GLYPHBOX_GL_DEBUG");
  return v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace

GlContext::~GlContext() { destroy(); }

bool GlContext::create(int major, int minor, std::string* error) {
  std::string why;
  auto fail = [&](const char* reason) {
    if (error) *error = reason;
    destroy();
    return false;
  };
  if (!chooseDriver(&why)) return fail(why.c_str());
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  EGLDisplay dpy = EGL_NO_DISPLAY;
  if (getPlatformDisplay) dpy = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (dpy == EGL_NO_DISPLAY) return fail("no EGL surfaceless display");
  EGLint vmaj = 0, vmin = 0;
  if (!eglInitialize(dpy, &vmaj, &vmin)) return fail("eglInitialize failed");
  display = dpy;
  ++gContextsOnTheDisplay;
  if (!eglBindAPI(EGL_OPENGL_API)) return fail("eglBindAPI(OpenGL) failed");
  const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, major,
                            EGL_CONTEXT_MINOR_VERSION, minor,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                            EGL_CONTEXT_OPENGL_DEBUG, debugRequested() ? EGL_TRUE : EGL_FALSE,
                            EGL_NONE};
  EGLContext ctx = eglCreateContext(dpy, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
  if (ctx == EGL_NO_CONTEXT) return fail("eglCreateContext failed (no OpenGL core context of that version)");
  context = ctx;
  if (!makeCurrent()) return fail("eglMakeCurrent failed");
  glewExperimental = GL_TRUE;
  GLenum err = glewInit();  // reports "no GLX display" under EGL after loading everything
  if (err != GLEW_OK && glCreateShader == nullptr) return fail("GL entry points could not be loaded");
  glGetError();
  return true;
}

bool GlContext::makeCurrent() {
  if (!display || !context) return false;
  return eglMakeCurrent(static_cast<EGLDisplay>(display), EGL_NO_SURFACE, EGL_NO_SURFACE,
                        static_cast<EGLContext>(context)) == EGL_TRUE;
}

void GlContext::releaseCurrent() {
  if (display) eglMakeCurrent(static_cast<EGLDisplay>(display), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void GlContext::destroy() {
  if (display) {
    // Another context current on this thread stays current.
    if (context && eglGetCurrentContext() == static_cast<EGLContext>(context))
      eglMakeCurrent(static_cast<EGLDisplay>(display), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context) eglDestroyContext(static_cast<EGLDisplay>(display), static_cast<EGLContext>(context));
    if (--gContextsOnTheDisplay == 0) eglTerminate(static_cast<EGLDisplay>(display));
  }
  display = nullptr;
  context = nullptr;
}

}  // namespace hostkit
