#include "support/scene.h"

#include "fx/hash.h"

namespace testsupport {

SceneFrame movingSubjectFrame(int w, int h, int i, int frames) {
  SceneFrame f;
  f.pixels.resize(static_cast<size_t>(w) * h * 4);
  const int side = h / 4;
  const int travel = w - side;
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
        p[0] = check ? 250 : 190;
        p[1] = check ? 240 : 120;
        p[2] = check ? 220 : 60;
      } else {
        // Static texture: coarse blotches plus fine noise, kept dark.
        const uint32_t coarse = fx::lowbias32(static_cast<uint32_t>((x / 16) * 7919 + (y / 16) * 104729));
        const uint32_t fine = fx::lowbias32(static_cast<uint32_t>(x * 73856093u ^ y * 19349663u));
        const int v = 30 + static_cast<int>(coarse % 40) + static_cast<int>(fine % 8);
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v + 5);
        p[2] = static_cast<uint8_t>(v + 12);
      }
      p[3] = 255;
    }
  return f;
}

}  // namespace testsupport
