// A strobe in front of the camera: every n-th frame of the layer below is black or one
// colour (hostkit's Strobe), while a textured subject walks across a textured room. The
// strobe frames hold nothing to follow; the anchors and the elements on them must live
// on through them as they do without the strobe.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "hostkit/strobe.h"
#include "support/effect_probe.h"
#include "support/scene.h"

namespace {

using testsupport::EffectRun;

constexpr int W = 640, H = 360;
constexpr int kSide = 100;
constexpr int kRoomFrames = 60;
constexpr int kWalkFrames = 120;

// What lives on across the walk: of the anchors alive at a frame, the share alive ten
// frames later; the share of shown anchors matched in the frames between the strobe's
// (an unmatched one takes no new elements and runs out); the elements alive on
// average; the elements, by birth seed, alive at a frame and still alive ten frames
// later.
struct Survival {
  double anchorsKept = 0, anchorsSeen = 0;
  double shown = 0, matched = 0;  // anchors, over the frames outside the strobe
  double elementsKept = 0, elementsSeen = 0;
  double elements = 0;
  int frames = 0;
  double anchorShare() const { return anchorsSeen > 0 ? anchorsKept / anchorsSeen : 0; }
  double matchedShare() const { return shown > 0 ? matched / shown : 0; }
  double elementShare() const { return elementsSeen > 0 ? elementsKept / elementsSeen : 0; }
  double meanElements() const { return frames > 0 ? elements / frames : 0; }
};

class StrobeTest : public testsupport::EffectTest {
 protected:
  Survival walk(const hostkit::Strobe& strobe) {
    const testsupport::TexturedScene scene(W, H, kSide, 3);
    EffectRun run(*host, W, H, 30.0);
    Survival s;
    if (!run.ok()) return s;
    for (int i = 0; i < kRoomFrames; ++i) {
      run.input(scene.frame(0, 0, false).pixels);
      run.frame();
    }
    std::vector<std::set<int>> anchorIds;
    std::vector<std::set<uint32_t>> elementSeeds;
    for (int k = 0; k < kWalkFrames; ++k) {
      std::vector<uint8_t> px = scene.frame(20 + 4 * k, 130 + (k % 40 < 20 ? k % 20 : 20 - k % 20)).pixels;
      strobe.apply(px, k);
      run.input(px);
      EXPECT_TRUE(run.frame()) << "frame " << k;
      std::set<int> ids;
      for (const fx::Anchor& a : run.fx().analyzer().anchors) ids.insert(a.id);
      if (k >= 40 && !strobe.hits(k)) {
        for (const fx::Anchor& a : run.fx().analyzer().anchors) {
          s.shown += 1;
          s.matched += a.lost == 0;
        }
      }
      std::set<uint32_t> seeds;
      for (const glyphbox::Element& e : run.fx().elements()) seeds.insert(e.seed);
      anchorIds.push_back(ids);
      elementSeeds.push_back(seeds);
      if (k < 40) continue;  // walked in, the room's own points gone
      ++s.frames;
      s.elements += static_cast<double>(seeds.size());
      const auto& idsBefore = anchorIds[static_cast<size_t>(k - 10)];
      for (int id : idsBefore) s.anchorsKept += ids.count(id);
      s.anchorsSeen += static_cast<double>(idsBefore.size());
      const auto& seedsBefore = elementSeeds[static_cast<size_t>(k - 10)];
      for (uint32_t seed : seedsBefore) s.elementsKept += seeds.count(seed);
      s.elementsSeen += static_cast<double>(seedsBefore.size());
    }
    return s;
  }
};

// Measured without a strobe: 0.997 of the anchors and 0.74 of the elements (which
// also end of age and on the beat) alive ten frames later, 0.996 of the shown anchors
// matched, 66 elements on average; under each strobe below within 0.02 of that. Were
// a strobe frame kept as the picture the next match starts from, half of the shown
// anchors would be unmatched.
TEST_F(StrobeTest, AnchorsAndTheirElementsLiveOnUnderAStrobe) {
  struct Case {
    const char* what;
    hostkit::Strobe strobe;
  };
  hostkit::Strobe black;
  black.every = 4;
  hostkit::Strobe red;
  red.kind = hostkit::Strobe::Kind::OneColour;
  red.every = 3;
  red.colour[0] = 230;
  red.colour[1] = 20;
  red.colour[2] = 40;
  hostkit::Strobe white = red;
  white.colour[0] = white.colour[1] = white.colour[2] = 255;
  white.every = 5;
  const Case cases[] = {
      {"black every fourth frame", black},
      {"red every third frame", red},
      {"white every fifth frame", white},
  };
  const Survival plain = walk(hostkit::Strobe{});
  ASSERT_GT(plain.anchorsSeen, 1000);
  ASSERT_GT(plain.elementsSeen, 200);
  for (const Case& c : cases) {
    const Survival s = walk(c.strobe);
    EXPECT_GE(s.anchorShare(), plain.anchorShare() - 0.05) << c.what << ": anchors end under the strobe";
    EXPECT_GE(s.matchedShare(), plain.matchedShare() - 0.05) << c.what << ": anchors unmatched after the strobe";
    EXPECT_GE(s.elementShare(), plain.elementShare() - 0.05) << c.what << ": elements end under the strobe";
    EXPECT_GE(s.meanElements(), 0.9 * plain.meanElements()) << c.what << ": fewer elements under the strobe";
  }
}

}  // namespace
