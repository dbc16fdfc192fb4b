// Helpers for the render tool tests: run glyphbox-render as a child process, decode
// what it wrote (videos through libavformat, PNGs through stb_image) and keep every
// test's files in a folder of its own under the build tree.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/picture.h"

namespace rendertest {

struct ToolRun {
  int exitCode = -1;  // 128 + signal when the tool died from a signal
  std::string out, err;
  std::vector<std::string> errLines() const;  // non-empty stderr lines
};

// The tool's path; empty in builds without it.
std::string toolPath();
// env: "NAME=VALUE" entries the child gets in place of the test's own.
ToolRun runTool(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
// Starts the tool without waiting (stdout and stderr to files in folder); pid or -1.
pid_t startTool(const std::vector<std::string>& args, const std::string& folder,
                const std::vector<std::string>& env = {});
int waitTool(pid_t pid);

using testsupport::Picture;
using testsupport::readPng;
using testsupport::writePng;

// The render tests' folders: test-output/render/<test>.
class TempDir : public testsupport::TempDir {
 public:
  TempDir() : testsupport::TempDir("render") {}
};

struct Video {
  bool ok = false;
  std::string error;
  int width = 0, height = 0;
  double fps = 0;
  std::vector<Picture> frames;  // decoded and converted to RGBA
};

bool videoSupported();
Video decodeVideo(const std::string& path);

// Mean of |a - b| over the colour channels.
double meanDifference(const Picture& a, const Picture& b);

}  // namespace rendertest
