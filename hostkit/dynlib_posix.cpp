// Linux loader: dlopen (symbols bound now, kept local to the library), dlsym, dlclose.
#include <dlfcn.h>

#include "hostkit/dynlib.h"

namespace hostkit {

void* loadLibrary(const std::string& path, std::string* error) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h && error) {
    const char* e = dlerror();
    *error = e ? e : "dlopen failed";
  }
  return h;
}

void* findSymbol(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

void unloadLibrary(void* library) {
  if (library) dlclose(library);
}

}  // namespace hostkit
