// Option values as hosts send them: any float. The framework's helper turns one into an
// element index (rounded half away from zero, clamped into the element list), and an
// out-of-range value set through plugMain renders exactly as its nearest valid option.
#include <cmath>
#include <limits>
#include <map>

#include "effect/glyphbox.h"
#include "fx/fx_plugin.h"
#include "support/plugin_fixture.h"
#include "support/scene.h"

namespace {

TEST(OptionIndex, RoundsHalfAwayFromZeroAndClampsIntoTheList) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    int count;
    int expected;
  } cases[] = {
      {0.0f, 4, 0},   {1.49f, 4, 1},  {1.5f, 4, 2},  {2.5f, 4, 3},   {0.5f, 4, 1},  {-0.49f, 4, 0},
      {-0.5f, 4, 0},  {-2.5f, 4, 0},  {-1.0f, 4, 0}, {3.5f, 4, 3},   {4.0f, 4, 3},  {9.0f, 9, 8},
      {1e8f, 9, 8},   {-1e8f, 9, 0},  {1e30f, 4, 3}, {-1e30f, 4, 0}, {inf, 4, 3},   {-inf, 4, 0},
      {std::nanf(""), 4, 0}, {2.0f, 1, 0}, {2.0f, 0, 0}, {-3.0f, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fx::optionIndex(c.value, c.count), c.expected) << c.value << " of " << c.count;
}

constexpr int W = 256, H = 144;
constexpr int kFrames = 12;

class OptionValuesTest : public testsupport::InProcessPluginTest {
 protected:
  void TearDown() override {
    input.release();
    InProcessPluginTest::TearDown();
  }

  struct Setting {
    const char* name;
    float value;
  };

  // Frames 6 and 11 of the moving-subject clip with these parameters set after
  // instantiation; renders once per distinct set of settings.
  const std::vector<uint8_t>& render(const std::vector<Setting>& settings) {
    std::string key;
    for (const Setting& s : settings) key += std::string(s.name) + "=" + std::to_string(s.value) + ";";
    auto it = renders.find(key);
    if (it != renders.end()) return it->second;
    std::vector<uint8_t>& out = renders[key];
    setClock(0.0);
    EXPECT_TRUE(output.ensure(W, H));
    FFInstanceID inst = host->instantiate(W, H);
    EXPECT_NE(inst, nullptr);
    if (!inst) return out;
    for (const Setting& s : settings) {
      const int index = host->findParameter(s.name);
      EXPECT_GE(index, 0) << s.name;
      EXPECT_TRUE(host->setFloat(inst, static_cast<uint32_t>(index), s.value)) << s.name;
    }
    for (int i = 0; i < kFrames; ++i) {
      const testsupport::SceneFrame f = testsupport::movingSubjectFrame(W, H, i, 40);
      input.upload(f.pixels.data(), W, H);
      EXPECT_EQ(host->process(inst, &input, output), FF_SUCCESS);
      if (i == 6 || i == kFrames - 1) {
        const std::vector<uint8_t> px = output.read();
        out.insert(out.end(), px.begin(), px.end());
      }
      advanceClock(1.0 / 30.0);
    }
    EXPECT_TRUE(host->deinstantiate(inst));
    return out;
  }

  hostkit::InputTexture input;
  std::map<std::string, std::vector<uint8_t>> renders;
};

