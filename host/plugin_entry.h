// The plugin's identity and the entry points a host reaches. The shared library
// exports plugMain and SetLogCallback (exports.cpp); hosts that link the plugin into
// their own process (tests, the render tool) take the same two functions from here.
#pragma once

#include "ffgl/ffgl_abi.h"

namespace host {

// The in-process form of the two exports. Calling either makes sure the plugin
// information is registered.
FFPlugMainFn inProcessPlugMain();
FFSetLogCallbackFn inProcessSetLogCallback();

}  // namespace host
