// Loading a shared library and finding symbols in it; one small file per platform.
#pragma once

#include <string>

namespace hostkit {

void* loadLibrary(const std::string& path, std::string* error);
void* findSymbol(void* library, const char* name);
void unloadLibrary(void* library);

}  // namespace hostkit
