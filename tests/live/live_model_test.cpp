// The live player's parts that need no window: tap tempo, source names, sources and
// their fallback, the command line, and the panel model driving a real instance
// through plugMain (every control it builds changes the picture).
//
// Sections: tap tempo, source names and sources, command line,
// the panel model on a real instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/plugin_fixture.h"
#include "tools/common/frames.h"
#include "tools/common/params.h"
#include "tools/common/plugin.h"
#include "tools/glyphbox-live/live_source.h"
#include "tools/glyphbox-live/options.h"
#include "tools/glyphbox-live/panel.h"
#include "tools/glyphbox-live/tempo.h"

namespace live {
namespace {

// ---- tap tempo ----------------------------------------------------------------------

TEST(TapTempo, TapsSetTheTempoAndPutTheirBeatsOnTheBar) {
  struct Case {
    const char* what;
    std::vector<double> taps;
    double bpm;           // after the taps
    int runTaps;
    double phaseAtLast;   // bar phase at the last tap
  };
  // Beats count from the first tap of the run, four to a bar, so the expected phase is ((taps in
  // run - 1) mod 4) / 4: four taps give 0.75, five give 0, ten give 9 mod 4 = 1, so 0.25. In the
  // last case the latest eight taps span 3.5 s over seven gaps, which is 120 BPM; all ten would
  // average about 98.
  const std::vector<Case> cases = {
      {"one tap keeps the tempo and marks a downbeat", {10.0}, 120.0, 1, 0.0},
      {"four taps half a second apart", {0.0, 0.5, 1.0, 1.5}, 120.0, 4, 0.75},
      {"two taps 0.4 s apart", {3.0, 3.4}, 150.0, 2, 0.25},
      {"five taps wrap to the next bar", {0.0, 0.6, 1.2, 1.8, 2.4}, 100.0, 5, 0.0},
      {"a pause starts a new run", {0.0, 0.5, 3.0}, 120.0, 1, 0.0},
      {"a new run keeps the tempo it had", {0.0, 0.4, 3.0, 3.5}, 120.0, 2, 0.25},
      {"too fast is held at the top", {0.0, 0.05}, TapTempo::kMaxBpm, 2, 0.25},
      {"the tempo follows the latest eight taps",
       {0.0, 1.0, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0, 5.5}, 120.0, 10, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh object for each case, so no run carries over. The 120 here is also what the cases
    // whose latest run has a single tap expect to find unchanged.
    TapTempo t(120.0);
    for (double at : c.taps) t.tap(at);
    EXPECT_NEAR(t.bpm(), c.bpm, 1e-9);
    EXPECT_EQ(t.tapsInRun(), c.runTaps);
    // Asking at the last tap's own time leaves no elapsed time for the tempo to act on, so only
    // the beat the tap was given is measured.
    EXPECT_NEAR(t.barPhase(c.taps.back()), c.phaseAtLast, 1e-9);
  }
}

TEST(TapTempo, BarPhaseRunsAtTheTempoAndATypedTempoDoesNotJump) {
  TapTempo t(120.0);
  // This single tap is a downbeat at time 0, so the times below can be read directly as positions
  // from the start of a bar.
  t.tap(0.0);
  // 120 BPM: a beat every half second, a bar every two seconds.
  EXPECT_NEAR(t.barPhase(0.5), 0.25, 1e-9);
  // Beats count from 0: half a second in, the second beat begins, which is index 1.
  EXPECT_EQ(t.beatInBar(0.5), 1);
  EXPECT_NEAR(t.barPhase(1.9), 0.95, 1e-9);
  // 2.1 s is 1.05 bars, so the phase has wrapped and the beat index is back at 0.
  EXPECT_NEAR(t.barPhase(2.1), 0.05, 1e-9);
  EXPECT_EQ(t.beatInBar(2.1), 0);
  // 1.3 s into a two-second bar is phase 0.65. Passing the same time to setBpm lets the new tempo
  // continue from there; at 60 BPM a bar lasts four seconds, so one second later the phase is
  // 0.90.
  const double before = t.barPhase(1.3);
  t.setBpm(60.0, 1.3);
  EXPECT_NEAR(t.barPhase(1.3), before, 1e-9);
  EXPECT_NEAR(t.barPhase(2.3), std::fmod(before + 0.25, 1.0), 1e-9) << "60 BPM: one beat per second";
  t.setBpm(1000.0, 2.3);
  EXPECT_EQ(t.bpm(), TapTempo::kMaxBpm);
  // A NaN fails every comparison, so an ordinary range clamp can let it through and spoil each
  // later phase. The expected result is a usable tempo of 120.
  t.setBpm(std::nan(""), 2.3);
  EXPECT_EQ(t.bpm(), 120.0);
  // The sweep starts at 0, before the last tempo change at 2.3, so the elapsed time is negative
  // for the first steps. The phase must still wrap into [0, 1), which a bare fmod would not do,
  // since it keeps the sign.
  for (double at = 0.0; at < 50.0; at += 0.37) {
    const double p = t.barPhase(at);
    ASSERT_GE(p, 0.0);
    ASSERT_LT(p, 1.0);
  }
}

// ---- source names and sources -------------------------------------------------------

TEST(LiveSourceSpec, NamesPickTheKindOfSource) {
  struct Case {
    std::string text;
    SourceSpec::Kind kind;
    std::string path;
  };
  // Keywords match the whole text or a prefix ending in a colon, which is why "camera.png" and "my
  // scene.mp4" are files. A camera named without a path, with or without the colon, gets
  // /dev/video0.
  const std::vector<Case> cases = {
      {"", SourceSpec::Kind::Scene, ""},
      {"scene", SourceSpec::Kind::Scene, ""},
      {"camera", SourceSpec::Kind::Camera, "/dev/video0"},
      {"camera:/dev/video2", SourceSpec::Kind::Camera, "/dev/video2"},
      {"v4l2:/dev/video1", SourceSpec::Kind::Camera, "/dev/video1"},
      {"camera:", SourceSpec::Kind::Camera, "/dev/video0"},
      {"/dev/video3", SourceSpec::Kind::Camera, "/dev/video3"},
      {"clip.mov", SourceSpec::Kind::File, "clip.mov"},
      {"camera.png", SourceSpec::Kind::File, "camera.png"},
      {"my scene.mp4", SourceSpec::Kind::File, "my scene.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SourceSpec s = parseSourceSpec(c.text);
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.path, c.path);
  }
}

TEST(LiveSource, TheSceneHandsOutANewPictureOncePerFrameAndLoops) {
  LiveSource source;
  std::string error;
  ASSERT_TRUE(source.open(SourceSpec{}, 160, 90, &error)) << error;
  const toolkit::Image* picture = nullptr;
  bool fresh = false;
  ASSERT_TRUE(source.frame(0.0, &picture, &fresh, &error));
  EXPECT_TRUE(fresh);
  // A copy, because the source owns the picture and a later call to frame() may reuse its storage.
  const std::vector<uint8_t> first = picture->rgba;
  // At 30 frames per second 0.02 s is frame 0.6, still frame 0, so nothing new is handed out; 1/30
  // s below reaches frame 1.
  ASSERT_TRUE(source.frame(0.02, &picture, &fresh, &error));
  EXPECT_FALSE(fresh) << "the same scene frame again";
  ASSERT_TRUE(source.frame(1.0 / 30.0, &picture, &fresh, &error));
  EXPECT_TRUE(fresh);
  EXPECT_NE(picture->rgba, first);
  // The scene is six seconds long and starts over.
  ASSERT_TRUE(source.frame(6.0, &picture, &fresh, &error));
  // Fresh means different from the frame handed out last, which was frame 1, even though these
  // pixels have been seen before.
  EXPECT_TRUE(fresh);
  EXPECT_EQ(picture->rgba, first);
}

TEST(LiveSource, ASourceThatCannotBeOpenedLeavesTheSceneRunning) {
  struct Case {
    SourceSpec request;
    std::string message;
  };
  // One case for each way of failing: a missing path, a directory, a readable file of the wrong
  // type, and a camera device that cannot be opened. Messages are matched as substrings, so the
  // wording around them is free.
  const std::vector<Case> cases = {
      {{SourceSpec::Kind::File, "/nonexistent/clip.mp4"}, "'/nonexistent/clip.mp4' does not exist"},
      {{SourceSpec::Kind::File, GLYPHBOX_SOURCE_DIR "/tests"}, "is not a file"},
      {{SourceSpec::Kind::File, GLYPHBOX_SOURCE_DIR "/README.md"}, "is neither an image nor a video"},
      {{SourceSpec::Kind::Camera, "/nonexistent/video9"}, "cannot open the camera '/nonexistent/video9'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.path);
    LiveSource source;
    std::string error;
    EXPECT_FALSE(source.open(c.request, 160, 90, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // A failed open returns false yet leaves a usable source: the scene at the size that was asked
    // for, with its first frame still to be handed out as fresh.
    EXPECT_EQ(source.describe(), "built-in scene");
    EXPECT_EQ(source.width(), 160);
    const toolkit::Image* picture = nullptr;
    bool fresh = false;
    // Drops the message from the failed open, so that any text printed by the next check comes
    // from frame().
    error.clear();
    EXPECT_TRUE(source.frame(0.0, &picture, &fresh, &error)) << error;
    EXPECT_TRUE(fresh);
  }
}

// ---- command line -------------------------------------------------------------------

TEST(LiveOptions, MalformedCommandLinesAreRefusedWithTheReason) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The tempo cases lie on both sides of the allowed 20 to 300; 0 is accepted separately as "no
  // beat", which the good command line further down uses.
  const std::vector<Case> cases = {
      {{"--frams", "3"}, "unknown option --frams (nearest: --frames"},
      {{"--size", "640"}, "--size needs WIDTHxHEIGHT"},
      {{"--bpm", "10"}, "--bpm needs 0 (no beat) or a tempo from 20 to 300"},
      {{"--bpm", "301"}, "--bpm needs 0 (no beat) or a tempo from 20 to 300"},
      {{"--max-fps", "0"}, "--max-fps needs a rate from 1 to 1000"},
      {{"--frames", "2.5"}, "--frames needs a whole number"},
      {{"--set", "Detect"}, "--set needs NAME=VALUE"},
      {{"--screenshot", "a.png"}, "--screenshot needs --frames N"},
      {{"a.mp4", "b.mp4"}, "too many arguments"},
      {{"--detection=yes"}, "--detection takes no value"},
  };
  for (const Case& c : cases) {
    // The program name fills argv[0], as in a real call, so the arguments under test start at
    // index 1.
    std::vector<std::string> all{"glyphbox-live"};
    all.insert(all.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers refer to the strings' own storage, so the list must be complete before they are
    // taken: a later push_back could move the strings and leave the pointers dangling.
    for (std::string& a : all) argv.push_back(a.data());
    Options o;
    std::string error;
    SCOPED_TRACE(c.message);
    EXPECT_FALSE(parseCommandLine(static_cast<int>(argv.size()), argv.data(), &o, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  // Covers both ways to give a value, "--bpm=0" and a separate argument. The setting is split at
  // its first '=', so the value keeps the second one: "A=B, C". The screenshot is accepted here
  // because a frame count comes with it.
  std::vector<std::string> good{"glyphbox-live", "--bpm=0", "--set", "Tag Text=A=B, C", "--size", "320x180",
                                "--screenshot", "s.png", "--frames", "5", "clip.mov"};
  std::vector<char*> argv;
  for (std::string& a : good) argv.push_back(a.data());
  Options o;
  std::string error;
  ASSERT_TRUE(parseCommandLine(static_cast<int>(argv.size()), argv.data(), &o, &error)) << error;
  EXPECT_EQ(o.bpm, 0.0);
  ASSERT_EQ(o.settings.size(), 1u);
  EXPECT_EQ(o.settings[0].second, "A=B, C");
  EXPECT_EQ(o.width, 320);
  EXPECT_EQ(o.frames, 5);
  EXPECT_EQ(o.input, "clip.mov");
}

// ---- the panel model on a real instance ---------------------------------------------

class LivePanelTest : public testsupport::InProcessPluginTest {
 protected:
  static constexpr int kW = 256, kH = 144;
  // Frames 22 to 29 are compared. The change at frame 10 therefore has twelve frames to take
  // effect before the first picture that counts.
  static constexpr int kFrames = 30, kChangeAt = 10, kLooked = 8;  // the last kLooked frames are compared

  void SetUp() override {
    InProcessPluginTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check the
    // lines below would go on with a fixture that is not ready.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(host->initialise());
    table = host->parameters();
    scene = toolkit::openScene(kW, kH, 30.0);
    ASSERT_TRUE(output.ensure(kW, kH));
  }
  void TearDown() override {
    input.release();
    InProcessPluginTest::TearDown();
  }

  // Frames of the scene through a fresh instance with `setup` applied, a panel built
  // from the plugin's table, and `change` run on that panel at frame kChangeAt (as a
  // widget would edit it while the effect plays). Returns the last kLooked frames.
  std::vector<std::vector<uint8_t>> play(const std::vector<std::pair<std::string, std::string>>& setup,
                                         const std::function<void(ParamPanel&)>& change) {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<toolkit::ParamValue> values;
    std::string error;
    EXPECT_TRUE(toolkit::resolveSettings(table, setup, &values, &error)) << error;
    setClock(0.0);
    FFInstanceID id = host->instantiate(kW, kH);
    EXPECT_NE(id, nullptr);
    if (!id) return frames;
    EXPECT_TRUE(toolkit::applySettings(*host, id, values, table, &error)) << error;
    ParamPanel panel;
    panel.build(table);
    panel.readBack(*host, id);
    toolkit::Image picture;
    for (int i = 0; i < kFrames; ++i) {
      const double t = i / 30.0;
      scene->frameAt(i, t, picture, &error);
      input.upload(picture.rgba.data(), kW, kH);
      setClock(t);
      host->setTime(id, t);
      host->setBeat(id, 120.0f, static_cast<float>(std::fmod(t * 120.0 / 240.0, 1.0)));
      if (i == kChangeAt && change) change(panel);
      EXPECT_TRUE(panel.send(*host, id));
      output.clear(0, 0, 0, 0);
      EXPECT_EQ(host->process(id, &input, output), FF_SUCCESS);
      glFinish();
      if (i >= kFrames - kLooked) frames.push_back(output.read());
    }
    host->deinstantiate(id);
    return frames;
  }

  // The position in this table is the parameter's host index; controls refer back to it through
  // their index.
  std::vector<hostkit::ParamInfo> table;
  std::unique_ptr<toolkit::FrameSource> scene;
  hostkit::InputTexture input;
};

TEST_F(LivePanelTest, ControlsFollowThePluginsTableInItsGroups) {
  ParamPanel panel;
  panel.build(table);
  // Every host parameter belongs to exactly one control; a colour's three are one.
  std::vector<int> owner(table.size(), 0);
  for (const Control& c : panel.controls()) {
    // A colour control stores the index of its red parameter and also covers the two that follow,
    // green and blue. The bounds-checked at() below throws if a control reaches past the end of
    // the table.
    const size_t parts = c.kind == ControlKind::Color ? 3 : 1;
    for (size_t k = 0; k < parts; ++k) ++owner.at(c.index + k);
    const hostkit::ParamInfo& p = table[c.index];
    EXPECT_EQ(c.label, p.name);
    EXPECT_EQ(c.group, p.group);
    switch (c.kind) {
      case ControlKind::Color:
        EXPECT_EQ(p.type, static_cast<uint32_t>(FF_TYPE_RED));
        EXPECT_EQ(table[c.index + 1].name, p.name + "_green");
        EXPECT_EQ(c.defaults[2], table[c.index + 2].defaultValue);
        break;
      case ControlKind::Option:
        EXPECT_EQ(c.optionNames, p.elementNames);
        EXPECT_EQ(c.optionValues, p.elementValues);
        break;
      case ControlKind::Slider:
        EXPECT_EQ(c.min, p.min);
        EXPECT_EQ(c.max, p.max);
        break;
      case ControlKind::Switch: EXPECT_EQ(p.type, static_cast<uint32_t>(FF_TYPE_BOOLEAN)); break;
      case ControlKind::Event: EXPECT_EQ(p.type, static_cast<uint32_t>(FF_TYPE_EVENT)); break;
      case ControlKind::Text: EXPECT_EQ(c.defaultText, p.defaultText); break;
    }
  }
  // A count of 0 is a parameter no control shows; 2 or more means controls overlap.
  for (size_t i = 0; i < owner.size(); ++i) EXPECT_EQ(owner[i], 1) << table[i].name;
  // Groups in the order the plugin lists them, each once.
  std::vector<std::string> order;
  // Keeps the order of first appearance, so a group that turns up again later in the table does
  // not get a second entry.
  for (const hostkit::ParamInfo& p : table)
    if (std::find(order.begin(), order.end(), p.group) == order.end()) order.push_back(p.group);
  ASSERT_EQ(panel.groups().size(), order.size());
  for (size_t g = 0; g < order.size(); ++g) EXPECT_EQ(panel.groups()[g].name, order[g]);
}

TEST_F(LivePanelTest, SendingReachesThePluginAndEventsArePressedAndReleased) {
  FFInstanceID id = instantiate(kW, kH);
  ASSERT_NE(id, nullptr);
  ParamPanel panel;
  panel.build(table);
  panel.readBack(*host, id);
  // find returns a position in controls(), not a host index, and a negative number when there is
  // no such label. Host calls below therefore go through the control's index.
  const int color = panel.find("Accent Color"), option = panel.find("Detect"), text = panel.find("Tag Text");
  const int burst = panel.find("Burst");
  ASSERT_GE(color, 0);
  ASSERT_GE(option, 0);
  ASSERT_GE(text, 0);
  ASSERT_GE(burst, 0);
  Control& c = panel.controls()[color];
  c.value[0] = 0.1f, c.value[1] = 0.2f, c.value[2] = 0.3f;
  // Writing to a control's fields is not enough: changed() has to follow for send to pass the edit
  // on. selectOption, fire and reset are used without it.
  panel.changed(color);
  panel.selectOption(option, 3);
  panel.controls()[text].text = "ONE, TWO";
  panel.changed(text);
  panel.fire(burst);
  panel.fire(burst);
  ASSERT_TRUE(panel.send(*host, id));
  EXPECT_FLOAT_EQ(host->getFloat(id, c.index), 0.1f);
  EXPECT_FLOAT_EQ(host->getFloat(id, c.index + 1), 0.2f);
  EXPECT_FLOAT_EQ(host->getFloat(id, c.index + 2), 0.3f);
  EXPECT_FLOAT_EQ(host->getFloat(id, panel.controls()[option].index), panel.controls()[option].optionValues[3]);
  EXPECT_EQ(host->getText(id, panel.controls()[text].index), "ONE, TWO");
  // Two presses: on, off, on, off over four sends.
  const uint32_t b = panel.controls()[burst].index;
  // The first value comes from the send above, which already carried the first press. The loop
  // adds four more, and the final 0 shows that nothing is left in the queue.
  std::vector<float> seen{host->getFloat(id, b)};
  for (int i = 0; i < 4; ++i) {
    panel.send(*host, id);
    seen.push_back(host->getFloat(id, b));
  }
  EXPECT_EQ(seen, (std::vector<float>{1, 0, 1, 0, 0}));
  // Right click: back to the default the plugin reported.
  panel.reset(color);
  panel.send(*host, id);
  EXPECT_FLOAT_EQ(host->getFloat(id, c.index + 1), table[c.index + 1].defaultValue);
}

TEST_F(LivePanelTest, EveryControlChangesThePictureWhileItPlays) {
  // A hue matters only when detecting by colour, and "Uppercase" only for lower-case text.
  const std::map<std::string, std::vector<std::pair<std::string, std::string>>> setups = {
      {"Color Hue", {{"Detect", "Color"}}},
      {"Uppercase", {{"Tag Text", "koval, summit, night-run"}}},
  };
  std::map<std::string, std::vector<std::vector<uint8_t>>> baselines;
  // Renders the unchanged run once per distinct setup and reuses it: most controls share the empty
  // key, while "Color Hue" gets "Detect=Color;". Returning a reference is sound because inserting
  // into a std::map does not move its existing elements.
  auto baseline = [&](const std::string& control) -> const std::vector<std::vector<uint8_t>>& {
    auto s = setups.find(control);
    const auto setup = s == setups.end() ? std::vector<std::pair<std::string, std::string>>{} : s->second;
    std::string key;
    for (const auto& [n, v] : setup) key += n + "=" + v + ";";
    auto found = baselines.find(key);
    if (found == baselines.end()) found = baselines.emplace(key, play(setup, nullptr)).first;
    return found->second;
  };
  // The same run twice gives the same frames, so any difference below is the control's.
  ASSERT_EQ(baseline(""), play({}, nullptr));

  // Used only to list the controls. Each play builds its own panel from the same table, so
  // position i names the same control in both.
  ParamPanel model;
  model.build(table);
  for (size_t i = 0; i < model.controls().size(); ++i) {
    const Control& c = model.controls()[i];
    SCOPED_TRACE(c.label);
    auto s = setups.find(c.label);
    const auto setup = s == setups.end() ? std::vector<std::pair<std::string, std::string>>{} : s->second;
    auto changed = play(setup, [i](ParamPanel& panel) {
      Control& k = panel.controls()[i];
      switch (k.kind) {
        case ControlKind::Slider: {
          // A quarter from the far end of the range.
          const float mid = 0.5f * (k.min + k.max);
          // Moves the slider to the other half, so it shifts by at least a quarter of its range:
          // on 0 to 2, a value of 0.5 becomes 1.5 and a value of 1 becomes 0.5.
          k.value[0] = k.value[0] < mid ? k.min + 0.75f * (k.max - k.min) : k.min + 0.25f * (k.max - k.min);
          break;
        }
        case ControlKind::Switch: k.value[0] = k.value[0] > 0.5f ? 0.0f : 1.0f; break;
        case ControlKind::Option: {
          // Steps to the next option and wraps: with four options, the last one, 3, goes to 0.
          const int e = panel.selectedOption(k);
          panel.selectOption(i, (e + 1) % static_cast<int>(k.optionNames.size()));
          return;
        }
        case ControlKind::Color:
          for (float& v : k.value) v = 1.0f - v;
          break;
        case ControlKind::Text: k.text = "ZORVI, LIVE, 0123"; break;
        // Pressed at frame 10 and released by the send of frame 11, so the burst must still show
        // in the picture from frame 22 on.
        case ControlKind::Event: panel.fire(i); return;
      }
      panel.changed(i);
    });
    const auto& base = baseline(c.label);
    ASSERT_EQ(changed.size(), base.size());
    int64_t differing = 0;
    for (size_t f = 0; f < base.size(); ++f)
      for (size_t p = 0; p < base[f].size(); p += 4) {
        // The largest difference among red, green and blue; alpha is left out. A pixel counts only
        // above 8 of 255, so slight rounding differences do not.
        int worst = 0;
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(base[f][p + k] - changed[f][p + k]));
        differing += worst > 8;
      }
    // The count is a total over all eight compared frames, 8 x 256 x 144 = 294912 pixels, so a
    // small but visible change is enough. Two empty runs would also fail here, with a count of 0.
    EXPECT_GT(differing, 50) << "changing \"" << c.label << "\" in the panel left the picture as it was";
  }
}

}  // namespace
}  // namespace live
