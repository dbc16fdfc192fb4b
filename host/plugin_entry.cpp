// Registers the effect's identity record with our FFGL layer at load time.
#include "host/plugin_entry.h"

#include "effect/glyphbox.h"
#include "ffgl/plugin.h"
#include "fx/log.h"

namespace host {
namespace {

// Trivially destructible on purpose (see ffgl/plugin.cpp).
struct Registrar {
  Registrar() { ffgl::registerPluginInfo(glyphbox::pluginInfo()); }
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
