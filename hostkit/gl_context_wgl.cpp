// WGL implementation of the headless context: a hidden window only to own a pixel
// format, a throwaway legacy context to reach wglCreateContextAttribsARB, then the
// core-profile context. GL entry points are loaded with GLEW like everywhere else.
#include <GL/glew.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <GL/wglew.h>

#include "hostkit/gl_context.h"

namespace hostkit {
namespace {

const wchar_t kWindowClass[] = L"ZorviGlyphboxHostkitGL";

bool registerWindowClass() {
  WNDCLASSW wc = {};
  wc.style = CS_OWNDC;  // one device context for the window's lifetime
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kWindowClass;
  // The class belongs to the process, so a second context finds it registered already; that counts
  // as success.
  return RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

GlContext::~GlContext() { destroy(); }

bool GlContext::create(int major, int minor, std::string* error) {
  // destroy() frees what the members hold so far, so each handle goes into its member as soon as
  // it exists. The legacy context never gets one and is deleted by hand.
  auto fail = [&](const char* why) {
    if (error) *error = why;
    destroy();
    return false;
  };
  if (!registerWindowClass()) return fail("RegisterClass failed");
  HWND hwnd = CreateWindowExW(0, kWindowClass, L"hostkit", WS_OVERLAPPEDWINDOW, 0, 0, 16, 16, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) return fail("CreateWindow failed");
  window = hwnd;
  HDC dc = GetDC(hwnd);
  if (!dc) return fail("GetDC failed");
  display = dc;

  PIXELFORMATDESCRIPTOR pfd = {};
  pfd.nSize = sizeof(pfd);
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cAlphaBits = 8;
  pfd.cDepthBits = 24;
  pfd.cStencilBits = 8;
  pfd.iLayerType = PFD_MAIN_PLANE;
  int format = ChoosePixelFormat(dc, &pfd);
  // A window's pixel format can be set only once, and it must be set before any context is made on
  // its DC.
  if (format == 0 || !SetPixelFormat(dc, format, &pfd)) return fail("no OpenGL pixel format");

  // wglGetProcAddress answers only while a context is current, so this one exists just to fetch
  // the attribute-taking creator.
  HGLRC legacy = wglCreateContext(dc);
  if (!legacy) return fail("wglCreateContext failed");
  if (!wglMakeCurrent(dc, legacy)) {
    wglDeleteContext(legacy);
    return fail("wglMakeCurrent failed on the legacy context");
  }
  auto createContextAttribs =
      reinterpret_cast<PFNWGLCREATECONTEXTATTRIBSARBPROC>(reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
  HGLRC core = nullptr;
  if (createContextAttribs) {
    const int attribs[] = {WGL_CONTEXT_MAJOR_VERSION_ARB, major,
                           WGL_CONTEXT_MINOR_VERSION_ARB, minor,
                           WGL_CONTEXT_PROFILE_MASK_ARB, WGL_CONTEXT_CORE_PROFILE_BIT_ARB,
                           0};
    core = createContextAttribs(dc, nullptr, attribs);
  }
  // The legacy context goes before either result is tested, so both failures below leave nothing
  // behind.
  wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(legacy);
  if (!createContextAttribs) return fail("no wglCreateContextAttribsARB");
  if (!core) return fail("wglCreateContextAttribsARB failed (no OpenGL core context of that version)");
  context = core;
  if (!makeCurrent()) return fail("wglMakeCurrent failed");
  // Makes GLEW look up every entry point itself instead of trusting the extension string, which a
  // core profile no longer offers in its old form.
  glewExperimental = GL_TRUE;
  if (glewInit() != GLEW_OK || glCreateShader == nullptr) return fail("GL entry points could not be loaded");
  // glewInit can leave an error pending on a core profile; reading it here keeps it out of the
  // caller's first check.
  glGetError();
  return true;
}

bool GlContext::makeCurrent() {
  if (!display || !context) return false;
  return wglMakeCurrent(static_cast<HDC>(display), static_cast<HGLRC>(context)) == TRUE;
}

void GlContext::releaseCurrent() { wglMakeCurrent(nullptr, nullptr); }

// Runs from the destructor, from a failed create() and on request. Each part is tested on its own,
// so a half-built context is released too, and the nulls at the end make a second call harmless.
// The order matters: the context goes before its DC, and the DC before the window it belongs to.
void GlContext::destroy() {
  if (context) {
    // Another context current on this thread stays current.
    if (wglGetCurrentContext() == static_cast<HGLRC>(context)) wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(static_cast<HGLRC>(context));
  }
  if (display && window) ReleaseDC(static_cast<HWND>(window), static_cast<HDC>(display));
  if (window) DestroyWindow(static_cast<HWND>(window));
  window = nullptr;
  display = nullptr;
  context = nullptr;
}

}  // namespace hostkit
