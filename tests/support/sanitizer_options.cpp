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
#if defined(__SANITIZE_THREAD__)
// Mesa's software rasteriser (llvmpipe) is not instrumented and synchronises its own
// threads in ways ThreadSanitizer cannot see (its fences' mutexes among them), so its
// pthread calls are left out of the reports. Our own threads (the glyph worker, the
// detector's worker) stay fully checked.
GLYPHBOX_VISIBLE const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
GLYPHBOX_VISIBLE const char* __tsan_default_suppressions() {
  return "called_from_lib:swrast_dri.so\n"
         "called_from_lib:kms_swrast_dri.so\n"
         "called_from_lib:libgallium\n"
         "called_from_lib:libEGL_mesa.so\n"
         "called_from_lib:libglapi.so\n"
         "race:swrast_dri.so\n"
         "race:libgallium\n";
}
#endif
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
