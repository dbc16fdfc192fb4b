// The generated test clips (see scene.h): the moving square, value noise from
// lowbias32, and the textured room and subject.
#include "support/scene.h"

#include <algorithm>
#include <cmath>

#include "fx/hash.h"
#include "fx/vision/cpu_reference.h"

namespace testsupport {

SceneFrame movingSubjectFrame(int w, int h, int i, int frames) {
  SceneFrame f;
  f.pixels.resize(static_cast<size_t>(w) * h * 4);
  const int side = h / 4;
  const int travel = w - side;
  // For 160 x 120 and 5 frames, side is 30 and travel 130, so X0 runs 0, 32, 65, 97, 130 and the
  // last frame touches the right edge. A clip of one frame stays at 0, which avoids dividing by
  // zero.
  f.subjectX0 = frames > 1 ? travel * i / (frames - 1) : 0;
  f.subjectY0 = (h - side) / 2;
  f.subjectX1 = f.subjectX0 + side;
  f.subjectY1 = f.subjectY0 + side;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &f.pixels[(static_cast<size_t>(y) * w + x) * 4];
      const bool inSubject = x >= f.subjectX0 && x < f.subjectX1 && y >= f.subjectY0 && y < f.subjectY1;
      if (inSubject) {
        // A bright, checkered subject: corners for the tracker inside it.
        const bool check = ((x - f.subjectX0) / 6 + (y - f.subjectY0) / 6) % 2 == 0;
        // The 6 px squares are counted from the subject's own corner, so the pattern travels with
        // it.
        p[0] = check ? 250 : 190;
        p[1] = check ? 240 : 120;
        p[2] = check ? 220 : 60;
      } else {
        // Static texture: coarse blotches plus fine noise, kept dark.
        const uint32_t coarse = fx::lowbias32(static_cast<uint32_t>((x / 16) * 7919 + (y / 16) * 104729));
        const uint32_t fine = fx::lowbias32(static_cast<uint32_t>(x * 73856093u ^ y * 19349663u));
        // v lies between 30 and 76, so even blue, at most 88, fits a byte.
        const int v = 30 + static_cast<int>(coarse % 40) + static_cast<int>(fine % 8);
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v + 5);
        p[2] = static_cast<uint8_t>(v + 12);
      }
      p[3] = 255;
    }
  return f;
}

// Hashes the four lattice points around (x, y) and blends them, first along x and then along y.
// With scale 24, x = 30 lies a quarter of the way from lattice column 1 to column 2.
float valueNoise(float x, float y, float scale, uint32_t seed) {
  const float fx0 = std::floor(x / scale), fy0 = std::floor(y / scale);
  const float tx = x / scale - fx0, ty = y / scale - fy0;
  auto at = [&](float ix, float iy) {
    return fx::unit24(fx::lowbias32(static_cast<uint32_t>(static_cast<int>(ix) * 7919 + static_cast<int>(iy) * 104729) ^ seed));
  };
  // Smoothstep weights have zero slope at the lattice points, so no creases show there; a quarter
  // of the way gives 0.156.
  const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  const float a = at(fx0, fy0) + (at(fx0 + 1, fy0) - at(fx0, fy0)) * sx;
  const float b = at(fx0, fy0 + 1) + (at(fx0 + 1, fy0 + 1) - at(fx0, fy0 + 1)) * sx;
  return a + (b - a) * sy;
}

TexturedScene::TexturedScene(int w, int h, int subjectSide, uint32_t seed, Room kind)
    : width(w), height(h), side(subjectSide), room(static_cast<size_t>(w) * h), subject(static_cast<size_t>(subjectSide) * subjectSide) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      room[static_cast<size_t>(y) * w + x] =
          kind == Room::Stripes ? ((x / 16) % 2 ? 90 : 40)
                                : static_cast<uint8_t>(30 + 60 * valueNoise(x, y, 24, seed) + 20 * valueNoise(x, y, 9, seed + 1));
  // The subject's levels stay within 80 to 240 and the noise room's within 30 to 110, so no cast
  // overflows. Each of the four noise layers has its own seed offset.
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      subject[static_cast<size_t>(y) * side + x] =
          static_cast<uint8_t>(80 + 110 * valueNoise(x, y, 14, seed + 2) + 50 * valueNoise(x, y, 6, seed + 3));
}

SceneFrame TexturedScene::frame(int sx, int sy, bool present) const {
  if (present) return pannedFrame(0, 0, sx, sy);
  SceneFrame f = pannedFrame(0, 0, -2 * width - side, 0);  // the subject far outside
  // An absent subject is reported as an empty box, not as the far-off position used to hide it.
  f.subjectX0 = f.subjectY0 = f.subjectX1 = f.subjectY1 = 0;
  return f;
}

SceneFrame TexturedScene::pannedFrame(int dx, int dy, int sx, int sy) const {
  SceneFrame f;
  f.pixels.resize(static_cast<size_t>(width) * height * 4);
  f.subjectX0 = sx;
  f.subjectY0 = sy;
  f.subjectX1 = sx + side;
  f.subjectY1 = sy + side;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t v;
      // The subject is placed in frame coordinates, so a pan does not move it; parts beyond an
      // edge are not drawn, though the box still includes them.
      if (x >= sx && x < sx + side && y >= sy && y < sy + side) {
        v = subject[static_cast<size_t>(y - sy) * side + (x - sx)];
      } else {
        // With dx = 5, frame columns 0 to 5 all show room column 0.
        const int rx = std::clamp(x - dx, 0, width - 1), ry = std::clamp(y - dy, 0, height - 1);
        v = room[static_cast<size_t>(ry) * width + rx];
      }
      uint8_t* p = &f.pixels[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  return f;
}

void feedGreyPicture(fx::VisionCore& core, const std::vector<uint8_t>& luma, int inputW, int inputH, int frameW,
                     int frameH, double time, bool withPatches) {
  fx::analysisGridSize(frameW, frameH, core.gridW, core.gridH);
  core.frameW = frameW;
  core.frameH = frameH;
  core.cells.resize(static_cast<size_t>(core.gridW) * core.gridH * 4);
  fx::gridFromLuma(luma.data(), inputW, inputH, core.gridW, core.gridH, core.cells.data());
  core.time = core.pictureTime = time;
  core.patches.clear();
  if (!withPatches) return;
  core.patches.frameW = frameW;
  core.patches.frameH = frameH;
  fx::planPatches(core.patchSeeds, core.seedTime, time, frameW, frameH, inputW, inputH, core.patches.requests);
  fx::gatherPatches(luma.data(), inputW, inputH, core.patches);
}

void runStages(fx::VisionCore& core, const fx::DetectConfig& config, float dt) {
  core.config = config;
  core.updateBackground(core.time);
  core.buildMask(config);
  core.updateAnchors(dt);
}

}  // namespace testsupport
