// CPU stages of subject detection on a 160 x 90 grid (the grid of every 16:9 frame):
// background, mask and anchors per readback, with each anchor's point finished on its
// input patch, on a natural-looking picture (smooth noise with grain and a large bright
// disc of its own texture swinging across) that keeps about 240 anchors alive. The pictures are 640 x 360
// (what the patches cost does not depend on the size: they are 20 x 20 pixels at any);
// the grid and the patches the GPU would read back are made outside the timing.
// Goal: under 1 ms for the three stages together.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fx/hash.h"
#include "fx/vision/cpu_reference.h"
#include "fx/vision/vision_core.h"

namespace {

constexpr int kGridW = 160, kGridH = 90, kScenes = 240;
constexpr int kW = 640, kH = 360;  // 4 x 4 pixels a cell

// Luma of frame f, row 0 at the top.
std::vector<uint8_t> sceneLuma(int f) {
  std::vector<uint8_t> luma(static_cast<size_t>(kW) * kH);
  auto lattice = [](int x, int y) { return fx::unit24(fx::lowbias32(uint32_t(x * 7919 + y * 104729 + 17))); };
  const float radius = 120.0f;
  const float cx = kW * 0.5f + std::sin(f * 0.02f) * kW * 0.3f;
  const float cy = kH * 0.5f + std::sin(f * 0.05f) * kH * 0.15f;
  // The lattice read bilinearly at (u, v), its columns shifted by `column`.
  auto smooth = [&](float u, float v, int column) {
    const int ix = static_cast<int>(u) + column, iy = static_cast<int>(v);
    const float tx = u - static_cast<int>(u), ty = v - iy;
    const float top = lattice(ix, iy) + (lattice(ix + 1, iy) - lattice(ix, iy)) * tx;
    const float bottom = lattice(ix, iy + 1) + (lattice(ix + 1, iy + 1) - lattice(ix, iy + 1)) * tx;
    return top + (bottom - top) * ty;
  };
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      float v = 30 + 80 * smooth(x / 32.0f, y / 32.0f, 0) + 12 * fx::unit24(fx::lowbias32(uint32_t(y * kW + x)));
      if (std::hypot(x + 0.5f - cx, y + 0.5f - cy) < radius) {
        // The disc's own fine texture, carried with it.
        v = 200 + 50 * smooth((x + 0.5f - cx) / 5.0f + 100.0f, (y + 0.5f - cy) / 5.0f + 100.0f, 500);
      }
      luma[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(std::min(v, 255.0f));
    }
  }
  return luma;
}

struct Scene {
  std::vector<uint8_t> luma, cells;
};

const std::vector<Scene>& scenes() {
  static const std::vector<Scene> all = [] {
    std::vector<Scene> s(kScenes);
    for (int f = 0; f < kScenes; ++f) {
      s[f].luma = sceneLuma(f);
      s[f].cells.resize(kGridW * kGridH * 4);
      fx::gridFromLuma(s[f].luma.data(), kW, kH, kGridW, kGridH, s[f].cells.data());
    }
    return s;
  }();
  return all;
}

enum Variant { kEffectDefaults, kEverywhere };

fx::DetectConfig configFor(Variant v) {
  fx::DetectConfig cfg;  // the effect's values: Auto, 0.45, on the subject
  if (v == kEverywhere) {
    cfg.mode = fx::DetectMode::Edges;
    cfg.threshold = 0.05f;
    cfg.anchorsOnSubject = false;
  }
  return cfg;
}

// What the GPU passes would read back for frame f: its grid, and its patches around the
// anchors, planned as the analyser plans them.
void readBack(fx::VisionCore& core, int f, double timeStep) {
  const Scene& scene = scenes()[f % kScenes];
  std::memcpy(core.cells.data(), scene.cells.data(), scene.cells.size());
  core.time = core.pictureTime = f * timeStep;
  fx::PatchSet& p = core.patches;
  p.frameW = kW;
  p.frameH = kH;
  fx::planPatches(core.patchSeeds, core.seedTime, core.time, kW, kH, kW, kH, p.requests);
  fx::gatherPatches(scene.luma.data(), kW, kH, p);
}

// One readback's worth of work: the three stages.
void stages(fx::VisionCore& core, const fx::DetectConfig& cfg) {
  core.config = cfg;
  core.updateBackground(core.time);
  core.buildMask(cfg);
  core.updateAnchors(1.0f / 60);
}

void prepare(fx::VisionCore& core, const fx::DetectConfig& cfg, double timeStep, int& f) {
  core.gridW = kGridW;
  core.gridH = kGridH;
  core.frameW = kW;
  core.frameH = kH;
  core.cells.resize(kGridW * kGridH * 4);
  for (f = 0; f < 120; ++f) {
    readBack(core, f, timeStep);
    stages(core, cfg);
  }
}

// timeStep 1/60: pictures for the background every 0.49 s, as in the effect;
// 0.5 s: a picture (and a median pass) on every readback, the worst case.
void BM_VisionCpuStages(benchmark::State& state) {
  const Variant variant = static_cast<Variant>(state.range(0));
  const double timeStep = state.range(1) ? 0.5 : 1.0 / 60;
  const fx::DetectConfig cfg = configFor(variant);
  fx::VisionCore core;
  int f = 0;
  prepare(core, cfg, timeStep, f);
  double anchors = 0;
  int64_t frames = 0;
  double refined = 0;
  for (auto _ : state) {
    state.PauseTiming();
    readBack(core, f++, timeStep);
    state.ResumeTiming();
    stages(core, cfg);
    anchors += static_cast<double>(core.anchors.size());
    refined += core.refinedPoints;
    ++frames;
    benchmark::DoNotOptimize(core.anchors.data());
  }
  state.counters["anchors"] = frames ? anchors / frames : 0;
  state.counters["refined"] = anchors > 0 ? refined / anchors : 0;  // share finished on patches
  state.counters["coverage"] = core.coverage;
}
BENCHMARK(BM_VisionCpuStages)
    ->ArgNames({"everywhere", "pictureEveryFrame"})
    ->Args({kEffectDefaults, 0})
    ->Args({kEffectDefaults, 1})
    ->Args({kEverywhere, 0})
    ->Unit(benchmark::kMicrosecond);

// The stages one by one, with the effect's settings.
void BM_VisionStage(benchmark::State& state) {
  const int stage = static_cast<int>(state.range(0));
  const fx::DetectConfig cfg = configFor(kEffectDefaults);
  fx::VisionCore core;
  int f = 0;
  prepare(core, cfg, 0.5, f);
  for (auto _ : state) {
    core.time += 0.5;  // the background stage always takes a picture here
    switch (stage) {
      case 0: core.updateBackground(core.time); break;
      case 1: core.buildMask(cfg); break;
      default: {
        // Keep the list near its steady state so every iteration matches ~240 anchors.
        state.PauseTiming();
        auto saved = core.anchors;
        int nextId = core.nextAnchorId;
        state.ResumeTiming();
        core.updateAnchors(1.0f / 60);
        state.PauseTiming();
        core.anchors = saved;
        core.nextAnchorId = nextId;
        state.ResumeTiming();
      }
    }
    benchmark::DoNotOptimize(core.mask.data());
  }
}
BENCHMARK(BM_VisionStage)->ArgName("stage")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace
