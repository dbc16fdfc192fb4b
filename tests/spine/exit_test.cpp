// Some hosts call de-initialise (code 2) from their own static destructors at exit,
// after the plugin library's statics were destroyed. That must still end cleanly.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "hostkit/host.h"

namespace {

FFPlugMainFn gLatePlugMain = nullptr;

void deinitialiseAtExit() {
  FFMixed none;
  none.PointerValue = nullptr;
  const FFMixed r = gLatePlugMain(FF_DEINITIALISE, none, nullptr);
  std::_Exit(r.UIntValue == FF_SUCCESS ? 0 : 3);
}

TEST(PluginExit, DeinitialiseAfterTheLibrarysStaticsWereDestroyed) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Registered before loading: runs after the library's own static destructors.
    std::atexit(deinitialiseAtExit);
    auto* lib = new hostkit::PluginLibrary();  // never closed, like a host at exit
    std::string error;
    if (!lib->open(GLYPHBOX_PLUGIN_PATH, &error)) std::_Exit(2);
    gLatePlugMain = lib->plugMain;
    hostkit::Host host(*lib);
    if (host.parameterCount() != 37 || !host.initialise()) std::_Exit(2);
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died from signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
