// The detector's four-lane loops (SSE2: every x86-64 build) and the plain loops beside
// them must give the same results to the bit, so that a machine without those
// registers sees the same anchors, and so that the plain loops, which x86-64 builds
// never run, stay right. Two VisionCores take the same clips through every CPU stage,
// one with `simd` off, and are compared field for field after each frame: grids whose
// rows end in a part register, every detect rule, anchors on the subject and
// everywhere, a black frame and a cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fx/vision/vision_core.h"
#include "support/scene.h"

using fx::DetectConfig;
using fx::VisionCore;

namespace {

using testsupport::valueNoise;

struct Clip {
  int gridW, gridH;
  fx::DetectMode mode;
  bool onSubject;
};

// Frame f of a clip: a textured room with a textured subject moving across it; frame 14
// is black and frame 26 begins another shot. The A byte keys the subject out of the
// room, the C byte marks its colour.
void showFrame(VisionCore& core, const Clip& clip, int f) {
  const int w = clip.gridW, h = clip.gridH;
  core.gridW = w;
  core.gridH = h;
  core.frameW = w * 8;
  core.frameH = h * 8;
  core.cells.assign(static_cast<size_t>(w) * h * 4, 0);
  if (f == 14) return;
  const uint32_t shot = f < 26 ? 11u : 29u;
  const float sx = 10.0f + 1.3f * static_cast<float>(f), sy = 8.0f + 0.45f * static_cast<float>(f);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool on = x >= sx && x < sx + w / 3 && y >= sy && y < sy + h / 2;
      const float room = 40 + 70 * valueNoise(x, y, 7, shot) + 25 * valueNoise(x, y, 3, shot + 1);
      const float subject = 90 + 120 * valueNoise(x - sx, y - sy, 5, shot + 2) + 30 * valueNoise(x - sx, y - sy, 2, shot + 3);
      uint8_t* c = &core.cells[(static_cast<size_t>(y) * w + x) * 4];
      c[0] = static_cast<uint8_t>(std::clamp(std::lround(on ? subject : room), 0L, 255L));
      c[1] = on ? 255 : 0;
      c[3] = static_cast<uint8_t>(on ? 200 + (x + y) % 50 : (x * 7 + y * 3) % 40);
    }
  }
}

void stages(VisionCore& core, const Clip& clip, int f) {
  DetectConfig cfg;
  cfg.mode = clip.mode;
  cfg.anchorsOnSubject = clip.onSubject;
  core.time = f / 30.0;
  testsupport::runStages(core, cfg, 1.0f / 30.0f);
}

template <typename T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The first field of the two cores that differs, or "" when none does.
std::string firstDifference(const VisionCore& a, const VisionCore& b) {
  if (!sameBits(a.mask, b.mask)) return "mask";
  if (!sameBits(a.coverage, b.coverage)) return "coverage";
  if (!sameBits(a.background, b.background)) return "background";
  if (!sameBits(a.held, b.held)) return "held cells";
  if (!sameBits(a.firstPictureLeft, b.firstPictureLeft)) return "ghost birthplaces";
  if (!sameBits(a.response, b.response)) return "corner response";
  if (!sameBits(a.showedBackground, b.showedBackground)) return "background of the picture followed from";
  if (a.motions.size() != b.motions.size()) return "motion count";
  for (size_t i = 0; i < a.motions.size(); ++i) {
    const fx::PointMotion &p = a.motions[i], &q = b.motions[i];
    if (!sameBits(p.u, q.u) || !sameBits(p.v, q.v) || !sameBits(p.du, q.du) || !sameBits(p.dv, q.dv) ||
        !sameBits(p.strength, q.strength) || p.state != q.state)
      return "motion " + std::to_string(i);
  }
  for (int k = 0; k < 2; ++k) {
    const fx::LumaLevel &p = a.previousLevels[k], &q = b.previousLevels[k];
    const std::string level = "pyramid level " + std::to_string(k);
    if (!sameBits(p.luma, q.luma)) return level + " luma";
    if (!sameBits(p.gradX, q.gradX) || !sameBits(p.gradY, q.gradY)) return level + " gradients";
    if (!sameBits(p.weight, q.weight)) return level + " weights";
  }
  if (a.anchors.size() != b.anchors.size()) return "anchor count";
  for (size_t i = 0; i < a.anchors.size(); ++i) {
    const fx::Anchor &p = a.anchors[i], &q = b.anchors[i];
    if (p.id != q.id || !sameBits(p.x, q.x) || !sameBits(p.y, q.y) || !sameBits(p.vx, q.vx) ||
        !sameBits(p.vy, q.vy) || !sameBits(p.lost, q.lost) || !sameBits(p.age, q.age))
      return "anchor " + std::to_string(p.id);
    const fx::AnchorTrack &s = a.tracks[i], &t = b.tracks[i];
    if (!sameBits(s.fx, t.fx) || !sameBits(s.fy, t.fy) || !sameBits(s.fvx, t.fvx) || !sameBits(s.fvy, t.fvy) ||
        !sameBits(s.bx, t.bx) || !sameBits(s.by, t.by) || !sameBits(s.holding, t.holding) ||
        !sameBits(s.offSubject, t.offSubject) || !sameBits(s.settled, t.settled) || s.firstPicture != t.firstPicture)
      return "track of anchor " + std::to_string(p.id);
  }
  return "";
}

TEST(SimdKernels, FourLaneAndPlainLoopsGiveTheSameDetectorToTheBit) {
  using fx::DetectMode;
  std::vector<Clip> clips;
  for (const auto& grid : {std::pair<int, int>{160, 90}, std::pair<int, int>{157, 83}})
    for (DetectMode mode : {DetectMode::Auto, DetectMode::Motion, DetectMode::Bright, DetectMode::Dark,
                            DetectMode::AlphaKeyed, DetectMode::Color, DetectMode::Edges})
      for (bool onSubject : {true, false}) clips.push_back({grid.first, grid.second, mode, onSubject});
  size_t anchorsSeen = 0;
  for (const Clip& clip : clips) {
    SCOPED_TRACE(testing::Message() << clip.gridW << "x" << clip.gridH << ", detect " << static_cast<int>(clip.mode)
                                    << (clip.onSubject ? ", anchors on the subject" : ", anchors everywhere"));
    VisionCore lanes, plain;
    plain.simd = false;
    for (int f = 0; f < 36; ++f) {
      showFrame(lanes, clip, f);
      showFrame(plain, clip, f);
      stages(lanes, clip, f);
      stages(plain, clip, f);
      const std::string differs = firstDifference(lanes, plain);
      ASSERT_EQ(differs, "") << "frame " << f;
      anchorsSeen += lanes.anchors.size();
    }
  }
  EXPECT_GT(anchorsSeen, 10000u) << "the clips made few anchors: the comparison shows little";
}

}  // namespace
