// Draw2D speed: the CPU cost of queueing primitives, and a whole flush of a typical
// frame's worth of marks (upload + one instanced draw, finished) on the shared context.
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include "fx/draw2d.h"
#include "fx/gl.h"
#include "hostkit/gl_context.h"

namespace {

// The two benchmarks share queueMix, which produces the same marks for a given count and size, a
// quarter each of lines, rings, dots and arcs at the counts used here. BM_Draw2DAdd times the
// queueing alone, while BM_Draw2DFlush also draws into its own RGBA8 target and waits for the
// result. Both count marks, not frames, as items.
const float kColor[4] = {0.9f, 0.6f, 0.2f, 0.8f};

void queueMix(fx::Draw2D& d, int n, int w, int h) {
  for (int k = 0; k < n; ++k) {
    // The strides wrap at the target size to scatter the marks: at 1280x720, k = 40 gives x = 1480
    // % 1280 = 200 and y = 2120 % 720 = 680.
    float x = static_cast<float>((k * 37) % w), y = static_cast<float>((k * 53) % h);
    switch (k % 4) {
      // Only multiples of 4 get here, so k % 8 splits the lines evenly: k = 0 passes 6, k = 4
      // passes 0.
      case 0: d.line(x, y, x + 40, y + 25, 1.5f, kColor, k % 8 == 0 ? 6.0f : 0.0f); break;
      case 1: d.ring(x, y, 12, 1.2f, kColor); break;
      case 2: d.dot(x, y, 3, kColor, 1); break;
      default: {
        fx::Prim2D arc;
        arc.type = fx::PrimType::Arc;
        arc.x0 = arc.x1 = x;
        arc.y0 = arc.y1 = y;
        arc.radius = 18;
        arc.width = 2;
        arc.arcStart = 0.5f;
        arc.arcSweep = 2.0f;
        for (int c = 0; c < 4; ++c) arc.color[c] = kColor[c];
        d.add(arc);
        break;
      }
    }
  }
}

void BM_Draw2DAdd(benchmark::State& state) {
  fx::Draw2D d;  // no GL needed to queue
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    d.begin(1920, 1080);
    queueMix(d, n, 1920, 1080);
    benchmark::DoNotOptimize(d.count());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Draw2DAdd)->Arg(1000)->Arg(100000);

void BM_Draw2DFlush(benchmark::State& state) {
  std::string why;
  hostkit::GlContext* ctx = hostkit::sharedContext(&why);
  if (!ctx || !ctx->makeCurrent()) {
    state.SkipWithError(("no GL context: " + why).c_str());
    return;
  }
  const int w = 1280, h = 720;
  fx::RenderTarget target;
  fx::Draw2D d;
  if (!target.ensure(w, h, GL_RGBA8, GL_LINEAR, GL_CLAMP_TO_EDGE) || !d.init()) {
    state.SkipWithError("setup failed");
    return;
  }
  target.bind();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    d.begin(w, h);
    queueMix(d, n, w, h);
    d.flush(fx::Draw2D::Blend::Over, 1.0f);
    // Blocks until the GPU is done; without it the loop could time little more than command
    // submission.
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * n);
  // Released while the context is still current; binding 0 then leaves the shared context on the
  // default framebuffer.
  d.release();
  target.release();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
BENCHMARK(BM_Draw2DFlush)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
