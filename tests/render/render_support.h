// Helpers for the render tool tests: run glyphbox-render as a child process, decode
// what it wrote (videos through libavformat, PNGs through stb_image) and keep every
// test's files in a folder of its own under the build tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/picture.h"
#include "support/process.h"

namespace rendertest {

using ToolRun = testsupport::ProcessRun;

// The tool's path; empty in builds without it.
std::string toolPath();
// Runs the tool to its end. env: changes to the test's environment for the child
// (testsupport::Process).
ToolRun runTool(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
// Starts the tool without waiting, its stdout and stderr into folder/tool.stdout and
// folder/tool.stderr.
testsupport::Process startTool(const std::vector<std::string>& args, const std::string& folder,
                               const std::vector<std::string>& env = {});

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
