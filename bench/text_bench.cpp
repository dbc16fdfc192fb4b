// Text: glyph image building (the worker's job) and layout of a short label with every
// glyph cached (the GL thread's per-label cost each frame).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "fx/text/glyph_image.h"
#include "fx/text/text_atlas.h"
#include "fx/text/text_layout.h"
#include "hostkit/gl_context.h"

namespace {

const fx::FontSet& fonts() {
  static const fx::FontSet* set = [] {
    auto* s = new fx::FontSet();
    s->loadEmbedded();
    return s;
  }();
  return *set;
}

// One Latin capital through the whole worker path: box, coverage, two distance
// transforms, reduction to bytes.
void BM_GlyphImageCapital(benchmark::State& state) {
  const int font = static_cast<int>(state.range(0));
  const uint32_t cp = static_cast<uint32_t>(state.range(1));
  const fx::GlyphEntry e = fonts().resolve(font, cp);
  fx::GlyphScratch scratch;
  fx::GlyphBitmap out;
  for (auto _ : state) {
    fx::buildGlyphImage(fonts(), {font, cp, e.font, e.glyph}, out, scratch);
    benchmark::DoNotOptimize(out.pixels.data());
  }
  state.SetLabel(std::string(fonts().face(font)->name) + " '" + char(cp) + "' " + std::to_string(out.width) + "x" +
                 std::to_string(out.height));
}
BENCHMARK(BM_GlyphImageCapital)
    ->Args({0, 'H'})
    ->Args({2, 'W'})
    ->Args({4, 'M'})
    ->Unit(benchmark::kMicrosecond);

// Every printable ASCII glyph of one face, as a prefetch would queue them.
void BM_GlyphImagePrintableAscii(benchmark::State& state) {
  const int font = static_cast<int>(state.range(0));
  fx::GlyphScratch scratch;
  fx::GlyphBitmap out;
  for (auto _ : state) {
    for (uint32_t cp = 0x21; cp < 0x7F; ++cp) {
      const fx::GlyphEntry e = fonts().resolve(font, cp);
      fx::buildGlyphImage(fonts(), {font, cp, e.font, e.glyph}, out, scratch);
      benchmark::DoNotOptimize(out.pixels.data());
    }
  }
  state.SetLabel(fonts().face(font)->name);
}
BENCHMARK(BM_GlyphImagePrintableAscii)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// layoutText of a 10-character code label with every glyph ready in the atlas.
void BM_LayoutTenCharLabel(benchmark::State& state) {
  std::string why;
  hostkit::GlContext* ctx = hostkit::sharedContext(&why);
  if (!ctx || !ctx->makeCurrent()) {
    state.SkipWithError(("no GL context: " + why).c_str());
    return;
  }
  fx::TextAtlas atlas;
  if (!atlas.create(fx::kAtlasSize)) {
    state.SkipWithError("atlas");
    return;
  }
  const std::u32string label = U"0x3FA9 C7E";
  atlas.prefetch(0, label);
  fx::GlyphEntry e;
  for (int tries = 0; tries < 5000; ++tries) {
    atlas.update();
    bool all = true;
    for (char32_t c : label) all = atlas.glyph(0, c, e, false) && all;
    if (all) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<fx::GlyphQuad> quads;
  const fx::TextLayoutOptions options{24.0f, 0.02f};  // size, tracking
  bool complete = false;
  for (auto _ : state) {
    complete = fx::layoutText(atlas, 0, label, options, quads).complete;
    benchmark::DoNotOptimize(quads.data());
  }
  if (!complete) state.SkipWithError("glyphs never became ready");
  atlas.release();
}
BENCHMARK(BM_LayoutTenCharLabel)->Unit(benchmark::kNanosecond);

}  // namespace
