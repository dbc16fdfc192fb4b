// Lifecycle churn: hosts create and drop effect instances all night (clips triggered,
// layers toggled). Every cycle must leave no thread, no GL object and no memory behind.
//
// GLYPHBOX_CHURN_CYCLES sets the number of cycles (default 500, scaled by
// GLYPHBOX_ROBUST_SCALE).
#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/gl_census.h"
#include "support/plugin_fixture.h"
#include "support/scene.h"

namespace {

int threadCount() {
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// The thread count once it has come back to `expected`, or after a second. A joined
// thread has finished, but the kernel may list it for a moment longer (it wakes the
// joiner before it lets go of the task), and on a loaded machine that moment shows.
int threadCountSettlingTo(int expected) {
  int n = threadCount();
  for (int i = 0; i < 200 && n != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    n = threadCount();
  }
  return n;
}

class ChurnTest : public testsupport::PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(output.ensure(160, 90));
    auto f = testsupport::movingSubjectFrame(160, 90, 3, 10);
    input.upload(f.pixels.data(), 160, 90);
  }
  void TearDown() override {
    input.release();
    PluginTest::TearDown();
  }
  hostkit::InputTexture input;
};

TEST_F(ChurnTest, InstantiateRenderDeinstantiateLeavesNothingBehind) {
  const int cycles = testsupport::robustLength("GLYPHBOX_CHURN_CYCLES", 500);
  // One cycle first, so that process-wide one-time work (GL entry points) is done.
  FFInstanceID first = host->instantiate(160, 90);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(host->process(first, &input, output), FF_SUCCESS);
  ASSERT_TRUE(host->deinstantiate(first));
  const testsupport::GlCensus before = testsupport::takeGlCensus();
  const int threadsBefore = threadCount();

  for (int c = 0; c < cycles; ++c) {
    FFInstanceID inst = host->instantiate(160, 90);
    ASSERT_NE(inst, nullptr) << "cycle " << c;
    for (int f = 0; f < 10; ++f) {
      host->setBeat(inst, 120.0f, 0.1f * static_cast<float>(f));
      ASSERT_EQ(host->process(inst, &input, output), FF_SUCCESS);
    }
    ASSERT_TRUE(host->deinstantiate(inst));
    ASSERT_EQ(threadCountSettlingTo(threadsBefore), threadsBefore) << "a thread outlived its instance, cycle " << c;
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  const testsupport::GlCensus after = testsupport::takeGlCensus();
  EXPECT_EQ(after, before) << "live GL objects";
  EXPECT_TRUE(hostkit::loggedLines().empty()) << hostkit::loggedLines().front();
}

TEST_F(ChurnTest, EightInstancesRenderAlternatelyInOneContext) {
  const testsupport::GlCensus before = testsupport::takeGlCensus();
  const int threadsBefore = threadCount();
  std::vector<FFInstanceID> live;
  for (int i = 0; i < 8; ++i) {
    FFInstanceID inst = host->instantiate(160, 90);
    ASSERT_NE(inst, nullptr);
    live.push_back(inst);
  }
  std::vector<std::vector<uint8_t>> last(8);
  const uint32_t background = static_cast<uint32_t>(host->findParameter("Background"));
  for (int round = 0; round < 12; ++round)
    for (size_t i = 0; i < live.size(); ++i) {
      // Each instance gets its own look, so crosstalk between them would show.
      host->setFloat(live[i], background, static_cast<float>(i % 4));
      ASSERT_EQ(host->process(live[i], &input, output), FF_SUCCESS);
      last[i] = output.read();
    }
  // "Over Black" and "Blocks Only" keep the background black; "Over Input" does not.
  EXPECT_NE(last[0], last[1]);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  for (FFInstanceID inst : live) ASSERT_TRUE(host->deinstantiate(inst));
  EXPECT_EQ(threadCountSettlingTo(threadsBefore), threadsBefore);
  const testsupport::GlCensus after = testsupport::takeGlCensus();
  EXPECT_EQ(after, before) << "live GL objects";
}

}  // namespace
