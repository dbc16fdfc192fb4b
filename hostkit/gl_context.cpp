// The process's shared headless context, on whichever platform file provides GlContext.
#include "hostkit/gl_context.h"

namespace hostkit {

GlContext* sharedContext(std::string* error) {
  // Leaked on purpose: tearing the context down at exit would race plugins'
  // own static destructors.
  static GlContext* ctx = nullptr;
  static bool tried = false;
  static std::string why;
  if (!tried) {
    tried = true;
    auto* c = new GlContext();
    if (c->create(4, 1, &why)) ctx = c;
    else delete c;
  }
  if (!ctx && error) *error = why;
  return ctx;
}

}  // namespace hostkit
