// Under ThreadSanitizer: Mesa's software rasteriser (llvmpipe) is not instrumented and
// synchronises its own threads in ways TSan cannot see, so its pthread calls are left
// out of the reports. Our own threads (the glyph worker) stay fully checked.
#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "called_from_lib:swrast_dri.so\n"
         "called_from_lib:kms_swrast_dri.so\n"
         "called_from_lib:libgallium\n"
         "called_from_lib:libEGL_mesa.so\n"
         "called_from_lib:libglapi.so\n"
         "race:swrast_dri.so\n"
         "race:libgallium\n";
}
#endif
