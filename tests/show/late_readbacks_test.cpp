// Decoration on a fast subject when the GPU is behind: the plugin's readbacks held
// back by the host for one to three frames (hostkit's LateReadbacks, the plugin's own
// readback path with the driver's answers delayed), fixed and irregular, against
// readbacks that land every frame. Live frames: nothing waits for a readback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "fx/render_mode.h"
#include "hostkit/late_readbacks.h"
#include "support/effect_probe.h"
#include "support/scene.h"

namespace {

using testsupport::EffectRun;

constexpr int W = 640, H = 360;  // 160 x 90 cells of 4 x 4 pixels
constexpr int kSide = 100;
constexpr int kRoomFrames = 60;  // one second of the empty room first
constexpr int kSpeed = 8;         // pixels a frame at 60 fps: two cells, 480 px/s
constexpr int kWalkFrames = 65;

int subjectX(int k) { return 10 + kSpeed * k; }
int subjectY(int k) { return 120 + k / 4; }

// What the anchors did while the subject crossed: the share of its motion the shown
// anchors followed over windows of ten frames, the share of shown anchors that are
// matched (an unmatched one takes no new elements and runs out), and the share of
// matched ones on the subject.
struct Following {
  double followed = 0, truth = 0;
  int shown = 0, matched = 0, onSubject = 0, frames = 0, framesWithAnchors = 0;
  double followShare() const { return truth > 0 ? followed / truth : 0; }
  double matchedShare() const { return shown > 0 ? double(matched) / shown : 0; }
  double onShare() const { return matched > 0 ? double(onSubject) / matched : 0; }
};

class LateReadbacksTest : public testsupport::EffectTest {
 protected:
  // A live frame; then the detector's worker is let finish the job it was handed, as
  // on a machine where the stages keep up. What arrives late here is the GPU's
  // readbacks alone, so the comparison does not move with the machine's load.
  static bool liveFrame(EffectRun& run) {
    const bool ok = run.frame();
    run.fx().analyzer().worker.finish();
    return ok;
  }

  void SetUp() override {
    EffectTest::SetUp();
    fx::setOfflineRendering(false);  // a live show: frames never wait
  }
  void TearDown() override {
    hostkit::fencegate::reset();
    EffectTest::TearDown();
  }

  // Frames from the subject's vanishing (the room alone after it walked) until the last
  // anchor is gone; -1 when some outlive the clip.
  int framesUntilGone(const hostkit::LateReadbacks& mode) {
    hostkit::fencegate::reset();
    host->lateReadbacks = mode;
    const testsupport::TexturedScene scene(W, H, kSide, 7, testsupport::TexturedScene::Room::Stripes);
    EffectRun run(*host, W, H, 60.0);
    if (!run.ok()) return -2;
    for (int i = 0; i < kRoomFrames; ++i) {
      run.input(scene.frame(0, 0, false).pixels);
      liveFrame(run);
    }
    for (int k = 0; k < 40; ++k) {
      run.input(scene.frame(subjectX(k), subjectY(k)).pixels);
      liveFrame(run);
    }
    EXPECT_FALSE(run.fx().analyzer().anchors.empty());
    for (int k = 0; k < 120; ++k) {
      run.input(scene.frame(0, 0, false).pixels);
      liveFrame(run);
      if (run.fx().analyzer().anchors.empty()) return k;
    }
    return -1;
  }

