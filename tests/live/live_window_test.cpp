// glyphbox-live as a user starts it: in an X server of the test's own (Xvfb, Mesa's
// llvmpipe through GLX), keys typed with xdotool, the window saved with --screenshot
// and looked at. Screenshot runs step the clock by 1/30 s per frame, so two runs that
// differ only in a key that changes the view render the same plugin frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "live/live_support.h"
#include "tools/common/frames.h"

namespace livetest {
namespace {

constexpr int kFrames = 60;  // 2 s into the scene: the figure is in the room
constexpr int kPanelWidth = 340;

struct Shot {
  ProcessRun run;
  ShotLayout layout;
  Picture picture;
};

class LiveWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(toolPath().empty()) << "glyphbox-live is not part of this build (GLFW or Dear ImGui missing)";
    ASSERT_TRUE(x.running()) << x.failure();
  }

  // Plays `frames` frames at 640x360 and saves the window; keys are typed once the
  // window is on screen, and must have arrived before the last frame.
  Shot play(const std::string& name, std::vector<std::string> args, const std::vector<std::string>& keys = {},
            int frames = kFrames) {
    Shot s;
    const std::string file = dir.path(name + ".png");
    std::vector<std::string> argv{toolPath(), "--size", "640x360", "--screenshot", file, "--frames",
                                  std::to_string(frames)};
    // Keys need time to arrive: finding the window and typing take a few tenths of a
    // second, which a fast machine renders 60 frames in.
    if (!keys.empty()) argv.insert(argv.end(), {"--max-fps", "20"});
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::Process player = startIn(argv, x.name(), dir.root());
    EXPECT_TRUE(player.started());
    if (!keys.empty()) type(keys);
    s.run = player.wait(300);
    EXPECT_EQ(s.run.exitCode, 0) << s.run.err;
    s.layout = parseShotLayout(s.run.out);
    EXPECT_TRUE(s.layout.found) << "no screenshot line in: " << s.run.out;
    EXPECT_TRUE(readPng(file, &s.picture)) << file;
    for (const std::string& line : s.run.outLines()) {
      long long frame = -1;
      if (std::sscanf(line.c_str(), "frame %lld:", &frame) == 1 && line.find("playing") == std::string::npos) {
        EXPECT_LT(frame, frames - 1) << "a key arrived too late for the screenshot: " << line;
      }
    }
    return s;
  }

