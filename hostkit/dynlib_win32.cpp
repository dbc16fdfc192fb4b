// Windows loader: LoadLibraryW on the UTF-8 path, GetProcAddress by plain name.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "hostkit/dynlib.h"

namespace hostkit {
namespace {

std::wstring widen(const std::string& s) {
  // MultiByteToWideChar fails on a zero length, so an empty path is answered here.
  if (s.empty()) return {};
  // The first call only counts the wide characters. The length is given explicitly, so no
  // terminator is counted; wstring keeps its own.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string describe(DWORD code) {
  char* text = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and write its address into
  // `text`, hence the cast; the buffer must go back through LocalFree.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = n && text ? std::string(text, n) : std::string();
  if (text) LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  // With a system text, code 5 gives "(error 5: Access is denied.)"; without one, just "(error
  // 5)".
  return "LoadLibrary failed (error " + std::to_string(code) + (s.empty() ? ")" : ": " + s + ")");
}

}  // namespace

void* loadLibrary(const std::string& path, std::string* error) {
  HMODULE h = LoadLibraryW(widen(path).c_str());
  if (!h && error) *error = describe(GetLastError());
  return reinterpret_cast<void*>(h);
}

void* findSymbol(void* library, const char* name) {
  if (!library) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unloadLibrary(void* library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace hostkit
