// A host that calls the plugin from changing threads (some move their GL work between
// threads, one at a time, with the context made current on each): every frame on a
// thread of its own must give the same pictures, anchors and elements as the same
// frames on one thread. The detector's worker takes jobs from whichever thread hands
// them over.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "hostkit/gl_context.h"
#include "support/effect_probe.h"
#include "support/scene.h"

namespace {

constexpr int W = 320, H = 180, kFrames = 40;

struct Rendered {
  std::vector<uint8_t> last;
  std::vector<fx::Anchor> anchors;
  size_t elements = 0;
};

class ChangingThreadsTest : public testsupport::EffectTest {
 protected:
  Rendered render(bool threadPerFrame) {
    Rendered r;
    testsupport::EffectRun run(*host, W, H, 30.0);
    if (!run.ok()) return r;
    hostkit::GlContext* gl = hostkit::sharedContext();
    for (int i = 0; i < kFrames; ++i) {
      run.input(testsupport::movingSubjectFrame(W, H, i, kFrames).pixels);
      if (!threadPerFrame) {
        EXPECT_TRUE(run.frame()) << "frame " << i;
        continue;
      }
      gl->releaseCurrent();
      bool ok = false;
      std::thread host([&] {
        ok = gl->makeCurrent() && run.frame();
        gl->releaseCurrent();
      });
      host.join();
      EXPECT_TRUE(gl->makeCurrent());
      EXPECT_TRUE(ok) << "frame " << i << " on its own thread";
    }
    r.last = run.pixels();
    r.anchors = run.fx().analyzer().anchors;
    r.elements = run.fx().elements().size();
    return r;
  }
};

TEST_F(ChangingThreadsTest, FramesFromChangingThreadsGiveTheSamePicture) {
  const Rendered one = render(false);
  const Rendered changing = render(true);
  ASSERT_FALSE(one.anchors.empty());
  ASSERT_GT(one.elements, 0u);
  EXPECT_TRUE(one.last == changing.last) << "the last frame differs";
  EXPECT_EQ(one.elements, changing.elements);
  ASSERT_EQ(one.anchors.size(), changing.anchors.size());
  for (size_t i = 0; i < one.anchors.size(); ++i) {
    EXPECT_EQ(one.anchors[i].id, changing.anchors[i].id);
    EXPECT_EQ(one.anchors[i].x, changing.anchors[i].x);
    EXPECT_EQ(one.anchors[i].y, changing.anchors[i].y);
  }
}

}  // namespace
