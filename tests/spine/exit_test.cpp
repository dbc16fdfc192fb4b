// Some hosts call de-initialise (code 2) from their own static destructors at exit,
// after the plugin library's statics were destroyed. That must still end cleanly.
#include <cstdlib>

#include <gtest/gtest.h>

#include "hostkit/host.h"
#include "support/process.h"

namespace {

FFPlugMainFn gLatePlugMain = nullptr;

void deinitialiseAtExit() {
  FFMixed none;
  none.PointerValue = nullptr;
  const FFMixed r = gLatePlugMain(FF_DEINITIALISE, none, nullptr);
  std::_Exit(r.UIntValue == FF_SUCCESS ? 0 : 3);
}

TEST(PluginExit, DeinitialiseAfterTheLibrarysStaticsWereDestroyed) {
  const int code = testsupport::runForked([] {
    // Registered before loading: runs after the library's own static destructors.
    std::atexit(deinitialiseAtExit);
    auto* lib = new hostkit::PluginLibrary();  // never closed, like a host at exit
    std::string error;
    if (!lib->open(GLYPHBOX_PLUGIN_PATH, &error)) std::_Exit(2);
    gLatePlugMain = lib->plugMain;
    auto* host = new hostkit::Host(*lib);  // alive at exit too
    if (host->parameterCount() != 37 || !host->initialise()) std::_Exit(2);
    return 0;
  });
  ASSERT_GE(code, 0) << "no child process";
  ASSERT_LT(code, 128) << "the child died from signal " << code - 128;
  EXPECT_EQ(code, 0);
}

}  // namespace
