// Synthetic shots: a room of smooth value noise, one textured rounded box per shot
// moved by a similarity transform (position, turn, scale) that gives the exact
// motion of every subject point, per-frame sensor noise. The built-in scene comes from
// the render tool with its figure's pose as truth.
#include "bench/tracking/footage.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "bench/tracking/noise.h"
#include "fx/hash.h"
#include "tools/common/frames.h"

namespace trackbench {
namespace {

constexpr float kPi = 3.14159265f;

// Sensor noise: -3..3 levels, triangular, new every frame.
int sensorNoise(size_t pixel, uint32_t frameSeed) {
  const uint32_t h = fx::lowbias32(static_cast<uint32_t>(pixel) ^ frameSeed);
  return static_cast<int>(h & 3u) + static_cast<int>((h >> 2) & 3u) - 3;
}

struct Pose {
  float x = 0, y = 0;  // centre, pixels
  float angle = 0;     // radians
  float scale = 1;
};

struct Subject {
  float hx, hy, radius;  // half sizes and corner radius, pixels at scale 1
  uint32_t seed;         // texture
  std::function<Pose(float t)> pose;

  // Subject coordinates of a pixel position.
  void toLocal(const Pose& p, float x, float y, float& lx, float& ly) const {
    const float c = std::cos(p.angle), s = std::sin(p.angle);
    const float dx = (x - p.x) / p.scale, dy = (y - p.y) / p.scale;
    lx = c * dx + s * dy;
    ly = -s * dx + c * dy;
  }
  void toPixel(const Pose& p, float lx, float ly, float& x, float& y) const {
    const float c = std::cos(p.angle), s = std::sin(p.angle);
    x = p.x + p.scale * (c * lx - s * ly);
    y = p.y + p.scale * (s * lx + c * ly);
  }
  // Signed distance in pixels from the outline (negative inside).
  float distance(const Pose& p, float x, float y) const {
    float lx, ly;
    toLocal(p, x, y, lx, ly);
    return boxDistance(lx, ly, hx, hy, radius) * p.scale;
  }
  // Luma of the subject's own texture: noise plus a coarse check, as on clothes.
  float luma(float lx, float ly) const {
    const bool check = ((static_cast<int>(std::floor(lx / 34.0f)) + static_cast<int>(std::floor(ly / 34.0f))) & 1) != 0;
    return 70.0f + 140.0f * texture(lx + 500.0f, ly + 500.0f, seed) + (check ? 35.0f : 0.0f);
  }
};

struct Shot {
  uint32_t roomSeed;
  Subject subject;
  std::vector<uint8_t> room;  // the static background, luma
};

class Synthetic : public Footage {
 public:
  Synthetic(std::string title, int frameCount, int cut, int stillFirst, int stillLast, std::vector<Shot> shotList)
      : title(std::move(title)), count(frameCount), cut(cut), stillA(stillFirst), stillB(stillLast),
        shots(std::move(shotList)) {
    for (Shot& s : shots) {
      s.room.resize(static_cast<size_t>(kWidth) * kHeight);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
          s.room[static_cast<size_t>(y) * kWidth + x] =
              static_cast<uint8_t>(std::lround(40.0f + 95.0f * texture(static_cast<float>(x), static_cast<float>(y), s.roomSeed)));
    }
  }

  const char* name() const override { return title.c_str(); }
  int width() const override { return kWidth; }
  int height() const override { return kHeight; }
  int frames() const override { return count; }
  int cutFrame() const override { return cut; }
  void stillFrames(int& first, int& last) const override {
    first = stillA;
    last = stillB;
  }

  void render(int index, std::vector<uint8_t>& luma) override {
    const Shot& shot = shotAt(index);
    const Pose p = poseAt(index);
    std::vector<float> picture(shot.room.begin(), shot.room.end());
    // The subject over the room, anti-aliased over one pixel, inside its bounding box.
    const float reach = std::hypot(shot.subject.hx, shot.subject.hy) * p.scale + 2.0f;
    const int x0 = std::max(0, static_cast<int>(p.x - reach)), x1 = std::min(kWidth, static_cast<int>(p.x + reach) + 1);
    const int y0 = std::max(0, static_cast<int>(p.y - reach)), y1 = std::min(kHeight, static_cast<int>(p.y + reach) + 1);
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const float px = x + 0.5f, py = y + 0.5f;
        const float cover = std::clamp(0.5f - shot.subject.distance(p, px, py), 0.0f, 1.0f);
        if (cover <= 0.0f) continue;
        float lx, ly;
        shot.subject.toLocal(p, px, py, lx, ly);
        float& v = picture[static_cast<size_t>(y) * kWidth + x];
        v += (shot.subject.luma(lx, ly) - v) * cover;
      }
    }
    const uint32_t frameSeed = fx::lowbias32(0xF00D5EEDu ^ static_cast<uint32_t>(index) * 0x27D4EB2Fu);
    luma.resize(picture.size());
    for (size_t i = 0; i < picture.size(); ++i)
      luma[i] = static_cast<uint8_t>(std::clamp(std::lround(picture[i]) + sensorNoise(i, frameSeed), 0L, 255L));
  }

