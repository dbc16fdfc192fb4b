// Frames as the tools move them around: premultiplied RGBA8 images (row 0 at the top),
// the sources that produce them (built-in scene, still image, video) and the sinks that
// take the plugin's output (video file, PNG sequence, contact sheet). Shared by the
// tools (the budget tool and the smoke host take the scene); everything here runs on
// one thread and touches no GL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace toolkit {

// width x height x 4 bytes, premultiplied alpha, row 0 at the top of the picture.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;

  void allocate(int w, int h) {
    width = w;
    height = h;
    rgba.assign(static_cast<size_t>(w) * h * 4, 0);
  }
};

void premultiply(uint8_t* rgba, size_t pixels);
// Straight alpha for file formats that expect it (PNG).
void unpremultiply(const uint8_t* in, uint8_t* out, size_t pixels);
// Box average when shrinking, bilinear when growing; works on premultiplied pixels.
void resizeImage(const Image& src, Image& dst, int width, int height);

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  int width = 0, height = 0;  // of the frames handed out
  double fps = 30.0;          // the source's own rate (a still image: 30)
  int64_t defaultFrames = 0;  // frames rendered when --frames is not given; an estimate for video
  // The picture shown at time t (seconds from the start). Returns false at the end of
  // the source; then *error is empty, or describes a read failure.
  virtual bool frameAt(int64_t index, double t, Image& out, std::string* error) = 0;
  virtual std::string describe() const = 0;
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Writes one frame (premultiplied, output size) under a temporary name.
  virtual bool write(const Image& frame, std::string* error) = 0;
  // Completes the temporary files. Nothing carries a final name yet.
  virtual bool finish(int64_t frames, std::string* error) = 0;
  // Moves the finished files to their final names.
  virtual bool commit(bool overwrite, std::string* error) = 0;
  // Removes every temporary file; safe after any step, also twice.
  virtual void abandon() = 0;
  virtual std::string describe() const = 0;
};

// ---- files --------------------------------------------------------------------------
// The name a file is written under until it is complete: a hidden sibling in the same
// folder, so the final rename stays on one file system.
std::string temporaryName(const std::string& finalPath);
// Fails with a one-line reason when the folder of path is missing, or path exists and
// overwriting was not asked for.
bool checkOutputPath(const std::string& path, bool overwrite, std::string* error);
bool moveIntoPlace(const std::string& from, const std::string& to, bool overwrite, std::string* error);

// ---- sources ------------------------------------------------------------------------
// The built-in scene at the given size (0: 1280 x 720) and rate (0: 30 fps). Keyed:
// the figure alone over transparent surroundings, premultiplied by its coverage, as a
// host passes a keyed layer.
std::unique_ptr<FrameSource> openScene(int width, int height, double fps, bool keyed = false);
// Where the scene's figure is at time t (seconds) in a frame of the given size: a
// pixel at figure coordinates (lx, ly) (720p pixels, y down, origin at the belly) is
// at (x, y) + scale x R(tilt) (lx, ly). Head and body move rigidly with it; the legs
// swing on their own below ly = 105. Benchmarks take it as the figure's true motion.
struct ScenePose {
  float x = 0, y = 0;  // pixels
  float tilt = 0;      // radians, clockwise on screen
  float scale = 1;     // pixels per figure unit
};
ScenePose scenePose(double t, int width, int height);
// A still image (anything stb_image reads), scaled to width x height when those are
// not 0. Returns null with *error set when the file is not an image; *notImage tells
// the caller to try the video reader next.
std::unique_ptr<FrameSource> openStillImage(const std::string& path, int width, int height, double fps,
                                            bool* notImage, std::string* error);
// An image file (anything stb_image reads) as RGBA8 exactly as stored: no
// premultiplying, no scaling. False with *error set when it cannot be read.
bool readImageFile(const std::string& path, Image* out, std::string* error);

// ---- PNG output ---------------------------------------------------------------------
// One picture as a PNG with straight alpha; opaque forces alpha to 255 (a picture
// meant to be seen over black). Writes path directly, no temporary name.
bool writePngFile(const std::string& path, const Image& image, bool opaque, std::string* error);
// out/frame-%04d.png: one printf integer conversion, .png at the end. A folder (an
// existing one, or a path ending in a slash) becomes folder/frame-%05d.png.
bool isPngSequence(const std::string& output);
std::string pngPatternFor(const std::string& output);
std::string pngFrameName(const std::string& pattern, int64_t index, std::string* error);
std::unique_ptr<FrameSink> openPngSequence(const std::string& pattern, int width, int height);

// Evenly spaced thumbnails of a run, written as one PNG at the end.
class ContactSheet {
 public:
  explicit ContactSheet(std::string path) : path(std::move(path)) {}
  void add(int64_t index, const Image& frame);
  bool finish(std::string* error);  // writes the temporary file
  bool commit(bool overwrite, std::string* error);
  void abandon();
  const std::string& file() const { return path; }

 private:
  struct Thumb {
    int64_t index;
    Image image;
  };
  static constexpr int kCells = 12;
  static constexpr int kColumns = 4;
  std::string path;
  std::vector<Thumb> kept;  // every stride-th frame; thinned when it grows past 2 x kCells
  Thumb last{-1, {}};  // the latest frame at full size
  int64_t stride = 1;
  bool written = false;
};

// ---- video (FFmpeg; absent from builds without it) ----------------------------------
bool videoSupported();
std::unique_ptr<FrameSource> openVideo(const std::string& path, int width, int height, double fps,
                                       std::string* error);
// A capture device through FFmpeg's device input (V4L2 on Linux, e.g. /dev/video0),
// scaled to width x height when those are not 0. Live: frameAt never waits for the
// device and hands out its newest picture, whatever index and t say; it never ends.
bool cameraSupported();
std::unique_ptr<FrameSource> openCamera(const std::string& device, int width, int height, std::string* error);
// Checks that a video can be written to path at this size (format, encoder, even
// size) before anything is rendered; *codec names the encoder that will be used.
bool probeVideoOutput(const std::string& path, int width, int height, std::string* codec, std::string* error);
std::unique_ptr<FrameSink> openVideoOutput(const std::string& path, int width, int height, double fps,
                                           std::string* error);

}  // namespace toolkit
