// Without FFmpeg at build time there is no encoder: the filmed clips are left out.
#include "bench/tracking/h264_roundtrip.h"

namespace trackbench {

bool h264Available(std::string* why) {
  if (why) *why = "built without FFmpeg (libavcodec): no x264 encoder";
  return false;
}

std::string describe(const H264Settings&) { return "no H.264 (built without FFmpeg)"; }

bool h264RoundTrip(const H264Settings&, std::vector<std::vector<uint8_t>>&, std::string* error, int64_t*) {
  return h264Available(error);
}

}  // namespace trackbench