  // Focuses the player's window and types the keys through XTEST, as a keyboard does.
  void type(const std::vector<std::string>& keys) {
    ProcessRun found = runIn({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^glyphbox-live$"},
                             x.name(), dir.root(), 60);
    ASSERT_EQ(found.exitCode, 0) << "no glyphbox-live window appeared: " << found.err;
    const std::string window = found.outLines().empty() ? "" : found.outLines()[0];
    std::vector<std::string> argv{"xdotool", "windowfocus", "--sync", window, "key", "--delay", "30"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    ProcessRun typed = runIn(argv, x.name(), dir.root(), 60);
    ASSERT_EQ(typed.exitCode, 0) << typed.err;
  }

  static Rect panelRect(const Shot& s) { return Rect{0, 0, kPanelWidth, s.layout.windowH}; }

  XServer x;
  TempDir dir;
};

bool said(const ProcessRun& r, const std::string& fragment) { return r.out.find(fragment) != std::string::npos; }

TEST_F(LiveWindowTest, ShowsThePanelTheNumbersAndTheEffectOverTheSource) {
  Shot plain = play("plain", {});
  // The same frames with the effect's graphics at zero opacity: the source alone.
  Shot bare = play("bare", {"--set", "Opacity=0"});
  ASSERT_TRUE(plain.layout.found && bare.layout.found);
  ASSERT_TRUE(plain.layout.panelShown);
  EXPECT_EQ(plain.layout.picture.w, 640);
  EXPECT_EQ(plain.layout.picture.h, 360);
  EXPECT_GE(plain.layout.picture.x, kPanelWidth) << "the picture must sit beside the panel, not under it";
  EXPECT_GT(panelBluePixels(plain.picture, panelRect(plain)), 5000) << "no panel widgets in the panel's place";

  // The numbers: white text on their dark box in the picture's top-right corner.
  const Rect numbers = plain.layout.numbers;
  ASSERT_GT(numbers.w, 0);
  EXPECT_GE(numbers.x + numbers.w, plain.layout.picture.x + plain.layout.picture.w - 10);
  int64_t white = 0;
  for (int y = numbers.y; y < numbers.y + numbers.h; ++y)
    for (int xx = numbers.x; xx < numbers.x + numbers.w; ++xx)
      white += plain.picture.at(xx, y)[0] > 200 && plain.picture.at(xx, y)[2] > 200;
  EXPECT_GT(white, 100) << "no text in the numbers box";

  // Upright and in place: the picture at zero opacity is the scene frame that was shown.
  toolkit::Image scene;
  std::string error;
  ASSERT_TRUE(toolkit::openScene(640, 360, 30.0)->frameAt(kFrames - 1, (kFrames - 1) / 30.0, scene, &error));
  Picture source{scene.width, scene.height, scene.rgba};
  const Rect pic = bare.layout.picture;
  Difference d = compare(bare.picture, pic, source, -pic.x, -pic.y, bare.layout.numbers, 3);
  EXPECT_LT(d.changed, d.pixels / 200) << "the window does not show the plugin's output of the source (mean "
                                       << d.mean << ")";
  // And the effect draws over it at full opacity.
  d = compare(plain.picture, pic, bare.picture, 0, 0, bounding(plain.layout.numbers, bare.layout.numbers), 24);
  EXPECT_GT(d.changed, d.pixels / 50) << "no graphics of the effect over the source";
}

TEST_F(LiveWindowTest, KeysToggleTheDetectionViewAndThePanelAndSaveTheOutput) {
  Shot plain = play("plain", {});
  Shot detection = play("detection", {"--save-dir", dir.root()}, {"d", "s"});
  Shot hidden = play("hidden", {}, {"h"});
  ASSERT_TRUE(plain.layout.found && detection.layout.found && hidden.layout.found);
  EXPECT_TRUE(said(detection.run, "detection view on")) << detection.run.out;

  // D: the mask and the anchors over the same plugin frame.
  const Rect pic = plain.layout.picture;
  const Rect skip = plain.layout.numbers;
  Difference d =
      compare(detection.picture, pic, plain.picture, 0, 0, bounding(skip, detection.layout.numbers), 8);
  EXPECT_GT(d.changed, d.pixels / 100) << "the detection view looks like the plain view";
  // The mask: the plain picture under the view's translucent cyan (0, 230, 255) at
  // 110/255, pixel for pixel.
  int64_t tinted = 0;
  const double alpha = 110.0 / 255.0, tint[3] = {0.0, 230.0, 255.0};
  for (int y = pic.y; y < pic.y + pic.h; ++y)
    for (int xx = pic.x; xx < pic.x + pic.w; ++xx) {
      const uint8_t *a = detection.picture.at(xx, y), *b = plain.picture.at(xx, y);
      bool match = true;
      for (int c = 0; c < 3; ++c) match = match && std::abs(a[c] - (b[c] * (1 - alpha) + tint[c] * alpha)) <= 4.0;
      tinted += match;
    }
  EXPECT_GT(tinted, 2000) << "no subject mask tint in the detection view";

  // H: no panel, no numbers, and the same output frame, now centred in the window.
  EXPECT_TRUE(said(hidden.run, "panel hidden")) << hidden.run.out;
  EXPECT_FALSE(hidden.layout.panelShown);
  EXPECT_EQ(hidden.layout.numbers.w, 0);
  const int64_t bluePlain = panelBluePixels(plain.picture, panelRect(plain));
  const int64_t blueHidden = panelBluePixels(hidden.picture, panelRect(plain));
  EXPECT_LT(blueHidden * 50, bluePlain) << "panel colours are still there after H";
  const Rect moved = hidden.layout.picture;
  EXPECT_EQ(moved.w, pic.w);
  d = compare(plain.picture, pic, hidden.picture, moved.x - pic.x, moved.y - pic.y, skip, 2);
  EXPECT_LT(d.changed, d.pixels / 1000) << "hiding the panel changed the picture (mean " << d.mean << ")";

  // S: the plugin's output as a PNG, without the window's additions.
  Picture saved;
  ASSERT_TRUE(readPng(dir.path("glyphbox-live-0001.png"), &saved)) << detection.run.out;
  EXPECT_EQ(saved.width, 640);
  EXPECT_EQ(saved.height, 360);
  long long savedFrame = -1;
  for (const std::string& line : detection.run.outLines())
    if (line.find("saved ") != std::string::npos) std::sscanf(line.c_str(), "frame %lld:", &savedFrame);
  ASSERT_GE(savedFrame, 0) << detection.run.out;
  // S saves the output of the frame drawn right after the key.
  const int64_t shown = savedFrame;
  toolkit::Image scene;
  std::string error;
  ASSERT_TRUE(toolkit::openScene(640, 360, 30.0)->frameAt(shown, shown / 30.0, scene, &error));
  Picture source{scene.width, scene.height, scene.rgba};
  // Away from the graphics the output is the source frame of that moment, upright.
  d = compare(saved, Rect{0, 0, 640, 360}, source, 0, 0, Rect{}, 3);
  EXPECT_LT(d.changed, d.pixels / 5) << "the saved PNG is not the output of frame " << shown;
}

TEST_F(LiveWindowTest, SourcesThatCannotBeOpenedFallBackToTheScene) {
  const std::string notMedia = dir.path("notes.txt");
  { std::FILE* f = std::fopen(notMedia.c_str(), "w"); ASSERT_NE(f, nullptr); std::fputs("not a picture\n", f); std::fclose(f); }
  Shot plain = play("plain", {}, {}, 8);
  struct Case {
    std::string input, message;
  };
  const std::vector<Case> cases = {
      {dir.path("missing.mp4"), "missing.mp4' does not exist; playing the scene instead"},
      {notMedia, "notes.txt' is neither an image nor a video FFmpeg can read"},
      {"camera:" + dir.path("no-such-camera"), "cannot open the camera '" + dir.path("no-such-camera") + "'"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].input);
    Shot s = play("case" + std::to_string(i), {cases[i].input}, {}, 8);
    EXPECT_NE(s.run.err.find(cases[i].message), std::string::npos) << s.run.err;
    ASSERT_TRUE(s.layout.found);
    const Rect pic = s.layout.picture;
    Difference d = compare(s.picture, pic, plain.picture, 0, 0, bounding(s.layout.numbers, plain.layout.numbers), 2);
    EXPECT_LT(d.changed, d.pixels / 1000) << "the fallback is not the scene";
  }
}

TEST_F(LiveWindowTest, PlaysAVideoFileInALoop) {
  // Ten frames at 30 fps, each one grey level: the level tells which frame is shown.
  const std::string clip = dir.path("levels.mp4");
  std::string error;
  {
    std::unique_ptr<toolkit::FrameSink> sink = toolkit::openVideoOutput(clip, 64, 36, 30.0, &error);
    ASSERT_TRUE(sink) << error;
    toolkit::Image frame;
    frame.allocate(64, 36);
    for (int i = 0; i < 10; ++i) {
      for (size_t p = 0; p < frame.rgba.size(); p += 4) {
        frame.rgba[p] = frame.rgba[p + 1] = frame.rgba[p + 2] = static_cast<uint8_t>(20 + 20 * i);
        frame.rgba[p + 3] = 255;
      }
      ASSERT_TRUE(sink->write(frame, &error)) << error;
    }
    ASSERT_TRUE(sink->finish(10, &error) && sink->commit(true, &error)) << error;
  }
  // 29 frames: the clip's third pass, at its frame 8.
  Shot s = play("clip", {clip, "--set", "Opacity=0"}, {}, 29);
  ASSERT_TRUE(s.layout.found);
  EXPECT_TRUE(said(s.run, "playing " + clip)) << s.run.out;
  const Rect pic = s.layout.picture;
  const uint8_t* centre = s.picture.at(pic.x + pic.w / 2, pic.y + pic.h / 2);
  EXPECT_NEAR(centre[0], 20 + 20 * 8, 6) << "not the clip's frame 8 in its third pass";
}

TEST_F(LiveWindowTest, PluginFromAFileTakesKeysButHasNoDetectionView) {
  Shot s = play("file-plugin", {"--plugin", GLYPHBOX_PLUGIN_PATH}, {"d", "t", "t", "space"}, 90);
  EXPECT_TRUE(said(s.run, "detection view unavailable")) << s.run.out;
  EXPECT_TRUE(said(s.run, ": tap 1,")) << s.run.out;
  EXPECT_TRUE(said(s.run, ": tap 2,")) << s.run.out;
  EXPECT_TRUE(said(s.run, ": Burst")) << s.run.out;
  EXPECT_GT(panelBluePixels(s.picture, panelRect(s)), 5000);
}

}  // namespace
}  // namespace livetest
