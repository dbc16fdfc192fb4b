// Steady frames allocate nothing: once the population and the detector have settled,
// a frame's lists (block instances, the marks' vertices, glyph quads, the detector's
// hand-over and results) reuse their storage, on the host's thread and the detector's
// worker alike. This program replaces operator new to count every allocation of the
// process while a frame runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "fx/render_mode.h"
#include "support/effect_probe.h"
#include "support/scene.h"

namespace {
std::atomic<bool> gCounting{false};
std::atomic<uint64_t> gAllocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// Libraries loaded by the driver allocate with the non-throwing forms and free with
// plain delete: every form that pairs with the replaced delete is replaced with it.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
// What the replaced operator new returned comes from malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using testsupport::EffectRun;

class SteadyFramesTest : public testsupport::EffectTest {};

// Every element kind at its largest amount on 240 fast anchors set by the test: every
// dot draws its trail, the most the marks' vertex list can hold.
TEST_F(SteadyFramesTest, FullPopulationOnEveryAnchorAllocatesNothing) {
  testsupport::GlyphboxProbe probe;
  ASSERT_TRUE(probe.start(640, 360));
  for (int i = 0; i < 240; ++i) {
    fx::Anchor a;
    a.id = i + 1;
    a.x = 40.0f + 36.0f * static_cast<float>(i % 16);
    a.y = 30.0f + 20.0f * static_cast<float>(i / 16);
    a.vx = 900.0f * std::cos(static_cast<float>(i));
    a.vy = 400.0f * std::sin(static_cast<float>(i));
    a.age = 1.0f;
    a.seed = static_cast<float>(i % 7) / 7.0f;
    probe.stagedAnchors.push_back(a);
  }
  probe.stageElements = false;
  probe.set("Density", 1.0f);
  for (const char* name : {"Blocks", "Circles", "Lines", "Tags", "Codes", "Dots"}) probe.set(name, 2.0f);
  for (int i = 0; i < 240; ++i) ASSERT_TRUE(probe.frame()) << "warm-up frame " << i;
  gAllocations = 0;
  gCounting = true;
  for (int i = 0; i < 60; ++i) probe.frame();
  gCounting = false;
  EXPECT_EQ(gAllocations.load(), 0u) << "allocations in 60 steady frames";
  probe.stop();
}

// Through plugMain, live, with the detector on its worker following a subject across
// the picture and back.
TEST_F(SteadyFramesTest, LiveFramesWithTheDetectorAllocateNothing) {
  fx::setOfflineRendering(false);
  constexpr int W = 320, H = 180;
  EffectRun run(*host, W, H, 60.0);
  ASSERT_TRUE(run.ok());
  // The host's own work (making and uploading the picture) is not counted.
  auto inputFor = [&](int i) {
    const int k = i % 160;
    run.input(testsupport::movingSubjectFrame(W, H, k < 80 ? k : 159 - k, 80).pixels);
  };
  for (int i = 0; i < 480; ++i) {
    inputFor(i);
    ASSERT_TRUE(run.frame()) << "warm-up frame " << i;
  }
  gAllocations = 0;
  for (int i = 480; i < 560; ++i) {
    inputFor(i);
    gCounting = true;
    run.frame();
    gCounting = false;
  }
  EXPECT_EQ(gAllocations.load(), 0u) << "allocations in 80 steady live frames";
}

}  // namespace
