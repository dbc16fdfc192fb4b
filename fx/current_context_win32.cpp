// Windows: every host's context is a WGL context.
#include <windows.h>

#include "fx/current_context.h"

namespace fx {

const void* currentGlContext() { return wglGetCurrentContext(); }

}  // namespace fx
