// Several layers of the effect: instances in one GL context share their compiled
// programs (a second layer is added during a show without compiling anything), the
// last one to go deletes them, and instances in contexts of their own build their own.
// Whatever the other layers draw in between, each instance's frames are the ones it
// draws alone.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "hostkit/gl_context.h"
#include "support/effect_probe.h"
#include "support/gl_census.h"
#include "support/scene.h"

namespace {

using testsupport::EffectRun;
using Frames = std::vector<std::vector<uint8_t>>;

constexpr int W = 320, H = 180, kFrames = 12;

// Two looks that set the shared programs' uniforms differently (both draw every kind
// of element): another block look, background, detect rule, opacity and colours.
void look(EffectRun& run, int which) {
  run.set("Density", 1.0f);
  for (const char* n : {"Blocks", "Circles", "Lines", "Tags", "Codes", "Dots"}) run.set(n, 2.0f);
  run.set("Block Look", which == 0 ? 5.0f : 1.0f);  // Mono, Burn: both tinted by the accent
  if (which == 0) return;
  run.set("Background", 3.0f);  // Darken
  run.set("Detect", 2.0f);      // Bright
  run.set("Opacity", 0.7f);
  run.setColor("Accent Color", 0.1f, 0.9f, 0.2f);
  run.setColor("Text Color", 0.9f, 0.2f, 0.6f);
  run.setColor("Line Color", 0.2f, 0.3f, 1.0f);
}

void step(EffectRun& run, int i) {
  run.input(testsupport::movingSubjectFrame(W, H, i, kFrames).pixels);
  EXPECT_TRUE(run.frame()) << "frame " << i;
}

class InstancesTest : public testsupport::EffectTest {
 protected:
  Frames alone(int which) {
    Frames out;
    EffectRun run(*host, W, H);
    look(run, which);
    for (int i = 0; i < kFrames; ++i) {
      step(run, i);
      out.push_back(run.pixels());
    }
    return out;
  }
};

TEST_F(InstancesTest, ASecondInstanceCompilesNothingAndTheLastOneDeletesThePrograms) {
  const Frames aloneA = alone(0), aloneB = alone(1);
  ASSERT_FALSE(aloneA[kFrames - 1] == aloneB[kFrames - 1]) << "the two looks draw alike: the test shows nothing";

  const int before = testsupport::takeGlCensus().programs;
  auto a = std::make_unique<EffectRun>(*host, W, H);
  const int one = testsupport::takeGlCensus().programs;
  auto b = std::make_unique<EffectRun>(*host, W, H);
  const int two = testsupport::takeGlCensus().programs;
  EXPECT_GT(one, before);
  EXPECT_EQ(two, one) << "the second instance compiled programs of its own";
  look(*a, 0);
  look(*b, 1);
  // b draws just before a with the same programs: nothing of b's may show in a's frame.
  for (int i = 0; i < kFrames / 2; ++i) {
    step(*b, i);
    step(*a, i);
    EXPECT_TRUE(a->pixels() == aloneA[i]) << "frame " << i << " of the first instance";
    EXPECT_TRUE(b->pixels() == aloneB[i]) << "frame " << i << " of the second instance";
  }
  a.reset();
  EXPECT_EQ(testsupport::takeGlCensus().programs, two) << "programs deleted while an instance still uses them";
  for (int i = kFrames / 2; i < kFrames; ++i) {
    step(*b, i);
    EXPECT_TRUE(b->pixels() == aloneB[i]) << "frame " << i << " of the instance left";
  }
  b.reset();
  EXPECT_EQ(testsupport::takeGlCensus().programs, before) << "the last instance left its programs behind";
}

TEST_F(InstancesTest, InstancesInContextsOfTheirOwnBuildTheirOwnPrograms) {
  const Frames aloneA = alone(0), aloneB = alone(1);
  hostkit::GlContext* first = hostkit::sharedContext();
  const int before = testsupport::takeGlCensus().programs;
  auto a = std::make_unique<EffectRun>(*host, W, H);
  look(*a, 0);

  hostkit::GlContext second;
  std::string why;
  ASSERT_TRUE(second.create(4, 1, &why)) << why;  // current from here on
  ASSERT_EQ(testsupport::takeGlCensus().programs, 0);
  auto b = std::make_unique<EffectRun>(*host, W, H);
  look(*b, 1);
  EXPECT_GT(testsupport::takeGlCensus().programs, 0) << "the instance in its own context built no program";

  for (int i = 0; i < kFrames - 1; ++i) {
    ASSERT_TRUE(second.makeCurrent());
    step(*b, i);
    EXPECT_TRUE(b->pixels() == aloneB[i]) << "frame " << i << " in the second context";
    ASSERT_TRUE(first->makeCurrent());
    step(*a, i);
    EXPECT_TRUE(a->pixels() == aloneA[i]) << "frame " << i << " in the first context";
  }
  // The first context's instance goes first: the second's programs are its own.
  a.reset();
  ASSERT_TRUE(second.makeCurrent());
  step(*b, kFrames - 1);
  EXPECT_TRUE(b->pixels() == aloneB[kFrames - 1]) << "the second context's instance after the first one left";
  b.reset();
  EXPECT_EQ(testsupport::takeGlCensus().programs, 0) << "programs left in the second context";
  second.destroy();
  ASSERT_TRUE(first->makeCurrent());
  EXPECT_EQ(testsupport::takeGlCensus().programs, before) << "programs left in the first context";
}

}  // namespace
