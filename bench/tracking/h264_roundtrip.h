// A clip through x264 and back, in memory (libavcodec): the compression a camera or a
// streaming host adds. h264_roundtrip_ffmpeg.cpp does it; h264_roundtrip_none.cpp
// stands in on a build without FFmpeg and says so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trackbench {

struct H264Settings {
  int width = 0, height = 0;  // pixels, both even
  int fps = 30;
  int64_t bitRate = 0;        // bits per second, one-pass average
  int keyInterval = 60;       // frames between key frames
  const char* preset = "medium";
  int threads = 4;            // fixed, so the bytes do not depend on the machine
};

// True when this build can encode H.264; else `why` says what is missing.
bool h264Available(std::string* why);

// The settings as one line for the report, e.g. "libx264 medium, 600 kbit/s ...".
std::string describe(const H264Settings& settings);

// Replaces each luma frame (width x height bytes, chroma flat grey) with what the
// decoder gives back after encoding the whole clip. False, with the reason in
// `error`, when this build or its libavcodec has no x264. `bytes`, when given, receives
// the size of the encoded clip.
bool h264RoundTrip(const H264Settings& settings, std::vector<std::vector<uint8_t>>& frames, std::string* error,
                   int64_t* bytes = nullptr);

}  // namespace trackbench
