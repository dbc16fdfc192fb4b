// The render tool's command line: parsing into Options and the --help text. Values
// that need the plugin or the input (parameter names, sizes of media) are checked later.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace render {

struct Options {
  std::string input;   // empty: the built-in scene
  std::string output;  // video file, PNG pattern or folder; empty only with --sheet
  std::string sheet;   // contact sheet PNG, or empty
  std::string trace;   // text file of anchors and elements per frame, or empty
  std::vector<std::pair<std::string, std::string>> settings;  // --set NAME=VALUE, in order
  std::vector<double> bursts;                                  // --burst seconds
  int width = 0, height = 0;                                   // 0: the input's size
  int64_t frames = -1;                                         // -1: the whole input
  double fps = 0.0;                                            // 0: the input's rate
  double bpm = 0.0;                                            // 0: no beat information
  std::string pluginPath;                                      // empty: the plugin linked in
  bool overwrite = false;
  bool quiet = false;
  bool listParams = false;
  bool help = false;
};

// Returns false with a one-line message for malformed command lines.
bool parseCommandLine(int argc, char** argv, Options* options, std::string* error);
std::string usageText();

}  // namespace render
