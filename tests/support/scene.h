// A generated test clip: a bright square subject moving across a static, textured,
// darker background. Deterministic (hash-based texture), premultiplied RGBA8 with row 0
// at the top, as hostkit::InputTexture takes it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fx/vision/vision_core.h"

namespace testsupport {

struct SceneFrame {
  std::vector<uint8_t> pixels;
  int subjectX0, subjectY0, subjectX1, subjectY1;  // the subject's box in pixels
};

// Frame i of a clip of w x h: the subject (a quarter of the height) moves from the left
// edge to the right over `frames` frames, at mid height.
SceneFrame movingSubjectFrame(int w, int h, int i, int frames);

// Smooth value noise, `scale` pixels per lattice step, in [0, 1); equal seeds give
// equal noise.
float valueNoise(float x, float y, float scale, uint32_t seed);

// A room and a subject of smooth value noise, grey, fixed by a seed: texture without a
// period, so a tracker that lands a step off finds no second place that looks alike.
// The room may instead be vertical stripes (16 px of 40 then 16 px of 90): texture
// without corners, where no point can be followed once the subject is gone.
class TexturedScene {
 public:
  enum class Room { Noise, Stripes };
  TexturedScene(int width, int height, int subjectSide, uint32_t seed, Room room = Room::Noise);
  // The room with the subject's top-left corner at (x, y) pixels (it may reach past an
  // edge); the room alone when present is false.
  SceneFrame frame(int x, int y, bool present = true) const;
  // The same with the whole room moved by (dx, dy) pixels, as a camera pan shows it:
  // the room's pixel at (x, y) comes from (x - dx, y - dy), edges repeated.
  SceneFrame pannedFrame(int dx, int dy, int x, int y) const;

  int width, height, side;

 private:
  std::vector<uint8_t> room, subject;  // grey levels
};

// Hands the detector's CPU stages a grey picture (inputW x inputH luma bytes, rows from
// the top) of a frameW x frameH frame at `time`, as the GPU passes read it back: the
// grid and, with patches, the input's pixels around each anchor, planned from the seeds
// the stages left, as the analyser plans them offline. Sets the grid, frame size, clock
// and picture clock; runs no stage.
void feedGreyPicture(fx::VisionCore& core, const std::vector<uint8_t>& luma, int inputW, int inputH, int frameW,
                     int frameH, double time, bool withPatches);

// The detector's three CPU stages on the picture the core holds, at its clock
// (core.time), with these settings; dt: the frame's step, seconds.
void runStages(fx::VisionCore& core, const fx::DetectConfig& config, float dt);

// The entry of `id` in a list sorted by id (anchors, tracks), or null.
template <typename T>
const T* findById(const std::vector<T>& sorted, int id) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), id, [](const T& b, int i) { return b.id < i; });
  return it != sorted.end() && it->id == id ? &*it : nullptr;
}

}  // namespace testsupport
