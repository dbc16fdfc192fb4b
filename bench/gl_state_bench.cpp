// The price of not trusting the host: setDrawState once per frame (sets only), and the
// save and restore of the host's state around instantiation (queries), on the shared
// context. No drawing: this is CPU time on the GL thread inside the driver's state code.
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include "fx/gl.h"
#include "hostkit/gl_context.h"

namespace {

bool haveContext(benchmark::State& state) {
  std::string why;
  hostkit::GlContext* ctx = hostkit::sharedContext(&why);
  if (ctx && ctx->makeCurrent()) return true;
  state.SkipWithError(("no GL context: " + why).c_str());
  return false;
}

void BM_SetDrawState(benchmark::State& state) {
  if (!haveContext(state)) return;
  const int clips = fx::clipDistanceCount();
  for (auto _ : state) fx::setDrawState(clips);
}
BENCHMARK(BM_SetDrawState)->Unit(benchmark::kMicrosecond);

void BM_SaveAndRestoreHostState(benchmark::State& state) {
  if (!haveContext(state)) return;
  const int clips = fx::clipDistanceCount();
  for (auto _ : state) {
    fx::SavedGlState saved;
    saved.save(clips);
    saved.restore();
  }
}
BENCHMARK(BM_SaveAndRestoreHostState)->Unit(benchmark::kMicrosecond);

}  // namespace
