// The built-in scene: a patterned figure walks across a textured, lightly noisy room
// and leaves it again, so that subject points appear, are followed and disappear.
// A pure function of the frame number and the size; all noise comes from lowbias32.
#include <algorithm>
#include <cmath>

#include "fx/hash.h"
#include "tools/common/frames.h"

namespace toolkit {
namespace {

constexpr double kSceneSeconds = 6.0;
constexpr uint32_t kSeed = 0x5CE7E5EDu;

float smoothstep(float e0, float e1, float x) {
  float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// Value noise on an integer lattice, in [0, 1).
float latticeNoise(float x, float y, uint32_t seed) {
  int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
  float fx = x - xi, fy = y - yi;
  auto at = [&](int ix, int iy) {
    return fx::unit24(fx::lowbias32(static_cast<uint32_t>(ix) * 0x9E3779B1u ^ static_cast<uint32_t>(iy) * 0x85EBCA77u ^ seed));
  };
  float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  float a = at(xi, yi) + (at(xi + 1, yi) - at(xi, yi)) * sx;
  float b = at(xi, yi + 1) + (at(xi + 1, yi + 1) - at(xi, yi + 1)) * sx;
  return a + (b - a) * sy;
}

// Signed distance to a box of half size (hx, hy) with corner radius r, centred at 0.
float boxDistance(float x, float y, float hx, float hy, float r) {
  float qx = std::fabs(x) - hx + r, qy = std::fabs(y) - hy + r;
  float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
}

struct Rgb {
  float r, g, b;
};

Rgb mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

class Scene : public FrameSource {
 public:
  Scene(int w, int h, double rate, bool keyed) : keyed(keyed) {
    width = w;
    height = h;
    fps = rate;
    defaultFrames = static_cast<int64_t>(std::lround(kSceneSeconds * rate));
    if (!keyed) buildRoom();
  }

  bool frameAt(int64_t index, double t, Image& out, std::string*) override {
    out.allocate(width, height);
    if (keyed) {
      drawFigure(out, static_cast<float>(t));
      return true;
    }
    // The room plus a little sensor noise that changes every frame.
    const uint32_t frameSeed = fx::lowbias32(kSeed ^ static_cast<uint32_t>(index) * 0x27D4EB2Fu);
    for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i) {
      int noise = static_cast<int>(fx::lowbias32(static_cast<uint32_t>(i) ^ frameSeed) & 7u) - 4;
      for (int c = 0; c < 3; ++c) out.rgba[i * 4 + c] = static_cast<uint8_t>(std::clamp(room[i * 3 + c] + noise, 0, 255));
      out.rgba[i * 4 + 3] = 255;
    }
    drawFigure(out, static_cast<float>(t));
    return true;
  }

  std::string describe() const override { return keyed ? "built-in scene, keyed" : "built-in scene"; }

 private:
  bool keyed;
  std::vector<int> room;  // width x height x 3, 0..255

  // Dark wall with a soft texture, a floor with a tile grid, a few fixed posters.
  void buildRoom() {
    room.assign(static_cast<size_t>(width) * height * 3, 0);
    const float s = height / 720.0f;
    const float floorY = 0.72f * height;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        float fx = x / s, fy = y / s;
        float n = 0.65f * latticeNoise(fx / 90.0f, fy / 90.0f, kSeed) + 0.35f * latticeNoise(fx / 23.0f, fy / 23.0f, kSeed + 1);
        Rgb c;
        if (y < floorY) {
          c = mix(Rgb{0.11f, 0.13f, 0.18f}, Rgb{0.19f, 0.20f, 0.24f}, y / floorY);
          c = mix(c, Rgb{0.26f, 0.25f, 0.27f}, 0.45f * n);
        } else {
          float depth = (y - floorY) / (height - floorY);
          c = mix(Rgb{0.22f, 0.19f, 0.17f}, Rgb{0.30f, 0.25f, 0.21f}, depth);
          c = mix(c, Rgb{0.36f, 0.31f, 0.26f}, 0.4f * n);
          // Tile joints converge toward the horizon.
          float u = (x - 0.5f * width) / (0.3f + 0.7f * depth) / (110.0f * s);
          float v = std::pow(depth, 0.6f) * 7.0f;
          float line = std::min(std::fabs(u - std::round(u)), std::fabs(v - std::round(v)));
          c = mix(c, Rgb{0.12f, 0.10f, 0.09f}, 1.0f - smoothstep(0.015f, 0.05f, line));
        }
        // Two posters on the wall: static detail a motion detector must ignore.
        float d1 = boxDistance(x - 0.18f * width, y - 0.30f * height, 70 * s, 95 * s, 6 * s);
        float d2 = boxDistance(x - 0.80f * width, y - 0.26f * height, 110 * s, 60 * s, 6 * s);
        if (d1 < 0.5f) c = mix(c, mix(Rgb{0.30f, 0.22f, 0.34f}, Rgb{0.42f, 0.30f, 0.28f}, n), std::min(1.0f, 0.5f - d1));
        if (d2 < 0.5f) c = mix(c, mix(Rgb{0.20f, 0.30f, 0.30f}, Rgb{0.27f, 0.36f, 0.26f}, n), std::min(1.0f, 0.5f - d2));
        int* p = &room[(static_cast<size_t>(y) * width + x) * 3];
        p[0] = static_cast<int>(c.r * 255 + 0.5f);
        p[1] = static_cast<int>(c.g * 255 + 0.5f);
        p[2] = static_cast<int>(c.b * 255 + 0.5f);
      }
    }
  }