  Following cross(const hostkit::LateReadbacks& mode) {
    hostkit::fencegate::reset();
    host->lateReadbacks = mode;
    const testsupport::TexturedScene scene(W, H, kSide, 7);
    EffectRun run(*host, W, H, 60.0);
    Following f;
    if (!run.ok()) return f;
    for (int i = 0; i < kRoomFrames; ++i) {
      run.input(scene.frame(0, 0, false).pixels);
      liveFrame(run);
    }
    std::map<int, fx::Anchor> tenBefore;  // by id, the anchors of frame k - 10
    std::vector<std::map<int, fx::Anchor>> history;
    for (int k = 0; k < kWalkFrames; ++k) {
      run.input(scene.frame(subjectX(k), subjectY(k)).pixels);
      EXPECT_TRUE(liveFrame(run)) << "frame " << k;
      std::map<int, fx::Anchor> now;
      for (const fx::Anchor& a : run.fx().analyzer().anchors) now[a.id] = a;
      history.push_back(now);
      if (k < 24) continue;  // walked in, the room's own points gone
      ++f.frames;
      f.framesWithAnchors += now.empty() ? 0 : 1;
      // Shown up to the longest hold late (three frames at least), and smoothed: the
      // subject's box of now, grown back along its path by what those frames cover.
      const int hold = std::max(3, mode.irregularSeed ? mode.maxHoldFrames : mode.holdFrames);
      const int lag = hold * kSpeed + 12;
      for (const auto& [id, a] : now) {
        if (!fx::anchorShown(a)) continue;  // the effect draws nothing on it
        ++f.shown;
        if (a.lost > 0) continue;
        ++f.matched;
        f.onSubject += a.x >= subjectX(k) - lag && a.x < subjectX(k) + kSide + 8 && a.y >= subjectY(k) - 12 &&
                       a.y < subjectY(k) + kSide + 12;
      }
      const auto& before = history[static_cast<size_t>(k - 10)];
      const double tx = subjectX(k) - subjectX(k - 10), ty = subjectY(k) - subjectY(k - 10);
      for (const auto& [id, a] : now) {
        auto it = before.find(id);
        if (it == before.end()) continue;
        f.followed += (a.x - it->second.x) * tx + (a.y - it->second.y) * ty;
        f.truth += tx * tx + ty * ty;
      }
    }
    return f;
  }
};

// Measured: one readback a frame follows 0.99 of the motion with 0.99 of the shown
// anchors matched (anchors lost for more than a moment are not shown); held back two
// frames the same; one to three frames, irregular, 0.97-1.00 and 1.00. Predicting each
// point from one frame's step instead of the time since the picture before leaves a
// quarter to a half of the shown anchors unmatched.
TEST_F(LateReadbacksTest, AnchorsFollowAFastSubjectWhenReadbacksArriveLateAndIrregularly) {
  struct Case {
    const char* what;
    hostkit::LateReadbacks mode;
    double tolerance;  // below one readback a frame
  };
  const Case cases[] = {
      {"every readback two frames late", {2, 0, 3}, 0.05},
      {"one to three frames late, irregular", {0, 0x9E3779B9u, 3}, 0.05},
      {"one to three frames late, another pattern", {0, 12345u, 3}, 0.05},
      // Past the ring of four: some readbacks are dropped unread, and the motion the
      // next one brings spans their frames too. Fewer, older pictures: measured 0.92 of
      // the motion followed and 1.00 of the shown anchors matched (a quarter of the
      // motion when the dropped frames' time is left out of it).
      {"one to five frames late, some dropped unread", {0, 777u, 5}, 0.1},
  };
  const Following every = cross({});
  ASSERT_EQ(hostkit::fencegate::heldAnswers(), 0u);
  EXPECT_EQ(every.framesWithAnchors, every.frames) << "frames without an anchor on the subject";
  EXPECT_GE(every.followShare(), 0.95) << "one readback a frame: anchors do not move with the subject";
  EXPECT_GE(every.matchedShare(), 0.95) << "one readback a frame: shown anchors unmatched";
  EXPECT_GE(every.onShare(), 0.95) << "one readback a frame: matched anchors off the subject";
  for (const Case& c : cases) {
    const Following f = cross(c.mode);
    EXPECT_GT(hostkit::fencegate::heldAnswers(), 0u) << c.what << ": the host held nothing back";
    EXPECT_EQ(f.framesWithAnchors, f.frames) << c.what << ": frames without an anchor on the subject";
    EXPECT_GE(f.followShare(), every.followShare() - c.tolerance) << c.what << ": anchors do not move with the subject";
    EXPECT_GE(f.matchedShare(), every.matchedShare() - c.tolerance) << c.what << ": shown anchors unmatched";
    EXPECT_GE(f.onShare(), every.onShare() - c.tolerance) << c.what << ": matched anchors off the subject";
  }
}

// A vanished subject's anchors run out after the same time whether readbacks land
// every frame or late and unevenly: their time unmatched is the pictures' time, not
// the number of updates. Measured: gone 17 frames after it vanished with one readback
// a frame, 19 to 20 when late; counting updates instead, 31 to 32.
TEST_F(LateReadbacksTest, DecorationOfAVanishedSubjectEndsOnTimeWhenReadbacksArriveLate) {
  const int every = framesUntilGone({});
  ASSERT_GE(every, 0) << "anchors outlived the subject";
  for (const hostkit::LateReadbacks mode : {hostkit::LateReadbacks{2, 0, 3}, hostkit::LateReadbacks{0, 0x9E3779B9u, 3},
                                            hostkit::LateReadbacks{0, 12345u, 3}}) {
    const int late = framesUntilGone(mode);
    EXPECT_GE(late, every) << "held back " << mode.holdFrames << " frames, seed " << mode.irregularSeed;
    // Up to three frames of readback delay.
    EXPECT_LE(late, every + 3) << "held back " << mode.holdFrames << " frames, seed " << mode.irregularSeed;
  }
}

}  // namespace
