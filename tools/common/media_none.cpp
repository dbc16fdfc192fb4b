// Stands in for media_ffmpeg.cpp in builds without FFmpeg (the Windows build): still
// images and the built-in scene in, PNG sequences out.
#include "tools/common/frames.h"

namespace toolkit {

bool videoSupported() { return false; }

std::unique_ptr<FrameSource> openVideo(const std::string& path, int, int, double, std::string* error) {
  *error = "'" + path + "' is not an image, and this build reads no video (built without FFmpeg)";
  return nullptr;
}

bool cameraSupported() { return false; }

std::unique_ptr<FrameSource> openCamera(const std::string& device, int, int, std::string* error) {
  *error = "cannot open the camera '" + device + "': this build reads no video (built without FFmpeg)";
  return nullptr;
}

bool probeVideoOutput(const std::string& path, int, int, std::string*, std::string* error) {
  *error = "this build writes no video (built without FFmpeg): use a PNG pattern or a folder instead of '" + path + "'";
  return false;
}

std::unique_ptr<FrameSink> openVideoOutput(const std::string& path, int width, int height, double, std::string* error) {
  std::string codec;
  probeVideoOutput(path, width, height, &codec, error);
  return nullptr;
}

}  // namespace toolkit
