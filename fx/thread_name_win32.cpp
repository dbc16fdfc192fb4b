// SetThreadDescription exists from Windows 10 1607 on: looked up, not linked, so the
// plugin still loads on older systems (where threads stay unnamed).
#include <windows.h>

#include <string>

#include "fx/thread_name.h"

namespace fx {

void nameThisThread(const char* name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set == nullptr) return;
  const std::string narrow(name);
  const std::wstring wide(narrow.begin(), narrow.end());  // the names are ASCII
  set(GetCurrentThread(), wide.c_str());
}

}  // namespace fx
