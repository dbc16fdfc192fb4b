// Registers "Zorvi Glyphbox" with our FFGL layer at load time and provides the factory.
#include "host/plugin_entry.h"

#include <new>

#include "effect/glyphbox.h"
#include "ffgl/plugin.h"
#include "fx/log.h"
#include "host/version.h"

namespace host {
namespace {

FFResult createGlyphbox(ffgl::CFFGLPlugin** out) {
  if (!out) return FF_FAIL;
  *out = new (std::nothrow) Glyphbox();
  return *out ? FF_SUCCESS : FF_FAIL;
}

const ffgl::PluginInfo kInfo = {
    createGlyphbox,
    GLYPHBOX_PLUGIN_CODE,
    GLYPHBOX_PRODUCT_NAME,
    2, 1,  // FFGL API 2.1
    GLYPHBOX_VERSION_MAJOR, GLYPHBOX_VERSION_MINOR,  // FFGL carries no patch number
    FF_EFFECT,
    GLYPHBOX_DESCRIPTION,
    GLYPHBOX_ABOUT,
};

// Trivially destructible on purpose (see ffgl/plugin.cpp).
struct Registrar {
  Registrar() { ffgl::registerPluginInfo(kInfo); }
};
const Registrar gRegistrar;

FFMixed FFGL_CALL plugMainThunk(FFUInt32 code, FFMixed input, FFInstanceID instance) {
  return ffgl::plugMainDispatch(code, input, instance);
}

void FFGL_CALL setLogThunk(FFLogFn callback) { fx::setLogCallback(callback); }

}  // namespace

FFPlugMainFn inProcessPlugMain() {
  (void)gRegistrar;
  return plugMainThunk;
}

FFSetLogCallbackFn inProcessSetLogCallback() {
  (void)gRegistrar;
  return setLogThunk;
}

}  // namespace host
