// Footage with known motion for the tracking benchmark: synthetic shots (textured
// subjects moving, turning and scaling over a textured room, camera noise, a cut, a
// subject that stops), the render tool's built-in scene, and filmed clips (walking
// people and a held object through a simulated camera: blur, noise, flicker, H.264).
// Every frame comes with its truth: which pixels belong to which figure and where a
// figure's point moves next. Luma only, 8 bits, row 0 at the top; deterministic (all
// noise from lowbias32).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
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
  // width() x height() luma bytes of frame `index`. Frames are asked for in order,
  // and again from 0 for the next tracker.
  virtual void render(int index, std::vector<uint8_t>& luma) = 0;
  // The same instant as the model draws it, before the camera (no blur, noise, flicker
  // or compression): what the truth is checked against. By default, render's frame.
  virtual void renderModel(int index, std::vector<uint8_t>& luma) { render(index, luma); }
  // True when a subject shows in frame `index` (the share of anchors on the subject
  // means nothing without one).
  virtual bool subjectInView(int index) const = 0;
  // True when the pixel position (x, y) lies on a subject in frame `index`, or within
  // `margin` pixels of one.
  virtual bool onSubject(int index, float x, float y, float margin) const = 0;
  // The figure seen at the pixel position (x, y) of frame `index`: 0 for the
  // background, else a number of that figure's own (no two figures of a clip share
  // one, across a cut neither). Only the latest two rendered frames are asked for.
  virtual int figureAt(int index, float x, float y) const = 0;
  // The same for the rigid parts of figures (limbs, trunk, head): a number per part.
  // By default the figures are rigid.
  virtual int partAt(int index, float x, float y) const { return figureAt(index, x, y); }
  // Where the picture point at (x, y) of frame index - 1 is in frame `index` (the
  // background stays put). False where the truth is not known (across a cut, on the
  // built-in figure's swinging legs).
  virtual bool motion(int index, float x, float y, float& nx, float& ny) const = 0;
};

enum class Clip { Walk, Turn, Stop, Cut, Scene, Crowd, SimilarCut, Held, Count };

const char* clipName(Clip clip);

// Null when the clip cannot be made on this build (the filmed clips need FFmpeg's
// x264); `why` then says so.
std::unique_ptr<Footage> makeFootage(Clip clip, std::string* why = nullptr);

// The filmed clips (filmed.cpp): Crowd, SimilarCut, Held.
std::unique_ptr<Footage> makeFilmedFootage(Clip clip, std::string* why);

}  // namespace trackbench
