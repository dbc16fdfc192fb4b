// What adding a layer of the effect during a show costs the host's GL thread: the
// instantiation (the first instance of a context, which builds the programs, and
// further ones next to it, which share them), the first frame after it against a
// steady frame, de-instantiation, and resident memory per instance. The host drives
// the plugin through plugMain on the built-in scene, frames live and finished (the
// host's wait included). Shared by glyphbox-budget and the instance benchmark; Linux
// only (thread CPU clock, /proc/self/statm).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "hostkit/host.h"

namespace budget {

// Milliseconds of CPU time this thread has used, and of the monotonic clock.
double threadCpuMs();
double wallMs();
// Milliseconds of CPU time all threads of this process with the given name have used
// (the effect names its worker threads).
double namedThreadsCpuMs(const char* name);
// Resident memory of the process, MB.
double residentMB();
// Median of a list (0 for an empty one).
double median(std::vector<double> v);

// Every element kind at its largest amount; "Bright" finds the scene's figure. As
// NAME=VALUE settings (tools/common/params.h).
const std::vector<std::pair<std::string, std::string>>& largestAmounts();

struct InstanceCost {
  double firstInstanceCpuMs = 0;           // no other instance in the context
  std::vector<double> laterInstanceCpuMs;  // the second, third, ... next to the first
  std::vector<double> laterInstanceWallMs;
  std::vector<double> firstFrameCpuMs;     // of each later instance
  double steadyFrameCpuMs = 0;             // median of the first instance's frames once warm
  std::vector<double> deinstantiateCpuMs;  // every instance, last first (the first deletes the programs)
  std::vector<double> deinstantiateWallMs; // the same, with the joins of its threads
  // Resident growth per further instance, warm (the first's growth depends on what
  // the process freed before, which the allocator keeps and hands out again).
  double laterInstanceMB = 0;
  std::string failed;  // why the settings could not be made, which stopped the run; empty when it ran
};

// Instantiates `instances` instances of w x h one after another, runs `warmFrames`
// frames of each, then removes them. The GL context must be current.
InstanceCost measureInstances(hostkit::Host& host, int w, int h, int instances, int warmFrames);

}  // namespace budget
