// frame-diff: compares two PNG sequences frame by frame (the files of the first folder
// by name against the same names in the second), pixel for pixel on all four channels.
// Prints where frames differ and a summary; exits 0 when the share of identical pixels
// over all frames reaches --min-identical (percent, default 100: bit-identical).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/common/frames.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: frame-diff DIR_A DIR_B [--min-identical PERCENT]\n");
    return 2;
  }
  const fs::path a = argv[1], b = argv[2];
  double minIdentical = 100.0;
  if (argc >= 5 && std::string(argv[3]) == "--min-identical") minIdentical = std::atof(argv[4]);

  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(a, ec))
    if (e.path().extension() == ".png") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  if (ec || names.empty()) {
    std::fprintf(stderr, "frame-diff: no PNG files in %s\n", a.string().c_str());
    return 1;
  }

  size_t totalPixels = 0, differing = 0, identicalFrames = 0;
  int maxDelta = 0;
  for (const std::string& name : names) {
    toolkit::Image pa, pb;
    std::string error;
    if (!toolkit::readImageFile((a / name).string(), &pa, &error) || !toolkit::readImageFile((b / name).string(), &pb, &error)) {
      std::fprintf(stderr, "frame-diff: cannot read %s in both folders: %s\n", name.c_str(), error.c_str());
      return 1;
    }
    if (pa.width != pb.width || pa.height != pb.height) {
      std::fprintf(stderr, "frame-diff: %s: %dx%d against %dx%d\n", name.c_str(), pa.width, pa.height, pb.width,
                   pb.height);
      return 1;
    }
    size_t frameDiff = 0;
    int frameMax = 0, x0 = pa.width, y0 = pa.height, x1 = -1, y1 = -1;
    for (int y = 0; y < pa.height; ++y)
      for (int x = 0; x < pa.width; ++x) {
        const size_t i = (static_cast<size_t>(y) * pa.width + x) * 4;
        int d = 0;
        for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(pa.rgba[i + c]) - int(pb.rgba[i + c])));
        if (d == 0) continue;
        ++frameDiff;
        frameMax = std::max(frameMax, d);
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    totalPixels += static_cast<size_t>(pa.width) * pa.height;
    differing += frameDiff;
    maxDelta = std::max(maxDelta, frameMax);
    if (frameDiff == 0) {
      ++identicalFrames;
    } else {
      std::printf("%s: %zu pixels differ (max %d) in x %d..%d, y %d..%d\n", name.c_str(), frameDiff, frameMax, x0, x1,
                  y0, y1);
    }
  }
  const double identical = 100.0 * static_cast<double>(totalPixels - differing) / static_cast<double>(totalPixels);
  std::printf("frame-diff: %zu frames, %zu bit-identical; %zu of %zu pixels differ (%.4f %% identical, max delta %d)\n",
              names.size(), identicalFrames, differing, totalPixels, identical, maxDelta);
  return identical >= minIdentical ? 0 : 1;
}
