// A generated test clip: a bright square subject moving across a static, textured,
// darker background. Deterministic (hash-based texture), premultiplied RGBA8 with row 0
// at the top, as hostkit::InputTexture takes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

struct SceneFrame {
  std::vector<uint8_t> pixels;
  int subjectX0, subjectY0, subjectX1, subjectY1;  // the subject's box in pixels
};

// Frame i of a clip of w x h: the subject (a quarter of the height) moves from the left
// edge to the right over `frames` frames, at mid height.
SceneFrame movingSubjectFrame(int w, int h, int i, int frames);

}  // namespace testsupport
