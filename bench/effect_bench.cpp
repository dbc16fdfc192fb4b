// The effect's CPU work per frame at full population: element update and spawning and
// the block instances, with 240 anchors. Reports heap allocations per frame.
#include <benchmark/benchmark.h>

#include <cmath>

#include "alloc_counter.h"
#include "effect/glyphbox.h"

namespace {

class FieldBench : public glyphbox::Glyphbox {
 public:
  void setup() {
    anchors.clear();
    for (int i = 0; i < 240; ++i) {
      fx::Anchor a;
      a.id = i + 1;
      a.x = 200.0f + 60.0f * static_cast<float>(i % 16) + 7.0f * std::sin(static_cast<float>(i));
      a.y = 150.0f + 50.0f * static_cast<float>(i / 16);
      anchors.push_back(a);
    }
    for (int k : {paramBlocks, paramCircles, paramLines, paramTags, paramCodes}) SetFloatParameter(k, 2.0f);
    SetFloatParameter(paramDensity, 1.0f);
  }
  void frame(uint32_t n) {
    const bool triggered = n % 30 == 0;
    glyphbox::updateElements(elements_, 1.0f / 60.0f, triggered, n / 30.0, anchors);
    glyphbox::SpawnSettings s;
    s.density = 1.0f;
    for (float& a : s.amounts) a = 2.0f;
    s.tagTextCount = 4;
    s.height = 1080.0f;
    s.frameCount = n;
    glyphbox::spawnElements(elements_, spawnCounter, triggered, s, anchors);
    time += 1.0 / 60.0;
    buildBlockInstances(frameInput(), glyphbox::FrameLook(), anchors, elements_);  // the parameters' defaults
  }
  std::vector<fx::Anchor> anchors;
  int32_t spawnCounter = 1;
};

void BM_ElementFieldFrame(benchmark::State& state) {
  FieldBench g;
  g.setup();
  uint32_t n = 0;
  for (int i = 0; i < 600; ++i) g.frame(n++);  // reach steady state and capacities
  const uint64_t before = benchsupport::allocationCount();
  for (auto _ : state) {
    g.frame(n++);
    benchmark::DoNotOptimize(g.scratch().blockInstances.data());
  }
  state.counters["allocs/frame"] =
      static_cast<double>(benchsupport::allocationCount() - before) / static_cast<double>(state.iterations());
  state.counters["elements"] = static_cast<double>(g.elements().size());
}
BENCHMARK(BM_ElementFieldFrame);

}  // namespace
