// The two symbols the shared library exports. Everything else is hidden.
#include "ffgl/plugin.h"
#include "fx/log.h"
#include "host/plugin_entry.h"

#if defined(_WIN32)
#define GLYPHBOX_EXPORT __declspec(dllexport)
#else
#define GLYPHBOX_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

GLYPHBOX_EXPORT FFMixed FFGL_CALL plugMain(FFUInt32 functionCode, FFMixed inputValue, FFInstanceID instance) {
  return host::inProcessPlugMain()(functionCode, inputValue, instance);
}

GLYPHBOX_EXPORT void FFGL_CALL SetLogCallback(FFLogFn callback) { host::inProcessSetLogCallback()(callback); }

}  // extern "C"
