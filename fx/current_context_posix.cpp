// Linux: a host draws through EGL or GLX. Both calls are looked up in what the process
// has already loaded, so the plugin does not pull either library in itself; a host on
// EGL has EGL loaded, a host on GLX has libGL.
#include <dlfcn.h>

#include "fx/current_context.h"

namespace fx {

namespace {
using CurrentContextFn = void* (*)();

CurrentContextFn lookUp(const char* name) {
  return reinterpret_cast<CurrentContextFn>(dlsym(RTLD_DEFAULT, name));
}
}  // namespace

const void* currentGlContext() {
  static const CurrentContextFn egl = lookUp("eglGetCurrentContext");
  static const CurrentContextFn glx = lookUp("glXGetCurrentContext");
  if (egl) {
    if (const void* c = egl()) return c;
  }
  return glx ? glx() : nullptr;
}

}  // namespace fx
