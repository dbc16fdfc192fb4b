// Built into every test program: the sanitizers' defaults and the GL driver choice,
// in place before anything runs (CTest properties cannot carry several variables
// through test discovery reliably).
#include <cstdlib>

// Visible, or the sanitizer runtime cannot find them (the build hides symbols).
#define GLYPHBOX_VISIBLE __attribute__((visibility("default")))

extern "C" {
// Leaks inside the system's GL stack are not ours.
GLYPHBOX_VISIBLE const char* __lsan_default_options() {
  return "suppressions=" GLYPHBOX_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0";
}
GLYPHBOX_VISIBLE const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
}

namespace {
// Software rendering everywhere: tests compare pixels and must not depend on a GPU.
struct SoftwareGl {
  SoftwareGl() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
  }
};
const SoftwareGl gSoftwareGl;
}  // namespace
