// The CPU side of one effect frame at full population, without the GPU: element update
// and spawning, block instances, the marks batch and the layout of every code label and
// tag. The atlas is warm (its texture exists and every glyph is uploaded); the 2D batch
// and the text renderer are left without programs, so their flushes only empty the
// CPU lists and no draw reaches the driver.
#include <benchmark/benchmark.h>

#include <cmath>

#include "alloc_counter.h"
#include "effect/glyphbox.h"
#include "fx/render_mode.h"
#include "hostkit/gl_context.h"

namespace {

class CpuFrame : public glyphbox::Glyphbox {
 public:
  bool setup() {
    if (!hostkit::sharedContext()) return false;
    width = 1280;
    height = 720;
    if (!atlas_.create(fx::kAtlasSize)) return false;
    faces_.code = atlas_.findFont(glyphbox::kCodeFaceName);
    anchors.clear();
    for (int i = 0; i < 240; ++i) {
      fx::Anchor a;
      a.id = i + 1;
      a.x = 150.0f + 60.0f * static_cast<float>(i % 16) + 9.0f * std::sin(static_cast<float>(i));
      a.y = 100.0f + 36.0f * static_cast<float>(i / 16);
      a.vx = 80.0f * std::cos(static_cast<float>(i));
      a.vy = 40.0f;
      a.age = 1.0f;
      a.seed = static_cast<float>(i % 7) / 7.0f;
      anchors.push_back(a);
    }
    SetFloatParameter(static_cast<uint32_t>(paramDensity), 1.0f);
    for (int k : {paramBlocks, paramCircles, paramLines, paramTags, paramCodes, paramDots})
      SetFloatParameter(static_cast<uint32_t>(k), 2.0f);
    return true;
  }
  void frame(uint32_t n) {
    atlas_.update();
    const bool triggered = n % 30 == 0;
    glyphbox::updateElements(elements_, 1.0f / 60.0f, triggered, n / 30.0, anchors);
    glyphbox::SpawnSettings s;
    s.density = 1.0f;
    for (float& a : s.amounts) a = 2.0f;
    s.tagTextCount = static_cast<int>(tagWords().size());
    s.height = static_cast<float>(height);
    s.frameCount = n;
    glyphbox::spawnElements(elements_, spawnCounter, triggered, s, anchors);
    time += 1.0 / 60.0;
    const glyphbox::FrameInput in = frameInput();
    const glyphbox::FrameLook look = frameLook(in);
    buildBlockInstances(in, look, anchors, elements_);
    drawMarks(in, look, anchors, elements_);
    drawCodes(in, look, anchors, elements_);
    drawTags(in, look, anchors, elements_);
  }
  std::vector<fx::Anchor> anchors;
  int32_t spawnCounter = 1;
};

void BM_EffectFrameCpu(benchmark::State& state) {
  fx::setOfflineRendering(true);  // warm-up frames wait for every glyph
  CpuFrame g;
  if (!g.setup()) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  uint32_t n = 0;
  for (int i = 0; i < 600; ++i) g.frame(n++);
  fx::setOfflineRendering(false);
  const uint64_t before = benchsupport::allocationCount();
  for (auto _ : state) g.frame(n++);
  state.counters["allocs/frame"] =
      static_cast<double>(benchsupport::allocationCount() - before) / static_cast<double>(state.iterations());
  state.counters["elements"] = static_cast<double>(g.elements().size());
  state.counters["glyphs"] = static_cast<double>(g.scratch().codeQuads.size() + g.scratch().tagQuads.size());
  g.atlas().release();
}
BENCHMARK(BM_EffectFrameCpu)->Unit(benchmark::kMicrosecond);

}  // namespace
