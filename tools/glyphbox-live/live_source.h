// What glyphbox-live shows the plugin: the built-in scene, a video file (looping), a
// still image or a camera, at the processing size. A source that cannot be opened
// leaves the scene running and says why. Main thread; no GL (the caller uploads).
#pragma once

#include <memory>
#include <string>

#include "tools/common/frames.h"

namespace live {

struct SourceSpec {
  enum class Kind { Scene, File, Camera };
  Kind kind = Kind::Scene;
  std::string path;  // File: the file; Camera: the device
};

// "" or "scene": the scene; "camera" (the first camera), "camera:DEVICE", "v4l2:DEVICE"
// or a path under /dev/: a camera; anything else: a file.
SourceSpec parseSourceSpec(const std::string& text);
std::string defaultCamera();

class LiveSource {
 public:
  // Opens request at width x height (0 x 0: its own size; the scene's is 1280 x 720).
  // On failure the scene takes its place and false comes back with *error set.
  bool open(const SourceSpec& request, int width, int height, std::string* error);

  // The picture at `seconds` since open; *fresh when it differs from the last one
  // handed out (the caller uploads only then). A video starts over at its end; a
  // read failure falls back to the scene and returns false with *error set.
  bool frame(double seconds, const toolkit::Image** picture, bool* fresh, std::string* error);

  const SourceSpec& request() const { return current; }
  std::string describe() const;
  int width() const { return source ? source->width : 0; }
  int height() const { return source ? source->height : 0; }

 private:
  bool openExactly(const SourceSpec& request, int width, int height, std::string* error);
  void fallBack(int width, int height);

  SourceSpec current;
  std::unique_ptr<toolkit::FrameSource> source;
  toolkit::Image picture;
  int64_t shownIndex = -1;  // scene and still: the frame index last handed out
  double loopStart = 0.0;   // video: seconds (on the caller's clock) of the current pass
  double lastSeconds = 0.0;
};

}  // namespace live
