// CPU stages of subject detection on a 160 x 90 grid (a 1920 x 1080 frame): background,
// mask and anchors per readback, on a natural-looking picture (smooth noise with grain
// and a large bright disc swinging across) that keeps about 240 anchors alive.
// Goal: under 1 ms for the three stages together (a 1280 x 720 frame has the same grid).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fx/hash.h"
#include "fx/vision/vision_core.h"

namespace {

constexpr int kGridW = 160, kGridH = 90, kScenes = 240;

// Cells (L, A, 0, C) of frame f, row 0 at the top.
std::vector<uint8_t> sceneCells(int f) {
  std::vector<uint8_t> cells(kGridW * kGridH * 4, 0);
  auto lattice = [](int x, int y) { return fx::unit24(fx::lowbias32(uint32_t(x * 7919 + y * 104729 + 17))); };
  const float radius = 30.0f;
  const float cx = kGridW * 0.5f + std::sin(f * 0.02f) * kGridW * 0.3f;
  const float cy = kGridH * 0.5f + std::sin(f * 0.05f) * kGridH * 0.15f;
  for (int y = 0; y < kGridH; ++y) {
    for (int x = 0; x < kGridW; ++x) {
      float fx0 = x / 8.0f, fy0 = y / 8.0f;
      int ix = static_cast<int>(fx0), iy = static_cast<int>(fy0);
      float tx = fx0 - ix, ty = fy0 - iy;
      float top = lattice(ix, iy) + (lattice(ix + 1, iy) - lattice(ix, iy)) * tx;
      float bottom = lattice(ix, iy + 1) + (lattice(ix + 1, iy + 1) - lattice(ix, iy + 1)) * tx;
      float v = 30 + 80 * (top + (bottom - top) * ty) + 12 * fx::unit24(fx::lowbias32(uint32_t(y * kGridW + x)));
      if (std::hypot(x + 0.5f - cx, y + 0.5f - cy) < radius)
        v = 225 + 25 * fx::unit24(fx::lowbias32(uint32_t(y * kGridW + x) ^ 0xABCDu));
      uint8_t* c = &cells[(static_cast<size_t>(y) * kGridW + x) * 4];
      c[0] = static_cast<uint8_t>(std::min(v, 255.0f));
      c[1] = 255;
      c[3] = static_cast<uint8_t>(v * 0.3f);
    }
  }
  return cells;
}

const std::vector<std::vector<uint8_t>>& scenes() {
  static const std::vector<std::vector<uint8_t>> all = [] {
    std::vector<std::vector<uint8_t>> s;
    for (int f = 0; f < kScenes; ++f) s.push_back(sceneCells(f));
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

// One readback's worth of work: new cells, then the three stages.
void frame(fx::VisionCore& core, int f, double timeStep, const fx::DetectConfig& cfg) {
  const auto& cells = scenes()[f % kScenes];
  std::memcpy(core.cells.data(), cells.data(), cells.size());
  core.time = f * timeStep;
  core.config = cfg;
  core.updateBackground(core.time);
  core.buildMask(cfg);
  core.updateAnchors(1.0f / 60);
}

void prepare(fx::VisionCore& core, const fx::DetectConfig& cfg, double timeStep, int& f) {
  core.gridW = kGridW;
  core.gridH = kGridH;
  core.frameW = 1920;
  core.frameH = 1080;
  core.cells.resize(kGridW * kGridH * 4);
  for (f = 0; f < 120; ++f) frame(core, f, timeStep, cfg);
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
  for (auto _ : state) {
    frame(core, f++, timeStep, cfg);
    anchors += static_cast<double>(core.anchors.size());
    ++frames;
    benchmark::DoNotOptimize(core.anchors.data());
  }
  state.counters["anchors"] = frames ? anchors / frames : 0;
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
