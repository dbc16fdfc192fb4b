// Footage with known motion for the tracking benchmark: synthetic shots (textured
// subjects moving, turning and scaling over a textured room, camera noise, a cut, a
// subject that stops) and the render tool's built-in scene. Every frame comes with
// its truth: which pixels belong to a subject and where a subject point moves next.
// Luma only, 8 bits, row 0 at the top; deterministic (all noise from lowbias32).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace trackbench {

constexpr int kWidth = 1280, kHeight = 720;  // the size of the first clips (walk to scene)
constexpr double kFps = 30.0;

class Footage {
 public:
  virtual ~Footage() = default;
  virtual const char* name() const = 0;
  virtual int width() const = 0;  // pixels: the anchors' space
  virtual int height() const = 0;
  virtual int frames() const = 0;
  // First frame of the second shot, or -1 without a cut.
  virtual int cutFrame() const { return -1; }
  // Frames [first, last) during which the subject stands still, or {-1, -1}.
  virtual void stillFrames(int& first, int& last) const { first = last = -1; }
  // width() x height() luma bytes of frame `index`.
  virtual void render(int index, std::vector<uint8_t>& luma) = 0;
  // True when a subject shows in frame `index` (the share of anchors on the subject
  // means nothing without one).
  virtual bool subjectInView(int index) const = 0;
  // True when the pixel position (x, y) lies on a subject in frame `index`, or within
  // `margin` pixels of one.
  virtual bool onSubject(int index, float x, float y, float margin) const = 0;
  // Where the picture point at (x, y) of frame index - 1 is in frame `index` (the
  // background stays put). False where the truth is not known (across a cut, on the
  // built-in figure's swinging legs).
  virtual bool motion(int index, float x, float y, float& nx, float& ny) const = 0;
};

enum class Clip { Walk, Turn, Stop, Cut, Scene, Count };

std::unique_ptr<Footage> makeFootage(Clip clip);

}  // namespace trackbench
