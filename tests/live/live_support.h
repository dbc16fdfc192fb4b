// Helpers for the live player's tests: an X server of the test's own (Xvfb on a free
// display), the program and xdotool started in it as child processes, and the PNGs
// the program saves, read back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/picture.h"
#include "support/process.h"

namespace livetest {

// The program's path; empty in builds without it.
std::string toolPath();

// Xvfb on a display it picks itself; stopped by the destructor.
class XServer {
 public:
  XServer();
  ~XServer();
  bool running() const { return server && !display.empty(); }
  const std::string& name() const { return display; }  // ":N"
  const std::string& failure() const { return why; }

 private:
  testsupport::TempDir logs{"xvfb"};
  std::unique_ptr<testsupport::Process> server;
  std::string display, why;
};

using testsupport::ProcessRun;

// A program started in the display, its stdout and stderr into files in folder.
testsupport::Process startIn(const std::vector<std::string>& argv, const std::string& display,
                             const std::string& folder);
// Runs a command to its end (at most `seconds`) in the display.
ProcessRun runIn(const std::vector<std::string>& argv, const std::string& display, const std::string& folder,
                 double seconds = 30.0);

using testsupport::Picture;
using testsupport::readPng;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// The smallest rectangle holding both (an empty one counts as nothing). The numbers box
// grows and shrinks with the figures it shows (a slower run prints more digits), so two
// shots compared in place skip both boxes.
Rect bounding(Rect a, Rect b);

// What the program printed about its screenshot: where the picture, the numbers and
// the panel were.
struct ShotLayout {
  bool found = false;
  int windowW = 0, windowH = 0;
  Rect picture, numbers;
  bool panelShown = false;
};
ShotLayout parseShotLayout(const std::string& out);

// Pixels of the region (in a's coordinates, offset into b by (bx, by)) whose colour
// differs by more than `tolerance` in some channel, skipping `skip`; and their mean
// absolute difference over the colour channels.
struct Difference {
  int64_t pixels = 0, changed = 0;
  double mean = 0;
};
Difference compare(const Picture& a, Rect region, const Picture& b, int bx, int by, Rect skip, int tolerance);

// Pixels of the region in the colours of the panel's widgets (ImGui's blue).
int64_t panelBluePixels(const Picture& p, Rect region);

// The live tests' folders: test-output/live/<test>, kept when the test failed.
class TempDir : public testsupport::TempDir {
 public:
  TempDir() : testsupport::TempDir("live") {}
};

}  // namespace livetest
