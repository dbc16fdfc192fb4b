// Sources for the live player on top of the shared readers of tools/common.
#include "tools/glyphbox-live/live_source.h"

#include <cmath>
#include <filesystem>
#include <system_error>

namespace live {
namespace {

bool startsWith(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }

}  // namespace

std::string defaultCamera() { return "/dev/video0"; }

// The exact words are tested before the prefixes, and a file is the last resort. A file that is
// itself called "scene" is still reachable as "./scene".
SourceSpec parseSourceSpec(const std::string& text) {
  SourceSpec s;
  if (text.empty() || text == "scene") return s;
  if (text == "camera") {
    s.kind = SourceSpec::Kind::Camera;
    s.path = defaultCamera();
  } else if (startsWith(text, "camera:") || startsWith(text, "v4l2:")) {
    s.kind = SourceSpec::Kind::Camera;
    // Cuts at the first colon, so "v4l2:/dev/video2" gives "/dev/video2" and a later colon stays
    // part of the device name.
    s.path = text.substr(text.find(':') + 1);
    if (s.path.empty()) s.path = defaultCamera();
  } else if (startsWith(text, "/dev/")) {
    s.kind = SourceSpec::Kind::Camera;
    s.path = text;
  } else {
    s.kind = SourceSpec::Kind::File;
    s.path = text;
  }
  return s;
}

bool LiveSource::openExactly(const SourceSpec& request, int width, int height, std::string* error) {
  std::unique_ptr<toolkit::FrameSource> opened;
  switch (request.kind) {
    case SourceSpec::Kind::Scene: opened = toolkit::openScene(width, height, 30.0); break;
    case SourceSpec::Kind::Camera: opened = toolkit::openCamera(request.path, width, height, error); break;
    case SourceSpec::Kind::File: {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(request.path, ec)) {
        *error = std::filesystem::exists(request.path, ec) ? "'" + request.path + "' is not a file"
                                                        : "'" + request.path + "' does not exist";
        return false;
      }
      bool notImage = false;
      // The image reader has the first try. Only when it reports through notImage that the file is
      // no picture is the video reader asked; after another image failure the call ends with what
      // the image reader left in *error.
      opened = toolkit::openStillImage(request.path, width, height, 30.0, &notImage, error);
      if (!opened && notImage) {
        error->clear();
        opened = toolkit::openVideo(request.path, width, height, 0.0, error);
      }
      break;
    }
  }
  if (!opened) return false;
  if (opened->width < 2 || opened->height < 2) {
    *error = "'" + opened->describe() + "' is too small";
    return false;
  }
  // The members change only once the new source has passed the checks above, so a failed call
  // leaves the old one in place. loopStart takes the time of the latest frame() call, so the new
  // source begins at its start and not somewhere in the middle.
  source = std::move(opened);
  current = request;
  shownIndex = -1;
  loopStart = lastSeconds;
  return true;
}

void LiveSource::fallBack(int width, int height) {
  // A string of its own, so that the caller's message about the request that failed is not
  // overwritten.
  std::string ignored;
  openExactly(SourceSpec{}, width, height, &ignored);
}

bool LiveSource::open(const SourceSpec& request, int width, int height, std::string* error) {
  if (openExactly(request, width, height, error)) return true;
  fallBack(width, height);
  return false;
}

std::string LiveSource::describe() const {
  if (!source) return "nothing";
  switch (current.kind) {
    case SourceSpec::Kind::Scene: return "built-in scene";
    case SourceSpec::Kind::Camera: return "camera " + current.path;
    case SourceSpec::Kind::File: break;
  }
  return current.path;
}

bool LiveSource::frame(double seconds, const toolkit::Image** out, bool* fresh, std::string* error) {
  *fresh = false;
  *out = &picture;
  if (seconds < lastSeconds) loopStart = seconds;  // the caller's clock started over
  lastSeconds = seconds;
  // Copied before fallBack or a reopening replaces the source, so the replacement is asked for the
  // same picture size.
  const int w = source->width, h = source->height;
  if (current.kind == SourceSpec::Kind::Camera) {
    // The device hands out its newest picture; every call may bring a new one.
    if (!source->frameAt(0, seconds, picture, error)) {
      fallBack(w, h);
      return false;
    }
    *fresh = true;
    return true;
  }
  // Scene and stills are a function of the frame index: only a new index is new work.
  double t = seconds - loopStart;
  // The small addend absorbs rounding: a product of 2.9999999 counts as frame 3, not as frame 2
  // once more.
  int64_t index = static_cast<int64_t>(std::floor(t * source->fps + 1e-6));
  if (current.kind == SourceSpec::Kind::Scene && source->defaultFrames > 0) {
    // The scene repeats: with 300 frames at 30 fps, index 305 becomes 5 and t becomes 5/30 s.
    index %= source->defaultFrames;
    t = static_cast<double>(index) / source->fps;
  }
  if (index == shownIndex) return true;
  if (source->frameAt(index, t, picture, error)) {
    shownIndex = index;
    *fresh = true;
    return true;
  }
  // A file that fails without a message has run out of frames; everything else here is a read
  // failure.
  if (!error->empty() || current.kind != SourceSpec::Kind::File) {
    fallBack(w, h);
    return false;
  }
  // The clip ended: the next pass starts now, from a freshly opened file.
  SourceSpec again = current;
  if (!openExactly(again, w, h, error) || !source->frameAt(0, 0.0, picture, error)) {
    if (error->empty()) *error = "'" + again.path + "' has no pictures to loop";
    fallBack(w, h);
    return false;
  }
  loopStart = seconds;
  shownIndex = 0;
  *fresh = true;
  return true;
}

}  // namespace live
