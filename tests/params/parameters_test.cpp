// The effect's parameter set as a host sees it, and the parameter model behind it.
//
// Sections: the parameter set as a host sees it, the parameter model in-process,
// the framework's parameter handling through plugMain.
#include <cmath>
#include <cstring>

#include "effect/glyphbox.h"
#include "ffgl/plugin.h"
#include "fx/fx_plugin.h"
#include "host/plugin_entry.h"
#include "support/effect_probe.h"
#include "support/plugin_fixture.h"

using testsupport::PluginTest;

namespace {

// ---- the parameter set as a host sees it --------------------------------------------

struct Expected {
  const char* name;
  uint32_t type;
  float def;
  float min, max;
  const char* group;
  std::vector<const char*> elements;
};

const std::vector<Expected>& table() {
  static const std::vector<Expected> t = {
      {"Style", FF_TYPE_OPTION, 0, 0, 1, "Style", {"Mix", "Blocks", "Circles", "Tags", "Network"}},
      {"Density", FF_TYPE_STANDARD, 0.7f, 0, 1, "Style", {}},
      {"Speed", FF_TYPE_STANDARD, 1.0f, 0.2f, 4.0f, "Style", {}},
      {"Beat Sync", FF_TYPE_BOOLEAN, 1, 0, 1, "Style", {}},
      {"Flicker", FF_TYPE_STANDARD, 0.35f, 0, 1, "Style", {}},
      {"Background", FF_TYPE_OPTION, 0, 0, 1, "Style", {"Over Input", "Over Black", "Blocks Only", "Darken"}},
      {"Burst", FF_TYPE_EVENT, 0, 0, 1, "Style", {}},
      {"Detect", FF_TYPE_OPTION, 0, 0, 1, "Detect",
       {"Auto", "Motion", "Bright", "Dark", "Alpha (Keyed)", "Color", "Edges", "Everywhere"}},
      {"Threshold", FF_TYPE_STANDARD, 0.45f, 0, 1, "Detect", {}},
      {"Color Hue", FF_TYPE_STANDARD, 0.07f, 0, 1, "Detect", {}},
      {"Smoothing", FF_TYPE_STANDARD, 0.55f, 0, 1, "Detect", {}},
      {"Blocks", FF_TYPE_STANDARD, 1.0f, 0, 2.0f, "Blocks", {}},
      {"Block Size", FF_TYPE_STANDARD, 1.0f, 0.2f, 3.0f, "Blocks", {}},
      {"Block Look", FF_TYPE_OPTION, 0, 0, 1, "Blocks",
       {"Mixed", "Burn", "Shift", "Invert", "Pixel", "Mono", "RGB Split", "Dim Box", "Plain"}},
      {"Block Edge", FF_TYPE_BOOLEAN, 1, 0, 1, "Blocks", {}},
      {"Circles", FF_TYPE_STANDARD, 1.0f, 0, 2.0f, "Marks", {}},
      {"Circle Size", FF_TYPE_STANDARD, 1.0f, 0.2f, 3.0f, "Marks", {}},
      {"Dots", FF_TYPE_STANDARD, 1.0f, 0, 2.0f, "Marks", {}},
      {"Dot Size", FF_TYPE_STANDARD, 1.0f, 0.3f, 4.0f, "Marks", {}},
      {"Lines", FF_TYPE_STANDARD, 1.0f, 0, 2.0f, "Marks", {}},
      {"Codes", FF_TYPE_STANDARD, 1.0f, 0, 2.0f, "Marks", {}},
      {"Code Size", FF_TYPE_STANDARD, 1.0f, 0.5f, 3.0f, "Marks", {}},
      {"Tags", FF_TYPE_STANDARD, 1.0f, 0, 2.0f, "Tags", {}},
      {"Tag Text", FF_TYPE_TEXT, 0, 0, 1, "Tags", {}},
      {"Tag Size", FF_TYPE_STANDARD, 1.0f, 0.3f, 4.0f, "Tags", {}},
      {"Tag Font", FF_TYPE_OPTION, 0, 0, 1, "Tags", {"Condensed", "Heavy", "Tech", "Sans"}},
      {"Uppercase", FF_TYPE_BOOLEAN, 1, 0, 1, "Tags", {}},
      {"Accent Color", FF_TYPE_RED, 1.0f, 0, 1, "Color", {}},
      {"Accent Color_green", FF_TYPE_GREEN, 0.62f, 0, 1, "Color", {}},
      {"Accent Color_blue", FF_TYPE_BLUE, 0.15f, 0, 1, "Color", {}},
      {"Line Color", FF_TYPE_RED, 0.85f, 0, 1, "Color", {}},
      {"Line Color_green", FF_TYPE_GREEN, 0.85f, 0, 1, "Color", {}},
      {"Line Color_blue", FF_TYPE_BLUE, 0.82f, 0, 1, "Color", {}},
      {"Text Color", FF_TYPE_RED, 1.0f, 0, 1, "Color", {}},
      {"Text Color_green", FF_TYPE_GREEN, 1.0f, 0, 1, "Color", {}},
      {"Text Color_blue", FF_TYPE_BLUE, 1.0f, 0, 1, "Color", {}},
      {"Opacity", FF_TYPE_STANDARD, 1.0f, 0, 1, "Color", {}},
  };
  return t;
}

// The display name of a parameter as a host reads it: into a zeroed buffer, since the
// plugin writes no terminator. Empty tells the host to show the parameter's name.
std::string displayName(hostkit::Host& host, FFInstanceID inst, uint32_t index, FFUInt32* result) {
  char buffer[256] = {};
  GetStringStruct q{index, {buffer, sizeof(buffer) - 1}};
  *result = host.callPointer(FF_GET_PARAM_DISPLAY_NAME, &q, inst).UIntValue;
  return buffer;
}

TEST_F(PluginTest, TheHostSeesExactlyTheParameterTable) {
  const auto params = host->parameters();
  ASSERT_EQ(params.size(), 37u);
  ASSERT_EQ(table().size(), 37u);
  // Display names belong to an instance; without one the request fails.
  FFUInt32 result = FF_SUCCESS;
  displayName(*host, nullptr, 0, &result);
  EXPECT_EQ(result, FF_FAIL);
  FFInstanceID inst = instantiate(32, 32);
  ASSERT_NE(inst, nullptr);
  for (size_t i = 0; i < params.size(); ++i) {
    const Expected& e = table()[i];
    const hostkit::ParamInfo& p = params[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(p.name, e.name);
    EXPECT_EQ(p.type, e.type);
    EXPECT_EQ(p.group, e.group);
    if (e.type == FF_TYPE_TEXT) {
      EXPECT_EQ(p.defaultText, "KOVAL, SUMMIT, NIGHT-RUN, LIVE-FX");
    } else {
      EXPECT_EQ(p.defaultValue, e.def);  // exact, never clamped
    }
    if (e.type == FF_TYPE_STANDARD) {
      EXPECT_EQ(p.min, e.min);
      EXPECT_EQ(p.max, e.max);
    }
    ASSERT_EQ(p.elementNames.size(), e.elements.size());
    for (size_t k = 0; k < e.elements.size(); ++k) {
      EXPECT_EQ(p.elementNames[k], e.elements[k]);
      EXPECT_EQ(p.elementValues[k], static_cast<float>(k));
    }
    EXPECT_EQ(host->callValue(FF_GET_PARAMETER_VISIBILITY, static_cast<uint32_t>(i), nullptr).UIntValue, 1u);
    EXPECT_EQ(host->callValue(FF_GET_PARAMETER_USAGE, static_cast<uint32_t>(i), nullptr).UIntValue, 0u);
    // No parameter declares a display name: the host shows the name itself.
    EXPECT_EQ(displayName(*host, inst, static_cast<uint32_t>(i), &result), "");
    EXPECT_EQ(result, FF_SUCCESS);
  }
}

TEST_F(PluginTest, AnInstanceStartsAtTheDefaults) {
  FFInstanceID inst = instantiate(32, 32);
  ASSERT_NE(inst, nullptr);
  for (size_t i = 0; i < table().size(); ++i) {
    const Expected& e = table()[i];
    if (e.type == FF_TYPE_TEXT)
      EXPECT_EQ(host->getText(inst, static_cast<uint32_t>(i)), "KOVAL, SUMMIT, NIGHT-RUN, LIVE-FX");
    else
      EXPECT_EQ(host->getFloat(inst, static_cast<uint32_t>(i)), e.def) << e.name;
  }
}

TEST_F(PluginTest, ValuesAreStoredUnchanged) {
  FFInstanceID inst = instantiate(32, 32);
  ASSERT_NE(inst, nullptr);
  struct Case {
    uint32_t index;
    float in, stored;
  } cases[] = {{2, 3.5f, 3.5f}, {2, 100.0f, 100.0f}, {1, -2.0f, -2.0f}, {0, 1e30f, 1e30f}};
  for (const Case& c : cases) {
    EXPECT_TRUE(host->setFloat(inst, c.index, c.in));
    EXPECT_EQ(host->getFloat(inst, c.index), c.stored) << c.in;
  }
}

// A host that sends an infinity means the end of the control: every parameter takes
// the nearest end of its range (an option its first or last element, a switch, an
// event and a colour 0 or 1). A NaN means nothing: the value stays as it was, and a
// fresh instance keeps its default.
TEST_F(PluginTest, InfinityGoesToTheNearestEndAndNaNKeepsTheValue) {
  FFInstanceID inst = instantiate(32, 32);
  ASSERT_NE(inst, nullptr);
  const std::vector<hostkit::ParamInfo> params = host->parameters();
  ASSERT_EQ(params.size(), table().size());
  for (uint32_t i = 0; i < params.size(); ++i) {
    const hostkit::ParamInfo& p = params[i];
    if (p.type == FF_TYPE_TEXT) continue;
    SCOPED_TRACE(p.name);
    float low = 0.0f, high = 1.0f;
    if (p.type == FF_TYPE_OPTION) high = static_cast<float>(p.elementNames.size() - 1);
    if (p.type == FF_TYPE_STANDARD) low = p.min, high = p.max;
    ASSERT_TRUE(host->setFloat(inst, i, std::nanf("")));
    EXPECT_EQ(host->getFloat(inst, i), table()[i].def) << "NaN on a fresh instance";
    ASSERT_TRUE(host->setFloat(inst, i, INFINITY));
    EXPECT_EQ(host->getFloat(inst, i), high) << "+inf";
    ASSERT_TRUE(host->setFloat(inst, i, -INFINITY));
    EXPECT_EQ(host->getFloat(inst, i), low) << "-inf";
    ASSERT_TRUE(host->setFloat(inst, i, std::nanf("")));
    EXPECT_EQ(host->getFloat(inst, i), low) << "NaN after -inf";
  }
  // "Smoothing" and "Style", as a host reported them.
  const uint32_t style = static_cast<uint32_t>(host->findParameter("Style"));
  const uint32_t smoothing = static_cast<uint32_t>(host->findParameter("Smoothing"));
  host->setFloat(inst, style, INFINITY);
  EXPECT_EQ(host->display(inst, style), "4");
  host->setFloat(inst, smoothing, INFINITY);
  EXPECT_EQ(host->getFloat(inst, smoothing), params[smoothing].max);
}

TEST_F(PluginTest, DisplayTexts) {
  FFInstanceID inst = instantiate(32, 32);
  ASSERT_NE(inst, nullptr);
  struct Case {
    uint32_t index;
    float value;
    const char* shown;
  } cases[] = {
      {0, 2.0f, "2"},        {0, 2.5f, "3"},      {0, 1.4f, "1"},        {0, -2.5f, "-3"},
      {28, 0.62f, "0.62"},   {2, 150.0f, "150"},  {2, 12.34f, "12.3"},   {2, 1.0f, "1.00"},
      {2, -0.5f, "-0.50"},   {2, std::nanf(""), "-0.50"},                {3, 1.0f, "1.00"},
      {0, 1e30f, "2147483647"}, {0, -1e30f, "-2147483648"},
      // The formats' edges: 10 and 100 take the coarser one.
      {2, 10.0f, "10.0"},    {2, 100.0f, "100"},  {2, -10.0f, "-10.0"},  {2, 9.99f, "9.99"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(host->setFloat(inst, c.index, c.value));
    EXPECT_EQ(host->display(inst, c.index), c.shown) << "index " << c.index << " value " << c.value;
  }
  EXPECT_EQ(host->display(inst, 23), "KOVAL, SUMMIT, NIGHT-RUN, LIVE-FX");
}

// A host may send any float to any parameter. Whatever it sends, the host's display
// shows the stored number in full: options as the nearest element index a 32-bit
// integer can hold, every other number with all its digits.
TEST_F(PluginTest, DisplayTextsOfValuesFarOutsideEveryRange) {
  FFInstanceID inst = instantiate(32, 32);
  ASSERT_NE(inst, nullptr);
  struct Case {
    float value;
    const char* option;  // shown for an option parameter
    const char* number;  // shown for every other kind
  } cases[] = {
      {3.4028235e38f, "2147483647", "340282346638528859811704183484516925440"},
      {-3.4028235e38f, "-2147483648", "-340282346638528859811704183484516925440"},
      {1e9f, "1000000000", "1000000000"},
      {-1e9f, "-1000000000", "-1000000000"},
      {-123456.7f, "-123457", "-123457"},
      {99.99f, "100", "100.0"},
      {1e-40f, "0", "0.00"},
      {-0.0f, "0", "-0.00"},
  };
  const std::vector<hostkit::ParamInfo> params = host->parameters();
  ASSERT_EQ(params.size(), 37u);
  for (uint32_t i = 0; i < params.size(); ++i) {
    if (params[i].type == FF_TYPE_TEXT) continue;
    for (const Case& c : cases) {
      ASSERT_TRUE(host->setFloat(inst, i, c.value));
      EXPECT_EQ(host->display(inst, i), params[i].type == FF_TYPE_OPTION ? c.option : c.number)
          << "\"" << params[i].name << "\" at " << c.value;
    }
  }
}

TEST_F(PluginTest, TextsAreCopiedCutAtOneMebibyteAndNullCountsAsEmpty) {
  FFInstanceID inst = instantiate(32, 32);
  ASSERT_NE(inst, nullptr);
  const uint32_t tagText = static_cast<uint32_t>(host->findParameter("Tag Text"));
  std::string huge(2 * 1048576, 'A');
  ASSERT_TRUE(host->setText(inst, tagText, huge.c_str()));
  huge.assign(huge.size(), 'B');  // the plugin kept its own copy
  std::string back = host->getText(inst, tagText);
  EXPECT_EQ(back.size(), 1048576u);
  EXPECT_EQ(back.find_first_not_of('A'), std::string::npos);
  ASSERT_TRUE(host->setText(inst, tagText, nullptr));
  EXPECT_EQ(host->getText(inst, tagText), "");
  EXPECT_FALSE(host->setText(inst, host->parameterCount(), "x")) << "a text past the last parameter";
}

// ---- the parameter model in-process -------------------------------------------------

using testsupport::GlyphboxProbe;

TEST(ParameterModel, EventEdges) {
  GlyphboxProbe g;
  const auto burst = static_cast<uint32_t>(g.paramBurst);
  struct Step {
    float value;
    bool raises;
  } steps[] = {{1.0f, true}, {1.0f, false}, {0.0f, false}, {1.0f, true}, {0.5f, false}, {0.51f, true},
               {0.2f, false}, {std::nanf(""), false}, {0.9f, true}};
  for (const Step& s : steps) {
    g.SetFloatParameter(burst, s.value);
    EXPECT_EQ(g.consumeEvent(g.paramBurst), s.raises) << s.value;
    EXPECT_FALSE(g.consumeEvent(g.paramBurst));
  }
  // Pending events persist until consumed.
  g.SetFloatParameter(burst, 0.0f);
  g.SetFloatParameter(burst, 1.0f);
  g.endFrameWithoutGl();
  g.endFrameWithoutGl();
  EXPECT_TRUE(g.consumeEvent(g.paramBurst));
  // Booleans and ranges never raise events.
  for (int index : {g.paramBeatSync, g.paramDensity, g.paramStyle}) {
    g.SetFloatParameter(static_cast<uint32_t>(index), 0.0f);
    g.SetFloatParameter(static_cast<uint32_t>(index), 1.0f);
    EXPECT_FALSE(g.consumeEvent(index));
  }
  EXPECT_FALSE(g.consumeEvent(-1));
  EXPECT_FALSE(g.consumeEvent(37));
}

TEST(ParameterModel, ValueChangedComparesWithTheEndOfTheLastFrame) {
  GlyphboxProbe g;
  for (int i = 0; i < g.parameterCount(); ++i) EXPECT_FALSE(g.valueChanged(i)) << i;
  g.SetFloatParameter(static_cast<uint32_t>(g.paramUppercase), 0.0f);
  EXPECT_TRUE(g.valueChanged(g.paramUppercase));
  EXPECT_FALSE(g.valueChanged(g.paramDensity));
  g.endFrameWithoutGl();
  EXPECT_FALSE(g.valueChanged(g.paramUppercase));
  EXPECT_FALSE(g.valueChanged(-1));
  EXPECT_FALSE(g.valueChanged(99));
}

TEST(ParameterModel, TextChangeHookRunsOnlyForRealChanges) {
  GlyphboxProbe g;
  const auto text = static_cast<uint32_t>(g.paramTagText);
  g.SetTextParameter(text, "KOVAL, SUMMIT, NIGHT-RUN, LIVE-FX");  // same as the default
  EXPECT_EQ(g.textChanges, 0);
  g.SetTextParameter(text, "HELLO");
  g.SetTextParameter(text, "HELLO");
  EXPECT_EQ(g.textChanges, 1);
  EXPECT_EQ(g.lastTextChanged, g.paramTagText);
  g.SetTextParameter(text, "HELLO!");
  EXPECT_EQ(g.textChanges, 2);
  EXPECT_EQ(g.textValue(g.paramTagText), "HELLO!");
  EXPECT_EQ(g.textValue(-1), "");
  EXPECT_EQ(g.textValue(37), "");
}

TEST(ParameterModel, QueriesOutsideTheTableReadAsZero) {
  GlyphboxProbe g;
  EXPECT_EQ(g.value(-1), 0.0f);
  EXPECT_EQ(g.value(37), 0.0f);
  EXPECT_EQ(g.GetFloatParameter(1000), 0.0f);
  EXPECT_STREQ(g.GetTextParameter(1000), "");
  EXPECT_STREQ(g.GetParameterDisplay(1000), "");
  EXPECT_EQ(g.parameterCount(), 37);
  EXPECT_EQ(g.paramOpacity, 36);
  EXPECT_EQ(g.paramAccentColor + 1, 28);
}

// ---- the framework's parameter handling through plugMain ----------------------------
// With a probe effect.

FFResult createProbe(ffgl::CFFGLPlugin** out);
const ffgl::PluginInfo kProbeInfo = {createProbe, "PPRB", "Param Probe", 2, 1, 1, 0, FF_EFFECT, "probe", "tests"};

// A small effect whose ranged defaults lie outside [0, 1], where the declaration layer
// clamps them, and whose frames record what valueChanged said for every parameter.
class ParamProbe : public fx::FxPlugin {
 public:
  ParamProbe() : fx::FxPlugin(kProbeInfo) {
    gain = addRangeParam("Gain", 2.5f, 0.0f, 4.0f, "Probe");
    offset = addRangeParam("Offset", -0.5f, -1.0f, 1.0f, "Probe");
    mix = addRangeParam("Mix", 0.75f, 0.0f, 1.0f, "Probe");
    mode = addOptionParam("Mode", {"A", "B", "C"}, 2, "Probe");
    on = addBoolParam("On", true, "Probe");
    tint = addColorParam("Tint", 0.25f, 0.5f, 0.75f, "Probe");
  }
  int gain, offset, mix, mode, on, tint;
  std::vector<std::vector<int>> changedPerFrame;  // indices valueChanged reported, per frame

  bool initGL() override { return true; }
  void deinitGL() override {}
  void render() override {
    std::vector<int> changed;
    for (int i = 0; i < parameterCount(); ++i)
      if (valueChanged(i)) changed.push_back(i);
    changedPerFrame.push_back(changed);
  }
};

FFResult createProbe(ffgl::CFFGLPlugin** out) {
  *out = new ParamProbe();
  return FF_SUCCESS;
}

FFMixed FFGL_CALL probePlugMain(FFUInt32 code, FFMixed input, FFInstanceID instance) {
  return ffgl::plugMainDispatch(code, input, instance);
}

// The probe registered with the in-process FFGL layer in place of the effect, which
// is registered again afterwards for the tests that follow.
class ProbePluginTest : public PluginTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (HasFatalFailure()) return;
    library.useInProcess(probePlugMain, host::inProcessSetLogCallback());
    host = std::make_unique<hostkit::Host>(library);
    ASSERT_NE(ffgl::pluginInfo(), nullptr);
    saved = *ffgl::pluginInfo();
    host->deinitialise();  // drops a prototype of the effect, if any
    ffgl::registerPluginInfo(kProbeInfo);
    hostkit::clearLog();
    host->installLogCallback();
  }
  void TearDown() override {
    PluginTest::TearDown();
    if (saved.factory) ffgl::registerPluginInfo(saved);
  }
  static ParamProbe& probe(FFInstanceID inst) {
    return dynamic_cast<ParamProbe&>(*static_cast<ffgl::CFFGLPlugin*>(inst));
  }
  ffgl::PluginInfo saved{};
};

TEST_F(ProbePluginTest, RangedDefaultsOutsideZeroToOneReachTheHostAndTheInstanceUnclamped) {
  ParamProbe p;
  struct Case {
    int index;
    float def, min, max;
  } cases[] = {{p.gain, 2.5f, 0.0f, 4.0f}, {p.offset, -0.5f, -1.0f, 1.0f}, {p.mix, 0.75f, 0.0f, 1.0f}};
  FFInstanceID inst = instantiate(16, 16);
  ASSERT_NE(inst, nullptr);
  for (const Case& c : cases) {
    const auto u = static_cast<uint32_t>(c.index);
    SCOPED_TRACE(c.def);
    ASSERT_NE(p.GetParamDecl(u), nullptr);
    EXPECT_EQ(p.GetParamDecl(u)->defaultValue, c.def);
    const hostkit::ParamInfo info = host->parameter(u);
    EXPECT_EQ(info.type, FF_TYPE_STANDARD);
    EXPECT_EQ(info.defaultValue, c.def);
    EXPECT_EQ(info.min, c.min);
    EXPECT_EQ(info.max, c.max);
    EXPECT_EQ(host->getFloat(inst, u), c.def);
    EXPECT_EQ(probe(inst).value(c.index), c.def);
  }
}

TEST_F(ProbePluginTest, ValueChangedSeesTheHostsChangesSinceTheLastFrame) {
  FFInstanceID inst = instantiate(16, 16);
  ASSERT_NE(inst, nullptr);
  ParamProbe& p = probe(inst);
  struct Set {
    int index;
    float value;
  };
  struct Step {
    std::vector<Set> sets;  // made by the host before the frame, in order
    std::vector<int> changed;
  } steps[] = {
      {{}, {}},                                         // first frame: nothing set since instantiation
      {{{p.on, 0.0f}}, {p.on}},                         // only the parameter the host set
      {{}, {}},                                         // the next frame compares with the last one
      {{{p.gain, 3.0f}, {p.tint + 1, 0.9f}}, {p.gain, p.tint + 1}},
      {{{p.gain, 1.0f}, {p.gain, 3.0f}}, {}},           // set away and back: no change since the last frame
      {{{p.mode, 0.0f}, {p.on, 0.0f}}, {p.mode}},       // same value again is no change
  };
  size_t frame = 0;
  for (const Step& s : steps) {
    for (const Set& set : s.sets) ASSERT_TRUE(host->setFloat(inst, static_cast<uint32_t>(set.index), set.value));
    ASSERT_EQ(host->process(inst, nullptr, output), FF_SUCCESS);
    ASSERT_EQ(p.changedPerFrame.size(), frame + 1);
    EXPECT_EQ(p.changedPerFrame[frame], s.changed) << "frame " << frame + 1;
    ++frame;
  }
}

}  // namespace
