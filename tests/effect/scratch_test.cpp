// Frames do not allocate: the scratch arrays a frame fills are sized at GL
// initialisation for the largest population the parameters allow, and the bound on
// each kind's population holds for every style.
#include <cmath>
#include <string>

#include "effect/glyphbox.h"
#include "effect/tag_words.h"
#include "support/effect_probe.h"
#include "support/plugin_fixture.h"

using namespace glyphbox;

namespace {

std::vector<fx::Anchor> anchorGrid(int count, float w, float h) {
  std::vector<fx::Anchor> out;
  for (int i = 0; i < count; ++i) {
    fx::Anchor a;
    a.id = i + 1;
    a.x = w * (0.1f + 0.8f * static_cast<float>(i % 20) / 19.0f);
    a.y = h * (0.1f + 0.8f * static_cast<float>(i / 20) / 11.0f);
    a.vx = 900.0f;  // fast: every dot draws its trail
    a.vy = -400.0f;
    a.age = 1.0f;
    a.seed = 0.5f;
    out.push_back(a);
  }
  return out;
}

TEST(Elements, MostElementsBoundEveryStylesTarget) {
  const int most[kElementKinds] = {84, 52, 80, 16, 52};  // twice the base counts
  for (int k = 0; k < kElementKinds; ++k) EXPECT_EQ(maxElements(k, 1.0f, 2.0f), most[k]) << "kind " << k;
  EXPECT_EQ(maxElements(kElementKinds, 1.0f, 2.0f), 0);
  EXPECT_EQ(maxElements(0, 0.5f, 1.0f), 21);

  const std::vector<fx::Anchor> anchors = anchorGrid(240, 1280, 720);
  for (int style = 0; style < kStyles; ++style) {
    SpawnSettings s;
    s.style = style;
    s.density = 1.0f;
    for (float& a : s.amounts) a = 2.0f;
    s.tagTextCount = 3;
    s.height = 720.0f;
    std::vector<Element> elements;
    int32_t counter = 1;
    for (int frame = 0; frame < 6; ++frame) {
      s.frameCount = static_cast<uint32_t>(frame);
      spawnElements(elements, counter, frame % 2 == 0, s, anchors);
    }
    for (int k = 0; k < kElementKinds; ++k) {
      int count = 0;
      for (const Element& e : elements) count += e.kind == static_cast<ElementKind>(k) ? 1 : 0;
      EXPECT_LE(count, most[k]) << "style " << style << ", kind " << k;
      // The style that weighs a kind fully reaches the bound (lines need a peer).
      if (styleWeights[style][k] == 1.0f && k != static_cast<int>(ElementKind::Line)) {
        EXPECT_EQ(count, most[k]) << "style " << style << ", kind " << k;
      }
    }
  }
}

// Every kind at its bound, each in its most expensive form: every block and circle
// labelled, labels of the longest format, tags of the longest word, rings of the
// largest size, a dot and a trail on each of the detector's most anchors. The arrays
// must hold it all in the storage they had after initialisation.
class ScratchTest : public testsupport::EffectTest {};

TEST_F(ScratchTest, TheLargestPopulationFitsWhatInitialisationReserved) {
  constexpr int W = 1280, H = 720;
  testsupport::GlyphboxProbe fx;
  ASSERT_TRUE(fx.start(W, H));
  fx.set("Flicker", 0.0f);
  fx.set("Codes", 2.0f);
  fx.set("Circle Size", 3.0f);
  fx.setText("Tag Text", std::string(kMaxTagWordCodePoints, 'W') + ", SHORT");
  fx.stagedAnchors = anchorGrid(240, W, H);
  const int counts[kElementKinds] = {maxElements(0, 1, 2), maxElements(1, 1, 2), maxElements(2, 1, 2),
                                     maxElements(3, 1, 2), maxElements(4, 1, 2)};
  int id = 0;
  for (int k = 0; k < kElementKinds; ++k)
    for (int i = 0; i < counts[k]; ++i) {
      Element e;
      e.kind = static_cast<ElementKind>(k);
      e.anchorId = id % 240 + 1;
      e.peerId = (id + 7) % 240 + 1;
      ++id;
      e.age = 0.5f;
      e.life = 2.0f;
      e.seed = static_cast<uint32_t>(4 * i);  // seed & 3 == 0: blocks and circles labelled
      // The largest circle: 0.075 H at "Circle Size" 3, one in five 1.8 times that.
      e.size = k == static_cast<int>(ElementKind::Circle) ? 0.075f * H * 3.0f * 1.8f : 40.0f;
      // Tags: the long word; the rest: the label format "%04X.%04X".
      e.variant = k == static_cast<int>(ElementKind::Tag) ? 0 : 1;
      e.offsetX = e.offsetY = 10.0f;
      fx.stagedElements.push_back(e);
    }
  const FrameScratch& scratch = fx.scratch();
  const void* before[] = {fx.elements().data(),      scratch.blockInstances.data(), scratch.codeQuads.data(),
                          scratch.codeXforms.data(), scratch.tagQuads.data(),       scratch.tagXforms.data()};
  const char* names[] = {"elements", "block instances", "code quads", "code transforms", "tag quads", "tag transforms"};
  for (int f = 0; f < 3; ++f) ASSERT_TRUE(fx.frame());  // the glyphs reach the atlas on the way

  const size_t labels = static_cast<size_t>(counts[0] + counts[1] + counts[4]);
  EXPECT_EQ(scratch.codeQuads.size(), labels * kCodeLabelMaxChars) << "every label drawn with its longest text";
  EXPECT_EQ(scratch.tagQuads.size(), static_cast<size_t>(counts[3]) * kMaxTagWordCodePoints);
  EXPECT_EQ(scratch.blockInstances.size(), static_cast<size_t>(counts[0]) * 12);
  const void* after[] = {fx.elements().data(),      scratch.blockInstances.data(), scratch.codeQuads.data(),
                         scratch.codeXforms.data(), scratch.tagQuads.data(),       scratch.tagXforms.data()};
  for (size_t i = 0; i < sizeof(before) / sizeof(before[0]); ++i)
    EXPECT_EQ(after[i], before[i]) << names[i] << " grew during a frame";
  fx.stop();
}

}  // namespace