  bool subjectInView(int index) const override {
    const Subject& s = shotAt(index).subject;
    const Pose p = poseAt(index);
    const float reach = std::min(s.hx, s.hy) * p.scale;  // most of it, not a corner
    return p.x + reach > 0 && p.x - reach < kWidth && p.y + reach > 0 && p.y - reach < kHeight;
  }

  bool onSubject(int index, float x, float y, float margin) const override {
    return shotAt(index).subject.distance(poseAt(index), x, y) <= margin;
  }

  int figureAt(int index, float x, float y) const override {
    if (shotAt(index).subject.distance(poseAt(index), x, y) > 0.0f) return 0;
    return cut >= 0 && index >= cut ? 2 : 1;
  }

  bool motion(int index, float x, float y, float& nx, float& ny) const override {
    if (index <= 0 || index == cut) return false;
    const Subject& s = shotAt(index).subject;
    const Pose before = poseAt(index - 1), after = poseAt(index);
    if (s.distance(before, x, y) > 0.0f) {
      nx = x;  // the room stays put
      ny = y;
      return true;
    }
    float lx, ly;
    s.toLocal(before, x, y, lx, ly);
    s.toPixel(after, lx, ly, nx, ny);
    return true;
  }

 private:
  std::string title;
  int count, cut, stillA, stillB;
  std::vector<Shot> shots;

  const Shot& shotAt(int index) const { return cut >= 0 && index >= cut ? shots[1] : shots[0]; }
  Pose poseAt(int index) const { return shotAt(index).subject.pose(static_cast<float>(index / kFps)); }
};

// The render tool's scene, with the truth taken from its figure's pose and from the
// difference to the empty room (frame 0, before the figure enters).
class BuiltInScene : public Footage {
 public:
  BuiltInScene() : source(toolkit::openScene(kWidth, kHeight, kFps)) {
    toolkit::Image frame;
    source->frameAt(0, 0.0, frame, nullptr);
    empty = frame.rgba;
  }
  const char* name() const override { return "scene"; }
  int width() const override { return kWidth; }
  int height() const override { return kHeight; }
  int frames() const override { return static_cast<int>(source->defaultFrames); }

  void render(int index, std::vector<uint8_t>& luma) override {
    toolkit::Image frame;
    source->frameAt(index, index / kFps, frame, nullptr);
    const size_t n = static_cast<size_t>(kWidth) * kHeight;
    luma.resize(n);
    std::swap(masks[0], masks[1]);
    maskIndex[0] = maskIndex[1];
    inView[0] = inView[1];
    masks[1].assign(n, 0);
    maskIndex[1] = index;
    size_t figure = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = &frame.rgba[i * 4];
      luma[i] = static_cast<uint8_t>(std::lround(0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]));
      int diff = 0;
      for (int c = 0; c < 3; ++c) diff = std::max(diff, std::abs(p[c] - empty[i * 4 + c]));
      masks[1][i] = diff > 10 ? 1 : 0;  // sensor noise stays within 8 between two frames
      figure += masks[1][i];
    }
    inView[1] = figure > 2000;  // a good part of the figure, not a sliver at the edge
  }

  bool subjectInView(int index) const override {
    return index == maskIndex[1] ? inView[1] : index == maskIndex[0] ? inView[0] : false;
  }

  bool onSubject(int index, float x, float y, float margin) const override {
    const std::vector<uint8_t>* m = index == maskIndex[1] ? &masks[1] : index == maskIndex[0] ? &masks[0] : nullptr;
    if (!m || m->empty()) return false;
    const int r = static_cast<int>(margin);
    const int cx = static_cast<int>(x), cy = static_cast<int>(y);
    for (int j = -r; j <= r; j += 2)
      for (int i = -r; i <= r; i += 2) {
        const int px = cx + i, py = cy + j;
        if (px < 0 || py < 0 || px >= kWidth || py >= kHeight || i * i + j * j > r * r) continue;
        if ((*m)[static_cast<size_t>(py) * kWidth + px]) return true;
      }
    return false;
  }

  int figureAt(int index, float x, float y) const override { return onSubject(index, x, y, 0.0f) ? 1 : 0; }

  bool motion(int index, float x, float y, float& nx, float& ny) const override {
    if (index <= 0) return false;
    if (!onSubject(index - 1, x, y, 0.0f)) {
      nx = x;
      ny = y;
      return true;
    }
    const toolkit::ScenePose a = toolkit::scenePose((index - 1) / kFps, kWidth, kHeight);
    const toolkit::ScenePose b = toolkit::scenePose(index / kFps, kWidth, kHeight);
    const float ca = std::cos(a.tilt), sa = std::sin(a.tilt);
    const float dx = (x - a.x) / a.scale, dy = (y - a.y) / a.scale;
    const float lx = ca * dx + sa * dy, ly = -sa * dx + ca * dy;
    if (ly > 95.0f) return false;  // the legs swing on their own
    const float cb = std::cos(b.tilt), sb = std::sin(b.tilt);
    nx = b.x + b.scale * (cb * lx - sb * ly);
    ny = b.y + b.scale * (sb * lx + cb * ly);
    return true;
  }

 private:
  std::unique_ptr<toolkit::FrameSource> source;
  std::vector<uint8_t> empty;
  std::vector<uint8_t> masks[2];
  int maskIndex[2] = {-1, -1};
  bool inView[2] = {false, false};
};

