// glyphbox-live's command line: parsing into Options and the --help text. Parameter
// names and values are checked later against the table the plugin reports.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace live {

struct Options {
  std::string input;                                          // source text (live_source.h); empty: the scene
  std::vector<std::pair<std::string, std::string>> settings;  // --set NAME=VALUE, in order
  int width = 0, height = 0;                                  // 0: the input's own size
  double bpm = 120.0;                                         // 0: send no beat
  double maxFps = 60.0;                                       // frame cap of the live loop
  std::string pluginPath;                                     // empty: the plugin linked in
  std::string saveDir = ".";                                  // where S writes PNGs
  std::string screenshot;                                     // --screenshot FILE
  int64_t frames = 0;                                         // --frames N; 0: run until closed
  bool fullscreen = false;
  bool hidePanel = false;
  bool detection = false;
  bool listParams = false;
  bool help = false;
};

// Returns false with a one-line message for malformed command lines.
bool parseCommandLine(int argc, char** argv, Options* options, std::string* error);
std::string usageText();

}  // namespace live