  // A bright figure with a checked body, a head with eyes and two legs that step.
  // It enters from the left at about 0.4 s and is gone on the right by about 4.8 s.
  void drawFigure(Image& out, float t) {
    const ScenePose pose = scenePose(t, width, height);
    const float s = pose.scale, cx = pose.x, cy = pose.y;
    const float step = t * 5.5f;
    const float ct = std::cos(pose.tilt), st = std::sin(pose.tilt);
    const float extent = 260.0f * s;
    int x0 = std::max(0, static_cast<int>(cx - extent)), x1 = std::min(width, static_cast<int>(cx + extent));
    int y0 = std::max(0, static_cast<int>(cy - extent)), y1 = std::min(height, static_cast<int>(cy + extent));
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        // Figure coordinates in 720p pixels, turned with the tilt.
        float dx = (x + 0.5f - cx) / s, dy = (y + 0.5f - cy) / s;
        float lx = ct * dx + st * dy, ly = -st * dx + ct * dy;
        float aa = 1.0f / s;  // one output pixel in figure units
        Rgb c{0, 0, 0};
        float cover = 0;
        auto layer = [&](float d, Rgb col) {
          float a = std::clamp(0.5f - d / aa, 0.0f, 1.0f);
          c = mix(c, col, a);
          cover = cover + (1 - cover) * a;
        };
        // Legs swing in opposite phase.
        float swing = 26.0f * std::sin(step);
        layer(boxDistance(lx + 34 + swing * (ly - 110) / 120, ly - 175, 17, 70, 8), Rgb{0.16f, 0.18f, 0.42f});
        layer(boxDistance(lx - 34 - swing * (ly - 110) / 120, ly - 175, 17, 70, 8), Rgb{0.16f, 0.18f, 0.42f});
        // Body: orange with a dark checker that gives the tracker corners.
        float body = boxDistance(lx, ly, 78, 120, 18);
        float checker = ((static_cast<int>(std::floor(lx / 26)) + static_cast<int>(std::floor(ly / 26))) & 1) ? 1.0f : 0.0f;
        layer(body, mix(Rgb{0.98f, 0.55f, 0.12f}, Rgb{0.45f, 0.16f, 0.05f}, 0.75f * checker));
        layer(boxDistance(lx, ly - 40, 50, 10, 4), Rgb{0.95f, 0.95f, 0.90f});  // belt
        // Head with two eyes.
        float head = std::sqrt(lx * lx + (ly + 178) * (ly + 178)) - 58;
        layer(head, Rgb{0.96f, 0.94f, 0.88f});
        layer(std::sqrt((lx - 20) * (lx - 20) + (ly + 188) * (ly + 188)) - 9, Rgb{0.05f, 0.05f, 0.08f});
        layer(std::sqrt((lx + 20) * (lx + 20) + (ly + 188) * (ly + 188)) - 9, Rgb{0.05f, 0.05f, 0.08f});
        if (cover <= 0) continue;
        uint8_t* p = &out.rgba[(static_cast<size_t>(y) * width + x) * 4];
        float rgb[3] = {c.r, c.g, c.b};
        for (int k = 0; k < 3; ++k) {
          // c is already weighted by coverage through the layers: blend it over the room.
          float v = rgb[k] * 255.0f + p[k] * (1 - cover);
          p[k] = static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
        }
        // Over a transparent room the coverage is the alpha; the opaque room keeps 255.
        if (keyed) p[3] = static_cast<uint8_t>(std::clamp(cover * 255.0f + 0.5f, 0.0f, 255.0f));
      }
    }
  }
};

}  // namespace

ScenePose scenePose(double time, int width, int height) {
  const float t = static_cast<float>(time);
  ScenePose pose;
  pose.scale = height / 720.0f;
  const float travel = std::clamp((t - 0.4f) / 4.4f, 0.0f, 1.0f);
  pose.x = (-0.2f + 1.4f * travel) * width;
  const float step = t * 5.5f;
  pose.y = 0.50f * height - std::fabs(std::sin(step)) * 14.0f * pose.scale;
  pose.tilt = 0.10f * std::sin(step * 0.5f);
  return pose;
}

std::unique_ptr<FrameSource> openScene(int width, int height, double fps, bool keyed) {
  return std::make_unique<Scene>(width > 0 ? width : 1280, height > 0 ? height : 720, fps > 0 ? fps : 30.0, keyed);
}

}  // namespace toolkit
