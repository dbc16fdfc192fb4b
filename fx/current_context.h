// Which OpenGL context is current on this thread, as an opaque handle: what GL objects
// may be shared under (instances of one context share their programs). Null when no
// context is current or the platform's call is not reachable; then nothing is shared.
#pragma once

namespace fx {

const void* currentGlContext();

}  // namespace fx