Subject walker(uint32_t seed, std::function<Pose(float)> pose) { return {90.0f, 180.0f, 45.0f, seed, std::move(pose)}; }

}  // namespace

const char* clipName(Clip clip) {
  static const char* const names[] = {"walk", "turn", "stop", "cut", "scene", "crowd", "similarcut", "held"};
  const int i = static_cast<int>(clip);
  return i >= 0 && i < static_cast<int>(Clip::Count) ? names[i] : "?";
}

std::unique_ptr<Footage> makeFootage(Clip clip, std::string* why) {
  switch (clip) {
    case Clip::Walk:
      // Walks in from the left and across at 240 px/s, bobbing and swaying.
      return std::make_unique<Synthetic>("walk", 180, -1, -1, -1,
                                         std::vector<Shot>{{0xA11CEu, walker(0x5EED1u, [](float t) {
                                                              return Pose{-110.0f + 240.0f * t,
                                                                          400.0f + 10.0f * std::sin(2 * kPi * 1.8f * t),
                                                                          0.04f * std::sin(2 * kPi * 0.9f * t), 1.0f};
                                                            }), {}}});
    case Clip::Turn:
      // An object raised into view, then turned (up to 31 degrees) and brought nearer
      // and farther (scale 0.78 to 1.22) while it drifts.
      return std::make_unique<Synthetic>(
          "turn", 180, -1, -1, -1,
          std::vector<Shot>{{0xB0B0u,
                             Subject{120.0f, 120.0f, 25.0f, 0x5EED2u,
                                     [](float t) {
                                       const float rise = 520.0f * (1.0f - smoothstep01(t / 1.2f));
                                       return Pose{640.0f + 140.0f * std::sin(2 * kPi * 0.15f * t),
                                                   360.0f + rise + 35.0f * std::sin(2 * kPi * 0.23f * t),
                                                   0.55f * std::sin(2 * kPi * 0.2f * t),
                                                   1.0f + 0.22f * std::sin(2 * kPi * 0.13f * t)};
                                     }},
                             {}}});
    case Clip::Stop:
      // Walks in, stands still for four seconds (longer than the background needs to
      // learn it), then walks on.
      return std::make_unique<Synthetic>("stop", 240, -1, 91, 210,
                                         std::vector<Shot>{{0xC0FFEEu, walker(0x5EED3u, [](float t) {
                                                              const float x = t < 3.0f   ? -110.0f + 200.0f * t
                                                                              : t < 7.0f ? 490.0f
                                                                                         : 490.0f + 200.0f * (t - 7.0f);
                                                              return Pose{x, 390.0f, 0.0f, 1.0f};
                                                            }), {}}});
    case Clip::Cut:
      // One walker for three seconds, then a cut to another room with another subject
      // already in view, walking the other way.
      return std::make_unique<Synthetic>(
          "cut", 180, 90, -1, -1,
          std::vector<Shot>{{0xD00Du, walker(0x5EED4u, [](float t) {
                               return Pose{150.0f + 220.0f * t, 380.0f, 0.0f, 1.0f};
                             }), {}},
                            {0xE66u, Subject{110.0f, 150.0f, 30.0f, 0x5EED5u, [](float t) {
                                               return Pose{1150.0f - 200.0f * (t - 3.0f),
                                                           330.0f + 10.0f * std::sin(2 * kPi * 1.5f * t),
                                                           0.1f * std::sin(2 * kPi * 0.4f * t), 1.0f};
                                             }}, {}}});
    case Clip::Scene: return std::make_unique<BuiltInScene>();
    default: return makeFilmedFootage(clip, why);
  }
}

}  // namespace trackbench
