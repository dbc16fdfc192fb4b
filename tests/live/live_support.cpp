/*
 * Runs programs as child processes for the live tests and measures the pictures they leave behind.
 * XServer starts Xvfb and learns its display name, which Child puts into the environment of the
 * program it spawns. Child::wait reaps that process and reads its output files back;
 * parseShotLayout takes rectangles out of the text, and compare and panelBluePixels count pixels
 * inside such rectangles. The server has to outlive the children that use its display.
 */
#include "live/live_support.h"

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace livetest {
namespace {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The test's environment plus DISPLAY, and the leak suppressions a sanitizer build of
// the child needs for the system's GL and X stacks.
std::vector<std::string> childEnvironment(const std::string& display) {
  std::vector<std::string> env;
  bool hasLsan = false;
  // No leak check at the player's exit in sanitizer builds: GLX, X and the JIT code of
  // llvmpipe leave blocks whose allocation stacks cannot be unwound, so no suppression
  // can name them. The player's own code is leak-checked in process by the model tests.
  std::string asan = "ASAN_OPTIONS=detect_leaks=0";
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    // An inherited DISPLAY must not survive beside the test's own; with an empty display the child
    // gets none at all.
    if (v.rfind("DISPLAY=", 0) == 0) continue;
    if (v.rfind("ASAN_OPTIONS=", 0) == 0) {
      // Sanitizer options are read left to right and a later value wins, so appending overrides an
      // inherited detect_leaks=1 and keeps the other options.
      asan = v + ":detect_leaks=0";
      continue;
    }
    hasLsan = hasLsan || v.rfind("LSAN_OPTIONS=", 0) == 0;
    env.push_back(v);
  }
  env.push_back(asan);
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  if (!hasLsan)
    env.push_back("LSAN_OPTIONS=suppressions=" + std::string(GLYPHBOX_SOURCE_DIR) +
                  "/tests/lsan.supp:print_suppressions=0");
  return env;
}

// Returns the child's pid, or -1 when it could not be started. args must not be empty, since
// argv[0] names the program to look up in PATH.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            posix_spawn_file_actions_t* actions) {
  // argv and envp need writable char pointers, so they point into these copies, which must stay
  // unchanged until the spawn call returns.
  std::vector<std::string> a = args, e = env;
  std::vector<char*> argv, envp;
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (std::string& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

// Polls every 20 ms and reaps the child, so the pid must not be used afterwards. Returns the exit
// code, 128 + signal (SIGKILL, 9, gives 137), -2 after a timeout, or -1 when waitpid fails.
int waitFor(pid_t pid, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Blocks until the killed child is reaped; otherwise it would stay behind as a zombie.
      waitpid(pid, &status, 0);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string toolPath() { return GLYPHBOX_LIVE_TOOL; }

// ===== Xvfb ==================================================================

XServer::XServer() {
  int fds[2];
  if (pipe(fds) != 0) {
    why = "no pipe";
    return;
  }
  // -displayfd: Xvfb picks a free display and writes its number once it accepts
  // connections, so parallel tests never collide and nobody sleeps on a guess.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The pipe's write end is inherited under the same number, so that number can be passed as an
  // argument.
  pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
              childEnvironment(""), &actions);
  posix_spawn_file_actions_destroy(&actions);
  // While this copy stayed open, read would see no end of file if Xvfb died early, and the loop
  // below would sit out its timeout.
  close(fds[1]);
  if (pid <= 0) {
    why = "cannot start Xvfb (tools/install-deps.sh installs it)";
    close(fds[0]);
    return;
  }
  std::string number;
  // The 15 s limit applies to each character awaited, not to the whole number.
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  while (poll(&p, 1, 15000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    why = "Xvfb did not report a display";
    kill(pid, SIGTERM);
    waitFor(pid, 5);
    // The process is already reaped; -1 keeps the destructor from signalling a pid that may belong
    // to another process.
    pid = -1;
    return;
  }
  display = ":" + number;
}

XServer::~XServer() {
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitFor(pid, 10);
  }
}

// ===== children ==============================================================

std::vector<std::string> ChildRun::outLines() const {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) lines.push_back(l);
  return lines;
}

// The counter is shared by the whole test process, so children in one folder get separate files:
// child1.stdout, then child2.stdout. Files also keep a talkative child from blocking on a full
// pipe before wait is called.
Child::Child(const std::vector<std::string>& argv, const std::string& display, const std::string& folder) {
  static int counter = 0;
  const std::string stem = folder + "/child" + std::to_string(++counter);
  outFile = stem + ".stdout";
  errFile = stem + ".stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid = spawn(argv, childEnvironment(display), &actions);
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitFor(pid, 10);
  }
}

// The files are read only once the process has ended, so the output is complete, or after a
// timeout holds what was written before the kill. A second call, or one after a failed start,
// returns the default result with exit code -1.
ChildRun Child::wait(double seconds) {
  ChildRun r;
  if (pid <= 0) return r;
  r.exitCode = waitFor(pid, seconds);
  pid = -1;
  r.out = readFile(outFile);
  r.err = readFile(errFile);
  return r;
}

ChildRun runIn(const std::vector<std::string>& argv, const std::string& display, const std::string& folder,
          double seconds) {
  Child c(argv, display, folder);
  return c.wait(seconds);
}

// ===== pictures ==============================================================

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
