// Measuring what adding a layer of the effect costs (see instance_cost.h): the GL
// thread's CPU clock around each call, named threads' time from /proc, resident memory.
#include "tools/glyphbox-budget/instance_cost.h"

#include <GL/glew.h>
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fx/render_mode.h"
#include "tools/common/frame_clock.h"
#include "tools/common/frames.h"
#include "tools/common/plugin.h"

namespace budget {

// Takes a copy because nth_element reorders it. Everything before position m is then no larger
// than v[m], so the lower middle value is the maximum of that front part: 4, 1, 3, 2 gives (3 + 2)
// / 2 = 2.5.
double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  const size_t m = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(m), v.end());
  const double hi = v[m];
  if (v.size() % 2 == 1) return hi;
  return 0.5 * (hi + *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(m)));
}

double threadCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double wallMs() { return toolkit::wallSeconds() * 1e3; }

// Adds up the threads alive now, so the time of a thread that has ended drops out of a later
// reading. Linux keeps only 15 characters of a thread name, and a longer one would not match here.
double namedThreadsCpuMs(const char* name) {
  double ms = 0.0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0.0;
  while (dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    const std::string dir = std::string("/proc/self/task/") + e->d_name;
    char comm[32] = {};
    if (FILE* f = std::fopen((dir + "/comm").c_str(), "r")) {
      if (std::fgets(comm, sizeof(comm), f) == nullptr) comm[0] = '\0';
      std::fclose(f);
    }
    // The kernel ends the name with a newline, which would make the comparison fail.
    comm[std::strcspn(comm, "\n")] = '\0';
    if (std::strcmp(comm, name) != 0) continue;
    // The first field of schedstat: nanoseconds on a processor.
    unsigned long long ns = 0;
    if (FILE* f = std::fopen((dir + "/schedstat").c_str(), "r")) {
      if (std::fscanf(f, "%llu", &ns) != 1) ns = 0;
      std::fclose(f);
    }
    ms += static_cast<double>(ns) / 1e6;
  }
  closedir(tasks);
  return ms;
}

// The second field of statm counts resident pages: 25600 pages of 4096 bytes give 100 MB.
double residentMB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

const std::vector<std::pair<std::string, std::string>>& largestAmounts() {
  static const std::vector<std::pair<std::string, std::string>> settings = {
      {"Density", "1"}, {"Blocks", "2"}, {"Circles", "2"}, {"Lines", "2"}, {"Tags", "2"},
      {"Codes", "2"},   {"Dots", "2"},   {"Detect", "Bright"}};
  return settings;
}

InstanceCost measureInstances(hostkit::Host& host, int w, int h, int instances, int warmFrames) {
  InstanceCost cost;
  const std::vector<hostkit::ParamInfo> table = host.parameters();
  std::vector<toolkit::ParamValue> amounts;
  std::string error;
  if (!toolkit::resolveSettings(table, largestAmounts(), &amounts, &error)) {
    cost.failed = error;
    return cost;
  }
  // The plugin's time steps a frame at a time, but frames run live, as in a show.
  toolkit::FrameClock clock(30.0);
  clock.attach();
  fx::setOfflineRendering(false);
  std::unique_ptr<toolkit::FrameSource> scene = toolkit::openScene(w, h, 30.0);
  toolkit::Image image;
  hostkit::InputTexture input;
  hostkit::OutputTarget output;
  output.ensure(w, h);
  int frameIndex = 0;
  // One frame of one instance, finished: the host waits for it before it shows it.
  auto frame = [&](FFInstanceID id) {
    clock.seek(frameIndex);
    const int64_t index = frameIndex++ % 180;  // the figure stays in view
    scene->frameAt(index, static_cast<double>(index) / 30.0, image, &error);
    input.upload(image.rgba.data(), static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    glFinish();
    const double c0 = threadCpuMs();
    host.process(id, &input, output);
    glFinish();
    return threadCpuMs() - c0;
  };

  std::vector<FFInstanceID> ids;
  glFinish();
  double c0 = threadCpuMs();
  ids.push_back(host.instantiate(static_cast<uint32_t>(w), static_cast<uint32_t>(h)));
  cost.firstInstanceCpuMs = threadCpuMs() - c0;
  if (ids.back() == nullptr) return cost;
  if (!toolkit::applySettings(host, ids.back(), amounts, table, &error)) cost.failed = error;
  std::vector<double> steady;
  for (int i = 0; cost.failed.empty() && i < warmFrames; ++i) {
    const double ms = frame(ids[0]);
    if (i >= warmFrames / 2) steady.push_back(ms);
  }
  cost.steadyFrameCpuMs = median(steady);
  const double mb1 = residentMB();

  for (int k = 1; cost.failed.empty() && k < instances; ++k) {
    glFinish();
    const double w0 = wallMs();
    c0 = threadCpuMs();
    FFInstanceID id = host.instantiate(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    cost.laterInstanceCpuMs.push_back(threadCpuMs() - c0);
    cost.laterInstanceWallMs.push_back(wallMs() - w0);
    if (id == nullptr) break;
    ids.push_back(id);
    if (!toolkit::applySettings(host, id, amounts, table, &error)) {
      cost.failed = error;
      break;
    }
    cost.firstFrameCpuMs.push_back(frame(id));
    for (int i = 1; i < warmFrames; ++i) frame(id);
  }
  if (ids.size() > 1) cost.laterInstanceMB = (residentMB() - mb1) / static_cast<double>(ids.size() - 1);

  while (!ids.empty()) {
    glFinish();
    const double w0 = wallMs();
    c0 = threadCpuMs();
    host.deinstantiate(ids.back());
    cost.deinstantiateCpuMs.push_back(threadCpuMs() - c0);
    cost.deinstantiateWallMs.push_back(wallMs() - w0);
    ids.pop_back();
  }
  input.release();
  output.release();
  return cost;
}

}  // namespace budget
