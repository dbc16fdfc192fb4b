// The log callback and logMessage: formats into a fixed buffer (long lines are cut), no
// allocation.
#include "fx/log.h"

#include <cstdarg>
#include <cstdio>

namespace fx {
namespace {
FFLogFn gLogCallback = nullptr;
}

void setLogCallback(FFLogFn callback) { gLogCallback = callback; }

void logMessage(const char* format, ...) {
  FFLogFn cb = gLogCallback;
  if (cb == nullptr || format == nullptr) return;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  if (n < 0) return;
  cb(buffer);
}

}  // namespace fx
