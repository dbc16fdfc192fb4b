// The live tests' helpers (see live_support.h): the Xvfb server, the children started
// on its display, and the comparisons of saved pictures.
#include "live/live_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace livetest {
namespace {

// The display, and no leak check at the player's exit in sanitizer builds: GLX, X and
// the JIT code of llvmpipe leave blocks whose allocation stacks cannot be unwound, so
// no suppression can name them. The player's own code is leak-checked in process by
// the model tests.
std::vector<std::string> displayEnvironment(const std::string& display) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {"DISPLAY=" + display,
          std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0"};
}

}  // namespace

std::string toolPath() { return GLYPHBOX_LIVE_TOOL; }

// ---- Xvfb ---------------------------------------------------------------------------

XServer::XServer() {
  // -displayfd: Xvfb picks a free display and prints its number once it accepts
  // connections, so parallel tests never collide and nobody sleeps on a guess.
  server = std::make_unique<testsupport::Process>(
      std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
      logs.path("xvfb"));
  if (!server->started()) {
    why = "cannot start Xvfb (tools/install-deps.sh installs it)";
    server.reset();
    return;
  }
  const std::string number = server->firstLine(15.0);
  if (number.empty()) {
    why = "Xvfb did not report a display: " + server->stop(5.0).err;
    server.reset();
    return;
  }
  display = ":" + number;
}

XServer::~XServer() {
  if (server) server->stop(10.0);
}

// ---- children -----------------------------------------------------------------------

testsupport::Process startIn(const std::vector<std::string>& argv, const std::string& display,
                             const std::string& folder) {
  static int counter = 0;
  return testsupport::Process(argv, folder + "/child" + std::to_string(++counter), displayEnvironment(display));
}

ProcessRun runIn(const std::vector<std::string>& argv, const std::string& display, const std::string& folder,
                 double seconds) {
  return startIn(argv, display, folder).wait(seconds);
}

// ---- pictures -----------------------------------------------------------------------

ShotLayout parseShotLayout(const std::string& out) {
  ShotLayout s;
  const size_t at = out.find("screenshot ");
  if (at == std::string::npos) return s;
  const size_t window = out.find(": window ", at);
  if (window == std::string::npos) return s;
  char panel[16] = {0};
  // The width 15 leaves room for the terminating zero in panel.
  int n = std::sscanf(out.c_str() + window, ": window %dx%d, picture %d,%d %dx%d, numbers %d,%d %dx%d, panel %15s",
                      &s.windowW, &s.windowH, &s.picture.x, &s.picture.y, &s.picture.w, &s.picture.h, &s.numbers.x,
                      &s.numbers.y, &s.numbers.w, &s.numbers.h, panel);
  // Eleven conversions: two for the window, four for each rectangle, one for the panel. On a
  // partial match the fields read so far stay filled in, so check found first.
  s.found = n == 11;
  s.panelShown = std::string(panel) == "shown";
  return s;
}

Rect bounding(Rect a, Rect b) {
  if (a.w <= 0 || a.h <= 0) return b;
  if (b.w <= 0 || b.h <= 0) return a;
  // Example: {10,0,20,10} and {25,5,10,10} span x 10 to 35 and y 0 to 15, giving {10,0,25,15}.
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

Difference compare(const Picture& a, Rect region, const Picture& b, int bx, int by, Rect skip, int tolerance) {
  Difference d;
  double sum = 0;
  for (int y = region.y; y < region.y + region.h; ++y) {
    for (int x = region.x; x < region.x + region.w; ++x) {
      if (skip.contains(x, y)) continue;
      // With a picture at (340,20) in a and at the origin in b, the offset is (-340,-20), so
      // (345,25) is compared with (5,5).
      const int x2 = x + bx, y2 = y + by;
      // Pixels outside either picture are not counted. With no overlap everything stays 0, and a
      // check like changed < pixels / 200 fails, as 0 < 0 is false.
      if (x < 0 || y < 0 || x >= a.width || y >= a.height || x2 < 0 || y2 < 0 || x2 >= b.width || y2 >= b.height)
        continue;
      const uint8_t *p = a.at(x, y), *q = b.at(x2, y2);
      int worst = 0;
      for (int c = 0; c < 3; ++c) {
        const int diff = std::abs(p[c] - q[c]);
        worst = std::max(worst, diff);
        sum += diff;
      }
      ++d.pixels;
      // Channel differences of 3, 0 and 6 at tolerance 3 make one changed pixel and add 9 to the
      // sum, a mean of 3 for that pixel alone. A worst difference equal to the tolerance is no
      // change.
      if (worst > tolerance) ++d.changed;
    }
  }
  d.mean = d.pixels ? sum / (3.0 * static_cast<double>(d.pixels)) : 0.0;
  return d;
}

int64_t panelBluePixels(const Picture& p, Rect region) {
  int64_t n = 0;
  for (int y = std::max(0, region.y); y < std::min(p.height, region.y + region.h); ++y)
    for (int x = std::max(0, region.x); x < std::min(p.width, region.x + region.w); ++x) {
      const uint8_t* c = p.at(x, y);
      // Blue must lead red by 40 and green by 20, so greys and white text never count: (30,60,90)
      // passes, (90,90,90) does not. The floor of 60 drops near-black blues such as (0,0,50).
      if (c[2] >= c[0] + 40 && c[2] >= c[1] + 20 && c[2] > 60) ++n;
    }
  return n;
}

}  // namespace livetest
