// Detection end to end on llvmpipe: once the background has settled, a bright disc
// crosses a static striped background from left to right, uploaded frame by frame; the
// anchors must follow it, keep their ids and run out shortly after it has gone.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "fx/render_mode.h"
#include "fx/vision/vision_analyzer.h"
#include "support/gl_test.h"

using testsupport::GlTest;

namespace {

constexpr int kW = 640, kH = 360;
constexpr float kRadius = 40;
constexpr int kEnterFrame = 120;  // two seconds of background first
constexpr int kLeaveFrame = 360;  // the first frame with the disc wholly past the right edge
constexpr float kDt = 1.0f / 60;

float discX(int f) { return -kRadius + 3.0f * (f - kEnterFrame); }
float discY(int f) { return 180.0f + 20.0f * std::sin(f * 0.05f); }

// Vertical stripes, 16 px of 40 then 16 px of 90: texture without corners, so once the
// disc is gone nothing in the picture can hold an anchor.
void drawFrame(std::vector<uint8_t>& rgba, int f) {
  const bool present = f >= kEnterFrame && f < kLeaveFrame;
  for (int y = 0; y < kH; ++y) {
    const int glRow = kH - 1 - y;  // GL row 0 is the bottom of the picture
    for (int x = 0; x < kW; ++x) {
      uint8_t v = (x / 16) % 2 ? 90 : 40;
      if (present && std::hypot(x + 0.5f - discX(f), y + 0.5f - discY(f)) < kRadius) v = 240;
      uint8_t* p = &rgba[(static_cast<size_t>(glRow) * kW + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
}

struct Trace {
  std::vector<std::vector<fx::Anchor>> frames;
};

Trace runScene(int frames) {
  Trace trace;
  fx::setOfflineRendering(true);  // each frame's stages have run when analyze returns
  fx::VisionAnalyzer analyzer;
  EXPECT_TRUE(analyzer.init());
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  std::vector<uint8_t> rgba(static_cast<size_t>(kW) * kH * 4);
  fx::DetectConfig cfg;  // the effect's defaults: Auto, threshold 0.45, smoothing 0.55
  for (int f = 0; f < frames; ++f) {
    drawFrame(rgba, f);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    analyzer.analyze(tex, kW, kH, kW, kH, f * static_cast<double>(kDt), kDt, cfg);
    trace.frames.push_back(analyzer.anchors);
  }
  glDeleteTextures(1, &tex);
  analyzer.release();
  fx::setOfflineRendering(false);
  return trace;
}

}  // namespace

TEST_F(GlTest, AnchorsFollowAMovingSubjectAndLeaveWithIt) {
  const int frames = kLeaveFrame + 40;
  const Trace trace = runScene(frames);

  for (int f = 0; f < kEnterFrame; ++f) ASSERT_TRUE(trace.frames[f].empty()) << "frame " << f;

  // Following: from the eighth frame after it entered, every matched anchor lies on the
  // disc (the mask grows by one cell of 4 px; smoothing lags a few pixels). New points
  // go only inside the mask's grown ring, so the sliver at the edge fills a few frames
  // after it shows.
  for (int f = kEnterFrame + 8; f < kLeaveFrame - 5; ++f) {
    const auto& anchors = trace.frames[f];
    ASSERT_GE(anchors.size(), 10u) << "frame " << f;
    int matched = 0;
    for (const fx::Anchor& a : anchors) {
      if (a.lost > 0) continue;
      ++matched;
      const float d = std::hypot(a.x - discX(f), a.y - discY(f));
      EXPECT_LT(d, kRadius + 12) << "frame " << f << " anchor " << a.id;
    }
    // Matched means followed on the mask this update; the plain disc gives its edge
    // anchors a hard time, so three in five.
    const bool wholeDisc = discX(f) - kRadius >= 0 && discX(f) + kRadius <= kW;
    if (wholeDisc) {
      EXPECT_GE(matched * 5, static_cast<int>(anchors.size()) * 3) << "frame " << f;
    }
  }

  // Identity: seven in ten anchors alive at one moment are still there half a
  // second later.
  for (int f = kEnterFrame + 20; f + 30 < kLeaveFrame - 20; f += 10) {
    std::set<int> later;
    for (const fx::Anchor& a : trace.frames[f + 30]) later.insert(a.id);
    int kept = 0;
    for (const fx::Anchor& a : trace.frames[f]) kept += later.count(a.id) ? 1 : 0;
    EXPECT_GE(kept * 10, static_cast<int>(trace.frames[f].size()) * 7) << "frames " << f << " to " << f + 30;
  }

  // Leaving: all gone within about 0.35 s (0.3 s unmatched plus readback latency).
  int gone = -1;
  for (int f = kLeaveFrame; f < frames; ++f) {
    if (trace.frames[f].empty()) {
      gone = f;
      break;
    }
  }
  ASSERT_GE(gone, 0) << "anchors outlived the subject";
  EXPECT_LE((gone - kLeaveFrame) * kDt, 0.37f);
  EXPECT_GE((gone - kLeaveFrame) * kDt, 0.15f) << "anchors linger while unmatched";
  for (int f = gone; f < frames; ++f) EXPECT_TRUE(trace.frames[f].empty()) << "frame " << f;

  // The same frames give the same anchors.
  const Trace again = runScene(kEnterFrame + 60);
  for (int f = kEnterFrame; f < kEnterFrame + 60; ++f) {
    ASSERT_EQ(again.frames[f].size(), trace.frames[f].size()) << "frame " << f;
    for (size_t i = 0; i < again.frames[f].size(); ++i) {
      EXPECT_EQ(again.frames[f][i].id, trace.frames[f][i].id);
      EXPECT_EQ(again.frames[f][i].x, trace.frames[f][i].x);
      EXPECT_EQ(again.frames[f][i].y, trace.frames[f][i].y);
    }
  }
}
