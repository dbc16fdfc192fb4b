// The single logging path: printf-style text handed to the host's log callback.
// Nothing is written anywhere else. Callable from any thread that is inside a host
// request; the callback pointer is a plain process-wide variable.
#pragma once

#include "ffgl/ffgl_abi.h"

namespace fx {

// Replaces the host's sink; null switches logging off.
void setLogCallback(FFLogFn callback);

// Formats into a 1024-byte buffer (longer texts are cut at 1023 characters) and hands
// the text to the callback unchanged, without a newline. No callback or a null format:
// nothing happens.
void logMessage(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace fx