// Every option parameter, below and above its list: the picture is the nearest valid
// option's, and that option's picture differs from another option's, so the
// comparison shows the option at work. Some options are shown with a "Style" that
// puts their elements on screen.
TEST_F(OptionValuesTest, OutOfRangeValuesRenderAsTheNearestOption) {
  struct Case {
    const char* option;
    float outOfRange;
    float nearest;  // the option it must render as
    float other;    // an option that renders differently
    float style;    // "Style" for the case (0 "Mix", 1 "Blocks", 3 "Tags")
  } cases[] = {
      {"Style", -1.0f, 0.0f, 1.0f, 0.0f},         {"Style", 5.0f, 4.0f, 3.0f, 0.0f},
      {"Background", -1.0f, 0.0f, 1.0f, 0.0f},    {"Background", 4.0f, 3.0f, 2.0f, 0.0f},
      {"Background", -1e30f, 0.0f, 1.0f, 0.0f},   {"Detect", -1.0f, 0.0f, 7.0f, 0.0f},
      {"Detect", 8.0f, 7.0f, 6.0f, 0.0f},         {"Detect", 1e30f, 7.0f, 6.0f, 0.0f},
      {"Block Look", -1.0f, 0.0f, 8.0f, 1.0f},    {"Block Look", 9.0f, 8.0f, 0.0f, 1.0f},
      {"Tag Font", -1.0f, 0.0f, 1.0f, 3.0f},      {"Tag Font", 4.0f, 3.0f, 2.0f, 3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " = " + std::to_string(c.outOfRange));
    auto with = [&](float v) {
      std::vector<Setting> s;
      if (std::string(c.option) != "Style") s.push_back({"Style", c.style});
      s.push_back({c.option, v});
      return s;
    };
    const std::vector<uint8_t>& out = render(with(c.outOfRange));
    const std::vector<uint8_t>& nearest = render(with(c.nearest));
    const std::vector<uint8_t>& other = render(with(c.other));
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(out == nearest) << "does not render as option " << c.nearest;
    EXPECT_FALSE(nearest == other) << "options " << c.nearest << " and " << c.other << " render alike";
  }
}

// Infinities and NaN as hosts send them, in the picture: +inf is the last option or the
// top of a range, -inf the first or the bottom, and a NaN leaves what was set before.
TEST_F(OptionValuesTest, NonFiniteValuesRenderAsTheNearestEndOrAsBefore) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  struct Case {
    const char* what;
    std::vector<Setting> sent, same, other;  // renders as `same`, unlike `other`
  };
  const Case cases[] = {
      {"Style +inf is Network", {{"Style", inf}}, {{"Style", 4.0f}}, {{"Style", 3.0f}}},
      {"Style -inf is Mix", {{"Style", -inf}}, {{"Style", 0.0f}}, {{"Style", 1.0f}}},
      {"Style NaN keeps Blocks", {{"Style", 1.0f}, {"Style", nan}}, {{"Style", 1.0f}}, {{"Style", 0.0f}}},
      {"Smoothing +inf is its top", {{"Smoothing", inf}}, {{"Smoothing", 1.0f}}, {{"Smoothing", 0.0f}}},
      {"Density -inf is its bottom", {{"Density", -inf}}, {{"Density", 0.0f}}, {{"Density", 1.0f}}},
      {"Density NaN keeps 0.3", {{"Density", 0.3f}, {"Density", nan}}, {{"Density", 0.3f}}, {{"Density", 1.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t>& sent = render(c.sent);
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(sent == render(c.same)) << "renders unlike the value it stands for";
    EXPECT_FALSE(render(c.same) == render(c.other)) << "the comparison shows nothing: both settings render alike";
  }
}

// "Detect" past its end is "Everywhere", and "Everywhere" differs from a mode that
// flags nothing only inside the detector (with anchors allowed anywhere, both pictures
// can match). So the observable is what the detector is told: the configuration of an
// instance driven through plugMain, read through its handle (the plugin is linked in).
TEST_F(OptionValuesTest, OutOfRangeDetectTellsTheDetectorTheNearestMode) {
  struct Case {
    float outOfRange;
    float nearest;
  } cases[] = {{8.0f, 7.0f}, {7.5f, 7.0f}, {1e30f, 7.0f}, {-1.0f, 0.0f}, {-1e30f, 0.0f}};
  ASSERT_TRUE(output.ensure(W, H));
  FFInstanceID inst = host->instantiate(W, H);
  ASSERT_NE(inst, nullptr);
  auto* effect = dynamic_cast<glyphbox::Glyphbox*>(static_cast<ffgl::CFFGLPlugin*>(inst));
  ASSERT_NE(effect, nullptr);
  const uint32_t detect = static_cast<uint32_t>(host->findParameter("Detect"));
  auto configFor = [&](float v) {
    EXPECT_TRUE(host->setFloat(inst, detect, v));
    return effect->detectConfig();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Detect = " + std::to_string(c.outOfRange));
    const fx::DetectConfig got = configFor(c.outOfRange);
    const fx::DetectConfig want = configFor(c.nearest);
    EXPECT_EQ(got.mode, want.mode);
    EXPECT_EQ(got.threshold, want.threshold);
    EXPECT_EQ(got.anchorsOnSubject, want.anchorsOnSubject);
  }
  EXPECT_TRUE(host->deinstantiate(inst));
}

}  // namespace
