// Adding a layer of the effect during a show: instantiating a second to sixth instance
// next to a first one, its first frame against a steady frame, de-instantiation, and
// resident memory per instance, at 1280x720 on the built-in scene, every element kind
// at its largest amount (tools/glyphbox-budget/instance_cost.h does the measuring; the
// budget tool prints the same figures). The plugin is linked in and driven through
// plugMain. llvmpipe runs single-threaded (LP_NUM_THREADS=0, set before the context
// exists), so the GL thread's CPU time holds all of the driver's work.
//
// Counters, over every iteration (medians, "most" the largest): instantiation and
// first frame of the later instances, the steady frame, their ratio, de-instantiation
// (CPU, and wall with the worker threads joined) and MB per further instance.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fx/render_mode.h"
#include "host/plugin_entry.h"
#include "hostkit/gl_context.h"
#include "hostkit/host.h"
#include "tools/glyphbox-budget/instance_cost.h"

namespace {

void BM_AddingALayer(benchmark::State& state) {
  std::string why;
  if (!hostkit::sharedContext(&why)) {
    state.SkipWithError(("no GL context: " + why).c_str());
    return;
  }
  hostkit::PluginLibrary lib;
  lib.useInProcess(host::inProcessPlugMain(), host::inProcessSetLogCallback());
  hostkit::Host host(lib);
  std::vector<double> instantiate, firstFrame, steady, ratio, deinstantiate, deinstantiateWall, first, mb;
  for (auto _ : state) {
    const budget::InstanceCost c = budget::measureInstances(host, 1280, 720, 6, 30);
    if (c.laterInstanceCpuMs.size() != 5) {
      state.SkipWithError("instantiation failed");
      return;
    }
    first.push_back(c.firstInstanceCpuMs);
    instantiate.insert(instantiate.end(), c.laterInstanceCpuMs.begin(), c.laterInstanceCpuMs.end());
    firstFrame.insert(firstFrame.end(), c.firstFrameCpuMs.begin(), c.firstFrameCpuMs.end());
    steady.push_back(c.steadyFrameCpuMs);
    ratio.push_back(budget::median(c.firstFrameCpuMs) / std::max(c.steadyFrameCpuMs, 1e-9));
    deinstantiate.insert(deinstantiate.end(), c.deinstantiateCpuMs.begin(), c.deinstantiateCpuMs.end());
    deinstantiateWall.insert(deinstantiateWall.end(), c.deinstantiateWallMs.begin(), c.deinstantiateWallMs.end());
    mb.push_back(c.laterInstanceMB);
  }
  host.deinitialise();
  auto most = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  state.counters["first_instance_ms"] = budget::median(first);
  state.counters["instance_ms"] = budget::median(instantiate);
  state.counters["instance_ms_most"] = most(instantiate);
  state.counters["first_frame_ms"] = budget::median(firstFrame);
  state.counters["steady_frame_ms"] = budget::median(steady);
  state.counters["first/steady"] = budget::median(ratio);
  state.counters["deinstance_ms_most"] = most(deinstantiate);
  state.counters["deinstance_wall_ms_most"] = most(deinstantiateWall);
  state.counters["MB_per_instance"] = budget::median(mb);
}
BENCHMARK(BM_AddingALayer)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("LP_NUM_THREADS", "0", 1);  // before the driver loads
  fx::setOfflineRendering(false);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
